// The setup-document export: which tasks go in and in what order, what each sheet holds cell by
// cell with its format (read back from the workbook's XML parts), and how it fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "platform/files/file_replace.h"
#include "project/setup_doc/export.h"
#include "project/setup_doc/layout.h"
#include "project/setup_doc/sheets/sheet_names.h"
#include "setup_doc/setup_doc_fixture.h"
#include "util/base64.h"

namespace tolvane::setup_doc {
namespace {

using test::TempDir;
using test::WorkbookXml;
namespace fs = std::filesystem;
const std::string M = "\xe2\x96\xb8";
const std::string kBack = "\xe2\x86\xa9 Index";

std::vector<std::string> codes_of(const std::vector<SetupDocTask>& tasks) {
    std::vector<std::string> codes;
    for (const auto& t : tasks) codes.push_back(t.task_code);
    return codes;
}

// A task without business objects (as resumed offering downloads leave them) is read from its
// files as a reload reads them: the side file's ticks leave unticked rows out, and its row map
// keeps an added row from marking every later row changed.
TEST(SetupDocGatherTest, TaskLevelEditedCopyIsReadWithItsSideFile) {
    TempDir dir;
    const fs::path folder = dir.path();
    Project project;
    project.name = "P";
    project.export_folder = folder.string();
    TaskState task;
    task.task_code = "FLAT";
    project.task_states.push_back(task);
    const std::vector<std::string> headers = {"K", "V"};
    ASSERT_TRUE(write_csv_file(folder, "FLAT", test::csv_bytes(headers, {{"k1", "a"}, {"k2", "b"}, {"k3", "c"}})));
    ASSERT_TRUE(write_edited_csv_file(
        folder, "FLAT", test::csv_bytes(headers, {{"k0", "added"}, {"k1", "a"}, {"k2", "unticked"}, {"k3", "c3"}})));
    ASSERT_TRUE(write_task_edit_meta(folder, "FLAT", {true, true, false, true}, {kNoSourceRow, 0, 1, 2}));

    auto gathered = gather_setup_doc_tasks(project, std::vector<std::string>{"FLAT"});
    ASSERT_TRUE(gathered.has_value()) << gathered.error();
    ASSERT_EQ(gathered.value().size(), 1u);
    const auto& blocks = gathered.value()[0].blocks;
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].headers, headers);
    EXPECT_EQ(blocks[0].delta_rows, (std::vector<std::vector<std::string>>{{"k0", "added"}, {"k3", "c3"}}));

    // Without a side file (an older project) every row is ticked and matched by position.
    task.task_code = "OLDER";
    project.task_states = {task};
    ASSERT_TRUE(write_csv_file(folder, "OLDER", test::csv_bytes(headers, {{"k1", "a"}, {"k2", "b"}})));
    ASSERT_TRUE(
        write_edited_csv_file(folder, "OLDER", test::csv_bytes(headers, {{"k0", "added"}, {"k1", "a"}, {"k2", "b"}})));
    gathered = gather_setup_doc_tasks(project, std::vector<std::string>{"OLDER"});
    ASSERT_TRUE(gathered.has_value());
    EXPECT_EQ(gathered.value()[0].blocks[0].delta_rows,
              (std::vector<std::vector<std::string>>{{"k0", "added"}, {"k1", "a"}, {"k2", "b"}}));
}

