// The mapping-set workbook: written by us and read back, changed by another program (openpyxl)
// and read back, and the rule-row reading over hand-made sheets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "project/setup_doc/mapping_workbook.h"
#include "project/xlsx/xlsx_reader.h"
#include "project/xlsx/xlsx_write_util.h"
#include "support/app_fixture.h"
#include "support/zip_fixture.h"

namespace tolvane::mapping_workbook {
namespace {

using testing::TempFolder;
using xlsx::XlsxCell;

TranscoRule rule(std::string find, std::string replace, std::optional<std::string> column = std::nullopt) {
    TranscoRule r;
    r.find = std::move(find);
    r.replace = std::move(replace);
    r.column_filter = std::move(column);
    return r;
}

// What reading gives back for a written set: fresh ids, priorities by position, and a blank
// column filter read as none.
MappingSet as_read_back(MappingSet set, std::string sheet_name) {
    // The workbook carries a set's name as the name of its sheet, so what comes back is the name
    // after cleaning, cutting and numbering, and the caller has to pass that name in.
    set.name = std::move(sheet_name);
    std::uint32_t p = 1;
    for (auto& r : set.rules) {
        // A stored priority is expected to be lost: rules are numbered 1, 2, 3 in the order they
        // stand, so the rule given priority 9 below comes back with 1 as the first of its set.
        r.priority = p++;
        r.id = 0;
        if (r.column_filter && r.column_filter->find_first_not_of(" \t") == std::string::npos) r.column_filter.reset();
    }
    set.id = 0;
    return set;
}

// The sets come in by value, so the ids are cleared on a copy and the sets that were read keep
// theirs for the id checks after the comparison.
std::vector<MappingSet> without_ids(std::vector<MappingSet> sets) {
    for (auto& s : sets) {
        s.id = 0;
        for (auto& r : s.rules) r.id = 0;
    }
    return sets;
}

TEST(MappingWorkbook, WrittenSetsReadBackEqual) {
    TranscoRule full = rule("  lead", "trail  ", "COUNTRY");
    full.whole_cell = true;
    full.enabled = false;
    full.description = "desc";
    full.key = "K1";
    full.parent_key = "P0";
    full.priority = 9;
    // The find text already looks like escapes, so the writer has to escape its underscores or the
    // reader would turn _x0041_ into A. The replacement holds character 1, which XML 1.0 cannot
    // hold, and a carriage return, which an XML parser turns into a line feed when it stands there
    // raw.
    TranscoRule escapes = rule("_x0041_ and _x005F_ literal", "ctrl\x01\r\n\ttab", "  ");
    TranscoRule empty_cells = rule("only find", "");
    // As long as a rule text may be (the bound of a typed or imported one).
    const std::string long_text(kRecordTextMaxBytes, 'L');
    const std::string long_utf8 = [] {
        std::string s;
        for (std::size_t i = 0; i < kRecordTextMaxBytes / 2; ++i) s += "é";
        return s;
    }();
    // The order of the cases is part of the test. The blank name becomes Set4 because it stands
    // fourth, at position 3, and "customers" gets its (2) because "Customers" comes before it. A
    // case put in above the blank name changes the sheet name expected for it.
    struct Case {
        const char* what;
        MappingSet set;
        std::string sheet;  // the sheet name expected
    } cases[] = {
        {"every field", {1, "Customers", {full, empty_cells}}, "Customers"},
        {"escapes and control characters", {2, "Esc", {escapes}}, "Esc"},
        {"name needing safe_sheet_name", {3, "Q1/Q2: costs?", {empty_cells}}, "Q1_Q2_ costs_"},
        {"blank name at position 3", {4, "   ", {}}, "Set4"},
        {"40-character name", {5, std::string(40, 'N'), {empty_cells}}, std::string(31, 'N')},
        {"same name ignoring case", {6, "customers", {}}, "customers (2)"},
        {"apostrophes at the ends", {7, "'quoted'", {}}, "_quoted_"},
        {"long texts", {8, "Long", {rule(long_text, long_utf8, long_utf8)}}, "Long"},
        {"XML specials and new lines",
         {9, "Specials", {rule("a<b>&\"c\" 'd' ]]>", "line one\nline two\n", " & ")}},
         "Specials"},
    };
    std::vector<MappingSet> sets;
    std::vector<MappingSet> expected;
    for (const auto& c : cases) {
        sets.push_back(c.set);
        expected.push_back(as_read_back(c.set, c.sheet));
    }
    TempFolder dir;
    const auto path = dir.path / "out.xlsx";
    ASSERT_EQ(export_mapping_sets_xlsx(path, sets), "");
    std::uint32_t set_counter = 50, rule_counter = 500;
    auto read = import_mapping_sets_xlsx(path, set_counter, rule_counter);
    ASSERT_EQ(read.error, "");
    ASSERT_EQ(read.sets.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(without_ids({read.sets[i]}), std::vector{expected[i]}) << cases[i].what;
    }
    // Consecutive ids from the counters, which are advanced past them.
    EXPECT_EQ(read.sets.front().id, 50u);
    EXPECT_EQ(read.sets.back().id, 58u);
    EXPECT_EQ(set_counter, 59u);
    EXPECT_EQ(read.sets.front().rules.front().id, 500u);
    // Two rules of the first set and one each of "Esc", the costs set, the 40-character set,
    // "Long" and "Specials" make seven. The three sets without rules add none, though each of them
    // took a set id.
    EXPECT_EQ(rule_counter, 500u + 7u);
    // No temporary file is left beside the workbook.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), std::filesystem::directory_iterator()), 1);
}

// Re-importing an exported workbook gives every set its own rules back, also a set whose name
// had to change to become a sheet name, and adds no set.
TEST(MappingWorkbook, ReimportMatchesSetsByTheSheetNameTheExportGaveThem) {
    TempFolder dir;
    auto rule = [](const std::string& find) {
        TranscoRule r;
        r.find = find;
        r.replace = find + "!";
        return r;
    };
    const std::string long_name(40, 'L');
    // "Sales/2024" becomes the sheet Sales_2024, so the set really called "Sales_2024" gets a
    // numbered sheet name, and "SALES_2024" after it the next number. Matching sheets to sets by
    // their plain names would hand the rules of the first set to the second.
    const std::vector<MappingSet> exported = {
        {1, "Sales/2024", {rule("slash")}}, {2, "Sales_2024", {rule("underscore")}},
        {3, "Customers", {rule("c")}},      {4, long_name, {rule("long")}},
        {5, "  ", {rule("blank")}},         {6, "SALES_2024", {rule("upper")}}};
    const auto path = dir.path / "sets.xlsx";
    ASSERT_EQ(export_mapping_sets_xlsx(path, exported), "");
    // The imported sets get ids from 20 on, while the exported ones have 1 to 6, so the id check
    // after the merge can tell a project set that kept its id from one that took over the imported
    // id.
    std::uint32_t set_counter = 20, rule_counter = 200;
    auto imported = import_mapping_sets_xlsx(path, set_counter, rule_counter);
    ASSERT_EQ(imported.error, "");
    ASSERT_EQ(imported.sets.size(), exported.size());

    // The project meanwhile lost its rules; the workbook brings each set's back.
    std::vector<MappingSet> project = exported;
    for (MappingSet& set : project) set.rules.clear();
    merge_imported_mapping_sets(project, imported.sets);
    ASSERT_EQ(project.size(), exported.size());
    for (std::size_t i = 0; i < exported.size(); ++i) {
        SCOPED_TRACE(exported[i].name);
        EXPECT_EQ(project[i].id, exported[i].id);
        EXPECT_EQ(project[i].name, exported[i].name);
        ASSERT_EQ(project[i].rules.size(), 1u);
        EXPECT_EQ(project[i].rules[0].find, exported[i].rules[0].find);
    }

    // A sheet named after a set, as one made by hand, still matches it; any other sheet is new.
    std::vector<MappingSet> sheets = {{30, "Customers", {rule("by name")}}, {31, "Fresh", {rule("new")}}};
    // "Customers" matches the third project set, whose rule "c" gives way to "by name". "Fresh"
    // matches no set and is added at the end with the id it came with, so the project grows by
    // one.
    merge_imported_mapping_sets(project, sheets);
    ASSERT_EQ(project.size(), exported.size() + 1);
    EXPECT_EQ(project[2].rules[0].find, "by name");
    EXPECT_EQ(project.back().id, 31u);
    EXPECT_EQ(project.back().name, "Fresh");
}

TEST(MappingWorkbook, NoSetGivesOneEmptySheet) {
    TempFolder dir;
    const auto path = dir.path / "empty.xlsx";
    ASSERT_EQ(export_mapping_sets_xlsx(path, {}), "");
    std::uint32_t s = 1, r = 1;
    auto read = import_mapping_sets_xlsx(path, s, r);
    ASSERT_EQ(read.error, "");
    ASSERT_EQ(read.sets.size(), 1u);
    EXPECT_EQ(read.sets[0].name, "Sheet1");
    EXPECT_TRUE(read.sets[0].rules.empty());
}

TEST(MappingWorkbook, FailedExportLeavesNoFile) {
    TempFolder dir;
    // A text longer than a cell can hold fails the export before anything is saved.
    const auto path = dir.path / "too_long.xlsx";
    // Excel allows 32767 characters in a cell, so 40000 do not fit. The folder must be wholly
    // empty afterwards, which rules out a temporary file as well as a half-written workbook.
    const std::string error = export_mapping_sets_xlsx(path, {MappingSet{1, "S", {rule(std::string(40000, 'x'), "")}}});
    EXPECT_NE(error, "");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
    // A folder that does not exist.
    EXPECT_NE(export_mapping_sets_xlsx(dir.path / "missing" / "x.xlsx", {MappingSet{1, "S", {}}})
                  .find("Failed to save Excel"),
              std::string::npos);
}

// openpyxl stands for a spreadsheet program: it opens our workbook, changes cells, adds a sheet
// of its own with numbers and booleans, renames nothing, and saves.
TEST(MappingWorkbook, WorkbookChangedByAnotherProgramImportsWithTheChanges) {
    if (std::system("/usr/bin/python3 -c 'import openpyxl' 2>/dev/null") != 0) GTEST_SKIP() << "openpyxl missing";
    TempFolder dir;
    const auto path = dir.path / "mappings.xlsx";
    TranscoRule a = rule("FR", "France");
    TranscoRule b = rule("DE", "Germany", "COUNTRY");
    // In the exported sheet the header stands in row 2 and the rules start at row 3. The script's
    // B3 is therefore the replacement of the first rule, and its E4 the enabled flag of the
    // second.
    ASSERT_EQ(export_mapping_sets_xlsx(path, {MappingSet{1, "Countries", {a, b}}}), "");
    const auto script = dir.path / "edit.py";
    // The stream is a temporary that closes at the end of this statement, so the script is
    // complete on disk before Python starts. Of the rows it appends, the empty one and the one
    // with a blank first cell must give no rule.
    std::ofstream(script) << R"(import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb["Countries"]
ws["B3"] = "République française"
ws["E4"] = "non"
ws.append(["IT", "Italy", None, "x"])
ws.append([])
ws.append(["  ", "skipped"])
ws.append([3, 3.5, None, True, False, "_x0041_ literal"])
new = wb.create_sheet("Hand made")
new["B2"] = "notes above the header"
new["B4"] = " Find "
new["B5"] = "a"
new["C5"] = "b"
wb.save(sys.argv[1])
)";
    ASSERT_EQ(std::system(("/usr/bin/python3 " + script.string() + " " + path.string()).c_str()), 0);

