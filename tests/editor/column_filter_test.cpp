// The column filter as a table of cases: trimmed, Unicode lower-cased, one column or any.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "project/editor/column_filter.h"

namespace tolvane::editor {
namespace {

const CsvRows kRows = CsvRows(std::vector<std::vector<std::string>>{
    {"BU_US_01", "Acme Corp", "USD"},          // 0
    {"BU_FR_02", "Société Générale", "EUR"},   // 1
    {"X", "ÉCOLE"},                            // 2: two cells only
    {"ΣΊΣΥΦΟΣ", "straße", "KELVIN"},           // 3
    {"plain", "nothing", "here"},              // 4
});

struct Case {
    const char* name;
    std::optional<std::size_t> column;
    std::string typed;
    std::vector<std::size_t> expected;
};

TEST(ColumnFilter, TableOfCases) {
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
    const CsvRows rows = CsvRows(std::vector<std::vector<std::string>>{
        {"ab", "cd"},                                                                     // 0
        {"Purchasing Business Unit Vision Operations", "Ledger US Primary", "ZZtop"},     // 1
        {"[x]", "@home", "^hat"},                                                         // 2
        {"\xE2\x84\xAA" "elvin scale", "TEMPERATURE IN DEGREES FOR THE LAB"},              // 3: Kelvin sign
        {"a long ascii cell of more than sixteen bytes", "MIXED \xC3\x89T\xC3\x89 cell"},  // 4
        {std::string(40, 'q') + "NeEdLe" + std::string(40, 'q')},                        // 5
        {"xq", "jxqj"},                                                                   // 6
        {"zq", "jz"},                                                                     // 7
    });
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

TEST(ColumnFilter, ThreadsGiveTheSameAscendingRows) {
    std::vector<std::vector<std::string>> plain;
    for (int i = 0; i < 50000; ++i) plain.push_back({std::to_string(i), i % 7 == 0 ? "Match" : "other"});
    const CsvRows rows(plain);
    auto one = filtered_row_indices(std::nullopt, "match", rows, rows.size(), 1);
    auto many = filtered_row_indices(std::nullopt, "match", rows, rows.size(), 6);
    ASSERT_TRUE(one && many);
    EXPECT_EQ(*one, *many);
    EXPECT_EQ(one->size(), 50000u / 7 + 1);
    // Only the first row_count rows count.
    auto first = filtered_row_indices(std::nullopt, "match", rows, 10, 4);
    EXPECT_EQ(*first, (std::vector<std::size_t>{0, 7}));
}

TEST(ColumnFilter, StopGivesNoResult) {
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(filtered_row_indices(std::nullopt, "a", kRows, kRows.size(), 1, stop.get_token()));
}

}  // namespace
}  // namespace tolvane::editor
