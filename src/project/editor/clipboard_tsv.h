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
};

// Writes the fields over the cells from (row, col): lines past the last row and fields past a
// row's last cell are dropped; no row or cell is added.
PasteOutcome paste_cells(CsvRows& rows, std::size_t row, std::size_t col, std::size_t column_count,
                         const std::vector<std::vector<std::string>>& lines);

}  // namespace tolvane::editor