    std::uint32_t s = 1, r = 1;
    auto read = import_mapping_sets_xlsx(path, s, r);
    ASSERT_EQ(read.error, "");
    ASSERT_EQ(read.sets.size(), 2u);
    EXPECT_EQ(read.sets[0].name, "Countries");
    const auto& rules = read.sets[0].rules;
    ASSERT_EQ(rules.size(), 4u);
    EXPECT_EQ(rules[0].replace, "République française");
    EXPECT_FALSE(rules[1].enabled);
    EXPECT_EQ(rules[1].column_filter, std::optional<std::string>("COUNTRY"));
    EXPECT_EQ(rules[2].find, "IT");
    EXPECT_TRUE(rules[2].whole_cell);
    EXPECT_EQ(rules[3].find, "3");
    EXPECT_EQ(rules[3].replace, "3.5");
    EXPECT_TRUE(rules[3].whole_cell);
    EXPECT_FALSE(rules[3].enabled);
    // openpyxl writes an escape-like text as it is; every XLSX reader takes it as an escape.
    EXPECT_EQ(rules[3].description, "A literal");
    // Priorities count the rules that were kept, so the two rows skipped before this one leave no
    // gap.
    EXPECT_EQ(rules[3].priority, 4u);
    // A sheet whose used area starts at B2: the header row is found in its first column.
    EXPECT_EQ(read.sets[1].name, "Hand made");
    // Columns are counted from B here: the note in B2 is passed over, " Find " in B4 is taken as
    // the header in spite of its blanks, and C5 becomes the replacement although no header stands
    // above it.
    ASSERT_EQ(read.sets[1].rules.size(), 1u);
    EXPECT_EQ(read.sets[1].rules[0].find, "a");
    EXPECT_EQ(read.sets[1].rules[0].replace, "b");
}

TEST(MappingWorkbook, BadWorkbooksFailWithTheirReason) {
    TempFolder dir;
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir.path / name, std::ios::binary) << bytes;
        return dir.path / name;
    };
    // This archive has neither root relationships nor content types. The error expected for it is
    // about the missing worksheets, so the reader must get as far as opening xl/workbook.xml
    // without them.
    const std::string no_sheets = testing::make_zip(
        {{"xl/workbook.xml",
          R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheets/></workbook>)"}});
    // The sheet stops after its first row and leaves sheetData and worksheet open. The workbook
    // part is whole, so opening succeeds and the failure comes from reading the sheet, which is
    // why the error expected starts with the sheet's name.
    const std::string broken_sheet = testing::make_zip(
        {{"xl/workbook.xml", R"(<workbook xmlns:r="r"><sheets><sheet name="S1" r:id="rId1"/></sheets></workbook>)"},
         {"xl/_rels/workbook.xml.rels",
          R"(<Relationships><Relationship Id="rId1" Type="x/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)"},
         {"xl/worksheets/sheet1.xml", "<worksheet><sheetData><row><c><v>1</v></c></row>"}});
    struct Case {
        const char* what;
        std::filesystem::path path;
        const char* error_start;
    } cases[] = {
        {"missing file", dir.path / "nowhere.xlsx", "Failed to open Excel: "},
        {"a CSV file", write("a.xlsx", "Find,Replace\nx,y\n"),
         "Failed to open Excel: the file is not an XLSX workbook"},
        {"a folder", dir.path, "Failed to open Excel: "},
        {"no sheet", write("b.xlsx", no_sheets), "No worksheets found in the Excel file"},
        {"broken sheet", write("c.xlsx", broken_sheet),
         "Sheet 'S1': the part \"xl/worksheets/sheet1.xml\" is not valid XML"},
    };
    for (const auto& c : cases) {
        std::uint32_t s = 7, r = 70;
        auto read = import_mapping_sets_xlsx(c.path, s, r);
        EXPECT_TRUE(read.error.starts_with(c.error_start)) << c.what << ": " << read.error;
        EXPECT_TRUE(read.sets.empty()) << c.what;
    }
}

std::vector<XlsxCell> texts(std::initializer_list<const char*> cells) {
    std::vector<XlsxCell> row;
    for (const char* c : cells) row.push_back(XlsxCell::make_text(c));
    return row;
}

TEST(MappingSheetRules, RowsAroundTheHeader) {
    // Four of these nine rows are rules. The rows above " Find " are passed over, the empty row
    // and the one with a blank find text give nothing, and the second "Find" is an ordinary rule,
    // because the search for the header ends at the first one.
    std::vector<std::vector<XlsxCell>> rows = {
        texts({"Mapping set: X"}),
        texts({"a note before the header"}),
        texts({" Find ", "Replace"}),
        texts({"a", "b", "c"}),  // cells D.. missing: defaults
        {},
        texts({"   ", "blank find"}),
        texts({"Find", "second header"}),
        texts({" b", "c", "  ", "Oui", "NON", "d", "k", "p"}),
        texts({"c", "", "", "maybe", "maybe"}),
    };
    std::uint32_t next = 40;
    auto rules = read_mapping_sheet_rules(rows, [&] { return next++; });
    ASSERT_EQ(rules.size(), 4u);
    EXPECT_EQ(rules[0].find, "a");
    EXPECT_EQ(rules[0].column_filter, std::optional<std::string>("c"));
    EXPECT_FALSE(rules[0].whole_cell);
    EXPECT_TRUE(rules[0].enabled);
    EXPECT_EQ(rules[1].find, "Find");
    EXPECT_EQ(rules[2].find, " b");
    EXPECT_FALSE(rules[2].column_filter);
    EXPECT_TRUE(rules[2].whole_cell);
    EXPECT_FALSE(rules[2].enabled);
    EXPECT_EQ(rules[2].description, "d");
    EXPECT_EQ(rules[2].key, "k");
    EXPECT_EQ(rules[2].parent_key, "p");
    // "maybe" is neither yes nor no, so each flag keeps its own default: off for whole_cell, on
    // for enabled.
    EXPECT_FALSE(rules[3].whole_cell);
    EXPECT_TRUE(rules[3].enabled);
    EXPECT_EQ(rules[3].priority, 4u);
    EXPECT_EQ(rules[3].id, 43u);
    EXPECT_TRUE(read_mapping_sheet_rules({texts({"no header"}), texts({"x", "y"})}, [] { return 1u; }).empty());
}

// A workbook of one sheet whose XML is given as it is.
std::string one_sheet_workbook(const std::string& sheet_data) {
    return testing::make_zip(
        {{"xl/workbook.xml", R"(<workbook xmlns:r="r"><sheets><sheet name="S" r:id="rId1"/></sheets></workbook>)"},
         {"xl/_rels/workbook.xml.rels",
          R"(<Relationships><Relationship Id="rId1" Type="x/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)"},
         {"xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + sheet_data + "</sheetData></worksheet>"}});
}

// The text goes into the XML as it is, so a caller that needs & or < has to pass it escaped.
std::string text_cell(const std::string& ref, const std::string& text) {
    return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}

// Rules read as the rows come are the rules of the sheet read whole: also when rows or cells
// come out of order, a row is given twice, or the used area starts right of column A (where
// the rule cells then start).
TEST(MappingSheetRules, ReadAsTheRowsComeOrWhole) {
    const std::string header = "<row r=\"1\">" + text_cell("A1", "Find") + text_cell("B1", "Replace") + "</row>";
    const std::string rule2 = "<row r=\"2\">" + text_cell("A2", "a") + text_cell("B2", "b") + text_cell("C2", "COL") +
                              text_cell("D2", "yes") + text_cell("E2", "no") + text_cell("I2", "past H") + "</row>";
    const std::string rule3 = "<row r=\"3\">" + text_cell("A3", "c") + text_cell("F3", "desc") + "</row>";
    // In "a cell of an earlier row", B2 arrives inside row 4; row 2 then has a replacement but no
    // find text, so just row 3 counts. In "a row given twice" the second A2 falls on the place of
    // the first, so the count stays 1. In "from column B", column B takes the part that A has
    // elsewhere.
    const struct {
        const char* what;
        std::string sheet_data;
        std::size_t rules;
    } cases[] = {
        {"in order", header + rule2 + rule3, 2},
        {"rows out of order", rule3 + header + rule2, 2},
        {"cells out of order", "<row r=\"1\">" + text_cell("B1", "x") + text_cell("A1", "Find") + "</row>" + rule2, 1},
        {"a cell of an earlier row", header + rule3 + "<row r=\"4\">" + text_cell("B2", "late replace") + "</row>", 1},
        {"a row given twice", header + rule2 + "<row r=\"2\">" + text_cell("A2", "second a") + "</row>", 1},
        {"from column B",
         "<row r=\"1\">" + text_cell("B1", "Find") + "</row><row r=\"2\">" + text_cell("B2", "b") +
             text_cell("C2", "c") + "</row>",
         1},
        {"no header", rule2 + rule3, 0},
    };
    TempFolder dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = dir.path / "s.xlsx";
        std::ofstream(path, std::ios::binary) << one_sheet_workbook(c.sheet_data);
        std::string error;
        auto reader = xlsx::XlsxReader::open_file(path, error);
        ASSERT_TRUE(reader.has_value()) << error;
        auto whole = reader->read_sheet(0, error);
        ASSERT_TRUE(whole.has_value()) << error;
        std::uint32_t next = 7;
        const auto expected = read_mapping_sheet_rules(whole->rows, [&] { return next++; });
        // The counter goes back to 7 because the ids are part of the comparison: both readings
        // must draw the same ones in the same order.
        next = 7;
        auto streamed = read_mapping_sheet(
            *reader, 0, "S", [&] { return next++; }, [](std::size_t) { return true; }, error);
        ASSERT_TRUE(streamed.has_value()) << error;
        EXPECT_EQ(streamed->rules, expected);
        // The fixed count catches both readings going wrong alike, for instance both giving no
        // rule at all.
        EXPECT_EQ(streamed->rules.size(), c.rules);
        EXPECT_EQ(streamed->count, c.rules);
        EXPECT_FALSE(streamed->bad_text.has_value());
    }
}

// Past what the caller allows, rules are only counted: none is built and no id is taken.
TEST(MappingSheetRules, RulesPastTheAllowanceAreOnlyCounted) {
    std::string data = "<row r=\"1\">" + text_cell("A1", "Find") + "</row>";
    for (int r = 2; r < 12; ++r)
        data += "<row r=\"" + std::to_string(r) + "\">" + text_cell("A" + std::to_string(r), "f") + "</row>";
    TempFolder dir;
    std::ofstream(dir.path / "s.xlsx", std::ios::binary) << one_sheet_workbook(data);
    std::string error;
    auto reader = xlsx::XlsxReader::open_file(dir.path / "s.xlsx", error);
    ASSERT_TRUE(reader.has_value()) << error;
    std::uint32_t next = 1;
    // The callback is asked with a number of rules and refuses from five on. Not even the first
    // four are kept then, and the id counter still stands at 1, so ids must not be drawn before it
    // is known that the rules are allowed.
    auto read = read_mapping_sheet(
        *reader, 0, "S", [&] { return next++; }, [](std::size_t n) { return n <= 4; }, error);
    ASSERT_TRUE(read.has_value()) << error;
    EXPECT_EQ(read->count, 10u);
    EXPECT_TRUE(read->rules.empty());
    EXPECT_EQ(next, 1u);
}

TEST(MappingSheetRules, CellTextsAndYesNo) {
    // A whole number in the 64-bit range is written as an integer even when the file says 3.0, and
    // -9223372036854775808 is the lowest one that still fits. Beyond the range the file's own text
    // is used; 1e20 without such a text is formatted and gives 1e+20. A small fraction such as
    // 1.5e-7 comes out without an exponent.
    struct Text {
        XlsxCell cell;
        const char* text;
    } text_cases[] = {
        {XlsxCell::make_number(3), "3"},
        {XlsxCell::make_number(-42), "-42"},
        {XlsxCell::make_number(3.5), "3.5"},
        {XlsxCell::make_number(0.1), "0.1"},
        // Beyond 64-bit integers: the text the file writes, never a clamped value.
        {XlsxCell::make_number(1e20, "1E+20"), "1E+20"},
        {XlsxCell::make_number(-1e20, "-1E+20"), "-1E+20"},
        {XlsxCell::make_number(1.5e300, "1.5E+300"), "1.5E+300"},
        {XlsxCell::make_number(std::numeric_limits<double>::infinity(), "INF"), "INF"},
        {XlsxCell::make_number(1e20), "1e+20"},
        {XlsxCell::make_number(-9223372036854775808.0, "-9223372036854775808"), "-9223372036854775808"},
        {XlsxCell::make_number(3, "3.0"), "3"},
        {XlsxCell::make_number(1.5e-7), "0.00000015"},
        {XlsxCell::make_bool(true), "TRUE"},
        {XlsxCell::make_bool(false), "FALSE"},
        {XlsxCell{}, ""},
        {XlsxCell::make_text(" as is "), " as is "},
    };
    for (const auto& c : text_cases) EXPECT_EQ(cell_to_text(c.cell), c.text) << c.text;
    // The second argument is the answer for an unknown word. Here and in the next loop it is the
    // opposite of what is expected, so the result must come from the word itself. Case and blanks
    // around the word do not count.
    for (const char* yes : {"Oui", " X ", "y", "1", "TRUE", "vrai", "o", "yes"}) {
        EXPECT_TRUE(parse_cell_bool(yes, false)) << yes;
    }
    for (const char* no : {"NON", "n", "0", "false", "Faux", "no"}) EXPECT_FALSE(parse_cell_bool(no, true)) << no;
    for (const char* other : {"maybe", "", "  "}) {
        EXPECT_TRUE(parse_cell_bool(other, true)) << other;
        EXPECT_FALSE(parse_cell_bool(other, false)) << other;
    }
}

TEST(SheetNames, SafeAndUnique) {
    EXPECT_EQ(xlsx::safe_sheet_name("Q1/Q2: costs?", 0), "Q1_Q2_ costs_");
    EXPECT_EQ(xlsx::safe_sheet_name("a*b[c]d\\e", 0), "a_b_c_d_e");
    EXPECT_EQ(xlsx::safe_sheet_name("  ", 2), "Set3");
    EXPECT_EQ(xlsx::safe_sheet_name("", 0), "Set1");
    EXPECT_EQ(xlsx::safe_sheet_name(std::string(20, 'e') + std::string(20, 'x'), 0),
              std::string(20, 'e') + std::string(11, 'x'));
    // 31 characters, not bytes.
    std::string accented;
    for (int i = 0; i < 40; ++i) accented += "é";
    // Thirty-one é take 62 bytes. A cut at 31 bytes would keep fifteen of them and half of the
    // sixteenth, which is broken UTF-8.
    EXPECT_EQ(xlsx::safe_sheet_name(accented, 0), accented.substr(0, 62));
    // The namer remembers the names it has given, so the order of these calls matters. It ignores
    // case for accented letters too, and a later name keeps its own spelling in front of the
    // number.
    xlsx::SheetNamer namer;
    EXPECT_EQ(namer.unique("Étés"), "Étés");
    EXPECT_EQ(namer.unique("éTÉS"), "éTÉS (2)");
    EXPECT_EQ(namer.unique("étés"), "étés (3)");
    EXPECT_EQ(namer.unique(std::string(31, 'a')), std::string(31, 'a'));
    // The number has to fit into the 31 characters as well: " (2)" takes four, so 27 are left for
    // the name.
    EXPECT_EQ(namer.unique(std::string(31, 'A')), std::string(27, 'A') + " (2)");
    // An underscore is escaped just where it opens a full escape, with four hex digits and a
    // closing underscore. _x12_ has two digits, reads back as itself and stays.
    EXPECT_EQ(xlsx::escape_xlsx_text("_x0041_ _x12_ _xABCD_"), "_x005F_x0041_ _x12_ _x005F_xABCD_");
}

}  // namespace
}  // namespace tolvane::mapping_workbook
