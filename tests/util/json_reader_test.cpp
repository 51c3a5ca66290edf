// Error texts and positions of the JSON reader and the record framework. Expected positions follow
// the reading rules: a syntax error sits at the byte that broke the syntax; a record-level error
// (missing, duplicate, length, bare variant) just after what was read last, whitespace skipped.
#include <gtest/gtest.h>

#include <string>

#include "json_test_records.h"
#include "util/json_record.h"

namespace tolvane {
namespace {

using testrec::Doc;
using testrec::Rule;
using testrec::RunStatus;

// One malformed or mismatching input with the exact text it must give. Columns count bytes from 1:
// in `{"id":-1,` the brace is column 1, the quoted key 2 to 5, the colon 6 and the number 7 to 8,
// so the range error lands on 8, the last byte read.
struct ErrorCase {
    // A plain C string, so it ends at its first NUL; a case with a NUL inside would need another
    // type.
    const char* input;
    // Message and position together, compared as one string. A list or object standing where a
    // number is expected is refused before its bracket is taken, so `{"id":[1]}` names column 6,
    // the colon, while a wrong scalar is read first and names its last byte.
    const char* error;
};

// Generated from hand-placed positions: "after X" = column of the last byte of X, "at X" =
// column of X's first byte.
const ErrorCase kErrorCases[] = {
    {"{}", "missing field `id` at line 1 column 2"},
    {"{\"name\":\"n\"}", "missing field `id` at line 1 column 12"},
    {"{\"id\":1,\"created_at\":\"t\"}", "missing field `name` at line 1 column 25"},
    {"{\"ID\":1,\"name\":\"n\",\"created_at\":\"t\"}", "missing field `id` at line 1 column 36"},
    {"{\"id\":1,\"name\":\"n\"}", "missing field `created_at` at line 1 column 19"},
    {"{\"id\":1,\"name\":\"a\",\"name\":\"a\",\"created_at\":\"t\"}", "duplicate field `name` at line 1 column 25"},
    {"{\"id\":1,\"name\":\"a\",\"name\" : 5}", "duplicate field `name` at line 1 column 26"},
    {"{\"id\":1,\"source_id\":null,\"source_id\":null,\"name\":\"n\",\"created_at\":\"t\"}",
     "duplicate field `source_id` at line 1 column 36"},
    {"{\"id\":-1,\"name\":\"n\",\"created_at\":\"t\"}", "invalid value: integer `-1`, expected u32 at line 1 column 8"},
    {"{\"id\":4294967296,\"name\":\"n\",\"created_at\":\"t\"}",
     "invalid value: integer `4294967296`, expected u32 at line 1 column 16"},
    {"{\"id\":3.0,\"name\":\"n\",\"created_at\":\"t\"}",
     "invalid type: floating point `3.0`, expected u32 at line 1 column 9"},
    {"{\"id\":\"12\",\"name\":\"n\",\"created_at\":\"t\"}",
     "invalid type: string \"12\", expected u32 at line 1 column 10"},
    {"{\"id\":18446744073709551616}",
     "invalid type: floating point `18446744073709552000.0`, expected u32 at line 1 column 26"},
    {"{\"id\":null}", "invalid type: null, expected u32 at line 1 column 10"},
    {"{\"id\":[1]}", "invalid type: sequence, expected u32 at line 1 column 6"},
    {"{\"id\":{}}", "invalid type: map, expected u32 at line 1 column 6"},
    {"{\"id\":true}", "invalid type: boolean `true`, expected u32 at line 1 column 10"},
    {"{\"id\":1,\"name\":\"n\",\"created_at\":\"t\",\"flag\":null}",
     "invalid type: null, expected a boolean at line 1 column 47"},
    {"{\"id\":1,\"name\":\"n\",\"created_at\":\"t\",\"rules\":null}",
     "invalid type: null, expected a sequence at line 1 column 48"},
    {"{\"id\":1,\"name\":\"n\",\"created_at\":\"t\",\"tags\":\"a\"}",
     "invalid type: string \"a\", expected a sequence at line 1 column 46"},
    {"{\"id\":1,\"name\":\"n\",\"created_at\":\"t\",\"done\":[]}",
     "invalid type: sequence, expected a map at line 1 column 43"},
    {"{\"id\":1,\"name\":\"n\",\"created_at\":\"t\",\"raw\":[59,256]}",
     "invalid value: integer `256`, expected u8 at line 1 column 49"},
    {"{\"id\":1,\"name\":\"n\",\"created_at\":\"t\",\"raw\":\"ab\"}",
     "invalid type: string \"ab\", expected a sequence at line 1 column 46"},
    {"{\"id\":1,\"name\":\"n\",\"created_at\":\"t\",\"indices\":[-1]}",
     "invalid value: integer `-1`, expected usize at line 1 column 49"},
    {"{\"id\":1,\"name\":\"n\",\"created_at\":\"t\",\"widths\":[1,null]}",
     "invalid type: null, expected f32 at line 1 column 52"},
    {"{\"id\":1,\"name\":\"n\",\"created_at\":\"t\",\"process_id\":9223372036854775808}",
     "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 68"},
    {"{\"id\":1,\"name\":\"n\",\"created_at\":\"t\",\"process_id\":5.0}",
     "invalid type: floating point `5.0`, expected i64 at line 1 column 52"},
    {"{\"id\":1,\"name\":\"n\",\"created_at\":\"t\",\"process_id\":\"5\"}",
     "invalid type: string \"5\", expected i64 at line 1 column 52"},
    {"{\"id\":1,\"name\":\"n\",\"created_at\":\"t\",\"severity\":256}",
     "invalid value: integer `256`, expected u8 at line 1 column 50"},
    {"[]", "invalid length 0, expected struct Doc with 16 elements at line 1 column 2"},
    {"[1,\"n\"]", "invalid length 2, expected struct Doc with 16 elements at line 1 column 7"},
    {"[1,\"n\",null,null]", "invalid length 5, expected struct Doc with 16 elements at line 1 column 17"},
    {"[1,\"n\",null,null,[],\"t\",{\"Error\":\"x\"},[],{},false,null,null,null,null,null,7,8]",
     "trailing characters at line 1 column 78"},
    {"[1,\"n\",null,null,[],\"t\",{\"Error\":\"x\"},[],{},false,null,null,null,null,null,7,]",
     "trailing comma at line 1 column 78"},
    {"[1,\"n\",null,null,[],\"t\"", "EOF while parsing a list at line 1 column 23"},
    {"[1,\"n\",null,null,[],\"t\",", "EOF while parsing a value at line 1 column 24"},
    {"\"x\"", "invalid type: string \"x\", expected struct Doc at line 1 column 3"},
    {"null", "invalid type: null, expected struct Doc at line 1 column 4"},
    {"5", "invalid type: integer `5`, expected struct Doc at line 1 column 1"},
    {"", "EOF while parsing a value at line 1 column 0"},
    {"   ", "EOF while parsing a value at line 1 column 3"},
    {"{\"id\":1,\"name\":\"n\",\"created_at\":\"t\",\"rules\":[{\"id\":1,\"priority\":1,\"find\":\"a\",\"replace\":"
     "\"b\"},{\"id\":2}]}",
     "missing field `priority` at line 1 column 100"},
    {"{\"id\":1,\"name\":\"n\",\"created_at\":\"t\",\"rules\":[[1,2,\"a\"]]}",
     "invalid length 3, expected struct Rule with 7 elements at line 1 column 54"},
    {"{\"id\":1,\"name\":\"n\",\"created_at\":\"t\",\"rules\":[{\"id\":1,\"priority\":2,\"Find\":\"x\",\"replace\":"
     "\"b\"}]}",
     "missing field `find` at line 1 column 91"},
    {"{\"id\":1,\"name\":\"n\",\"created_at\":\"t\",\"rules\":[{\"id\":1,\"priority\":1,\"find\":\"a\",\"replace\":"
     "\"b\",\"enabled\":null}]}",
     "invalid type: null, expected a boolean at line 1 column 105"},
    {"{\"id\":1,\"name\":\"n\",\"created_at\":\"t\",\"rules\":[7]}",
     "invalid type: integer `7`, expected struct Rule at line 1 column 46"},
    {"{\"id\":1,\"name\":\"n\",\"created_at\":\"t\",\"status\":\"Bogus\"}",
     "unknown variant `Bogus`, expected one of `Idle`, `Running`, `Done`, `Error` at line 1 column 52"},
    {"{\"id\":1,\"name\":\"n\",\"created_at\":\"t\",\"status\":\"Error\"}",
     "invalid type: unit variant, expected newtype variant at line 1 column 53"},
    {"{\"id\":1,\"name\":\"n\",\"created_at\":\"t\",\"status\":\"Error\" , \"flag\":true}",
     "invalid type: unit variant, expected newtype variant at line 1 column 53"},
    {"{\"id\":1,\"name\":\"n\",\"created_at\":\"t\",\"status\":null}", "expected value at line 1 column 46"},
    {"{\"id\":1,\"name\":\"n\",\"created_at\":\"t\",\"status\":{}}", "expected value at line 1 column 47"},
    {"{\"id\":1,\"name\":\"n\",\"created_at\":\"t\",\"status\":{\"Error\":\"x\",\"Done\":null}}",
     "expected value at line 1 column 58"},
    {"{\"id\":1,\"name\":\"n\",\"created_at\":\"t\",\"status\":{\"Error\":5}}",
     "invalid type: integer `5`, expected a string at line 1 column 55"},
    {"{\"id\":1,\"name\":\"n\",\"created_at\":\"t\",\"status\":{\"Done\":1}}",
     "invalid type: integer `1`, expected unit at line 1 column 54"},
    {"{\"id\":1,\"name\":\"n\",\"created_at\":\"t\",\"status\":{\"Done\"}}", "expected `:` at line 1 column 53"},
    {"{\"id\":1,\"name\":\"n\",\"created_at\":\"t\",\"status\":{\"Done\":null",
     "EOF while parsing an object at line 1 column 57"},
    {"{\"id\":1,\"name\":\"n\",\"created_at\":\"t\",\"status\":{1:null}}",
     "invalid type: integer `1`, expected variant identifier at line 1 column 47"},
    {"{\"id\":1,}", "trailing comma at line 1 column 9"},
    {"{\"id\":1 \"name\":\"n\"}", "expected `,` or `}` at line 1 column 9"},
    {"{\"id\" 1}", "expected `:` at line 1 column 7"},
    {"{id:1}", "key must be a string at line 1 column 2"},
    {"{\"id\":1", "EOF while parsing an object at line 1 column 7"},
    {"{\"id\":1,\"name\":\"n", "EOF while parsing a string at line 1 column 17"},
    {"{\"id\":1,\"name\":nul}", "expected ident at line 1 column 19"},
    {"{\"id\":1,\"name\":\"n\",\"created_at\":\"t\",\"flag\":tru}", "expected ident at line 1 column 47"},
    {"{\"id\":1,\"name\":\"n\",\"created_at\":\"t\",\"flag\":fals", "EOF while parsing a value at line 1 column 47"},
    {"{\"id\":01}", "invalid number at line 1 column 8"},
    {"{\"id\":1.}", "invalid number at line 1 column 9"},
    {"{\"id\":1e}", "invalid number at line 1 column 9"},
    {"{\"id\":-}", "invalid number at line 1 column 8"},
    {"{\"id\":1e999}", "number out of range at line 1 column 11"},
    {"{\"id\":1,\"name\":\"\\x\"}", "invalid escape at line 1 column 18"},
    {"{\"id\":1,\"name\":\"\\u12G4\"}", "unexpected end of hex escape at line 1 column 21"},
    {"{\"id\":1,\"name\":\"\\u12\"}", "unexpected end of hex escape at line 1 column 21"},
    {"{\"id\":1,\"name\":\"\\uDC00\"}", "invalid unicode code point at line 1 column 22"},
    {"{\"id\":1,\"name\":\"\\uD800x\"}", "lone leading surrogate in hex escape at line 1 column 23"},
    {"{\"id\":1,\"name\":\"\\uD800\\n\"}", "lone leading surrogate in hex escape at line 1 column 24"},
    {"{\"id\":1,\"name\":\"\\uD800\\u0041\"}", "lone leading surrogate in hex escape at line 1 column 28"},
    {"{\"id\":1,\"name\":\"\\uD800\\uDC\"}", "unexpected end of hex escape at line 1 column 27"},
    {"{\"id\":1,\"name\":\"\\u12", "EOF while parsing a string at line 1 column 20"},
    {"{\"id\":1,\"name\":\"a\tb\"}",
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 18"},
    {"{\"id\":1,\"name\":\"n\",\"created_at\":\"t\"} {}", "trailing characters at line 1 column 38"},
    {"\ufeff{}", "expected value at line 1 column 1"},
    {"{\"id\":1,\"name\":\"n\",\"created_at\":\"t\",\"x\":[1,]}", "expected value at line 1 column 44"},
    {"{\"id\":1,\"name\":\"n\",\"created_at\":\"t\",\"x\":{\"a\":1,}}", "key must be a string at line 1 column 48"},
    {"{\"id\":1,\"name\":\"n\",\"created_at\":\"t\",\"x\":[1 2]}", "expected `,` or `]` at line 1 column 44"},
    {"{\"id\":1,\"name\":\"n\",\"created_at\":\"t\",\"x\":[1,{\"a\" 1}]}", "expected `:` at line 1 column 49"},
    {"{\"id\":1,\"name\":\"n\",\"created_at\":\"t\",\"x\":[1,[", "EOF while parsing a list at line 1 column 44"},
    {"{\"id\":1,\"name\":\"n\",\"created_at\":\"t\",\"x\":\"a\\q\"}", "invalid escape at line 1 column 44"},
    {"{\"id\":1,\n\"name\":\"n\",\n  \"created_at\":5}",
     "invalid type: integer `5`, expected a string at line 3 column 16"},
    {"{\"id\":1,\n\"name\":\"n\"\n}", "missing field `created_at` at line 3 column 1"},
};

// Runs each row as Text and as Bytes and wants the same string from both. Rows must therefore be
// valid UTF-8, because Bytes also checks the encoding of the strings it reads; broken sequences
// belong in the JsonReaderBytes test. A duplicate is refused before its value is read: with
// `"name" : 5` the second key ends at column 25 and the skipped space moves the error to 26.
TEST(JsonReaderErrors, TextAndBytesGiveTheSameErrorTextAndPosition) {
    for (const auto& c : kErrorCases) {
        SCOPED_TRACE(c.input);
        for (auto kind : {json::InputKind::Text, json::InputKind::Bytes}) {
            auto result = json::read_json<Doc>(c.input, kind);
            // ASSERT and not EXPECT, because error() below has a meaning only after a failure. It
            // also leaves the test at the first input that is wrongly accepted, so later rows are
            // then not tried.
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().text(), c.error);
        }
    }
}

// Gives only the three required keys. An object may leave out optional fields as freely as
// defaulted ones; a positional array may not, which is why `[1,"n"]` fails in kErrorCases for want
// of source_id.
TEST(JsonReaderRecords, MinimalObjectTakesEveryWhenAbsentValue) {
    auto doc = json::read_json<Doc>(R"({"id":7,"name":"n","created_at":"t"})", json::InputKind::Bytes);
    ASSERT_TRUE(doc.has_value()) << doc.error().text();
    EXPECT_EQ(doc->id, 7u);
    EXPECT_FALSE(doc->source_id.has_value());
    EXPECT_FALSE(doc->dest_id.has_value());
    EXPECT_TRUE(doc->rules.empty());
    EXPECT_EQ(doc->status.kind, RunStatus::Kind::Done);  // named default, not the type's
    EXPECT_TRUE(doc->tags.empty());
    EXPECT_FALSE(doc->flag);
    EXPECT_FALSE(doc->raw.has_value());
}

TEST(JsonReaderRecords, KeyOrderDoesNotMatterAndEscapedKeysMatch) {
    auto a = json::read_json<Doc>(R"({"id":7,"name":"n","created_at":"t","flag":true})", json::InputKind::Text);
    auto b =
        json::read_json<Doc>(R"({"fl\u0061g":true,"created_at":"t","name":"n","\u0069d":7})", json::InputKind::Text);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
}

// The key `x` names no field and occurs four times, holding a number, an object, a nested list and
// a string. The duplicate rule covers fields of the record, so repeats of an unknown key pass
// while their values are still checked for syntax.
TEST(JsonReaderRecords, UnknownKeysAreSkippedAnyNumberOfTimesWithinTheNestingAllowance) {
    // The record takes one level, so a skipped value may nest 126 more; the 127th fails where
    // its bracket stands, as it would in a read value.
    const std::string prefix = R"({"x":1,"id":7,"x":{"a":[1,2,{"b":null}]},"name":"n","x":)";
    for (std::size_t levels : {126u, 127u}) {
        const std::string input =
            prefix + std::string(levels, '[') + std::string(levels, ']') + R"(,"created_at":"t","x":"s"})";
        auto doc = json::read_json<Doc>(input, json::InputKind::Bytes);
        if (levels == 126) {
            // `created_at` stands behind the deep value, so success also shows that the skip
            // stopped exactly at that value's end.
            ASSERT_TRUE(doc.has_value()) << doc.error().text();
            EXPECT_EQ(doc->name, "n");
        } else {
            ASSERT_FALSE(doc.has_value());
            // Each bracket is one byte, so the 127th one stands at column prefix.size() + 127.
            // With the record's own level it would be level 128.
            EXPECT_EQ(doc.error().text(),
                      "recursion limit exceeded at line 1 column " + std::to_string(prefix.size() + 127));
        }
    }
    // Opens 200 objects and closes none. The limit is reached at the 127th of them, long before
    // the input runs out, so the error is about depth and not about the end of the input.
    std::string nested_objects;
    for (int i = 0; i < 200; ++i) nested_objects += R"({"a":)";
    auto objects = json::read_json<Doc>(R"({"id":1,"x":)" + nested_objects, json::InputKind::Text);
    ASSERT_FALSE(objects.has_value());
    EXPECT_EQ(objects.error().message, "recursion limit exceeded");

    // A skipped number only has to be well-formed JSON, however large; a read one is range-checked.
    auto huge = json::read_json<Doc>(
        R"({"x":1e999,"id":1,"x":[-1e999,123456789012345678901234567890],"name":"n","created_at":"t"})",
        json::InputKind::Bytes);
    // `1e999` gives `number out of range` for `id` in kErrorCases; under an unknown key no number
    // is built from the digits, so its size does not matter.
    ASSERT_TRUE(huge.has_value()) << huge.error().text();
    // `1e` has no exponent digits and breaks the number syntax itself, which skipping does not
    // excuse.
    auto malformed = json::read_json<Doc>(R"({"x":1e,"id":1})", json::InputKind::Bytes);
    ASSERT_FALSE(malformed.has_value());
    EXPECT_EQ(malformed.error().message, "invalid number");
}

// The four values are read as Bytes, the kind that refuses such content in strings it does read.
// Skipping still checks the form of escapes and looks for control characters, as the two failing
// inputs at the end show.
TEST(JsonReaderRecords, SkippedStringsNeedWellFormedEscapesOnly) {
    // A skipped string is never read: lone surrogate escapes and bytes that are not UTF-8 pass.
    for (const std::string x : {R"("\uDC00\uD800")", "\"\xF5\x80\x80\x80\"", "[\"\xC0\xAF\"]", "\"\xF5\\n\\u0041\""}) {
        auto doc =
            json::read_json<Doc>(R"({"x":)" + x + R"(,"id":1,"name":"n","created_at":"t"})", json::InputKind::Bytes);
        // The streamed error() is evaluated only if the expectation fails, which is just when
        // there is an error to print.
        EXPECT_TRUE(doc.has_value()) << x << ": " << doc.error().text();
    }
    // `{"x":"` fills columns 1 to 6, the backslash is 7 and the `u` is 8, so column 9 is the first
    // `Z`, the byte that is no hex digit.
    auto bad = json::read_json<Doc>(R"({"x":"\uZZZZ","id":1})", json::InputKind::Bytes);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().text(), "unexpected end of hex escape at line 1 column 9");
    auto ctl = json::read_json<Doc>("{\"x\":\"a\nb\"}", json::InputKind::Bytes);
    ASSERT_FALSE(ctl.has_value());
    EXPECT_EQ(ctl.error().text(),
              "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0");
}

// A minus sign before a plain zero still gives an integer that fits u32. A fraction or an exponent
// makes the number floating point, and an integer field refuses that even when the value is whole.
TEST(JsonReaderRecords, MinusZeroWrittenAsAnIntegerIsZero) {
    struct Case {
        const char* id;
        const char* error;  // nullptr: reads as 0
    };
    // The value starts at column 7, so the four bytes of `-0.0` end at 10 and the second zero of
    // `-00` is at 9. `-0e0` is reported as `-0.0` because the message prints the parsed value, not
    // the source text.
    const Case cases[] = {
        {"-0", nullptr},
        {"-0.0", "invalid type: floating point `-0.0`, expected u32 at line 1 column 10"},
        {"-0e0", "invalid type: floating point `-0.0`, expected u32 at line 1 column 10"},
        {"-00", "invalid number at line 1 column 9"},
    };
    for (const auto& c : cases) {
        auto doc = json::read_json<Doc>(std::string(R"({"id":)") + c.id + R"(,"name":"n","created_at":"t"})",
                                        json::InputKind::Text);
        if (c.error == nullptr) {
            ASSERT_TRUE(doc.has_value()) << c.id << ": " << doc.error().text();
            EXPECT_EQ(doc->id, 0u);
        } else {
            ASSERT_FALSE(doc.has_value()) << c.id;
            EXPECT_EQ(doc.error().text(), c.error) << c.id;
        }
    }
}

// Index 2 is null and gives none, index 3 is a number and fills dest_id. The array ends before
// status, which takes the table's default Done. Where a field is not optional, null is an error,
// as for `flag` and `rules` in kErrorCases.
TEST(JsonReaderRecords, NullGivesNoneOnlyWhereOptional) {
    auto doc = json::read_json<Doc>(R"([7,"n",null,3,[],"t"])", json::InputKind::Text);
    ASSERT_TRUE(doc.has_value()) << doc.error().text();
    EXPECT_FALSE(doc->source_id.has_value());
    EXPECT_EQ(doc->dest_id, 3u);
    EXPECT_EQ(doc->status.kind, RunStatus::Kind::Done);
}

// The number in `invalid length` is the index of the field that could not be filled, not always
// the element count. `[1,"n",null,null]` has four elements: index 4, rules, falls back to its
// default, but index 5, created_at, is required, so the text says 5. `[1,"n"]` stops at index 2,
// source_id, and says 2.
TEST(JsonReaderRecords, PositionalLengthRules) {
    // Defaulted fields may be cut off; the first required/optional one that is not reached is named.
    auto six = json::read_json<Doc>(R"([7,"n",null,null,[],"t"])", json::InputKind::Text);
    ASSERT_TRUE(six.has_value());
    // Rule's indices 4 to 6 are defaulted, so four elements are the fewest it accepts.
    auto rule4 = json::read_json<Rule>(R"([1,2,"a","b"])", json::InputKind::Text);
    ASSERT_TRUE(rule4.has_value());
    EXPECT_TRUE(rule4->enabled);
    EXPECT_FALSE(rule4->column_filter.has_value());
    // Position alone decides the field, so whole_cell can be given only after something stands for
    // column_filter; null serves as none. `enabled`, one past the end, stays true.
    auto rule6 = json::read_json<Rule>(R"([1,2,"a","b",null,true])", json::InputKind::Text);
    ASSERT_TRUE(rule6.has_value());
    EXPECT_TRUE(rule6->whole_cell);
    EXPECT_TRUE(rule6->enabled);
    auto full = json::read_json<Rule>(R"([1,2,"a","b","c",true,false])", json::InputKind::Text);
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->column_filter, "c");
    EXPECT_FALSE(full->enabled);
    // Surplus elements are not a length error. The seven fields fill columns 2 to 27, the comma is
    // 28, and reading stops at the eighth value in column 29.
    auto eight = json::read_json<Rule>(R"([1,2,"a","b","c",true,false,1])", json::InputKind::Text);
    ASSERT_FALSE(eight.has_value());
    EXPECT_EQ(eight.error().text(), "trailing characters at line 1 column 29");
}

