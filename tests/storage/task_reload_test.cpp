// Reload and save of task data between the project folder and the records.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "project/storage/storage.h"
#include "project/storage/edited_pair.h"
#include "project/storage/task_reload.h"
#include "storage/storage_fixtures.h"
#ifndef _WIN32
#include "support/child_process.h"
#endif

namespace tolvane {
namespace {

using test::bytes_of;
using test::TempDir;
namespace fs = std::filesystem;

// Builds a set holding one rule, numbered ten times the set: set 2 gets rule 20. The tests below
// look at whether `find` matches, through flags and return values, and not at the replaced text.
MappingSet set_replacing(std::uint32_t id, std::string find) {
    TranscoRule rule;
    rule.id = id * 10;
    rule.priority = 1;
    rule.find = std::move(find);
    rule.replace = "MAPPED";
    return MappingSet{id, "Set " + std::to_string(id), {rule}};
}

// Puts three objects on disk against a task that knows A and Gone. A has a matching side file, B a
// short one and C no rows, so one reload covers a side file accepted, one ignored and a table
// without data, as well as which old fields survive.
TEST(TaskReload, RebuildsBusinessObjectsFromTheTaskFolder) {
    TempDir dir;
    const auto project = dir.path();
    test::write_text(dir / "T/A.csv", "H1,H2\nr1,x\nr2,y\n");
    test::write_text(dir / "T/A.edited.csv", "H1,H2\nr1,x\nnew,z\nr2,y\n");
    // Three entries in each list for the three rows of the edited copy, so the side file is
    // accepted. kNoSourceRow marks the inserted row, which is why the row after it points at
    // source row 1 and not 2.
    ASSERT_TRUE(write_edit_meta(project, "T", "A", {true, true, false}, {0, kNoSourceRow, 1}));
    test::write_text(dir / "T/B.csv", "K\nfind-me\n");
    test::write_text(dir / "T/B.edited.csv", "K\nfind-me\nadded\n");
    ASSERT_TRUE(write_edit_meta(project, "T", "B", {false}, {0}));  // one entry short: ignored
    test::write_text(dir / "T/C.csv", "K\n");                       // header only

    // The record starts with leftovers from an earlier load. The error, A's widths and originals
    // and the whole of Gone must disappear, while A's set list and the task-level table must stay.
    TaskState task;
    task.task_code = "T";
    task.load_status = LoadStatus::failed("old error");
    BusinessObjectCsv old_a;
    old_a.bo_code = "A";
    old_a.column_widths = std::vector<float>{50.0f};
    old_a.row_originals = std::vector<OriginalsRow>{{std::string("o")}};
    old_a.enabled_mapping_set_ids = std::vector<std::uint32_t>{2};
    BusinessObjectCsv gone;
    gone.bo_code = "Gone";
    task.business_objects = {old_a, gone};
    task.csv_rows = CsvRows{{"task level"}};

    // Built from the task before the reload and knows A's list {2} but none for B. A is therefore
    // judged with set 2 alone, and B with both sets, where set 1 finds its text.
    const MappingSetSelection selection({set_replacing(1, "find-me"), set_replacing(2, "nothing")}, task);
    ASSERT_TRUE(reload_task_from_disk(task, project, selection));

    // The objects come from the .csv files in the folder, in the order A, B, C. Gone has no file
    // and is dropped, although the task listed it.
    ASSERT_EQ(task.business_objects.size(), 3u);
    const auto& a = task.business_objects[0];
    EXPECT_EQ(a.bo_code, "A");
    EXPECT_EQ(a.csv_rows_raw, (CsvRows{{"r1", "x"}, {"r2", "y"}}));
    EXPECT_EQ(a.csv_rows, (CsvRows{{"r1", "x"}, {"new", "z"}, {"r2", "y"}}));
    // The third working row is hidden but stays in csv_rows: visibility is kept beside the rows
    // and removes none.
    EXPECT_EQ(a.row_visible, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(a.row_source_indices, (std::vector<std::uint64_t>{0, kNoSourceRow, 1}));
    EXPECT_FALSE(a.csv_raw) << "the file's bytes are not kept once parsed";
    EXPECT_FALSE(a.column_widths);
    EXPECT_FALSE(a.row_originals);
    EXPECT_EQ(a.enabled_mapping_set_ids, (std::vector<std::uint32_t>{2}));
    EXPECT_FALSE(a.has_transcoded_data) << "set 2 finds nothing in A";
    EXPECT_TRUE(a.has_csv_data);

    const auto& b = task.business_objects[1];
    EXPECT_EQ(b.csv_rows, (CsvRows{{"find-me"}, {"added"}}));
    EXPECT_EQ(b.row_visible, (std::vector<bool>{true, true})) << "mismatched side file ignored";
    // Without a usable side file each row is shown and numbered by its own position. The added row
    // thus gets index 1 although the source has just row 0.
    EXPECT_EQ(b.row_source_indices, (std::vector<std::uint64_t>{0, 1}));
    EXPECT_FALSE(b.enabled_mapping_set_ids) << "the selection knows no list for B";
    EXPECT_TRUE(b.has_transcoded_data);

    // A header without rows does not count as data. The task's flag is still true because A and B
    // have rows.
    EXPECT_FALSE(task.business_objects[2].has_csv_data);
    EXPECT_TRUE(task.has_csv_data);
    EXPECT_TRUE(task.has_transcoded_data);
    EXPECT_EQ(task.load_status, LoadStatus::loaded());
    EXPECT_EQ(task.csv_rows, (CsvRows{{"task level"}})) << "task-level table untouched";
}

// Checks which working rows reuse the source table's cell storage after a reload. Sharing needs a
// source index that exists and cells that read the same as that source row; otherwise the row has
// cells of its own.
TEST(TaskReload, WorkingRowsThatReadAsTheirSourceRowsShareItsCells) {
    TempDir dir;
    const auto project = dir.path();
    test::write_text(dir / "T/A.csv", "K,V\nr1,x\nr2,y\nr3,z\n");
    // Row 0 as its source, an added row, row 2 edited, row 1 moved down; the last row names a
    // source past the end.
    test::write_text(dir / "T/A.edited.csv", "K,V\nr1,x\nnew,w\nr3,EDITED\nr2,y\nr9,q\n");
    // The source has rows 0 to 2, so index 7 names nothing and must not be followed. Working row 3
    // is hidden yet points at source row 1 with equal text, so it shares: neither hiding nor
    // moving a row prevents that.
    ASSERT_TRUE(write_edit_meta(project, "T", "A", {true, true, true, false, true}, {0, kNoSourceRow, 2, 1, 7}));
    TaskState task;
    task.task_code = "T";
    ASSERT_TRUE(reload_task_from_disk(task, project, MappingSetSelection({}, task)));

    const BusinessObjectCsv& a = task.business_objects.at(0);
    // Both tables are optional and are dereferenced just below, so the test has to stop here if
    // either is absent.
    ASSERT_TRUE(a.csv_rows && a.csv_rows_raw);
    const CsvRows& working = *a.csv_rows;
    const CsvRows& source = *a.csv_rows_raw;
    EXPECT_EQ(working, (CsvRows{{"r1", "x"}, {"new", "w"}, {"r3", "EDITED"}, {"r2", "y"}, {"r9", "q"}}));
    const struct {
        // Row 2 names a valid source row but its text was edited, so sharing would show the old
        // value "z" in place of "EDITED".
        std::size_t working_row;
        std::optional<std::size_t> source_row;  // whose cells it shares; none: its own
    } cases[] = {{0, 0}, {1, std::nullopt}, {2, std::nullopt}, {3, 1}, {4, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.working_row);
        if (c.source_row) {
            // Compares addresses, because equal text would also pass for a copy.
            EXPECT_EQ(working[c.working_row][1].data(), source[*c.source_row][1].data());
        } else {
            // Checked against each source row and not just the one named, so that sharing with a
            // wrong row is caught too.
            for (const RowView& row : source) EXPECT_NE(working[c.working_row][1].data(), row[1].data());
        }
    }
    // The edited copy's text is not held: beside the source's storage only the changed rows'.
    EXPECT_EQ(working.storage().size(), source.storage().size() + 1);
    // Together with the count above this leaves one arena beyond the source's, which serves the
    // three rows with cells of their own: 1, 2 and 4.
    for (const auto& arena : source.storage())
        EXPECT_NE(std::find(working.storage().begin(), working.storage().end(), arena), working.storage().end());
}

// A folder that is absent, or holds no source .csv, is a success that leaves the record alone.
// Even the failed status stays, which the comparison with the whole earlier task shows.
TEST(TaskReload, NothingChangesWithoutBusinessObjectFiles) {
    TempDir dir;
    TaskState task;
    task.task_code = "T";
    task.load_status = LoadStatus::failed("kept");
    BusinessObjectCsv bo;
    bo.bo_code = "A";
    task.business_objects = {bo};
    const TaskState before = task;
    const MappingSetSelection selection({}, task);
    ASSERT_TRUE(reload_task_from_disk(task, dir.path(), selection));  // no task folder
    EXPECT_EQ(task, before);
    // An edited copy without its A.csv does not make a business object, and neither does a file of
    // another type.
    test::write_text(dir / "T/A.edited.csv", "H\nv\n");
    test::write_text(dir / "T/notes.txt", "x");
    ASSERT_TRUE(reload_task_from_disk(task, dir.path(), selection));
    EXPECT_EQ(task, before);
}

// The source has a header and no rows, so the data flag can come from the edited row alone. There
// are no mapping sets either, so the transcoded flag cannot come from a rule that matched.
TEST(TaskReload, SetupDocTaskFlagsFollowTheRows) {
    TempDir dir;
    test::write_text(dir / "T/A.csv", "H\n");
    test::write_text(dir / "T/A.edited.csv", "H\nrow\n");
    TaskState task;
    task.task_code = "T";
    task.is_setup_doc = true;
    ASSERT_TRUE(reload_task_from_disk(task, dir.path(), MappingSetSelection({}, task)));
    EXPECT_TRUE(task.has_csv_data) << "edited rows count for a setup-document task";
    EXPECT_TRUE(task.has_transcoded_data);
}

// Task-level tables lie directly in the export folder, as A.csv, and not in a folder named after
// the task. Task A has both files and is refreshed; B has just an edited copy and keeps its rows.
TEST(TaskReload, ProjectCsvsAreReadBackPerTask) {
    TempDir dir;
    Project project;
    project.export_folder = dir.path().string();
    TaskState with_file;
    with_file.task_code = "A";
    with_file.row_visible = std::vector<bool>{false};
    with_file.import_status = ImportStatus::failed("x");
    TaskState only_edited;
    only_edited.task_code = "B";
    only_edited.csv_rows = CsvRows{{"mine"}};
    project.task_states = {with_file, only_edited};
    test::write_text(dir / "A.csv", "H\n1\n2\n");
    test::write_text(dir / "A.edited.csv", "H\n1\n2\n3\n");
    test::write_text(dir / "B.edited.csv", "H\nedited\n");

    ASSERT_TRUE(reload_project_csvs(project));
    const auto& a = project.task_states[0];
    EXPECT_EQ(a.csv_headers, (std::vector<std::string>{"H"}));
    EXPECT_EQ(a.csv_rows_raw, (CsvRows{{"1"}, {"2"}}));
    EXPECT_EQ(a.csv_rows, (CsvRows{{"1"}, {"2"}, {"3"}}));
    // There is no side file, so rows are numbered by position: the third gets index 2 although the
    // source table ends at index 1.
    EXPECT_EQ(a.row_source_indices, (std::vector<std::uint64_t>{0, 1, 2}));
    // The visibility list is left as it was, even though it has one entry for three rows.
    EXPECT_EQ(a.row_visible, (std::vector<bool>{false}));
    EXPECT_EQ(a.import_status, ImportStatus::exported());
    EXPECT_TRUE(a.has_csv_data);
    ASSERT_TRUE(a.export_date);
    EXPECT_EQ(a.export_date->size(), 19u);
    EXPECT_EQ(project.task_states[1].csv_rows, (CsvRows{{"mine"}})) << "no task-level .csv: untouched";
    EXPECT_FALSE(project.task_states[1].export_date);
}

// Project 7 with one task, T, whose table of three rows is to be saved into its object BO. The
// export folder starts out empty, so whatever a test finds there was written by the save or by the
// test itself.
struct SaveFixture {
    TempDir dir;
    std::vector<Project> projects;
    SaveFixture() {
        Project p;
        p.id = 7;
        p.export_folder = dir.path().string();
        TaskState task;
        task.task_code = "T";
        task.csv_headers = std::vector<std::string>{"K", "V"};
        task.csv_rows = CsvRows{{"a", "1"}, {"b", "2"}, {"c", "3"}};
        task.row_visible = std::vector<bool>{true, false};  // shorter than the rows
        task.column_widths = std::vector<float>{80.0f};
        BusinessObjectCsv bo;
        bo.bo_code = "BO";
        bo.csv_rows_raw = CsvRows{{"a", "1"}, {"b", "2"}};
        bo.csv_headers = std::vector<std::string>{"K", "V"};
        bo.enabled_mapping_set_ids = std::vector<std::uint32_t>{3};
        task.business_objects = {bo};
        p.task_states = {task};
        projects = {p};
    }
    // Returns a reference into `projects`, so a change made through it is what the next save sees,
    // and a later call shows what that save stored.
    TaskState& task() { return projects[0].task_states[0]; }
};

// Follows a hidden row from the record to the files and back. Row 1 must still be written to the
// edited copy, with its hidden state in the side file, or the reload could not restore it.
TEST(TaskSave, SoftDeletedRowsSurviveSaveAndReload) {
    SaveFixture f;
    ASSERT_TRUE(save_task_edits(f.projects, 7, "T", "BO"));
    const auto& bo = f.task().business_objects[0];
    EXPECT_EQ(bo.csv_rows, f.task().csv_rows);
    // The record keeps the short list {true, false}, while the side file is filled up with true to
    // {true, false, true}, one entry per row. A list shorter than the table would be ignored on
    // reload.
    EXPECT_EQ(bo.row_visible, f.task().row_visible) << "stored as the task had it";
    EXPECT_EQ(bo.column_widths, f.task().column_widths);
    EXPECT_EQ(bo.enabled_mapping_set_ids, (std::vector<std::uint32_t>{3}));
    EXPECT_EQ(test::read_bytes(f.dir / "T/BO.edited.csv"), bytes_of("K,V\na,1\nb,2\nc,3\n"));
    // The side file carries the lists and the mark of the copy it was written with.
    EXPECT_EQ(read_edit_meta(f.dir.path(), "T", "BO"), (EditMeta{{true, false, true}, {0, 1, 2}}));
    EXPECT_EQ(read_edited_pair(f.dir / "T", "BO").revision, 1u);

    // The save writes the edited copy and the side file but no source file, and a reload finds
    // objects by their source .csv. Without this line it would find none and change nothing, so
    // the checks below would prove nothing.
    test::write_text(f.dir / "T/BO.csv", "K,V\na,1\nb,2\n");
    TaskState reloaded = f.task();
    ASSERT_TRUE(reload_task_from_disk(reloaded, f.dir.path(), MappingSetSelection({}, reloaded)));
    ASSERT_EQ(reloaded.business_objects.size(), 1u);
    EXPECT_EQ(reloaded.business_objects[0].row_visible, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(reloaded.business_objects[0].csv_rows, (CsvRows{{"a", "1"}, {"b", "2"}, {"c", "3"}}));
}

// The names depend on the task's headers: BO still has K and V of its own, yet the file gets
// numbered names counted from 0. A missing visibility list is written as all rows visible.
TEST(TaskSave, HeaderlessTableGetsFallbackNames) {
    SaveFixture f;
    f.task().csv_headers.reset();
    f.task().row_visible.reset();
    ASSERT_TRUE(save_task_edits(f.projects, 7, "T", "BO"));
    EXPECT_EQ(test::read_bytes(f.dir / "T/BO.edited.csv"), bytes_of("Col 0,Col 1\na,1\nb,2\nc,3\n"));
    EXPECT_EQ(read_edit_meta(f.dir.path(), "T", "BO"), (EditMeta{{true, true, true}, {0, 1, 2}}));
}

TEST(TaskSave, FailedWritesAreReported) {
    SaveFixture f;
    // A directory of that name makes the write fail without relying on file permissions, which a
    // privileged user would bypass.
    fs::create_directories(f.dir / "T/BO.edited.csv");  // a directory in place of the file
    auto saved = save_task_edits(f.projects, 7, "T", "BO");
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("BO.edited.csv"), std::string::npos) << saved.error();
    EXPECT_EQ(f.task().business_objects[0].csv_rows, f.task().csv_rows) << "the record is still updated";

    // The side file goes first, so the failed save above wrote it.
    fs::remove(f.dir / "T/BO.edited.csv");
    // The earlier save left a regular file here, and create_directories cannot put a directory in
    // its place. With the edited copy's path free again, the side file is now the one obstacle, so
    // the error must name it.
    fs::remove(f.dir / "T/BO.editmeta.json");
    fs::create_directories(f.dir / "T/BO.editmeta.json");
    saved = save_task_edits(f.projects, 7, "T", "BO");
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("BO.editmeta.json"), std::string::npos) << saved.error();
}

// Having nothing to save counts as success, so each call here returns true. The cases differ in
// what is left behind: no change at all, an updated record without files, or files without a
// record.
TEST(TaskSave, NothingWrittenWithoutProjectTaskRowsOrFolder) {
    SaveFixture f;
    const auto before = f.projects;
    EXPECT_TRUE(save_task_edits(f.projects, 99, "T", "BO"));
    EXPECT_TRUE(save_task_edits(f.projects, 7, "Other", "BO"));
    EXPECT_EQ(f.projects, before);
    // The snapshot lists folders as well as files, so an empty T folder left behind would fail
    // this too.
    EXPECT_TRUE(test::snapshot(f.dir.path()).empty());

    f.task().csv_rows.reset();
    EXPECT_TRUE(save_task_edits(f.projects, 7, "T", "BO"));
    EXPECT_FALSE(f.task().business_objects[0].csv_rows);
    EXPECT_TRUE(test::snapshot(f.dir.path()).empty());

    // Without an export folder the edits still reach the record; just the writing is left out. A
    // fresh fixture is used because the first one has lost its rows.
    SaveFixture g;
    g.projects[0].export_folder.reset();
    EXPECT_TRUE(save_task_edits(g.projects, 7, "T", "BO"));
    EXPECT_EQ(g.task().business_objects[0].csv_rows, g.task().csv_rows);
    EXPECT_TRUE(test::snapshot(g.dir.path()).empty());

    // Files are written even when the task has no business object of that code.
    SaveFixture h;
    EXPECT_TRUE(save_task_edits(h.projects, 7, "T", "NEW"));
    EXPECT_TRUE(fs::exists(h.dir / "T/NEW.edited.csv"));
}

// The answer changes as files are added: no folder, a file without a match, then a second file
// with one. The task lists no objects, so no file has a set list of its own.
TEST(TaskReload, NeedTranscodingStopsAtTheFirstMatchingFile) {
    TempDir dir;
    TaskState task;
    task.task_code = "T";
    const MappingSetSelection selection({set_replacing(1, "needle")}, task);
    EXPECT_FALSE(task_csvs_need_transcoding(dir.path(), "T", selection));
    test::write_text(dir / "T/A.csv", "H\nhay\n");
    EXPECT_FALSE(task_csvs_need_transcoding(dir.path(), "T", selection));
    // The needle stands inside a longer cell, so a rule matches part of a cell and need not equal
    // it.
    test::write_text(dir / "T/B.csv", "H\nsome needle here\n");
    EXPECT_TRUE(task_csvs_need_transcoding(dir.path(), "T", selection));
    // Same files, but without sets there is nothing that could match.
    EXPECT_FALSE(task_csvs_need_transcoding(dir.path(), "T", MappingSetSelection({}, task)));
}

// "H,K" then `rows` rows of about 24 bytes, the last one's second cell being `last`.
std::string hay_file(std::size_t rows, std::string_view last) {
    // `rows` counts the last row, so 3 gives row-000000000, row-000000001 and row-last. The loop
    // tests r + 1 < rows because rows - 1 would wrap around at 0; both 0 and 1 give the last row
    // alone.
    std::string text = "H,K\n";
    text.reserve(rows * 26);
    for (std::size_t r = 0; r + 1 < rows; ++r) text += fmt::format("row-{:09},hay-stack\n", r);
    text += fmt::format("row-last,{}\n", last);
    return text;
}

// Each file is judged with the sets of its own business object, however many pieces it is read in.
TEST(TaskReload, NeedTranscodingJudgesEachFileByItsOwnSets) {
    TempDir dir;
    // Larger than one piece of the reader: the needle sits in the last one.
    test::write_text(dir / "T/A.csv", hay_file(400'000, "needle"));
    test::write_text(dir / "T/B.csv", "K\nother\n");
    // Looks for text that A does contain, so the disabled flag is the one reason for its case to
    // expect false.
    TranscoRule disabled = set_replacing(3, "needle").rules[0];
    disabled.enabled = false;
    // An empty string is found in any text, so a plain substring search would report a match in
    // each file. Such a rule has to be passed over.
    TranscoRule no_find = set_replacing(4, "").rules[0];

    // `a_ids` limits the sets for A alone; B is judged with all of them. In the third case set 1
    // would find the needle, but A may use just set 2, and B does not contain it, so the answer is
    // false.
    struct Case {
        const char* what;
        std::vector<MappingSet> sets;
        std::optional<std::vector<std::uint32_t>> a_ids;  // A's own set list
        bool expected;
    } cases[] = {
        {"match in the last piece of A", {set_replacing(1, "needle")}, std::nullopt, true},
        {"match in B", {set_replacing(2, "other")}, std::nullopt, true},
        {"A's own sets leave the needle out",
         {set_replacing(1, "needle"), set_replacing(2, "zzz")},
         std::vector<std::uint32_t>{2},
         false},
        {"A's own sets find it",
         {set_replacing(1, "zzz"), set_replacing(2, "needle")},
         std::vector<std::uint32_t>{2},
         true},
        {"a disabled rule", {MappingSet{3, "Set 3", {disabled}}}, std::nullopt, false},
        {"a rule without find text", {MappingSet{4, "Set 4", {no_find}}}, std::nullopt, false},
        {"no sets", {}, std::nullopt, false},
    };
    // The task is built anew for each case, and the selection from it, so A's list from one case
    // cannot affect the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TaskState task;
        task.task_code = "T";
        BusinessObjectCsv a;
        a.bo_code = "A";
        a.enabled_mapping_set_ids = c.a_ids;
        task.business_objects = {a};
        EXPECT_EQ(task_csvs_need_transcoding(dir.path(), "T", MappingSetSelection(c.sets, task)), c.expected);
    }
}

// The scan runs right after a load, beside the tables just read: it never holds a file whole,
// nor a table of it. Held to a budget well below the file's bytes and its cells together, it
// still reads the file to its last row.
// Runs in a forked child held to an address-space limit (Linux).
#ifndef _WIN32
TEST(TaskReload, NeedTranscodingReadsALargeFileWithinLittleMemory) {
    TempDir dir;
    // Two million rows of 24 bytes make about 48 MB. The needle is in the last row, so finding it
    // takes a read through the whole file.
    const std::string text = hay_file(2'000'000, "needle");
    test::write_text(dir / "T/A.csv", text);
    // The file's 48 MB plus 48 MiB, about 98 MB in all. Holding the bytes and a table of the cells
    // together has to exceed this, so raising the number or shrinking the file weakens the test.
    const std::size_t headroom = text.size() + (std::size_t{48} << 20);  // the file's mapping, and a piece
    // The absent word checks the same full read without a match, so a scan that gave up early and
    // reported true would be noticed.
    for (const char* find : {"needle", "absent"}) {
        SCOPED_TRACE(find);
        const test::ChildOutcome child = test::run_in_child(
            [&] {
                TaskState task;
                task.task_code = "T";
                // Turns a failed allocation into a text result, so the comparison below shows the
                // cause instead of an exception leaving the child's function.
                try {
                    return std::string(
                        task_csvs_need_transcoding(dir.path(), "T", MappingSetSelection({set_replacing(1, find)}, task))
                            ? "true"
                            : "false");
                } catch (const std::bad_alloc&) {
                    return std::string("out of memory");
                }
            },
            headroom);
        ASSERT_TRUE(child.returned) << "signal " << child.signal;
        // The string_view makes this a comparison of text; comparing the two char pointers would
        // compare addresses.
        EXPECT_EQ(child.text, std::string_view(find) == "needle" ? "true" : "false");
    }
}
#endif

}  // namespace
}  // namespace tolvane
