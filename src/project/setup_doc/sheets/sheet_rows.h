#pragma once
// Sheets as the setup-document reader sees them: rows of cell texts, counted from the top-left
// cell of the sheet's used area.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/records/records.h"
#include "project/xlsx/xlsx_reader.h"

namespace tolvane::setup_doc {

using SheetRowTexts = std::vector<std::vector<std::string>>;

// The cell texts of a sheet's used area (mapping_workbook::cell_to_text).
SheetRowTexts sheet_row_texts(const xlsx::XlsxSheet& sheet);
// The same, read straight from the workbook: each cell's text is made once, where it is placed.
// None with `error` set when the sheet cannot be read or its area breaks the reader's cell limit.
// `origin`, when given, receives the sheet row and column of the area's top-left cell.
struct SheetOrigin {
    std::uint32_t row = 0;
    std::uint32_t column = 0;
};
std::optional<SheetRowTexts> read_sheet_row_texts(xlsx::XlsxReader& reader, std::size_t index, std::string& error,
                                                  SheetOrigin* origin = nullptr);

// The rules of a mapping-set sheet given as texts (mapping_workbook::read_mapping_sheet_rules).
std::vector<TranscoRule> read_mapping_sheet_rules(const SheetRowTexts& rows,
                                                  const std::function<std::uint32_t()>& next_id);
// Their number, without building them.
std::size_t count_mapping_sheet_rules(const SheetRowTexts& rows);

}  // namespace tolvane::setup_doc
