#pragma once
// Strict standard Base64 (RFC 4648 alphabet, "=" padding to a multiple of four, no white space,
// no line breaks, unused bits zero). Decoding failures are values, never exceptions.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace tolvane::base64 {

std::string encode(std::string_view bytes);
std::string encode(std::span<const std::uint8_t> bytes);

// Errors, the first fault in reading order: "Invalid symbol {byte}, offset {i}." (a byte outside
// the alphabet, or a symbol after "="), "Invalid input length: {n}" (n symbols before the padding
// cannot end a quantum), "Invalid padding" (not the canonical amount of "="), "Invalid last symbol
// {byte}, offset {i}." (non-zero unused bits).
Result<std::string> decode(std::string_view text);
Result<std::vector<std::uint8_t>> decode_bytes(std::string_view text);

}  // namespace tolvane::base64
