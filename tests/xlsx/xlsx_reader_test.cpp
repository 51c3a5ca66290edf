// The XLSX reader over workbooks written the way other spreadsheet programs write them (prefixed
// namespaces, rich text, inline strings, cells without references) and over broken ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "project/setup_doc/mapping_workbook.h"
#include "project/xlsx/xlsx_reader.h"
#include "support/zip_fixture.h"

namespace tolvane::xlsx {
namespace {

using testing::make_zip;
using testing::ZipItem;
using Kind = XlsxCell::Kind;

// The copy goes by the string's length, so zero bytes are kept, which ZIP data and the UTF-16
// sheet below depend on.
std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// No part is listed in these content types, so the reader has to find its way by the relationships
// and not by the types of the parts.
const char* kContentTypes =
    R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)";
const char* kRootRels =
    R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
    R"(</Relationships>)";

// A workbook with sheets "Second" (sheet2.xml) listed before "First" (sheet1.xml), a chart sheet
// between them, and a prefixed main namespace as some programs write it.
std::vector<ZipItem> other_program_workbook(const std::string& sheet1, const std::string& sheet2,
                                            const std::string& strings) {
    // Neither the sheetId values nor the part names follow the listed order, so sorting by them
    // would give the wrong sheet. Index 0 is "Second" and index 1 is "First", as the chart sheet
    // is left out of the names; its part is not even in the package.
    const std::string workbook =
        R"(<?xml version="1.0" encoding="UTF-8"?><x:workbook xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
        R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><x:sheets>)"
        R"(<x:sheet name="Second" sheetId="2" r:id="rId2"/><x:sheet name="Chart" sheetId="3" r:id="rId4"/>)"
        R"(<x:sheet name="First" sheetId="1" r:id="rId1"/></x:sheets></x:workbook>)";
    // One worksheet target is relative to xl/ and the other starts with a slash at the package
    // root; both have to lead to a part under xl/worksheets.
    const std::string rels =
        R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
        R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="/xl/worksheets/sheet2.xml"/>)"
        R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)"
        R"(<Relationship Id="rId4" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/chartsheet" Target="chartsheets/sheet1.xml"/>)"
        R"(</Relationships>)";
    return {{"[Content_Types].xml", kContentTypes}, {"_rels/.rels", kRootRels},
            {"xl/workbook.xml", workbook},          {"xl/_rels/workbook.xml.rels", rels},
            {"xl/sharedStrings.xml", strings},      {"xl/worksheets/sheet1.xml", sheet1},
            {"xl/worksheets/sheet2.xml", sheet2}};
}

std::string sheet_xml(const std::string& rows) {
    return R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" +
           rows + "</sheetData></worksheet>";
}

// String 1 comes in two runs, which must be joined to "bold run" without the phonetic text. In
// string 2, _x000D__x000A_ becomes a carriage return and a line feed, while _x005F_x0041_ becomes
// the literal _x0041_ and not A.
const std::string kStrings =
    R"(<?xml version="1.0"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="3" uniqueCount="3">)"
    R"(<si><t>Find</t></si>)"
    R"(<si><r><rPr><b/></rPr><t xml:space="preserve">bold </t></r><r><t>run</t></r><rPh><t>PHONETIC</t></rPh></si>)"
    R"(<si><t xml:space="preserve">  a_x000D__x000A_b _x005F_x0041_ &amp; é </t></si>)"
    R"(</sst>)";

