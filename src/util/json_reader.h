#pragma once
// Strict streaming JSON reader (RFC 8259) that fills records in one forward pass, without a
// document tree. Errors read "{message} at line {line} column {column}", the line counted from 1
// and the column in bytes from the start of the line.
//
// Error placement follows two rules that the record framework relies on:
//  - a syntax error is placed at the byte that broke the syntax ("peek" errors: the column of that
//    byte) or just after the last byte consumed ("here" errors);
//  - a semantic error found by a record or value reader ("missing field", "duplicate field",
//    "invalid length", "unknown variant", ...) starts unplaced and is placed by the innermost
//    enclosing reader that finishes, just after what it read last (fix_position()).
// The first error wins: once failed, every reader returns false and the error is kept.
//
// Input comes as text (already valid UTF-8: not checked again) or as bytes, whose strings must be
// valid UTF-8 ("invalid unicode code point"); a skipped string is never read and not checked.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace tolvane::json {

struct Error {
    std::string message;
    std::size_t line = 0;  // 0 while the error has no position yet
    std::size_t column = 0;

    // "{message} at line {line} column {column}", or the bare message while unplaced.
    std::string text() const;
};

enum class InputKind { Text, Bytes };

// A number as the reader scanned it.
struct Number {
    enum class Kind { Unsigned, Signed, Float };
    Kind kind = Kind::Unsigned;
    std::uint64_t u = 0;  // Unsigned
    std::int64_t i = 0;   // Signed (always negative)
    double f = 0.0;       // Float
};

// "integer `5`", "floating point `3.0`", "string \"x\"", "null", "boolean `true`", "sequence",
// "map": how errors describe a value that was found.
std::string describe_number(const Number& number);
std::string describe_string(std::string_view text);
// Float text as errors show it: shortest round-trip digits, never an exponent, ".0" added to
// whole numbers ("3.0", "0.0000001", "-0.0").
std::string float_display(double value);

class Reader {
public:
    // Nesting allowance of a whole document: the 128th nested array or object fails.
    static constexpr int kDepthLimit = 128;

    Reader(std::string_view input, InputKind kind);

    // --- state ---
    bool failed() const { return m_error.has_value(); }
    const Error& error() const { return *m_error; }
    // Places an unplaced error at the current position and hands it over.
    Error take_error();
    std::size_t offset() const { return m_index; }

    // --- whole documents ---
    // After the document's value: only whitespace may follow ("trailing characters").
    bool end_document();

    // --- primitives ---
    // Skips whitespace (space, tab, line feed, carriage return); gives the next byte or -1 at end.
    int peek_ws();
    int peek() const { return m_index < m_input.size() ? static_cast<unsigned char>(m_input[m_index]) : -1; }
    void eat() { ++m_index; }

    // --- errors (each returns false; the first error is kept) ---
    bool fail_here(std::string_view message);  // just after the last consumed byte
    bool fail_peek(std::string_view message);  // at the next byte
    bool fail_unplaced(std::string message);   // placed later by fix_position()
    // Places an unplaced error at the current position (no-op otherwise).
    void fix_position();
    // Reads the value found where `expected` was wanted and fails with
    // "invalid type: {found}, expected {expected}" (or the syntax error met while reading it).
    bool fail_invalid_type(std::string_view expected);

    // Semantic errors, unplaced.
    bool fail_missing_field(std::string_view key);
    bool fail_duplicate_field(std::string_view key);
    bool fail_invalid_length(std::size_t length, std::string_view expected);
    bool fail_invalid_value(const Number& found, std::string_view expected);
    bool fail_unknown_variant(std::string_view found, const std::vector<std::string_view>& variants);

