#include "project/editor/row_ops.h"

#include <algorithm>
#include <unordered_set>

#include "project/records/row_state.h"

namespace tolvane::editor {

void align_row_lists(TaskState& task) {
    const std::size_t n = task.csv_rows ? task.csv_rows->size() : 0;
    if (task.row_visible) task.row_visible->resize(n, true);
    if (task.row_source_indices) task.row_source_indices->resize(n, kNoSourceRow);
}

bool add_row(TaskState& task) {
    if (!task.csv_rows) return false;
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
    if (first >= before) return std::nullopt;
    std::size_t copies = 0;
    for (std::size_t e = first; e <= last && e < before; ++e) {
        const std::size_t at = e + copies + 1;
        rows.insert(at, rows[e + copies].to_vector());
        if (task.row_visible) task.row_visible->insert(task.row_visible->begin() + static_cast<std::ptrdiff_t>(at), true);
        if (task.row_source_indices) {
            task.row_source_indices->insert(task.row_source_indices->begin() + static_cast<std::ptrdiff_t>(at),
                                            kNoSourceRow);
        }
        ++copies;
    }
    // The selection covers the copies and the originals between them, as the rows now stand.
    const std::size_t n = last - first + 1;
    return RowSpan{first + 1, std::min(last + n, rows.size() - 1)};
}

namespace {

bool set_flags(TaskState& task, const std::vector<std::size_t>& selected, bool ticked) {
    if (selected.empty() || !task.csv_rows || task.csv_rows->empty()) return false;
    align_row_lists(task);
    const std::size_t n = task.csv_rows->size();
    // Rows are grouped by the source entry as stored: copies of one source row move together.
    std::unordered_set<std::uint64_t> sources;
    for (std::size_t row : selected)
        if (row < n) sources.insert(row_source_entry(task.row_source_indices, row));
    if (sources.empty()) return false;
    if (!task.row_visible) task.row_visible.emplace(n, true);
    std::vector<bool>& flags = *task.row_visible;
    for (std::size_t w = 0; w < n; ++w)
        if (sources.contains(row_source_entry(task.row_source_indices, w))) flags[w] = ticked;
    return true;
}

}  // namespace

bool soft_delete_rows(TaskState& task, const std::vector<std::size_t>& selected) {
    return set_flags(task, selected, false);
}

bool restore_deleted_rows(TaskState& task, const std::vector<std::size_t>& selected) {
    return set_flags(task, selected, true);
}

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
    std::vector<std::pair<std::size_t, std::string>> put_back;
    for (std::size_t c = 0; c < n; ++c) {
        // A cell a rule changed keeps its value: only hand edits go back.
        if (task.rule_trace && s < task.rule_trace->size() && c < task.rule_trace->width(s) &&
            !(*task.rule_trace)[s][c].empty()) {
            continue;
        }
        if (working[c] == original[c]) continue;
        put_back.emplace_back(c, std::string(original[c]));
    }
    for (const auto& [c, text] : put_back) task.csv_rows->set_cell(row, c, text);
    return !put_back.empty();
}

}  // namespace tolvane::editor
