// The edited copy: csv_raw from the rows a change asks for, and on disk every working row with a
// side file that a reload reads back (checked through the storage readers).
#include <gtest/gtest.h>

#include "project/editor/edited_copy.h"
#include "project/storage/storage.h"
#include "project/storage/task_reload.h"
#include "project/transco/csv_dialect.h"
#include "support/app_fixture.h"

namespace tolvane::editor {
namespace {

std::string text_of(const ByteString& b) { return std::string(b.begin(), b.end()); }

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

TEST(EditedCopy, CsvRawFollowsTheRowsTheChangeNames) {
    TaskState t = sample();
    const auto headers = *t.csv_headers;
    auto all = csv_raw_bytes(headers, *t.csv_rows, t.row_visible, CsvRawRows::All);
    EXPECT_EQ(text_of(**all), "Code,Name\n1,one\n2,\"two, too\"\n3,three\n");
    auto ticked = csv_raw_bytes(headers, *t.csv_rows, t.row_visible, CsvRawRows::TickedElseAll);
    EXPECT_EQ(text_of(**ticked), "Code,Name\n1,one\n3,three\n");
    const std::vector<bool> none(3, false);
    EXPECT_EQ(text_of(**csv_raw_bytes(headers, *t.csv_rows, none, CsvRawRows::TickedElseAll)), text_of(**all));
    EXPECT_FALSE(csv_raw_bytes(headers, *t.csv_rows, none, CsvRawRows::TickedElseUnchanged));
}

TEST(EditedCopy, WrittenWithEveryRowAndASideFileThatReloadReads) {
    testing::TempFolder dir;
    TaskState t = sample();
    const EditedCopyOutcome out =
        build_edited_copy(snapshot_for_edited_copy(t, CsvRawRows::TickedElseAll, dir.path.string()));
    EXPECT_TRUE(out.error.empty()) << out.error;
    ASSERT_TRUE(out.csv_raw);
    EXPECT_EQ(text_of(*out.csv_raw), "Code,Name\n1,one\n3,three\n");
    auto rows = read_edited_csv_file(dir.path, "TASK_A");
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->to_vectors(), t.csv_rows->to_vectors());
    auto meta = read_task_edit_meta(dir.path, "TASK_A");
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->row_visible, *t.row_visible);
    EXPECT_EQ(meta->row_source_indices, *t.row_source_indices);

    // A reload of the project's task-level files brings the unticked row back unticked.
    ASSERT_TRUE(write_csv_file(dir.path, "TASK_A", **csv_raw_bytes(*t.csv_headers, *t.csv_rows_raw, std::nullopt,
                                                                     CsvRawRows::All)));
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
    const EditedCopyOutcome out = build_edited_copy(snapshot_for_edited_copy(sample(), CsvRawRows::All, dir.path.string()));
    EXPECT_FALSE(out.error.empty());
    EXPECT_TRUE(out.csv_raw);
}

}  // namespace
}  // namespace tolvane::editor
