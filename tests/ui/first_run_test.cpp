// The first run as a new user tries it, by clicking through the real screens over a real App:
// an empty configuration, a connection to a fake Oracle saved and tested, a project created on
// it, its offerings and functional areas loaded and its tasks discovered and named, all through
// the jobs and their collection, then the dashboard counting them. In English and in French.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "discovery/discovery_test_support.h"
#include "app/settings_actions.h"
#include "support/ui/ui_world.h"

namespace tolvane::ui {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;
using testing::FakeOracle;
using ui_test::Harness;

struct FirstRun : testing::UiWorld {
    FakeOracle& oracle = source;

    FirstRun() { app = make_app(); }

    std::string t(const char* key) const { return app->i18n.t(key); }

    // A click at the item the user reads, then a frame that draws its outcome.
    void click(const std::string& label) {
        ASSERT_TRUE(ui.click_app(*app, label)) << "not on screen: " << label;
        ui.run_app(*app);
    }
    void type_into(const std::string& field, const std::string& text) {
        click(field);
        ui.type(text);
        ui.run_app(*app, 2);
    }
};

TEST(FirstRun, FromAnEmptyConfigurationToDiscoveredTasksByClicking) {
    for (const char* language : {"English", "Francais"}) {
        SCOPED_TRACE(language);
        FirstRun run;
        run.oracle.set_offerings({testing::offering_item("FIN")});
        run.oracle.set_functional_areas({testing::area_item("FIN_AP", "FIN")});
        run.oracle.set_offering_package("FIN", testing::manifest_package({"AP_TERMS", "AP_BANKS"}));
        run.oracle.add_task({"AP_TERMS", "Manage Payment Terms"});
        run.oracle.add_task({"AP_BANKS", "Manage Banks"});
        App& app = *run.app;
        app::choose_language(app, language);
        run.ui.run_app(app, 2);

        // A connection, typed in, tested against the environment and saved.
        run.click(run.t("tabs.connections"));
        ASSERT_EQ(app.views.active_tab, MainTab::Connections);
        run.click("+ " + run.t("connection.new"));
        run.type_into("connection_name", "Source ERP");
        run.type_into("connection_url", run.oracle.base_url());
        run.type_into("connection_username", "consultant");
        run.type_into("connection_password", "s3cret-pass");
        run.click(run.t("connection.test_button"));
        ASSERT_TRUE(run.frames_until([&] { return app.views.connection_form.test_success.has_value(); }));
        EXPECT_TRUE(*app.views.connection_form.test_success) << app.views.connection_form.test_message.value_or("");
        EXPECT_NE(run.ui.find(run.t("connection.test_success")), nullptr) << "the result is shown in the window";
        run.click(run.t("connection.save_button"));
        ASSERT_EQ(app.connections.size(), 1u);

        // A project on that source: it opens and its offerings load by themselves.
        run.click(run.t("tabs.projects"));
        run.click("+ " + run.t("project.new"));
        run.type_into("new_project_name", "Finance rollout");
        run.click("new_proj_src");
        run.click("Source ERP");
        run.click(run.t("project.create"));
        ASSERT_EQ(app.projects.size(), 1u);
        const std::uint32_t id = app.projects[0].id;
        EXPECT_EQ(app.views.open_project, id);

        // Offerings, functional areas, discovery and the names, each collected by a frame.
        auto named = [&] {
            const Project* p = app.find_project(id);
            if (p == nullptr || p->task_states.size() != 2 || p->task_list_provisional) return false;
            for (const TaskState& task : p->task_states)
                if (task.task_name == task.task_code || task.task_name.empty()) return false;
            return true;
        };
        ASSERT_TRUE(run.frames_until(named)) << (app.status_message ? app.status_message->text : "");
        const Project& project = *app.find_project(id);
        EXPECT_EQ(project.offerings.size(), 1u);
        EXPECT_EQ(project.functional_areas.size(), 1u);
        EXPECT_EQ(project.task_states[0].task_name, "Manage Payment Terms");
        EXPECT_EQ(project.task_states[1].task_name, "Manage Banks");

        // The dashboard counts them, once the data load that followed has ended: its progress row
        // above the tiles would move them between the frame read and the click.
        ASSERT_TRUE(run.frames_until([&] { return !app.jobs.load_job; }));
        run.click(run.t("project.dashboard"));
        ASSERT_EQ(app.views.project_view, ProjectView::Dashboard);
        run.ui.run_app(app, 2);
        EXPECT_NE(run.ui.find("\u2193  " + run.t("dashboard.download_offerings")), nullptr);
        // Its Total Tasks tile opens the task list with every task.
        run.click(run.t("dashboard.total_tasks"));
        EXPECT_EQ(app.views.project_view, ProjectView::Tasks);

        // Everything the user did reaches the settings file.
        ASSERT_TRUE(app.save_settings_now().has_value());
        const std::string file = run.fx.read_settings_file();
        EXPECT_NE(file.find("Finance rollout"), std::string::npos);
        EXPECT_NE(file.find("AP_BANKS"), std::string::npos);
        EXPECT_EQ(file.find("s3cret-pass"), std::string::npos);
    }
}

}  // namespace
}  // namespace tolvane::ui
