#pragma once
// The three views of an opened project, drawn below its header and view selector. Each finds the
// open project itself and draws nothing when none is open or its id names no project.
#include "state/app.h"

namespace tolvane::ui {

void show_project_dashboard(App& app);  // ui/tabs/dashboard.cpp
void show_project_tasks(App& app);      // ui/tabs/project_views.cpp
void show_project_mappings(App& app);   // ui/project_mappings/mappings_screen.cpp

}  // namespace tolvane::ui
