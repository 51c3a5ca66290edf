/*
 * Refuses sheet names and cell texts that are not UTF-8, with a message that names the place as a
 * spreadsheet shows it. The two cell checks walk row by row, stop at the first bad text and share
 * one message builder; an empty optional means that nothing was found.
 */
#include "project/setup_doc/sheets/sheet_text.h"

#include <fmt/format.h>

#include "util/utf8.h"

namespace tolvane::setup_doc {

std::string cell_text_problem(std::string_view sheet_name, std::uint32_t row, std::uint32_t column) {
    return fmt::format("Sheet '{}', cell {}: the text is not UTF-8", utf8::decode_lossy(sheet_name),
                       cell_reference(row, column));
}

std::string cell_reference(std::uint32_t row, std::uint32_t column) {
    std::string letters;
    // Letters form a base-26 number without a zero digit, hence the minus one at each step. Column
    // 27 starts at n = 28: 27 % 26 gives 'B', then n = 1 gives 'A', so "AB". The sum is 64-bit
    // because the largest column plus one would wrap to 0 and give no letters.
    for (std::uint64_t n = std::uint64_t{column} + 1; n > 0; n = (n - 1) / 26) {
        letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
    }
    return fmt::format("{}{}", letters, std::uint64_t{row} + 1);
}

std::optional<std::string> invalid_sheet_name(std::string_view sheet_name) {
    if (utf8::is_valid(sheet_name)) return std::nullopt;
    return fmt::format("Sheet '{}': its name is not UTF-8 text", utf8::decode_lossy(sheet_name));
}

std::optional<std::string> invalid_cell_text(std::string_view sheet_name, const SheetRowTexts& rows,
                                             std::uint32_t first_row, std::uint32_t first_column) {
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            if (!utf8::is_valid(rows[r][c])) {
                // The loop counts within the used area; adding its origin gives the sheet's own
                // cell, so r = 0 with first_row = 4 is reported as row 5.
                return cell_text_problem(sheet_name, static_cast<std::uint32_t>(first_row + r),
                                         static_cast<std::uint32_t>(first_column + c));
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> invalid_cell_text(std::string_view sheet_name, const xlsx::XlsxSheet& sheet) {
    for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
        const auto& row = sheet.rows[r];
        for (std::size_t c = 0; c < row.size(); ++c) {
            // Numbers and booleans become texts of our own making.
            if (!row[c].text.empty() && !utf8::is_valid(row[c].text)) {
                return cell_text_problem(sheet_name, static_cast<std::uint32_t>(sheet.first_row + r),
                                         static_cast<std::uint32_t>(sheet.first_column + c));
            }
        }
    }
    return std::nullopt;
}

}  // namespace tolvane::setup_doc
