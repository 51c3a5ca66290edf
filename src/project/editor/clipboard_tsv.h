#pragma once
// Copy and paste of grid cells as the tab-separated text spreadsheet programs put on and take
// from the clipboard: fields joined by tabs, each line ended by a line feed; a field holding a
// tab, a line break or starting with a double quote is quoted with its quotes doubled, so that
// cells with line breaks survive the round trip.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "project/records/records.h"
#include "util/result.h"

namespace tolvane::editor {

// A rectangle of cells, both ends included (any corner order).
struct CellRect {
    std::size_t row0 = 0, col0 = 0, row1 = 0, col1 = 0;
};

// The selected cells as text: rows from the smaller to the larger (stopping at the first row
// past the table), in each the cells of the selected columns that the row has; every line ends
// with "\n".
std::string cells_to_tsv(const CsvRows& rows, CellRect rect);

// Lines at "\n" (a "\r" before it dropped, no empty last line after a final break), fields at
// "\t" (empty fields kept); quoted fields as written above.
std::vector<std::vector<std::string>> parse_tsv(std::string_view text);

struct PasteOutcome {
    bool changed = false;
    // Corner of the pasted area opposite the cursor, clamped to the table.
    std::size_t end_row = 0, end_col = 0;
    // Lines past the table's last row; fields past the last cell of a row that was pasted into
    // (the fields of a line left out count as its row only).
    std::size_t rows_left_out = 0;
    std::size_t cells_left_out = 0;
};

// Writes the fields over the cells from (row, col): lines past the last row and fields past a
// row's last cell are dropped and counted; no row or cell is added.
PasteOutcome paste_cells(CsvRows& rows, std::size_t row, std::size_t col, std::size_t column_count,
                         const std::vector<std::vector<std::string>>& lines);

// A paste longer than this is refused before it is read: far more than any set-up table, and
// reading it would hold the program for seconds.
inline constexpr std::size_t kPasteBytesLimit = std::size_t{64} << 20;

// paste_cells over the lines of `text`, read one at a time; a text longer than kPasteBytesLimit
// is refused unread and nothing changes.
Result<PasteOutcome> paste_tsv(CsvRows& rows, std::size_t row, std::size_t col, std::size_t column_count,
                               std::string_view text);

}  // namespace tolvane::editor
