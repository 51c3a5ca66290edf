// The edited copy: on disk every working row with a side file that a reload reads back (checked
// through the storage readers).
#include <gtest/gtest.h>

#include "project/editor/edited_copy.h"
#include "project/editor/row_ops.h"
#include "project/records/row_state.h"
#include "project/storage/storage.h"
#include "project/storage/task_reload.h"
#include "project/transco/csv_dialect.h"
#include "support/app_fixture.h"

namespace tolvane::editor {
namespace {

TaskState sample() {
    TaskState t;
    t.task_code = "TASK_A";
    t.csv_headers = std::vector<std::string>{"Code", "Name"};
    t.csv_rows = CsvRows({{"1", "one"}, {"2", "two, too"}, {"3", "three"}});
    t.csv_rows_raw = t.csv_rows;
    t.row_visible = std::vector<bool>{true, false, true};
    t.row_source_indices = std::vector<std::uint64_t>{0, 1, kNoSourceRow};
    return t;
}

TEST(EditedCopy, WrittenWithEveryRowAndASideFileThatReloadReads) {
    testing::TempFolder dir;
    TaskState t = sample();
    const EditedCopyOutcome out = build_edited_copy(snapshot_for_edited_copy(t, dir.path.string()));
    EXPECT_TRUE(out.error.empty()) << out.error;
    auto rows = read_edited_csv_file(dir.path, "TASK_A");
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->to_vectors(), t.csv_rows->to_vectors());
    auto meta = read_task_edit_meta(dir.path, "TASK_A");
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->row_visible, *t.row_visible);
    EXPECT_EQ(meta->row_source_indices, *t.row_source_indices);

    // A reload of the project's task-level files brings the unticked row back unticked.
    ASSERT_TRUE(write_csv_file(dir.path, "TASK_A", *rows_to_csv_bytes(*t.csv_headers, *t.csv_rows_raw)));
    Project p;
    p.export_folder = dir.path.string();
    TaskState fresh;
    fresh.task_code = "TASK_A";
    p.task_states.push_back(fresh);
    ASSERT_TRUE(reload_project_csvs(p));
    EXPECT_EQ(p.task_states[0].row_visible, t.row_visible);
    EXPECT_EQ(p.task_states[0].row_source_indices, t.row_source_indices);
}

// A write's snapshot keeps the rows, ticks and row map of its moment while the grid goes on
// changing its own in pieces the snapshot shares (a tick, a duplicated and an added row, a typed
// cell): the copy and its side file hold the snapshot's, the grid shows its changes.
TEST(EditedCopy, ASnapshotKeepsItsRowListsWhileTheGridChangesItsOwn) {
    testing::TempFolder dir;
    constexpr std::size_t P = RowTicks::kPieceSize;
    constexpr std::size_t n = 2 * P + 10;
    TaskState t;
    t.task_code = "TASK_A";
    t.csv_headers = std::vector<std::string>{"Code"};
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 0; i < n; ++i) rows.push_back({std::to_string(i)});
    t.csv_rows = CsvRows(rows);
    t.csv_rows_raw = t.csv_rows;
    std::vector<bool> ticks(n, true);
    ticks[5] = false;
    const std::vector<std::uint64_t> sources = identity_row_source_indices(n);
    t.row_visible = ticks;
    t.row_source_indices = sources;
    const EditedCopySnapshot snapshot = snapshot_for_edited_copy(t, dir.path.string());

    ASSERT_TRUE(soft_delete_rows(t, {P + 1}));
    ASSERT_TRUE(duplicate_rows(t, RowSpan{2, 2}));
    ASSERT_TRUE(add_row(t));
    t.csv_rows->set_cell(n - 1, 0, "typed");
    std::vector<bool> grid_ticks = ticks;
    grid_ticks[P + 1] = false;
    grid_ticks.insert(grid_ticks.begin() + 3, true);
    grid_ticks.push_back(true);
    std::vector<std::uint64_t> grid_sources = sources;
    grid_sources.insert(grid_sources.begin() + 3, kNoSourceRow);
    grid_sources.push_back(kNoSourceRow);

    const EditedCopyOutcome out = build_edited_copy(snapshot);
    EXPECT_TRUE(out.error.empty()) << out.error;
    auto written = read_edited_csv_file(dir.path, "TASK_A");
    ASSERT_TRUE(written);
    EXPECT_EQ(written->to_vectors(), rows);
    auto meta = read_task_edit_meta(dir.path, "TASK_A");
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->row_visible, ticks);
    EXPECT_EQ(meta->row_source_indices, sources);
    EXPECT_EQ(*t.row_visible, grid_ticks);
    EXPECT_EQ(*t.row_source_indices, grid_sources);
    EXPECT_EQ((*t.csv_rows)[n - 1][0], "typed");
}

TEST(EditedCopy, AFailedWriteIsReported) {
    testing::TempFolder dir;
    // A folder where the file should go.
    std::filesystem::create_directories(dir.path / "TASK_A.edited.csv");
    const EditedCopyOutcome out = build_edited_copy(snapshot_for_edited_copy(sample(), dir.path.string()));
    EXPECT_FALSE(out.error.empty());
}

}  // namespace
}  // namespace tolvane::editor