// Takes the integer types at their limits. One step beyond fails in kErrorCases: 4294967296 for
// u32, 256 for u8, 9223372036854775808 for i64.
TEST(JsonReaderRecords, ValuesAtTheEdgesOfTheirRanges) {
    auto doc = json::read_json<Doc>(
        R"({"id":4294967295,"name":"","created_at":"t","raw":[59,10,0,255],
            "indices":[18446744073709551615,0],"process_id":-9223372036854775808,
            "widths":[1,2.5,-0.1],"severity":255,"done":{"k":["a"],"k":["b","c"]},
            "tags":["x","y","x"],"originals":[["a",null],[]],"status":{"Error":"boom"}})",
        json::InputKind::Bytes);
    ASSERT_TRUE(doc.has_value()) << doc.error().text();
    EXPECT_EQ(doc->id, 4294967295u);
    // Bytes are given as a list of numbers, not as a string: 59 is the semicolon and 10 the line
    // feed.
    EXPECT_EQ(*doc->raw, (std::vector<std::uint8_t>{';', '\n', 0, 255}));
    EXPECT_EQ((*doc->indices)[0], UINT64_MAX);
    EXPECT_EQ(doc->process_id, INT64_MIN);
    // Compared exactly, although 0.1 has no exact binary form, so the reader has to produce the
    // very float the compiler picks for `-0.1f`.
    EXPECT_EQ(*doc->widths, (std::vector<float>{1.0f, 2.5f, -0.1f}));
    // Keys inside a map are data and not fields, so repeating one is no `duplicate field` error
    // here.
    EXPECT_EQ(doc->done.at("k"), (std::vector<std::string>{"b", "c"}));  // the later value wins
    EXPECT_EQ(doc->tags, (std::set<std::string>{"x", "y"}));
    // Stops the test before the indexing below if the outer list came out short.
    ASSERT_EQ(doc->originals->size(), 2u);
    EXPECT_FALSE((*doc->originals)[0][1].has_value());
    EXPECT_EQ(doc->status.kind, RunStatus::Kind::Error);
    EXPECT_EQ(doc->status.error, "boom");
}

