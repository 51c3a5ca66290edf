/*
 * Reads JSON by pulling: the caller asks for the value it expects next and the reader moves
 * m_index forward over the input. A method that returns false has left an error in m_error; the
 * first one is kept, the reading methods then refuse to go on, and take_error() hands it over with
 * its place. Containers are walked with an enter call, next_element() or next_key() until none is
 * left, and a leave call. These must pair up, because enter spends nesting allowance in m_depth
 * and leave gives it back. String views point into the input or m_scratch.
 */
#include "util/json_reader.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "util/utf8.h"

namespace tolvane::json {

namespace {

// The end-of-input text names what was being read: `[1` ends in a list, while `[1,` ends where a
// value must follow.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kTrailingChars = "trailing characters";
constexpr std::string_view kTrailingComma = "trailing comma";

inline bool is_ws(int c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Bytes that end the fast scan of a string body.
struct StringStops {
    // True for control bytes, the quote and the backslash. Bytes from 0x80 up are not stops, so
    // multi-byte UTF-8 passes through the scan.
    bool stop[256];
    constexpr StringStops() : stop() {
        for (int i = 0; i < 0x20; ++i) stop[i] = true;
        stop[static_cast<unsigned char>('"')] = true;
        stop[static_cast<unsigned char>('\\')] = true;
    }
};
constexpr StringStops kStops;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string Error::text() const {
    if (line == 0) return message;
    return fmt::format("{} at line {} column {}", message, line, column);
}

// Writes a finite value without an exponent and with a decimal point, from the shortest digits
// that read back as the same double. 1234.5 arrives as 1.2345e+03: digits 12345 and exponent 3 put
// the point after four digits. 0.05 arrives as 5e-02, so `point` is -1 and one zero follows "0.".
std::string float_display(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    bool negative = false;
    if (!sci.empty() && sci.front() == '-') {
        negative = true;
        sci.remove_prefix(1);
    }
    std::size_t e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.') digits.push_back(c);
    }
    int exponent = 0;
    std::string_view exp_text = sci.substr(e_pos + 1);
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    // digits d1 d2 ... dn with the point after d1, times 10^exponent.
    std::string out;
    if (negative) out.push_back('-');
    int point = exponent + 1;  // digits before the decimal point
    int n = static_cast<int>(digits.size());
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= n) {
        // A whole number: 1e21 is the digit 1, 21 zeros and ".0", which still shows it as floating
        // point.
        out += digits;
        out.append(static_cast<std::size_t>(point - n), '0');
        out += ".0";
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out.push_back('.');
        out += digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

std::string describe_number(const Number& number) {
    switch (number.kind) {
        case Number::Kind::Unsigned:
            return fmt::format("integer `{}`", number.u);
        case Number::Kind::Signed:
            return fmt::format("integer `{}`", number.i);
        case Number::Kind::Float:
            break;
    }
    return fmt::format("floating point `{}`", float_display(number.f));
}

std::string describe_string(std::string_view text) {
    // Quoted and escaped the way the rest of the error texts show strings: \", \\, \t, \r, \n,
    // \0 and \u{hex} for other control characters; everything else as is.
    std::string out = "string \"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case 0:
                out += "\\0";
                continue;
            default:
                break;
        }
        if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080 to U+009F are C2 80 to C2 9F in UTF-8, so the second byte is itself the code
            // point, and both bytes are used up.
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));  // C1 controls
            ++i;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
    return out;
}

Reader::Reader(std::string_view input, InputKind kind) : m_input(input), m_kind(kind) {}

void Reader::place(Error& error, std::size_t index) const {
    if (index > m_input.size()) index = m_input.size();
    std::string_view before = m_input.substr(0, index);
    std::size_t last_nl = before.rfind('\n');
    std::size_t start_of_line = last_nl == std::string_view::npos ? 0 : last_nl + 1;
    std::size_t lines = 0;
    for (std::size_t i = 0; i < start_of_line; ++i) {
        if (m_input[i] == '\n') ++lines;
    }
    error.line = 1 + lines;
    error.column = index - start_of_line;
}

// An error still without a place gets the reader's current position here. m_error stays set, so
// the reader does not become usable again.
Error Reader::take_error() {
    fix_position();
    if (!m_error) return Error{"unknown error", 0, 0};
    return *m_error;
}

