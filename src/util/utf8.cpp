/*
 * Validates, repairs, cuts, counts, decodes and encodes UTF-8 in byte strings. Checking rests on
 * lead_of, which turns a lead byte into the rules for the bytes after it; is_valid uses it
 * directly, the prefix and repair functions through sequence_at. The cutting, counting and
 * decoding functions look at bit patterns alone and expect valid text, so unknown bytes go through
 * is_valid or decode_lossy first.
 */
#include "util/utf8.h"

#include <cstdint>
#include <cstring>

namespace tolvane::utf8 {
namespace {

// Needs eight readable bytes at p. memcpy allows any alignment, and the mask tests the top bit of
// each byte, so byte order does not matter.
bool ascii_block(const unsigned char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return (word & 0x8080808080808080ULL) == 0;
}

}  // namespace

namespace {

// What a lead byte above ASCII asks of the bytes after it: how many follow, and the range of the
// first of them (the others are all 0x80..0xBF). Overlong forms, surrogates and code points past
// U+10FFFF are ruled out by these ranges.
struct Lead {
    std::size_t follow = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
};

// False for a byte that cannot start a sequence.
inline bool lead_of(unsigned char c, Lead& lead) {
    lead = {};
    // C0 and C1 are left out because they could only encode ASCII in two bytes.
    if (c >= 0xC2 && c <= 0xDF) {
        lead.follow = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        lead.follow = 2;
        // A lower second byte would be overlong: E0 9F BF would spell U+07FF, which fits in two
        // bytes.
        if (c == 0xE0) lead.lo = 0xA0;
        // ED A0 80 would be U+D800, the first surrogate.
        if (c == 0xED) lead.hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        lead.follow = 3;
        // F0 8F BF BF would spell U+FFFF, which fits in three bytes.
        if (c == 0xF0) lead.lo = 0x90;
        // F4 90 80 80 would be U+110000, just past the last code point.
        if (c == 0xF4) lead.hi = 0x8F;
    } else {
        return false;
    }
    return true;
}

// Length of the valid sequence starting at `i`, or 0 when the bytes there are not one.
// On failure `bad_len` is the length of the maximal invalid subsequence (at least 1).
std::size_t sequence_at(const unsigned char* s, std::size_t n, std::size_t i, std::size_t& bad_len) {
    unsigned char c = s[i];
    bad_len = 1;
    if (c < 0x80) return 1;
    Lead lead;
    if (!lead_of(c, lead)) return 0;
    const std::size_t need = lead.follow;
    for (std::size_t k = 1; k <= need; ++k) {
        // The text ends inside the character; the k bytes present form the bad run.
        if (i + k >= n) {
            bad_len = k;
            return 0;
        }
        unsigned char b = s[i + k];
        unsigned char l = k == 1 ? lead.lo : 0x80;
        unsigned char h = k == 1 ? lead.hi : 0xBF;
        // The offending byte is not counted, as it may start a character of its own: for E2 82 41,
        // bad_len is 2 and the "A" is read next.
        if (b < l || b > h) {
            bad_len = k;
            return 0;
        }
    }
    return need + 1;
}

}  // namespace

std::size_t valid_prefix_length(std::string_view bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        // Eight ASCII bytes at a time.
        if (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, s + i, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        std::size_t bad = 0;
        std::size_t len = sequence_at(s, n, i, bad);
        // Stops at the lead byte, so the prefix does not end inside a character, even when the
        // last one is merely incomplete.
        if (len == 0) return i;
        i += len;
    }
    return n;
}

bool is_valid(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = p + text.size();
    while (p < end) {
        // The length test comes first because the four blocks read 32 bytes. Shorter or mixed
        // stretches fall to the 8-byte step, then to single characters.
        if (end - p >= 32 && ascii_block(p) && ascii_block(p + 8) && ascii_block(p + 16) && ascii_block(p + 24)) {
            p += 32;
            continue;
        }
        if (end - p >= 8 && ascii_block(p)) {
            p += 8;
            continue;
        }
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        Lead lead;
        if (!lead_of(c, lead)) return false;
        const std::size_t len = lead.follow + 1;
        // Must precede the reads of the following bytes, which could otherwise run past the end.
        if (static_cast<std::size_t>(end - p) < len) return false;
        if (p[1] < lead.lo || p[1] > lead.hi) return false;
        for (std::size_t i = 2; i < len; ++i) {
            if (p[i] < 0x80 || p[i] > 0xBF) return false;
        }
        p += len;
    }
    return true;
}

std::string decode_lossy(std::string_view bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::string out;
    // A single bad byte becomes three, so the output can outgrow this.
    out.reserve(n);
    std::size_t i = 0;
    while (i < n) {
        std::size_t bad = 0;
        std::size_t len = sequence_at(s, n, i, bad);
        if (len == 0) {
            // U+FFFD stands once for the whole bad run, which is at least one byte long, so the
            // loop always advances.
            out += "\xEF\xBF\xBD";
            i += bad;
        } else {
            out.append(bytes.data() + i, len);
            i += len;
        }
    }
    return out;
}

std::string_view truncate_bytes(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // The text is longer than max_bytes here, so text[end] exists. For "aé" and a limit of 2, byte
    // 2 is the tail of é, so end drops to 1 and "a" remains.
    std::size_t end = max_bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string_view truncate_chars(std::string_view text, std::size_t max_chars) {
    std::size_t pos = 0;
    // Counts code points, so a letter and a separate combining accent use up two.
    for (std::size_t count = 0; pos < text.size() && count < max_chars; ++count) {
        ++pos;
        while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
    }
    return text.substr(0, pos);
}

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    }
    return count;
}

char32_t next_code_point(std::string_view text, std::size_t& pos) {
    // Bytes past the end read as 0, so a cut-off character causes no read outside the text, though
    // pos may then end up beyond its size.
    auto byte = [&](std::size_t k) -> char32_t {
        return pos + k < text.size() ? static_cast<unsigned char>(text[pos + k]) : 0;
    };
    char32_t c = byte(0);
    if (c < 0x80) {
        pos += 1;
        return c;
    }
    if (c < 0xE0) {
        // For é (C3 A9) this is (3 << 6) | 0x29 = 0xE9.
        char32_t cp = ((c & 0x1F) << 6) | (byte(1) & 0x3F);
        pos += 2;
        return cp;
    }
    if (c < 0xF0) {
        char32_t cp = ((c & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        pos += 3;
        return cp;
    }
    char32_t cp = ((c & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    pos += 4;
    return cp;
}

void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // For U+20AC the three bytes come out as E2 82 AC.
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace tolvane::utf8
