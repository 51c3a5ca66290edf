// The connection and new-project windows take the keyboard as they open: what the user types at
// once lands in the first field, and Tab moves on to the next one.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/app_fixture.h"
#include "support/ui/harness.h"

namespace tolvane::ui {
namespace {

using testing::AppFixture;
using ui_test::Harness;

struct Typed {
    const char* text = nullptr;  // typed
    int key = 0;                 // else pressed and released
};

TEST(DialogKeyboard, TypingRightAfterOpeningFillsTheFirstField) {
    struct Case {
        const char* what;
        MainTab tab;
        const char* opener;
        std::vector<Typed> typed;
        std::function<std::string(const App&)> fields;  // the window's text fields afterwards
        std::string expected;
    };
    const auto connection_fields = [](const App& a) {
        return a.views.connection_form.name + "|" + a.views.connection_form.url;
    };
    const std::vector<Case> cases = {
        {"new connection",
         MainTab::Connections,
         "+ New",
         {{"DEV"}, {nullptr, ui_test::kKeyTab}, {"https://dev.example.test"}},
         connection_fields,
         "DEV|https://dev.example.test"},
        {"edited connection",
         MainTab::Connections,
         "\xe2\x9c\x8f",
         {{nullptr, ui_test::kKeyEnd}, {"2"}},
         connection_fields,
         "OLD2|https://old.example.test"},
        {"new project",
         MainTab::Projects,
         "+ New Project",
         {{"Rollout"}},
         [](const App& a) { return a.views.new_project_form.name; },
         "Rollout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppFixture fixture;
        auto app = fixture.make();
        app->connections.push_back(AppFixture::connection(1, "OLD", "https://old.example.test", "u", "p"));
        app->connection_id_counter = 2;
        app->views.active_tab = c.tab;
        Harness ui;
        ui.run_app(*app, 2);
        ASSERT_TRUE(ui.click_app(*app, c.opener));
        // The window's input queue holds keys back for the three frames after a click.
        ui.run_app(*app, 3);
        for (const Typed& t : c.typed) {
            if (t.text) {
                ui.type(t.text);
                ui.run_app(*app);
            } else {
                ui.key_down(t.key);
                ui.run_app(*app);
                ui.key_up(t.key);
                ui.run_app(*app);
            }
        }
        ui.run_app(*app);
        EXPECT_EQ(c.fields(*app), c.expected);
        app->runtime->shutdown();
    }
}

}  // namespace
}  // namespace tolvane::ui
