#include "project/transco/csv_dialect.h"
#include "util/text.h"
#include "util/utf8.h"
#include "platform/files/mapped_file.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <random>
#include <string>

namespace tolvane {
namespace {

std::string as_text(const ByteString& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string write(const std::vector<std::string>& headers, const CsvRows& rows) {
    auto bytes = rows_to_csv_bytes(headers, rows);
    EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : bytes.error());
    return bytes ? as_text(*bytes) : std::string();
}

CsvTable read(std::string_view text) {
    auto table = parse_csv_bytes(text);
    EXPECT_TRUE(table.has_value());
    return table.value_or(CsvTable{});
}

// Expected texts follow the dialect: quote only for , " CR LF; LF endings;
// an empty record is "".
TEST(CsvWriter, QuotesOnlyWhenNeeded) {
    struct Case {
        CsvRow row;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{"a", "b"}, "a,b\n"},
        {{"a,b", "c"}, "\"a,b\",c\n"},
        {{"say \"hi\"", "x"}, "\"say \"\"hi\"\"\",x\n"},
        {{"two\nlines", "cr\rx"}, "\"two\nlines\",\"cr\rx\"\n"},
        {{" padded ", "\ttab"}, " padded ,\ttab\n"},
        {{"é→ü", "back\\slash"}, "é→ü,back\\slash\n"},
        {{"", ""}, ",\n"},
        {{""}, "\"\"\n"},
        {{}, "\"\"\n"},
        {{"", "x", ""}, ",x,\n"},
        // The byte that needs quotes past the first sixteen of the row.
        {{"0123456789abcdefghij", "klm,n"}, "0123456789abcdefghij,\"klm,n\"\n"},
        {{"0123456789abcdefghijklmnopqrstu", "v\"w"}, "0123456789abcdefghijklmnopqrstu,\"v\"\"w\"\n"},
        {{"0123456789abcdefghijklmnopqrstuvwxyz", "line\nbreak"},
         "0123456789abcdefghijklmnopqrstuvwxyz,\"line\nbreak\"\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(write({"H"}, {c.row}), "H\n" + c.line) << c.line;
    }
}

TEST(CsvWriter, HeaderFirstAndNoBom) {
    EXPECT_EQ(write({"A", "B"}, {}), "A,B\n");
    EXPECT_EQ(write({}, {}), "\"\"\n");
    EXPECT_EQ(write({"A", "B"}, {{"1", "2"}, {"3"}, {"4", "5", "6"}}), "A,B\n1,2\n3\n4,5,6\n");
}

// A header starting with U+FEFF is quoted so that the reader does not take it
// for a byte-order mark (found by fuzzing: it was lost on the round trip).
TEST(CsvWriter, KeepsALeadingU_FEFFAsData) {
    const std::string bom = "\xEF\xBB\xBF";
    EXPECT_EQ(write({bom + "A", "B"}, {{bom + "x", "y"}}), "\"" + bom + "A\",B\n" + bom + "x,y\n");
    EXPECT_EQ(read(write({bom + "A"}, {})).csv_headers, (std::vector<std::string>{bom + "A"}));
}

// Written in pieces, the bytes are those written whole: quoting, blank records and a cell that
// opens with U+FEFF (quoted only first in the output) come out the same at every piece's edge.
TEST(CsvWriter, PiecesMakeTheSameBytesAsTheWhole) {
    const std::string bom = "\xEF\xBB\xBF";
    std::mt19937 rng(7);
    const std::vector<std::string> texts = {
        "plain", "a,b", "q\"q", "", bom + "lead", "multi\nline", std::string(300, 'x'), "\xC3\xA9t\xC3\xA9"};
    CsvRows rows;
    for (int r = 0; r < 60000; ++r) {
        // Every record opens with U+FEFF, so that each piece's edge meets one.
        std::vector<std::string> row{bom + "lead"};
        const std::size_t cells = r % 97 == 0 ? 0 : rng() % 12;
        for (std::size_t c = 0; c < cells; ++c) row.push_back(texts[rng() % texts.size()]);
        rows.push_back(row);
    }
    const std::vector<std::string> headers{bom + "H1", "H2"};
    const auto whole = rows_to_csv_bytes(headers, rows);
    ASSERT_TRUE(whole);
    std::string pieced;
    int pieces = 0;
    ASSERT_TRUE(rows_to_csv_pieces(headers, rows, [&](std::string_view piece) {
        pieced.append(piece);
        ++pieces;
        return true;
    }));
    EXPECT_GT(pieces, 2);
    EXPECT_EQ(pieced, as_text(*whole));
    // A sink that takes no more stops the writing.
    int taken = 0;
    ASSERT_TRUE(rows_to_csv_pieces(headers, rows, [&](std::string_view) { return ++taken < 2; }));
    EXPECT_EQ(taken, 2);
}

TEST(CsvWriter, WritesCellsThatAreNotUtf8ByteForByte) {
    // The writer never refuses a cell: what is not UTF-8 goes out as it is (the reader, by its
    // own rule, then leaves such a record out).
    const std::string bad = std::string("\xC3(", 2);
    EXPECT_EQ(write({"A", "B"}, {{"ok", "ok"}, {"ok", bad}}), "A,B\nok,ok\nok," + bad + "\n");
    EXPECT_EQ(write({"\xFF"}, {{"\xFE,\x80"}}), "\xFF\n\"\xFE,\x80\"\n");
}

TEST(CsvReader, RecordsAndLineEnds) {
    struct Case {
        std::string name;
        std::string input;
        CsvTable expected;
    };
    const std::vector<Case> cases = {
        {"lf", "A,B\n1,2\n", {{"A", "B"}, {{"1", "2"}}}},
        {"crlf", "A,B\r\n1,2\r\n", {{"A", "B"}, {{"1", "2"}}}},
        {"cr", "A,B\r1,2\r", {{"A", "B"}, {{"1", "2"}}}},
        {"no final newline", "A,B\n1,2", {{"A", "B"}, {{"1", "2"}}}},
        {"bom",
         "\xEF\xBB\xBF"
         "A,B\n1,2\n",
         {{"A", "B"}, {{"1", "2"}}}},
        {"bom later is data", "A\n\xEF\xBB\xBFx\n", {{"A"}, {{"\xEF\xBB\xBFx"}}}},
        {"blank lines", "\n\r\nA\n\n\r\n1\n\n", {{"A"}, {{"1"}}}},
        {"spaces line is a row", "A\n   \n", {{"A"}, {{""}}}},
        {"empty quotes", "A\n\"\"\n", {{"A"}, {{""}}}},
        {"trailing comma", "A,B\n1,\n", {{"A", "B"}, {{"1", ""}}}},
        {"trailing comma at end", "A,B\n1,", {{"A", "B"}, {{"1", ""}}}},
        {"ragged", "A,B\n1\n1,2,3\n", {{"A", "B"}, {{"1"}, {"1", "2", "3"}}}},
        {"empty input", "", {}},
        {"bom alone", "\xEF\xBB\xBF", {}},
        {"only blank lines", "\r\n\n\r", {}},
        {"header only", "A,B\n", {{"A", "B"}, {}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read(c.input), c.expected) << c.name;
    }
}

TEST(CsvReader, QuotingAndTrimming) {
    struct Case {
        std::string name;
        std::string input;
        CsvRow row;
    };
    const std::vector<Case> cases = {
        {"quoted comma and newline", "\"a,b\",\"c\nd\"", {"a,b", "c\nd"}},
        {"doubled quotes", "\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {"quote inside unquoted field", "ab\"c,d", {"ab\"c", "d"}},
        {"text after closing quote", "\"ab\"cd,e", {"abcd", "e"}},
        {"unclosed quote runs to the end", "\"ab,c\nd", {"ab,c\nd"}},
        {"space before quote makes it data", "a, \"b,c\"", {"a", "\"b", "c\""}},
        {"trim ascii", " \t a b \t ,x", {"a b", "x"}},
        {"trim inside quotes", "\"  a  \"", {"a"}},
        {"trim unicode",
         "\xC2\xA0\xE2\x80\x83"
         "a\xE3\x80\x80\xE2\x80\xAF",
         {"a"}},
        {"keeps inner space", "\"a\xC2\xA0 b\"", {"a\xC2\xA0 b"}},
        {"backslash is data", "a\\\"b", {"a\\\"b"}},
    };
    for (const Case& c : cases) {
        const CsvTable table = read("H\n" + c.input + "\n");
        ASSERT_EQ(table.csv_rows.size(), 1u) << c.name;
        EXPECT_EQ(table.csv_rows[0], c.row) << c.name;
    }
}

TEST(CsvReader, NonUtf8Records) {
    EXPECT_FALSE(parse_csv_bytes(std::string_view("A,\xFF\n1,2\n")).has_value());
    EXPECT_FALSE(parse_csv_bytes(std::string_view("\n\nA\xC3\n")).has_value());
    const CsvTable table = read("A,B\n1,2\n3,\xC3\x28\n\"multi\nline \xFF\",x\n5,6\n");
    EXPECT_EQ(table.csv_headers, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(table.csv_rows, (CsvRows{{"1", "2"}, {"5", "6"}}));
    // Overlong encodings and surrogates are not UTF-8.
    EXPECT_FALSE(utf8::is_valid("\xC0\xAF"));
    EXPECT_FALSE(utf8::is_valid("\xED\xA0\x80"));
    EXPECT_FALSE(utf8::is_valid("\xF4\x90\x80\x80"));
    EXPECT_TRUE(utf8::is_valid("\xF0\x9F\x98\x80 ascii \xE2\x86\x92"));
}

// Round trip on random tables: what comes back is the written table with
// every cell trimmed; an empty row comes back as one empty cell.
// What a file may bring into the records is bounded: a header line (kept in the settings file
// with the project) and any cell (kept in the table store). Expected texts from the bounds.
TEST(CsvReader, BoundsOfHeaderLineAndCell) {
    const std::size_t h = kMaxCsvHeaderLineBytes;
    const std::size_t c = kMaxCsvCellBytes;
    const std::string header_text = "its header line is longer than 1048576 bytes";
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<std::string> problem;
    } cases[] = {
        {"header at the bound", std::string(h, 'A') + "\n1\n", std::nullopt},
        {"header one over", std::string(h + 1, 'A') + "\n1\n", header_text},
        {"header of NUL bytes without a line end", std::string(h + 1, '\0'), header_text},
        {"header of many short names",
         [&] {
             std::string s;
             while (s.size() <= h) s += "NAME,";
             return s + "\r\nx\r\n";
         }(),
         header_text},
        {"quoted line breaks stay in the header", "\"A\n" + std::string(h, 'B') + "\"\nx\n", header_text},
        {"cell at the bound", "H\n" + std::string(c, 'x') + "\n", std::nullopt},
        {"cell one over on line 3", "H,I\r\n1,2\r\n3," + std::string(c + 1, 'x') + "\r\n",
         "a cell of its line 3 is longer than 4194304 bytes"},
        {"quoted cell over, commas inside", "H\n\"" + std::string(c, ',') + "\"\n",
         "a cell of its line 2 is longer than 4194304 bytes"},
        {"many cells at the bound", "H,I\n" + std::string(c, 'x') + "," + std::string(c, 'y') + "\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& k : cases) EXPECT_EQ(csv_bounds_problem(k.bytes), k.problem) << k.what;
}

// The cheap readability test answers as a whole parse does (the reference here).
TEST(CsvReader, FirstRecordTestAgreesWithTheWholeParse) {
    const std::string cases[] = {
        "",
        "\n\n",
        "H\n1\n",
        "\xff\n1\n",
        "\n\n\xff,a\n",
        "H\n\xff\n",
        "  \n\xff\n",
        " \t\r\n\r\nH\n",
        "\"a\nb\xff\"\n1\n",
        "\"a\nb\"\n\xff\n",
        "\xef\xbb\xbfH\n",
        "\xef\xbb\xbf\xff\n",
        "\rH\r\xff\r",
        "\xc2\xa0\n\xff\n",
        "\xc2\xa0\nH\n",
        "H",
        "\xff",
    };
    for (const std::string& text : cases) {
        EXPECT_EQ(csv_first_record_readable(text), parse_csv_bytes(std::string_view(text)).has_value())
            << ::testing::PrintToString(text);
    }
}

TEST(CsvRoundTrip, RandomTablesLoseOnlyOuterWhiteSpace) {
    const unsigned seed = 20261217;
    std::mt19937 rng(seed);
    const std::vector<std::string> pieces = {"a", "B",        " ",  ",",   "\"", "\n", "\r",           "\r\n",
                                             "é", "\xC2\xA0", "\t", "x y", "\\", "→",  "\xE3\x80\x80", ""};
    auto random_cell = [&] {
        std::string cell;
        const int n = static_cast<int>(rng() % 5);
        for (int i = 0; i < n; ++i) cell += pieces[rng() % pieces.size()];
        return cell;
    };
    for (int round = 0; round < 200; ++round) {
        const std::size_t columns = 1 + rng() % 4;
        std::vector<std::string> headers;
        for (std::size_t c = 0; c < columns; ++c) headers.push_back("H" + std::to_string(c) + random_cell());
        std::vector<CsvRow> rows(rng() % 6);
        for (CsvRow& row : rows) {
            row.resize(rng() % 8 == 0 ? rng() % 3 : columns);
            for (std::string& cell : row) cell = random_cell();
        }
        const std::string text = write(headers, rows);
        const CsvTable back = read(text);
        CsvTable expected;
        for (const std::string& h : headers) expected.csv_headers.emplace_back(text::trim(h));
        for (const CsvRow& row : rows) {
            CsvRow trimmed;
            for (const std::string& cell : row) trimmed.emplace_back(text::trim(cell));
            if (trimmed.empty()) trimmed.emplace_back();
            expected.csv_rows.push_back(trimmed);
        }
        ASSERT_EQ(back, expected) << "seed " << seed << " round " << round << "\n" << text;
    }
}

// Inputs of several megabytes are read in parts by several threads; quoted
// line ends, blank lines and dropped records near the cuts must read as in
// one pass.
// CSV text of at least `size` bytes whose records hold quoted line ends, blank lines and a few
// records that are not UTF-8; `expected` gets the rows it reads as.
std::string large_text(std::size_t size, unsigned seed, CsvRows& expected) {
    std::mt19937 rng(seed);
    const std::vector<std::string> pieces = {"alpha", "B", " ", ",", "\"", "\n", "\r\n", "é", "x y z", "1234567890"};
    std::string text = "A,B,C\n";
    while (text.size() < size) {
        CsvRow row(1 + rng() % 4);
        for (std::string& cell : row) {
            for (int i = static_cast<int>(rng() % 4); i > 0; --i) cell += pieces[rng() % pieces.size()];
        }
        // Most line ends sit inside quotes, so a cut taken at a line end
        // without regard to quoting would fall inside a field.
        row[0] += "\n1\n2\n3\n4\n5\n6\n7\n8\n9";
        auto record = rows_to_csv_bytes(row, {});
        EXPECT_TRUE(record.has_value());
        if (!record) break;
        text.append(record->begin(), record->end());
        CsvRow trimmed;
        for (const std::string& cell : row) trimmed.emplace_back(text::trim(cell));
        expected.push_back(trimmed);
        if (rng() % 500 == 0) text += "\r\n\n";
        if (rng() % 2000 == 0) text += "bad,\xFF\n";
    }
    return text;
}

TEST(CsvReader, LargeInputReadsAsOnePass) {
    const unsigned seed = 31337;
    CsvRows expected;
    const std::string text = large_text(12u << 20, seed, expected);
    const CsvTable table = read(text);
    EXPECT_EQ(table.csv_headers, (std::vector<std::string>{"A", "B", "C"}));
    ASSERT_EQ(table.csv_rows.size(), expected.size()) << "seed " << seed;
    EXPECT_TRUE(table.csv_rows == expected) << "seed " << seed;
}

// Reads the resident pages of mapped files in /proc (Linux).
#ifndef _WIN32
// Resident pages of mapped files, from the kernel's count for this process.
std::size_t resident_file_bytes() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("RssFile:", 0) == 0) return std::stoul(line.substr(8)) * 1024;
    return 0;
}

TEST(CsvReader, AMappedFileReadsAsItsBytesAndLeavesMemoryAsItIsRead) {
    const unsigned seed = 4242;
    CsvRows expected;
    const std::string text = large_text(48u << 20, seed, expected);
    testing::TempFolder dir;
    const auto path = dir.path / "large.csv";
    std::ofstream(path, std::ios::binary) << text;

    const std::size_t before = resident_file_bytes();
    auto file = platform::MappedFile::open(path);
    ASSERT_TRUE(file);
    const std::size_t mapped = resident_file_bytes();
    auto table = parse_mapped_csv(file->bytes());
    const std::size_t after = resident_file_bytes();
    ASSERT_TRUE(table);
    EXPECT_EQ(table->csv_headers, (std::vector<std::string>{"A", "B", "C"}));
    ASSERT_EQ(table->csv_rows.size(), expected.size()) << "seed " << seed;
    EXPECT_TRUE(table->csv_rows == expected) << "seed " << seed;
    // The mapping is all resident once opened; what the parse read has left memory again.
    EXPECT_GT(mapped, before + text.size() / 2);
    EXPECT_LT(after, before + text.size() / 4) << "still resident of the file: " << (after - before);
    // Read again after being given back, the pages bring the file's bytes.
    EXPECT_EQ(file->bytes(), text);

    // In pieces of whole records, in order: the same rows, the file leaving memory as it is read.
    CsvRows joined;
    std::size_t pieces = 0;
    std::size_t resident_at_last_piece = 0;
    auto headers = parse_mapped_csv_in_pieces(file->bytes(), 1u << 20, [&](const CsvRows& piece) {
        ++pieces;
        for (const RowView& row : piece) joined.push_back(row);
        resident_at_last_piece = resident_file_bytes();
    });
    ASSERT_TRUE(headers);
    EXPECT_EQ(*headers, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_GE(pieces, 40u);
    ASSERT_EQ(joined.size(), expected.size());
    EXPECT_TRUE(joined == expected);
    EXPECT_LT(resident_at_last_piece, before + text.size() / 4);
}
#endif

}  // namespace
}  // namespace tolvane
