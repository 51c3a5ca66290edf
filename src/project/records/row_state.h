#pragma once

// The row-state rules of an editable table (a task or one of its business
// objects), kept in one place for the transcoding engine, the grid, the diff
// view and the upload builders.
//
// - `row_visible[w]` tells whether working row w is ticked; a row at or beyond
//   the end of the list, or any row when there is no list, is ticked.
// - `row_source_indices[w]` is the index into `csv_rows_raw` of working row w's
//   source row; kNoSourceRow, or an index past the source rows, means none; no
//   list means working row w comes from source row w.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "project/records/records.h"

namespace tolvane {

// "Col {i}" for every i in [from, to); empty when `to` is not above `from`.
std::vector<std::string> default_column_names(std::size_t from, std::size_t to);

// True when working row `row` is ticked (visible).
bool row_is_visible(const std::optional<RowTicks>& row_visible, std::size_t row);

// The source-row entry of working row `row` as stored: the list's entry when
// present and long enough, `row` itself when there is no list, kNoSourceRow
// when the list is present but ends before the row.
std::uint64_t row_source_entry(const std::optional<RowSources>& indices, std::size_t row);

// The index into the source rows of working row `row`, or none when the row
// has no source row (no-source marker, or an index at or beyond
// `source_row_count`).
std::optional<std::size_t> row_source_index(const std::optional<RowSources>& indices, std::size_t row,
                                            std::size_t source_row_count);

// One source entry per working row: the stored list, completed as
// row_source_entry() reads it, for `row_count` rows.
std::vector<std::uint64_t> resolved_row_source_indices(const std::optional<RowSources>& indices, std::size_t row_count);

// The identity mapping 0..row_count-1, as an absent list reads.
std::vector<std::uint64_t> identity_row_source_indices(std::size_t row_count);

// Convenience forms on the records.
bool row_is_visible(const TaskState& task, std::size_t row);
bool row_is_visible(const BusinessObjectCsv& bo, std::size_t row);
std::optional<std::size_t> row_source_index(const TaskState& task, std::size_t row);
std::optional<std::size_t> row_source_index(const BusinessObjectCsv& bo, std::size_t row);

}  // namespace tolvane
