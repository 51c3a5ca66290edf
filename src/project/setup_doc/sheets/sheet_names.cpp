/*
 * Turns a task code into a usable sheet name and leaves the numbering and the record of used names
 * to the shared namer, giving it "T" plus a number as fallback.
 */
#include "project/setup_doc/sheets/sheet_names.h"

#include <fmt/format.h>

#include "project/xlsx/xlsx_write_util.h"
#include "util/text.h"
#include "util/utf8.h"

namespace tolvane::setup_doc {

std::string unique_sheet_name(std::string_view name, SheetNames& used, std::size_t fallback_number) {
    return used.unique_numbered(name, fmt::format("T{}", fallback_number));
}

std::string unique_task_sheet_name(std::string_view task_code, SheetNames& used) {
    const std::string code = utf8::is_valid(task_code) ? std::string(task_code) : utf8::decode_lossy(task_code);
    std::string base(utf8::truncate_chars(xlsx::replace_invalid_sheet_chars(code), kMaxSheetNameChars));
    // Must precede the apostrophe checks, since front() and back() need a non-empty string.
    if (base.empty()) base.push_back('_');
    if (base.front() == '\'') base.front() = '_';
    if (base.back() == '\'') base.back() = '_';
    return unique_sheet_name(base, used, task_code.size());
}

}  // namespace tolvane::setup_doc
