#pragma once
// Helpers for the workbooks this program writes with libxlsxwriter: sheet names that every
// spreadsheet program accepts, and cell texts that read back exactly as written.
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tolvane::xlsx {

// Each of * / : ? [ \ ] becomes "_".
std::string replace_invalid_sheet_chars(std::string_view name);

// A sheet name for `name` at zero-based `position`: invalid characters replaced, surrounding
// white space removed, "Set<position + 1>" when nothing is left, cut to 31 characters. An
// apostrophe at either end, which spreadsheet programs refuse there, becomes "_".
std::string safe_sheet_name(std::string_view name, std::size_t position);

// The sheet names of one workbook being written. Spreadsheet programs compare sheet names
// ignoring case, and so does this set; every name it hands out is unique in that sense and
// within the 31 characters.
class SheetNamer {
public:
    bool contains(std::string_view name) const;
    // False when the name (ignoring case) was already there.
    bool insert(std::string_view name);

    // `name` when free, else `name` cut to make room for " (2)", " (3)", ...: the first free one.
    std::string unique(std::string_view name);
    // `name` when free, else `name` cut to make room for "_1", "_2", ... "_999", the first free
    // one; after that `fallback`, or `fallback` followed by "_1", "_2", ... when it is taken too.
    std::string unique_numbered(std::string_view name, std::string_view fallback);

private:
    std::unordered_set<std::string> m_folded;
};

// Workbooks store characters XML cannot carry as `_xHHHH_`, which the writer does for control
// characters; a literal `_xHHHH_` in the text must then have its "_" written as "_x005F_" so that
// readers give it back unchanged.
std::string escape_xlsx_text(std::string_view text);

// Whether a text reads back unchanged from an inline-string cell in every reader: some readers
// decode `_xHHHH_` only in shared strings, and the writer encodes control characters (other
// than tab and line feed) that way. Sheets holding such a text are written with shared strings.
bool reads_back_inline(std::string_view text);

}  // namespace tolvane::xlsx
