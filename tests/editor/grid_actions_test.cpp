// The row operations as the toolbar calls them on App: the selection they read and set, the
// edited copy written by the grid's job, edited copies of two tables changed back to back both
// written, a failed write kept until it is on disk, and the writer's row list apart from the
// grid's next change.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "app/editor/editor_file_actions.h"
#include "app/editor/grid_actions.h"
#include "platform/files/file_replace.h"
#include "project/storage/edited_pair.h"
#include "project/editor/clipboard_tsv.h"
#include "project/records/row_state.h"
#include "project/storage/storage.h"
#include "support/app_fixture.h"
#include "support/run_until.h"

namespace tolvane::app {
namespace {

using Rows = std::vector<std::vector<std::string>>;

struct GridActionsTest : ::testing::Test {
    testing::AppFixture fixture;
    std::unique_ptr<App> app = fixture.make();
    std::filesystem::path folder = fixture.dir.path / "p";

    void SetUp() override {
        Project p;
        p.id = 1;
        p.export_folder = folder.string();
        for (const char* code : {"T1", "T2"}) {
            TaskState t;
            t.task_code = code;
            t.csv_headers = std::vector<std::string>{"K", "V"};
            t.csv_rows = CsvRows(Rows{{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}});
            t.csv_rows_raw = t.csv_rows;
            t.row_source_indices = identity_row_source_indices(5);
            p.task_states.push_back(std::move(t));
        }
        app->projects.push_back(std::move(p));
    }

