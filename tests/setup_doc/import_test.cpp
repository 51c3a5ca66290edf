// Reading a setup document: a written document reads back into the project it came from, the
// layout rules of hand-made sheets, placing the new project in a folder of its own, and bad
// documents refused with a clear error.
#include <gtest/gtest.h>

#include <algorithm>

#include "project/setup_doc/export.h"
#include "project/setup_doc/import.h"
#include "project/setup_doc/place.h"
#include "project/storage/storage.h"
#include "project/storage/task_reload.h"
#include "setup_doc/setup_doc_fixture.h"
#include "support/zip_fixture.h"
#include "util/base64.h"

namespace tolvane::setup_doc {
namespace {

using test::TempDir;
using Rows = SheetRowTexts;

// csv_rows must be set. Plain vectors can be compared with literal rows and are printed in full on
// a mismatch.
std::vector<std::vector<std::string>> rows_of(const BusinessObjectCsv& bo) { return bo.csv_rows->to_vectors(); }

TEST(SetupDocImportTest, ADocumentReadsBackIntoItsProject) {
    TempDir dir;
    const Project original = test::sample_project(dir / "data");
    SetupDocProgress progress;
    const auto target = dir / "Acme.xlsx";
    ASSERT_TRUE(export_setup_doc(original, "client", std::nullopt, target, std::nullopt, {}, progress).has_value());
    auto imported = import_setup_doc(target);
    ASSERT_TRUE(imported.has_value()) << imported.error();
    const Project& project = imported.value().project;

    EXPECT_EQ(project.name, original.name);
    EXPECT_EQ(project.created_at, original.created_at);
    EXPECT_TRUE(project.is_setup_doc);
    // A read project has no id, no connections and no export folder yet; place_setup_doc_project
    // sets the folder.
    EXPECT_EQ(project.id, 0u);
    EXPECT_FALSE(project.source_connection_id || project.dest_connection_id || project.export_folder);

    // The tasks of the document, by code, each business object holding exactly its delta rows.
    auto gathered = gather_setup_doc_tasks(original, std::nullopt).value();
    // The reader returns tasks in byte order of their codes, while the gathered ones come in an
    // order of their own. Sorting them the same way lets the loop compare by index.
    std::stable_sort(gathered.begin(), gathered.end(), [](auto& a, auto& b) { return a.task_code < b.task_code; });
    // This has to be an ASSERT, because the loop indexes task_states by the gathered size.
    ASSERT_EQ(project.task_states.size(), gathered.size());
    for (std::size_t i = 0; i < gathered.size(); ++i) {
        const SetupDocTask& want = gathered[i];
        const TaskState& got = project.task_states[i];
        SCOPED_TRACE(want.task_code);
        EXPECT_EQ(got.task_code, want.task_code);
        EXPECT_EQ(got.task_name, want.task_name);
        EXPECT_EQ(got.functional_area_code, want.functional_area_code);
        EXPECT_TRUE(got.is_setup_doc);
        EXPECT_EQ(got.load_status, LoadStatus::loaded());
        EXPECT_EQ(got.import_status, ImportStatus::exported());
        // The expected value is a list that is set but empty, which is not equal to an unset
        // optional.
        EXPECT_EQ(got.enabled_mapping_set_ids, std::optional<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{}));
        EXPECT_EQ(project.setup_doc_tasks.count(want.task_code), 1u);
        ASSERT_EQ(got.business_objects.size(), want.blocks.size());
        for (std::size_t b = 0; b < want.blocks.size(); ++b) {
            const BusinessObjectCsv& bo = got.business_objects[b];
            EXPECT_EQ(bo.bo_code, want.blocks[b].bo_code);
            EXPECT_EQ(bo.csv_headers, std::optional(want.blocks[b].headers));
            EXPECT_EQ(rows_of(bo), want.blocks[b].delta_rows);
            // One true per delta row: all rows read from a document start out visible.
            EXPECT_EQ(bo.row_visible, std::optional(std::vector<bool>(want.blocks[b].delta_rows.size(), true)));
            EXPECT_FALSE(bo.csv_rows_raw.has_value());
        }
        if (want.manifest) {
            EXPECT_EQ(imported.value().manifests.at(want.task_code), *want.manifest);
        }
    }
    // Together with the check in the loop this shows that tasks without a manifest add no entry of
    // their own.
    EXPECT_EQ(imported.value().manifests.size(), 1u);