TEST(XlsxReader, ReadsSheetsInWorkbookOrderWithEveryCellKind) {
    // The last row has no number and becomes row 5; its cells start at A, which moves the start of
    // the used area from column B to A. F3 has a style and stays the plain number 45000, C4 has a
    // style but no value, and D4 gives the stored result of its formula, not the formula.
    const std::string sheet1 = sheet_xml(
        R"(<row r="2"><c r="B2" t="s"><v>0</v></c><c r="C2" t="s"><v>1</v></c><c r="D2" t="s"><v>2</v></c></row>)"
        R"(<row r="3"><c r="B3"><v>3</v></c><c r="C3"><v>3.5</v></c><c r="D3" t="b"><v>1</v></c>)"
        R"(<c r="E3" t="e"><v>#N/A</v></c><c r="F3" s="4"><v>45000</v></c></row>)"
        R"(<row r="4"><c r="B4" t="inlineStr"><is><t>inline_x0009_tab</t></is></c><c r="C4" s="1"/>)"
        R"(<c r="D4" t="str"><f>A1</f><v>formula</v></c></row>)"
        // A row and cells without references follow the ones before them.
        R"(<row><c t="inlineStr"><is><t>a</t></is></c><c t="b"><v>0</v></c></row>)");
    const std::string sheet2 = sheet_xml(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>only</t></is></c></row>)");
    std::string error;
    auto reader = XlsxReader::open_bytes(bytes_of(make_zip(other_program_workbook(sheet1, sheet2, kStrings))), error);
    ASSERT_TRUE(reader) << error;
    EXPECT_EQ(reader->sheet_names(), (std::vector<std::string>{"Second", "First"}));

    auto second = reader->read_sheet(0, error);
    ASSERT_TRUE(second) << error;
    ASSERT_EQ(second->rows.size(), 1u);
    EXPECT_EQ(second->rows[0], std::vector<XlsxCell>{XlsxCell::make_text("only")});

    auto first = reader->read_sheet(1, error);
    ASSERT_TRUE(first) << error;
    // Rows and columns count from 0, so row 2 of the sheet is 1 here.
    EXPECT_EQ(first->first_row, 1u);
    EXPECT_EQ(first->first_column, 0u);  // the row without references starts at column A
    ASSERT_EQ(first->rows.size(), 4u);
    const XlsxCell empty;
    EXPECT_EQ(first->rows[0],
              (std::vector<XlsxCell>{empty, XlsxCell::make_text("Find"), XlsxCell::make_text("bold run"),
                                     XlsxCell::make_text("  a\r\nb _x0041_ & é ")}));
    EXPECT_EQ(first->rows[1],
              (std::vector<XlsxCell>{empty, XlsxCell::make_number(3, "3"), XlsxCell::make_number(3.5, "3.5"),
                                     XlsxCell::make_bool(true), XlsxCell{Kind::Error, 0, "#N/A"},
                                     XlsxCell::make_number(45000, "45000")}));
    EXPECT_EQ(first->rows[2], (std::vector<XlsxCell>{empty, XlsxCell::make_text("inline\ttab"), empty,
                                                     XlsxCell::make_text("formula")}));
    // A row ends at its last cell and is not padded to the width of the area: this one has two
    // entries, though row 3 reaches column F.
    EXPECT_EQ(first->rows[3], (std::vector<XlsxCell>{XlsxCell::make_text("a"), XlsxCell::make_bool(false)}));
}

TEST(XlsxReader, UnescapesOnlyWellFormedEscapes) {
    // What an escape yields is not read again: in _x005F_x0041_ the first escape gives an
    // underscore, and the x0041_ left after it is no escape by itself. The two halves of a
    // surrogate pair join into one four-byte character, and a half alone becomes U+FFFD. Hex
    // digits may be small or capital.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain", "plain"},
        {"_x0041_", "A"},
        {"_x005F_x0041_", "_x0041_"},
        {"_x00e9_", "é"},
        {"_xD83D__xDE00_", "\xF0\x9F\x98\x80"},  // a surrogate pair
        {"_xD83D_", "\xEF\xBF\xBD"},             // a lone surrogate
        {"_x12_", "_x12_"},
        {"_x00G1_", "_x00G1_"},
        {"_x0041", "_x0041"},
        {"__x0041__", "_A_"},
    };
    for (const auto& c : cases) EXPECT_EQ(unescape_xlsx_text(c.in), c.out) << c.in;
}

