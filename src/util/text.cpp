/*
 * Trims, changes case, replaces characters and splits UTF-8 text, independent of the locale. The
 * case and name functions first repair broken input with utf8::decode_lossy, because their loops
 * decode with utf8::next_code_point, which checks nothing. Lower-casing takes a short path for
 * ASCII and otherwise looks at the neighbours of each capital sigma; upper-casing consults a table
 * of one-to-many mappings before asking utf8proc. Trimming and splitting return views into the
 * caller's text, which must outlive them.
 */
#include "util/text.h"

#include <algorithm>
#include <cstdint>

#include <iterator>
#include <utility>

#include <utf8proc.h>

#include "util/utf8.h"

namespace tolvane::text {
namespace {

// Length of a White_Space character starting at `p` (0 when none).
std::size_t leading_space_length(const unsigned char* p, std::size_t n) {
    // Reads p[0] without a check, so n must be at least 1; trim_start loops only while bytes
    // remain.
    const unsigned char c = p[0];
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    // Continuation bytes and 0xC0, 0xC1 start no valid character.
    if (c < 0xC2) return 0;
    // The two-byte cases are U+0085 (C2 85) and U+00A0 (C2 A0).
    if (c == 0xC2 && n >= 2 && (p[1] == 0x85 || p[1] == 0xA0)) return 2;
    // The remaining white space takes three bytes each, so this check covers the reads of p[1] and
    // p[2] below.
    if (n < 3) return 0;
    if (c == 0xE1 && p[1] == 0x9A && p[2] == 0x80) return 3;
    if (c == 0xE2 && p[1] == 0x80) {
        // After E2 80, the third byte 80..8A gives U+2000..U+200A, A8 and A9 give U+2028 and
        // U+2029, and AF gives U+202F.
        const unsigned char t = p[2];
        return (t >= 0x80 && t <= 0x8A) || t == 0xA8 || t == 0xA9 || t == 0xAF ? 3 : 0;
    }
    if (c == 0xE2 && p[1] == 0x81 && p[2] == 0x9F) return 3;
    if (c == 0xE3 && p[1] == 0x80 && p[2] == 0x80) return 3;
    return 0;
}

// Length of a White_Space character ending at `end` (0 when none).
std::size_t trailing_space_length(const unsigned char* begin, const unsigned char* end) {
    // The range must not be empty, since end[-1] is read next.
    const std::size_t n = static_cast<std::size_t>(end - begin);
    const unsigned char c = end[-1];
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c < 0x80) return 0;
    if (n >= 2 && end[-2] == 0xC2 && (c == 0x85 || c == 0xA0)) return 2;
    // Runs the forward matcher on the last three bytes. Only a match of all three ends at `end`:
    // for a space followed by é (20 C3 A9) the matcher returns 1 for the space, which must not
    // count as trailing.
    if (n >= 3 && leading_space_length(end - 3, 3) == 3) return 3;
    return 0;
}

// Cased characters without a case mapping of their own (Other_Lowercase, Other_Uppercase).
constexpr std::pair<char32_t, char32_t> kOtherCased[] = {
    {0x00AA, 0x00AA},   {0x00BA, 0x00BA},   {0x02B0, 0x02B8},   {0x02C0, 0x02C1},   {0x02E0, 0x02E4},
    {0x037A, 0x037A},   {0x10FC, 0x10FC},   {0x1D2C, 0x1D6A},   {0x1D78, 0x1D78},   {0x1D9B, 0x1DBF},
    {0x2071, 0x2071},   {0x207F, 0x207F},   {0x2090, 0x209C},   {0x2C7C, 0x2C7D},   {0xA69C, 0xA69D},
    {0xA770, 0xA770},   {0xA7F2, 0xA7F4},   {0xA7F8, 0xA7F9},   {0xAB5C, 0xAB5F},   {0xAB69, 0xAB69},
    {0x10780, 0x10780}, {0x10783, 0x10785}, {0x10787, 0x107B0}, {0x107B2, 0x107BA}, {0x1E030, 0x1E06D},
    {0x1F130, 0x1F149}, {0x1F150, 0x1F169}, {0x1F170, 0x1F189},
};

// Case-ignorable characters outside the ignorable general categories: the Word_Break
// MidLetter, MidNumLet and Single_Quote characters.
constexpr char32_t kMidWord[] = {0x0027, 0x002E, 0x003A, 0x00B7, 0x0387, 0x055F, 0x05F4, 0x2018, 0x2019,
                                 0x2024, 0x2027, 0xFE13, 0xFE52, 0xFE55, 0xFF07, 0xFF0E, 0xFF1A};

// Upper-case mappings of one character to several (SpecialCasing, unconditional), sorted.
struct MultiUpper {
    char32_t cp;
    // Shorter mappings are padded with 0, which to_upper skips.
    char32_t to[3];
};
// to_upper searches this table by halves, so a new row must go in at its place by ascending cp;
// out of order, it or other rows could be missed.
constexpr MultiUpper kMultiUpper[] = {
    {0x00DF, {0x0053, 0x0053, 0}},      {0x0149, {0x02BC, 0x004E, 0}},      {0x01F0, {0x004A, 0x030C, 0}},
    {0x0390, {0x0399, 0x0308, 0x0301}}, {0x03B0, {0x03A5, 0x0308, 0x0301}}, {0x0587, {0x0535, 0x0552, 0}},
    {0x1E96, {0x0048, 0x0331, 0}},      {0x1E97, {0x0054, 0x0308, 0}},      {0x1E98, {0x0057, 0x030A, 0}},
    {0x1E99, {0x0059, 0x030A, 0}},      {0x1E9A, {0x0041, 0x02BE, 0}},      {0x1F50, {0x03A5, 0x0313, 0}},
    {0x1F52, {0x03A5, 0x0313, 0x0300}}, {0x1F54, {0x03A5, 0x0313, 0x0301}}, {0x1F56, {0x03A5, 0x0313, 0x0342}},
    {0x1F80, {0x1F08, 0x0399, 0}},      {0x1F81, {0x1F09, 0x0399, 0}},      {0x1F82, {0x1F0A, 0x0399, 0}},
    {0x1F83, {0x1F0B, 0x0399, 0}},      {0x1F84, {0x1F0C, 0x0399, 0}},      {0x1F85, {0x1F0D, 0x0399, 0}},
    {0x1F86, {0x1F0E, 0x0399, 0}},      {0x1F87, {0x1F0F, 0x0399, 0}},      {0x1F88, {0x1F08, 0x0399, 0}},
    {0x1F89, {0x1F09, 0x0399, 0}},      {0x1F8A, {0x1F0A, 0x0399, 0}},      {0x1F8B, {0x1F0B, 0x0399, 0}},
    {0x1F8C, {0x1F0C, 0x0399, 0}},      {0x1F8D, {0x1F0D, 0x0399, 0}},      {0x1F8E, {0x1F0E, 0x0399, 0}},
    {0x1F8F, {0x1F0F, 0x0399, 0}},      {0x1F90, {0x1F28, 0x0399, 0}},      {0x1F91, {0x1F29, 0x0399, 0}},
    {0x1F92, {0x1F2A, 0x0399, 0}},      {0x1F93, {0x1F2B, 0x0399, 0}},      {0x1F94, {0x1F2C, 0x0399, 0}},
    {0x1F95, {0x1F2D, 0x0399, 0}},      {0x1F96, {0x1F2E, 0x0399, 0}},      {0x1F97, {0x1F2F, 0x0399, 0}},
    {0x1F98, {0x1F28, 0x0399, 0}},      {0x1F99, {0x1F29, 0x0399, 0}},      {0x1F9A, {0x1F2A, 0x0399, 0}},
    {0x1F9B, {0x1F2B, 0x0399, 0}},      {0x1F9C, {0x1F2C, 0x0399, 0}},      {0x1F9D, {0x1F2D, 0x0399, 0}},
    {0x1F9E, {0x1F2E, 0x0399, 0}},      {0x1F9F, {0x1F2F, 0x0399, 0}},      {0x1FA0, {0x1F68, 0x0399, 0}},
    {0x1FA1, {0x1F69, 0x0399, 0}},      {0x1FA2, {0x1F6A, 0x0399, 0}},      {0x1FA3, {0x1F6B, 0x0399, 0}},
    {0x1FA4, {0x1F6C, 0x0399, 0}},      {0x1FA5, {0x1F6D, 0x0399, 0}},      {0x1FA6, {0x1F6E, 0x0399, 0}},
    {0x1FA7, {0x1F6F, 0x0399, 0}},      {0x1FA8, {0x1F68, 0x0399, 0}},      {0x1FA9, {0x1F69, 0x0399, 0}},
    {0x1FAA, {0x1F6A, 0x0399, 0}},      {0x1FAB, {0x1F6B, 0x0399, 0}},      {0x1FAC, {0x1F6C, 0x0399, 0}},
    {0x1FAD, {0x1F6D, 0x0399, 0}},      {0x1FAE, {0x1F6E, 0x0399, 0}},      {0x1FAF, {0x1F6F, 0x0399, 0}},
    {0x1FB2, {0x1FBA, 0x0399, 0}},      {0x1FB3, {0x0391, 0x0399, 0}},      {0x1FB4, {0x0386, 0x0399, 0}},
    {0x1FB6, {0x0391, 0x0342, 0}},      {0x1FB7, {0x0391, 0x0342, 0x0399}}, {0x1FBC, {0x0391, 0x0399, 0}},
    {0x1FC2, {0x1FCA, 0x0399, 0}},      {0x1FC3, {0x0397, 0x0399, 0}},      {0x1FC4, {0x0389, 0x0399, 0}},
    {0x1FC6, {0x0397, 0x0342, 0}},      {0x1FC7, {0x0397, 0x0342, 0x0399}}, {0x1FCC, {0x0397, 0x0399, 0}},
    {0x1FD2, {0x0399, 0x0308, 0x0300}}, {0x1FD3, {0x0399, 0x0308, 0x0301}}, {0x1FD6, {0x0399, 0x0342, 0}},
    {0x1FD7, {0x0399, 0x0308, 0x0342}}, {0x1FE2, {0x03A5, 0x0308, 0x0300}}, {0x1FE3, {0x03A5, 0x0308, 0x0301}},
    {0x1FE4, {0x03A1, 0x0313, 0}},      {0x1FE6, {0x03A5, 0x0342, 0}},      {0x1FE7, {0x03A5, 0x0308, 0x0342}},
    {0x1FF2, {0x1FFA, 0x0399, 0}},      {0x1FF3, {0x03A9, 0x0399, 0}},      {0x1FF4, {0x038F, 0x0399, 0}},
    {0x1FF6, {0x03A9, 0x0342, 0}},      {0x1FF7, {0x03A9, 0x0342, 0x0399}}, {0x1FFC, {0x03A9, 0x0399, 0}},
    {0xFB00, {0x0046, 0x0046, 0}},      {0xFB01, {0x0046, 0x0049, 0}},      {0xFB02, {0x0046, 0x004C, 0}},
    {0xFB03, {0x0046, 0x0046, 0x0049}}, {0xFB04, {0x0046, 0x0046, 0x004C}}, {0xFB05, {0x0053, 0x0054, 0}},
    {0xFB06, {0x0053, 0x0054, 0}},      {0xFB13, {0x0544, 0x0546, 0}},      {0xFB14, {0x0544, 0x0535, 0}},
    {0xFB15, {0x0544, 0x053B, 0}},      {0xFB16, {0x054E, 0x0546, 0}},      {0xFB17, {0x0544, 0x053D, 0}},
};

bool is_cased(char32_t cp) {
    const auto c = static_cast<utf8proc_int32_t>(cp);
    const utf8proc_category_t category = utf8proc_category(c);
    if (category == UTF8PROC_CATEGORY_LU || category == UTF8PROC_CATEGORY_LL || category == UTF8PROC_CATEGORY_LT)
        return true;
    // A simple mapping in either direction also marks characters outside the letter categories as
    // cased, such as the Roman numeral U+2160, whose lower case is U+2170.
    if (utf8proc_tolower(c) != c || utf8proc_toupper(c) != c) return true;
    for (const auto& [first, last] : kOtherCased)
        if (cp >= first && cp <= last) return true;
    return false;
}

// Decides which characters is_final_sigma looks past: marks, format characters, modifier letters
// and symbols by category, and word-internal punctuation such as the apostrophe by table.
bool is_case_ignorable(char32_t cp) {
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
        case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_ME:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_SK:
            return true;
        default:
            return std::find(std::begin(kMidWord), std::end(kMidWord), cp) != std::end(kMidWord);
    }
}