    // Mapping sets come back under their sheet names, rules and all, with new ids.
    ASSERT_EQ(project.mapping_sets.size(), 2u);
    EXPECT_EQ(project.mapping_sets[0].name, "Mapping Default");
    EXPECT_EQ(project.mapping_sets[1].name, "Mapping Sales_2024");
    EXPECT_EQ(project.mapping_sets[0].id, 1u);
    EXPECT_EQ(project.mapping_sets[1].id, 2u);
    std::vector<TranscoRule> rules = original.mapping_sets[0].rules;
    // Rule ids are given anew on reading, from 1 in sheet order. The copied rules are renumbered
    // the same way so that the comparison covers all their other fields.
    for (std::size_t r = 0; r < rules.size(); ++r) rules[r].id = static_cast<std::uint32_t>(r + 1);
    EXPECT_EQ(project.mapping_sets[0].rules, rules);
}

// Feeds rows of text straight to SetupDocReader, without a workbook, so that layouts the exporter
// would not write can be tried. All sheets are added first; finish then builds the project or
// gives an error.
TEST(SetupDocImportTest, LayoutRulesOfTheReader) {
    const Rows meta = {{"Project", ""}, {"Created", "2020-01-01 00:00:00"}};
    // Six bytes encode to eight characters. Cutting after the third falls inside a group of four,
    // so the parts have to be joined before they are decoded.
    const std::string manifest = base64::encode(std::string_view("<xml/>"));
    // T1 has its text split over two cells, T2 has a line break in one cell, and the last row has
    // a manifest but no code. The result holds T1 alone.
    const Rows manifests = {{"TaskCode", "ManifestBase64"},
                            {"T1", manifest.substr(0, 3), manifest.substr(3)},
                            {"T2", manifest.substr(0, 3) + "\n" + manifest.substr(3)},
                            {"", manifest}};
    // A title row may stand above the "Find" row. The row with an empty Find gives no rule and
    // takes no number: the rule for "c" is the third data row but gets priority 2.
    const Rows mapping = {{"Mapping set: Default"}, {"Find", "Replace"}, {"a", "b"}, {"", "skipped"}, {"c", "d", " "}};
    // The sheet is called "Hand", so it is its "Find" cell that makes it a mapping sheet. The
    // cells of the rule are find, replace, column filter, whole cell and enabled; "oui" reads as
    // true and "NON" as false.
    const Rows by_hand = {{"Find"}, {"x", "y", "Col", "oui", "NON"}};
    // Block X has its code trimmed. Its headers end at H2, since the blank ones after it are cut,
    // so {"a", "b", "cut"} becomes {"a", "b"} and the next row, empty in both remaining columns,
    // is dropped. The row after a block row is taken as headers whatever it holds, which is how "#
    // BO: Y" becomes a header. LAST has no row after it at all.
    const Rows task_b = {{"TaskCode", "B_TASK"},
                         {"TaskName", "Bee"},
                         {"FuncArea", ""},
                         {"Replayable", "?"},
                         {"# BO: X  "},
                         {"H1", "H2", " ", ""},
                         {"a", "b", "cut"},
                         {"", "", "only here"},
                         {"# BO: "},
                         {"# BO: Y"},
                         {"1"},
                         {"# BO: LAST"}};
    // The task code comes from the cell beside "TaskCode" and not from the sheet name, which is
    // "A1" here. The row {"x"} above the first block has no effect.
    const Rows task_a1 = {{"TaskCode", "A_TASK"}, {"TaskName"}, {"FuncArea", "FIN"}, {"x"}, {"# BO: Q"}, {"H"}, {"1"}};
    // Empty rows in place of the name and area are accepted, and a block may end after its
    // headers.
    const Rows task_a2 = {{"TaskCode", "A_TASK2"}, {}, {}, {}, {"# BO: R"}, {"H"}};
    // The first block row stands one row higher than in the sheets above, so its position is not
    // fixed. The code differs from A_TASK in case alone and still counts as another task.
    const Rows task_lower = {{"TaskCode", "a_task"}, {}, {}, {"# BO: Z"}, {"H"}, {"\\# BO: esc"}};
    // A task sheet without a block row gives no task, and its code is missing from the list
    // checked below.
    const Rows no_blocks = {{"TaskCode", "NOBO"}, {"TaskName", "n"}};
    // A block cannot make up for an empty task code: this sheet gives no task either.
    const Rows no_code = {{"TaskCode"}, {}, {}, {"# BO: A"}};
    // The leading space keeps the first cell from matching "TaskCode", so the sheet is passed over
    // without an error.
    const Rows ignored = {{" TaskCode", "IGN"}, {}, {}, {"# BO: A"}, {"H"}, {"1"}};

    SetupDocReader reader;
    reader.add_sheet("_Meta", meta);
    reader.add_sheet("_Manifest", manifests);
    reader.add_sheet("Mapping Default", mapping);
    reader.add_sheet("Hand", by_hand);
    reader.add_sheet("B", task_b);
    reader.add_sheet("A1", task_a1);
    // The name "Index" takes a sheet out of the reading, even when its rows look like a task.
    reader.add_sheet("Index", {{"TaskCode", "INDEX"}, {}, {}, {"# BO: A"}});
    reader.add_sheet("A2", task_a2);
    reader.add_sheet("lower", task_lower);
    reader.add_sheet("NoBo", no_blocks);
    reader.add_sheet("NoCode", no_code);
    reader.add_sheet("Ign", ignored);
    reader.add_sheet("Empty", {});
    // finish uses up the reader. Its argument is the project name for a document without a
    // "Project" row; here the row exists with an empty value, so the name stays empty instead of
    // becoming "file".
    auto result = std::move(reader).finish("file");
    ASSERT_TRUE(result.has_value()) << result.error();
    const Project& p = result.value().project;
    EXPECT_EQ(p.name, "");  // a "Project" row with an empty value
    EXPECT_EQ(p.created_at, "2020-01-01 00:00:00");

    // Manifests: split over B and C is joined; one with a line break does not decode.
    EXPECT_EQ(result.value().manifests.size(), 1u);
    EXPECT_EQ(result.value().manifests.at("T1"), test::bytes_of("<xml/>"));

    ASSERT_EQ(p.mapping_sets.size(), 2u);
    EXPECT_EQ(p.mapping_sets[0].name, "Mapping Default");
    ASSERT_EQ(p.mapping_sets[0].rules.size(), 2u);
    EXPECT_EQ(p.mapping_sets[0].rules[1].find, "c");
    EXPECT_EQ(p.mapping_sets[0].rules[1].column_filter, std::nullopt);  // blank filter
    EXPECT_EQ(p.mapping_sets[0].rules[1].priority, 2u);
    EXPECT_EQ(p.mapping_sets[1].name, "Hand");
    // Mapping sets are numbered in the order of their sheets, whether or not the name starts with
    // "Mapping".
    EXPECT_EQ(p.mapping_sets[1].id, 2u);
    ASSERT_EQ(p.mapping_sets[1].rules.size(), 1u);
    EXPECT_EQ(p.mapping_sets[1].rules[0].id, 3u);  // rule ids run across sheets
    EXPECT_TRUE(p.mapping_sets[1].rules[0].whole_cell);
    EXPECT_FALSE(p.mapping_sets[1].rules[0].enabled);

    // Byte order of codes.
    std::vector<std::string> codes;
    for (const TaskState& t : p.task_states) codes.push_back(t.task_code);
    // Upper case sorts before lower case, so B_TASK ('B' is 0x42) precedes a_task ('a' is 0x61).
    // A_TASK is a prefix of A_TASK2 and therefore comes first.
    EXPECT_EQ(codes, (std::vector<std::string>{"A_TASK", "A_TASK2", "B_TASK", "a_task"}));
    EXPECT_EQ(p.setup_doc_tasks.size(), 4u);
    EXPECT_EQ(p.task_states[0].functional_area_code, std::optional<std::string>("FIN"));
    EXPECT_EQ(p.task_states[0].task_name, "");
    EXPECT_EQ(p.task_states[1].business_objects[0].bo_code, "R");

    const TaskState& b = p.task_states[2];
    EXPECT_EQ(b.functional_area_code, std::nullopt);  // an empty B3
    ASSERT_EQ(b.business_objects.size(), 3u);
    const BusinessObjectCsv& x = b.business_objects[0];
    EXPECT_EQ(x.bo_code, "X");
    EXPECT_EQ(x.csv_headers, std::optional(std::vector<std::string>{"H1", "H2"}));  // trailing blanks cut
    EXPECT_EQ(rows_of(x), (std::vector<std::vector<std::string>>{{"a", "b"}}));  // row with values only there dropped
    // The indices cover the kept rows: one row is left after the drop, with index 0.
    EXPECT_EQ(x.row_source_indices, std::optional(std::vector<std::uint64_t>{0}));
    EXPECT_TRUE(x.has_csv_data);
    // "# BO: " right before "# BO: Y": Y is the header row of the empty-code object.
    EXPECT_EQ(b.business_objects[1].bo_code, "");
    EXPECT_EQ(b.business_objects[1].csv_headers, std::optional(std::vector<std::string>{"# BO: Y"}));
    EXPECT_EQ(rows_of(b.business_objects[1]), (std::vector<std::vector<std::string>>{{"1"}}));
    const BusinessObjectCsv& last = b.business_objects[2];
    EXPECT_EQ(last.bo_code, "LAST");
    // Headers and rows are set but empty for a block with nothing below it, so code that
    // dereferences them still works; has_csv_data tells the difference.
    EXPECT_TRUE(last.csv_headers->empty());
    EXPECT_TRUE(last.csv_rows->empty());
    EXPECT_FALSE(last.has_csv_data);
    // An escaped block-row look-alike reads back unescaped.
    EXPECT_EQ(rows_of(p.task_states[3].business_objects[0]), (std::vector<std::vector<std::string>>{{"# BO: esc"}}));
}

// Mapping rules, a manifest and a task sheet without blocks do not make a document: at least one
// task is needed. A missing "_Meta" sheet is no error; the name passed to finish is used and the
// created and updated times are equal.
TEST(SetupDocImportTest, NoTaskSheetAndNoMeta) {
    SetupDocReader only_sets;
    only_sets.add_sheet("Mapping A", {{"Find"}, {"a"}});
    only_sets.add_sheet("T", {{"TaskCode", "T"}, {"TaskName", "no blocks"}});
    only_sets.add_sheet("_Manifest", {{"TaskCode"}, {"T", base64::encode(std::string_view("x"))}});
    auto none = std::move(only_sets).finish("x");
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), "No task sheets found in the setup document");

    SetupDocReader no_meta;
    no_meta.add_sheet("T", {{"TaskCode", "T"}, {}, {}, {"# BO: A"}});
    auto named = std::move(no_meta).finish("Project Alpha");
    ASSERT_TRUE(named.has_value());
    EXPECT_EQ(named.value().project.name, "Project Alpha");
    EXPECT_EQ(named.value().project.created_at, named.value().project.updated_at);
}

