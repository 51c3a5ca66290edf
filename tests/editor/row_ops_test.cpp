// The row operations on the editor's working table, as a table of cases; after every case the
// per-row lists still have one entry per working row.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "project/editor/column_filter.h"
#include "project/editor/row_ops.h"
#include "project/records/mapping_sets.h"
#include "project/records/row_state.h"

namespace tolvane::editor {
namespace {

using Rows = std::vector<std::vector<std::string>>;
// Stands in the expected source lists for a working row that has no source row, such as an added
// row or a copy.
constexpr std::uint64_t N = kNoSourceRow;

// Builds the smallest task the operations need. An empty source means the raw rows are the same as
// the working rows, so nothing counts as edited until a case changes it; a case that wants a
// difference passes its own source rows.
TaskState task_of(const Rows& working, std::optional<std::vector<bool>> visible,
                  std::optional<std::vector<std::uint64_t>> sources, const Rows& source = {}) {
    TaskState t;
    t.task_code = "T1";
    t.csv_rows = CsvRows(working);
    t.csv_rows_raw = CsvRows(source.empty() ? working : source);
    t.row_visible = std::move(visible);
    t.row_source_indices = std::move(sources);
    return t;
}

// Checks lengths only. A list that is absent is accepted as it is, and a task without rows counts
// as zero rows, so a list that is present must then be empty.
void expect_lists_match_rows(const TaskState& t) {
    const std::size_t n = t.csv_rows ? t.csv_rows->size() : 0;
    if (t.row_visible) {
        EXPECT_EQ(t.row_visible->size(), n);
    }
    if (t.row_source_indices) {
        EXPECT_EQ(t.row_source_indices->size(), n);
    }
}

// The task is the input and is changed in place by op; the last four members are what must hold
// afterwards. For an operation that returns a span, op turns the result into a bool, so that one
// field can cover both kinds.
struct Case {
    const char* name;
    TaskState task;
    std::function<bool(TaskState&)> op;
    bool changed;
    Rows rows;
    std::optional<std::vector<bool>> visible;
    std::optional<std::vector<std::uint64_t>> sources;
};

TEST(RowOps, TableOfCases) {
    const Rows abcde = {{"A"}, {"B"}, {"C"}, {"D"}, {"E"}};
    // Selections are working row positions, not source rows: with sources 0, 1, 0, 0, deleting
    // position 2 leaves positions 0 and 3 ticked although they share its source. A soft delete
    // only clears the tick, so rows and sources are expected unchanged. Absent lists stay absent
    // when rows are added or duplicated, while a soft delete that hits a row creates the tick
    // list.
    std::vector<Case> cases = {
        {"add to a 4-cell table: 4 empty cells, ticked, no source",
         task_of({{"a", "b", "c", "d"}}, std::vector<bool>{false}, std::vector<std::uint64_t>{0}),
         [](TaskState& t) { return add_row(t); },
         true,
         {{"a", "b", "c", "d"}, {"", "", "", ""}},
         std::vector<bool>{false, true},
         std::vector<std::uint64_t>{0, N}},
        {"add to an empty table: a row without cells",
         task_of({}, std::nullopt, std::nullopt),
         [](TaskState& t) { return add_row(t); },
         true,
         {{}},
         std::nullopt,
         std::nullopt},
        {"add without rows does nothing", TaskState{}, [](TaskState& t) { return add_row(t); }, false, {}, {}, {}},
        {"add pads lists shorter than the rows",
         task_of({{"a"}, {"b"}}, std::vector<bool>{false}, std::vector<std::uint64_t>{1}),
         [](TaskState& t) { return add_row(t); },
         true,
         {{"a"}, {"b"}, {""}},
         std::vector<bool>{false, true, true},
         std::vector<std::uint64_t>{1, N, N}},
        {"duplicate rows 2..3 of A..E: the copies as one block, A B C D C' D' E",
         task_of(abcde, std::vector<bool>(5, true), std::vector<std::uint64_t>{0, 1, 2, 3, 4}),
         [](TaskState& t) {
             // The span is zero-based with both ends included, and its ends may come in either
             // order: 3, 2 means rows 2 and 3. The copies go right after row 3, so the returned
             // span is 4 to 5 and E moves to position 6.
             auto span = duplicate_rows(t, {3, 2});
             return span && span->first == 4 && span->last == 5;
         },
         true,
         {{"A"}, {"B"}, {"C"}, {"D"}, {"C"}, {"D"}, {"E"}},
         std::vector<bool>(7, true),
         std::vector<std::uint64_t>{0, 1, 2, 3, N, N, 4}},
        {"duplicate a span running past the end copies the rows that exist, block at the end",
         task_of(abcde, std::nullopt, std::nullopt),
         [](TaskState& t) {
             // Five rows end at position 4, so 3 to 8 is cut to 3 to 4. The copies of D and E
             // follow at 5 and 6, and the result reports the two rows really added.
             auto span = duplicate_rows(t, {3, 8});
             return span && span->first == 5 && span->last == 6;
         },
         true,
         {{"A"}, {"B"}, {"C"}, {"D"}, {"E"}, {"D"}, {"E"}},
         std::nullopt,
         std::nullopt},
        {"duplicate past the end copies nothing", task_of(abcde, std::nullopt, std::nullopt),
         [](TaskState& t) {
             // Both ends lie past position 4, so no span comes back, and that absence is what the
             // case expects as "not changed".
             return duplicate_rows(t, {7, 9}).has_value();
         },
         false, abcde, std::nullopt, std::nullopt},
        {"soft delete one row shared by two copies unticks that row alone",
         task_of({{"x"}, {"y"}, {"x2"}, {"x3"}}, std::nullopt, std::vector<std::uint64_t>{0, 1, 0, 0}),
         [](TaskState& t) { return soft_delete_rows(t, {2}); },
         true,
         {{"x"}, {"y"}, {"x2"}, {"x3"}},
         std::vector<bool>{true, true, false, true},
         std::vector<std::uint64_t>{0, 1, 0, 0}},
        {"soft delete an added row keeps every other added row ticked",
         task_of({{"a"}, {"n1"}, {"b"}, {"n2"}}, std::vector<bool>(4, true), std::vector<std::uint64_t>{0, N, 1, N}),
         [](TaskState& t) { return soft_delete_rows(t, {1}); },
         true,
         {{"a"}, {"n1"}, {"b"}, {"n2"}},
         std::vector<bool>{true, false, true, true},
         std::vector<std::uint64_t>{0, N, 1, N}},
        {"restore ticks the selected row alone",
         task_of({{"a"}, {"n1"}, {"b"}, {"n2"}}, std::vector<bool>{false, false, true, false},
                 std::vector<std::uint64_t>{0, N, 1, N}),
         [](TaskState& t) { return restore_deleted_rows(t, {3}); },
         true,
         {{"a"}, {"n1"}, {"b"}, {"n2"}},
         std::vector<bool>{false, false, true, true},
         std::vector<std::uint64_t>{0, N, 1, N}},
        {"soft delete of a span unticks the rows in it, rows past the end skipped",
         task_of(abcde, std::nullopt, std::vector<std::uint64_t>{0, N, N, 1, N}),
         [](TaskState& t) { return soft_delete_rows(t, {3, 4, 5, 6}); }, true, abcde,
         std::vector<bool>{true, true, true, false, false}, std::vector<std::uint64_t>{0, N, N, 1, N}},
        {"soft delete with nothing selected does nothing", task_of(abcde, std::nullopt, std::nullopt),
         [](TaskState& t) { return soft_delete_rows(t, {}); }, false, abcde, std::nullopt, std::nullopt},
        {"soft delete of a row past the end does nothing", task_of(abcde, std::nullopt, std::nullopt),
         [](TaskState& t) { return soft_delete_rows(t, {9}); }, false, abcde, std::nullopt, std::nullopt},
        {"revert a typed-over cell, keep the rule's cell",
         [] {
             // The trace can only be set once the task exists, so a lambda called on the spot
             // builds this input.
             TaskState t = task_of({{"k", "typed", "ruled"}}, std::nullopt, std::vector<std::uint64_t>{0},
                                   {{"k", "orig1", "orig2"}});
             // One trace row per working row, holding one list of entries per cell. Only the third
             // cell has an entry, so it keeps "ruled", while the second differs from its source
             // without a trace and goes back to "orig1".
             t.rule_trace = CellTraces(std::vector<TraceRow>{{{}, {}, {"r#1: orig2→ruled"}}});
             return t;
         }(),
         [](TaskState& t) { return revert_row_edits(t, 0); },
         true,
         {{"k", "orig1", "ruled"}},
         std::nullopt,
         std::vector<std::uint64_t>{0}},
        {"revert a duplicated row does nothing",
         task_of({{"a"}, {"changed"}}, std::nullopt, std::vector<std::uint64_t>{0, N}, {{"a"}}),
         [](TaskState& t) { return revert_row_edits(t, 1); },
         false,
         {{"a"}, {"changed"}},
         std::nullopt,
         std::vector<std::uint64_t>{0, N}},
        {"revert leaves cells past the source row alone",
         task_of({{"x", "extra"}}, std::vector<bool>{false}, std::vector<std::uint64_t>{0}, {{"a"}}),
         [](TaskState& t) { return revert_row_edits(t, 0); },
         true,
         {{"a", "extra"}},
         std::vector<bool>{false},
         std::vector<std::uint64_t>{0}},
    };
    // Taken by reference without const, because op writes into the case's own task.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to run before the comparisons below, which look at the task op has changed.
        EXPECT_EQ(c.op(c.task), c.changed);
        // Without rows there is nothing to compare, but the case must then expect none either; an
        // operation that lost the table would fail here.
        if (!c.task.csv_rows) {
            EXPECT_TRUE(c.rows.empty());
            continue;
        }
        EXPECT_EQ(c.task.csv_rows->to_vectors(), c.rows);
        // Comparing the optionals also tells an absent list from a present one, so an operation
        // that creates a list without need fails even if every entry is ticked.
        EXPECT_EQ(c.task.row_visible, c.visible);
        EXPECT_EQ(c.task.row_source_indices, c.sources);
        // Guards the table of cases too: an expected list of the wrong length could equal a wrong
        // result, but not the row count.
        expect_lists_match_rows(c.task);
    }
}

// A missing tick list means every row is visible. The delete must therefore fill a list of three
// ticks first and then clear position 1, not leave the other rows unticked.
TEST(RowOps, SoftDeleteWithoutTickListCreatesOne) {
    TaskState t = task_of({{"a"}, {"b"}, {"c"}}, std::nullopt, std::nullopt);
    ASSERT_TRUE(soft_delete_rows(t, {1}));
    EXPECT_EQ(t.row_visible, (std::vector<bool>{true, false, true}));
    expect_lists_match_rows(t);
}

TEST(RowOps, EditedCellsAndManualEditsReadAgainstTheSourceRow) {
    TaskState t =
        task_of({{"a", "B"}, {"x"}, {}}, std::nullopt, std::vector<std::uint64_t>{0, N, 1}, {{"a", "b"}, {"q"}});
    // Row 0 reads source row 0, "a" and "b". The first cell is equal; the second is "B" against
    // "b", so a difference in case alone counts as an edit.
    EXPECT_FALSE(cell_is_edited(t, 0, 0));
    EXPECT_TRUE(cell_is_edited(t, 0, 1));
    EXPECT_TRUE(row_has_manual_edit(t, 0));
    EXPECT_FALSE(row_has_manual_edit(t, 1));  // no source row
    EXPECT_FALSE(row_has_manual_edit(t, 2));  // empty working row
}

// The row operations and the filter on a table whose rows fill more than one piece of the row
// list: a block duplicated across a piece boundary, a soft delete over it and its undo, a cell
// typed over and reverted in the second piece, the filter finding rows on both sides; the source
// rows and a copy taken before stay as they were.
TEST(RowOps, WorkAcrossPiecesOfTheRowList) {
    // With P rows to a piece, the 2 * P + 2 rows below need a third piece, so position P lies on
    // an inner boundary and not near the end of the table.
    constexpr std::size_t P = TextTable::kPieceRows;
    Rows rows;
    for (std::size_t i = 0; i < 2 * P + 2; ++i) rows.push_back({"k" + std::to_string(i), "v" + std::to_string(i)});
    TaskState t = task_of(rows, std::vector<bool>(rows.size(), true), identity_row_source_indices(rows.size()));
    // Compared with the starting rows at the end, so a change to the task that leaked into an
    // earlier copy would show.
    const CsvRows before = *t.csv_rows;
    ASSERT_GT(before.piece_count(), 2u);

    // The last two rows of the first piece and the first two of the next, copied as one block.
    const auto span = duplicate_rows(t, {P - 2, P + 1});
    ASSERT_TRUE(span);
    // Rows P - 2 to P + 1 are four rows; their copies start right after the last one and take P +
    // 2 to P + 5.
    EXPECT_EQ(span->first, P + 2);
    EXPECT_EQ(span->last, P + 5);
    // The expected table is made with a plain vector insert, independent of the piece handling.
    // The end of the copied range is exclusive, hence P + 2 for a last row of P + 1.
    Rows model = rows;
    model.insert(model.begin() + static_cast<std::ptrdiff_t>(P + 2), rows.begin() + static_cast<std::ptrdiff_t>(P - 2),
                 rows.begin() + static_cast<std::ptrdiff_t>(P + 2));
    EXPECT_EQ(t.csv_rows->to_vectors(), model);
    expect_lists_match_rows(t);
    // The last original before the block keeps its source, the first copy has none, and the row
    // after the block is old row P + 2, moved down by four with its source index.
    EXPECT_EQ((*t.row_source_indices)[P + 1], P + 1);
    EXPECT_EQ((*t.row_source_indices)[P + 2], N);
    EXPECT_EQ((*t.row_source_indices)[P + 6], P + 2);

    // Soft delete over the boundary, then Undo.
    const std::vector<std::size_t> selected = {P - 1, P, P + 1};
    ASSERT_TRUE(soft_delete_rows(t, selected));
    // Looks at two rows on each side of the three deleted ones, so a tick cleared one position off
    // on either side is caught.
    for (std::size_t r = P - 3; r <= P + 3; ++r) EXPECT_EQ((*t.row_visible)[r], r < P - 1 || r > P + 1) << "row " << r;
    ASSERT_TRUE(restore_deleted_rows(t, selected));
    EXPECT_EQ(*t.row_visible, std::vector<bool>(model.size(), true));

    // Typed over in the second piece, then reverted to its source row's value.
    const std::size_t typed = P + 8;  // source row P + 4
    t.csv_rows->set_cell(typed, 1, "typed");
    EXPECT_TRUE(cell_is_edited(t, typed, 1));
    // The four copies above shift this row, so its source is P + 4. A revert that used the working
    // position to look up the raw row would bring back the wrong value, and the comparison with
    // the model would fail.
    ASSERT_TRUE(revert_row_edits(t, typed));
    EXPECT_FALSE(row_has_manual_edit(t, typed));
    EXPECT_EQ(t.csv_rows->to_vectors(), model);

    // The filter finds a row of the first piece and its copy in the second, on three threads.
    const auto found = filtered_row_indices(std::size_t{1}, prepare_filter_text("V" + std::to_string(P - 1)),
                                            *t.csv_rows, t.csv_rows->size(), 3);
    ASSERT_TRUE(found);
    // The search text has a capital V while the cells have a small one, so matching ignores case.
    // Row P - 1 was second in the copied block, which puts its copy at P + 2 + 1. The results must
    // be in row order even with several threads.
    EXPECT_EQ(*found, (std::vector<std::size_t>{P - 1, P + 3}));

    EXPECT_EQ(before.to_vectors(), rows);
    EXPECT_EQ(t.csv_rows_raw->to_vectors(), rows);
}

TEST(DefaultColumnNames, CountFromZero) {
    // The second number is an end and not a count: 0, 3 gives three names, and 2, 2 gives none.
    EXPECT_EQ(default_column_names(0, 3), (std::vector<std::string>{"Col 0", "Col 1", "Col 2"}));
    EXPECT_TRUE(default_column_names(2, 2).empty());
    TaskState t = task_of({{"a", "b", "c"}}, std::nullopt, std::nullopt);
    // No headers were set, so the names come from the width of the rows, here three cells.
    EXPECT_EQ(task_column_headers(t), (std::vector<std::string>{"Col 0", "Col 1", "Col 2"}));
}

}  // namespace
}  // namespace tolvane::editor
