// Writer layout byte for byte, string escapes, shortest floats, and write/read round trips.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>

#include "json_test_records.h"
#include "util/json_record.h"
#include "util/json_writer.h"

namespace tolvane {
namespace {

using testrec::Doc;
using testrec::Rule;
using testrec::RunStatus;

// Fills a record with the awkward cases of the layout: none, an empty list inside a map, byte and
// integer limits, and a status with text. kSampleIndented spells out its output, so the two must
// change together.
Doc sample_doc() {
    Doc d;
    d.id = 3;
    // Mixes characters that need escaping (quote, backslash, tab, U+0001, U+001F) with ones
    // written as they are (slash, é, U+007F).
    d.name = "Q\"uote\\ / é\n\t\x01\x1f\x7f";
    d.dest_id = 4294967295u;
    d.rules.push_back(Rule{1, 1, "a", "b", std::nullopt, false, true});
    d.created_at = "2026-01-02 03:04:05";
    d.status = RunStatus{RunStatus::Kind::Error, "boom"};
    d.done["k"] = {};
    // JSON has no infinity, so this element is written as null and the sample cannot be read back
    // unless widths is replaced.
    d.widths = std::vector<float>{1.0f, 0.1f, std::numeric_limits<float>::infinity()};
    d.raw = std::vector<std::uint8_t>{0, 255};
    d.process_id = -1;
    d.indices = std::vector<std::uint64_t>{UINT64_MAX};
    d.originals = std::vector<std::vector<std::optional<std::string>>>{{std::nullopt, "x"}};
    return d;
}

// Hand-written: two-space indent, "key": value, empty containers inline, none as null,
// non-finite float as null, no final line break.
constexpr const char* kSampleIndented = R"({
  "id": 3,
  "name": "Q\"uote\\ / é\n\t\u0001\u001f)"
                                        "\x7f"
                                        R"(",
  "source_id": null,
  "dest_id": 4294967295,
  "rules": [
    {
      "id": 1,
      "priority": 1,
      "find": "a",
      "replace": "b",
      "column_filter": null,
      "whole_cell": false,
      "enabled": true
    }
  ],
  "created_at": "2026-01-02 03:04:05",
  "status": {
    "Error": "boom"
  },
  "tags": [],
  "done": {
    "k": []
  },
  "flag": false,
  "widths": [
    1.0,
    0.1,
    null
  ],
  "raw": [
    0,
    255
  ],
  "process_id": -1,
  "indices": [
    18446744073709551615
  ],
  "originals": [
    [
      null,
      "x"
    ]
  ],
  "severity": 0
})";

TEST(JsonWriter, IndentedRecordIsByteExact) {
    EXPECT_EQ(json::write_json(sample_doc(), json::Writer::Style::Indented), kSampleIndented);
}

TEST(JsonWriter, CompactRecordIsByteExact) {
    // Sets each defaulted field to something other than its default, and passes no style, which
    // selects the compact form.
    Rule rule{7, 2, "f", "r", std::string("col"), true, false};
    EXPECT_EQ(
        json::write_json(rule),
        R"({"id":7,"priority":2,"find":"f","replace":"r","column_filter":"col","whole_cell":true,"enabled":false})");
}

// Uses the writer directly, without a record. Commas, line breaks and indents come from the
// writer, and an empty container stays on one line even when nested.
TEST(JsonWriter, TopLevelScalarsAndEmptyContainers) {
    json::Writer w(json::Writer::Style::Indented);
    w.begin_array();
    w.begin_object();
    w.end_object();
    w.begin_array();
    w.end_array();
    w.value(std::int64_t{-5});
    w.end_array();
    EXPECT_EQ(w.str(), "[\n  {},\n  [],\n  -5\n]");
}

TEST(JsonWriter, RoundTripKeepsEveryFiniteValue) {
    Doc d = sample_doc();
    // Replaces the infinite width with finite extremes: the largest float, the smallest positive
    // one and minus zero.
    d.widths = std::vector<float>{1.0f, 0.1f, 3.4028235e38f, 1e-45f, -0.0f};
    for (auto style : {json::Writer::Style::Compact, json::Writer::Style::Indented}) {
        std::string text = json::write_json(d, style);
        auto back = json::read_json<Doc>(text, json::InputKind::Bytes);
        ASSERT_TRUE(back.has_value()) << back.error().text();
        EXPECT_EQ(*back, d);
        // Needed besides the comparison above, because -0.0 == 0.0 and a lost sign would go
        // unnoticed.
        EXPECT_EQ(std::signbit((*back->widths)[4]), true);
    }
}

