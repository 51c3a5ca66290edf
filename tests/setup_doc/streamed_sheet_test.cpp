// Sheets written row by row, whose cells are streamed beside the library's parts: they read back
// as written through our reader, through the XML parts and through openpyxl, whatever the texts
// hold and however many pieces their XML takes; and the pieces are the same on any number of
// threads.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <xlsxwriter.h>

#include "project/setup_doc/sheets/xlsx_book.h"
#include "project/xlsx/sheet_stream.h"
#include "project/xlsx/xlsx_reader.h"
#include "setup_doc/setup_doc_fixture.h"

namespace tolvane::setup_doc {
namespace {

using test::TempDir;
using test::WorkbookXml;
namespace fs = std::filesystem;

// Enough rows for the sheet's XML to take several pieces of the writer.
constexpr std::size_t kRows = 6000;
constexpr std::size_t kColumns = 6;

const std::vector<std::string> kTexts = {
    "plain",
    "a < b && c > d",
    "\"quoted\" and 'single'",
    "  leading spaces",
    "trailing spaces  ",
    " ",
    "\ttab first",
    "line one\nline two",
    "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",  // été 日本 😀
    "]]> <![CDATA[ &amp; <row r=\"1\">",
};

// As long as a cell may hold: 32,767 characters, half of them two bytes long.
std::string longest_text() {
    std::string s;
    for (int i = 0; i < 16000; ++i) s += "\xc3\xa9";
    return s + std::string(32767 - 16000, 'x');
}

// What row r, column c holds; the last column is empty (a blank cell with its format).
std::string expected_text(std::size_t r, std::size_t c) {
    if (c == kColumns - 1) return {};
    if (c == 3 && r % 997 == 5) return longest_text();
    std::string text = kTexts[(r + c) % kTexts.size()];
    return c == 0 ? std::to_string(r) + text : text;
}

TEST(StreamedSheetTest, CellsReadBackAsWrittenByEveryReader) {
    TempDir dir;
    const fs::path path = dir / "streamed.xlsx";
    {
        auto book = XlsxBook::create(path);
        ASSERT_TRUE(book.has_value());
        auto index = book.value()->add_sheet("Index");
        ASSERT_TRUE(index.has_value());
        ASSERT_TRUE(index.value().write_text(0, 0, "contents").has_value());
        auto sheet = book.value()->add_sheet("Rows", true);
        ASSERT_TRUE(sheet.has_value());
        lxw_format* text = book.value()->format(CellFormatSpec().set_text());
        for (std::size_t r = 0; r < kRows; ++r) {
            // Odd rows from right to left: any column order within a row.
            for (std::size_t i = 0; i < kColumns; ++i) {
                const std::size_t c = r % 2 == 1 ? kColumns - 1 - i : i;
                ASSERT_TRUE(sheet.value().write_text(r, c, expected_text(r, c), text).has_value()) << r << "," << c;
            }
            if (r == 0) {
                ASSERT_TRUE(sheet.value()
                                .write_link(0, 7, "internal:'Index'!A1", "back", CellFormatSpec().set_underline())
                                .has_value());
            }
        }
        sheet.value().freeze_rows(1);
        // A sheet after the streamed one keeps its own part.
        auto after = book.value()->add_sheet("After");
        ASSERT_TRUE(after.has_value());
        ASSERT_TRUE(after.value().write_text(0, 0, "after").has_value());
        ASSERT_TRUE(book.value()->save().has_value());
    }
    // No scratch or temporary file is left beside the workbook.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    std::string error;
    auto reader = xlsx::XlsxReader::open_file(path, error);
    ASSERT_TRUE(reader.has_value()) << error;
    EXPECT_EQ(reader->sheet_names(), (std::vector<std::string>{"Index", "Rows", "After"}));
    auto rows = reader->read_sheet(1, error);
    ASSERT_TRUE(rows.has_value()) << error;
    ASSERT_EQ(rows->rows.size(), kRows);
    for (std::size_t r = 0; r < kRows; ++r) {
        const auto& row = rows->rows[r];
        for (std::size_t c = 0; c < kColumns; ++c) {
            const std::string expected = expected_text(r, c);
            const bool present = c < row.size() && row[c].kind != xlsx::XlsxCell::Kind::Empty;
            ASSERT_EQ(present, !expected.empty()) << r << "," << c;
            if (present) {
                ASSERT_EQ(row[c].text, expected) << r << "," << c;
            }
        }
    }

    WorkbookXml xml(path);
    EXPECT_NE(xml.sheet_xml("Rows").find("<dimension ref=\"A1:H" + std::to_string(kRows) + "\"/>"), std::string::npos);
    EXPECT_EQ(xml.link("Rows", "H1"), "'Index'!A1");
    EXPECT_EQ(xml.text("Rows", "H1"), "back");
    EXPECT_TRUE(xml.style_of("Rows", "H1").underline);
    EXPECT_EQ(xml.style_of("Rows", "B2").num_format, "@");
    EXPECT_TRUE(xml.cell("Rows", "F2").present);  // blank, with its format
    EXPECT_EQ(xml.style_of("Rows", "F2").num_format, "@");
    EXPECT_EQ(xml.frozen_rows("Rows"), 1);
    EXPECT_EQ(xml.text("After", "A1"), "after");
    EXPECT_EQ(xml.text("Index", "A1"), "contents");

    if (std::system("/usr/bin/python3 -c 'import openpyxl' 2>/dev/null") != 0) GTEST_SKIP() << "openpyxl missing";
    // openpyxl writes every row of the sheet, cells separated by 0x1F and rows ended by 0x1E.
    const fs::path dump = dir / "dump.txt";
    std::ofstream(dir / "dump.py") << R"(
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1])["Rows"]
with open(sys.argv[2], "w", encoding="utf-8", newline="") as out:
    for row in ws.iter_rows(min_col=1, max_col=6, values_only=True):
        out.write("\x1f".join("" if v is None else v for v in row) + "\x1e")
)";
    const std::string command =
        "/usr/bin/python3 '" + (dir / "dump.py").string() + "' '" + path.string() + "' '" + dump.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string expected;
    for (std::size_t r = 0; r < kRows; ++r) {
        for (std::size_t c = 0; c < kColumns; ++c) expected += (c > 0 ? "\x1f" : "") + expected_text(r, c);
        expected += "\x1e";
    }
    const std::string dumped = test::read_text(dump);
    ASSERT_EQ(dumped.size(), expected.size());
    EXPECT_TRUE(dumped == expected);
}

