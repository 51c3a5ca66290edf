#pragma once
// The main window's fixed layout: a top panel with the tab bar of the four main tabs, a central
// panel with the chosen tab's screen, and the status toast over both near the bottom-right corner.
#include <array>

#include "state/app.h"

namespace tolvane::ui {

struct MainTabInfo {
    MainTab tab;
    const char* label_key;
    const char* id;  // fixed widget id of its cell
};

inline constexpr std::array<MainTabInfo, 4> kMainTabs = {{
    {MainTab::Projects, "tabs.projects", "##tab_projects"},
    {MainTab::Connections, "tabs.connections", "##tab_connections"},
    {MainTab::Settings, "tabs.settings", "##tab_settings"},
    {MainTab::Logs, "tabs.logs", "##tab_logs"},
}};

inline constexpr float kTopPanelHeight = 36.0f;  // 32 of content and 2 of margin above and below
inline constexpr float kTabWidth = 110.0f;
inline constexpr float kTabHeight = 28.0f;

// The top panel, the central panel and the toast, in that order.
void draw_main_panels(App& app);

// Inside the top panel: the bar and its row of tabs; a click on a tab sets active_tab.
void show_tab_bar(App& app);
// Inside the central panel: the screen of active_tab.
void show_active_tab(App& app);
// The toast of status_message, when there is one.
void show_status_toast(const App& app);

}  // namespace tolvane::ui
