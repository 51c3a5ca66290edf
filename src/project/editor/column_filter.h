#pragma once
// The grid's column filter: which working rows hold a text, in one column or in any, compared
// after full Unicode lower-casing of both sides. Pure functions over the table store's rows, safe
// to run on any thread over a table nobody changes meanwhile.
#include <array>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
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

// A needle prepared for text with other characters than ASCII, searched without lower-casing the
// text first: the bytes where a character that lower-cases to the needle's first one can start
// are found many at a time, and the text is lower-cased from there one character at a time for
// as long as it agrees with the needle.
struct FoldedNeedle {
    FoldedNeedle() = default;
    explicit FoldedNeedle(std::string_view needle);
    std::string text;
    std::vector<char32_t> chars;
    // The first bytes of those characters as (byte, case bit) pairs: a byte passes when, with
    // the bit set, it equals the pair's byte.
    std::vector<std::pair<unsigned char, unsigned char>> starts;
    std::array<bool, 256> starts_byte{};
    // False when the needle cannot be searched so (it is not valid UTF-8, or it starts with a
    // character that can stand in the middle of a lower-cased character or for invalid bytes):
    // the text is then lower-cased whole.
    bool usable = false;
};

// Reusable per-thread memory of the matcher: nothing is allocated per cell.
struct FilterScratch {
    std::string lowered;
    AsciiNeedle ascii;
    FoldedNeedle folded;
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
std::optional<std::vector<std::size_t>> filtered_row_indices(std::optional<std::size_t> column, std::string_view needle,
                                                             const CsvRows& rows, std::size_t row_count,
                                                             unsigned threads = 1, std::stop_token stop = {});

}  // namespace tolvane::editor
