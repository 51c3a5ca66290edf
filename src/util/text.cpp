#include "util/text.h"

#include <algorithm>
#include <cstdint>

#include <memory>

#include <unicode/locid.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unicode/unistr.h>

#include "util/utf8.h"

namespace tolvane::text {
namespace {

// Length of a White_Space character starting at `p` (0 when none).
std::size_t leading_space_length(const unsigned char* p, std::size_t n) {
    const unsigned char c = p[0];
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c < 0xC2) return 0;
    if (c == 0xC2 && n >= 2 && (p[1] == 0x85 || p[1] == 0xA0)) return 2;
    if (n < 3) return 0;
    if (c == 0xE1 && p[1] == 0x9A && p[2] == 0x80) return 3;
    if (c == 0xE2 && p[1] == 0x80) {
        const unsigned char t = p[2];
        return (t >= 0x80 && t <= 0x8A) || t == 0xA8 || t == 0xA9 || t == 0xAF ? 3 : 0;
    }
    if (c == 0xE2 && p[1] == 0x81 && p[2] == 0x9F) return 3;
    if (c == 0xE3 && p[1] == 0x80 && p[2] == 0x80) return 3;
    return 0;
}

// Length of a White_Space character ending at `end` (0 when none).
std::size_t trailing_space_length(const unsigned char* begin, const unsigned char* end) {
    const std::size_t n = static_cast<std::size_t>(end - begin);
    const unsigned char c = end[-1];
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c < 0x80) return 0;
    if (n >= 2 && end[-2] == 0xC2 && (c == 0x85 || c == 0xA0)) return 2;
    if (n >= 3 && leading_space_length(end - 3, 3) == 3) return 3;
    return 0;
}

// `name` with every character that is neither a Unicode letter or digit nor one of the ASCII
// characters in `kept` replaced by one "_"; invalid UTF-8 is decoded lossily first.
std::string underscore_all_but_alnum(std::string_view name, std::string_view kept) {
    const std::string valid = utf8::is_valid(name) ? std::string(name) : utf8::decode_lossy(name);
    std::string out;
    out.reserve(valid.size());
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(valid.size());
    while (i < length) {
        const std::int32_t start = i;
        UChar32 cp = 0;
        U8_NEXT(valid.data(), i, length, cp);
        const bool keep = cp >= 0 && (u_isalnum(cp) || (cp < 0x80 && kept.find(static_cast<char>(cp)) != std::string_view::npos));
        if (keep) {
            out.append(valid, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
        } else {
            out += '_';
        }
    }
    return out;
}

}  // namespace


bool is_unicode_whitespace(char32_t cp) {
    switch (cp) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view trim_start(std::string_view text) {
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = begin + text.size();
    while (begin < end) {
        const std::size_t n = leading_space_length(begin, static_cast<std::size_t>(end - begin));
        if (n == 0) break;
        begin += n;
    }
    return {reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin)};
}

std::string_view trim_end(std::string_view text) {
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = begin + text.size();
    while (end > begin) {
        const std::size_t n = trailing_space_length(begin, end);
        if (n == 0) break;
        end -= n;
    }
    return {reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin)};
}

std::string_view trim(std::string_view text) {
    if (text.empty()) return text;
    // Most cells start and end with a printable ASCII character: CSV reading trims every cell.
    const auto first = static_cast<unsigned char>(text.front());
    const auto last = static_cast<unsigned char>(text.back());
    if (first > 0x20 && first < 0x7F && last > 0x20 && last < 0x7F) return text;
    return trim_end(trim_start(text));
}

std::string to_lower(std::string_view text) {
    bool ascii = true;
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) return to_lower_ascii(text);
    std::string valid = utf8::is_valid(text) ? std::string(text) : utf8::decode_lossy(text);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

void to_lower_into(std::string_view text, std::string& out) {
    bool ascii = true;
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        out.resize(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        return;
    }
    // Invalid text is decoded lossily first, as to_lower does; that rare case may allocate.
    if (!utf8::is_valid(text)) {
        out = to_lower(text);
        return;
    }
    // One case map per thread, kept for the thread's life: opening one per text would allocate.
    struct Close {
        void operator()(UCaseMap* map) const { ucasemap_close(map); }
    };
    thread_local std::unique_ptr<UCaseMap, Close> map = [] {
        UErrorCode status = U_ZERO_ERROR;
        return std::unique_ptr<UCaseMap, Close>(ucasemap_open("", 0, &status));
    }();
    if (!map || text.size() > 0x3FFFFFFF) {
        out = to_lower(text);
        return;
    }
    // Lower-casing seldom changes the length much; on overflow the case map names what it needs.
    std::size_t room = text.size() + text.size() / 2 + 16;
    for (int attempt = 0; attempt < 3; ++attempt) {
        out.resize(room);
        UErrorCode status = U_ZERO_ERROR;
        const int32_t written = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                                     static_cast<int32_t>(text.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            room = static_cast<std::size_t>(written) + 1;
            continue;
        }
        if (U_FAILURE(status)) break;
        out.resize(static_cast<std::size_t>(written));
        return;
    }
    out = to_lower(text);
}

std::string folder_name_part(std::string_view name) {
    std::string part = underscore_all_but_alnum(name, "_-");
    part.resize(utf8::truncate_bytes(part, kNamePartMaxBytes).size());
    return part;
}

std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = to_lower_ascii(c);
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (to_lower_ascii(a[i]) != to_lower_ascii(b[i])) return false;
    return true;
}

std::string letters_and_digits(std::string_view name) { return underscore_all_but_alnum(name, ""); }

}  // namespace tolvane::text
