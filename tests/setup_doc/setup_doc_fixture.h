/*
 * Builds the input of workbook tests and inspects their output. sample_project fills a Project in
 * memory and writes CSV and metadata files into the folder it names, so project and folder must be
 * used together. WorkbookXml unzips a finished workbook once, in its constructor, where it ties
 * sheet names to XML parts and loads shared strings and styles; cell, link, column and pane
 * queries then parse the sheet's XML anew. Unzipping and text unescaping still go through the
 * project's own code, while the XML between them is read with pugixml.
 */
#pragma once
// Helpers of the setup-document tests: a temporary folder, a small project whose tasks hold
// mapped rows in memory and on disk, and a look into a written workbook through its XML parts
// (cells with their style, column widths, panes, links), read independently of our own reader.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "project/records/records.h"
#include "project/storage/storage.h"
#include "project/storage/zip/zip_reader.h"
#include "project/transco/csv_dialect.h"
#include "project/xlsx/xlsx_reader.h"
#include "support/temp_folder.h"

namespace tolvane::setup_doc::test {

namespace fs = std::filesystem;

using TempDir = tolvane::testing::TempDir;

inline ByteString bytes_of(std::string_view s) { return ByteString(s.begin(), s.end()); }

inline std::string read_text(const fs::path& p) {
    // Binary mode keeps "\r\n" and zip bytes as they are on disk. A file that can't be opened
    // gives an empty string, not an error.
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline ByteString csv_bytes(const std::vector<std::string>& headers,
                            const std::vector<std::vector<std::string>>& rows) {
    auto bytes = rows_to_csv_bytes(headers, CsvRows(rows));
    EXPECT_TRUE(bytes.has_value());
    return bytes.value();
}

inline const char* kManifestXml =
    "<?xml version=\"1.0\"?><ASM_SETUP_CSV_METADATA><Task>AP_SETUP</Task></ASM_SETUP_CSV_METADATA>";

// A project with a folder:
//  - AP_SETUP (area FIN, "Finance"): business object SUPPLIERS in memory, with a rule-mapped row,
//    a row edited by hand, an unchanged row and an unticked changed row; package metadata on disk.
//  - GL_SETUP (no area): its business objects only on disk (a downloaded file and an edited copy
//    with a multi-line value and a text that looks like a block row).
//  - UNCHANGED (area FIN): loaded, nothing differs.
//  - FLAT (area AAA): no business objects, a task-level file and edited copy on disk.
inline Project sample_project(const fs::path& folder) {
    // The project keeps only the folder's path, so the files written below must stay in place for
    // as long as a test uses it.
    Project project;
    project.id = 7;
    // The colon and the slash are both characters Excel refuses in a sheet name.
    project.name = "Acme: Q1/2025";
    project.created_at = "2026-01-02 03:04:05";
    project.updated_at = "2026-02-03 04:05:06";
    project.export_folder = folder.string();
    project.functional_areas = {{"FIN", std::string("Finance"), std::nullopt, std::nullopt}};
    MappingSet set;
    set.id = 11;
    set.name = "Default";
    TranscoRule rule;
    rule.id = 101;
    rule.priority = 1;
    rule.find = "OLD";
    rule.replace = "NEW";
    rule.description = "rename";
    set.rules.push_back(rule);
    // Starts as a copy of the first rule, so it also carries the description "rename".
    TranscoRule second = rule;
    second.id = 102;
    second.priority = 2;
    second.find = "zzz";
    // Has the form of an xlsx character escape: 0x41 is "A", so a reader that decodes it shows "A"
    // unless the writer escaped the text first.
    second.replace = "_x0041_";
    second.column_filter = "Notes";
    second.whole_cell = true;
    second.enabled = false;
    second.key = "k2";
    second.parent_key = "k1";
    set.rules.push_back(second);
    project.mapping_sets.push_back(set);
    MappingSet other;
    other.id = 12;
    other.name = "Sales/2024";
    project.mapping_sets.push_back(other);

    TaskState ap;
    ap.task_code = "AP_SETUP";
    ap.task_name = "Manage Suppliers";
    ap.functional_area_code = "FIN";
    ap.load_status = LoadStatus::loaded();
    ap.source_env_url = "https://src.example.com";
    BusinessObjectCsv suppliers;
    suppliers.bo_code = "SUPPLIERS";
    suppliers.csv_headers = std::vector<std::string>{"Code", "Name", "Notes"};
    suppliers.csv_rows_raw =
        CsvRows({{"S1", "OLD corp", "x"}, {"S2", "Beta", "y"}, {"S3", "Gamma", "z"}, {"S4", "OLD unticked", "w"}});
    // Only S2 differs from the raw rows. S1 and S4 hold "OLD" in both lists, so a change there can
    // come from a rule but not from an edit.
    suppliers.csv_rows = CsvRows({{"S1", "OLD corp", "x"},
                                  {"S2", "Beta edited", "line1\nline2"},
                                  {"S3", "Gamma", "z"},
                                  {"S4", "OLD unticked", "w"}});
    // One flag per row, in row order: the false one belongs to S4.
    suppliers.row_visible = std::vector<bool>{true, true, true, false};
    ap.business_objects.push_back(suppliers);
    project.task_states.push_back(ap);

    TaskState gl;
    gl.task_code = "GL_SETUP";
    gl.task_name = "Manage Ledgers";
    gl.load_status = LoadStatus::loaded();
    gl.dest_env_url = "https://dst.example.com";
    project.task_states.push_back(gl);
    // "Text" appears twice, so a column here can be told apart by its position but not by its
    // header.
    const std::vector<std::string> ledger_headers = {"Ledger", "Text", "Text"};
    // EXPECT, not ASSERT, since ASSERT_* can't be used in a function that returns a value; a
    // failed write is recorded and the build goes on.
    EXPECT_TRUE(write_bo_csv_file(folder, "GL_SETUP", "LEDGERS",
                                  csv_bytes(ledger_headers, {{"L1", "a", "b"}, {"L2", "c", "d"}})));
    // Against the downloaded file, L1 is the same, the second row has a new first cell and a line
    // break in its last, and the third row is extra. That row mixes an escape look-alike with a
    // return arrow (U+21A9) followed by a real "\r\n".
    EXPECT_TRUE(write_bo_edited_csv_file(
        folder, "GL_SETUP", "LEDGERS",
        csv_bytes(ledger_headers,
                  {{"L1", "a", "b"}, {"# BO: L2", "c", "d\ne"}, {"L3 _x0041_", "\xe2\x86\xa9\r\nx", "f"}})));

    TaskState unchanged;
    unchanged.task_code = "UNCHANGED";
    unchanged.task_name = "Nothing new";
    unchanged.functional_area_code = "FIN";
    BusinessObjectCsv same;
    same.bo_code = "SAME";
    same.csv_headers = std::vector<std::string>{"A"};
    // "1" contains neither rule's search text, so neither an edit nor a rule can make this row
    // differ.
    same.csv_rows_raw = CsvRows({{"1"}});
    same.csv_rows = CsvRows({{"1"}});
    unchanged.business_objects.push_back(same);
    project.task_states.push_back(unchanged);

    TaskState flat;
    flat.task_code = "FLAT";
    flat.task_name = "";
    // AAA is not among the project's functional areas, which list only FIN, so this code has no
    // name to show.
    flat.functional_area_code = "AAA";
    project.task_states.push_back(flat);
    EXPECT_TRUE(write_csv_file(folder, "FLAT", csv_bytes({"K", "V"}, {{"k1", "OLD"}, {"k2", "same"}})));

    EXPECT_TRUE(write_csv_metadata_xml(folder, "AP_SETUP", bytes_of(kManifestXml)));
    EXPECT_TRUE(write_csv_metadata_xml(folder, "GL_SETUP", ByteString{}));  // empty: no manifest
    return project;
}

// A look into a written workbook through its XML parts.
class WorkbookXml {
public:
    struct Cell {
        std::string text;
        // Tells a blank cell that is stored for its format from one that is not in the sheet at
        // all; both have empty text.
        bool present = false;
        // Zero-based index into cellXfs, and so into styles_.
        std::size_t style = 0;
    };
    struct Style {
        bool bold = false;
        bool italic = false;
        bool underline = false;
        bool wrap = false;
        // The 11 survives only in a default Style; a loaded one takes the font's own size.
        double size = 11;
        std::string font_rgb;  // "FF1F3864"
        std::string fill_rgb;
        std::string num_format;  // "@" or "" for General
    };

    explicit WorkbookXml(const fs::path& path) {
        const std::string bytes = read_text(path);
        const auto outcome =
            zip::read_all_entries(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        EXPECT_FALSE(outcome.error.has_value());
        for (const auto& e : outcome.entries) parts_[e.name] = std::string(e.content.begin(), e.content.end());
        load_doc(workbook_, "xl/workbook.xml");
        pugi::xml_document rels;
        load_doc(rels, "xl/_rels/workbook.xml.rels");
        // Sheets name their part indirectly: r:id "rId1" leads to a target such as
        // "worksheets/sheet1.xml", which is relative to xl/.
        std::map<std::string, std::string> targets;
        for (auto r : rels.child("Relationships").children("Relationship"))
            targets[r.attribute("Id").value()] = r.attribute("Target").value();
        for (auto s : workbook_.child("workbook").child("sheets").children("sheet")) {
            names_.push_back(s.attribute("name").value());
            sheet_parts_[names_.back()] = "xl/" + targets[s.attribute("r:id").value()];
        }
        pugi::xml_document strings;
        // A workbook whose texts are all inline may have no shared strings, and load_doc would
        // fail the test on the absent part.
        if (parts_.count("xl/sharedStrings.xml")) {
            load_doc(strings, "xl/sharedStrings.xml");
            for (auto si : strings.child("sst").children("si")) {
                std::string t;
                // Rich text splits a string into runs with a <t> each; "ab" and "cd" join to
                // "abcd" before unescaping.
                for (auto node : si.select_nodes(".//t")) t += node.node().text().get();
                strings_.push_back(xlsx::unescape_xlsx_text(t));
            }
        }
        load_styles();
    }

    bool has_part(const std::string& name) const { return parts_.count(name) != 0; }
    const std::string& part(const std::string& name) const { return parts_.at(name); }
    const std::vector<std::string>& sheet_names() const { return names_; }
    // Two lookups, sheet name to part and part to XML; an unknown name throws std::out_of_range.
    const std::string& sheet_xml(const std::string& sheet) const { return parts_.at(sheet_parts_.at(sheet)); }

    Cell cell(const std::string& sheet, const std::string& ref) const {
        pugi::xml_document doc;
        doc.load_string(sheet_xml(sheet).c_str());
        // local-name() matches with or without a namespace prefix. `ref` is pasted between single
        // quotes, so it must be a plain reference such as "B2".
        for (auto c : doc.select_nodes(("//*[local-name()='c'][@r='" + ref + "']").c_str())) {
            Cell out;
            out.present = true;
            out.style = c.node().attribute("s").as_uint();
            const std::string type = c.node().attribute("t").value();
            const std::string v = c.node().child("v").text().get();
            if (type == "s") {
                // Here <v> holds a position in the shared strings, not the text: "3" means
                // strings_[3].
                out.text = strings_.at(std::stoul(v));
            } else if (type == "inlineStr") {
                std::string t;
                for (auto node : c.node().select_nodes(".//*[local-name()='t']")) t += node.node().text().get();
                out.text = xlsx::unescape_xlsx_text(t);
            } else {
                // Other types come back as stored, so a true boolean reads "1".
                out.text = v;
            }
            return out;
        }
        return {};
    }
    std::string text(const std::string& sheet, const std::string& ref) const { return cell(sheet, ref).text; }
    Style style_of(const std::string& sheet, const std::string& ref) const {
        // An absent cell has style 0, so it gives the first cellXfs entry; check `present` to tell
        // the two apart.
        return styles_.at(cell(sheet, ref).style);
    }

    // The target of a link in `ref`: the location of an internal link.
    std::string link(const std::string& sheet, const std::string& ref) const {
        pugi::xml_document doc;
        doc.load_string(sheet_xml(sheet).c_str());
        for (auto h : doc.child("worksheet").child("hyperlinks").children("hyperlink")) {
            // The reference must match exactly: a link over "A1:B2" is not found for "A1". A link
            // without a location gives an empty string, just like no link.
            if (std::string(h.attribute("ref").value()) == ref) return h.attribute("location").value();
        }
        return {};
    }
    // Width of the <col> element covering the one-based column.
    double column_width(const std::string& sheet, int column) const {
        pugi::xml_document doc;
        doc.load_string(sheet_xml(sheet).c_str());
        for (auto c : doc.child("worksheet").child("cols").children("col")) {
            // Both ends count: min 2 and max 4 cover columns 2, 3 and 4.
            if (c.attribute("min").as_int() <= column && column <= c.attribute("max").as_int())
                return c.attribute("width").as_double();
        }
        // No <col> covers the column, so the sheet sets no width for it.
        return -1;
    }
    Style column_style(const std::string& sheet, int column) const {
        pugi::xml_document doc;
        doc.load_string(sheet_xml(sheet).c_str());
        for (auto c : doc.child("worksheet").child("cols").children("col")) {
            if (c.attribute("min").as_int() <= column && column <= c.attribute("max").as_int())
                return styles_.at(c.attribute("style").as_uint());
        }
        // A default Style of size 11, not the workbook's style 0.
        return {};
    }
    // "ySplit" of a frozen pane, 0 without one.
    int frozen_rows(const std::string& sheet) const {
        pugi::xml_document doc;
        doc.load_string(sheet_xml(sheet).c_str());
        auto pane = doc.child("worksheet").child("sheetViews").child("sheetView").child("pane");
        if (std::string(pane.attribute("state").value()) != "frozen") return 0;
        // Frozen columns give -1, so a test that expects only rows to be frozen fails on them.
        if (pane.attribute("xSplit")) return -1;
        return pane.attribute("ySplit").as_int();
    }
    bool gridlines_hidden(const std::string& sheet) const {
        pugi::xml_document doc;
        doc.load_string(sheet_xml(sheet).c_str());
        auto view = doc.child("worksheet").child("sheetViews").child("sheetView");
        // Without the attribute gridlines are shown, and this gives false.
        return std::string(view.attribute("showGridLines").value()) == "0";
    }
    std::size_t images(const std::string& sheet) const {
        // Tells whether the sheet refers to a drawing, not how many pictures it has: two in one
        // drawing still give 1.
        return sheet_xml(sheet).find("<drawing ") != std::string::npos ? 1 : 0;
    }

private:
    void load_doc(pugi::xml_document& doc, const std::string& name) {
        // ASSERT_* leaves only this function. After an absent part the caller goes on with an
        // empty document, in which its loops find nothing.
        ASSERT_TRUE(parts_.count(name)) << name;
        ASSERT_TRUE(doc.load_string(parts_.at(name).c_str())) << name;
    }
    void load_styles() {
        pugi::xml_document doc;
        load_doc(doc, "xl/styles.xml");
        auto sheet = doc.child("styleSheet");
        // Built-in formats have no <numFmt> entry, so these two are given here; another id without
        // an entry ends up as "".
        std::map<unsigned, std::string> formats = {{49, "@"}, {0, ""}};
        for (auto f : sheet.child("numFmts").children("numFmt"))
            formats[f.attribute("numFmtId").as_uint()] = f.attribute("formatCode").value();
        std::vector<Style> fonts;
        for (auto f : sheet.child("fonts").children("font")) {
            Style s;
            // The presence of the element counts; its val attribute is not read.
            s.bold = f.child("b");
            s.italic = f.child("i");
            s.underline = f.child("u");
            s.size = f.child("sz").attribute("val").as_double();
            s.font_rgb = f.child("color").attribute("rgb").value();
            fonts.push_back(s);
        }
        std::vector<std::string> fills;
        // A fill without an rgb colour still adds an empty string, which keeps positions equal to
        // fillId.
        for (auto f : sheet.child("fills").children("fill"))
            fills.push_back(f.child("patternFill").child("fgColor").attribute("rgb").value());
        // An <xf> refers to its font and fill by position, so both lists must be complete first.
        // The order here is the one that cell and column style numbers index.
        for (auto x : sheet.child("cellXfs").children("xf")) {
            Style s = fonts.at(x.attribute("fontId").as_uint());
            s.fill_rgb = fills.at(x.attribute("fillId").as_uint());
            s.num_format = formats[x.attribute("numFmtId").as_uint()];
            s.wrap = x.child("alignment").attribute("wrapText").as_bool();
            styles_.push_back(s);
        }
    }

    // Content of each zip entry by its full name, such as "xl/workbook.xml".
    std::map<std::string, std::string> parts_;
    // pugi documents can't be copied, so neither can a WorkbookXml.
    pugi::xml_document workbook_;
    std::vector<std::string> names_;
    std::map<std::string, std::string> sheet_parts_;
    std::vector<std::string> strings_;
    std::vector<Style> styles_;
};

}  // namespace tolvane::setup_doc::test