// The result is row and column, both from 0. AB is 1 * 26 + 2 = 28, so index 27, and row 12 gives
// 11. XFD1048576 is the last cell an XLSX sheet has; XFE1 and A1048577 lie one step beyond it and
// are refused.
TEST(XlsxReader, CellReferences) {
    EXPECT_EQ(parse_cell_reference("A1"), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
    EXPECT_EQ(parse_cell_reference("AB12"), (std::pair<std::uint32_t, std::uint32_t>{11, 27}));
    EXPECT_EQ(parse_cell_reference("XFD1048576"), (std::pair<std::uint32_t, std::uint32_t>{1048575, 16383}));
    for (const char* bad : {"", "A", "1", "A0", "XFE1", "A1048577", "A1B", "$A$1", "AAAA1"}) {
        EXPECT_FALSE(parse_cell_reference(bad)) << bad;
    }
}

TEST(XlsxReader, BadWorkbooksGiveClearErrors) {
    const std::string good_sheet = sheet_xml(R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)");
    // Gives the whole workbook with one part replaced, or added when no part has that name, so a
    // failure comes from that part alone.
    auto with = [&](const std::string& name, const std::string& content) {
        auto items = other_program_workbook(good_sheet, good_sheet, kStrings);
        bool replaced = false;
        for (auto& item : items) {
            if (item.name == name) {
                item.content = content;
                replaced = true;
            }
        }
        if (!replaced) items.push_back({name, content});
        return make_zip(items);
    };
    auto without = [&](const std::string& name) {
        auto items = other_program_workbook(good_sheet, good_sheet, kStrings);
        std::erase_if(items, [&](const ZipItem& i) { return i.name == name; });
        return make_zip(items);
    };
    // 50 rows of two cells, A and Z: few cells, but an area of 1300.
    std::string wide_rows;
    for (int r = 1; r <= 50; ++r) {
        wide_rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>1</v></c><c r=\"Z" +
                     std::to_string(r) + "\"><v>1</v></c></row>";
    }
    std::string many_strings = "<sst>";
    for (int i = 0; i < 50; ++i) many_strings += "<si><t>x</t></si>";
    many_strings += "</sst>";
    // The inputs are sized to break one limit at a time. The table of 50 strings takes 861 bytes
    // and the wide sheet stays below 4096 too, so they fail on the number of strings and on the
    // area, not on the size of the part.
    XlsxLimits small;
    small.max_shared_strings = 40;
    small.max_part_bytes = 4096;
    small.max_cells = 1000;

    // The workbook part and the shared strings are read on opening, a sheet when it is asked for;
    // fails_on_open tells which of the two calls must report the error.
    struct Case {
        const char* what;
        std::string bytes;
        const char* error_part;  // a piece of the expected error text
        bool fails_on_open;
    } cases[] = {
        {"not a ZIP", "this is a CSV file,not a workbook\n", "not a readable ZIP archive", true},
        {"empty file", "", "not a readable ZIP archive", true},
        {"no workbook part", without("xl/workbook.xml"), "holds no workbook part", true},
        {"broken workbook XML", with("xl/workbook.xml", "<workbook><sheets><sheet name="), "is not valid XML", true},
        {"broken shared strings", with("xl/sharedStrings.xml", "<sst><si><t>x</si></sst>"), "is not valid XML", true},
        {"huge shared-string table", with("xl/sharedStrings.xml", many_strings), "more than 40 strings", true},
        {"oversized part (a bomb)", with("xl/sharedStrings.xml", "<sst>" + std::string(1 << 20, ' ') + "</sst>"),
         "more than the 4096 allowed", true},
        {"sheet part missing", without("xl/worksheets/sheet1.xml"), "\"xl/worksheets/sheet1.xml\" is missing", false},
        {"broken sheet XML", with("xl/worksheets/sheet1.xml", "<worksheet><sheetData><row>"), "is not valid XML",
         false},
        {"bad cell reference", with("xl/worksheets/sheet1.xml", sheet_xml(R"(<row><c r="1A"><v>1</v></c></row>)")),
         "cell reference \"1A\"", false},
        {"missing shared string", with("xl/worksheets/sheet1.xml", sheet_xml(R"(<row><c t="s"><v>9</v></c></row>)")),
         "shared string \"9\"", false},
        {"area too large", with("xl/worksheets/sheet1.xml", sheet_xml(wide_rows)), "more than 1000 cells", false},
    };
    for (const auto& c : cases) {
        std::string error;
        auto reader = XlsxReader::open_bytes(bytes_of(c.bytes), error, small);
        if (!c.fails_on_open) {
            ASSERT_TRUE(reader) << c.what << ": " << error;
            // Opening lists both names even when the part of a sheet is missing or broken. The bad
            // part is sheet1.xml, which the workbook lists second, hence index 1 below.
            ASSERT_EQ(reader->sheet_names().size(), 2u);
            EXPECT_FALSE(reader->read_sheet(1, error)) << c.what;
        } else {
            EXPECT_FALSE(reader) << c.what;
        }
        EXPECT_NE(error.find(c.error_part), std::string::npos) << c.what << ": " << error;
    }
}

// A sheet of some megabytes goes through the reader in pieces: tags, texts, entities, comments
// and CDATA sections fall across the pieces' borders and must read as if the sheet were whole.
TEST(XlsxReader, LargeSheetReadsTheSameAcrossPieces) {
    std::string rows;
    std::vector<std::string> expected;
    for (int r = 1; r <= 6000; ++r) {
        std::string xml_text, text;
        // The lengths run from 0 to 210 and change from row to row, so the borders of the pieces
        // fall at many different points of the markup. Row 211 gets length 0, as 211 * 37 is a
        // multiple of 211, and must still read as a text cell with an empty text.
        const int length = (r * 37) % 211;
        for (int k = 0; k < length; ++k) {
            switch ((r + k) % 7) {
                case 0:
                    xml_text += "&amp;";
                    text += '&';
                    break;
                case 1:
                    xml_text += "&#x41;";
                    text += 'A';
                    break;
                case 2:
                    xml_text += "&lt;";
                    text += '<';
                    break;
                default:
                    xml_text += static_cast<char>('a' + k % 26);
                    text += static_cast<char>('a' + k % 26);
            }
        }
        const std::string ref = "A" + std::to_string(r);
        rows += "<row r=\"" + std::to_string(r) + "\" spans=\"1:2\">";
        // A scan for the next > would end this comment after "<tags>" and take the rest for
        // content.
        if (r % 5 == 0) rows += "<!-- a comment with <tags> and > -->";
        if (r % 3 == 0) {
            // The quoted > in the note attribute must not end the tag either. The CDATA text goes
            // in unescaped, with its & and <; it holds no ], so it cannot close the section early.
            rows += "<c t=\"inlineStr\" r=\"" + ref + "\" note='a > b'><is><t><![CDATA[" + text + "]]></t></is></c>";
        } else {
            rows += "<x:c r=\"" + ref + "\" t=\"inlineStr\"><x:is><x:t xml:space=\"preserve\">" + xml_text +
                    "</x:t></x:is></x:c>";
        }
        // The number in B repeats the row number, so a row that is lost or merged with its
        // neighbour shows up.
        rows += "<c r=\"B" + std::to_string(r) + "\"><v>" + std::to_string(r) + "</v></c></row>";
        expected.push_back(text);
    }
    const std::string sheet =
        R"(<?xml version="1.0"?><x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><x:sheetData>)" +
        rows + "</x:sheetData></x:worksheet>";
    // If a change to the rows above made the sheet much smaller, it might fit into one piece and
    // the test would pass without crossing a border, so it stops here instead.
    ASSERT_GT(sheet.size(), 1u << 20);
    std::string error;
    auto reader = XlsxReader::open_bytes(bytes_of(make_zip(other_program_workbook(sheet, sheet, kStrings))), error);
    ASSERT_TRUE(reader) << error;
    auto read = reader->read_sheet(1, error);
    ASSERT_TRUE(read) << error;
    ASSERT_EQ(read->rows.size(), expected.size());
    for (std::size_t r = 0; r < expected.size(); ++r) {
        ASSERT_EQ(read->rows[r].size(), 2u) << r;
        EXPECT_EQ(read->rows[r][0], XlsxCell::make_text(expected[r])) << r;
        EXPECT_EQ(read->rows[r][1], XlsxCell::make_number(static_cast<double>(r + 1), std::to_string(r + 1))) << r;
    }
}

// The streamed cells refer to the shared strings; the count of what they hand out goes on from
// sheet to sheet.
TEST(XlsxReader, StreamedCellsAndTheirCount) {
    // Row 3 is listed before row 1, and the stream hands the cells out in the order of the file. A
    // visitor that needs the order of the sheet has to place them itself.
    const std::string sheet = sheet_xml(R"(<row r="3"><c r="C3" t="s"><v>0</v></c><c r="D3" t="s"><v>0</v></c></row>)"
                                        R"(<row r="1"><c r="B1"><v>2.5</v></c></row>)");
    XlsxLimits limits;
    // The first sheet costs 4 + 4 + 3 = 11 bytes. A shared string counts again for each cell that
    // refers to it, though it is stored once, and a number counts by its text in the file.
    limits.max_text_bytes = 12;  // "Find" four times and "2.5" twice is 22
    std::string error;
    auto reader =
        XlsxReader::open_bytes(bytes_of(make_zip(other_program_workbook(sheet, sheet, kStrings))), error, limits);
    ASSERT_TRUE(reader) << error;
    std::vector<std::string> seen;
    const char* shared_first = nullptr;
    ASSERT_TRUE(reader->for_each_row(
        0,
        [&](std::span<const XlsxCellView> cells, std::string&) {
            for (const XlsxCellView& c : cells) {
                // Row and column count from 0, so C3 is seen as 2:2, and std::to_string prints six
                // decimals, which turns 2.5 into 2.500000.
                seen.push_back(std::to_string(c.row) + ":" + std::to_string(c.column) + "=" +
                               (c.kind == Kind::Number ? std::to_string(c.number) : std::string(c.text)));
                if (c.kind == Kind::Text) {
                    if (shared_first == nullptr) shared_first = c.text.data();
                    EXPECT_EQ(c.text.data(), shared_first);  // one string, not a copy per cell
                }
            }
            return true;
        },
        error))
        << error;
    EXPECT_EQ(seen, (std::vector<std::string>{"2:2=Find", "2:3=Find", "0:1=2.500000"}));
    // 11 bytes handed out; the next sheet's cells pass the 12.
    EXPECT_FALSE(reader->for_each_row(
        1, [](std::span<const XlsxCellView>, std::string&) { return true; }, error));
    EXPECT_NE(error.find("more than 12 bytes of text"), std::string::npos) << error;
    // A visitor that refuses stops the reading with its own reason.
    auto again = XlsxReader::open_bytes(bytes_of(make_zip(other_program_workbook(sheet, sheet, kStrings))), error);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->for_each_row(
        0,
        [](std::span<const XlsxCellView>, std::string& why) {
            why = "enough";
            return false;
        },
        error));
    // The error string still held the text of the earlier failure. Equality shows that it was
    // replaced by the visitor's own reason, with nothing put in front.
    EXPECT_EQ(error, "enough");
}

