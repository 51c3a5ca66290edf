// The edited copy: on disk every working row with a side file that a reload reads back (checked
// through the storage readers).
#include <gtest/gtest.h>

#include "project/editor/edited_copy.h"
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

TEST(EditedCopy, AFailedWriteIsReported) {
    testing::TempFolder dir;
    // A folder where the file should go.
    std::filesystem::create_directories(dir.path / "TASK_A.edited.csv");
    const EditedCopyOutcome out = build_edited_copy(snapshot_for_edited_copy(sample(), dir.path.string()));
    EXPECT_FALSE(out.error.empty());
}

}  // namespace
}  // namespace tolvane::editor