TEST(SetupDocGatherTest, TasksRowsAndOrder) {
    TempDir dir;
    const Project project = test::sample_project(dir.path());
    auto gathered = gather_setup_doc_tasks(project, std::nullopt);
    ASSERT_TRUE(gathered.has_value()) << gathered.error();
    const auto& tasks = gathered.value();
    // Without a list only tasks with a delta row; sorted by area code (none first), then code.
    EXPECT_EQ(codes_of(tasks), (std::vector<std::string>{"GL_SETUP", "FLAT", "AP_SETUP"}));

    const SetupDocTask& gl = tasks[0];
    EXPECT_EQ(gl.functional_area_label, "");
    EXPECT_FALSE(gl.manifest.has_value());  // an empty metadata file counts as none
    ASSERT_EQ(gl.blocks.size(), 1u);
    EXPECT_EQ(gl.blocks[0].bo_code, "LEDGERS");
    EXPECT_EQ(gl.blocks[0].delta_rows, (std::vector<std::vector<std::string>>{
                                           {"# BO: L2", "c", "d\ne"}, {"L3 _x0041_", "\xe2\x86\xa9\r\nx", "f"}}));

    const SetupDocTask& flat = tasks[1];
    EXPECT_EQ(flat.functional_area_label, "AAA");  // no name known: the code
    ASSERT_EQ(flat.blocks.size(), 1u);
    EXPECT_EQ(flat.blocks[0].bo_code, "FLAT");
    EXPECT_EQ(flat.blocks[0].headers, (std::vector<std::string>{"K", "V"}));
    EXPECT_EQ(flat.blocks[0].delta_rows, (std::vector<std::vector<std::string>>{{"k1", "NEW"}}));

    const SetupDocTask& ap = tasks[2];
    EXPECT_EQ(ap.functional_area_label, "Finance");
    EXPECT_EQ(ap.functional_area_code, std::optional<std::string>("FIN"));
    ASSERT_TRUE(ap.manifest.has_value());
    EXPECT_EQ(std::string(ap.manifest->begin(), ap.manifest->end()), test::kManifestXml);
    ASSERT_EQ(ap.blocks.size(), 1u);
    // The rule-mapped row and the row edited by hand; not the unchanged or the unticked one.
    EXPECT_EQ(ap.blocks[0].delta_rows,
              (std::vector<std::vector<std::string>>{{"S1", "NEW corp", "x"}, {"S2", "Beta edited", "line1\nline2"}}));
}

TEST(SetupDocGatherTest, ListedTasks) {
    TempDir dir;
    const Project project = test::sample_project(dir.path());
    // A listed task is kept without delta rows; codes that match nothing are ignored.
    auto listed = gather_setup_doc_tasks(project, std::vector<std::string>{"UNCHANGED", "NOPE", "UNCHANGED"});
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(codes_of(listed.value()), (std::vector<std::string>{"UNCHANGED"}));
    ASSERT_EQ(listed.value()[0].blocks.size(), 1u);
    EXPECT_EQ(listed.value()[0].blocks[0].headers, (std::vector<std::string>{"A"}));
    EXPECT_TRUE(listed.value()[0].blocks[0].delta_rows.empty());

    auto empty_list = gather_setup_doc_tasks(project, std::vector<std::string>{});
    ASSERT_TRUE(empty_list.has_value());
    EXPECT_TRUE(empty_list.value().empty());

    Project no_folder = project;
    no_folder.export_folder.reset();
    auto none = gather_setup_doc_tasks(no_folder, std::nullopt);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none.value().empty());
}

TEST(SetupDocSheetNamesTest, TaskSheetNames) {
    SheetNames used;
    for (const char* name : {"Index", "_Meta", "_Manifest", "Mapping Default"}) used.insert(name);
    const std::string code40(40, 'C');
    struct Case {
        std::string code;
        std::string expected;
    };
    const Case cases[] = {
        {"A/B", "A_B"},
        {"A:B", "A_B_1"},
        {"a_b", "a_b_2"},  // names differ only in case: taken
        {"index", "index_1"},
        {"_Meta", "_Meta_1"},
        {"Mapping Default", "Mapping Default_1"},
        {code40, std::string(31, 'C')},
        {code40, std::string(29, 'C') + "_1"},
        {"'quoted'", "_quoted_"},
        {"", "_"},
    };
    for (const Case& c : cases) EXPECT_EQ(unique_task_sheet_name(c.code, used), c.expected) << c.code;
    // With 99 taken suffixes the prefix shrinks to make room for "_100".
    SheetNames many;
    for (int n = 0; n <= 99; ++n)
        many.insert(n == 0 ? code40.substr(0, 31)
                           : std::string(31 - std::to_string(n).size() - 1, 'C') + "_" + std::to_string(n));
    EXPECT_EQ(unique_task_sheet_name(code40, many), std::string(27, 'C') + "_100");
}

// Past the 999 numbered names the fallback "T{n}" is used, and it too must be free: two
// sheets of one name would make the workbook unreadable.
TEST(SetupDocSheetNamesTest, TheFallbackNameIsUniqueToo) {
    SheetNames used;
    used.insert("abcde");
    for (int n = 1; n <= 999; ++n) used.insert("abcde_" + std::to_string(n));
    used.insert("t5");  // a sheet of that name, in other case
    const std::string first = unique_sheet_name("abcde", used, 5);
    const std::string second = unique_sheet_name("abcde", used, 5);
    EXPECT_EQ(first, "T5_1");
    EXPECT_EQ(second, "T5_2");
    EXPECT_EQ(unique_sheet_name("abcde", used, 6), "T6");
}