// Raw Deflate inflated whole.
std::string inflate_raw(const std::string& in) {
    z_stream zs{};
    EXPECT_EQ(inflateInit2(&zs, -MAX_WBITS), Z_OK);
    std::string out;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        char buffer[1 << 16];
        zs.next_out = reinterpret_cast<Bytef*>(buffer);
        zs.avail_out = sizeof buffer;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - zs.avail_out);
    }
    EXPECT_EQ(rc, Z_STREAM_END);
    inflateEnd(&zs);
    return out;
}

TEST(StreamedSheetTest, PiecesAreTheSameOnAnyNumberOfThreadsAndFormOneStream) {
    std::string first;
    for (const unsigned threads : {1u, 3u, 8u}) {
        SCOPED_TRACE(threads);
        std::string deflated;
        xlsx::SheetStream stream(
            [&](std::string_view piece) {
                deflated.append(piece);
                return true;
            },
            threads);
        for (std::uint32_t r = 0; r < 40000; ++r) {
            for (std::uint32_t c = 0; c < 4; ++c)
                ASSERT_TRUE(stream.text(r, c, c, kTexts[(r * 7 + c) % kTexts.size()]));
        }
        ASSERT_TRUE(stream.finish());
        EXPECT_FALSE(stream.text(40000, 0, 0, "late"));
        EXPECT_EQ(stream.deflated_size(), deflated.size());
        if (threads == 1) {
            first = deflated;
            // Followed by the end of the stream, the pieces inflate to the cells' XML.
            std::string whole = deflated;
            xlsx::deflate_text("", true, whole);
            const std::string xml = inflate_raw(whole);
            EXPECT_EQ(xml.size(), stream.raw_size());
            EXPECT_EQ(crc32(0L, reinterpret_cast<const Bytef*>(xml.data()), static_cast<uInt>(xml.size())),
                      stream.crc());
            EXPECT_TRUE(xml.starts_with("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>plain</t></is></c>"))
                << xml.substr(0, 80);
            EXPECT_TRUE(xml.ends_with("</row>"));
            EXPECT_NE(xml.find("<row r=\"40000\">"), std::string::npos);
            EXPECT_GT(stream.raw_size(), 4u << 20);  // many pieces
        } else {
            EXPECT_TRUE(deflated == first);
        }
    }
}

}  // namespace
}  // namespace tolvane::setup_doc