// A variant without text may be written bare or as an object holding null. Error needs the object
// form, since a bare `"Error"` is refused in kErrorCases. The last row puts spaces around each
// token to show that they are skipped here too.
TEST(JsonReaderRecords, StatusForms) {
    struct Case {
        const char* status;
        RunStatus expected;
    };
    const Case cases[] = {
        {R"("Idle")", {RunStatus::Kind::Idle, ""}},
        {R"({"Running":null})", {RunStatus::Kind::Running, ""}},
        {R"( { "Error" : "x" } )", {RunStatus::Kind::Error, "x"}},
    };
    for (const auto& c : cases) {
        std::string input = std::string(R"({"id":1,"name":"n","created_at":"t","status":)") + c.status + "}";
        auto doc = json::read_json<Doc>(input, json::InputKind::Text);
        ASSERT_TRUE(doc.has_value()) << c.status << ": " << doc.error().text();
        EXPECT_EQ(doc->status, c.expected) << c.status;
    }
}

// Keys are checked even when they name no field, because a key has to be read before it can be
// looked up. That differs from the unknown string values in
// SkippedStringsNeedWellFormedEscapesOnly, which pass with broken bytes.
TEST(JsonReaderBytes, InvalidUtf8InAnyStringFailsOnlyForBytes) {
    const std::string cases[] = {
        "{\"id\":1,\"name\":\"a\xC3\",\"created_at\":\"t\"}",           // cut sequence
        "{\"id\":1,\"name\":\"\xED\xA0\x80\",\"created_at\":\"t\"}",    // encoded surrogate
        "{\"id\":1,\"name\":\"\xC0\xAF\",\"created_at\":\"t\"}",        // overlong
        "{\"id\":1,\"na\xFFme\":\"n\",\"created_at\":\"t\"}",           // in a key
        "{\"id\":1,\"x\xF5\":[],\"name\":\"n\",\"created_at\":\"t\"}",  // in a key that names no field
    };
    for (const auto& input : cases) {
        auto bytes = json::read_json<Doc>(input, json::InputKind::Bytes);
        ASSERT_FALSE(bytes.has_value());
        EXPECT_EQ(bytes.error().message, "invalid unicode code point");
        EXPECT_EQ(bytes.error().line, 1u);
        // Placed just after the string's closing quote.
        std::size_t close = input.find('"', input.find_first_of("\xC3\xED\xC0\xFF\xF5"));
        // find counts from 0 and columns from 1. In the first row `\xC3` is at index 17 and the
        // closing quote at 18, so the error is at column 19: the string is scanned to its end
        // before the bad encoding is reported.
        EXPECT_EQ(bytes.error().column, close + 1);
    }
    // The same cut sequence is accepted as Text, which leaves the encoding to whoever supplies the
    // input.
    auto text = json::read_json<Doc>(cases[0], json::InputKind::Text);
    EXPECT_TRUE(text.has_value());
}