    // --- scalar values (whitespace first; errors placed) ---
    bool read_string(std::string& out, std::string_view expected = "a string");
    // Gives a view valid until the next read (into the input or the scratch buffer).
    bool read_string_view(std::string_view& out, std::string_view expected = "a string");
    bool read_bool(bool& out, std::string_view expected = "a boolean");
    // An integer in [0, max]; expected word such as "u32".
    bool read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected);
    // An integer in [min, max]; expected word such as "i64".
    bool read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view expected);
    // Any number, as a double ("f64", and "f32" through read_f32).
    bool read_f64(double& out, std::string_view expected = "f64");
    bool read_f32(float& out, std::string_view expected = "f32");
    // The literal null ("unit" for the content of a unit variant).
    bool read_unit(std::string_view expected = "unit");
    // Optional values: consumes null and gives true in `is_null`; otherwise consumes nothing.
    bool read_null(bool& is_null);
    // Skips one well-formed value of any kind. Its arrays and objects use the nesting allowance
    // like read ones; its strings are checked for form only, never for UTF-8.
    bool skip_value();
    // Scans a number at the current byte (after an optional '-' already checked by the caller).
    // With `convert` false only the grammar is checked: a skipped value such as 1e999 is
    // well-formed JSON and must not fail as out of range.
    bool parse_number(Number& out, bool convert = true);

    // --- containers ---
    // Enters an array: whitespace, '[' (else "invalid type" with `expected`), one nesting level.
    bool enter_array(std::string_view expected);
    // Inside an array: true in `has` when an element follows. `first` is the caller's flag, true
    // before the first call for this array.
    bool next_element(bool& first, bool& has);
    // Leaves the array: ']' or "trailing characters" / "trailing comma" / "EOF while parsing a list".
    // Call it whether or not the elements read well (it may consume the bracket the error is
    // placed after), then check both results.
    bool leave_array();

    bool enter_object(std::string_view expected);
    // Inside an object: true in `has` when a member follows; then `key` holds its decoded key
    // (valid until the next read). Call object_colon() before reading the member's value.
    bool next_key(bool& first, bool& has, std::string_view& key);
    bool object_colon();
    bool leave_object();

    // Reads a whole array with `element(Reader&) -> bool` per element (the common list reader).
    template <class F>
    bool read_array(std::string_view expected, F&& element) {
        if (!enter_array(expected)) return false;
        return read_items([this](bool& first, bool& has) { return next_element(first, has); },
                          [&] { return element(*this); }, [this] { return leave_array(); });
    }

    // Reads a whole object with `member(Reader&, std::string_view key) -> bool` per member; the
    // colon is already read when `member` runs. `key` may point into the scratch buffer: copy it
    // before reading the member's value if it is needed afterwards.
    template <class F>
    bool read_object(std::string_view expected, F&& member) {
        if (!enter_object(expected)) return false;
        std::string_view key;
        return read_items([&](bool& first, bool& has) { return next_key(first, has, key); },
                          [&] { return object_colon() && member(*this, key); }, [this] { return leave_object(); });
    }

    // --- externally tagged enums: "Variant" or {"Variant": content} ---
    // Reads the tag. On success `index` names the variant and `in_object` tells whether the
    // content follows (read it, then call end_enum_object()). A bare tag of a variant that
    // carries content is the caller's error: fail_bare_variant().
    bool begin_enum(const std::vector<std::string_view>& variants, std::size_t& index, bool& in_object);
    bool end_enum_object();
    // "invalid type: unit variant, expected {newtype variant|struct variant}", unplaced.
    bool fail_bare_variant(std::string_view expected_kind);

private:
    // The items of an entered array or object: `next(first, has)` steps to the next one (`has`:
    // there is one), `item()` reads it; then `leave()`. On failure the error is placed.
    template <class Next, class Item, class Leave>
    bool read_items(Next&& next, Item&& item, Leave&& leave) {
        bool ok = true;
        bool first = true;
        for (;;) {
            bool has = false;
            if (!next(first, has)) {
                ok = false;
                break;
            }
            if (!has) break;
            if (!item()) {
                ok = false;
                break;
            }
        }
        const bool closed = leave();
        if (!ok || !closed) {
            fix_position();
            return false;
        }
        return true;
    }
    // Steps into the array or object that `open` starts, one level deeper.
    bool enter(char open, std::string_view expected);
    // At `c`, the byte after an item: steps over the `,` that must be there and leaves `c` at the
    // next item's first byte; `close` there is a trailing comma. `not_comma` is the failure when
    // no `,` is there.
    bool past_comma(int& c, char close, std::string_view not_comma);
    // Whitespace, then a number; what is not one fails as "invalid type" with `expected`.
    bool read_number(Number& out, std::string_view expected);
    // An integer reader's failure: a float is of the wrong type, an integer out of range.
    bool fail_integer(const Number& found, std::string_view expected);
    bool parse_string_body(std::string_view& out);  // after the opening quote
    bool skip_string_body();
    bool parse_escape(std::string& scratch);
    bool decode_hex4(std::uint16_t& out);
    bool parse_ident(const char* rest);
    bool read_variant_tag(const std::vector<std::string_view>& variants, std::size_t& index);
    bool check_utf8(std::string_view text);
    void place(Error& error, std::size_t index) const;

    std::string_view m_input;
    InputKind m_kind;
    std::size_t m_index = 0;
    int m_depth = kDepthLimit;
    std::string m_scratch;
    std::optional<Error> m_error;
    std::vector<char> m_skip_stack;
};

// Reads a whole document with `reader(Reader&, T&) -> bool`: the value, then only whitespace.
template <class T, class F>
Result<T, Error> read_document(std::string_view input, InputKind kind, F&& reader) {
    Reader r(input, kind);
    T value{};
    if (!reader(r, value) || !r.end_document()) return unexpected(r.take_error());
    return value;
}

}  // namespace tolvane::json
