#include "project/setup_doc/mapping_sheet.h"

#include <fmt/format.h>

#include "project/setup_doc/layout.h"

namespace tolvane::setup_doc {

Result<std::string> write_mapping_set_sheet(XlsxBook& book, const MappingSet& set, const std::string& sheet_name,
                                            const SetupDocColors& colors) {
    const CellFormatSpec text = CellFormatSpec().set_text();
    const CellFormatSpec header = CellFormatSpec().set_bold().set_text();
    const CellFormatSpec title =
        CellFormatSpec().set_bold().set_size(12).set_font(contrast_font_color(colors.primary)).set_fill(colors.primary);
    auto added = book.add_sheet(sheet_name);
    if (!added) return unexpected(fmt::format("Sheet '{}': {}", sheet_name, added.error()));
    XlsxSheet sheet = added.value();
    const double widths[8] = {28, 28, 18, 12, 12, 40, 20, 20};
    for (std::uint16_t c = 0; c < 8; ++c) (void)sheet.set_columns(c, c, widths[c], text);

    if (auto s = sheet.write_text(0, 0, "Mapping set: " + set.name, title); !s) return unexpected(s.error());
    if (auto s = write_index_backlink(sheet, 0, 8); !s) return unexpected(s.error());
    for (std::size_t c = 0; c < 8; ++c) {
        if (auto s = sheet.write_text(1, c, kMappingHeaders[c], header); !s) return unexpected(s.error());
    }
    sheet.freeze_rows(2);
    std::size_t row = 2;
    for (const TranscoRule& rule : set.rules) {
        const std::string cells[8] = {rule.find,
                                      rule.replace,
                                      rule.column_filter.value_or(std::string()),
                                      rule.whole_cell ? "TRUE" : "FALSE",
                                      rule.enabled ? "TRUE" : "FALSE",
                                      rule.description,
                                      rule.key,
                                      rule.parent_key};
        for (std::size_t c = 0; c < 8; ++c) {
            if (auto s = sheet.write_text(row, c, cells[c], text); !s) return unexpected(s.error());
        }
        ++row;
    }
    return sheet_name;
}

}  // namespace tolvane::setup_doc