TEST(SetupDocLayoutTest, ContrastAndLinks) {
    EXPECT_EQ(contrast_font_color(0x1F3864), 0xFFFFFFu);
    EXPECT_EQ(contrast_font_color(0x2E5395), 0xFFFFFFu);
    EXPECT_EQ(contrast_font_color(0xD9E1F2), 0x000000u);
    EXPECT_EQ(contrast_font_color(0x969696), 0xFFFFFFu);  // exactly 150
    EXPECT_EQ(contrast_font_color(0x979797), 0x000000u);
    EXPECT_EQ(internal_sheet_link("O'Brien"), "internal:'O''Brien'!A1");
    EXPECT_DOUBLE_EQ(logo_scale(480, 80, 96, 96), 0.5);
    EXPECT_DOUBLE_EQ(logo_scale(120, 160, 96, 192), 1.0);
    EXPECT_DOUBLE_EQ(logo_scale(0, 10, 96, 96), 1.0);
}

class SetupDocExportTest : public ::testing::Test {
protected:
    void export_sample(const std::optional<std::vector<std::string>>& codes = std::nullopt,
                       const std::optional<std::string>& logo = std::nullopt) {
        project = test::sample_project(dir / "data");
        target = dir / "doc.xlsx";
        auto written = export_setup_doc(project, "Client & Co", logo, target, codes, colors, progress);
        ASSERT_TRUE(written.has_value()) << written.error();
    }

    TempDir dir;
    Project project;
    std::filesystem::path target;
    SetupDocColors colors;
    SetupDocProgress progress;
};