TEST(XlsxReader, ByteOrderMarks) {
    const std::string rows = R"(<row r="1"><c r="A1" t="inlineStr"><is><t>é</t></is></c></row>)";
    std::string error;
    // The mark stands before the XML declaration and has to be dropped, or it would count as text
    // ahead of the root element.
    auto with_bom = XlsxReader::open_bytes(
        bytes_of(make_zip(other_program_workbook("\xEF\xBB\xBF" + sheet_xml(rows), sheet_xml(rows), kStrings))), error);
    ASSERT_TRUE(with_bom) << error;
    auto read = with_bom->read_sheet(1, error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->rows, (std::vector<std::vector<XlsxCell>>{{XlsxCell::make_text("é")}}));
    // The bytes spell an empty w element in UTF-16 after its byte order mark. The length 10 has to
    // be given because the literal holds zero bytes, and a plain C string would end at the first
    // of them. Opening still succeeds, as the sheet is not parsed until it is read.
    auto utf16 = XlsxReader::open_bytes(
        bytes_of(make_zip(other_program_workbook(std::string("\xFF\xFE<\0w\0/\0>\0", 10), sheet_xml(rows), kStrings))),
        error);
    ASSERT_TRUE(utf16) << error;
    EXPECT_FALSE(utf16->read_sheet(1, error));
    EXPECT_NE(error.find("UTF-16"), std::string::npos) << error;
}

