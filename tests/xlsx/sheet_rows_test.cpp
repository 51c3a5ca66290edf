// The setup-document import places the streamed cells itself: it must give the same rows as
// placing the whole sheet, whatever order the file lists its cells in, and apply the same limit
// to the used area (counted from the area's first column, not from column A).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "project/setup_doc/sheets/sheet_rows.h"
#include "support/zip_fixture.h"

namespace tolvane::setup_doc {
namespace {

using testing::make_zip;

// The rows go in as raw XML. The relationships lead from the package root to the workbook and from
// there to its single sheet. No shared-string part is needed, since the texts are written as
// inline strings.
std::vector<std::uint8_t> workbook_with(const std::string& rows) {
    const std::string sheet =
        R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" +
        rows + "</sheetData></worksheet>";
    const std::string zip = make_zip({
        {"_rels/.rels",
         R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
         R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
         R"(</Relationships>)"},
        {"xl/workbook.xml",
         R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
         R"(<sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
        {"xl/_rels/workbook.xml.rels",
         R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
         R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
         R"(</Relationships>)"},
        {"xl/worksheets/sheet1.xml", sheet},
    });
    return {zip.begin(), zip.end()};
}

std::string cell(const std::string& ref, const std::string& text) {
    return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}

TEST(SheetRowTexts, StreamedPlacementEqualsWholeSheetPlacement) {
    std::string far_right;
    // XFD is column 16384, the last one. Counted from the first used column the area is 1 by 50,
    // so 50 cells; counted from column A it would be 819200 and the sheet would be refused under
    // the limit of 100.
    for (int r = 1; r <= 50; ++r)
        far_right += "<row r=\"" + std::to_string(r) + "\">" + cell("XFD" + std::to_string(r), "x") + "</row>";
    // With E1 before B3 the first column moves three to the left after row 1 was already seen, so
    // its cell has to end up at index 3. C7 counts for row 7 although it stands inside row 1. For
    // "one place twice" no winner is fixed here; both placements must just pick the same one.
    struct Case {
        const char* what;
        std::string rows;
    } cases[] = {
        {"in order",
         "<row r=\"2\">" + cell("B2", "a") + cell("D2", "b") + "</row><row r=\"4\">" + cell("C4", "c") + "</row>"},
        {"rows out of order",
         "<row r=\"5\">" + cell("B5", "late") + "</row><row r=\"2\">" + cell("C2", "early") + "</row>"},
        {"a cell left of the first one",
         "<row r=\"1\">" + cell("E1", "e") + "</row><row r=\"3\">" + cell("B3", "b") + "</row>"},
        {"a cell of another row inside a row", "<row r=\"1\">" + cell("A1", "a") + cell("C7", "c") + "</row>"},
        {"one place twice", "<row r=\"1\">" + cell("A1", "first") + cell("A1", "second") + "</row>"},
        {"numbers and booleans", R"(<row r="1"><c r="A1"><v>3.5</v></c><c r="B1" t="b"><v>1</v></c></row>)"},
        // 50 cells in the last column: an area of 50, well within the limit below.
        {"an area far to the right", far_right},
    };
    xlsx::XlsxLimits limits;
    limits.max_cells = 100;
    for (const Case& c : cases) {
        std::string error;
        auto reader = xlsx::XlsxReader::open_bytes(workbook_with(c.rows), error, limits);
        ASSERT_TRUE(reader) << c.what << ": " << error;
        auto whole = reader->read_sheet(0, error);
        ASSERT_TRUE(whole) << c.what << ": " << error;
        // The streamed reading gets a fresh reader over the same bytes, so it starts from the same
        // state as the whole reading did and nothing counted there weighs on it.
        auto again = xlsx::XlsxReader::open_bytes(workbook_with(c.rows), error, limits);
        auto streamed = read_sheet_row_texts(*again, 0, error);
        ASSERT_TRUE(streamed) << c.what << ": " << error;
        EXPECT_EQ(*streamed, sheet_row_texts(*whole)) << c.what;
    }
    // Past the limit both refuse the sheet.
    std::string wide;
    // Columns A to E over 30 rows make an area of 150, past the limit of 100, although just 60
    // cells are filled. The limit is thus on the area, with its gaps, and not on the cells the
    // file lists.
    for (int r = 1; r <= 30; ++r)
        wide += "<row r=\"" + std::to_string(r) + "\">" + cell("A" + std::to_string(r), "a") +
                cell("E" + std::to_string(r), "e") + "</row>";
    std::string error;
    auto reader = xlsx::XlsxReader::open_bytes(workbook_with(wide), error, limits);
    ASSERT_TRUE(reader);
    EXPECT_FALSE(read_sheet_row_texts(*reader, 0, error));
    EXPECT_NE(error.find("more than 100 cells"), std::string::npos) << error;
}

}  // namespace
}  // namespace tolvane::setup_doc