// Parts of a valid document, to be broken one way or another.
std::vector<testing::ZipItem> parts_of(const std::filesystem::path& path) {
    const std::string bytes = test::read_text(path);
    // The span refers to bytes, which must stay alive during the call. The contents are then
    // copied into strings, so the returned items do not depend on it.
    const auto outcome =
        zip::read_all_entries(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    std::vector<testing::ZipItem> items;
    for (const auto& e : outcome.entries) items.push_back({e.name, std::string(e.content.begin(), e.content.end())});
    return items;
}

void write_zip(const std::filesystem::path& path, const std::vector<testing::ZipItem>& items) {
    std::ofstream out(path, std::ios::binary);
    out << testing::make_zip(items);
}

// Each damaged document is a copy of the parts of one good export with a single change, so an
// error can be traced to that change.
TEST(SetupDocImportTest, BadDocuments) {
    TempDir dir;
    const Project original = test::sample_project(dir / "data");
    SetupDocProgress progress;
    const auto good = dir / "good.xlsx";
    ASSERT_TRUE(export_setup_doc(original, "", std::nullopt, good, std::nullopt, {}, progress).has_value());
    const auto parts = parts_of(good);

    // Not a workbook at all.
    const auto text = dir / "notes.xlsx";
    std::ofstream(text) << "just text";
    // A task sheet's part missing from the archive.
    auto missing_part = parts;
    // Part 8 belongs to AP_SETUP, the last of the eight sheets. The workbook part still lists the
    // sheet, so the reader looks for it and can name it in the error.
    std::erase_if(missing_part, [](const auto& p) { return p.name == "xl/worksheets/sheet8.xml"; });
    write_zip(dir / "missing.xlsx", missing_part);
    // Only the first three sheets listed: no task sheet.
    auto no_tasks = parts;
    for (auto& p : no_tasks) {
        if (p.name != "xl/workbook.xml") continue;
        // Everything from this element up to the closing tag is removed, which leaves Index, _Meta
        // and _Manifest. The search relies on the exporter writing name as the first attribute.
        const auto cut = p.content.find("<sheet name=\"Mapping Default\"");
        p.content = p.content.substr(0, cut) + p.content.substr(p.content.find("</sheets>"));
    }
    write_zip(dir / "no_tasks.xlsx", no_tasks);
    // A sheet part that unpacks to far more than it takes in the archive.
    auto bomb = parts;
    for (auto& p : bomb) {
        // Spaces between elements leave the XML well formed, so size is the one thing wrong with
        // this part.
        if (p.name == "xl/worksheets/sheet8.xml")
            p.content.insert(p.content.find("<sheetData>"), std::string(3u << 20, ' '));
    }
    write_zip(dir / "bomb.xlsx", bomb);
    // The limit is 1 MiB and the padding alone is 3 MiB. The other cases run with the default
    // limits.
    xlsx::XlsxLimits small;
    small.max_part_bytes = 1u << 20;

    // The texts are compared by their start, since some messages go on with details such as a size
    // or a system error.
    struct Case {
        std::filesystem::path path;
        xlsx::XlsxLimits limits;
        std::string starts_with;
    };
    const Case cases[] = {
        {text, {}, "Failed to open Excel: the file is not an XLSX workbook"},
        {dir / "absent.xlsx", {}, "Failed to open Excel: "},
        {dir / "missing.xlsx", {}, "Sheet 'AP_SETUP': the part \"xl/worksheets/sheet8.xml\" is missing"},
        {dir / "no_tasks.xlsx", {}, "No task sheets found in the setup document"},
        {dir / "bomb.xlsx", small, "Sheet 'AP_SETUP': the part \"xl/worksheets/sheet8.xml\" unpacks to"},
    };
    for (const Case& c : cases) {
        auto result = import_setup_doc(c.path, c.limits);
        ASSERT_FALSE(result.has_value()) << c.path;
        EXPECT_TRUE(result.error().starts_with(c.starts_with)) << c.path << ": " << result.error();
    }
    // The good one reads.
    EXPECT_TRUE(import_setup_doc(good).has_value());
}

// The placed folder is checked file by file and then loaded again through the normal task reload.
TEST(SetupDocPlaceTest, ANewFolderWithSourceHeadersAndEditedRows) {
    TempDir dir;
    const Project original = test::sample_project(dir / "data");
    SetupDocProgress progress;
    const auto doc = dir / "doc.xlsx";
    ASSERT_TRUE(export_setup_doc(original, "", std::nullopt, doc, std::nullopt, {}, progress).has_value());
    const auto root = dir / "csv_exports";
    std::filesystem::create_directories(root / "Acme__Q1_2025");  // on disk for no project
    // Two names are taken in different ways: "Acme__Q1_2025" exists on disk, while
    // "Acme__Q1_2025_2" is just in the list passed here. Both must be avoided, which leaves the
    // suffix _3.
    auto placed = place_setup_doc_project(import_setup_doc(doc).value(), root, {(root / "Acme__Q1_2025_2").string()});
    ASSERT_TRUE(placed.has_value()) << placed.error();
    const Project& project = placed.value();
    const std::filesystem::path folder = root / "Acme__Q1_2025_3";
    EXPECT_EQ(project.export_folder, std::optional(folder.string()));

    // Source file: the header line only; edited copy: the rows; the manifest as package metadata.
    EXPECT_EQ(test::read_text(folder / "FLAT" / "FLAT.csv"), "K,V\n");
    EXPECT_EQ(test::read_text(folder / "FLAT" / "FLAT.edited.csv"), "K,V\nk1,NEW\n");
    EXPECT_EQ(read_csv_metadata_xml(folder, "AP_SETUP"), std::optional(test::bytes_of(test::kManifestXml)));
    // The sample has a manifest for AP_SETUP alone, so no metadata may turn up for another task.
    EXPECT_FALSE(read_csv_metadata_xml(folder, "GL_SETUP").has_value());

    // Reloading the tasks from that folder gives the same rows, all counting as changes.
    for (const TaskState& task : project.task_states) {
        // The business objects are emptied in a copy, so whatever is compared afterwards must have
        // come from the files.
        TaskState reloaded = task;
        reloaded.business_objects.clear();
        ASSERT_TRUE(reload_task_from_disk(reloaded, folder, MappingSetSelection{}).has_value());
        ASSERT_EQ(reloaded.business_objects.size(), task.business_objects.size()) << task.task_code;
        for (std::size_t b = 0; b < task.business_objects.size(); ++b) {
            EXPECT_EQ(reloaded.business_objects[b].csv_rows, task.business_objects[b].csv_rows) << task.task_code;
            // The source file has headers but no rows, so each row of the edited copy differs from
            // it. With a rows-free source and no rules the delta is the full row list, unchanged.
            EXPECT_EQ(transcoded_delta_rows(reloaded.business_objects[b], {}).rows, *task.business_objects[b].csv_rows);
        }
    }
}

// Codes become folder and file names, so one holding a path separator, "..", or nothing at all
// must be refused before it is used as a path.
TEST(SetupDocPlaceTest, UnsafeCodesWriteNothing) {
    TempDir dir;
    for (const char* code : {"../evil", "a/b", "..", ""}) {
        SetupDocReader reader;
        // The same code is tried as a business object code here and as a task code in sheet U.
        // When it is empty, U gives no task, but this sheet still gives task OK with an empty
        // object code.
        reader.add_sheet("T", {{"TaskCode", "OK"}, {}, {}, {std::string("# BO: ") + code}, {"H"}, {"1"}});
        reader.add_sheet("U", {{"TaskCode", code}, {}, {}, {"# BO: B"}, {"H"}, {"1"}});
        auto read = std::move(reader).finish("p");
        if (!read.has_value()) continue;  // an empty task code gives no task sheet
        auto placed = place_setup_doc_project(std::move(read).value(), dir / "root", {});
        ASSERT_FALSE(placed.has_value()) << code;
        EXPECT_NE(placed.error().find("code"), std::string::npos) << placed.error();
        // "p" is the folder the project would have got from its name. It must not be left behind
        // after a refusal.
        EXPECT_FALSE(std::filesystem::exists(dir / "root" / "p")) << code;
    }
    // One business object twice in one task folder.
    SetupDocReader twice;
    // The reader accepts a repeated block code within one sheet; it is the placing that refuses
    // it, as both blocks would need the same file names in folder T.
    twice.add_sheet("T1", {{"TaskCode", "T"}, {}, {}, {"# BO: B"}, {"H"}, {"1"}, {"# BO: B"}, {"H"}, {"2"}});
    auto placed = place_setup_doc_project(std::move(twice).finish("p").value(), dir / "root", {});
    ASSERT_FALSE(placed.has_value());
    EXPECT_EQ(placed.error(), "Task T holds the business object B more than once");
    EXPECT_FALSE(std::filesystem::exists(dir / "root" / "p"));
}

// Two task sheets of one code would share one task folder, and each task would hold both
// tasks' rows after a restart: the document is refused, naming the code and both sheets.
TEST(SetupDocImportTest, ATaskCodeGivenByTwoSheetsIsRefused) {
    SetupDocReader reader;
    reader.add_sheet("First", {{"TaskCode", "T"}, {}, {}, {"# BO: A"}, {"H"}, {"1"}});
    // The object code A is used again under another task, which is allowed because each task has
    // its own folder.
    reader.add_sheet("Other", {{"TaskCode", "U"}, {}, {}, {"# BO: A"}, {"H"}, {"1"}});
    // A sheet of that code without a block gives no task, so no clash.
    reader.add_sheet("Empty", {{"TaskCode", "T"}, {"TaskName", "no blocks"}});
    reader.add_sheet("Again", {{"TaskCode", "T"}, {}, {}, {"# BO: B"}, {"H"}, {"2"}});
    auto read = std::move(reader).finish("p");
    ASSERT_FALSE(read.has_value());
    // The sheet "Empty" came between the two but is not named: the message gives the sheets that
    // really hold a task, in the order they were added.
    EXPECT_EQ(read.error(), "The setup document holds task T twice: sheets 'First' and 'Again'");
}

}  // namespace
}  // namespace tolvane::setup_doc
