// Multi-line segments: which columns split, how cells become segments, and that reading gives
// back what was written, including the texts that look like segment headers or block rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "project/setup_doc/segments.h"

namespace tolvane::setup_doc {
namespace {

// Held as a std::string so that header texts can be put together with +, as in "Notes" + M + "1".
const std::string M = std::string(kSegmentMark);

std::vector<SegmentColumnInfo> counts(const std::vector<TextRow>& rows, std::size_t headers) {
    return count_column_segments(rows, headers);
}

// A column is split or kept as a whole: one cell that breaks a rule is enough to leave all its
// cells unsplit. The limits are 20 lines per cell and 30 bytes per line.
TEST(SegmentsTest, ColumnSplitRules) {
    const std::string line30(30, 'a');
    const std::string accented15 = [] {
        std::string s;
        for (int i = 0; i < 15; ++i) s += "\xc3\xa9";  // é, two bytes each
        return s;
    }();
    std::string lines20, lines21;
    // lines21 gets an "x" in each round, while lines20 stops after i = 19, so the two texts lie on
    // either side of the line limit.
    for (int i = 0; i < 21; ++i) {
        if (i) lines21 += "\n";
        lines21 += "x";
        if (i < 20) lines20 += (i ? "\nx" : "x");
    }
    struct Case {
        const char* why;
        std::vector<TextRow> rows;
        SegmentColumnInfo expected;
    };
    // The expected pair says whether the column splits and into how many segments. The count is
    // that of the cell with the most lines: 3 for "A\nB\nC" next to "X\nY". A column that stays
    // whole has the count 0.
    const Case cases[] = {
        {"three lines and two", {{"A\nB\nC"}, {"X\nY"}}, {true, 3}},
        {"no line feed", {{"A"}, {"B"}}, {false, 0}},
        {"20 lines split", {{lines20}}, {true, 20}},
        {"21 lines keep the column whole", {{lines21}}, {false, 0}},
        {"a 30-byte line splits", {{line30 + "\nb"}}, {true, 2}},
        {"a 31-byte line does not", {{line30 + "a\nb"}}, {false, 0}},
        {"fifteen two-byte letters are 30 bytes", {{accented15 + "\nb"}}, {true, 2}},
        {"one CR anywhere keeps it whole", {{"A\nB"}, {"C\rD"}}, {false, 0}},
        {"CR LF line ends", {{"A\r\nB"}}, {false, 0}},
        {"a trailing LF keeps it whole", {{"A\nB\n"}}, {false, 0}},
        {"only line feeds", {{"\n\n"}}, {false, 0}},
        {"an empty line inside splits", {{"A\n\nB"}}, {true, 3}},
        {"empty cells do not prevent it", {{""}, {"A\nB"}}, {true, 2}},
        {"short rows are passed over", {{}, {"A\nB"}}, {true, 2}},
    };
    for (const Case& c : cases) {
        const auto info = counts(c.rows, 1);
        ASSERT_EQ(info.size(), 1u) << c.why;
        EXPECT_EQ(info[0], c.expected) << c.why;
    }
    // Cells past the last header are never examined.
    EXPECT_EQ(counts({{"a", "B\nC"}}, 1).size(), 1u);
}

// The result has exactly the requested number of segments: missing ones are filled with empty
// texts and lines beyond the count are dropped. The count must therefore be at least the line
// count of the longest cell, or text is lost. Spaces and tabs are kept.
TEST(SegmentsTest, SplitCellSegments) {
    EXPECT_EQ(split_cell_segments("A\nB", 3), (std::vector<std::string>{"A", "B", ""}));
    EXPECT_EQ(split_cell_segments("A\nB\nC", 2), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(split_cell_segments("", 2), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(split_cell_segments("A\n", 2), (std::vector<std::string>{"A", ""}));
    EXPECT_EQ(split_cell_segments(" a \t", 1), (std::vector<std::string>{" a \t"}));
}

TEST(SegmentsTest, WrittenLayoutOfASplitColumn) {
    const std::vector<SetupDocBlock> blocks = {{"BO", {"Id", "Codes"}, {{"1", "A\nB\nC"}, {"2", "X\nY"}, {"3"}}}};
    const auto segmented = segment_bo_blocks(blocks);
    ASSERT_EQ(segmented.size(), 1u);
    // The result points to the block it was made from, so the input vector must outlive it.
    EXPECT_EQ(segmented[0].block, &blocks[0]);
    EXPECT_EQ(segmented[0].headers,
              (std::vector<std::string>{"Id", "Codes" + M + "1", "Codes" + M + "2", "Codes" + M + "3"}));
    // "X\nY" has two lines in a column of three segments and gets an empty third cell. The row
    // {"3"} has no cell in the split column and stays short.
    EXPECT_EQ(segmented[0].rows, (std::vector<TextRow>{{"1", "A", "B", "C"}, {"2", "X", "Y", ""}, {"3"}}));
}

// A mark inside a header switches off splitting for its whole block, so "Notes" in ONE keeps
// "a\nb" in one cell. The decision is made per block: "Notes" in TWO is split as usual.
TEST(SegmentsTest, AMarkedHeaderLeavesItsBlockWholeButNotTheOthers) {
    const std::vector<SetupDocBlock> blocks = {{"ONE", {"A" + M + "B", "Notes"}, {{"x", "a\nb"}}},
                                               {"TWO", {"Notes"}, {{"a\nb"}}}};
    const auto segmented = segment_bo_blocks(blocks);
    EXPECT_EQ(segmented[0].headers, (std::vector<std::string>{"A" + M + "B", "Notes"}));
    EXPECT_EQ(segmented[0].rows, (std::vector<TextRow>{{"x", "a\nb"}}));
    EXPECT_EQ(segmented[1].headers, (std::vector<std::string>{"Notes" + M + "1", "Notes" + M + "2"}));
}

// Neighbouring columns of one name are joined with line feeds, and empty segments at the end are
// left out, so "a", "b", "" gives "a\nb". The numbers after the mark have to be valid but do not
// set the order: +7 followed by 2 joins from left to right. A column in between ends the group.
TEST(SegmentsTest, ReadingGroupsSegmentHeaders) {
    struct Case {
        const char* why;
        std::vector<std::string> headers;
        std::vector<TextRow> rows;
        std::vector<std::string> names;
        std::vector<TextRow> joined;
    };
    // 18446744073709551616 is 2 to the power of 64, one more than an unsigned 64-bit number can
    // hold. It does not count as a segment number, so that header keeps its full text.
    const Case cases[] = {
        {"three segments, the last empty",
         {"Notes" + M + "1", "Notes" + M + "2", "Notes" + M + "3"},
         {{"a", "b", ""}},
         {"Notes"},
         {{"a\nb"}}},
        {"a lone segment keeps its cell", {"Notes" + M + "1"}, {{" x "}}, {"Notes"}, {{" x "}}},
        {"another column between",
         {"Notes" + M + "1", "Other", "Notes" + M + "2"},
         {{"a", "o", "b"}},
         {"Notes", "Other", "Notes"},
         {{"a", "o", "b"}}},
        {"not a number", {"Notes" + M + "x"}, {{"a"}}, {"Notes" + M + "x"}, {{"a"}}},
        {"a plus sign and gaps", {"N" + M + "+7", "N" + M + "2"}, {{"a", "b"}}, {"N"}, {{"a\nb"}}},
        {"a plain header then a segment", {"Notes", "Notes" + M + "2"}, {{"a", "b"}}, {"Notes"}, {{"a\nb"}}},
        {"a number past 64 bits",
         {"N" + M + "18446744073709551616"},
         {{"a"}},
         {"N" + M + "18446744073709551616"},
         {{"a"}}},
        {"short rows read empty cells",
         {"A", "N" + M + "1", "N" + M + "2"},
         {{"a"}, {}},
         {"A", "N"},
         {{"a", ""}, {"", ""}}},
        {"all empty gives empty", {"N" + M + "1", "N" + M + "2"}, {{"", ""}}, {"N"}, {{""}}},
    };
    for (const Case& c : cases) {
        // Short rows are passed as they are: the call itself reads a missing cell as empty, so {}
        // under A and N gives two empty cells.
        auto [names, joined] = regroup_segment_columns(c.headers, c.rows);
        EXPECT_EQ(names, c.names) << c.why;
        EXPECT_EQ(joined, c.joined) << c.why;
    }
}

// What is written and then read gives back the block: the header and cell texts that would
// otherwise read differently are escaped or left unsplit.
TEST(SegmentsTest, RoundTrip) {
    // In the block with the split first column, "# BO: a\nb" puts "# BO: a" alone in the first
    // cell. The escape is therefore needed on the cells after splitting, and not just on the
    // original text.
    const std::vector<SetupDocBlock> blocks = {
        {"plain split", {"Id", "Codes"}, {{"1", "A\nB\nC"}, {"2", "X\nY"}, {"3", "A\n\nB"}, {"4", ""}}},
        {"header with mark and digits", {"Notes" + M + "1", "Other"}, {{"a", "b\nc"}}},
        {"header with mark and plus", {"N" + M + "+2", "N" + M + "3"}, {{"a", "b"}}},
        {"header ending with the mark", {"X" + M, "Y" + M + M, M}, {{"1", "2", "3"}}},
        {"mark inside a header", {"A" + M + "B"}, {{"v"}}},
        {"plain header then a split one of the same name", {"Notes", "Notes"}, {{"a", "b\nc"}}},
        {"two split columns of one name", {"Notes", "Notes"}, {{"a\nb", "c\nd"}}},
        {"data cell like a block row",
         {"Code", "V"},
         {{"# BO: X", "1"}, {"\\# BO: Y", "2"}, {"\\\\# BO: Z", "3"}, {"#BO: not", "4"}, {"\\plain", "5"}}},
        {"first column split, a line like a block row", {"Text"}, {{"# BO: a\nb"}, {"x\ny"}}},
        {"short row", {"A", "B", "C"}, {{"1"}, {"1", "2\n3"}}},
    };
    for (const SetupDocBlock& block : blocks) {
        // The vector passed here is a temporary, so the block pointer in the result must not be
        // followed after this statement. The code below uses the headers and rows.
        const auto segmented = segment_bo_blocks({block});
        std::vector<TextRow> rows = segmented[0].rows;
        // What the reader does before regrouping: pad to the header count, unescape the first cell.
        for (TextRow& row : rows) {
            // Padding comes first, because row[0] would not exist in an empty row.
            row.resize(segmented[0].headers.size());
            row[0] = unescape_first_data_cell(row[0]);
        }
        auto [names, joined] = regroup_segment_columns(segmented[0].headers, rows);
        EXPECT_EQ(names, block.headers) << block.bo_code;
        std::vector<TextRow> expected = block.delta_rows;
        // Missing cells come back as empty ones: {"1"} in a block of three columns is read as
        // {"1", "", ""}. The expected rows are padded to match.
        for (TextRow& row : expected) row.resize(block.headers.size());
        EXPECT_EQ(joined, expected) << block.bo_code;
    }
}

// A first cell starting with "# BO: " would open a new block when read, so it gets a backslash in
// front. A text that already has backslashes before "# BO: " gets one more, and reading takes
// exactly one away, which keeps "# BO: X" and "\# BO: X" apart.
TEST(SegmentsTest, FirstCellEscapes) {
    EXPECT_EQ(escape_first_data_cell("# BO: X"), "\\# BO: X");
    EXPECT_EQ(escape_first_data_cell("\\# BO: X"), "\\\\# BO: X");
    // A backslash before other text is left alone in both directions, so ordinary cells are stored
    // as they are.
    EXPECT_EQ(escape_first_data_cell("\\x"), "\\x");
    // The space after the colon is part of the pattern: without it the cell is plain data.
    EXPECT_EQ(escape_first_data_cell("# BO:X"), "# BO:X");
    EXPECT_EQ(unescape_first_data_cell("\\# BO: X"), "# BO: X");
    EXPECT_EQ(unescape_first_data_cell("\\x"), "\\x");
    EXPECT_EQ(unescape_first_data_cell("# BO: X"), "# BO: X");
}

}  // namespace
}  // namespace tolvane::setup_doc