// Start of the character that ends at `end` in valid UTF-8 text.
std::size_t previous_start(std::string_view text, std::size_t end) {
    // `end` must be greater than 0. Continuation bytes (10xxxxxx) are stepped over backwards: for
    // "aé" and end 3, pos goes from 2 to 1, where é starts.
    std::size_t pos = end - 1;
    while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
    return pos;
}

// Final_Sigma: the capital sigma at [start, end) follows a cased letter and precedes none, with
// case-ignorable characters skipped on both sides.
bool is_final_sigma(std::string_view text, std::size_t start, std::size_t end) {
    // In "ΟΔΟΣ" the last letter follows Ο and nothing comes after, so it is final; the first
    // letter of "ΣΑΣ" has nothing before it and is not, nor is a sigma standing alone.
    bool preceded = false;
    for (std::size_t pos = start; pos > 0;) {
        pos = previous_start(text, pos);
        // next_code_point advances the position it is given, so it gets a copy; pos has to stay at
        // the character's start for the next step back.
        std::size_t next = pos;
        const char32_t cp = utf8::next_code_point(text, next);
        // Tested before is_cased, because some characters are both: U+02B0 is a modifier letter
        // and also listed in kOtherCased, and it is skipped here.
        if (is_case_ignorable(cp)) continue;
        preceded = is_cased(cp);
        break;
    }
    if (!preceded) return false;
    for (std::size_t pos = end; pos < text.size();) {
        const char32_t cp = utf8::next_code_point(text, pos);
        if (is_case_ignorable(cp)) continue;
        return !is_cased(cp);
    }
    // The text ended with nothing but ignorable characters after the sigma, so no cased letter
    // follows.
    return true;
}