    TaskState& task(std::size_t i = 0) { return app->projects[0].task_states[i]; }
    // The edited copy's text on disk.
    std::string copy(const char* code = "T1") {
        std::ifstream in(folder / (std::string(code) + ".edited.csv"), std::ios::binary);
        return in ? std::string(std::istreambuf_iterator<char>(in), {}) : "<none>";
    }
    void settle(std::source_location where = std::source_location::current()) {
        testing::run_until(
            "the grid's jobs to end", [&] { poll_grid_jobs(*app); }, [&] { return !grid_jobs_busy(*app); },
            testing::Bound{}, where);
    }
};

TEST_F(GridActionsTest, SelectedRowsComeFromTheCornersElseTheCursor) {
    EXPECT_TRUE(selected_row_indices(app->views.grid).empty());
    app->views.grid.grid_cursor = GridCell{3, 1};
    EXPECT_EQ(selected_row_indices(app->views.grid), (std::vector<std::size_t>{3}));
    app->views.grid.grid_anchor = GridCell{4, 0};
    app->views.grid.grid_selection_end = GridCell{2, 1};
    EXPECT_EQ(selected_row_indices(app->views.grid), (std::vector<std::size_t>{2, 3, 4}));
}

// A paste that does not fit says what was left out; one past the bound is refused with an
// Error and changes nothing; a paste that fits says nothing.
TEST_F(GridActionsTest, PasteTellsWhatWasLeftOutAndRefusesAHugeText) {
    app->views.grid.grid_cursor = GridCell{3, 1};
    paste_into_grid(*app, 1, "T1", "x\ty\tz\nw\nv\nu\n");
    EXPECT_EQ(task().csv_rows->to_vectors(), (Rows{{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "x"}, {"e", "w"}}));
    ASSERT_TRUE(app->status_message.has_value());
    EXPECT_EQ(app->status_message->kind, StatusKind::Warning);
    EXPECT_EQ(app->status_message->text, "The paste did not fit the table: 2 rows left out, 2 cells left out");
    EXPECT_EQ(app->views.grid.grid_anchor, (GridCell{3, 1}));
    EXPECT_EQ(app->views.grid.grid_selection_end, (GridCell{4, 1}));
    settle();

    app->status_message.reset();
    app->views.grid.grid_cursor = GridCell{0, 0};
    paste_into_grid(*app, 1, "T1", "k\tl\n");
    EXPECT_EQ((*task().csv_rows)[0][0], "k");
    EXPECT_FALSE(app->status_message.has_value()) << app->status_message->text;
    settle();

    const std::string huge(editor::kPasteBytesLimit + 1, '\t');
    paste_into_grid(*app, 1, "T1", huge);
    ASSERT_TRUE(app->status_message.has_value());
    EXPECT_EQ(app->status_message->kind, StatusKind::Error);
    EXPECT_EQ(app->status_message->text,
              "The clipboard holds more than 64 MB of text: nothing was pasted. "
              "Paste a smaller part at a time.");
    EXPECT_EQ((*task().csv_rows)[0][0], "k");
    EXPECT_FALSE(grid_jobs_busy(*app));
}

// The message names only what was left out, each count in its plural form, in the user's language.
TEST_F(GridActionsTest, APasteThatDoesNotFitNamesWhatWasLeftOut) {
    struct Case {
        std::size_t row, col;
        const char* text;
        const char* language;
        const char* status;
    };
    const Case cases[] = {
        {4, 0, "x\ny\n", "English", "The paste did not fit the table: 1 row left out"},
        {4, 0, "x\ny\n", "Francais",
         "Le collage ne tenait pas dans le tableau\u00a0: 1 ligne laiss\u00e9e de c\u00f4t\u00e9"},
        {0, 1, "x\ty\tz\n", "English", "The paste did not fit the table: 2 cells left out"},
        {3, 1, "x\ty\nw\nv\n", "Francais",
         "Le collage ne tenait pas dans le tableau\u00a0: 1 ligne laiss\u00e9e de c\u00f4t\u00e9, 1 cellule "
         "laiss\u00e9e de c\u00f4t\u00e9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        ASSERT_TRUE(app->i18n.set_language(c.language));
        app->status_message.reset();
        app->views.grid.grid_cursor = GridCell{c.row, c.col};
        paste_into_grid(*app, 1, "T1", c.text);
        ASSERT_TRUE(app->status_message.has_value());
        EXPECT_EQ(app->status_message->kind, StatusKind::Warning);
        EXPECT_EQ(app->status_message->text, c.status);
        settle();
    }
}

TEST_F(GridActionsTest, DuplicateNeedsBothCornersAndSelectsTheCopies) {
    app->views.grid.grid_cursor = GridCell{2, 0};
    duplicate_rows(*app, 1, "T1");
    EXPECT_EQ(task().csv_rows->size(), 5u);
    EXPECT_FALSE(app->settings_dirty);
    app->views.grid.grid_anchor = GridCell{2, 0};
    app->views.grid.grid_selection_end = GridCell{3, 1};
    duplicate_rows(*app, 1, "T1");
    EXPECT_EQ(task().csv_rows->to_vectors(),
              (Rows{{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"c", "3"}, {"d", "4"}, {"e", "5"}}));
    // Exactly the block of copies is selected, no original between them.
    EXPECT_EQ(*app->views.grid.grid_anchor, (GridCell{4, 0}));
    EXPECT_EQ(*app->views.grid.grid_selection_end, (GridCell{5, 1}));
    EXPECT_EQ(*app->views.grid.grid_cursor, (GridCell{2, 0}));
    EXPECT_TRUE(app->settings_dirty);
    settle();
    EXPECT_EQ(copy(), "K,V\na,1\nb,2\nc,3\nd,4\nc,3\nd,4\ne,5\n");
}

// Duplicate then delete, as a user does: only the copies leave the upload, and Undo brings back
// only them; the added row made before keeps its tick throughout.
TEST_F(GridActionsTest, DeleteAfterDuplicateUnticksOnlyTheCopies) {
    add_row(*app, 1, "T1");  // row 5, added, ticked
    app->views.grid.grid_anchor = GridCell{2, 0};
    app->views.grid.grid_selection_end = GridCell{3, 1};
    duplicate_rows(*app, 1, "T1");  // a b c d e + c' d' after d: a b c d c' d' e added
    soft_delete_rows(*app, 1, "T1");
    EXPECT_EQ(*task().row_visible, (std::vector<bool>{true, true, true, true, false, false, true, true}));
    restore_deleted_rows(*app, 1, "T1");
    EXPECT_EQ(*task().row_visible, std::vector<bool>(8, true));
    settle();
}

// The copy keeps every row whatever is ticked; only its side file follows the ticks.
TEST_F(GridActionsTest, DeletingEveryRowKeepsThemInTheCopyAndRestoreTicksThemAgain) {
    app->views.grid.grid_anchor = GridCell{0, 0};
    app->views.grid.grid_selection_end = GridCell{4, 1};
    soft_delete_rows(*app, 1, "T1");
    settle();
    EXPECT_EQ(copy(), "K,V\na,1\nb,2\nc,3\nd,4\ne,5\n");
    EXPECT_EQ(*task().row_visible, std::vector<bool>(5, false));
    // The edited copy still holds every row, its side file none ticked.
    EXPECT_EQ(read_edited_csv_file(folder, "T1")->size(), 5u);
    EXPECT_EQ(read_task_edit_meta(folder, "T1")->row_visible, std::vector<bool>(5, false));
    app->views.grid.grid_anchor = GridCell{1, 0};
    app->views.grid.grid_selection_end = GridCell{1, 0};
    restore_deleted_rows(*app, 1, "T1");
    settle();
    EXPECT_EQ(copy(), "K,V\na,1\nb,2\nc,3\nd,4\ne,5\n");
    EXPECT_EQ(*task().row_visible, (std::vector<bool>{false, true, false, false, false}));
    EXPECT_EQ(read_task_edit_meta(folder, "T1")->row_visible, *task().row_visible);
}

TEST_F(GridActionsTest, TwoTablesChangedBackToBackAreBothWritten) {
    add_row(*app, 1, "T1");
    add_row(*app, 1, "T2");
    add_row(*app, 1, "T1");
    settle();
    EXPECT_EQ(read_edited_csv_file(folder, "T1")->size(), 7u);
    EXPECT_EQ(read_edited_csv_file(folder, "T2")->size(), 6u);
    EXPECT_EQ(copy("T2"), "K,V\na,1\nb,2\nc,3\nd,4\ne,5\n,\n");
    // The rows live in the copy; the task keeps no CSV bytes of them beside their cells.
    EXPECT_FALSE(task(1).csv_raw);
}

// A table whose write fails keeps its change and is tried again with the next change of any
// table; Target, which builds from the files, refuses meanwhile and says why.
TEST_F(GridActionsTest, AFailedWriteIsTriedAgainAtTheNextChangeAndTargetRefusesMeanwhile) {
    const std::filesystem::path blocker = folder / "T1.editmeta.json";
    std::filesystem::create_directories(blocker);  // no side file can take its place
    task().csv_rows->set_cell(0, 1, "kept");
    note_table_changed(*app, 1, "T1");
    settle();
    ASSERT_TRUE(app->status_message);
    EXPECT_EQ(app->status_message->kind, StatusKind::Error);
    EXPECT_NE(app->status_message->text.find("could not be saved"), std::string::npos);
    EXPECT_TRUE(unsaved_table_change(*app, 1, "T1"));
    EXPECT_FALSE(unsaved_table_change(*app, 1, "T2"));

    app->status_message.reset();
    write_target_files(*app, 1, "T1");
    EXPECT_FALSE(app->jobs.file_jobs.target_files) << "nothing is built from the older files";
    ASSERT_TRUE(app->status_message);
    EXPECT_EQ(app->status_message->kind, StatusKind::Error);
    EXPECT_NE(app->status_message->text.find("The last change of this task is not saved on disk (Cannot write"),
              std::string::npos)
        << app->status_message->text;

    // Still failing: still kept. Then the space is back: a change of another table writes it.
    add_row(*app, 1, "T2");
    settle();
    EXPECT_TRUE(unsaved_table_change(*app, 1, "T1"));
    std::filesystem::remove(blocker);
    add_row(*app, 1, "T2");
    settle();
    EXPECT_EQ(copy(), "K,V\na,kept\nb,2\nc,3\nd,4\ne,5\n");
    EXPECT_FALSE(unsaved_table_change(*app, 1, "T1"));
    EXPECT_TRUE(finish_grid_writes(*app));
}

// Keys typed into a cell's field are written once the typing pauses or the field closes: a burst
// of keys gives one rewrite of the copy, with the burst's last text, and the change counts as
// unsaved meanwhile.
TEST_F(GridActionsTest, ABurstOfTypedKeysIsWrittenOnce) {
    std::atomic<int> writes{0};
    app->jobs.step_hook = [&](std::string_view point) {
        if (point == kPairWriteStarted) writes.fetch_add(1);
    };
    const auto type = [&](const std::string& text) {
        for (std::size_t n = 1; n <= text.size(); ++n) {
            task().csv_rows->set_cell(0, 1, text.substr(0, n));
            note_cell_typed(*app, 1, "T1");
            fixture.clock->advance(kTypingPause / 2);
            poll_grid_jobs(*app);
            ASSERT_FALSE(app->jobs.grid_jobs.write_slot) << "written while keys still come, after " << n;
        }
    };

    app->views.grid.grid_edit_cell = GridCell{0, 1};
    type("typed");
    EXPECT_TRUE(unsaved_table_change(*app, 1, "T1"));
    EXPECT_EQ(grid_write_due(*app), app->now() + kTypingPause / 2) << "due when the typing pauses";
    fixture.clock->advance(kTypingPause / 2);
    settle();
    EXPECT_EQ(writes.load(), 1);
    EXPECT_EQ(copy(), "K,V\na,typed\nb,2\nc,3\nd,4\ne,5\n");

    // The next burst ends with the field closing (Return): written then, without waiting.
    type("again");
    app->views.grid.grid_edit_cell.reset();
    EXPECT_EQ(grid_write_due(*app), app->now());
    settle();
    EXPECT_EQ(writes.load(), 2);
    EXPECT_EQ(copy(), "K,V\na,again\nb,2\nc,3\nd,4\ne,5\n");
    EXPECT_FALSE(unsaved_table_change(*app, 1, "T1"));
    app->jobs.step_hook = nullptr;
}

int fail_folder_flushes(platform::FlushKind kind, const std::filesystem::path&) {
    return kind == platform::FlushKind::Folder ? EIO : 0;
}

// A pair renamed into place whose folder cannot be flushed is written: the grid says it is not yet
// flushed (a Warning), not that it was not saved, and keeps nothing to write again.
TEST_F(GridActionsTest, AFolderFlushFailingAfterTheRenameIsWrittenNotYetFlushed) {
    platform::set_flush_fault(&fail_folder_flushes);
    task().csv_rows->set_cell(0, 1, "flushed?");
    note_table_changed(*app, 1, "T1");
    settle();
    platform::set_flush_fault(nullptr);
    ASSERT_TRUE(app->status_message);
    EXPECT_EQ(app->status_message->kind, StatusKind::Warning);
    EXPECT_NE(app->status_message->text.find("written but not yet flushed to disk: Cannot flush folder"),
              std::string::npos)
        << app->status_message->text;
    EXPECT_EQ(copy(), "K,V\na,flushed?\nb,2\nc,3\nd,4\ne,5\n");
    EXPECT_FALSE(unsaved_table_change(*app, 1, "T1"));
}

// The writer makes its own row list on its thread; the grid's next change then writes its list
// in place. The two meet only through relaxed flags here, so the table's own count must order
// the writer's reading before that write (the ThreadSanitizer build checks it); the written copy
// and the grid each keep their own rows.
TEST_F(GridActionsTest, TheGridsNextChangeLeavesTheRowsTheWriterTookAlone) {
    std::atomic<int> stage{0};
    app->jobs.step_hook = [&](std::string_view point) {
        if (point != kPairWriteStarted) return;
        stage.store(1, std::memory_order_relaxed);
        while (stage.load(std::memory_order_relaxed) != 2) std::this_thread::yield();
    };
    task().csv_rows->set_cell(0, 1, "first");
    note_table_changed(*app, 1, "T1");
    for (int i = 0; i < 100000 && stage.load(std::memory_order_relaxed) != 1; ++i) std::this_thread::yield();
    ASSERT_EQ(stage.load(std::memory_order_relaxed), 1);
    task().csv_rows->set_cell(0, 1, "second");
    stage.store(2, std::memory_order_relaxed);
    // The first write still writes what it took.
    ASSERT_TRUE(testing::wait_until("the first write", [&] { return app->jobs.grid_jobs.write_slot->ready(); }));
    EXPECT_EQ(copy(), "K,V\na,first\nb,2\nc,3\nd,4\ne,5\n");
    app->jobs.step_hook = nullptr;
    note_table_changed(*app, 1, "T1");
    settle();
    EXPECT_EQ(copy(), "K,V\na,second\nb,2\nc,3\nd,4\ne,5\n");
    EXPECT_EQ((*task().csv_rows)[0][1], "second");
}

}  // namespace
}  // namespace tolvane::app
