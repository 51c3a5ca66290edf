// The main window's tab bar, central panel and toast, driven headless over a real App.
#include "ui/window/main_layout.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "support/app_fixture.h"
#include "support/ui/harness.h"

namespace tolvane::ui {
namespace {

using testing::AppFixture;
using ui_test::Harness;

// ImGui keeps a window after it stops being drawn, so finding it by name is not enough. WasActive
// tells of the frame before the current one, which is why the callers draw two frames after each
// change.
bool toast_shown() {
    ImGuiWindow* window = ImGui::FindWindowByName("##status_toast");
    return window && window->WasActive;
}

TEST(MainTabs, FourCellsInOrderAndAClickSwitchesTheCentralPanel) {
    AppFixture fixture;
    auto app = fixture.make();
    Harness ui;
    ui.run_app(*app, 2);
    EXPECT_EQ(app->views.active_tab, MainTab::Projects);

    const char* labels[] = {"Projects", "Connections", "Settings", "Logs"};
    for (int i = 0; i < 4; ++i) {
        const ProbeItem* tab = ui.find(labels[i]);
        ASSERT_NE(tab, nullptr) << labels[i];
        // 8 points of panel margin and 12 of space, then 110-point cells 2 points apart, centred in
        // the 32-point bar below a 2-point margin.
        EXPECT_EQ(tab->x, 20.0f + 112.0f * i) << labels[i];
        // Half of the 4 points left by a 28-point cell in the 32-point bar, plus the 2-point
        // margin, gives 4. Across, the cells start at 20, 132, 244 and 356.
        EXPECT_EQ(tab->y, 4.0f);
        EXPECT_EQ(tab->w, 110.0f);
        EXPECT_EQ(tab->h, 28.0f);
    }

    // Projects is open at the start and comes last here, so each click has to change the tab to
    // pass.
    const MainTab order[] = {MainTab::Logs, MainTab::Connections, MainTab::Settings, MainTab::Projects};
    const char* names[] = {"Logs", "Connections", "Settings", "Projects"};
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(ui.click_app(*app, names[i]));
        EXPECT_EQ(app->views.active_tab, order[i]) << names[i];
    }
}

TEST(MainTabs, LabelsFollowTheLanguage) {
    AppFixture fixture;
    auto app = fixture.make();
    ASSERT_TRUE(app->i18n.set_language("Francais"));
    Harness ui;
    ui.run_app(*app, 2);
    for (const char* key : {"tabs.projects", "tabs.connections", "tabs.settings", "tabs.logs"})
        EXPECT_NE(ui.find(app->i18n.t(key)), nullptr) << key;
    // The loop above looks labels up through the same i18n object, so it would also pass if the
    // texts had stayed English. This check rules that out.
    EXPECT_EQ(ui.find("Projects"), nullptr) << "no English label left";
}

TEST(StatusToast, ShownWhileAStatusLivesInBothThemes) {
    for (const char* theme : {"dark", "light"}) {
        AppFixture fixture;
        auto app = fixture.make();
        // The theme's name and its palette are separate fields, so both are set before the first
        // frame.
        app->theme = theme;
        app->palette = ThemePalette::for_theme(theme);
        Harness ui;
        ui.run_app(*app, 2);
        EXPECT_FALSE(toast_shown()) << theme;

        app->set_status("Connection saved", StatusKind::Warning);
        ui.run_app(*app, 2);
        EXPECT_TRUE(toast_shown()) << theme;
        ImGuiWindow* toast = ImGui::FindWindowByName("##status_toast");
        // Its frame ends 20 points from the window's bottom-right corner (plus the shadow room).
        EXPECT_EQ(toast->Pos.x + toast->Size.x, 1280.0f - 20.0f + 20.0f) << theme;
        // The window includes 20 points of shadow room, which cancels the 20-point gap: its edges
        // fall on 1280 and 800 while the visible frame ends at 1260 and 780.
        EXPECT_EQ(toast->Pos.y + toast->Size.y, 800.0f - 20.0f + 20.0f) << theme;

        // The fixture's clock is moved by hand, so nothing waits. The status is gone only after
        // the frames drawn next, which also take the toast off the screen.
        fixture.clock->advance(std::chrono::seconds(5));
        ui.run_app(*app, 2);
        EXPECT_FALSE(app->status_message.has_value());
        EXPECT_FALSE(toast_shown()) << theme;
    }
}

}  // namespace
}  // namespace tolvane::ui