TEST(XlsxReader, MalformedSheetXml) {
    // Both sheets get the malformed XML and index 1 is read, so the error must name sheet1.xml
    // besides giving the reason.
    struct Case {
        const char* what;
        std::string xml;
        const char* error_part;
    } cases[] = {
        {"crossed tags", "<worksheet><sheetData><row></sheetData></row></worksheet>", "</sheetData> closes <row>"},
        {"end without start", "<worksheet></sheetData></worksheet>", "closes <worksheet>"},
        {"text after the root", "<worksheet/>trailing", "text outside the root element"},
        {"second root", "<worksheet/><worksheet/>", "a second root element"},
        {"unterminated comment", "<worksheet><!-- never closed", "an unterminated declaration"},
        {"< inside a tag", "<worksheet <sheetData/></worksheet>", "inside a tag"},
        {"empty part", "", "no root element"},
        {"bad character reference",
         "<worksheet><sheetData><row><c t=\"str\"><v>&#0;</v></c></row></sheetData></worksheet>",
         "unknown entity or character reference"},
        {"nested too deep",
         std::string(300 * 3, ' ')
             .replace(0, 900,
                      [] {
                          // The 300 start tags of three characters take the place of all 900
                          // blanks. No end tag follows them, but the depth of 256 is passed first,
                          // so that is the error reported.
                          std::string s;
                          for (int i = 0; i < 300; ++i) s += "<a>";
                          return s;
                      }()),
         "nested more than 256 deep"},
    };
    for (const auto& c : cases) {
        std::string error;
        auto reader = XlsxReader::open_bytes(bytes_of(make_zip(other_program_workbook(c.xml, c.xml, kStrings))), error);
        ASSERT_TRUE(reader) << c.what << ": " << error;
        EXPECT_FALSE(reader->read_sheet(1, error)) << c.what;
        EXPECT_NE(error.find(c.error_part), std::string::npos) << c.what << ": " << error;
        EXPECT_NE(error.find("xl/worksheets/sheet1.xml"), std::string::npos) << c.what << ": " << error;
    }
}

