/*
 * Prepares sheet names and cell texts for a workbook being written. safe_sheet_name makes one name
 * acceptable on its own, while SheetNamer keeps names apart by remembering lower-cased copies of
 * those inserted so far. For cell texts, reads_back_inline tells whether a text can stay inline,
 * and escape_xlsx_text protects literal escapes.
 */
#include "project/xlsx/xlsx_write_util.h"

#include "util/text.h"
#include "util/utf8.h"

#include <algorithm>
#include <fmt/format.h>

namespace tolvane::xlsx {
namespace {

constexpr std::size_t kMaxSheetNameChars = 31;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string replace_invalid_sheet_chars(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (std::string_view("*/:?[\\]").find(c) != std::string_view::npos) c = '_';
    }
    return out;
}

std::string safe_sheet_name(std::string_view name, std::size_t position) {
    const std::string valid = utf8::decode_lossy(name);
    const std::string replaced = replace_invalid_sheet_chars(valid);
    std::string out(text::trim(replaced));
    if (out.empty()) out = fmt::format("Set{}", position + 1);
    // The cut comes before the apostrophe tests because it can bring an apostrophe to the end. The
    // fallback above leaves `out` non-empty, which front() and back() need.
    out = std::string(utf8::truncate_chars(out, kMaxSheetNameChars));
    if (out.front() == '\'') out.front() = '_';
    if (out.back() == '\'') out.back() = '_';
    return out;
}

bool SheetNamer::contains(std::string_view name) const { return m_folded.count(text::to_lower(name)) != 0; }

bool SheetNamer::insert(std::string_view name) { return m_folded.insert(text::to_lower(name)).second; }

std::string SheetNamer::unique(std::string_view name) {
    std::string candidate(name);
    // insert() both tests and reserves a candidate. The suffix is ASCII, so its bytes are its
    // characters: " (2)" takes 4 and leaves 27 for `name`. The first try is not cut, so `name`
    // must already fit.
    for (unsigned n = 2;; ++n) {
        if (insert(candidate)) return candidate;
        const std::string suffix = fmt::format(" ({})", n);
        candidate = std::string(utf8::truncate_chars(name, kMaxSheetNameChars - suffix.size())) + suffix;
    }
}

std::string SheetNamer::unique_numbered(std::string_view name, std::string_view fallback) {
    if (insert(name)) return std::string(name);
    auto numbered = [&](std::string_view base, unsigned n) {
        const std::string suffix = fmt::format("_{}", n);
        return std::string(utf8::truncate_chars(base, kMaxSheetNameChars - suffix.size())) + suffix;
    };
    for (unsigned n = 1; n <= 999; ++n) {
        std::string candidate = numbered(name, n);
        if (insert(candidate)) return candidate;
    }
    if (insert(fallback)) return std::string(fallback);
    for (unsigned n = 1;; ++n) {
        std::string candidate = numbered(fallback, n);
        if (insert(candidate)) return candidate;
    }
}

std::string escape_xlsx_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only the underscore is replaced and the loop goes on at the "x": "_x000D_" becomes
        // "_x005F_x000D_", and in "_x0041_x0042_" the shared middle underscore is escaped as well.
        if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && is_hex(text[i + 2]) && is_hex(text[i + 3]) &&
            is_hex(text[i + 4]) && is_hex(text[i + 5]) && text[i + 6] == '_') {
            out += "_x005F_";
            continue;
        }
        out += text[i];
    }
    return out;
}

bool reads_back_inline(std::string_view text) {
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 && c != '\t' && c != '\n') return false;
    }
    // Broader than the full escape pattern: "_xyz" is refused too, though no reader would decode
    // it.
    return text.find("_x") == std::string_view::npos;
}

}  // namespace tolvane::xlsx