// One character lower-cased (lower_char); defined here so that the loops below inline it.
inline std::size_t lower_one(char32_t cp, char32_t out[2]) {
    if (cp < 0x80) {
        out[0] = static_cast<char32_t>(to_lower_ascii(static_cast<char>(cp)));
        return 1;
    }
    // utf8proc_tolower returns a single code point and so cannot give this two-character result.
    if (cp == 0x0130) {  // İ: i and a combining dot above
        out[0] = U'i';
        out[1] = 0x0307;
        return 2;
    }
    // Leaves `out` untouched; a caller that gets 0 must choose the sigma form from the surrounding
    // text.
    if (cp == kCapitalSigma) return 0;
    out[0] = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp)));
    return 1;
}

// Full lower-casing of valid UTF-8 into `out` (cleared first, its memory kept).
void lower_valid_into(std::string_view text, std::string& out) {
    // `text` must not point into `out`, which is emptied before `text` is read.
    out.clear();
    // Just a starting size, since lower-casing can lengthen text: İ takes two bytes, its lower
    // case three.
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Kept because decoding moves pos past the character, and is_final_sigma needs both of its
        // ends.
        const std::size_t start = pos;
        const char32_t cp = utf8::next_code_point(text, pos);
        if (cp < 0x80) {
            out.push_back(to_lower_ascii(static_cast<char>(cp)));
        } else if (cp == kCapitalSigma) {
            // Sigma has to be caught before lower_one, whose count of 0 would drop the letter from
            // the output.
            utf8::append(out, is_final_sigma(text, start, pos) ? 0x03C2 : 0x03C3);
        } else {
            char32_t lowered[2];
            const std::size_t n = lower_one(cp, lowered);
            for (std::size_t i = 0; i < n; ++i) utf8::append(out, lowered[i]);
        }
    }
}