// Drives a Reader directly and without a record, so the brackets alone use up the nesting
// allowance: 127 are read and the 128th is refused at its own column.
TEST(JsonReaderNesting, TheHundredTwentyEighthLevelFails) {
    // Lists of lists of optional texts: the record takes one level, `originals` two.
    auto nested = [](int levels) {
        std::string s;
        // nested(2) is `[[]]`. With all opening brackets first, the one for level k is at column
        // k.
        for (int i = 0; i < levels; ++i) s += '[';
        for (int i = 0; i < levels; ++i) s += ']';
        return s;
    };
    using Deep = std::vector<std::vector<std::vector<std::vector<int>>>>;
    (void)sizeof(Deep);
    // A generic nested list reader: each level one nesting step.
    auto read_levels = [](json::Reader& r, int& depth) {
        // A lambda cannot name itself, so it receives itself as `me` and hands that on, with the
        // depth raised by one for each list inside.
        auto self = [](auto&& me, json::Reader& rr, int d, int& max) -> bool {
            max = std::max(max, d);
            // The callback runs for an element of the list. The innermost list is empty, so the
            // recursion ends there without a special case.
            return rr.read_array("a sequence", [&](json::Reader& inner) { return me(me, inner, d + 1, max); });
        };
        return self(self, r, 1, depth);
    };
    for (int levels : {127, 128}) {
        std::string input = nested(levels);
        json::Reader r(input, json::InputKind::Text);
        int depth = 0;
        // The && skips end_document once the nesting has failed, so the error examined below comes
        // from the lists.
        bool ok = read_levels(r, depth) && r.end_document();
        if (levels == 127) {
            EXPECT_TRUE(ok) << r.error().text();
        } else {
            ASSERT_FALSE(ok);
            EXPECT_EQ(r.take_error().text(), "recursion limit exceeded at line 1 column 128");
        }
    }
}