// For a fault in bytes already eaten: the last of them is the place reported. Returns false, like
// the other fail methods, so that callers can return the call itself.
bool Reader::fail_here(std::string_view message) {
    if (!m_error) {
        m_error = Error{std::string(message), 0, 0};
        place(*m_error, m_index);
    }
    return false;
}

// For a fault in the byte at m_index, not yet eaten: counting it as consumed puts the column on
// it. At the end of the input the minimum stops the count at the last byte.
bool Reader::fail_peek(std::string_view message) {
    if (!m_error) {
        m_error = Error{std::string(message), 0, 0};
        place(*m_error, std::min(m_input.size(), m_index + 1));
    }
    return false;
}

bool Reader::fail_unplaced(std::string message) {
    if (!m_error) m_error = Error{std::move(message), 0, 0};
    return false;
}

void Reader::fix_position() {
    if (m_error && m_error->line == 0) place(*m_error, m_index);
}

bool Reader::fail_missing_field(std::string_view key) { return fail_unplaced(fmt::format("missing field `{}`", key)); }
bool Reader::fail_duplicate_field(std::string_view key) {
    return fail_unplaced(fmt::format("duplicate field `{}`", key));
}
bool Reader::fail_invalid_length(std::size_t length, std::string_view expected) {
    return fail_unplaced(fmt::format("invalid length {}, expected {}", length, expected));
}
bool Reader::fail_invalid_value(const Number& found, std::string_view expected) {
    return fail_unplaced(fmt::format("invalid value: {}, expected {}", describe_number(found), expected));
}
bool Reader::fail_unknown_variant(std::string_view found, const std::vector<std::string_view>& variants) {
    std::string list;
    if (variants.empty()) {
        list = "there are no variants";
    } else if (variants.size() == 1) {
        list = fmt::format("`{}`", variants[0]);
    } else if (variants.size() == 2) {
        list = fmt::format("`{}` or `{}`", variants[0], variants[1]);
    } else {
        list = "one of ";
        for (std::size_t i = 0; i < variants.size(); ++i) {
            if (i) list += ", ";
            list += fmt::format("`{}`", variants[i]);
        }
    }
    return fail_unplaced(fmt::format("unknown variant `{}`, expected {}", found, list));
}
bool Reader::fail_bare_variant(std::string_view expected_kind) {
    return fail_unplaced(fmt::format("invalid type: unit variant, expected {}", expected_kind));
}

// Returns the next byte after white space without eating it, or -1 at the end. Going through
// unsigned char keeps byte 0xFF at 255, apart from -1.
int Reader::peek_ws() {
    while (m_index < m_input.size()) {
        unsigned char c = static_cast<unsigned char>(m_input[m_index]);
        if (!is_ws(c)) return c;
        ++m_index;
    }
    return -1;
}

bool Reader::end_document() {
    if (failed()) return false;
    if (peek_ws() >= 0) return fail_peek(kTrailingChars);
    return true;
}

// Matches the rest of null, true or false after its first letter was eaten. A differing byte is
// eaten too, so fail_here() points at it. In `nulls` the s is left for the next step to refuse.
bool Reader::parse_ident(const char* rest) {
    for (const char* p = rest; *p; ++p) {
        if (m_index >= m_input.size()) return fail_here(kEofValue);
        char c = m_input[m_index++];
        if (c != *p) return fail_here("expected ident");
    }
    return true;
}

// Text input is taken as valid UTF-8 on the caller's word. Other input is checked string by
// string, after escapes are decoded and the closing quote is eaten.
bool Reader::check_utf8(std::string_view text) {
    if (m_kind == InputKind::Text) return true;
    if (utf8::is_valid(text)) return true;
    return fail_here("invalid unicode code point");
}

// Reads four hex digits, most significant first. A bad digit is not eaten, so the error points at
// it, and `out` is written only after all four.
bool Reader::decode_hex4(std::uint16_t& out) {
    int value = 0;
    for (int i = 0; i < 4; ++i) {
        if (m_index >= m_input.size()) return fail_here(kEofString);
        const int h = hex_value(m_input[m_index]);
        if (h < 0) return fail_peek("unexpected end of hex escape");
        value = (value << 4) | h;
        ++m_index;
    }
    out = static_cast<std::uint16_t>(value);
    return true;
}

