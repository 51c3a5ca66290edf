/*
 * Builds the bytes of a small xlsx package in memory from sheet names and rows of text. Names and
 * cell texts pass through the escaper into XML parts, the parts are gathered as ZIP items, and
 * make_zip turns them into the returned string. A sheet's place in the input fixes its sheet id,
 * relationship id and part name, so the three must stay in step.
 */
#pragma once
// Workbooks as a hand or another program may leave them: sheets of inline-string cells, whose
// names and texts go into the file byte for byte (bytes that are not UTF-8 included).
#include <string>
#include <vector>

#include "support/zip_fixture.h"

namespace tolvane::testing {

struct HandSheet {
    std::string name;
    std::vector<std::vector<std::string>> rows;  // an empty text gives no cell
};

// Works byte by byte, so bytes above 127 pass through unchanged. An apostrophe needs no entity
// because the attribute values built here stand in double quotes. The text a<b grows from 3 bytes
// to 6.
inline std::string xml_escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

inline std::string hand_workbook(const std::vector<HandSheet>& sheets) {
    const std::string main_ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const std::string rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    std::string workbook = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"" + main_ns + "\" xmlns:r=\"" +
                           rel_ns + "\"><sheets>";
    std::string rels =
        "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    std::vector<ZipItem> items;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        // Numbering starts at 1: the first sheet is rId1 in both the workbook and its
        // relationships, and sheet1.xml as a part.
        const std::string n = std::to_string(i + 1);
        workbook += "<sheet name=\"" + xml_escaped(sheets[i].name) + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + rel_ns + "/worksheet\" Target=\"worksheets/sheet" + n +
                ".xml\"/>";
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"" + main_ns + "\"><sheetData>";
        for (std::size_t r = 0; r < sheets[i].rows.size(); ++r) {
            xml += "<row r=\"" + std::to_string(r + 1) + "\">";
            const auto& row = sheets[i].rows[r];
            // Column references are a single letter, A to Z, so cells from the 27th on are left
            // out.
            for (std::size_t c = 0; c < row.size() && c < 26; ++c) {
                // A skipped cell still uses up its column: the texts x, empty, y in the first row
                // give A1 and C1.
                if (row[c].empty()) continue;
                const std::string ref = std::string(1, static_cast<char>('A' + c)) + std::to_string(r + 1);
                xml += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" + xml_escaped(row[c]) +
                       "</t></is></c>";
            }
            xml += "</row>";
        }
        xml += "</sheetData></worksheet>";
        items.push_back({"xl/worksheets/sheet" + n + ".xml", xml});
    }
    workbook += "</sheets></workbook>";
    rels += "</Relationships>";
    // The fixed parts go ahead of the sheets in the archive. The workbook and relationship texts
    // are copied here, so both must be closed first.
    items.insert(
        items.begin(),
        {{"[Content_Types].xml",
          "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
         {"_rels/.rels",
          "<?xml version=\"1.0\"?><Relationships "
          "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
          "Type=\"" +
              rel_ns + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
         {"xl/workbook.xml", workbook},
         {"xl/_rels/workbook.xml.rels", rels}});
    return make_zip(items);
}

}  // namespace tolvane::testing
