#pragma once
// The screens of the four main tabs, drawn inside the central panel by show_active_tab. Each
// receives App; the panel's window is current, so a screen draws with ImGui calls and the widget
// layer (ui/widgets.h).
#include "state/app.h"

namespace tolvane::ui {

void show_projects_tab(App& app);     // ui/tabs/tab_projects.cpp
void show_connections_tab(App& app);  // ui/tabs/tab_connections.cpp
void show_settings_tab(App& app);     // ui/tabs/tab_settings.cpp
void show_logs_tab(App& app);         // ui/tabs/tab_logs.cpp

}  // namespace tolvane::ui