TEST_F(SetupDocExportTest, SheetsInOrderAndTheirCells) {
    export_sample();
    EXPECT_EQ(progress.snapshot(), (SetupDocProgress::Snapshot{"Done", 3, 3}));
    WorkbookXml xml(target);
    EXPECT_EQ(xml.sheet_names(), (std::vector<std::string>{"Index", "_Meta", "_Manifest", "Mapping Default",
                                                           "Mapping Sales_2024", "GL_SETUP", "FLAT", "AP_SETUP"}));

    // _Meta
    const std::vector<std::pair<std::string, std::string>> meta = {{"Project", "Acme: Q1/2025"},
                                                                   {"Client", "Client & Co"},
                                                                   {"Created", "2026-01-02 03:04:05"},
                                                                   {"Updated", "2026-02-03 04:05:06"},
                                                                   {"SourceEnv", "https://src.example.com"},
                                                                   {"DestEnv", "https://dst.example.com"},
                                                                   {"TasksTotal", "4"},
                                                                   {"TasksWithDelta", "3"},
                                                                   {"TasksReplayable", "1"},
                                                                   {"MappingSets", "2"},
                                                                   {"GeneratedBy", "Tolvane Setup v7.0.0"}};
    for (std::size_t i = 0; i < meta.size(); ++i) {
        const std::string row = std::to_string(i + 1);
        EXPECT_EQ(xml.text("_Meta", "A" + row), meta[i].first);
        EXPECT_EQ(xml.text("_Meta", "B" + row), meta[i].second);
        EXPECT_TRUE(xml.style_of("_Meta", "A" + row).bold);
        EXPECT_EQ(xml.style_of("_Meta", "B" + row).num_format, "@");
    }
    EXPECT_EQ(xml.column_width("_Meta", 1), 24 + 0.7109375);
    EXPECT_EQ(xml.column_style("_Meta", 2).num_format, "@");
    EXPECT_EQ(xml.text("_Meta", "D1"), kBack);
    EXPECT_EQ(xml.link("_Meta", "D1"), "'Index'!A1");
    const auto link_style = xml.style_of("_Meta", "D1");
    EXPECT_TRUE(link_style.underline);
    EXPECT_EQ(link_style.font_rgb, "FF0563C1");

    // _Manifest: row i + 1 belongs to the i-th task; only AP_SETUP (third) has one.
    EXPECT_EQ(xml.text("_Manifest", "A1"), "TaskCode");
    EXPECT_EQ(xml.text("_Manifest", "B1"), "ManifestBase64");
    EXPECT_FALSE(xml.cell("_Manifest", "A2").present);
    EXPECT_FALSE(xml.cell("_Manifest", "A3").present);
    EXPECT_EQ(xml.text("_Manifest", "A4"), "AP_SETUP");
    EXPECT_EQ(xml.text("_Manifest", "B4"), base64::encode(std::string_view(test::kManifestXml)));
    EXPECT_EQ(xml.link("_Manifest", "D1"), "'Index'!A1");

    // Mapping sheet
    EXPECT_EQ(xml.text("Mapping Default", "A1"), "Mapping set: Default");
    const auto title = xml.style_of("Mapping Default", "A1");
    EXPECT_EQ(title.fill_rgb, "FF1F3864");
    EXPECT_EQ(title.font_rgb, "FFFFFFFF");
    EXPECT_EQ(xml.text("Mapping Default", "H2"), "Parent");
    EXPECT_EQ(xml.text("Mapping Default", "A4"), "zzz");
    EXPECT_EQ(xml.text("Mapping Default", "B4"), "_x0041_");  // literal text survives
    EXPECT_EQ(xml.text("Mapping Default", "C4"), "Notes");
    EXPECT_EQ(xml.text("Mapping Default", "D4"), "TRUE");
    EXPECT_EQ(xml.text("Mapping Default", "E4"), "FALSE");
    EXPECT_EQ(xml.link("Mapping Default", "I1"), "'Index'!A1");
    EXPECT_EQ(xml.frozen_rows("Mapping Default"), 2);

    // Task sheet of AP_SETUP: header rows, the block with its split column.
    const std::string ap = "AP_SETUP";
    EXPECT_EQ(xml.text(ap, "A1"), "TaskCode");
    EXPECT_EQ(xml.text(ap, "B1"), "AP_SETUP");
    EXPECT_EQ(xml.text(ap, "B2"), "Manage Suppliers");
    EXPECT_EQ(xml.text(ap, "B3"), "FIN");
    EXPECT_EQ(xml.text(ap, "B4"), "YES");
    EXPECT_EQ(xml.link(ap, "D1"), "'Index'!A1");
    EXPECT_FALSE(xml.cell(ap, "A5").present);
    EXPECT_EQ(xml.text(ap, "A6"), "# BO: SUPPLIERS");
    const auto label = xml.style_of(ap, "A6");
    EXPECT_TRUE(label.bold);
    EXPECT_EQ(label.fill_rgb, "FF2E5395");
    EXPECT_EQ(label.font_rgb, "FFFFFFFF");
    EXPECT_EQ(xml.text(ap, "A7"), "Code");
    EXPECT_EQ(xml.text(ap, "C7"), "Notes" + M + "1");
    EXPECT_EQ(xml.text(ap, "D7"), "Notes" + M + "2");
    const auto header = xml.style_of(ap, "A7");
    EXPECT_EQ(header.fill_rgb, "FFD9E1F2");
    EXPECT_EQ(header.font_rgb, "FF000000");
    EXPECT_EQ(xml.text(ap, "B8"), "NEW corp");
    EXPECT_EQ(xml.style_of(ap, "B8").num_format, "@");
    EXPECT_EQ(xml.text(ap, "C9"), "line1");
    EXPECT_EQ(xml.text(ap, "D9"), "line2");
    EXPECT_FALSE(xml.cell(ap, "A10").present);
    EXPECT_EQ(xml.frozen_rows(ap), 5);
    EXPECT_EQ(xml.column_width(ap, 1), 22 + 0.7109375);
    EXPECT_EQ(xml.column_style(ap, 4).num_format, "@");

    // GL_SETUP: a column like its neighbour is not split, its multi-line value is wrapped; the
    // block-row look-alike is escaped; CR and literal escapes survive.
    const std::string gl = "GL_SETUP";
    EXPECT_EQ(xml.text(gl, "B4"), "NO (no manifest \xe2\x80\x94 reload via Load Tasks per-task)");
    EXPECT_EQ(xml.text(gl, "C7"), "Text");
    EXPECT_EQ(xml.text(gl, "A8"), "\\# BO: L2");
    EXPECT_EQ(xml.text(gl, "C8"), "d\ne");
    EXPECT_TRUE(xml.style_of(gl, "C8").wrap);
    EXPECT_EQ(xml.text(gl, "A9"), "L3 _x0041_");
    EXPECT_EQ(xml.text(gl, "B9"), "\xe2\x86\xa9\r\nx");

    // Index
    EXPECT_TRUE(xml.gridlines_hidden("Index"));
    EXPECT_EQ(xml.text("Index", "A6"), "Setup Document");
    const auto title6 = xml.style_of("Index", "A6");
    EXPECT_EQ(title6.size, 20);
    EXPECT_EQ(title6.font_rgb, "FF1F3864");
    EXPECT_EQ(xml.text("Index", "A7"), "Acme: Q1/2025");
    EXPECT_EQ(xml.style_of("Index", "A7").size, 13);
    EXPECT_EQ(xml.text("Index", "B9"), "Client & Co");
    EXPECT_EQ(xml.text("Index", "A10"), "Generated");
    EXPECT_EQ(xml.text("Index", "B11"), "https://src.example.com");
    EXPECT_EQ(xml.text("Index", "B13"), "Tolvane Setup v7.0.0");
    EXPECT_EQ(xml.text("Index", "A15"), "Contents");
    EXPECT_EQ(xml.style_of("Index", "B15").fill_rgb, "FF1F3864");
    EXPECT_EQ(xml.text("Index", "A16"), "Mapping sets");
    EXPECT_TRUE(xml.style_of("Index", "A16").italic);
    EXPECT_EQ(xml.text("Index", "B17"), "Mapping Default");
    EXPECT_EQ(xml.link("Index", "B18"), "'Mapping Sales_2024'!A1");
    EXPECT_FALSE(xml.cell("Index", "A19").present);
    EXPECT_EQ(xml.text("Index", "A20"), "Tasks");
    // Groups in writing order: "Other" (no area), AAA, Finance.
    EXPECT_EQ(xml.text("Index", "A21"), "Other");
    EXPECT_EQ(xml.text("Index", "B22"), "Manage Ledgers");
    EXPECT_EQ(xml.link("Index", "B22"), "'GL_SETUP'!A1");
    EXPECT_EQ(xml.text("Index", "A23"), "AAA");
    EXPECT_EQ(xml.text("Index", "B24"), "FLAT");  // no task name: the sheet name
    EXPECT_EQ(xml.text("Index", "A25"), "Finance");
    EXPECT_EQ(xml.style_of("Index", "A25").font_rgb, "FF2E5395");
    EXPECT_EQ(xml.text("Index", "B26"), "Manage Suppliers");
    EXPECT_EQ(xml.images("Index"), 0u);
}