// Decodes one escape whose backslash is already eaten and appends the character to `scratch` as
// UTF-8.
bool Reader::parse_escape(std::string& scratch) {
    if (m_index >= m_input.size()) return fail_here(kEofString);
    const char c = m_input[m_index++];
    // The one-letter escapes and the characters they stand for, in the same order.
    constexpr std::string_view kLetters = "\"\\/bfnrt";
    constexpr std::string_view kMeant = "\"\\/\b\f\n\r\t";
    if (const std::size_t at = kLetters.find(c); at != std::string_view::npos) {
        scratch.push_back(kMeant[at]);
        return true;
    }
    if (c != 'u') return fail_here("invalid escape");
    std::uint16_t n1 = 0;
    if (!decode_hex4(n1)) return false;
    // A second surrogate half on its own is no character.
    if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail_here("invalid unicode code point");
    if (n1 < 0xD800 || n1 > 0xDBFF) {
        utf8::append(scratch, static_cast<char32_t>(n1));
        return true;
    }
    // A first surrogate half: its second half must follow as another escape.
    for (char want : {'\\', 'u'}) {
        if (m_index >= m_input.size()) return fail_here(kEofString);
        if (m_input[m_index] != want) return fail_peek("lone leading surrogate in hex escape");
        ++m_index;
    }
    std::uint16_t n2 = 0;
    if (!decode_hex4(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
    std::uint32_t cp = ((static_cast<std::uint32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00u)) + 0x10000u;
    utf8::append(scratch, static_cast<char32_t>(cp));
    return true;
}

// Reads a string after its opening quote. Without escapes the result is a view straight into the
// input. The first escape switches to m_scratch, which collects the plain runs and decoded
// escapes. Such a view is overwritten by the next string with an escape, so use or copy it first.
bool Reader::parse_string_body(std::string_view& out) {
    const std::size_t size = m_input.size();
    const char* data = m_input.data();
    std::size_t start = m_index;
    bool copied = false;
    for (;;) {
        while (m_index < size && !kStops.stop[static_cast<unsigned char>(data[m_index])]) ++m_index;
        if (m_index >= size) return fail_here(kEofString);
        char c = data[m_index];
        if (c == '"') {
            std::string_view text;
            if (copied) {
                m_scratch.append(data + start, m_index - start);
                text = m_scratch;
            } else {
                text = std::string_view(data + start, m_index - start);
            }
            ++m_index;
            if (!check_utf8(text)) return false;
            out = text;
            return true;
        }
        if (c == '\\') {
            if (!copied) {
                m_scratch.clear();
                copied = true;
            }
            // Adds the plain run since `start`: for `a\nb` that is a, then parse_escape() adds the
            // line feed, and b is added at the closing quote.
            m_scratch.append(data + start, m_index - start);
            ++m_index;
            if (!parse_escape(m_scratch)) return false;
            start = m_index;
            continue;
        }
        // Eaten first, so that the place covers the control byte; a raw newline is thus reported
        // on the next line, column 0.
        ++m_index;
        return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
}

bool Reader::skip_string_body() {
    // A skipped string is never read: its bytes are not checked for UTF-8, and its escapes only
    // for form (a lone surrogate escape is well-formed JSON).
    const std::size_t size = m_input.size();
    const char* data = m_input.data();
    for (;;) {
        while (m_index < size && !kStops.stop[static_cast<unsigned char>(data[m_index])]) ++m_index;
        if (m_index >= size) return fail_here(kEofString);
        char c = data[m_index++];
        if (c == '"') return true;
        if (c == '\\') {
            if (m_index >= size) return fail_here(kEofString);
            char e = data[m_index++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                case 'b':
                case 'f':
                case 'n':
                case 'r':
                case 't':
                    break;
                case 'u': {
                    std::uint16_t ignored = 0;
                    if (!decode_hex4(ignored)) return false;
                    break;
                }
                default:
                    return fail_here("invalid escape");
            }
            continue;
        }
        return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
}

// Checks the JSON number grammar and, with `convert`, sorts the result into Unsigned for integers
// from 0 up, Signed for negative ones and Float for the rest. A fraction or exponent means Float,
// so 1.0 and 1e2 are not integers. Without `convert` only the form counts and `out` is untouched,
// so 1e999 passes.
bool Reader::parse_number(Number& out, bool convert) {
    // The caller has seen '-' or a digit at the current byte.
    bool positive = true;
    // Kept so that from_chars can reread the whole number, sign included, if it turns out to be a
    // float.
    std::size_t start = m_index;
    if (peek() == '-') {
        positive = false;
        eat();
    }
    if (m_index >= m_input.size()) return fail_here(kEofValue);
    char first = m_input[m_index++];
    std::uint64_t significand = 0;
    bool is_float = false;
    if (first == '0') {
        // JSON allows no leading zeros: 01 is refused at the 1.
        if (is_digit(peek())) return fail_peek(kInvalidNumber);
    } else if (first >= '1' && first <= '9') {
        significand = static_cast<std::uint64_t>(first - '0');
        while (is_digit(peek())) {
            std::uint64_t digit = static_cast<std::uint64_t>(peek() - '0');
            // Tested before multiplying, so the sum cannot wrap. At 1844674407370955161 a next
            // digit of 5 still fits and gives the 64-bit maximum, while 6 lowers the limit to
            // 1844674407370955160 and switches to floating point.
            if (significand > (UINT64_MAX - digit) / 10) {
                is_float = true;  // too large for 64 bits: read as floating point
                while (is_digit(peek())) eat();
                break;
            }
            significand = significand * 10 + digit;
            eat();
        }
    } else {
        return fail_here(kInvalidNumber);
    }
    if (peek() == '.') {
        is_float = true;
        eat();
        bool any = false;
        while (is_digit(peek())) {
            eat();
            any = true;
        }
        if (!any) return m_index < m_input.size() ? fail_peek(kInvalidNumber) : fail_peek(kEofValue);
    }
    if (peek() == 'e' || peek() == 'E') {
        is_float = true;
        eat();
        if (peek() == '+' || peek() == '-') eat();
        if (m_index >= m_input.size()) return fail_here(kEofValue);
        char d = m_input[m_index++];
        if (!is_digit(d)) return fail_here(kInvalidNumber);
        while (is_digit(peek())) eat();
    }
    if (!convert) return true;
    if (!is_float) {
        if (positive) {
            out.kind = Number::Kind::Unsigned;
            out.u = significand;
            return true;
        }
        // "-0" is the integer 0; values below the signed range count as floating point.
        if (significand == 0) {
            out.kind = Number::Kind::Unsigned;
            out.u = 0;
            return true;
        }
        // Negated in unsigned arithmetic, where wrapping is defined. 9223372036854775808 becomes
        // the smallest int64, which is negative; one more wraps to a positive value and so is kept
        // as Float.
        std::int64_t neg = static_cast<std::int64_t>(0ULL - significand);
        if (neg >= 0) {
            out.kind = Number::Kind::Float;
            out.f = -static_cast<double>(significand);
        } else {
            out.kind = Number::Kind::Signed;
            out.i = neg;
        }
        return true;
    }
    const char* b = m_input.data() + start;
    const char* e = m_input.data() + m_index;
    double value = 0.0;
    auto res = std::from_chars(b, e, value);
    // This code covers both too large and too small, so a long double reading tells them apart, or
    // failing that the sign of the exponent. 1e400 is refused; 1e-400 becomes 0.0 and -1e-400
    // becomes -0.0.
    if (res.ec == std::errc::result_out_of_range) {
        long double wide = 0.0L;
        auto wres = std::from_chars(b, e, wide);
        bool overflow;
        if (wres.ec == std::errc()) {
            overflow = std::fabs(wide) > 1.0L;
        } else {
            std::string_view text(b, static_cast<std::size_t>(e - b));
            std::size_t epos = text.find_first_of("eE");
            overflow = !(epos != std::string_view::npos && epos + 1 < text.size() && text[epos + 1] == '-');
        }
        if (overflow) return fail_here("number out of range");
        value = positive ? 0.0 : -0.0;
    } else if (res.ec != std::errc() || std::isinf(value)) {
        return fail_here("number out of range");
    }
    out.kind = Number::Kind::Float;
    out.f = value;
    return true;
}

// Reports a value of the wrong kind; white space must already be skipped. A scalar is read in full
// to quote it, so a malformed one gives its own syntax error instead, and the place is its last
// byte. For `[` and `{` nothing is eaten, so the place is just before the bracket.
bool Reader::fail_invalid_type(std::string_view expected) {
    if (failed()) return false;
    int c = peek();
    std::string found;
    switch (c) {
        case 'n':
            eat();
            if (!parse_ident("ull")) return false;
            found = "null";
            break;
        case 't':
            eat();
            if (!parse_ident("rue")) return false;
            found = "boolean `true`";
            break;
        case 'f':
            eat();
            if (!parse_ident("alse")) return false;
            found = "boolean `false`";
            break;
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9': {
            Number n;
            if (!parse_number(n)) return false;
            found = describe_number(n);
            break;
        }
        case '"': {
            eat();
            std::string_view text;
            if (!parse_string_body(text)) return false;
            found = describe_string(text);
            break;
        }
        case '[':
            found = "sequence";
            break;
        case '{':
            found = "map";
            break;
        default:
            return fail_peek(kExpectedValue);
    }
    fail_unplaced(fmt::format("invalid type: {}, expected {}", found, expected));
    fix_position();
    return false;
}

bool Reader::read_string_view(std::string_view& out, std::string_view expected) {
    if (failed()) return false;
    int c = peek_ws();
    if (c < 0) return fail_peek(kEofValue);
    if (c != '"') return fail_invalid_type(expected);
    eat();
    return parse_string_body(out);
}

bool Reader::read_string(std::string& out, std::string_view expected) {
    std::string_view view;
    if (!read_string_view(view, expected)) return false;
    out.assign(view.data(), view.size());
    return true;
}

bool Reader::read_bool(bool& out, std::string_view expected) {
    if (failed()) return false;
    int c = peek_ws();
    if (c < 0) return fail_peek(kEofValue);
    if (c == 't') {
        eat();
        if (!parse_ident("rue")) return false;
        out = true;
        return true;
    }
    if (c == 'f') {
        eat();
        if (!parse_ident("alse")) return false;
        out = false;
        return true;
    }
    return fail_invalid_type(expected);
}

bool Reader::read_number(Number& out, std::string_view expected) {
    if (failed()) return false;
    int c = peek_ws();
    if (c < 0) return fail_peek(kEofValue);
    if (c != '-' && !is_digit(c)) return fail_invalid_type(expected);
    return parse_number(out);
}

// Words the refusal of a number that parsed well: where an integer is wanted, 1.5 gives "invalid
// type", while 300 against a maximum of 255 gives "invalid value".
bool Reader::fail_integer(const Number& found, std::string_view expected) {
    if (found.kind == Number::Kind::Float)
        fail_unplaced(fmt::format("invalid type: {}, expected {}", describe_number(found), expected));
    else
        fail_invalid_value(found, expected);
    fix_position();
    return false;
}

// Accepts -0, which parses as Unsigned 0. Integers too large for 64 bits arrive as Float and so
// are refused as a wrong type.
bool Reader::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected) {
    Number n;
    if (!read_number(n, expected)) return false;
    if (n.kind != Number::Kind::Unsigned || n.u > max) return fail_integer(n, expected);
    out = n.u;
    return true;
}

// `max` must not be negative, since the cast would turn it into a huge limit. `min` is compared
// only with Signed numbers, which are below 0, so it must not be above 0.
bool Reader::read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view expected) {
    Number n;
    if (!read_number(n, expected)) return false;
    if (n.kind == Number::Kind::Unsigned && n.u <= static_cast<std::uint64_t>(max)) {
        out = static_cast<std::int64_t>(n.u);
        return true;
    }
    if (n.kind == Number::Kind::Signed && n.i >= min && n.i <= max) {
        out = n.i;
        return true;
    }
    return fail_integer(n, expected);
}

namespace {

// Straight from the parsed form: a 64-bit integer converted to double first could round twice.
template <class F>
F number_as(const Number& n) {
    switch (n.kind) {
        case Number::Kind::Unsigned:
            return static_cast<F>(n.u);
        case Number::Kind::Signed:
            return static_cast<F>(n.i);
        case Number::Kind::Float:
            break;
    }
    return static_cast<F>(n.f);
}

}  // namespace

bool Reader::read_f64(double& out, std::string_view expected) {
    Number n;
    if (!read_number(n, expected)) return false;
    out = number_as<double>(n);
    return true;
}

bool Reader::read_f32(float& out, std::string_view expected) {
    Number n;
    if (!read_number(n, expected)) return false;
    out = number_as<float>(n);
    return true;
}

bool Reader::read_unit(std::string_view expected) {
    if (failed()) return false;
    int c = peek_ws();
    if (c < 0) return fail_peek(kEofValue);
    if (c != 'n') return fail_invalid_type(expected);
    eat();
    return parse_ident("ull");
}

// Looks for null and leaves other values unread for the next call, with is_null false. The end of
// the input also returns true, so the following read has to report it.
bool Reader::read_null(bool& is_null) {
    if (failed()) return false;
    is_null = false;
    if (peek_ws() != 'n') return true;
    eat();
    if (!parse_ident("ull")) return false;
    is_null = true;
    return true;
}

// Passes over one value of any kind, checking its form. The stack holds the containers around the
// current value, innermost last; each round of the outer loop reads one value or opening bracket
// and moves to the next. In `[1,{"a":2}]` the stack is `[` at 1 and `[{` at 2; after 2 the inner
// loop closes both and returns.
bool Reader::skip_value() {
    if (failed()) return false;
    // Iterative, with an explicit stack of open brackets, so that deep nesting costs no stack.
    m_skip_stack.clear();
    for (;;) {
        int c = peek_ws();
        if (c < 0) return fail_peek(kEofValue);
        char opened = 0;
        switch (c) {
            case 'n':
                eat();
                if (!parse_ident("ull")) return false;
                break;
            case 't':
                eat();
                if (!parse_ident("rue")) return false;
                break;
            case 'f':
                eat();
                if (!parse_ident("alse")) return false;
                break;
            case '-':
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9': {
                Number n;
                if (!parse_number(n, false)) return false;
                break;
            }
            case '"':
                eat();
                if (!skip_string_body()) return false;
                break;
            case '[':
            case '{':
                // Skipped containers use the nesting allowance like read ones.
                if (--m_depth == 0) return fail_peek("recursion limit exceeded");
                opened = static_cast<char>(c);
                eat();
                break;
            default:
                return fail_peek(kExpectedValue);
        }
        // After a value (or an opening bracket): close finished containers, find the next value.
        bool accept_comma = opened == 0;
        // The container being worked on, kept off the stack until the push at the end of the
        // round. A value with no container around it was the whole skip.
        char frame = opened;
        if (frame == 0) {
            if (m_skip_stack.empty()) return true;
            frame = m_skip_stack.back();
            m_skip_stack.pop_back();
        }
        for (;;) {
            int d = peek_ws();
            if (d < 0) return fail_peek(frame == '[' ? kEofList : kEofObject);
            // Right after an opening bracket no comma may come, so `[,` goes on to fail as a
            // value.
            if (d == ',' && accept_comma) {
                eat();
                break;
            }
            if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
                eat();
                ++m_depth;
                if (m_skip_stack.empty()) return true;
                frame = m_skip_stack.back();
                m_skip_stack.pop_back();
                // The closed container was itself a value of the one around it, so a comma may
                // follow.
                accept_comma = true;
                continue;
            }
            if (accept_comma) {
                return fail_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
            }
            break;
        }
        // Key and colon are eaten here, so that each round begins at a value. A trailing comma in
        // an object thus shows up as a missing key, in an array as a missing value.
        if (frame == '{') {
            int d = peek_ws();
            if (d < 0) return fail_peek(kEofObject);
            if (d != '"') return fail_peek("key must be a string");
            eat();
            if (!skip_string_body()) return false;
            d = peek_ws();
            if (d < 0) return fail_peek(kEofObject);
            if (d != ':') return fail_peek("expected `:`");
            eat();
        }
        m_skip_stack.push_back(frame);
    }
}

