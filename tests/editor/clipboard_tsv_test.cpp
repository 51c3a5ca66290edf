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

// What does not fit is counted: lines past the last row, fields past the last cell of a row
// pasted into (a short row included); the fields of a line left out count as its row only.
TEST(ClipboardTsv, PasteCountsWhatIsLeftOut) {
    struct Case {
        const char* what;
        std::size_t row, col;
        std::string text;
        Rows after;
        std::size_t rows_left_out, cells_left_out;
    };
    const std::vector<Case> cases = {
        {"fits", 0, 0, "1\t2\n3\n", {{"1", "2", "c"}, {"3"}, {"g", "h", "i"}}, 0, 0},
        {"two lines past the end", 1, 0, "1\n2\n3\t4\n", {{"a", "b", "c"}, {"1"}, {"2", "h", "i"}}, 1, 0},
        {"fields past the short row", 0, 1, "1\t2\t3\n4\t5\n", {{"a", "1", "2"}, {"d"}, {"g", "h", "i"}}, 0, 3},
        {"both", 2, 2, "1\t2\n3\t4\t5\n", {{"a", "b", "c"}, {"d"}, {"g", "h", "1"}}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CsvRows rows(Rows{{"a", "b", "c"}, {"d"}, {"g", "h", "i"}});
        auto out = paste_tsv(rows, c.row, c.col, 3, c.text);
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(rows.to_vectors(), c.after);
        EXPECT_EQ(out->rows_left_out, c.rows_left_out);
        EXPECT_EQ(out->cells_left_out, c.cells_left_out);
        // The line-list form counts the same.
        CsvRows again(Rows{{"a", "b", "c"}, {"d"}, {"g", "h", "i"}});
        const PasteOutcome listed = paste_cells(again, c.row, c.col, 3, parse_tsv(c.text));
        EXPECT_EQ(listed.rows_left_out, c.rows_left_out);
        EXPECT_EQ(listed.cells_left_out, c.cells_left_out);
    }
}

// A text past the bound is refused before it is read: no cell changes.
TEST(ClipboardTsv, PasteOverTheBoundIsRefusedUnread) {
    CsvRows rows(Rows{{"a", "b"}});
    std::string text(kPasteBytesLimit + 1, 'x');
    text[0] = '1';
    text[1] = '\t';
    EXPECT_FALSE(paste_tsv(rows, 0, 0, 2, text).has_value());
    EXPECT_EQ(rows.to_vectors(), (Rows{{"a", "b"}}));
    text.resize(kPasteBytesLimit);
    auto at_bound = paste_tsv(rows, 0, 0, 2, text);
    ASSERT_TRUE(at_bound.has_value());
    EXPECT_EQ(rows[0][0], "1");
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
    EXPECT_FLOAT_EQ(widths[0], 640.0f);                                          // stored, clamped
    EXPECT_FLOAT_EQ(widths[1], 7 * 6.4f + 16.0f);                                // from the header
    EXPECT_FLOAT_EQ(auto_column_widths(std::nullopt, {"H0"}, rows)[0], 240.0f);  // 272 clamped
    EXPECT_FLOAT_EQ(auto_column_widths(std::nullopt, {"H"}, CsvRows())[0], 56.0f);
    std::string scratch;
    const std::string text25 = "abcdefghijklmnopqrstuvwxy";
    EXPECT_EQ(shown_cell_text(text25, 100.0f, scratch), "abcdefghijklm\xe2\x80\xa6");  // room 14
    EXPECT_EQ(shown_cell_text("short", 100.0f, scratch), "short");
    EXPECT_EQ(shown_cell_text("ééééééééééééé", 100.0f, scratch), "ééééééééééééé");  // 13 characters, 26 bytes
    // One line of a text of several, within the row.
    EXPECT_EQ(shown_cell_text("first\nsecond", 100.0f, scratch), "first\xe2\x80\xa6");
    EXPECT_EQ(shown_cell_text("first\r\nsecond", 100.0f, scratch), "first\xe2\x80\xa6");
    EXPECT_EQ(shown_cell_text(text25 + "\nz", 100.0f, scratch), "abcdefghijklm\xe2\x80\xa6");
    EXPECT_EQ(shown_cell_text("\nsecond", 100.0f, scratch), "\xe2\x80\xa6");
}

}  // namespace
}  // namespace tolvane::editor
