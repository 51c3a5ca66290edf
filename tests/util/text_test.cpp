// UTF-8, trimming, lower-casing, Base64 and time-text helpers.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "util/base64.h"
#include "util/text.h"
#include "util/time_text.h"
#include "util/utf8.h"

namespace tolvane {
namespace {

TEST(Utf8, Validation) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ascii text, long enough for the word-at-a-time path", true},
        {"\xC3\xA9", true},           // é
        {"\xE2\x82\xAC", true},       // €
        {"\xF0\x9F\x98\x80", true},   // U+1F600
        {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
        {"\xC3", false},              // cut
        {"\xC0\xAF", false},          // overlong '/'
        {"\xE0\x80\xAF", false},      // overlong
        {"\xED\xA0\x80", false},      // surrogate D800
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\x80", false},                 // lone continuation
        {"abcdefgh\xFF", false},         // after a fast ASCII block
        {std::string("a\0b", 3), true},  // NUL is a character
    };
    for (const auto& c : cases) EXPECT_EQ(utf8::is_valid(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(Utf8, LossyDecodingReplacesEachMaximalBadSequenceOnce) {
    EXPECT_EQ(utf8::decode_lossy("ok"), "ok");
    EXPECT_EQ(utf8::decode_lossy("a\xFF"
                                 "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(utf8::decode_lossy("\xE2\x82"), "\xEF\xBF\xBD");  // one cut sequence
    EXPECT_EQ(utf8::decode_lossy("\xE2\x82x"), "\xEF\xBF\xBDx");
    EXPECT_EQ(utf8::decode_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // two bad bytes
    EXPECT_EQ(utf8::decode_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8, TruncationNeverSplitsACharacter) {
    const std::string text = "ab\xC3\xA9\xE2\x82\xAC";  // a b é €  (2 + 2 + 3 bytes)
    EXPECT_EQ(utf8::truncate_bytes(text, 100), text);
    EXPECT_EQ(utf8::truncate_bytes(text, 7), text);
    EXPECT_EQ(utf8::truncate_bytes(text, 6), "ab\xC3\xA9");
    EXPECT_EQ(utf8::truncate_bytes(text, 5), "ab\xC3\xA9");
    EXPECT_EQ(utf8::truncate_bytes(text, 3), "ab");
    EXPECT_EQ(utf8::truncate_bytes(text, 0), "");
    EXPECT_EQ(utf8::truncate_chars(text, 3), "ab\xC3\xA9");
    EXPECT_EQ(utf8::truncate_chars(text, 10), text);
    EXPECT_EQ(utf8::char_count(text), 4u);
}

TEST(Text, TrimsUnicodeWhiteSpace) {
    EXPECT_EQ(text::trim("  \t\r\n x y \n"), "x y");
    EXPECT_EQ(text::trim("\xC2\xA0\xE3\x80\x80word\xE2\x80\xA8\xC2\x85"), "word");  // NBSP, ideographic, LS, NEL
    EXPECT_EQ(text::trim("\xE2\x80\x8B"
                         "x"),
              "\xE2\x80\x8B"
              "x");  // zero-width space is no white space
    EXPECT_EQ(text::trim("   "), "");
    EXPECT_EQ(text::trim_start("  a  "), "a  ");
    EXPECT_EQ(text::trim_end("  a  "), "  a");
}

TEST(Text, FullUnicodeLowerCase) {
    EXPECT_EQ(text::to_lower("HeLLo"), "hello");
    EXPECT_EQ(text::to_lower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");  // ÉTÉ → été
    EXPECT_EQ(text::to_lower("\xC4\xB0"), "i\xCC\x87");                   // İ → i + dot above
    EXPECT_EQ(text::to_lower("\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCF\x82");    // ΟΣ → ος (final sigma)
    EXPECT_EQ(text::to_lower("\xCE\xA3\xCE\x9F"), "\xCF\x83\xCE\xBF");    // ΣΟ → σο
    EXPECT_EQ(text::to_lower_ascii("\xC3\x89T"), "\xC3\x89t");
}

// A capital sigma is final when a cased letter comes before it and none after, case-ignorable
// characters (apostrophes, combining marks, modifier letters) skipped on both sides.
TEST(Text, FinalSigmaLooksPastCaseIgnorableCharacters) {
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {"\xCE\x91\xCE\xA3'", "\xCE\xB1\xCF\x82'"},                        // ΑΣ' → ας'
        {"\xCE\x91\xCE\xA3'\xCE\x91", "\xCE\xB1\xCF\x83'\xCE\xB1"},        // ΑΣ'Α → ασ'α
        {"\xCE\x91\xCC\x81\xCE\xA3", "\xCE\xB1\xCC\x81\xCF\x82"},          // Α + acute, Σ → final
        {"\xC2\xAA\xCE\xA3", "\xC2\xAA\xCF\x82"},                          // ª is cased without a mapping
        {"\xCA\xB0\xCE\xA3", "\xCA\xB0\xCF\x83"},                          // ʰ is skipped as case-ignorable
        {"1\xCE\xA3", "1\xCF\x83"},                                        // a digit is not cased
        {"\xCE\x91\xCE\xA3\xE2\x85\xA0", "\xCE\xB1\xCF\x83\xE2\x85\xB0"},  // a Roman numeral is cased
    };
    std::string buffer;
    for (const Case& c : cases) {
        EXPECT_EQ(text::to_lower(c.in), c.out) << c.in;
        text::to_lower_into(c.in, buffer);
        EXPECT_EQ(buffer, c.out) << c.in;
    }
}

// Upper-casing is full too: some characters become two or three.
TEST(Text, FullUnicodeUpperCase) {
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {"ab-cd:09", "AB-CD:09"},
        {"stra\xC3\x9F"
         "e",
         "STRASSE"},                                 // ß → SS
        {"\xEF\xAC\x81", "FI"},                      // the ﬁ ligature
        {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},  // été → ÉTÉ
        {"\xCE\x90", "\xCE\x99\xCC\x88\xCC\x81"},    // ΐ → Ϊ́ (three characters)
        {"\xE1\xBE\xB3", "\xCE\x91\xCE\x99"},        // ᾳ → ΑΙ
        {"x\xFFy", "X\xEF\xBF\xBDY"},                // a bad byte read as U+FFFD
    };
    for (const Case& c : cases) EXPECT_EQ(text::to_upper(c.in), c.out) << c.in;
}

// Lower-casing into one reused buffer gives what to_lower gives, whatever the buffer held before
// (a longer text, a shorter one, one that grows when lower-cased, invalid bytes).
TEST(Text, LowerCaseIntoReusedBufferMatchesToLower) {
    const std::vector<std::string> texts = {
        "A much longer ASCII text than the next ones, WITH CAPITALS",
        "x",
        "",
        "\xC3\x89T\xC3\x89",
        "\xC4\xB0\xC4\xB0\xC4\xB0\xC4\xB0\xC4\xB0\xC4\xB0\xC4\xB0\xC4\xB0\xC4\xB0\xC4\xB0\xC4\xB0\xC4\xB0\xC4\xB0\xC4"
        "\xB0",
        "\xC8\xBA\xC8\xBA\xC8\xBA\xC8\xBA\xC8\xBA\xC8\xBA\xC8\xBA\xC8\xBA\xC8\xBA\xC8\xBA",  // two bytes to three
        "\xCE\x9F\xCE\xA3",
        "\xCE\xA3\xCE\x9F",
        "\xE2\x84\xAA"
        "ELVIN",  // Kelvin sign to ASCII k
        std::string("bad \xFF BYTES \xC3", 13),
        "short",
    };
    std::string buffer;
    for (const std::string& t : texts) {
        SCOPED_TRACE(t);
        text::to_lower_into(t, buffer);
        EXPECT_EQ(buffer, text::to_lower(t));
    }
}

TEST(Text, AsciiCaseIgnoredOnlyForAsciiLetters) {
    struct Case {
        std::string_view a, b;
        bool equal;
    } cases[] = {
        {"Content-Length", "content-length", true},
        {"LOCALHOST", "localhost", true},
        {"\xC3\x89t\xC3\xA9", "\xC3\x89T\xC3\xA9", true},  // bytes past ASCII compared as they are
        {"\xC3\x89", "\xC3\xA9", false},                   // "É" and "é" are not ASCII
        {"abc", "abcd", false},
        {"@[", "`{", false},  // the neighbours of the letter ranges are no letters
        {"", "", true},
    };
    for (const Case& c : cases) EXPECT_EQ(text::iequals_ascii(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(text::to_lower_ascii('Z'), 'z');
    EXPECT_EQ(text::to_lower_ascii('@'), '@');
    EXPECT_EQ(text::to_lower_ascii('['), '[');
}

// Proposed file names: letters and digits of every script stay, anything else is one "_" per
// character (not per byte), and broken UTF-8 is read lossily first.
TEST(Text, LettersAndDigitsElseUnderscore) {
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {"Plan 2024/Q1", "Plan_2024_Q1"},
        {"\xC3\x89t\xC3\xA9-\xCE\xA9", "\xC3\x89t\xC3\xA9_\xCE\xA9"},  // accents and Greek stay
        {"\xE4\xBB\xBB\xE5\x8A\xA1_1", "\xE4\xBB\xBB\xE5\x8A\xA1_1"},  // CJK letters stay; "_" becomes "_"
        {"a\xE2\x80\x94"
         "b",
         "a_b"},            // one em dash, three bytes, one "_"
        {"x\xFFy", "x_y"},  // a bad byte read as U+FFFD
        {"", ""},
        {"../..", "_____"},
    };
    for (const Case& c : cases) EXPECT_EQ(text::letters_and_digits(c.in), c.out) << c.in;
}

// Splitting keeps every part, empty ones too, so a count of separators is a count of parts minus one.
TEST(Text, SplitKeepsEmptyParts) {
    struct Case {
        std::string_view in;
        std::vector<std::string_view> parts;
    } cases[] = {
        {"", {""}}, {"a", {"a"}}, {"a,b", {"a", "b"}}, {",a,,b,", {"", "a", "", "b", ""}}, {",", {"", ""}},
    };
    for (const Case& c : cases) EXPECT_EQ(text::split(c.in, ','), c.parts) << c.in;
}

TEST(Base64, EncodesWithPadding) {
    EXPECT_EQ(base64::encode(""), "");
    EXPECT_EQ(base64::encode("f"), "Zg==");
    EXPECT_EQ(base64::encode("fo"), "Zm8=");
    EXPECT_EQ(base64::encode("foo"), "Zm9v");
    EXPECT_EQ(base64::encode("foobar"), "Zm9vYmFy");
    EXPECT_EQ(base64::encode(std::string("\xFB\xFF", 2)), "+/8=");
}

TEST(Base64, DecodesOnlyTheCanonicalForm) {
    struct Case {
        const char* text;
        bool ok;
        std::string result;  // decoded bytes, or the error text
    };
    const Case cases[] = {
        {"", true, ""},
        {"Zg==", true, "f"},
        {"Zm8=", true, "fo"},
        {"Zm9vYmFy", true, "foobar"},
        {"+/8=", true, "\xFB\xFF"},
        {"Zg", false, "Invalid padding"},
        {"Zg=", false, "Invalid padding"},
        {"Z", false, "Invalid input length: 1"},
        {"Zm9vY===", false, "Invalid input length: 5"},
        {"Zh==", false, "Invalid last symbol 104, offset 1."},  // unused bits set
        {"Zm9=", false, "Invalid last symbol 57, offset 2."},
        {"Zg===", false, "Invalid padding"},
        {"Z=g=", false, "Invalid symbol 61, offset 1."},
        {"Zm 9v", false, "Invalid symbol 32, offset 2."},
        {"Zm9v\n", false, "Invalid symbol 10, offset 4."},
        {"Zm-_", false, "Invalid symbol 45, offset 2."},  // URL-safe alphabet refused
    };
    for (const auto& c : cases) {
        auto r = base64::decode(c.text);
        ASSERT_EQ(r.has_value(), c.ok) << c.text;
        EXPECT_EQ(c.ok ? *r : r.error(), c.result) << c.text;
    }
}

TEST(Base64, RoundTripsEveryLength) {
    std::string bytes;
    for (int n = 0; n < 64; ++n) {
        auto back = base64::decode(base64::encode(bytes));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, bytes);
        bytes.push_back(static_cast<char>(n * 37 + 11));
    }
}

// The text fed in pieces cut at `cuts` (ascending offsets) to a stream decoder: the bytes, or the
// error text.
std::pair<bool, std::string> stream_decode(std::string_view text, const std::vector<std::size_t>& cuts) {
    base64::StreamDecoder decoder;
    std::string out;
    std::size_t from = 0;
    bool ok = true;
    for (std::size_t cut : cuts) {
        ok = decoder.feed(text.substr(from, cut - from), out) && ok;
        from = cut;
    }
    ok = decoder.feed(text.substr(from), out) && ok;
    ok = decoder.finish(out) && ok;
    return {ok, ok ? out : decoder.error()};
}

// The whole-text decoder is the reference: every cut of every text must give its answer, faults
// at the same offsets of the whole text.
TEST(Base64, StreamDecodingMatchesWholeDecodingAtEveryCut) {
    std::vector<std::string> texts = {
        "",
        "Zg==",
        "Zm8=",
        "Zm9vYmFy",
        "+/8=",
        "Zg",
        "Zg=",
        "Z",
        "Zm9vY===",
        "Zh==",
        "Zm9=",
        "Zg===",
        "Z=g=",
        "Zm 9v",
        "Zm9v\n",
        "Zm-_",
        "====",
        "A===",
        "AB=C",
        "Zg==Zg==",
        "Zm9v\r\nYmFy",
        "Zm9vYmFy\n",
        " Zm9v",
        "Zm9vYmE=x",
        "Zm9vYmFyZm9vYmFyZm9vYm\xC3\xA9"
        "Fy",
        std::string("Zm9v\0Ym", 7),
    };
    std::string bytes;
    for (int n = 0; n < 12; ++n, bytes.push_back(static_cast<char>(n * 53 + 7))) texts.push_back(base64::encode(bytes));
    for (const std::string& text : texts) {
        const auto whole = base64::decode(text);
        const std::pair<bool, std::string> expected{whole.has_value(), whole ? *whole : whole.error()};
        for (std::size_t i = 0; i <= text.size(); ++i) {
            for (std::size_t j = i; j <= text.size(); ++j) {
                ASSERT_EQ(stream_decode(text, {i, j}), expected)
                    << testing::PrintToString(text) << " cut at " << i << ", " << j;
            }
        }
    }
    // Random texts over the alphabet, padding, white space and strangers, in random pieces.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const std::string symbols = "AQgwZz09+/===  \n\r-_.\xFF";
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        const std::size_t length = rng() % 40;
        // Mostly Base64 with a fault or two, so that every check is reached.
        for (std::size_t k = 0; k < length; ++k)
            text.push_back(rng() % 8 == 0 ? symbols[rng() % symbols.size()] : symbols[rng() % 8]);
        if (rng() % 2 == 0) text = base64::encode(text) + text.substr(0, rng() % 3);
        std::vector<std::size_t> cuts;
        for (std::size_t at = 0; at < text.size(); at += 1 + rng() % 6) cuts.push_back(at);
        const auto whole = base64::decode(text);
        ASSERT_EQ(stream_decode(text, cuts),
                  (std::pair<bool, std::string>{whole.has_value(), whole ? *whole : whole.error()}))
            << testing::PrintToString(text);
    }
}

TEST(TimeText, FormatsUtcAndLocal) {
    using namespace std::chrono;
    sys_seconds t = sys_days{year{2026} / 3 / 9} + hours{7} + minutes{5} + seconds{4};
    EXPECT_EQ(time_text::format_utc(t), "2026-03-09 07:05:04");
    EXPECT_EQ(time_text::format_utc(t, "%Y%m%d-%H%M%S"), "20260309-070504");
    const std::regex shape(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");
    EXPECT_TRUE(std::regex_match(time_text::utc_now(), shape));
    EXPECT_TRUE(std::regex_match(time_text::local_now(), shape));
    EXPECT_TRUE(std::regex_match(time_text::format_local(t), shape));
}

}  // namespace
}  // namespace tolvane