bool is_ascii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// General categories L* and Nd.
bool is_letter_or_digit(char32_t cp) {
    // The range test relies on utf8proc numbering the letter categories LU, LL, LT, LM and LO
    // consecutively. Combining marks fall outside it, so an e followed by U+0301 becomes "e_",
    // while the single character é stays.
    const utf8proc_category_t category = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
    return (category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_LO) || category == UTF8PROC_CATEGORY_ND;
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
        std::size_t next = static_cast<std::size_t>(i);
        const char32_t cp = utf8::next_code_point(valid, next);
        i = static_cast<std::int32_t>(next);
        // The cp < 0x80 test guards the cast to char: without it U+205F would be cut to 0x5F and
        // pass for "_".
        const bool keep =
            is_letter_or_digit(cp) || (cp < 0x80 && kept.find(static_cast<char>(cp)) != std::string_view::npos);
        if (keep) {
            // A kept character is copied as its original bytes, with no re-encoding.
            out.append(valid, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
        } else {
            // One underscore per character, not per byte, and runs are not merged: "a€b" gives
            // "a_b", and "a  b" with two spaces gives "a__b".
            out += '_';
        }
    }
    return out;
}

}  // namespace

std::size_t lower_char(char32_t cp, char32_t out[2]) { return lower_one(cp, out); }