// The loss is one-way: null is a valid output for a width but not a valid f32 input.
TEST(JsonWriter, NonFiniteWidthIsWrittenAsNullAndRefusedOnRead) {
    Doc d = sample_doc();  // holds an infinite width
    auto back = json::read_json<Doc>(json::write_json(d), json::InputKind::Text);
    ASSERT_FALSE(back.has_value());
    EXPECT_EQ(back.error().message, "invalid type: null, expected f32");
}

// A number as the writer writes it, alone.
template <class F>
std::string written(F value) {
    json::Writer w;
    w.value(value);
    return w.str();
}

// Pins where the notation changes: 1e-5 is written out as 0.00001 but 1e-6 takes an exponent, and
// for doubles 1e15 is written out but 1e16 is not. Whole numbers keep `.0`, so they read as
// floating point.
TEST(JsonWriterFloats, ShortestForms) {
    struct Case {
        float value;
        const char* text;
    };
    const Case floats[] = {
        {1.0f, "1.0"},
        {0.1f, "0.1"},
        {-2.5f, "-2.5"},
        {100.0f, "100.0"},
        {1e20f, "1e20"},
        {1.5e-7f, "1.5e-7"},
        {1e-5f, "0.00001"},
        {1e-6f, "1e-6"},
        {123456.79f, "123456.79"},
        {3.4028235e38f, "3.4028235e38"},
        {1e-45f, "1e-45"},
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {16777216.0f, "16777216.0"},
    };
    for (const auto& c : floats) EXPECT_EQ(written(c.value), c.text) << c.text;
    // Unsuffixed literals are double, so these lines go through the double overload.
    EXPECT_EQ(written(1e15), "1000000000000000.0");
    EXPECT_EQ(written(1e16), "1e16");
    EXPECT_EQ(written(0.30000000000000004), "0.30000000000000004");
    EXPECT_EQ(written(123.456e-300), "1.23456e-298");
}

// Reduces a number to its digits without exponent, sign, point or outer zeros: `1.5e-7` gives
// `15`, `100.0` gives `1` and `0.0` gives an empty string.
std::string significant_digits(std::string_view text) {
    std::string digits;
    for (char c : text.substr(0, text.find('e'))) {
        if (c >= '0' && c <= '9') digits.push_back(c);
    }
    // For all zeros find_first_not_of returns npos; the min turns that into the full size, so
    // everything is erased.
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    return digits;
}

TEST(JsonWriterFloats, EveryFormatReadsBackToTheSameBits) {
    std::mt19937 rng(20261217);  // fixed seed
    for (int i = 0; i < 200000; ++i) {
        // Takes the float from raw random bits, which spreads the samples over all exponents,
        // subnormals included; NaN and infinity are passed over.
        float f = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
        if (!std::isfinite(f)) continue;
        std::string text = written(f);
        float back = 0;
        auto res = std::from_chars(text.data(), text.data() + text.size(), back);
        ASSERT_EQ(res.ec, std::errc()) << text;
        // Compares bits and not values, so that a lost minus on zero would show.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(f)) << text;
        // As short as the shortest scientific form std::to_chars gives.
        char shortest[64];
        auto sres = std::to_chars(shortest, shortest + 64, f, std::chars_format::scientific);
        // Compares digits only, since the layouts differ: 100 is `100.0` here and `1e+02` from
        // std::to_chars, and both reduce to `1`.
        ASSERT_EQ(significant_digits(text), significant_digits(std::string_view(shortest, sres.ptr))) << text;
    }
}

TEST(JsonWriterStrings, EscapesOnlyWhatJsonRequires) {
    std::string out;
    // The length 17 is given because the text contains a NUL, at which a plain C string would end.
    json::append_escaped(out, std::string_view("a\"b\\c/d\b\f\n\r\t\x00\x1f\x7f\xc3\xa9", 17));
    EXPECT_EQ(out, "\"a\\\"b\\\\c/d\\b\\f\\n\\r\\t\\u0000\\u001f\x7f\xc3\xa9\"");
}

}  // namespace
}  // namespace tolvane