// Values as hand-edited files or other programs write them, each in cell B1 of its own sheet, and
// the text the readers take from it. Shared string 0 is "Find".
TEST(XlsxReader, HandWrittenValuesReadAsWritten) {
    // White space around numbers, flags and string indexes is dropped, while numbers beyond 64
    // bits keep the file's spelling. Line ends inside CDATA follow the XML rule: CR LF and a lone
    // CR both become one LF. Leading zeros do not change a character reference, however many there
    // are, so 66 after a long run of zeros is still B.
    struct Case {
        const char* what;
        std::string cell;  // the <c> element
        const char* text;  // cell_to_text; nullptr: no cell at all
    } cases[] = {
        {"number beyond 64-bit", R"(<c r="B1"><v>1E+20</v></c>)", "1E+20"},
        {"negative beyond 64-bit", R"(<c r="B1"><v>-1E+20</v></c>)", "-1E+20"},
        {"huge number", R"(<c r="B1" t="n"><v>1.5E+300</v></c>)", "1.5E+300"},
        {"infinity", R"(<c r="B1"><v>INF</v></c>)", "INF"},
        {"number in white space", "<c r=\"B1\"><v> 12 \n</v></c>", "12"},
        {"shared index in white space", R"(<c r="B1" t="s"><v> 0 </v></c>)", "Find"},
        {"flag in white space", R"(<c r="B1" t="b"><v> 1 </v></c>)", "TRUE"},
        {"empty shared-string value", R"(<c r="B1" t="s"><v/></c>)", nullptr},
        {"empty number value", R"(<c r="B1"><v></v></c>)", nullptr},
        {"CDATA line ends", "<c r=\"B1\" t=\"inlineStr\"><is><t><![CDATA[a\r\nb\rc]]></t></is></c>", "a\nb\nc"},
        {"character references with leading zeros",
         R"(<c r="B1" t="inlineStr"><is><t>&#0065;&#x0041;&#000000000000066;&#x00000000000043;</t></is></c>)", "AABC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixed text in A1 pins the used area to column A, so the cell under test is entry 1
        // of the row. When its value is empty, the row must end after A1.
        const std::string sheet =
            sheet_xml(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>x</t></is></c>)" + c.cell + "</row>");
        std::string error;
        auto reader = XlsxReader::open_bytes(bytes_of(make_zip(other_program_workbook(sheet, sheet, kStrings))), error);
        ASSERT_TRUE(reader) << error;
        auto read = reader->read_sheet(1, error);
        ASSERT_TRUE(read) << error;
        ASSERT_EQ(read->rows.size(), 1u);
        if (c.text == nullptr) {
            EXPECT_EQ(read->rows[0].size(), 1u);
            continue;
        }
        ASSERT_EQ(read->rows[0].size(), 2u);
        EXPECT_EQ(mapping_workbook::cell_to_text(read->rows[0][1]), c.text);
    }
}

TEST(XlsxReader, WorkbookWithoutSheetsOpensWithNoNames) {
    const std::string workbook =
        R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheets/></workbook>)";
    std::string error;
    // This package has no relationships for the workbook and no shared strings, and it must open
    // all the same. To the reader an empty list of sheets is no error; it is the mapping import
    // that answers it with "No worksheets found in the Excel file".
    auto reader =
        XlsxReader::open_bytes(bytes_of(make_zip({{"_rels/.rels", kRootRels}, {"xl/workbook.xml", workbook}})), error);
    ASSERT_TRUE(reader) << error;
    EXPECT_TRUE(reader->sheet_names().empty());
}

}  // namespace
}  // namespace tolvane::xlsx
