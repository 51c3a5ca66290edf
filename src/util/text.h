#pragma once
// Text helpers shared across the application: Unicode white-space trimming, lower-casing and
// splitting at a separator.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::text {

// True for the Unicode White_Space characters (tab to carriage return, space, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_unicode_whitespace(char32_t cp);

// `text` (valid UTF-8) without Unicode white space at either end / at the start / at the end.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Full Unicode lower-casing, locale independent (one character may become several, a final
// capital sigma becomes a final small sigma). Invalid UTF-8 is decoded lossily first.
std::string to_lower(std::string_view text);

// The lower-casing of one character as to_lower does it wherever it stands: written into `out`
// (one or two characters), their count returned. 0 for the capital sigma, whose lower case
// depends on its neighbours (final or not).
inline constexpr char32_t kCapitalSigma = 0x03A3;
std::size_t lower_char(char32_t cp, char32_t out[2]);

// The same lower-casing written into `out`, whose memory is reused from call to call (no
// allocation once it has grown to the longest text): for loops over many texts.
void to_lower_into(std::string_view text, std::string& out);

// The longest name part of a file or folder that the program makes from a user's text: file
// systems take names of at most 255 bytes, and a suffix ("_2", "_20240131.zip") must still fit.
inline constexpr std::size_t kNamePartMaxBytes = 240;

// Full Unicode upper-casing, locale independent (one character may become several: ß → SS).
// Invalid UTF-8 is decoded lossily first.
std::string to_upper(std::string_view text);

// The name part of a project's data folder: every character that is neither a Unicode letter or
// digit nor "_" nor "-" becomes one "_" (accented letters stay), cut to kNamePartMaxBytes at a
// character boundary. Invalid UTF-8 is decoded lossily.
std::string folder_name_part(std::string_view name);

// ASCII-only lower-casing (for protocol tokens such as host names, header names and file names
// compared as a case-insensitive file system would); other bytes are kept as they are.
std::string to_lower_ascii(std::string_view text);
constexpr char to_lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// True when `a` and `b` are equal once ASCII letters are lower-cased.
bool iequals_ascii(std::string_view a, std::string_view b);

// A name fit for a proposed file name: every character that is not a Unicode letter or digit
// becomes one "_" (accented letters and other scripts stay). Invalid UTF-8 is decoded lossily.
std::string letters_and_digits(std::string_view name);

// Calls `fn(part)` for each part of `text` between the separators, in order: n separators give
// n + 1 parts, so an empty text gives one empty part and a trailing separator a trailing empty
// part. The parts point into `text`.
template <class Fn>
void for_each_part(std::string_view text, char separator, Fn&& fn) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            fn(text.substr(start));
            return;
        }
        fn(text.substr(start, end - start));
        start = end + 1;
    }
}

// The parts for_each_part gives, as a list.
std::vector<std::string_view> split(std::string_view text, char separator);

}  // namespace tolvane::text
