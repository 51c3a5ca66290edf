// The column filter as a table of cases: trimmed, Unicode lower-cased, one column or any.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "project/editor/column_filter.h"
#include "util/text.h"

namespace tolvane::editor {
namespace {

// The expected lists name these rows by index. Row 2 has no third cell, for the case about a
// missing column.
const CsvRows kRows = CsvRows(std::vector<std::vector<std::string>>{
    {"BU_US_01", "Acme Corp", "USD"},         // 0
    {"BU_FR_02", "Société Générale", "EUR"},  // 1
    {"X", "ÉCOLE"},                           // 2: two cells only
    {"ΣΊΣΥΦΟΣ", "straße", "KELVIN"},          // 3
    {"plain", "nothing", "here"},             // 4
});

struct Case {
    const char* name;
    std::optional<std::size_t> column;
    std::string typed;
    std::vector<std::size_t> expected;
};

TEST(ColumnFilter, TableOfCases) {
    // Sharp s stays one letter, so STRASSE becomes strasse and misses straße. The last letter of
    // ΣΊΣΥΦΟΣ becomes the final sigma ς, the form typed in its case. Spaces alone are trimmed to
    // an empty text, which filters nothing out.
    const std::vector<Case> cases = {
        {"spaces only show every row", std::nullopt, "   ", {0, 1, 2, 3, 4}},
        {"capitals around spaces match lower-case text inside other letters", std::nullopt, "  CME ", {0}},
        {"no row holds the letters in that order", std::nullopt, "zq", {}},
        {"one column", 2, "usd", {0}},
        {"a row without the column never passes", 2, "x", {}},
        {"accented capitals lower-case by the Unicode rules", std::nullopt, "école", {2}},
        {"accented text matched from upper case", std::nullopt, "SOCIÉTÉ", {1}},
        {"final sigma in the cell", 0, "σίσυφος", {3}},
        {"sharp s kept as it is", std::nullopt, "STRASSE", {}},
        {"ß typed in lower case", std::nullopt, "straße", {3}},
        {"ASCII text in any column", std::nullopt, "HERE", {4}},
        {"accented letters in the middle of a word", std::nullopt, "ÉRA", {1}},
        {"column past the row width", 7, "a", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string needle = prepare_filter_text(c.typed);
        auto rows = filtered_row_indices(c.column, needle, kRows, kRows.size());
        ASSERT_TRUE(rows);
        EXPECT_EQ(*rows, c.expected);
    }
}

// Rows long enough to be searched many bytes at a time, and cells whose letters meet across a
// cell border: a row is searched whole only to rule it out, the cells decide.
TEST(ColumnFilter, WholeRowSearchTableOfCases) {
    // The Kelvin sign is a literal of its own because a hex escape takes in every hex digit after
    // it, and the e of elvin is one. Row 5 holds its needle 40 bytes in, far from both ends.
    const CsvRows rows = CsvRows(std::vector<std::vector<std::string>>{
        {"ab", "cd"},                                                                  // 0
        {"Purchasing Business Unit Vision Operations", "Ledger US Primary", "ZZtop"},  // 1
        {"[x]", "@home", "^hat"},                                                      // 2
        {"\xE2\x84\xAA"
         "elvin scale",
         "TEMPERATURE IN DEGREES FOR THE LAB"},                                            // 3: Kelvin sign
        {"a long ascii cell of more than sixteen bytes", "MIXED \xC3\x89T\xC3\x89 cell"},  // 4
        {std::string(40, 'q') + "NeEdLe" + std::string(40, 'q')},                          // 5
        {"xq", "jxqj"},                                                                    // 6
        {"zq", "jz"},                                                                      // 7
    });
    // The characters [, @ and ^ become {, a back-quote and ~ when bit 0x20 is set, the quick way
    // to lower-case ASCII letters, so a search that sets it on every byte would find {x} in [x].
    // For QJ, row 6 joined reads xqjxqj: the first hit spans the border, the second lies inside
    // jxqj and counts. Row 7 joined, zqjz, has only the border hit and stays out.
    const std::vector<Case> cases = {
        {"letters across a cell border do not match", std::nullopt, "bc", {}},
        {"the whole of one cell still matches", std::nullopt, "cd", {0}},
        {"a match at the very end of a long row", std::nullopt, "zztop", {1}},
        {"a match at the very start of a long row", std::nullopt, "purch", {1}},
        {"braces are not brackets with the case bit", std::nullopt, "{x}", {}},
        {"a back-quote is not an at sign with the case bit", std::nullopt, "`home", {}},
        {"a tilde is not a caret with the case bit", std::nullopt, "~hat", {}},
        {"symbols match as they are", std::nullopt, "[x]", {2}},
        {"a sign that lower-cases to ASCII letters matches them", std::nullopt, "kelvin", {3}},
        {"ASCII cells of a row that also holds accents", std::nullopt, "sixteen", {4}},
        {"accented cell among ASCII cells", std::nullopt, "\xC3\xA9t\xC3\xA9 c", {4}},
        {"a needle inside a long ASCII cell", std::nullopt, "needle", {5}},
        {"one column of a long row", 1, "primary", {1}},
        {"one letter", std::nullopt, "Z", {1, 7}},
        {"a hit across a border, then one inside a cell", std::nullopt, "QJ", {6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string needle = prepare_filter_text(c.typed);
        auto found = filtered_row_indices(c.column, needle, rows, rows.size());
        ASSERT_TRUE(found);
        EXPECT_EQ(*found, c.expected);
    }
}

// The rows a plain loop gives: each cell lower-cased whole, then searched.
std::vector<std::size_t> plain_rows(std::optional<std::size_t> column, const std::string& needle, const CsvRows& rows) {
    // The reference the filter is held to. An empty needle is found at the start of any cell, so a
    // row would pass just by having a cell in the wanted column; the tests compare only non-empty
    // needles with it.
    std::vector<std::size_t> out;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const RowView row = rows[r];
        bool hit = false;
        for (std::size_t c = 0; c < row.size() && !hit; ++c)
            if (!column || *column == c) hit = text::to_lower(row[c]).find(needle) != std::string::npos;
        if (hit) out.push_back(r);
    }
    return out;
}

// Cells whose characters lower-case to other lengths, to two characters, by their neighbours,
// or to ASCII: the rows found are the plain loop's for every text. The expected rows are also
// written out, read from the lower-cased cells by hand.
TEST(ColumnFilter, AccentedAndSpecialCharactersAsThePlainLoop) {
    // Lower-casing changes byte lengths here: İ goes from two bytes to three (i and a combining
    // dot), the Kelvin sign from three to one. An offset in the lower-cased text is therefore no
    // offset in the cell. In row 5 the byte \xc3 would begin a two-byte character, but r cannot
    // continue it, so the r has to survive as the start of rég.
    const CsvRows rows = CsvRows(std::vector<std::vector<std::string>>{
        {"Soci\u00e9t\u00e9 G\u00e9n\u00e9rale", "\u00c9TATS-UNIS"},              // 0
        {"\u0130stanbul", "D\u0130YARBAKIR"},                                     // 1: İ, two characters lower-cased
        {"\u03a3\u0399\u03a3\u03a5\u03a6\u039f\u03a3 \u039f\u0394\u039f\u03a3"},  // 2: final sigmas
        {"Stra\u00dfe", "\u017fchon", "\u212aELVIN \u212b"},                      // 3: ß, long s, Kelvin, Angstrom
        {"\u041c\u041e\u0421\u041a\u0412\u0410 \u65e5\u672c r\u00e9g"},           // 4: Cyrillic, CJK, ASCII
        {"\u023a\u023e caf\u00c9", "ab\xff\xc3r\u00e9g"},                         // 5: longer lower case; invalid bytes
        {"\u10a0\u10a1 \u0531\u0532", "x\xe2\x82", "caf\u00e9"},  // 6: Georgian, Armenian; cut character
        {"R\u00c9G", "\u00ear\u00e9g\u00e8"},                     // 7
    });
    struct Fold {
        const char* name;
        std::optional<std::size_t> column;
        std::string typed;
        std::vector<std::size_t> expected;
    };
    // Characters are compared, not what looks like one letter: di is found in the lower-cased
    // DİYARBAKIR because its i stands before the combining dot, while istanbul fails because the
    // dot stands between i and s. Broken bytes read as U+FFFD, so a typed U+FFFD finds them in
    // rows 5 and 6.
    const std::vector<Fold> cases = {
        {"accent typed in capitals", std::nullopt, "R\u00c9G", {4, 5, 7}},
        {"accent in the middle", std::nullopt, "\u00e9n\u00e9r", {0}},
        {"text found nowhere", std::nullopt, "zq\u00e9", {}},
        {"capital accented letters in the cell", std::nullopt, "\u00e9tats-unis", {0}},
        {"dotted capital I: i then a combining dot", std::nullopt, "i\u0307stanbul", {1}},
        {"a text ending in the i of a dotted capital I", std::nullopt, "di", {1}},
        {"plain i does not meet the dot", std::nullopt, "istanbul", {}},
        {"a text starting with the combining dot", std::nullopt, "\u0307yar", {1}},
        {"final and other sigmas", std::nullopt, "\u03c3\u03b9\u03c3\u03c5\u03c6\u03bf\u03c2 \u03bf", {2}},
        {"a final sigma typed as the middle one", std::nullopt, "\u03bf\u03c3 \u03bf", {}},
        {"the middle sigma", std::nullopt, "\u03c3\u03b9", {2}},
        {"sharp s as it is", std::nullopt, "stra\u00dfe", {3}},
        {"sharp s not as two s", std::nullopt, "strasse", {}},
        {"long s is not s", std::nullopt, "schon", {}},
        {"long s as it is", std::nullopt, "\u017fchon", {3}},
        {"Kelvin sign as k", std::nullopt, "kelvin", {3}},
        {"Angstrom sign as a ring", std::nullopt, "\u00e5", {3}},
        {"Cyrillic capitals", std::nullopt, "\u043c\u043e\u0441\u043a\u0432\u0430", {4}},
        {"across scripts", std::nullopt, "\u0430 \u65e5", {4}},
        {"lower case of another length", std::nullopt, "\u2c65\u2c66", {5}},
        {"after invalid bytes", std::nullopt, "r\u00e9g", {4, 5, 7}},
        {"the replacement of invalid bytes", std::nullopt, "\ufffdr", {5}},
        {"a cut character at the end", std::nullopt, "x\ufffd", {6}},
        {"Georgian and Armenian capitals", std::nullopt, "\u2d00\u2d01 \u0561\u0562", {6}},
        {"one column", 1, "\u00e9g", {5, 7}},
        {"a text over a cell border", std::nullopt, "g\u00ea", {}},
        {"empty text", std::nullopt, "", {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const Fold& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string needle = prepare_filter_text(c.typed);
        auto found = filtered_row_indices(c.column, needle, rows, rows.size());
        ASSERT_TRUE(found);
        EXPECT_EQ(*found, c.expected);
        if (!needle.empty()) {
            // The plain loop relies on text::to_lower, the written-out rows do not, so a wrong
            // lower-casing shared by filter and loop would still fail the check above.
            EXPECT_EQ(*found, plain_rows(c.column, needle, rows));
        }
    }
}

// Random cells of letters with special lower cases, and texts cut from them or mixed: the rows
// found are always the plain loop's (seed printed).
TEST(ColumnFilter, RandomAccentedTextsAsThePlainLoop) {
    const std::vector<std::string> pieces = {"a",      "R",      "\u00e9", "\u00c9", "g", "\u0130", "i",      "\u0307",
                                             "\u03a3", "\u03c3", "\u03c2", "\u212a", "k", "\u00df", " ",      "\u0410",
                                             "\u0430", "\u65e5", "\xff",   "\xc3",   "'", "\u023a", "\u2c65", "\u00c5"};
    // New texts on every run: to repeat a failure, put the printed seed here.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto random_text = [&](std::size_t max) {
        std::string text;
        // At least one piece, so no cell is empty; the remainder by lowered.size() below would
        // otherwise divide by zero. The bound counts pieces, not bytes.
        const std::size_t n = 1 + rng() % max;
        for (std::size_t i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
        return text;
    };
    std::vector<std::vector<std::string>> plain;
    for (int r = 0; r < 300; ++r) plain.push_back({random_text(12), random_text(30), random_text(6)});
    const CsvRows rows(plain);
    for (int i = 0; i < 300; ++i) {
        std::string needle;
        if (i % 2 == 0) {
            // A piece of a lower-cased cell, cut at character starts.
            const std::string lowered = text::to_lower(plain[rng() % plain.size()][rng() % 3]);
            // The start may fall inside a character; bytes of the form 10xxxxxx continue one, so
            // it steps back to the first byte. For é, C3 A9, a start on A9 moves to C3.
            std::size_t from = rng() % lowered.size();
            while (from > 0 && (static_cast<unsigned char>(lowered[from]) & 0xC0) == 0x80) --from;
            // One to six bytes, then forward to the next character start: with from on the C3 of
            // é, an end on A9 moves past it. If this points past the text, substr stops at its
            // end.
            std::size_t to = from + 1 + rng() % 6;
            while (to < lowered.size() && (static_cast<unsigned char>(lowered[to]) & 0xC0) == 0x80) ++to;
            needle = prepare_filter_text(lowered.substr(from, to - from));
        } else {
            needle = prepare_filter_text(random_text(3));
        }
        if (needle.empty()) continue;
        SCOPED_TRACE(needle);
        const std::optional<std::size_t> column = i % 5 == 0 ? std::optional<std::size_t>(1) : std::nullopt;
        auto found = filtered_row_indices(column, needle, rows, rows.size());
        ASSERT_TRUE(found);
        EXPECT_EQ(*found, plain_rows(column, needle, rows));
    }
}

TEST(ColumnFilter, ThreadsGiveTheSameAscendingRows) {
    std::vector<std::vector<std::string>> plain;
    for (int i = 0; i < 50000; ++i) plain.push_back({std::to_string(i), i % 7 == 0 ? "Match" : "other"});
    const CsvRows rows(plain);
    // The needle is passed in lower case already, as prepare_filter_text would give it. Six
    // threads have to give the rows in the same order as one, since the vectors are compared
    // element by element.
    auto one = filtered_row_indices(std::nullopt, "match", rows, rows.size(), 1);
    auto many = filtered_row_indices(std::nullopt, "match", rows, rows.size(), 6);
    ASSERT_TRUE(one && many);
    EXPECT_EQ(*one, *many);
    // Multiples of 7 below 50000 run from 0 to 49994: 50000 / 7 is 7142, and row 0 makes 7143.
    EXPECT_EQ(one->size(), 50000u / 7 + 1);
    // Only the first row_count rows count.
    auto first = filtered_row_indices(std::nullopt, "match", rows, 10, 4);
    // Rows 0 to 9 hold two matches; row 14 would be the next, past the count.
    EXPECT_EQ(*first, (std::vector<std::size_t>{0, 7}));
}

TEST(ColumnFilter, StopGivesNoResult) {
    std::stop_source stop;
    stop.request_stop();
    // The stop is asked for before the search starts. No value, rather than an empty list, keeps a
    // stopped search apart from one without hits.
    EXPECT_FALSE(filtered_row_indices(std::nullopt, "a", kRows, kRows.size(), 1, stop.get_token()));
}

}  // namespace
}  // namespace tolvane::editor