// Opens a container and spends one unit of nesting allowance. The decrement comes before the test,
// so an allowance of n lets n - 1 containers be open at once.
bool Reader::enter(char open, std::string_view expected) {
    if (failed()) return false;
    int c = peek_ws();
    if (c < 0) return fail_peek(kEofValue);
    if (c != open) return fail_invalid_type(expected);
    if (--m_depth == 0) return fail_peek("recursion limit exceeded");
    eat();
    return true;
}

bool Reader::enter_array(std::string_view expected) { return enter('[', expected); }

// Expects the comma between two members and moves `c` on to the byte after it, which next_key()
// goes on to check.
bool Reader::past_comma(int& c, char close, std::string_view not_comma) {
    if (c != ',') return fail_peek(not_comma);
    eat();
    c = peek_ws();
    if (c < 0) return fail_peek(kEofValue);
    if (c == close) return fail_peek(kTrailingComma);
    return true;
}

// `first` belongs to the caller, one per array, and starts as true; `has` tells whether an element
// follows, which must be read or skipped before the next call. At `]` it returns true with `has`
// false and leaves the bracket for leave_array().
bool Reader::next_element(bool& first, bool& has) {
    has = false;
    if (failed()) return false;
    int c = peek_ws();
    if (c < 0) return fail_peek(kEofList);
    if (c == ']') return true;
    if (first) {
        first = false;
        has = true;
        return true;
    }
    if (!past_comma(c, ']', "expected `,` or `]`")) return false;
    has = true;
    return true;
}

