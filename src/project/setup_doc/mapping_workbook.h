#pragma once
// Mapping sets as worksheets: the one sheet format shared by the setup document and the
// mapping-set workbook of the Mappings view, its writers, and the reading of rule rows.
//
// Sheet format (every value a text cell): A1 "Mapping set: <name>"; A2:H2 the headers "Find",
// "Replace", "Column", "WholeCell", "Enabled", "Description", "Key", "Parent"; from row 3 one rule
// per row in rule order, booleans as "TRUE"/"FALSE", an absent column filter as an empty cell.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/records/records.h"
#include "project/records/text_bounds.h"
#include "project/setup_doc/sheets/xlsx_book.h"
#include "project/xlsx/xlsx_reader.h"

namespace tolvane::mapping_workbook {

// The text the readers take from a spreadsheet cell: texts as they are, whole numbers in decimal,
// other numbers in their shortest exact decimal form without an exponent, booleans
// "TRUE"/"FALSE", errors their code, empty cells an empty text. A number beyond 64-bit signed
// integers, or not finite, is the text the file writes it with.
std::string cell_to_text(const xlsx::XlsxCell& cell);
std::string cell_to_text(const xlsx::XlsxCellView& cell);

// Yes/no cells: "1", "o", "x", "y", "yes", "oui", "true", "vrai" are true; "0", "n", "no",
// "non", "faux", "false" are false (trimmed, ASCII case ignored); anything else is `fallback`.
bool parse_cell_bool(std::string_view text, bool fallback);

// The three cell formats of a mapping sheet, taken from the book once. Owned by the workbook.
struct MappingSheetFormats {
    lxw_format* text = nullptr;    // "@"
    lxw_format* header = nullptr;  // bold, "@"
    lxw_format* title = nullptr;   // bold, 12 pt, fill and font colour
};
MappingSheetFormats add_mapping_sheet_formats(setup_doc::XlsxBook& book, std::uint32_t title_fill_rgb,
                                              std::uint32_t title_font_rgb);

// Sets the widths of A:H and their "@" column format.
Status set_mapping_sheet_columns(setup_doc::XlsxSheet& sheet, const MappingSheetFormats& formats);

// Whether the set's sheet can be written row by row (xlsx::reads_back_inline for every text).
bool reads_back_inline(const MappingSet& set);

// Writes A1, the headers (freezing the top two rows) and the rules, row after row. Empty text on
// success, else the writer's error text. Literal `_xHHHH_` in the texts is escaped so it reads
// back as written.
std::string write_mapping_sheet_cells(setup_doc::XlsxSheet& sheet, const MappingSet& set,
                                      const MappingSheetFormats& formats);

// The mapping-set workbook: one sheet per set, named by `safe_sheet_name` of the set's name and
// position (unique ignoring case); an empty list gives one empty sheet "Sheet1". The file is
// written under a temporary name and renamed, so a failure leaves no file and no half-written
// one. Empty text on success, else the error text.
std::string export_mapping_sets_xlsx(const std::filesystem::path& path, const std::vector<MappingSet>& sets);

// The sheet name that export_mapping_sets_xlsx gives each set, in list order.
std::vector<std::string> mapping_sheet_names(const std::vector<MappingSet>& sets);

// Puts the sets read from a mapping-set workbook into a project's `sets`. A sheet belongs to the
// existing set to which the export gives that sheet name ("Sales/2024" is written as
// "Sales_2024"), else to the set of that name; that set takes the sheet's rules and keeps its id
// and name. Any other sheet is appended as a new set.
void merge_imported_mapping_sets(std::vector<MappingSet>& sets, std::vector<MappingSet> imported);

// Reads a mapping-set workbook: one set per worksheet in the workbook's order, named after the
// sheet, its set and rule ids taken from the two counters (advanced in place). A sheet name or a
// cell that is not UTF-8 fails the import, naming the sheet and the cell; so do a name or a rule
// text over its bound, and rules past the bounds of one file (project/records/text_bounds.h).
struct MappingImport {
    std::vector<MappingSet> sets;
    std::string error;                       // empty on success
    std::optional<FileTextRefusal> refusal;  // when a bound refused the file
};
MappingImport import_mapping_sets_xlsx(const std::filesystem::path& path, std::uint32_t& mapping_set_id_counter,
                                       std::uint32_t& mapping_rule_id_counter);

// The rules of one sheet: the rows below the first row whose first cell is "Find"; rows whose
// first cell is blank are skipped. Priorities are the 1-based positions among the rules read.
// count_mapping_sheet_rules gives their number without building them.
std::vector<TranscoRule> read_mapping_sheet_rules(const std::vector<std::vector<xlsx::XlsxCell>>& rows,
                                                  const std::function<std::uint32_t()>& next_rule_id);
std::size_t count_mapping_sheet_rules(const std::vector<std::vector<xlsx::XlsxCell>>& rows);

// The rules of worksheet `index` read as its rows come, as read_mapping_sheet_rules reads the
// sheet's used area, without holding the sheet. Rules are built while `may_build(n)` allows the
// n rules counted so far, and only counted after; ids are asked of `next_rule_id` once the sheet
// is read, only when they are built and every text is UTF-8. A sheet whose cells come out of
// order, or whose used area starts right of column A, is read whole instead. None with `error`
// set when the sheet cannot be read.
struct SheetRules {
    std::vector<TranscoRule> rules;
    std::size_t count = 0;                // rule rows, built or not
    std::optional<std::string> bad_text;  // the first cell, row by row, that is not UTF-8
};
std::optional<SheetRules> read_mapping_sheet(xlsx::XlsxReader& reader, std::size_t index, std::string_view sheet_name,
                                             const std::function<std::uint32_t()>& next_rule_id,
                                             const std::function<bool(std::size_t)>& may_build, std::string& error);

// Counts the rule rows of a sheet as read_mapping_sheet_rules reads them, fed the first cell of
// each row in order.
class RuleRowCounter {
public:
    void take(std::string_view first_cell);
    std::size_t count() const { return m_count; }

private:
    bool m_header_found = false;
    std::size_t m_count = 0;
};

}  // namespace tolvane::mapping_workbook
