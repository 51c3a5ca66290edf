// Importing a project ZIP runs off the frame: the action only starts the job, and the frame's
// collection adds the project or shows why the archive was refused.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/poll_jobs.h"
#include "app/projects_actions.h"
#include "project/records/records_json.h"
#include "support/app_fixture.h"
#include "support/fake_desktop.h"
#include "support/zip_fixture.h"

namespace tolvane::app {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;
namespace fs = std::filesystem;

bool collect_until_done(App& app) {
    for (int i = 0; i < 4000 && app.project_import_slot; ++i) {
        poll_jobs(app);
        if (app.project_import_slot) std::this_thread::sleep_for(5ms);
    }
    return !app.project_import_slot;
}

std::string project_json(const std::vector<std::string>& task_codes) {
    Project p;
    p.id = 9;
    p.name = "Imported";
    for (const std::string& code : task_codes) {
        TaskState t;
        t.task_code = code;
        p.task_states.push_back(t);
    }
    return project_to_json(p);
}

TEST(ProjectImport, RunsAsAJobAndTheFrameAddsTheProjectOrTheRefusal) {
    struct Case {
        const char* what;
        std::vector<testing::ZipItem> entries;
        std::string failure;  // empty: imported
    } cases[] = {
        {"valid", {{"project.json", project_json({"T1"})}, {"csv/T1.csv", "H\n1\n"}}, ""},
        {"two project.json", {{"project.json", project_json({"T1"})}, {"project.json", project_json({"T2"})}},
         "Import failed: the ZIP holds project.json twice"},
        {"task twice", {{"project.json", project_json({"T1", "T1"})}}, "Import failed: project.json lists task T1 twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppFixture fixture;
        auto app = fixture.make();
        app->project_id_counter = 4;
        auto desktop = std::make_shared<testing::FakeDesktop>();
        app->desktop = desktop;
        const fs::path zip = fixture.dir.path / "in.zip";
        std::ofstream(zip, std::ios::binary) << testing::make_zip(c.entries);
        desktop->answers = {zip, zip};

        import_project_action(*app, fixture.csv_exports);
        EXPECT_TRUE(app->project_import_slot != nullptr);
        EXPECT_TRUE(app->projects.empty()) << "the frame adds the project, not the action";
        // A second import waits for the first.
        import_project_action(*app, fixture.csv_exports);
        ASSERT_TRUE(app->status_message.has_value());
        EXPECT_EQ(app->status_message->text, app->i18n.t("project.import_running"));
        EXPECT_EQ(desktop->open_requests.size(), 1u) << "no dialog for a refused second import";

        ASSERT_TRUE(collect_until_done(*app));
        ASSERT_TRUE(app->status_message.has_value());
        if (c.failure.empty()) {
            ASSERT_EQ(app->projects.size(), 1u);
            EXPECT_EQ(app->projects[0].id, 4u);
            EXPECT_EQ(app->project_id_counter, 5u);
            EXPECT_EQ(app->projects[0].task_states.size(), 1u);
            EXPECT_EQ(app->status_message->kind, StatusKind::Success);
            EXPECT_TRUE(app->settings_dirty);
            ASSERT_TRUE(app->projects[0].export_folder.has_value());
            EXPECT_TRUE(fs::exists(fs::path(*app->projects[0].export_folder) / "T1.csv"));
        } else {
            EXPECT_TRUE(app->projects.empty());
            EXPECT_EQ(app->project_id_counter, 4u);
            EXPECT_EQ(app->status_message->kind, StatusKind::Error);
            EXPECT_EQ(app->status_message->text, c.failure);
            EXPECT_FALSE(fs::exists(fixture.csv_exports / "Imported"));
        }
    }
}

}  // namespace
}  // namespace tolvane::app