// An enum whose variants carry records ({"Basic": {...}}), read with begin_enum and a record
// description whose expected text is not "struct ...".
struct Basic {
    std::string user;
    std::string secret;
};
struct Sso {
    std::optional<std::string> url;
};
// Holds both records side by side. Only the one named by `variant` is filled; the other keeps its
// initial values.
struct Auth {
    // Index into the names list in read_auth: 0 is Basic, 1 is Sso.
    std::size_t variant = 0;
    Basic basic;
    Sso sso;
};

// The order of the calls is fixed: begin_enum reads up to the variant's value and yields its
// index, read_record reads the value, end_enum_object finishes the surrounding object. For
// `{"Sso":{}}` variant becomes 1 and in_object true. The static list and field tables are built on
// the first call and shared by later ones.
bool read_auth(json::Reader& r, Auth& out) {
    static const std::vector<std::string_view> names{"Basic", "Sso"};
    // ExpectingText supplies the whole phrase printed after `expected`, where a plain name such as
    // "Doc" comes out as `struct Doc`.
    static const json::RecordSpec<Basic> basic(json::ExpectingText{"struct variant Auth::Basic"},
                                               {
                                                   json::required<&Basic::user>("user"),
                                                   json::required<&Basic::secret>("secret"),
                                               });
    static const json::RecordSpec<Sso> sso(json::ExpectingText{"struct variant Auth::Sso"},
                                           {
                                               json::optional<&Sso::url>("url"),
                                           });
    bool in_object = false;
    // Refuses a name that is not in the list, `basic` included because case counts, and input that
    // is neither a string nor an object.
    if (!r.begin_enum(names, out.variant, in_object)) return false;
    // A bare `"Basic"` is a known name, so begin_enum succeeds on it. Without this check
    // read_record would look for a record behind the name, where none follows.
    if (!in_object) return r.fail_bare_variant("struct variant");
    // Relies on the index being 0 or 1: whatever is not Basic is read as Sso, so a third name
    // would need a branch of its own.
    bool ok = out.variant == 0 ? json::read_record(r, basic, out.basic) : json::read_record(r, sso, out.sso);
    // Catches a missing brace and a second variant: `{"Sso":{},"Basic":{}}` fails at column 10,
    // the comma after the first value.
    return ok && r.end_enum_object();
}