// A caller may come here early, after a fixed number of elements; a further element then gives
// "trailing characters". An earlier error does not stop it: the bracket is still eaten, so an
// error without a place yet lands after it.
bool Reader::leave_array() {
    ++m_depth;
    int c = peek_ws();
    if (c == ']') {
        eat();
        return !failed();
    }
    if (c == ',') {
        eat();
        if (peek_ws() == ']') return fail_peek(kTrailingComma);
        return fail_peek(kTrailingChars);
    }
    if (c < 0) return fail_peek(kEofList);
    return fail_peek(kTrailingChars);
}

bool Reader::enter_object(std::string_view expected) { return enter('{', expected); }

// Like next_element(), but also reads the key. `key` may point into m_scratch, so match or copy it
// before reading the value; object_colon() comes next.
bool Reader::next_key(bool& first, bool& has, std::string_view& key) {
    has = false;
    if (failed()) return false;
    int c = peek_ws();
    if (c < 0) return fail_peek(kEofObject);
    if (c == '}') return true;
    if (first) {
        first = false;
        if (c != '"') return fail_peek("key must be a string");
    } else {
        if (!past_comma(c, '}', "expected `,` or `}`")) return false;
        if (c != '"') return fail_peek("key must be a string");
    }
    eat();
    if (!parse_string_body(key)) return false;
    has = true;
    return true;
}

