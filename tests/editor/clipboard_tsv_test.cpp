// Copy and paste as tab-separated text: round trips, the spreadsheet quoting of awkward cells,
// and the paste's clipping to the table.
#include <gtest/gtest.h>

#include <random>

#include "project/editor/clipboard_tsv.h"
#include "project/editor/grid_layout.h"

namespace tolvane::editor {
namespace {

using Rows = std::vector<std::vector<std::string>>;

TEST(ClipboardTsv, CopyTwoByTwoEndsEveryLine) {
    const CsvRows rows(Rows{{"a", "b", "c"}, {"d"}, {"g", "h", "i"}});
    EXPECT_EQ(cells_to_tsv(rows, {0, 0, 1, 1}), "a\tb\nd\n");
    // Corners in any order; rows past the table end the copy.
    EXPECT_EQ(cells_to_tsv(rows, {5, 2, 2, 1}), "h\ti\n");
}

TEST(ClipboardTsv, PasteCrLfLinesIntoASmallerTable) {
    CsvRows rows(Rows{{"x", "y"}});
    const auto lines = parse_tsv("1\t2\r\n3\t4\r\n");
    ASSERT_EQ(lines, (Rows{{"1", "2"}, {"3", "4"}}));
    const PasteOutcome out = paste_cells(rows, 0, 0, 2, lines);
    EXPECT_TRUE(out.changed);
    EXPECT_EQ(rows.to_vectors(), (Rows{{"1", "2"}}));
    EXPECT_EQ(out.end_row, 0u);
    EXPECT_EQ(out.end_col, 1u);
}

TEST(ClipboardTsv, ParseCases) {
    const std::vector<std::pair<std::string, Rows>> cases = {
        {"", {}},
        {"a", {{"a"}}},
        {"a\t\tb\n", {{"a", "", "b"}}},
        {"a\t\n", {{"a", ""}}},
        {"\n", {{""}}},
        {"\"multi\nline\"\tx\n", {{"multi\nline", "x"}}},
        {"\"say \"\"hi\"\"\"\n", {{"say \"hi\""}}},
        {"lone\rcr\n", {{"lone\rcr"}}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_tsv(text), expected) << text;
}

TEST(ClipboardTsv, RoundTripOfAwkwardCells) {
    std::mt19937 rng(20261217);
    const std::vector<std::string> pieces = {"a", "\t", "\n", "\r\n", "\"", "é", " ", "", "x,y"};
    for (int trial = 0; trial < 200; ++trial) {
        Rows plain(3, std::vector<std::string>(3));
        for (auto& row : plain)
            for (auto& cell : row)
                for (int k = rng() % 4; k > 0; --k) cell += pieces[rng() % pieces.size()];
        const CsvRows rows(plain);
        const std::string text = cells_to_tsv(rows, {0, 0, 2, 2});
        CsvRows target(Rows(3, std::vector<std::string>(3, "old")));
        paste_cells(target, 0, 0, 3, parse_tsv(text));
        ASSERT_EQ(target.to_vectors(), plain) << "seed 20261217 trial " << trial << " text " << text;
    }
}

TEST(GridLayout, WidthsAndShortenedTexts) {
    const CsvRows rows(Rows{{std::string(40, 'x'), "ab"}});
    const auto widths = auto_column_widths(std::vector<float>{700.0f}, {"H0", "Header1"}, rows);
    EXPECT_FLOAT_EQ(widths[0], 640.0f);                   // stored, clamped
    EXPECT_FLOAT_EQ(widths[1], 7 * 6.4f + 16.0f);          // from the header
    EXPECT_FLOAT_EQ(auto_column_widths(std::nullopt, {"H0"}, rows)[0], 240.0f);  // 272 clamped
    EXPECT_FLOAT_EQ(auto_column_widths(std::nullopt, {"H"}, CsvRows())[0], 56.0f);
    std::string scratch;
    const std::string text25 = "abcdefghijklmnopqrstuvwxy";
    EXPECT_EQ(shown_cell_text(text25, 100.0f, scratch), "abcdefghijklm\xe2\x80\xa6");  // room 14
    EXPECT_EQ(shown_cell_text("short", 100.0f, scratch), "short");
    EXPECT_EQ(shown_cell_text("ééééééééééééé", 100.0f, scratch), "ééééééééééééé");  // 13 characters, 26 bytes
}

}  // namespace
}  // namespace tolvane::editor
