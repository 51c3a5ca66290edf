/*
 * Picks sheet names that do not clash, comparing them by their lower-cased text. A task code is
 * first turned into a usable name of at most 31 characters and then numbered if it is taken. The
 * chosen name is recorded in the caller's set, so the sheets of one workbook have to share that
 * set.
 */
#include "project/setup_doc/sheet_names.h"

#include <fmt/format.h>

#include "project/xlsx/xlsx_write_util.h"
#include "util/text.h"
#include "util/utf8.h"

namespace tolvane::setup_doc {

namespace {

std::string folded(std::string_view name) { return text::to_lower(name); }

}  // namespace

bool SheetNames::contains(std::string_view name) const { return m_folded.count(folded(name)) != 0; }

bool SheetNames::insert(std::string_view name) { return m_folded.insert(folded(name)).second; }

std::string unique_sheet_name(std::string_view name, SheetNames& used, std::size_t fallback_number) {
    const std::string base(name);
    if (used.insert(base)) return base;
    for (int n = 1; n <= 999; ++n) {
        const std::string suffix = fmt::format("_{}", n);
        // The suffix comes off the limit first: "_1" leaves 29 characters of the base, "_999"
        // leaves 27.
        std::string candidate(utf8::truncate_chars(base, kMaxSheetNameChars - suffix.size()));
        candidate += suffix;
        if (used.insert(candidate)) return candidate;
    }
    std::string last = fmt::format("T{}", fallback_number);
    used.insert(last);
    return last;
}

std::string unique_task_sheet_name(std::string_view task_code, SheetNames& used) {
    const std::string code = utf8::is_valid(task_code) ? std::string(task_code) : utf8::decode_lossy(task_code);
    std::string base(utf8::truncate_chars(xlsx::replace_invalid_sheet_chars(code), kMaxSheetNameChars));
    if (base.empty()) base.push_back('_');
    if (base.front() == '\'') base.front() = '_';
    // Checked after the cut, which can itself leave an apostrophe at the end.
    if (base.back() == '\'') base.back() = '_';
    return unique_sheet_name(base, used, task_code.size());
}

}  // namespace tolvane::setup_doc