bool Reader::object_colon() {
    if (failed()) return false;
    int c = peek_ws();
    if (c < 0) return fail_peek(kEofObject);
    if (c != ':') return fail_peek("expected `:`");
    eat();
    return true;
}

// Gives back the nesting allowance and eats the `}`. Unlike leave_array() it does not look past a
// comma: one here is reported as trailing at once.
bool Reader::leave_object() {
    ++m_depth;
    int c = peek_ws();
    if (c == '}') {
        eat();
        return !failed();
    }
    if (c == ',') return fail_peek(kTrailingComma);
    if (c < 0) return fail_peek(kEofObject);
    return fail_peek(kTrailingChars);
}

// `index` is the position in `variants` and stays untouched when the tag is unknown. That error is
// placed at once, at the tag's closing quote.
bool Reader::read_variant_tag(const std::vector<std::string_view>& variants, std::size_t& index) {
    std::string_view tag;
    if (!read_string_view(tag, "variant identifier")) return false;
    for (std::size_t i = 0; i < variants.size(); ++i) {
        if (variants[i] == tag) {
            index = i;
            return true;
        }
    }
    fail_unknown_variant(tag, variants);
    fix_position();
    return false;
}

// Reads which variant comes, written as `"A"` alone or as `{"A": content}`. With in_object true
// the reader stands before the content, and the caller must read it and then call
// end_enum_object(). Otherwise that call must be left out, as it would raise the nesting
// allowance.
bool Reader::begin_enum(const std::vector<std::string_view>& variants, std::size_t& index, bool& in_object) {
    if (failed()) return false;
    int c = peek_ws();
    if (c < 0) return fail_peek(kEofValue);
    if (c == '"') {
        in_object = false;
        return read_variant_tag(variants, index);
    }
    if (c != '{') return fail_peek(kExpectedValue);
    if (--m_depth == 0) return fail_peek("recursion limit exceeded");
    eat();
    in_object = true;
    // An empty object fails here: `}` begins no value, so the text is "expected value".
    if (!read_variant_tag(variants, index)) return false;
    return object_colon();
}

// The object may hold just the one member, so `}` must follow the content. Unlike leave_object()
// it eats nothing after an earlier error.
bool Reader::end_enum_object() {
    ++m_depth;
    if (failed()) return false;
    int c = peek_ws();
    if (c == '}') {
        eat();
        return true;
    }
    if (c < 0) return fail_here(kEofObject);
    // A second member: placed at the byte that begins it.
    return fail_peek(kExpectedValue);
}

}  // namespace tolvane::json
