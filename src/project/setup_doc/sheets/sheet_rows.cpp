/*
 * Reads sheets as rows of texts and gets mapping rules out of them. The streaming read builds a
 * grid that starts at the smallest row and column met so far, grows as cells arrive, and stops
 * once it would hold more cells than the reader's limit. Counting and reading rules both work on
 * such rows and leave it to the mapping workbook code to recognise a rule row.
 */
#include "project/setup_doc/sheets/sheet_rows.h"

#include "project/setup_doc/mapping_workbook.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

namespace tolvane::setup_doc {

SheetRowTexts sheet_row_texts(const xlsx::XlsxSheet& sheet) {
    SheetRowTexts rows;
    rows.reserve(sheet.rows.size());
    for (const auto& row : sheet.rows) {
        std::vector<std::string> texts;
        texts.reserve(row.size());
        for (const xlsx::XlsxCell& cell : row) texts.push_back(mapping_workbook::cell_to_text(cell));
        rows.push_back(std::move(texts));
    }
    return rows;
}

std::optional<SheetRowTexts> read_sheet_row_texts(xlsx::XlsxReader& reader, std::size_t index, std::string& error,
                                                  SheetOrigin* origin) {
    // Rows from `first_row` on, columns from `first_column` on: both move when a cell lies before
    // them (cells may come in any order).
    SheetRowTexts rows;
    std::uint32_t first_row = 0;
    std::uint32_t first_column = 0;
    // Kept equal to the summed sizes of all rows, padding included; rows without cells stay empty
    // and add nothing.
    std::uint64_t area = 0;
    std::uint64_t rows_with_cells = 0;
    const std::uint64_t max_cells = reader.limits().max_cells;
    auto too_large = [&](std::string& why) {
        why = fmt::format("the sheet's used area holds more than {} cells", max_cells);
        return false;
    };
    const bool read = reader.for_each_row(
        index,
        [&](std::span<const xlsx::XlsxCellView> cells, std::string& why) {
            for (const xlsx::XlsxCellView& cell : cells) {
                // True only for the first cell of the sheet, since placing a cell leaves at least
                // one row and the rows outlive each callback.
                if (rows.empty()) {
                    first_row = cell.row;
                    first_column = cell.column;
                }
                // The origin has to move before the offsets below are taken, as the unsigned
                // subtraction would otherwise wrap.
                if (cell.row < first_row) {
                    rows.insert(rows.begin(), first_row - cell.row, {});
                    first_row = cell.row;
                }
                if (cell.column < first_column) {
                    const std::uint32_t shift = first_column - cell.column;
                    // Each non-empty row gains `shift` cells in front. A cell at row 5, column 3
                    // and then one at row 4, column 2 take the area from 1 to 2 for the padding of
                    // row 5, then to 3 for the new cell.
                    area += std::uint64_t(shift) * rows_with_cells;
                    if (area > max_cells) return too_large(why);
                    for (auto& row : rows) {
                        if (!row.empty()) row.insert(row.begin(), shift, std::string());
                    }
                    first_column = cell.column;
                }
                const std::size_t r = cell.row - first_row;
                if (r >= rows.size()) rows.resize(r + 1);
                std::vector<std::string>& row = rows[r];
                const std::size_t c = cell.column - first_column;
                if (c >= row.size()) {
                    if (row.empty()) ++rows_with_cells;
                    // Counts the cells the resize below will add, so the limit is tested before
                    // they are allocated.
                    area += c + 1 - row.size();
                    if (area > max_cells) return too_large(why);
                    row.resize(c + 1);
                }
                // A later cell of the same place wins, as it would on a second write.
                row[c] = mapping_workbook::cell_to_text(cell);
            }
            return true;
        },
        error);
    if (!read) return std::nullopt;
    // Set only on success; a sheet without cells gives row 0, column 0.
    if (origin) *origin = {first_row, first_column};
    return rows;
}

std::size_t count_mapping_sheet_rules(const SheetRowTexts& rows) {
    mapping_workbook::RuleRowCounter counter;
    // An empty row is passed on as a blank first cell, so the counter sees every row in sheet
    // order.
    for (const auto& row : rows) counter.take(row.empty() ? std::string_view() : std::string_view(row[0]));
    return counter.count();
}

std::vector<TranscoRule> read_mapping_sheet_rules(const SheetRowTexts& rows,
                                                  const std::function<std::uint32_t()>& next_id) {
    std::vector<std::vector<xlsx::XlsxCell>> cells;
    cells.reserve(rows.size());
    for (const auto& row : rows) {
        std::vector<xlsx::XlsxCell> typed;
        typed.reserve(row.size());
        for (const std::string& text : row) typed.push_back(xlsx::XlsxCell::make_text(text));
        cells.push_back(std::move(typed));
    }
    return mapping_workbook::read_mapping_sheet_rules(cells, next_id);
}

}  // namespace tolvane::setup_doc