// The same set as the byte patterns in leading_space_length, here by code point; a change to one
// needs the same change in the other.
bool is_unicode_whitespace(char32_t cp) {
    switch (cp) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view trim_start(std::string_view text) {
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = begin + text.size();
    // Text that is all white space runs to the end and gives an empty view; so does empty text,
    // without any read.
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
    // Keeps trailing_space_length from being called on an empty range.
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
    // A byte in 0x21..0x7E is neither white space nor part of a multi-byte character, so with one
    // at each end there is nothing to trim. Any other byte, including every non-ASCII one, goes
    // the full way.
    if (first > 0x20 && first < 0x7F && last > 0x20 && last < 0x7F) return text;
    return trim_end(trim_start(text));
}

std::string to_lower(std::string_view text) {
    // ASCII is valid UTF-8 and maps byte for byte, so this path skips both validation and
    // decoding.
    if (is_ascii(text)) return to_lower_ascii(text);
    std::string out;
    if (utf8::is_valid(text)) {
        lower_valid_into(text, out);
    } else {
        // The decoded temporary lives until the end of this statement, so the view passed on stays
        // valid throughout the call.
        lower_valid_into(utf8::decode_lossy(text), out);
    }
    return out;
}

void to_lower_into(std::string_view text, std::string& out) {
    if (is_ascii(text)) {
        // Resizing within the existing capacity does not allocate, and each byte is then
        // overwritten.
        out.resize(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) out[i] = to_lower_ascii(text[i]);
        return;
    }
    // Invalid text is decoded lossily first, as to_lower does; that rare case may allocate.
    if (!utf8::is_valid(text)) {
        out = to_lower(text);
        return;
    }
    lower_valid_into(text, out);
}

std::string to_upper(std::string_view text) {
    const std::string valid = utf8::is_valid(text) ? std::string(text) : utf8::decode_lossy(text);
    std::string out;
    out.reserve(valid.size());
    std::size_t pos = 0;
    while (pos < valid.size()) {
        const char32_t cp = utf8::next_code_point(valid, pos);
        // Finds the first row whose cp is not below the character; the equality test that follows
        // tells a real match from a mere neighbour. For "straße", ß matches the row 0x00DF and
        // appends S twice, giving "STRASSE".
        const auto* multi = std::lower_bound(std::begin(kMultiUpper), std::end(kMultiUpper), cp,
                                             [](const MultiUpper& m, char32_t c) { return m.cp < c; });
        if (multi != std::end(kMultiUpper) && multi->cp == cp) {
            for (char32_t to : multi->to)
                if (to != 0) utf8::append(out, to);
        } else {
            // Characters with no upper case come back from utf8proc_toupper unchanged.
            utf8::append(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(cp))));
        }
    }
    return out;
}

std::string folder_name_part(std::string_view name) {
    std::string part = underscore_all_but_alnum(name, "_-");
    // The truncated view points into `part` itself, so only its size is used. For one "a" followed
    // by 120 é (241 bytes), byte 240 lies inside the last é, so the cut moves back to 239.
    part.resize(utf8::truncate_bytes(part, kNamePartMaxBytes).size());
    return part;
}

std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = to_lower_ascii(c);
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    // ASCII lower-casing keeps lengths, so texts of different size cannot match; the check also
    // lets the loop index `b` by the size of `a`.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (to_lower_ascii(a[i]) != to_lower_ascii(b[i])) return false;
    return true;
}

// Applies no length limit, unlike folder_name_part.
std::string letters_and_digits(std::string_view name) { return underscore_all_but_alnum(name, ""); }

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    // For "a,,b" and a comma this collects "a", an empty view and "b".
    for_each_part(text, separator, [&](std::string_view part) { parts.push_back(part); });
    return parts;
}

}  // namespace tolvane::text
