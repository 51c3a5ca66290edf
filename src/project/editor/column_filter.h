#pragma once
// The grid's column filter: which working rows hold a text, in one column or in any, compared
// after full Unicode lower-casing of both sides. Pure functions over the table store's rows, safe
// to run on any thread over a table nobody changes meanwhile.
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "project/records/records.h"

namespace tolvane::editor {

// The typed filter text as the rows are searched for it: Unicode white space trimmed at both
// ends, then lower-cased by the Unicode rules.
std::string prepare_filter_text(std::string_view typed);

// An ASCII needle prepared for comparison with ASCII text in place: per byte, the bit that
// lower-cases a letter (0 for other bytes).
struct AsciiNeedle {
    AsciiNeedle() = default;
    explicit AsciiNeedle(std::string_view needle);
    std::string bytes;
    std::string masks;
};

// Reusable per-thread memory of the matcher: nothing is allocated per cell.
struct FilterScratch {
    std::string lowered;
    AsciiNeedle ascii;
};

// True when the lower-cased cell holds `needle` (already prepared, not empty).
bool cell_matches_filter(std::string_view cell, std::string_view needle, FilterScratch& scratch);

// The test of one row: with a column, that cell (a row without it never passes); without, any
// cell (the scan stops at the first that matches).
bool row_matches_filter(const RowView& row, std::optional<std::size_t> column, std::string_view needle,
                        FilterScratch& scratch);

// The ascending indices of the first `row_count` rows that pass; every index when `needle` is
// empty. The rows are split over `threads` threads (at least one). Gives none when `stop` was
// requested before the end.
std::optional<std::vector<std::size_t>> filtered_row_indices(std::optional<std::size_t> column,
                                                             std::string_view needle, const CsvRows& rows,
                                                             std::size_t row_count, unsigned threads = 1,
                                                             std::stop_token stop = {});

}  // namespace tolvane::editor