// Black is a colour like any other: the writer library reads 0 as "no colour", so every fill
// in black must still come out black, the mapping sheets' titles included.
TEST_F(SetupDocExportTest, BlackColoursAreWrittenAsBlack) {
    colors = SetupDocColors{0x000000, 0x000000, 0x000000};
    export_sample();
    WorkbookXml xml(target);
    struct Case {
        const char* sheet;
        const char* ref;
    } cases[] = {{"Mapping Default", "A1"}, {"AP_SETUP", "A6"}, {"AP_SETUP", "A7"}, {"Index", "A15"}};
    for (const Case& c : cases) {
        const auto style = xml.style_of(c.sheet, c.ref);
        EXPECT_EQ(style.fill_rgb, "FF000000") << c.sheet << "!" << c.ref;
        EXPECT_EQ(style.font_rgb, "FFFFFFFF") << c.sheet << "!" << c.ref;  // white on black
    }
}

// Rows of a sheet written row by row cannot be revisited: a cell of a row already left is
// refused, never silently dropped.
TEST(SetupDocXlsxBookTest, ARowByRowSheetRefusesARowAlreadyLeft) {
    TempDir dir;
    auto book = XlsxBook::create(dir / "b.xlsx");
    ASSERT_TRUE(book.has_value());
    auto sheet = book.value()->add_sheet("S", true);
    ASSERT_TRUE(sheet.has_value());
    ASSERT_TRUE(sheet.value().write_text(0, 1, "b").has_value());
    ASSERT_TRUE(sheet.value().write_text(0, 0, "a").has_value());  // any column order within the row
    ASSERT_TRUE(sheet.value().write_text(1, 0, "c").has_value());
    EXPECT_FALSE(sheet.value().write_text(0, 2, "late").has_value());
    ASSERT_TRUE(book.value()->save().has_value());
    WorkbookXml xml(dir / "b.xlsx");
    EXPECT_EQ(xml.text("S", "A1"), "a");
    EXPECT_EQ(xml.text("S", "B1"), "b");
    EXPECT_EQ(xml.text("S", "A2"), "c");
}

