#pragma once
// Helpers for the workbooks this program writes with libxlsxwriter: sheet names that every
// spreadsheet program accepts, and cell texts that read back exactly as written.
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::xlsx {

// Each of * / : ? [ \ ] becomes "_".
std::string replace_invalid_sheet_chars(std::string_view name);

// A sheet name for `name` at zero-based `position`: invalid characters replaced, surrounding
// white space removed, "Set<position + 1>" when nothing is left, cut to 31 characters. An
// apostrophe at either end, which spreadsheet programs refuse there, becomes "_".
std::string safe_sheet_name(std::string_view name, std::size_t position);

// Spreadsheet programs compare sheet names ignoring case. Hands out names unique in that sense:
// a name already taken gets " (2)", " (3)", ... within the 31 characters.
class SheetNamer {
public:
    std::string unique(std::string_view name);

private:
    std::vector<std::string> m_folded;
};

// Workbooks store characters XML cannot carry as `_xHHHH_`, which the writer does for control
// characters; a literal `_xHHHH_` in the text must then have its "_" written as "_x005F_" so that
// readers give it back unchanged.
std::string escape_xlsx_text(std::string_view text);

}  // namespace tolvane::xlsx
