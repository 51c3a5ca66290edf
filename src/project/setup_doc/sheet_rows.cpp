/*
 * Converts sheets to rows of texts, and rows of texts back to cells so that the mapping workbook's
 * rule reader can work on them.
 */
#include "project/setup_doc/sheet_rows.h"

#include "project/setup_doc/mapping_workbook.h"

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

std::vector<TranscoRule> read_mapping_sheet_rules(const SheetRowTexts& rows,
                                                  const std::function<std::uint32_t()>& next_id) {
    std::vector<std::vector<xlsx::XlsxCell>> cells;
    cells.reserve(rows.size());
    for (const auto& row : rows) {
        std::vector<xlsx::XlsxCell> typed;
        typed.reserve(row.size());
        // Each text goes in as a text cell, even "12" or "TRUE", because the rows no longer carry
        // the cell's first type.
        for (const std::string& text : row) typed.push_back(xlsx::XlsxCell::make_text(text));
        cells.push_back(std::move(typed));
    }
    return mapping_workbook::read_mapping_sheet_rules(cells, next_id);
}

}  // namespace tolvane::setup_doc
