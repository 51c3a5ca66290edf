#pragma once
// Text that enters from a workbook must be UTF-8 before it becomes a name, a rule or a row: the
// settings file that would hold it is refused by its own reader otherwise. These checks name the
// sheet and the cell that hold the first bad text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "project/setup_doc/sheets/sheet_rows.h"
#include "project/xlsx/xlsx_reader.h"

namespace tolvane::setup_doc {

// "B3" for the zero-based row 2 and column 1.
std::string cell_reference(std::uint32_t row, std::uint32_t column);

// "Sheet '{}', cell {}: the text is not UTF-8" for the zero-based cell.
std::string cell_text_problem(std::string_view sheet_name, std::uint32_t row, std::uint32_t column);

// "Sheet '…': its name is not UTF-8 text" when the name is not; none otherwise.
std::optional<std::string> invalid_sheet_name(std::string_view sheet_name);

// "Sheet '{}', cell {}: the text is not UTF-8" for the first cell (row by row) whose text is not;
// none when every text is. Rows count from (`first_row`, `first_column`) of the sheet.
std::optional<std::string> invalid_cell_text(std::string_view sheet_name, const SheetRowTexts& rows,
                                             std::uint32_t first_row = 0, std::uint32_t first_column = 0);
std::optional<std::string> invalid_cell_text(std::string_view sheet_name, const xlsx::XlsxSheet& sheet);

}  // namespace tolvane::setup_doc
