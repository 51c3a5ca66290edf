// The task editor over a task downloaded from the fake Oracle source: opening it, choosing and
// switching business objects, saving edits back to the task folder, leaving, and the reload from
// disk that is tried once per opening.
#include "ui/tabs/project_views.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>

#include <nlohmann/json.hpp>

#include "app/editor/editor_actions.h"
#include "app/editor/editor_file_actions.h"
#include "app/frame.h"
#include "app/editor/grid_actions.h"
#include "app/projects/projects_actions.h"
#include "project/storage/edited_pair.h"
#include "project/storage/storage.h"
#include "project/storage/task_reload.h"
#include "task_editor/editor_world.h"

namespace tolvane {
namespace {

using testing::EditorWorld;
using testing::kEditorProject;
using testing::kTaskCode;
namespace fs = std::filesystem;

TEST(TaskEditor, OpeningATaskDownloadsItAndShowsItsBusinessObjects) {
    EditorWorld w;
    w.open_task();
    w.frame();
    // No business object yet: the download starts once and the notice shows.
    EXPECT_NE(w.named_text("editor.notice").find("Loading task data from Oracle"), std::string::npos);
    ASSERT_TRUE(w.frames_until([&] { return w.ui.find("A_HDR") != nullptr && !w.app->jobs.load_job; }));
    EXPECT_EQ(w.source.requests_to("setupTaskCSVExports").empty(), false);
    EXPECT_EQ(w.named_text("editor.title"), "Task: Manage Suppliers");
    EXPECT_EQ(w.named_text("editor.bo_count"), "(2 with data)");
    EXPECT_NE(w.ui.find("B_LINES"), nullptr);
    // The first object is chosen and its table copied into the task.
    EXPECT_EQ(w.app->views.editor.selected_bo, std::optional<std::string>("A_HDR"));
    ASSERT_TRUE(w.task().csv_rows);
    EXPECT_EQ(w.task().csv_rows->size(), 3u);
    EXPECT_EQ((*w.task().csv_rows)[0][0], "US01");
    // One export only, however many frames ran.
    EXPECT_EQ(w.source.requests_to("setupTaskCSVExports").size() >= 1, true);
    const std::size_t exports = w.source.requests_to("setupTaskCSVExports").size();
    w.frame(5);
    EXPECT_EQ(w.source.requests_to("setupTaskCSVExports").size(), exports);
}

// Each change of the open table is written by the grid's writer into the object's own files;
// switching objects and leaving only put the table back into its record.
TEST(TaskEditor, SwitchingBusinessObjectsSavesTheEditedOneAndLeavingSavesToo) {
    EditorWorld w;
    ASSERT_TRUE(w.open_and_load());
    const auto edit = [&](std::size_t row, std::size_t col, const char* text) {
        w.task().csv_rows->set_cell(row, col, text);
        app::note_table_changed(*w.app, kEditorProject, kTaskCode);
    };
    const auto written = [&] { return w.frames_until([&] { return !app::grid_jobs_busy(*w.app); }); };
    // An edit of the open table (as the grid makes it), then a click on the other object.
    edit(1, 1, "Bravo edited");
    ASSERT_TRUE(w.click("B_LINES"));
    w.frame();
    ASSERT_TRUE(written());
    EXPECT_EQ(w.app->views.editor.selected_bo, std::optional<std::string>("B_LINES"));
    EXPECT_EQ((*w.task().csv_rows)[0][1], "1") << "the lines object is copied in";
    EXPECT_EQ((*w.bo("A_HDR")->csv_rows)[1][1], "Bravo edited");
    const fs::path task_dir = task_dir_path(w.folder, kTaskCode);
    EXPECT_EQ(testing::read_text(task_dir / "A_HDR.edited.csv"),
              "CODE,NAME\nUS01,Acme\nUS02,Bravo edited\nFR01,Gamma\n");
    EXPECT_TRUE(fs::exists(task_dir / "A_HDR.editmeta.json"));

    // Clicking the chosen object again saves nothing.
    ASSERT_TRUE(w.click("B_LINES"));
    EXPECT_FALSE(fs::exists(task_dir / "B_LINES.edited.csv"));

    // Back: the lines object is saved, the editor state cleared, the task list shown.
    edit(0, 1, "9");
    w.app->views.editor.compare_mode = true;
    w.app->views.grid.grid_cursor = GridCell{1, 1};
    w.app->views.grid.grid_filter_text = "US";
    w.leave();
    EXPECT_FALSE(w.app->views.open_task);
    EXPECT_FALSE(w.app->views.editor.selected_bo);
    EXPECT_FALSE(w.app->views.editor.loaded_bo_key);
    EXPECT_FALSE(w.app->views.editor.compare_mode);
    EXPECT_FALSE(w.app->views.grid.grid_cursor);
    EXPECT_EQ(w.app->views.grid.grid_filter_text, "US") << "the filter stays";
    ASSERT_TRUE(written());
    EXPECT_EQ(testing::read_text(task_dir / "B_LINES.edited.csv"), "CODE,LINE\nUS01,9\nUS01,2\n");

    // Reopened, the edits come back from the task folder.
    w.open_task();
    ASSERT_TRUE(w.frames_until_read());
    w.frame();
    EXPECT_EQ((*w.task().csv_rows)[1][1], "Bravo edited");
}

// A change reaches the files reload and upload read (the object's own pair in the task folder)
// while the editor stays on it; switching and leaving with nothing changed write nothing, and
// leaving after the write rewrites nothing.
TEST(TaskEditor, AGridChangeReachesTheObjectsFilesAndMovingOnWritesOnlyWhatChanged) {
    EditorWorld w;
    ASSERT_TRUE(w.open_and_load());
    const fs::path task_dir = task_dir_path(w.folder, kTaskCode);
    const auto edited_files = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(task_dir)) {
            const std::string name = e.path().filename().string();
            if (name.find(".edited.") != std::string::npos || name.find(".editmeta.") != std::string::npos)
                names.push_back(name);
        }
        for (const auto& e : fs::directory_iterator(w.folder))
            if (e.path().filename().string().find(".edit") != std::string::npos)
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    w.frame(2);
    w.app->settings_dirty = false;
    ASSERT_TRUE(w.click("B_LINES"));
    w.frame(2);
    w.leave();
    w.frame(2);
    EXPECT_EQ(edited_files(), std::vector<std::string>{}) << "nothing changed, nothing written";
    EXPECT_FALSE(w.app->settings_dirty) << "nothing changed, no settings to save";

