/*
 * Adds one mapping set to an open setup document through the shared mapping-sheet writers, with a
 * title in the primary colour and a font colour that contrasts with it.
 */
#include "project/setup_doc/mapping_sheet.h"

#include <fmt/format.h>

#include "project/setup_doc/layout.h"
#include "project/setup_doc/mapping_workbook.h"

namespace tolvane::setup_doc {

Result<std::string> write_mapping_set_sheet(XlsxBook& book, const MappingSet& set, const std::string& sheet_name,
                                            const SetupDocColors& colors) {
    const auto formats =
        mapping_workbook::add_mapping_sheet_formats(book, colors.primary, contrast_font_color(colors.primary));
    // Whether the sheet can be written row by row is settled here, before it holds a cell.
    auto added = book.add_sheet(sheet_name, mapping_workbook::reads_back_inline(set));
    if (!added) return unexpected(fmt::format("Sheet '{}': {}", sheet_name, added.error()));
    XlsxSheet sheet = added.value();
    // The columns' text format is a convenience for later edits; the sheet is whole without it.
    (void)mapping_workbook::set_mapping_sheet_columns(sheet, formats);
    // Row 0 comes before the rule rows, since row-by-row writing cannot go back to it.
    if (auto s = write_index_backlink(sheet, 0, 8); !s) return unexpected(s.error());
    if (std::string error = mapping_workbook::write_mapping_sheet_cells(sheet, set, formats); !error.empty()) {
        return unexpected(error);
    }
    return sheet_name;
}

}  // namespace tolvane::setup_doc
