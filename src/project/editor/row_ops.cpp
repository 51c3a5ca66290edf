/*
 * Changes the working rows of a task and compares them with the raw rows they came from. The
 * operations that add rows or set ticks first call align_row_lists, so that one index means the
 * same row in the table and in both optional lists. The comparing and reverting functions reach
 * the raw row through source_row_of, which also does their bounds checks.
 */
#include "project/editor/row_ops.h"

#include <algorithm>

#include "project/records/row_state.h"

namespace tolvane::editor {

void align_row_lists(TaskState& task) {
    const std::size_t n = task.csv_rows ? task.csv_rows->size() : 0;
    if (task.row_visible) task.row_visible->resize(n, true);
    if (task.row_source_indices) task.row_source_indices->resize(n, kNoSourceRow);
}

bool add_row(TaskState& task) {
    if (!task.csv_rows) return false;
    // Aligning has to come before the row is added: a list still shorter than the table would take
    // the pushed entry at an earlier row's index.
    align_row_lists(task);
    CsvRows& rows = *task.csv_rows;
    const std::size_t cells = rows.empty() ? 0 : rows.front().size();
    rows.push_back(std::vector<std::string>(cells));
    if (task.row_visible) task.row_visible->push_back(true);
    if (task.row_source_indices) task.row_source_indices->push_back(kNoSourceRow);
    return true;
}

std::optional<RowSpan> duplicate_rows(TaskState& task, RowSpan span) {
    if (!task.csv_rows) return std::nullopt;
    align_row_lists(task);
    CsvRows& rows = *task.csv_rows;
    const std::size_t first = std::min(span.first, span.last);
    const std::size_t last = std::max(span.first, span.last);
    const std::size_t before = rows.size();
    // This also covers an empty table, where before - 1 below would wrap around.
    if (first >= before) return std::nullopt;
    // The copies go in as one block after the last copied row, so the selection that follows
    // holds only copies (a delete right after a duplicate must not touch an original).
    const std::size_t end = std::min(last, before - 1) + 1;
    // For span 1 to 2 in a table of 5 rows, end is 3 and count is 2: the copies land at 3 and 4,
    // and the result is {3, 4}.
    const std::size_t count = end - first;
    for (std::size_t i = 0; i < count; ++i) {
        // Every insert is at or after end, so the originals at first + i keep their positions
        // during the loop.
        const std::size_t at = end + i;
        rows.insert(at, rows[first + i].to_vector());
        if (task.row_visible) task.row_visible->insert(at, true);
        if (task.row_source_indices) task.row_source_indices->insert(at, kNoSourceRow);
    }
    return RowSpan{end, end + count - 1};
}

namespace {

// Shared by soft delete and restore. True means that at least one selected row exists, not that a
// flag took a new value.
bool set_flags(TaskState& task, const std::vector<std::size_t>& selected, bool ticked) {
    if (selected.empty() || !task.csv_rows || task.csv_rows->empty()) return false;
    align_row_lists(task);
    const std::size_t n = task.csv_rows->size();
    // Exactly the selected rows: other rows of the same source row, or other added rows, keep
    // their tick (they would otherwise leave the upload unseen).
    if (std::none_of(selected.begin(), selected.end(), [n](std::size_t row) { return row < n; })) return false;
    // An absent list reads as all ticked, so a new one starts that way and the other rows keep
    // their state. It is created after the check above, so a selection wholly past the end adds no
    // list.
    if (!task.row_visible) task.row_visible.emplace(n, true);
    for (std::size_t row : selected)
        if (row < n) task.row_visible->set(row, ticked);
    return true;
}

}  // namespace

bool soft_delete_rows(TaskState& task, const std::vector<std::size_t>& selected) {
    return set_flags(task, selected, false);
}

bool restore_deleted_rows(TaskState& task, const std::vector<std::size_t>& selected) {
    return set_flags(task, selected, true);
}

// A result guarantees that csv_rows and csv_rows_raw are present and that row is in range; the
// functions below rely on this when they dereference without checks of their own.
std::optional<std::size_t> source_row_of(const TaskState& task, std::size_t row) {
    if (!task.csv_rows || row >= task.csv_rows->size() || !task.csv_rows_raw) return std::nullopt;
    return row_source_index(task.row_source_indices, row, task.csv_rows_raw->size());
}

bool row_has_manual_edit(const TaskState& task, std::size_t row) {
    const auto source = source_row_of(task, row);
    if (!source) return false;
    const RowView& working = (*task.csv_rows)[row];
    const RowView& original = (*task.csv_rows_raw)[*source];
    if (working.empty()) return false;
    // Cells that exist in just one of the rows do not count: with 5 working and 3 source cells,
    // columns 0 to 2 are compared.
    const std::size_t n = std::min(working.size(), original.size());
    for (std::size_t c = 0; c < n; ++c)
        if (working[c] != original[c]) return true;
    return false;
}

bool cell_is_edited(const TaskState& task, std::size_t row, std::size_t column) {
    const auto source = source_row_of(task, row);
    if (!source) return false;
    const RowView& working = (*task.csv_rows)[row];
    const RowView& original = (*task.csv_rows_raw)[*source];
    return column < original.size() && column < working.size() && working[column] != original[column];
}

bool revert_row_edits(TaskState& task, std::size_t row) {
    const auto source = source_row_of(task, row);
    if (!source) return false;
    const std::size_t s = *source;
    const RowView& working = (*task.csv_rows)[row];
    const RowView& original = (*task.csv_rows_raw)[s];
    const std::size_t n = std::min(working.size(), original.size());
    // The values are gathered as own strings and written after the loop, so the table is not
    // changed while working and original are being read.
    std::vector<std::pair<std::size_t, std::string>> put_back;
    for (std::size_t c = 0; c < n; ++c) {
        // A cell a rule changed keeps its value: only hand edits go back.
        if (task.rule_trace && s < task.rule_trace->size() && c < task.rule_trace->width(s) &&
            !(*task.rule_trace)[s][c].empty()) {
            // The trace is looked up by source row: working row 4 with source row 2 consults trace
            // row 2.
            continue;
        }
        if (working[c] == original[c]) continue;
        put_back.emplace_back(c, std::string(original[c]));
    }
    for (const auto& [c, text] : put_back) task.csv_rows->set_cell(row, c, text);
    return !put_back.empty();
}

}  // namespace tolvane::editor
