#pragma once
// The row operations of the editor's working table (a task's task-level table fields): add an
// empty row, duplicate rows, soft-delete and restore rows, revert a row's manual edits. They work
// on the table store's rows in place and keep the per-row lists (`row_visible`,
// `row_source_indices`) one entry per working row. Each returns whether it changed the table;
// the caller has the edited copy written (off the UI thread, see edited_copy.h).
#include <cstddef>
#include <optional>
#include <vector>

#include "project/records/records.h"

namespace tolvane::editor {

// The rows a selection covers: from the smaller to the larger row, ascending.
struct RowSpan {
    std::size_t first = 0;
    std::size_t last = 0;
};

// Brings `row_visible` and `row_source_indices`, when present, to one entry per working row
// without changing how any row reads: a missing flag is ticked, a missing source entry of a
// present list is "no source row"; entries past the last row are dropped.
void align_row_lists(TaskState& task);

// Appends a row of as many empty cells as the first row has (none without rows), ticked and
// without source row. Needs `csv_rows` (it may be empty).
bool add_row(TaskState& task);

// Inserts copies of the span's rows (rows past the table's end skipped) as one block right after
// the last of them, in order, each ticked and without source row. Returns the rows of that block
// (the caller selects exactly them), none when nothing was copied.
std::optional<RowSpan> duplicate_rows(TaskState& task, RowSpan rows);

// Unticks exactly the selected rows (rows past the end skipped); no other row changes, even one
// sharing a source row or another added row.
bool soft_delete_rows(TaskState& task, const std::vector<std::size_t>& selected);

// Ticks exactly the selected rows again.
bool restore_deleted_rows(TaskState& task, const std::vector<std::size_t>& selected);

// Puts back the source value of every cell of row `row` typed over by hand: cells a rule changed
// (a trace at the source row's index) and cells past the shorter of the two rows are left alone,
// as is the row's tick. True when a cell changed.
bool revert_row_edits(TaskState& task, std::size_t row);

// The working row's source row, when it has one that exists.
std::optional<std::size_t> source_row_of(const TaskState& task, std::size_t row);

// True when the row has a source row, is not empty, and a cell below the source row's cell count
// differs from the source cell (what the grid's revert button needs).
bool row_has_manual_edit(const TaskState& task, std::size_t row);

// True when the cell differs from the same cell of the row's source row (an edited cell).
bool cell_is_edited(const TaskState& task, std::size_t row, std::size_t column);

}  // namespace tolvane::editor
