// The setup-document actions over App: Generate (warning, dialog, export job, its outcome, one
// export at a time), Load (dialog, import job, the new project in a folder of its own, bad
// documents creating nothing), and the colours taken from the settings.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/poll_jobs.h"
#include "app/setup_doc_actions.h"
#include "project/setup_doc/export.h"
#include "support/app_fixture.h"
#include "support/fake_desktop.h"

namespace tolvane::app {
namespace {

using testing::AppFixture;
using testing::FakeDesktop;

// Runs the frame's collection until `done` holds (the jobs run on real threads).
template <class Done>
bool collect_until(App& app, Done done) {
    for (int i = 0; i < 2000; ++i) {
        poll_jobs(app);
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

struct SetupDocWorld {
    AppFixture fixture;
    std::unique_ptr<App> app;
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();

    explicit SetupDocWorld(AppSettings settings = {}) {
        app = fixture.make(std::move(settings));
        app->desktop = desktop;
        Project project;
        project.id = 3;
        project.name = "Q3 rollout";
        project.export_folder = (fixture.dir.path / "data").string();
        project.created_at = "2026-01-01 00:00:00";
        TaskState task;
        task.task_code = "TASK_A";
        task.task_name = "Task A";
        BusinessObjectCsv bo;
        bo.bo_code = "BO";
        bo.csv_headers = std::vector<std::string>{"Code", "Value"};
        bo.csv_rows_raw = CsvRows({{"1", "old"}});
        bo.csv_rows = CsvRows({{"1", "new"}, {"2", "added"}});
        bo.row_source_indices = std::vector<std::uint64_t>{0, kNoSourceRow};
        task.business_objects.push_back(bo);
        project.task_states.push_back(task);
        app->projects.push_back(project);
        app->project_id_counter = 4;
    }
};

TEST(SetupDocActionsTest, GenerateWarnsWithoutMarkedTasks) {
    SetupDocWorld world;
    generate_setup_doc_action(*world.app, 3);
    ASSERT_TRUE(world.app->status_message.has_value());
    EXPECT_EQ(world.app->status_message->kind, StatusKind::Warning);
    EXPECT_EQ(world.app->status_message->text, world.app->i18n.t("setup_doc.no_selection"));
    EXPECT_TRUE(world.desktop->save_requests.empty());
    // An unknown project counts as nothing marked.
    generate_setup_doc_action(*world.app, 99);
    EXPECT_EQ(world.app->status_message->kind, StatusKind::Warning);
    EXPECT_FALSE(world.app->setup_doc_export_slot.has_value());
}

TEST(SetupDocActionsTest, GenerateAsksForTheFileAndWritesIt) {
    SetupDocWorld world;
    world.app->projects[0].setup_doc_tasks = {"TASK_A", "GONE"};
    world.app->setup_doc_client = "Client";

    world.desktop->answers.push_back(std::nullopt);  // cancelled: nothing starts
    generate_setup_doc_action(*world.app, 3);
    ASSERT_EQ(world.desktop->save_requests.size(), 1u);
    const auto& request = world.desktop->save_requests[0];
    EXPECT_EQ(request.title, "Generate setup document");
    EXPECT_EQ(request.proposed_name, "Q3 rollout.xlsx");
    EXPECT_EQ(request.filter.name, "Excel");
    EXPECT_EQ(request.filter.extensions, (std::vector<std::string>{"xlsx"}));
    EXPECT_FALSE(world.app->setup_doc_export_slot.has_value());

    const auto target = world.fixture.dir.path / "out.xlsx";
    world.desktop->answers.push_back(target);
    generate_setup_doc_action(*world.app, 3);
    ASSERT_TRUE(world.app->setup_doc_export_slot.has_value());
    EXPECT_EQ(world.app->setup_doc_export_slot->project_id, 3u);
    // A second export is refused while the first is followed (DECISIONS: never two at once).
    start_setup_doc_export(*world.app, 3, world.fixture.dir.path / "other.xlsx", {"TASK_A"});
    EXPECT_EQ(world.app->status_message->text, world.app->i18n.t("setup_doc.export_running"));

    ASSERT_TRUE(collect_until(*world.app, [&] { return !world.app->setup_doc_export_slot; }));
    EXPECT_EQ(world.app->status_message->kind, StatusKind::Success);
    EXPECT_EQ(world.app->status_message->text, "Setup document exported to " + target.string());
    EXPECT_TRUE(std::filesystem::exists(target));
    EXPECT_FALSE(std::filesystem::exists(world.fixture.dir.path / "other.xlsx"));
    EXPECT_FALSE(setup_doc_export_progress(*world.app).has_value());
}

TEST(SetupDocActionsTest, ExportFailureAndUnknownProject) {
    SetupDocWorld world;
    start_setup_doc_export(*world.app, 42, world.fixture.dir.path / "x.xlsx", {});
    EXPECT_EQ(world.app->status_message->text, "Project not found");
    EXPECT_EQ(world.app->status_message->kind, StatusKind::Error);
    EXPECT_FALSE(world.app->setup_doc_export_slot.has_value());

    start_setup_doc_export(*world.app, 3, world.fixture.dir.path / "no" / "such" / "x.xlsx", {"TASK_A"});
    ASSERT_TRUE(setup_doc_export_progress(*world.app).has_value());
    ASSERT_TRUE(collect_until(*world.app, [&] { return !world.app->setup_doc_export_slot; }));
    EXPECT_EQ(world.app->status_message->kind, StatusKind::Error);
    EXPECT_TRUE(world.app->status_message->text.starts_with(
        "Setup document export failed: Failed to save setup document: "))
        << world.app->status_message->text;
}

TEST(SetupDocActionsTest, ColoursFromTheSettings) {
    AppSettings settings;
    settings.setup_doc_color_primary = "  #1f3864 ";
    settings.setup_doc_color_secondary = "red";
    settings.setup_doc_color_header = "##123456";
    SetupDocWorld world(settings);
    const auto colours = setup_doc_colors(*world.app);
    EXPECT_EQ(colours.primary, 0x1F3864u);
    EXPECT_EQ(colours.secondary, 0x2E5395u);  // not a colour: the default
    EXPECT_EQ(colours.header, 0x123456u);
}

TEST(SetupDocActionsTest, LoadMakesANewProjectInAFolderOfItsOwn) {
    SetupDocWorld world;
    // A document of the world's project, written directly.
    const auto doc = world.fixture.dir.path / "doc.xlsx";
    setup_doc::SetupDocProgress progress;
    ASSERT_TRUE(setup_doc::export_setup_doc(world.app->projects[0], "", std::nullopt, doc,
                                            std::vector<std::string>{"TASK_A"}, {}, progress)
                    .has_value());
    // The folder the name gives already holds another project's data.
    const auto root = world.fixture.csv_exports;
    std::filesystem::create_directories(root / "Q3_rollout");
    world.app->projects[0].export_folder = (root / "Q3_rollout").string();

    world.desktop->answers.push_back(doc);
    load_setup_doc_action(*world.app, root);
    ASSERT_EQ(world.desktop->open_requests.size(), 1u);
    EXPECT_EQ(world.desktop->open_requests[0].title, "Load from setup document");
    ASSERT_TRUE(collect_until(*world.app, [&] { return !world.app->setup_doc_import_slot; }));
    ASSERT_EQ(world.app->projects.size(), 2u) << world.app->status_message->text;
    const Project& loaded = world.app->projects[1];
    EXPECT_EQ(loaded.id, 4u);
    EXPECT_EQ(world.app->project_id_counter, 5u);
    EXPECT_EQ(loaded.name, "Q3 rollout");
    EXPECT_EQ(loaded.export_folder, std::optional((root / "Q3_rollout_2").string()));
    EXPECT_FALSE(loaded.source_connection_id || loaded.dest_connection_id);
    EXPECT_TRUE(loaded.is_setup_doc);
    EXPECT_TRUE(world.app->settings_dirty);
    EXPECT_EQ(world.app->status_message->text, "Project 'Q3 rollout' loaded from setup document");
    EXPECT_EQ(world.app->status_message->kind, StatusKind::Success);
    EXPECT_FALSE(world.app->open_project.has_value());
    ASSERT_EQ(loaded.task_states.size(), 1u);
    EXPECT_EQ(loaded.task_states[0].business_objects[0].csv_rows->to_vectors(),
              (std::vector<std::vector<std::string>>{{"1", "new"}, {"2", "added"}}));
}

TEST(SetupDocActionsTest, ABadDocumentCreatesNoProject) {
    SetupDocWorld world;
    const auto root = world.fixture.csv_exports;
    const auto bad = world.fixture.dir.path / "bad.xlsx";
    std::ofstream(bad) << "not a workbook";
    start_setup_doc_import(*world.app, bad, root);
    ASSERT_TRUE(collect_until(*world.app, [&] { return !world.app->setup_doc_import_slot; }));
    EXPECT_EQ(world.app->projects.size(), 1u);
    EXPECT_EQ(world.app->project_id_counter, 4u);
    EXPECT_EQ(world.app->status_message->kind, StatusKind::Error);
    EXPECT_TRUE(world.app->status_message->text.starts_with("Failed to load setup document: Failed to open Excel: "))
        << world.app->status_message->text;
    EXPECT_FALSE(std::filesystem::exists(root) && !std::filesystem::is_empty(root));

    // A workbook without task sheets.
    const auto empty = world.fixture.dir.path / "empty.xlsx";
    setup_doc::SetupDocProgress progress;
    ASSERT_TRUE(setup_doc::export_setup_doc(world.app->projects[0], "", std::nullopt, empty,
                                            std::vector<std::string>{}, {}, progress)
                    .has_value());
    start_setup_doc_import(*world.app, empty, root);
    ASSERT_TRUE(collect_until(*world.app, [&] { return !world.app->setup_doc_import_slot; }));
    EXPECT_EQ(world.app->projects.size(), 1u);
    EXPECT_EQ(world.app->status_message->text,
              "Failed to load setup document: No task sheets found in the setup document");
}

}  // namespace
}  // namespace tolvane::app