TEST_F(SetupDocExportTest, ListedTaskWithoutRowsAndALogo) {
    // A 2 × 1 pixel PNG.
    const std::string png =
        base64::decode(
            "iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAIAAAB7QOjdAAAADklEQVR4nGP4z8DAwMAAAA8AAeUstm8AAAAASUVORK5CYII=")
            .value();
    const auto logo = dir / "logo.png";
    {
        std::ofstream out(logo, std::ios::binary);
        out << png;
    }
    export_sample(std::vector<std::string>{"UNCHANGED"}, logo.string());
    WorkbookXml xml(target);
    EXPECT_EQ(xml.sheet_names().back(), "UNCHANGED");
    EXPECT_EQ(xml.text("UNCHANGED", "A6"), "# BO: SAME");
    EXPECT_EQ(xml.text("UNCHANGED", "A7"), "A");
    EXPECT_FALSE(xml.cell("UNCHANGED", "A8").present);
    EXPECT_EQ(xml.images("Index"), 1u);
    EXPECT_TRUE(xml.has_part("xl/media/image1.png"));
    EXPECT_EQ(progress.snapshot(), (SetupDocProgress::Snapshot{"Done", 1, 1}));
}

TEST_F(SetupDocExportTest, NoFolderAndBadLogo) {
    project = test::sample_project(dir / "data");
    project.export_folder.reset();
    project.mapping_sets.clear();
    target = dir / "doc.xlsx";
    {
        std::ofstream out(dir / "logo.png");
        out << "not an image";
    }
    auto written = export_setup_doc(project, "", (dir / "logo.png").string(), target, std::nullopt, colors, progress);
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(progress.snapshot(), (SetupDocProgress::Snapshot{"Done", 0, 0}));
    WorkbookXml xml(target);
    EXPECT_EQ(xml.sheet_names(), (std::vector<std::string>{"Index", "_Meta", "_Manifest"}));
    EXPECT_EQ(xml.text("_Meta", "B2"), "");
    EXPECT_EQ(xml.text("_Meta", "B8"), "0");
    EXPECT_FALSE(xml.cell("Index", "A16").present);  // no section at all
    EXPECT_EQ(xml.images("Index"), 0u);
}

// What the flushes of one export saw of the target file.
std::vector<std::pair<platform::FlushKind, std::string>>* g_export_flushes = nullptr;
std::filesystem::path g_export_target;

void note_export_flush(platform::FlushKind kind, const std::filesystem::path&) {
    std::ifstream in(g_export_target, std::ios::binary);
    g_export_flushes->emplace_back(kind, std::string(std::istreambuf_iterator<char>(in), {}));
}

// The new workbook is flushed while the old file still stands, the folder after it replaced it.
TEST_F(SetupDocExportTest, TheWorkbookIsFlushedBeforeItReplacesTheOldOne) {
    project = test::sample_project(dir / "data");
    target = dir / "doc.xlsx";
    {
        std::ofstream out(target);
        out << "old";
    }
    std::vector<std::pair<platform::FlushKind, std::string>> seen;
    g_export_flushes = &seen;
    g_export_target = target;
    platform::set_flush_observer(&note_export_flush);
    auto written = export_setup_doc(project, "c", std::nullopt, target, std::nullopt, colors, progress);
    platform::set_flush_observer(nullptr);
    ASSERT_TRUE(written.has_value()) << written.error();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (std::pair<platform::FlushKind, std::string>{platform::FlushKind::File, "old"}));
    EXPECT_EQ(seen[1].first, platform::FlushKind::Folder);
    EXPECT_TRUE(seen[1].second.starts_with("PK")) << "the workbook stands when the folder is flushed";
}

TEST_F(SetupDocExportTest, FailureWritesNothingAndKeepsTheOldFile) {
    project = test::sample_project(dir / "data");
    // A folder that does not exist: the save fails, and nothing is left behind.
    target = dir / "missing" / "doc.xlsx";
    auto failed = export_setup_doc(project, "c", std::nullopt, target, std::nullopt, colors, progress);
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().starts_with("Failed to save setup document: ")) << failed.error();
    EXPECT_EQ(progress.snapshot().stage, "Saving workbook");
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));

    // A cell the sheet cannot hold fails the export before anything is saved; the old file stays.
    target = dir / "doc.xlsx";
    {
        std::ofstream out(target);
        out << "old";
    }
    project.task_states[0].business_objects[0].csv_rows->set_cell(0, 1, std::string(40000, 'x'));
    auto too_long = export_setup_doc(project, "c", std::nullopt, target, std::nullopt, colors, progress);
    ASSERT_FALSE(too_long.has_value());
    EXPECT_EQ(test::read_text(target), "old");
    const auto left = std::count_if(std::filesystem::directory_iterator(dir.path()), {}, [](const auto& e) {
        return e.path().filename().string().starts_with("doc.xlsx.");
    });
    EXPECT_EQ(left, 0);
}

}  // namespace
}  // namespace tolvane::setup_doc
