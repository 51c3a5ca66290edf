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

// decode() of a text handed over in pieces, for a text too large to hold: the same bytes and the
// same first fault with the same offsets (counted from the start of the whole text), whatever the
// cut between pieces. Bytes are handed out as each quantum of four symbols completes.
class StreamDecoder {
public:
    // Appends the bytes that `piece` completes to `out`; false once a fault was found.
    bool feed(std::string_view piece, std::string& out);
    // The end of the text: appends the last bytes; false when the text is not Base64.
    bool finish(std::string& out);
    // The fault, as decode() words it; empty while there is none.
    const std::string& error() const { return m_error; }

private:
    bool fail(std::string text);

    std::uint64_t m_read = 0;                        // symbols and padding so far
    std::uint64_t m_padding_at = ~std::uint64_t{0};  // offset of the first "="
    std::uint32_t m_quantum = 0;                     // the symbols of the quantum under way
    int m_held = 0;                                  // how many
    unsigned char m_last = 0;                        // the last symbol before the padding
    std::string m_error;
};

}  // namespace tolvane::base64
