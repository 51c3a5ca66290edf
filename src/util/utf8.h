#pragma once
// UTF-8 helpers: validation, lossy decoding and cutting texts at character boundaries.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::utf8 {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid(std::string_view bytes);

// Length of the longest valid prefix; equals bytes.size() for valid input.
std::size_t valid_prefix_length(std::string_view bytes);

// Decodes bytes, replacing each maximal invalid subsequence by U+FFFD (the usual lossy rule).
std::string decode_lossy(std::string_view bytes);

// The longest prefix of `text` (valid UTF-8) that has at most `max_bytes` bytes and does not end
// inside a character.
std::string_view truncate_bytes(std::string_view text, std::size_t max_bytes);

// The prefix of `text` (valid UTF-8) holding at most `max_chars` characters (code points).
std::string_view truncate_chars(std::string_view text, std::size_t max_chars);

// Number of code points of valid UTF-8 text.
std::size_t char_count(std::string_view text);

// Decodes the code point at `pos` of valid UTF-8 text and advances `pos`.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// Appends the UTF-8 encoding of `cp` (a Unicode scalar value).
void append(std::string& out, char32_t cp);

}  // namespace tolvane::utf8
