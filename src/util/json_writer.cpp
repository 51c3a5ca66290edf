/*
 * Builds JSON text in one growing string, deciding commas, line breaks and escapes as the values
 * arrive. m_empty holds one flag per open container, true until its first member is written, so
 * its size is the nesting depth and its last flag tells whether a comma is due. Inside an object,
 * key() writes the separator and sets m_after_key, which makes the next value add none. Calls must
 * therefore nest: a key before each object value, and an end call for each begin.
 */
#include "util/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace tolvane::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

struct EscapeTable {
    char code[256];  // 0: copy; 'u': \u00xx; otherwise the letter after the backslash
    constexpr EscapeTable() : code() {
        // Fills all control characters first; the assignments below then replace those that have a
        // short escape, so the order matters.
        for (int i = 0; i < 0x20; ++i) code[i] = 'u';
        code[static_cast<unsigned char>('\b')] = 'b';
        code[static_cast<unsigned char>('\f')] = 'f';
        code[static_cast<unsigned char>('\n')] = 'n';
        code[static_cast<unsigned char>('\r')] = 'r';
        code[static_cast<unsigned char>('\t')] = 't';
        code[static_cast<unsigned char>('"')] = '"';
        code[static_cast<unsigned char>('\\')] = '\\';
    }
};
constexpr EscapeTable kEscape;

// Lays out shortest digits the way the writer wants: plain decimal for moderate exponents, else
// d.ddde±x; whole numbers keep ".0" so that they read as floats. Writes into `out` (at least 64
// bytes) and gives the length.
template <class F>
std::size_t format_shortest(F value, char* out) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const char* p = buf;
    const char* end = res.ptr;
    char* o = out;
    if (*p == '-') {
        *o++ = '-';
        ++p;
    }
    char digits[32];
    int length = 0;
    for (; p != end && *p != 'e'; ++p) {
        if (*p != '.') digits[length++] = *p;
    }
    int exponent = 0;
    ++p;  // 'e'
    if (p != end && *p == '+') ++p;
    std::from_chars(p, end, exponent);
    // For 1234.5 the digits are 12345 and the exponent is 3, so kk is 4 and the point goes after
    // the fourth digit.
    const int kk = exponent + 1;  // position of the decimal point relative to the digits
    auto put = [&o](const char* s, int n) {
        std::memcpy(o, s, static_cast<std::size_t>(n));
        o += n;
    };
    // Whole numbers are padded with zeros up to kk: 1e15 has kk 16 and is written out in full,
    // while 1e16 has kk 17 and keeps its exponent. Zero comes here as one digit with kk 1 and
    // gives 0.0.
    if (length <= kk && kk <= 16) {
        put(digits, length);
        for (int i = length; i < kk; ++i) *o++ = '0';
        put(".0", 2);
    } else if (0 < kk && kk <= 16) {
        put(digits, kk);
        *o++ = '.';
        // Small fractions get -kk zeros after the point: 0.00001 has kk -4 and stays decimal,
        // 0.000001 has kk -5 and becomes 1e-6.
        put(digits + kk, length - kk);
    } else if (-5 < kk && kk <= 0) {
        put("0.", 2);
        for (int i = kk; i < 0; ++i) *o++ = '0';
        put(digits, length);
    } else {
        *o++ = digits[0];
        if (length > 1) {
            *o++ = '.';
            put(digits + 1, length - 1);
        }
        *o++ = 'e';
        auto r = std::to_chars(o, o + 8, kk - 1);
        o = r.ptr;
    }
    return static_cast<std::size_t>(o - out);
}

}  // namespace

void append_escaped(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    const char* p = text.data();
    const char* end = p + text.size();
    const char* run = p;
    for (; p != end; ++p) {
        // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
        // Their table entry is 0, so UTF-8 sequences are copied unchanged.
        char code = kEscape.code[static_cast<unsigned char>(*p)];
        if (code == 0) continue;
        // Flushes the unescaped stretch before this byte in one append; run then restarts just
        // after it.
        out.append(run, static_cast<std::size_t>(p - run));
        out.push_back('\\');
        if (code == 'u') {
            unsigned char c = static_cast<unsigned char>(*p);
            out += "u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        } else {
            out.push_back(code);
        }
        run = p + 1;
    }
    out.append(run, static_cast<std::size_t>(end - run));
    out.push_back('"');
}

// ",\n" and then spaces: separators and indentation come from one append.
constexpr std::size_t kMaxIndent = 2 * 128;
const char kSeparator[] =
    ",\n"
    "                                                                                                    "
    "                                                                                                    "
    "                                                        ";
static_assert(sizeof(kSeparator) - 1 >= 2 + kMaxIndent);

void Writer::separator(bool comma) {
    if (!m_indented) {
        if (comma) m_out.push_back(',');
        return;
    }
    std::size_t indent = m_empty.size() * 2;
    if (indent <= kMaxIndent) {
        // Without a comma the copy starts one character later, at the line break. At depth 2 the
        // indent is 4, so 6 characters are copied with a comma and 5 without.
        m_out.append(kSeparator + (comma ? 0 : 1), indent + (comma ? 2 : 1));
    } else {
        if (comma) m_out.push_back(',');
        m_out.push_back('\n');
        m_out.append(indent, ' ');
    }
}

void Writer::before_value() {
    if (m_after_key) {
        m_after_key = false;
        return;
    }
    // A top-level value has no container around it and takes no separator.
    if (m_empty.empty()) return;
    separator(!m_empty.back());
    m_empty.back() = false;
}

void Writer::key(std::string_view name) {
    if (!m_empty.empty()) {
        separator(!m_empty.back());
        m_empty.back() = false;
    }
    append_escaped(m_out, name);
    if (m_indented) {
        m_out += ": ";
    } else {
        m_out.push_back(':');
    }
    m_after_key = true;
}

void Writer::open(char bracket) {
    before_value();
    m_out.push_back(bracket);
    m_empty.push_back(true);
}

void Writer::close(char bracket) {
    bool empty = m_empty.back();
    // Popping before the separator puts the closing bracket at the outer container's indentation.
    // An empty container skips the line break and closes as {} or [].
    m_empty.pop_back();
    if (m_indented && !empty) separator(false);
    m_out.push_back(bracket);
}

void Writer::begin_object() { open('{'); }
void Writer::end_object() { close('}'); }
void Writer::begin_array() { open('['); }
void Writer::end_array() { close(']'); }

void Writer::value(std::string_view text) {
    before_value();
    append_escaped(m_out, text);
}

void Writer::value(bool flag) {
    before_value();
    m_out += flag ? "true" : "false";
}

void Writer::value(std::uint64_t number) {
    before_value();
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, number);
    m_out.append(buf, static_cast<std::size_t>(res.ptr - buf));
}

void Writer::value(std::int64_t number) {
    before_value();
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, number);
    m_out.append(buf, static_cast<std::size_t>(res.ptr - buf));
}

void Writer::value(float number) {
    // null() does its own before_value(), so this check must come first: a second call would put a
    // comma between a key and its value.
    if (!std::isfinite(number)) return null();
    before_value();
    char buf[64];
    m_out.append(buf, format_shortest(number, buf));
}

void Writer::value(double number) {
    if (!std::isfinite(number)) return null();
    before_value();
    char buf[64];
    m_out.append(buf, format_shortest(number, buf));
}

void Writer::null() {
    before_value();
    m_out += "null";
}

}  // namespace tolvane::json
