#pragma once
// Sheets as the readers of this program see them: rows of cell texts, counted from the top-left
// cell of the sheet's used area, and the rule rows of a mapping-set sheet.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "project/records/records.h"
#include "project/xlsx/xlsx_reader.h"

namespace tolvane::setup_doc {

using SheetRowTexts = std::vector<std::vector<std::string>>;

// The text of a cell: texts unchanged, whole numbers as 64-bit integers (clamped), other numbers
// as their shortest decimal form without exponent, booleans "TRUE"/"FALSE", errors their code,
// empty cells "".
std::string cell_to_text(const xlsx::XlsxCell& cell);
SheetRowTexts sheet_row_texts(const xlsx::XlsxSheet& sheet);

// Trimmed, ASCII lower-cased: "1", "o", "x", "y", "yes", "oui", "true", "vrai" are true; "0", "n",
// "no", "non", "faux", "false" are false; anything else gives `fallback`.
bool parse_cell_bool(std::string_view text, bool fallback);

// The rules below the first row whose first cell, trimmed, is exactly "Find". Rows whose first
// cell is blank are skipped; priorities count from 1 in sheet order; ids come from `next_id`.
std::vector<TranscoRule> read_mapping_sheet_rules(const SheetRowTexts& rows,
                                                  const std::function<std::uint32_t()>& next_id);

}  // namespace tolvane::setup_doc