    w.open_task();
    ASSERT_TRUE(w.frames_until_read());
    w.frame(2);
    ASSERT_EQ(w.app->views.editor.loaded_bo_key, (std::pair<std::string, std::string>{kTaskCode, "A_HDR"}));
    w.task().csv_rows->set_cell(1, 1, "Bravo now");
    w.task().row_visible->set(2, false);
    app::note_table_changed(*w.app, kEditorProject, kTaskCode);
    ASSERT_TRUE(w.frames_until([&] { return !app::grid_jobs_busy(*w.app); }));
    EXPECT_EQ(edited_files(), (std::vector<std::string>{"A_HDR.edited.csv", "A_HDR.editmeta.json"}));
    TaskState reread;
    reread.task_code = kTaskCode;
    ASSERT_TRUE(reload_task_from_disk(reread, w.folder, {}));
    ASSERT_EQ(reread.business_objects.size(), 2u);
    EXPECT_EQ((*reread.business_objects[0].csv_rows)[1][1], "Bravo now");
    EXPECT_EQ(reread.business_objects[0].row_visible, (std::vector<bool>{true, true, false}));

    // Leaving after the write replaces no file: each keeps the inode its write gave it.
    const auto inode = [&](const char* name) {
        struct stat st {};
        EXPECT_EQ(::stat((task_dir / name).c_str(), &st), 0) << name;
        return st.st_ino;
    };
    const ino_t copy_inode = inode("A_HDR.edited.csv"), side_inode = inode("A_HDR.editmeta.json");
    w.leave();
    w.frame(2);
    EXPECT_FALSE(app::grid_jobs_busy(*w.app));
    EXPECT_EQ(inode("A_HDR.edited.csv"), copy_inode);
    EXPECT_EQ(inode("A_HDR.editmeta.json"), side_inode);
    EXPECT_EQ(edited_files(), (std::vector<std::string>{"A_HDR.edited.csv", "A_HDR.editmeta.json"}));
}

TEST(TaskEditor, ClosingTheProjectOrTheWindowKeepsTheOpenTablesEdits) {
    EditorWorld w;
    ASSERT_TRUE(w.open_and_load());
    const fs::path edited = task_dir_path(w.folder, kTaskCode) / "A_HDR.edited.csv";
    w.task().csv_rows->set_cell(0, 1, "Acme closed");
    app::note_table_changed(*w.app, kEditorProject, kTaskCode);
    app::close_open_project(*w.app);
    ASSERT_TRUE(w.frames_until([&] { return !app::grid_jobs_busy(*w.app); }));
    EXPECT_FALSE(w.app->views.open_task);
    EXPECT_NE(testing::read_text(edited).find("US01,Acme closed"), std::string::npos);

    w.app->views.open_project = kEditorProject;
    w.open_task();
    ASSERT_TRUE(w.frames_until([&] { return w.task().csv_rows.has_value(); }));
    w.task().csv_rows->set_cell(0, 1, "Acme at exit");
    app::note_table_changed(*w.app, kEditorProject, kTaskCode);
    // The last frame waits for the queued write.
    w.ui.run_app(*w.app, 1, true);
    EXPECT_NE(testing::read_text(edited).find("US01,Acme at exit"), std::string::npos);
}

// A change whose write fails (a directory stands where its side file goes, as a full disk would
// refuse it), before or while the editor moves on by Back, another object or Close, stays in
// memory: the files never get an older pair in its place, Upload and Target refuse to build from
// them, and once the write can succeed the change reaches the disk (the next edit, the next
// change, or the close trying again).
TEST(TaskEditor, AChangeWhoseWriteFailsIsKeptWhenTheEditorMovesOnAndWrittenOnceItCan) {
    enum class MoveOn { Back, OtherObject, Close };
    struct Case {
        MoveOn how;
        bool while_writing;
        const char* name;
    };
    const std::vector<Case> cases = {
        {MoveOn::Back, false, "back after the failure"},
        {MoveOn::Back, true, "back while the write runs"},
        {MoveOn::OtherObject, false, "other object after the failure"},
        {MoveOn::OtherObject, true, "other object while the write runs"},
        {MoveOn::Close, false, "close after the failure"},
        {MoveOn::Close, true, "close while the write runs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> hold{c.while_writing}, held{false};
        EditorWorld w;
        ASSERT_TRUE(w.open_and_load());
        const fs::path task_dir = task_dir_path(w.folder, kTaskCode);
        const fs::path blocker = task_dir / "A_HDR.editmeta.json";
        const fs::path copy = task_dir / "A_HDR.edited.csv";
        const auto written = [&] { return w.frames_until([&] { return !app::grid_jobs_busy(*w.app); }); };
        w.app->jobs.step_hook = [&](std::string_view point) {
            if (point != kPairWriteStarted) return;
            held = true;
            while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        if (!c.while_writing) fs::create_directories(blocker);
        w.task().csv_rows->set_cell(0, 1, "Acme kept");
        app::note_table_changed(*w.app, kEditorProject, kTaskCode);
        if (c.while_writing) {
            ASSERT_TRUE(testing::wait_until("the write to reach its hold", [&] { return held.load(); }));
        } else {
            ASSERT_TRUE(written());
            EXPECT_NE(w.status().find("could not be saved"), std::string::npos) << w.status();
        }

        if (c.how == MoveOn::Back) w.leave();
        if (c.how == MoveOn::OtherObject) {
            ASSERT_TRUE(w.click("B_LINES"));
        }
        if (c.while_writing) {
            fs::create_directories(blocker);
            hold = false;
        }
        if (c.how == MoveOn::Close) {
            EXPECT_FALSE(app::update(*w.app, true, {})) << "the close waits for the change";
            EXPECT_NE(w.status().find("stays open"), std::string::npos) << w.status();
        }
        ASSERT_TRUE(written());

        // The change lives in memory only, in its business object's record.
        EXPECT_TRUE(app::unsaved_table_change(*w.app, kEditorProject, kTaskCode));
        ASSERT_TRUE(w.bo("A_HDR") && w.bo("A_HDR")->csv_rows);
        EXPECT_EQ((*w.bo("A_HDR")->csv_rows)[0][1], "Acme kept");
        EXPECT_EQ(testing::read_text(copy).find("Acme kept"), std::string::npos);

        // Upload and Target would build from the older files: both refuse, saying why.
        w.app->status_message.reset();
        app::upload_task_from_editor(*w.app, kEditorProject, kTaskCode);
        EXPECT_NE(w.status().find("last change of this task is not saved"), std::string::npos) << w.status();
        EXPECT_TRUE(w.dest.requests_to("setupTaskCSVImports").empty());
        w.app->status_message.reset();
        app::write_target_files(*w.app, kEditorProject, kTaskCode);
        EXPECT_NE(w.status().find("last change of this task is not saved"), std::string::npos) << w.status();
        EXPECT_FALSE(w.app->jobs.file_jobs.target_files);

        // The space is back.
        fs::remove(blocker);
        switch (c.how) {
            case MoveOn::Back:
                // Opened again, the table shows the change; the next edit writes the pair with it.
                w.open_task();
                ASSERT_TRUE(w.frames_until([&] { return w.ui.find("A_HDR") != nullptr; }));
                ASSERT_TRUE(w.task().csv_rows);
                EXPECT_EQ((*w.task().csv_rows)[0][1], "Acme kept");
                w.task().csv_rows->set_cell(1, 1, "Beta next");
                app::note_table_changed(*w.app, kEditorProject, kTaskCode);
                ASSERT_TRUE(written());
                EXPECT_NE(testing::read_text(copy).find("US02,Beta next"), std::string::npos);
                break;
            case MoveOn::OtherObject:
                // A change of the object now open writes the failed one too.
                w.task().csv_rows->set_cell(0, 1, "7");
                app::note_table_changed(*w.app, kEditorProject, kTaskCode);
                ASSERT_TRUE(written());
                EXPECT_EQ(testing::read_text(task_dir / "B_LINES.edited.csv"), "CODE,LINE\nUS01,7\nUS01,2\n");
                break;
            case MoveOn::Close:
                // The close tries again by itself and goes ahead once the change is written.
                w.fx.clock->advance(app::kCloseRetryEvery);
                EXPECT_TRUE(app::update(*w.app, false, {}));
                break;
        }
        EXPECT_NE(testing::read_text(copy).find("US01,Acme kept"), std::string::npos);
        EXPECT_FALSE(app::unsaved_table_change(*w.app, kEditorProject, kTaskCode));
    }
}

// A close that cannot write the change keeps trying for a bounded time only, then stops and says
// that the change is still not saved; the table stays in memory.
TEST(TaskEditor, ACloseStopsTryingAfterAWhileAndKeepsTheChange) {
    EditorWorld w;
    ASSERT_TRUE(w.open_and_load());
    const fs::path blocker = task_dir_path(w.folder, kTaskCode) / "A_HDR.editmeta.json";
    fs::create_directories(blocker);
    w.task().csv_rows->set_cell(0, 1, "Acme kept");
    app::note_table_changed(*w.app, kEditorProject, kTaskCode);
    ASSERT_TRUE(w.frames_until([&] { return !app::grid_jobs_busy(*w.app); }));
    EXPECT_FALSE(app::update(*w.app, true, {}));
    ASSERT_TRUE(app::next_wake(*w.app));
    for (auto waited = std::chrono::seconds(0); waited <= app::kCloseRetryFor; waited += app::kCloseRetryEvery) {
        w.fx.clock->advance(app::kCloseRetryEvery);
        EXPECT_FALSE(app::update(*w.app, false, {}));
    }
    EXPECT_NE(w.status().find("still not saved"), std::string::npos) << w.status();
    EXPECT_FALSE(w.app->jobs.grid_jobs.close_wait);
    EXPECT_EQ((*w.task().csv_rows)[0][1], "Acme kept");
    // Nothing tries any more until the user acts.
    w.fx.clock->advance(app::kCloseRetryEvery);
    EXPECT_FALSE(app::update(*w.app, false, {}));
    fs::remove(blocker);
    EXPECT_TRUE(app::update(*w.app, true, {}));
    EXPECT_NE(testing::read_text(task_dir_path(w.folder, kTaskCode) / "A_HDR.edited.csv").find("US01,Acme kept"),
              std::string::npos);
}

TEST(TaskEditor, ASelectionThatIsNoLongerListedFallsBackToTheFirstWithoutSaving) {
    EditorWorld w;
    ASSERT_TRUE(w.open_and_load());
    w.app->views.editor.selected_bo = "GONE";
    w.frame();
    EXPECT_EQ(w.app->views.editor.selected_bo, std::optional<std::string>("A_HDR"));
    EXPECT_FALSE(fs::exists(task_dir_path(w.folder, kTaskCode) / "GONE.edited.csv"));
}

TEST(TaskEditor, ObjectsWithOnlyHeadersAreListedOnlyForASetupDocumentReplay) {
    BusinessObjectCsv empty;
    empty.bo_code = "EMPTY";
    empty.csv_headers = std::vector<std::string>{"A"};
    empty.csv_rows = CsvRows{};
    BusinessObjectCsv filled;
    filled.bo_code = "FILLED";
    filled.csv_rows_raw = CsvRows{{"x"}};
    EXPECT_EQ(app::bo_codes_with_data({empty, filled}, false), std::vector<std::string>{"FILLED"});
    EXPECT_EQ(app::bo_codes_with_data({empty, filled}, true), (std::vector<std::string>{"EMPTY", "FILLED"}));

    EditorWorld w;
    w.task().load_status = LoadStatus::loaded();
    w.task().business_objects = {empty};
    w.open_task();
    w.frame();
    EXPECT_EQ(w.named_text("editor.notice"), "No business object contains data for this task.");
}

TEST(TaskEditor, ALoadedTaskIsReadBackFromDiskWhenItsRowsAreNotInMemory) {
    EditorWorld w;
    ASSERT_TRUE(w.open_and_load());
    w.leave();
    // As after a restart: the records keep the objects but not their rows.
    for (BusinessObjectCsv& bo : w.task().business_objects) {
        bo.csv_rows.reset();
        bo.csv_rows_raw.reset();
    }
    w.app->views.task_list.task_list_cache = std::make_shared<TaskListCache>();
    w.open_task();
    ASSERT_TRUE(w.frames_until_read());
    w.frame();
    EXPECT_NE(w.ui.find("A_HDR"), nullptr);
    ASSERT_TRUE(w.bo("A_HDR")->csv_rows);
    EXPECT_EQ(w.bo("A_HDR")->csv_rows->size(), 3u);
    EXPECT_FALSE(w.app->views.task_list.task_list_cache) << "the task list is rebuilt";
    EXPECT_TRUE(w.app->settings_dirty);
}

// The settings file no longer holds a business object's ticks: after a restart they come back
// from the side file written with its edited copy.
TEST(TaskEditor, TicksComeBackFromTheSideFileAfterARestart) {
    EditorWorld w;
    ASSERT_TRUE(w.open_and_load());
    ASSERT_EQ(w.app->views.editor.selected_bo, std::optional<std::string>("A_HDR"));
    ASSERT_TRUE(w.task().csv_rows);
    const std::size_t rows = w.task().csv_rows->size();
    ASSERT_EQ(rows, 3u);
    if (!w.task().row_visible) w.task().row_visible.emplace(rows, true);
    w.task().row_visible->set(1, false);
    app::note_table_changed(*w.app, kEditorProject, kTaskCode);
    ASSERT_TRUE(w.frames_until([&] { return !app::grid_jobs_busy(*w.app); }));
    const std::size_t exports = w.source.requests_to("setupTaskCSVExports").size();
    // The program closes with the task open.
    w.ui.run_app(*w.app, 1, true);
    w.app->runtime->shutdown();

    auto loaded = load_settings(w.fx.settings_path);
    ASSERT_TRUE(loaded) << fmt_app_error(loaded.error());
    const TaskState& saved = loaded->manager.settings.projects.at(0).task_states.at(0);
    ASSERT_EQ(saved.business_objects.size(), 2u);
    EXPECT_FALSE(saved.row_visible) << "the settings file holds no ticks of the task's objects";
    for (const BusinessObjectCsv& bo : saved.business_objects) EXPECT_FALSE(bo.row_visible) << bo.bo_code;

    // A fresh program on that file opens the task again.
    w.restart_from_settings_file();
    ASSERT_TRUE(w.open_and_load());
    ASSERT_EQ(w.app->views.editor.selected_bo, std::optional<std::string>("A_HDR"));
    const std::vector<bool> expected{true, false, true};
    EXPECT_EQ(w.bo("A_HDR")->row_visible, expected);
    EXPECT_EQ(w.task().row_visible, expected) << "the editor shows the row unticked";
    EXPECT_EQ(w.bo("B_LINES")->row_visible, (std::vector<bool>{true, true}));
    EXPECT_EQ(w.source.requests_to("setupTaskCSVExports").size(), exports)
        << "read from the folder, not downloaded again";
}

// An older program kept a business object's ticks and row map in the settings file and wrote no
// side file beside its edited copy. The first start carries them into the side file: the table
// opens with them, and its first edit, the save and the next start keep them.
TEST(TaskEditor, TicksAndRowMapThatAnOlderSettingsFileHeldOutliveTheFirstEdit) {
    EditorWorld w;
    ASSERT_TRUE(w.open_and_load());
    w.leave();
    w.ui.run_app(*w.app, 1, true);
    w.app->runtime->shutdown();
    const fs::path task_dir = task_dir_path(w.folder, kTaskCode);
    // The older program's files: the copy, rows reordered and one added, with no side file ...
    testing::write_text(task_dir / "A_HDR.edited.csv", "CODE,NAME\nFR01,Gamma\nUS01,Acme\nUS02,Beta\nXX01,Added\n");
    ASSERT_FALSE(fs::exists(task_dir / "A_HDR.editmeta.json"));
    // ... and its settings file, holding the object's lists.
    const std::vector<bool> ticks{true, false, true, false};
    const std::vector<std::uint64_t> sources{2, 0, 1, kNoSourceRow};
    auto settings = nlohmann::json::parse(testing::read_text(w.fx.settings_path));
    nlohmann::json& stored = settings["projects"][0]["task_states"][0]["business_objects"][0];
    ASSERT_EQ(stored["bo_code"], "A_HDR");
    stored["row_visible"] = ticks;
    stored["row_source_indices"] = sources;
    testing::write_text(w.fx.settings_path, settings.dump());

    const auto start_and_open = [&] {
        w.restart_from_settings_file();
        ASSERT_TRUE(w.open_and_load());
        ASSERT_EQ(w.app->views.editor.selected_bo, std::optional<std::string>("A_HDR"));
    };
    start_and_open();
    EXPECT_EQ(w.bo("A_HDR")->row_visible, ticks);
    EXPECT_EQ(w.bo("A_HDR")->row_source_indices, sources);

    // The first edit, then the program closes.
    w.task().csv_rows->set_cell(0, 1, "Gamma now");
    app::note_table_changed(*w.app, kEditorProject, kTaskCode);
    ASSERT_TRUE(w.frames_until([&] { return !app::grid_jobs_busy(*w.app); }));
    w.ui.run_app(*w.app, 1, true);
    w.app->runtime->shutdown();

    start_and_open();
    EXPECT_EQ((*w.bo("A_HDR")->csv_rows)[0][1], "Gamma now");
    EXPECT_EQ(w.bo("A_HDR")->row_visible, ticks);
    EXPECT_EQ(w.bo("A_HDR")->row_source_indices, sources);
    EXPECT_EQ(w.task().row_visible, ticks) << "the editor shows the rows unticked";
}

TEST(TaskEditor, AReloadThatBringsNothingIsNotRetriedEveryFrame) {
    EditorWorld w;
    ASSERT_TRUE(w.open_and_load());
    w.leave();
    for (BusinessObjectCsv& bo : w.task().business_objects) bo.csv_rows.reset();
    // The task folder is gone: the reload finds no file.
    fs::remove_all(task_dir_path(w.folder, kTaskCode));
    w.open_task();
    ASSERT_TRUE(w.frames_until_read());
    ASSERT_TRUE(w.app->views.editor.reload_tried);
    fs::create_directories(task_dir_path(w.folder, kTaskCode));
    testing::write_text(task_dir_path(w.folder, kTaskCode) / "A_HDR.csv", "CODE,NAME\nX,Y\n");
    w.frame(3);
    EXPECT_FALSE(w.bo("A_HDR")->csv_rows) << "not read again while the editor stays open";
    // Leaving and opening again is the user's retry.
    w.leave();
    w.open_task();
    ASSERT_TRUE(w.frames_until_read());
    ASSERT_TRUE(w.bo("A_HDR") && w.bo("A_HDR")->csv_rows);
    EXPECT_EQ((*w.bo("A_HDR")->csv_rows)[0][0], "X");
}

TEST(TaskEditor, OpeningReadsTheTaskFilesInAJobAndTheFrameSwapsThemIn) {
    EditorWorld w;
    ASSERT_TRUE(w.open_and_load());
    w.task().csv_rows->set_cell(0, 1, "Acme edited");
    app::note_table_changed(*w.app, kEditorProject, kTaskCode);
    ASSERT_TRUE(w.frames_until([&] { return !app::grid_jobs_busy(*w.app); }));
    w.leave();
    // Saved and given back: nothing of the table stays in memory.
    EXPECT_FALSE(w.task().csv_rows || w.task().csv_rows_raw || w.task().csv_raw);
    for (const BusinessObjectCsv& bo : w.task().business_objects)
        EXPECT_FALSE(bo.csv_rows || bo.csv_rows_raw || bo.csv_raw || bo.row_originals) << bo.bo_code;

    // The frame that opens the task parses nothing: it starts the read and shows its progress.
    w.open_task();
    const app::EditorFrame first = app::prepare_task_editor(*w.app, kEditorProject);
    EXPECT_EQ(first.stage, app::EditorFrame::Stage::Opening);
    ASSERT_TRUE(w.app->jobs.task_open_job);
    EXPECT_FALSE(w.bo("A_HDR")->csv_rows);
    EXPECT_FALSE(w.task().csv_rows);
    EXPECT_EQ(app::prepare_task_editor(*w.app, kEditorProject).stage, app::EditorFrame::Stage::Opening);

    ASSERT_TRUE(w.frames_until([&] { return w.ui.find("A_HDR") != nullptr; }));
    EXPECT_FALSE(w.app->jobs.task_open_job);
    ASSERT_TRUE(w.task().csv_rows);
    EXPECT_EQ((*w.task().csv_rows)[0][1], "Acme edited") << "the saved edit is read back";
    const BusinessObjectCsv& lines = *w.bo("B_LINES");
    EXPECT_FALSE(lines.csv_raw) << "the file's bytes are not kept once parsed";

    ASSERT_TRUE(lines.csv_rows && lines.csv_rows_raw);
    EXPECT_EQ((*lines.csv_rows)[1][1].data(), (*lines.csv_rows_raw)[1][1].data())
        << "unedited working rows are the source rows' cells";
    // Left while the change still waits for its write: the tables stay until it is on disk, then go.
    // Two keys: the first change's write runs, the second waits behind it.
    w.task().csv_rows->set_cell(0, 1, "Acme again");
    app::note_table_changed(*w.app, kEditorProject, kTaskCode);
    w.task().csv_rows->set_cell(0, 1, "Acme again and again");
    app::note_table_changed(*w.app, kEditorProject, kTaskCode);
    ASSERT_FALSE(w.app->jobs.grid_jobs.pending_writes.empty());
    w.leave();
    ASSERT_TRUE(w.frames_until([&] { return !app::grid_jobs_busy(*w.app); }));
    w.frame(2);
    EXPECT_FALSE(w.task().csv_rows || w.task().csv_rows_raw || w.task().csv_raw);
    for (const BusinessObjectCsv& bo : w.task().business_objects)
        EXPECT_FALSE(bo.csv_rows || bo.csv_rows_raw || bo.csv_raw || bo.row_originals) << bo.bo_code;
    EXPECT_NE(testing::read_text(task_dir_path(w.folder, kTaskCode) / "A_HDR.edited.csv").find("Acme again and again"),
              std::string::npos)
        << "the change reached the object's edited copy";
}

TEST(TaskEditor, TheProgressRowShowsWhileTheReadRunsAndLeavingDropsIt) {
    EditorWorld w;
    ASSERT_TRUE(w.open_and_load());
    w.leave();
    // A read that has not finished: its slot stays empty.
    TaskOpenJob running{
        {kEditorProject, kTaskCode}, tasks::make_job_slot<TaskOpenRead>(), std::make_shared<tasks::JobProgress>(2)};
    running.progress->set_done(1, "B_LINES");
    w.app->jobs.task_open_job = running;
    w.open_task();
    w.frame(2);
    EXPECT_EQ(w.named_text("editor.notice"), "\u23f3 Reading the task's tables");
    EXPECT_EQ(w.ui.find("A_HDR"), nullptr);
    EXPECT_EQ(w.app->jobs.task_open_job->slot, running.slot) << "no second read for the same task";

    // Left before it ends: what it brings later goes nowhere.
    w.leave();
    EXPECT_FALSE(w.app->jobs.task_open_job);
    BusinessObjectCsv late;
    late.bo_code = "A_HDR";
    late.csv_rows = CsvRows{{"late"}};
    running.slot->put_value(TaskOpenRead(std::vector<BusinessObjectCsv>{late}));
    w.frame(2);
    EXPECT_FALSE(w.bo("A_HDR")->csv_rows);

    // A read that runs out of memory says so once and is not started again in this opening.
    w.open_task();
    w.frame();
    ASSERT_TRUE(w.app->jobs.task_open_job);
    w.app->jobs.task_open_job->slot = tasks::make_job_slot<TaskOpenRead>();
    w.app->jobs.task_open_job->slot->put_error("Not enough memory to read the files of task SUPPLIERS");
    w.frame(3);
    EXPECT_EQ(w.status(), "Not enough memory to read the files of task SUPPLIERS");
    EXPECT_FALSE(w.app->jobs.task_open_job);
    EXPECT_TRUE(w.app->views.editor.reload_tried);
}

TEST(TaskEditor, AFailedDownloadRequestIsMadeOncePerOpening) {
    EditorWorld w;
    w.project().source_connection_id.reset();
    w.open_task();
    w.frame();
    EXPECT_EQ(w.status(), "No source connection selected");
    w.app->status_message.reset();
    w.frame(5);
    EXPECT_FALSE(w.app->status_message) << "not asked again on every frame";
}

TEST(TaskEditor, AnUnknownTaskShowsItsCodeAsTitle) {
    EditorWorld w;
    w.open_task("NOT_THERE");
    w.frame();
    EXPECT_EQ(w.named_text("editor.title"), "Task: NOT_THERE");
    EXPECT_NE(w.named_text("editor.notice").find("Loading task data"), std::string::npos);
}

}  // namespace
}  // namespace tolvane
