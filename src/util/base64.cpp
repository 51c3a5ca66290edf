/*
 * Turns bytes into padded Base64 text and back. encode() works on groups of three bytes; decoding
 * goes through the kDecode table, either for a whole text in decode_into(), which both decode
 * functions share, or in pieces through StreamDecoder. A stream is fed its pieces in order and
 * then finished, since the checks on length, padding and spare bits need the total. Both decoders
 * make the same checks in the same order, so a change to one belongs in the other too.
 */
#include "util/base64.h"

#include <optional>

#include <fmt/format.h>

namespace tolvane::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kAlphabet: the 6-bit value of each symbol byte, -1 for other bytes. "=" is -1
// too, so the decoders must single it out themselves.
struct DecodeTable {
    signed char value[256];
    constexpr DecodeTable() : value() {
        for (int i = 0; i < 256; ++i) value[i] = -1;
        for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
    }
};
constexpr DecodeTable kDecode;

}  // namespace

std::string encode(std::string_view bytes) {
    std::string out;
    // Rounded up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 symbols.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes make 24 bits, cut into four 6-bit indexes from the top: "Man" is 0x4D616E,
        // indexes 19, 22, 5 and 46, so "TWFu".
        std::uint32_t n = (std::uint32_t{s[i]} << 16) | (std::uint32_t{s[i + 1]} << 8) | s[i + 2];
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(kAlphabet[(n >> 6) & 63]);
        out.push_back(kAlphabet[n & 63]);
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        // One byte fills two symbols, the last four bits zero: "M" gives "TQ==".
        std::uint32_t n = std::uint32_t{s[i]} << 16;
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out += "==";
    } else if (rest == 2) {
        std::uint32_t n = (std::uint32_t{s[i]} << 16) | (std::uint32_t{s[i + 1]} << 8);
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(kAlphabet[(n >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

std::string encode(std::span<const std::uint8_t> bytes) {
    return encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

namespace {

// Appends the decoded bytes to `out`, or gives the description of the first fault.
template <class Out>
std::optional<std::string> decode_into(std::string_view text, Out& out) {
    std::size_t symbols = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '=') {
            symbols = i;
            break;
        }
        if (kDecode.value[c] < 0) return fmt::format("Invalid symbol {}, offset {}.", c, i);
    }
    // Padding may only end the text.
    for (std::size_t i = symbols; i < text.size(); ++i) {
        if (text[i] != '=') return fmt::format("Invalid symbol {}, offset {}.", 61, symbols);
    }
    if (symbols % 4 == 1) return fmt::format("Invalid input length: {}", symbols);
    const std::size_t padding = text.size() - symbols;
    // Two symbols in the last quantum need two "=", three need one; the outer % 4 turns 4 into 0
    // for a full quantum.
    if (padding != (4 - symbols % 4) % 4) return std::string("Invalid padding");

    out.reserve(symbols * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        // Older bits fall off the top of acc; fewer than 8 are still pending here, so none that
        // count are lost.
        acc = (acc << 6) | static_cast<std::uint32_t>(kDecode.value[static_cast<unsigned char>(text[i])]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<typename Out::value_type>((acc >> bits) & 0xFF));
        }
    }
    // The spare low bits of the last symbol must be zero, or two texts would decode alike.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
        // "TR==" ends here: 12 bits less one byte leave 4, and R is 17, so the spare bits are
        // 0001.
        unsigned char last = static_cast<unsigned char>(text[symbols - 1]);
        return fmt::format("Invalid last symbol {}, offset {}.", last, symbols - 1);
    }
    return std::nullopt;
}

}  // namespace

Result<std::string> decode(std::string_view text) {
    std::string out;
    if (auto fault = decode_into(text, out)) return unexpected(std::move(*fault));
    return out;
}

Result<std::vector<std::uint8_t>> decode_bytes(std::string_view text) {
    std::vector<std::uint8_t> out;
    if (auto fault = decode_into(text, out)) return unexpected(std::move(*fault));
    return out;
}

bool StreamDecoder::fail(std::string text) {
    m_error = std::move(text);
    return false;
}

// Carries an unfinished quantum over in m_quantum and m_held, so pieces may be cut anywhere. On a
// fault, the bytes of quanta completed before it are already in `out`.
bool StreamDecoder::feed(std::string_view piece, std::string& out) {
    if (!m_error.empty()) return false;
    const auto* s = reinterpret_cast<const unsigned char*>(piece.data());
    const std::size_t n = piece.size();
    std::size_t i = 0;
    if (m_padding_at == ~std::uint64_t{0}) {
        out.reserve(out.size() + (n / 4 + 1) * 3);
        for (; i < n; ++i) {
            const unsigned char c = s[i];
            const signed char v = kDecode.value[c];
            if (v < 0) {
                if (c == '=') break;
                return fail(fmt::format("Invalid symbol {}, offset {}.", c, m_read + i));
            }
            m_quantum = (m_quantum << 6) | static_cast<std::uint32_t>(v);
            if (++m_held == 4) {
                out.push_back(static_cast<char>((m_quantum >> 16) & 0xFF));
                out.push_back(static_cast<char>((m_quantum >> 8) & 0xFF));
                out.push_back(static_cast<char>(m_quantum & 0xFF));
                m_quantum = 0;
                m_held = 0;
            }
            m_last = c;
        }
        if (i == n) {
            m_read += n;
            return true;
        }
        // m_read does not include this piece yet, so the sum is the offset in the whole text.
        m_padding_at = m_read + i;
    }
    // Padding may only end the text.
    for (; i < n; ++i) {
        if (s[i] != '=') return fail(fmt::format("Invalid symbol {}, offset {}.", 61, m_padding_at));
    }
    m_read += n;
    return true;
}

bool StreamDecoder::finish(std::string& out) {
    if (!m_error.empty()) return false;
    const bool padded = m_padding_at != ~std::uint64_t{0};
    const std::uint64_t symbols = padded ? m_padding_at : m_read;
    // m_held equals symbols % 4, so past this check it is 0, 2 or 3.
    if (symbols % 4 == 1) return fail(fmt::format("Invalid input length: {}", symbols));
    if (m_read - symbols != (4 - symbols % 4) % 4) return fail("Invalid padding");
    // Two symbols hold 12 bits, a byte and 4 spare; three hold 18, two bytes and 2 spare.
    if (m_held == 2) {
        if ((m_quantum & 0xF) != 0) return fail(fmt::format("Invalid last symbol {}, offset {}.", m_last, symbols - 1));
        out.push_back(static_cast<char>((m_quantum >> 4) & 0xFF));
    } else if (m_held == 3) {
        if ((m_quantum & 0x3) != 0) return fail(fmt::format("Invalid last symbol {}, offset {}.", m_last, symbols - 1));
        out.push_back(static_cast<char>((m_quantum >> 10) & 0xFF));
        out.push_back(static_cast<char>((m_quantum >> 2) & 0xFF));
    }
    // m_read and m_padding_at keep their values, so another text needs a new decoder.
    m_quantum = 0;
    m_held = 0;
    return true;
}

}  // namespace tolvane::base64