// The record rules hold inside a variant: `{}` and `[null]` both leave url empty, but `[]` fails
// because an optional field must still be present by position. Sso and Basic together also check
// the singular `1 element` against `2 elements`.
TEST(JsonReaderEnums, StructVariants) {
    struct Case {
        const char* input;
        const char* error;  // nullptr: reads
    };
    const Case cases[] = {
        {R"({"Basic":{"user":"u","secret":""}})", nullptr},
        {R"({"Basic":["u","s"]})", nullptr},
        {R"({"Sso":[null]})", nullptr},
        {R"({"Sso":{}})", nullptr},
        {R"({"Sso":[]})", "invalid length 0, expected struct variant Auth::Sso with 1 element at line 1 column 9"},
        {R"({"Basic":["u"]})",
         "invalid length 1, expected struct variant Auth::Basic with 2 elements at line 1 column 14"},
        {R"({"Basic":{"user":"u"}})", "missing field `secret` at line 1 column 21"},
        {R"("Basic")", "invalid type: unit variant, expected struct variant at line 1 column 7"},
        {R"("basic")", "unknown variant `basic`, expected `Basic` or `Sso` at line 1 column 7"},
        {R"({"Sso":{},"Basic":{}})", "expected value at line 1 column 10"},
        {R"({})", "expected value at line 1 column 2"},
        {R"([])", "expected value at line 1 column 1"},
        {R"(null)", "expected value at line 1 column 1"},
        {R"({"Sso":{})", "EOF while parsing an object at line 1 column 9"},
        {R"({"Sso" {}})", "expected `:` at line 1 column 8"},
        {R"({"Sso":7})", "invalid type: integer `7`, expected struct variant Auth::Sso at line 1 column 8"},
    };
    for (const auto& c : cases) {
        // Auth has no field table of its own, so its reader function is passed in.
        auto result = json::read_document<Auth>(c.input, json::InputKind::Text, read_auth);
        if (!c.error) {
            EXPECT_TRUE(result.has_value()) << c.input << ": " << result.error().text();
        } else {
            ASSERT_FALSE(result.has_value()) << c.input;
            EXPECT_EQ(result.error().text(), c.error) << c.input;
        }
    }
}

TEST(JsonReaderErrors, FoundStringsAreShownEscaped) {
    auto r = json::read_json<Doc>("{\"id\":\"a\\\"b\\\\c\\n\\u0001\u00e9\"}", json::InputKind::Text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "invalid type: string \"a\\\"b\\\\c\\n\\u{1}\u00e9\", expected u32");
}

}  // namespace
}  // namespace tolvane
