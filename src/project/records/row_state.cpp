/*
 * Answers, for a working row, whether it is ticked and which source row it came from, with
 * defaults for an absent or short list. The two questions treat a short list differently: a row
 * past the end is ticked but has no source row. Source lookups run through row_source_entry, so
 * the single-row and whole-list forms agree.
 */
#include "project/records/row_state.h"

#include <string>

namespace tolvane {

std::vector<std::string> default_column_names(std::size_t from, std::size_t to) {
    std::vector<std::string> names;
    // Without this guard the unsigned subtraction below would wrap to a huge reservation.
    if (to <= from) return names;
    names.reserve(to - from);
    for (std::size_t i = from; i < to; ++i) names.push_back("Col " + std::to_string(i));
    return names;
}

bool row_is_visible(const std::optional<RowTicks>& row_visible, std::size_t row) {
    if (!row_visible || row >= row_visible->size()) return true;
    return (*row_visible)[row];
}

std::uint64_t row_source_entry(const std::optional<RowSources>& indices, std::size_t row) {
    if (!indices) return static_cast<std::uint64_t>(row);
    if (row >= indices->size()) return kNoSourceRow;
    return (*indices)[row];
}

std::optional<std::size_t> row_source_index(const std::optional<RowSources>& indices, std::size_t row,
                                            std::size_t source_row_count) {
    // With entries {2, 7} and 3 source rows, row 0 gives 2, row 1 gives none because 7 is past the
    // sources, and row 2 gives none because the list has ended.
    const std::uint64_t entry = row_source_entry(indices, row);
    if (entry == kNoSourceRow || entry >= static_cast<std::uint64_t>(source_row_count)) return std::nullopt;
    return static_cast<std::size_t>(entry);
}

std::vector<std::uint64_t> resolved_row_source_indices(const std::optional<RowSources>& indices,
                                                       std::size_t row_count) {
    std::vector<std::uint64_t> out;
    out.reserve(row_count);
    for (std::size_t w = 0; w < row_count; ++w) out.push_back(row_source_entry(indices, w));
    return out;
}

std::vector<std::uint64_t> identity_row_source_indices(std::size_t row_count) {
    return resolved_row_source_indices(std::nullopt, row_count);
}

namespace {
template <typename Table>
std::optional<std::size_t> source_index_of(const Table& t, std::size_t row) {
    // An absent source table counts as zero rows, so no working row has a source.
    const std::size_t sources = t.csv_rows_raw ? t.csv_rows_raw->size() : 0;
    return row_source_index(t.row_source_indices, row, sources);
}
}  // namespace

bool row_is_visible(const TaskState& task, std::size_t row) { return row_is_visible(task.row_visible, row); }
bool row_is_visible(const BusinessObjectCsv& bo, std::size_t row) { return row_is_visible(bo.row_visible, row); }
std::optional<std::size_t> row_source_index(const TaskState& task, std::size_t row) {
    return source_index_of(task, row);
}
std::optional<std::size_t> row_source_index(const BusinessObjectCsv& bo, std::size_t row) {
    return source_index_of(bo, row);
}

}  // namespace tolvane
