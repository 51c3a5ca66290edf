// Project ZIP export and import, checked with Python's zipfile and json modules; hostile
// archives never write outside the new project's own folder.
#include <gtest/gtest.h>

#include "project/storage/zip/project_zip.h"
#include "project/records/records_json.h"
#include "project/storage/storage.h"
#include "project/storage/task_reload.h"
#include "project/storage/zip/zip_reader.h"
#include "platform/files/utf8_path.h"
#include "storage/storage_fixtures.h"
#include "support/zip_fixture.h"

namespace tolvane {
namespace {

using test::bytes_of;
using test::TempDir;
namespace fs = std::filesystem;

// Fills the task fields with values that differ from an empty TaskState, so a test can tell which
// ones an export drops and which ones it keeps. The folder is stored as text and is not created
// here; a test that wants files in it has to write them itself.
Project sample_project(const fs::path& folder) {
    Project p;
    p.id = 4;
    p.name = "Demo";
    p.source_connection_id = 1;
    p.dest_connection_id = 2;
    p.export_folder = folder.string();
    for (const char* code : {"A", "B", "C"}) {
        TaskState t;
        t.task_code = code;
        t.csv_raw = bytes_of("H\n1\n");
        t.csv_headers = std::vector<std::string>{"H"};
        t.csv_rows = CsvRows{{"1"}};
        t.csv_rows_raw = CsvRows{{"1"}};
        t.row_originals = std::vector<OriginalsRow>{{std::nullopt}};
        t.rule_trace = std::vector<TraceRow>{{{}}};
        t.row_source_indices = std::vector<std::uint64_t>{0};
        // The hidden row is a deliberate choice of value: the export test looks for [False] in the
        // JSON, so a reader or writer that fell back to visible rows would be noticed.
        t.row_visible = std::vector<bool>{false};
        BusinessObjectCsv bo;
        bo.bo_code = "BO";
        // Rows of a business object stay in the exported JSON, while the rows of the task itself
        // are nulled, so these need a value that can be recognised on the Python side.
        bo.csv_rows = CsvRows{{"bo row"}};
        t.business_objects = {bo};
        p.task_states.push_back(t);
    }
    // Work in progress is set so that two steps can be told apart: reading the archive gives these
    // fields back unchanged, and placing the imported project clears them.
    p.task_exports_in_progress.push_back(TaskExportState{"A", std::nullopt, 5, "https://x/dl", "2026-01-01 00:00:00"});
    p.data_load_in_progress = true;
    return p;
}

TEST(ProjectZip, ExportLayoutAndContentAsPythonSeesIt) {
    TOLVANE_NEED_OUTSIDE_READERS();
    TempDir dir;
    const auto folder = dir / "data";
    // The three tasks cover different mixes: A has a CSV and an edited copy, B has an edited copy
    // alone, and C has no file. A missing file must not fail the export; it just gives no entry.
    test::write_text(folder / "A.csv", "H\n1\n");
    test::write_text(folder / "A.edited.csv", "H\n1\n2\n");
    test::write_text(folder / "B.edited.csv", "H\nb\n");
    test::write_text(folder / "A/BO.csv", "not packed");
    const Project project = sample_project(folder);
    // The JSON lacks the connections and the cached rows, so the export has to drop them somewhere
    // other than in the caller's project. This copy is compared after the call to show that
    // nothing was lost there.
    const Project before = project;
    auto exported = export_project_zip(project, dir / "out.zip");
    ASSERT_TRUE(exported) << fmt_app_error(exported.error());
    EXPECT_EQ(project, before);

    // The script runs in the temporary folder, which is why it opens out.zip by its bare name.
    // testzip() returns None when each entry's checksum fits its data. A failed assert ends Python
    // with a nonzero status, and the status is checked before the printed text.
    const auto py = test::run_python(dir.path(), R"(
import zipfile, json
z = zipfile.ZipFile('out.zip')
assert z.testzip() is None
print([i.filename for i in z.infolist()])
assert all(i.compress_type == zipfile.ZIP_DEFLATED for i in z.infolist())
text = z.read('project.json').decode()
assert text.startswith('{\n  "'), text[:20]
p = json.loads(text)
assert p['source_connection_id'] is None and p['dest_connection_id'] is None
for t in p['task_states']:
    for k in ['csv_raw', 'csv_headers', 'csv_rows', 'csv_rows_raw', 'row_originals', 'rule_trace', 'row_source_indices']:
        assert t[k] is None, k
    assert t['row_visible'] == [False]
    assert t['business_objects'][0]['csv_rows'] == [['bo row']]
assert p['export_folder'] == 'data' or p['export_folder'].endswith('/data')
print(z.read('csv/A.edited.csv').decode(), end='')
)");
    ASSERT_EQ(py.status, 0) << py.output;
    // The first line is Python's own rendering of the name list, so both the set of entries and
    // their order are fixed here. The rest is the edited copy of A, printed without an extra line
    // end.
    EXPECT_EQ(py.output, "['project.json', 'csv/A.csv', 'csv/A.edited.csv', 'csv/B.edited.csv']\nH\n1\n2\n");

    auto back = read_project_zip(dir / "out.zip");
    ASSERT_TRUE(back) << fmt_app_error(back.error());
    // B was packed as an edited copy alone, so it appears in the second list and not in this one.
    // The task code comes from the entry name: csv/A.edited.csv gives "A" in the edited list.
    EXPECT_EQ(back->csv_files, (std::vector<PackageFile>{{"A", bytes_of("H\n1\n")}}));
    EXPECT_EQ(back->edited_csv_files,
              (std::vector<PackageFile>{{"A", bytes_of("H\n1\n2\n")}, {"B", bytes_of("H\nb\n")}}));
    // The expected result is the input less two connection ids and seven cached fields per task.
    // Comparing whole projects means that a field lost by the writer or the reader fails here,
    // even if no line names it. A new field that the export drops has to be reset here too.
    Project expected = project;
    expected.source_connection_id.reset();
    expected.dest_connection_id.reset();
    for (auto& t : expected.task_states) {
        t.csv_raw.reset();
        t.csv_headers.reset();
        t.csv_rows.reset();
        t.csv_rows_raw.reset();
        t.row_originals.reset();
        t.rule_trace.reset();
        t.row_source_indices.reset();
    }
    EXPECT_EQ(back->project, expected);
}

// The CSV entries come from the export folder, so a project without one yields an archive with a
// single entry. Having no folder is a valid state and not an export error.
TEST(ProjectZip, ProjectWithoutFolderHasOnlyTheJson) {
    TOLVANE_NEED_OUTSIDE_READERS();
    TempDir dir;
    Project p = sample_project(dir / "nowhere");
    p.export_folder.reset();
    ASSERT_TRUE(export_project_zip(p, dir / "p.zip"));
    const auto r = test::run_python(dir.path(), "import zipfile\nprint(zipfile.ZipFile('p.zip').namelist())\n");
    EXPECT_EQ(r.output, "['project.json']\n");
}

TEST(ProjectZip, ExportFailuresAreReported) {
    TOLVANE_NEED_OUTSIDE_READERS();
    TempDir dir;
    const Project p = sample_project(dir / "data");
    test::write_text(dir / "file", "x");
    // The parent of the target is a regular file, so no folder can be made there and no archive
    // can be written below it.
    auto under_file = export_project_zip(p, dir / "file/p.zip");
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error().kind, AppError::Kind::SettingsIo);
    // Here the parent is fine but the target name is taken by a folder. The error text must say
    // that writing failed, so the message is checked as well as the kind.
    fs::create_directories(dir / "isdir.zip");
    auto onto_dir = export_project_zip(p, dir / "isdir.zip");
    ASSERT_FALSE(onto_dir);
    EXPECT_EQ(onto_dir.error().kind, AppError::Kind::SettingsIo);
    EXPECT_NE(fmt_app_error(onto_dir.error()).find("Settings I/O error: Cannot write"), std::string::npos)
        << fmt_app_error(onto_dir.error());
}

// Project JSON texts written by our own writer, for Python to pack: P is a minimal valid
// project, Q has a task code that is a path, R a business-object code that is a path.
std::string project_text(const std::string& task_code, const std::string& bo_code, const std::string& name) {
    Project p;
    p.id = 3;
    p.name = name;
    TaskState t;
    t.task_code = task_code;
    // An empty code means no business object at all, not an object with an empty code. P and Q are
    // built this way, so the business-object check plays no part in their results.
    if (!bo_code.empty()) {
        BusinessObjectCsv bo;
        bo.bo_code = bo_code;
        t.business_objects.push_back(bo);
    }
    p.task_states.push_back(t);
    return project_to_json(p);
}

// A ZIP made by Python from (name, content) pairs.
fs::path python_zip(const TempDir& dir, const std::string& entries_literal) {
    // The four project texts are written for each archive, whether its entries use them or not,
    // because the script below opens them all before it looks at the entry list.
    test::write_text(dir / "P.json", project_text("T1", "", "P"));
    test::write_text(dir / "Q.json", project_text("../x", "", "Q"));
    test::write_text(dir / "R.json", project_text("T", "a/b", "R"));
    // D lists T1, T2, T1. The repeated codes are not neighbours, so a check that compares each
    // task just with the one before it would miss them.
    Project twice;
    twice.id = 3;
    twice.name = "D";
    twice.task_states.resize(3);
    twice.task_states[0].task_code = "T1";
    twice.task_states[1].task_code = "T2";
    twice.task_states[2].task_code = "T1";
    test::write_text(dir / "D.json", project_to_json(twice));
    // The entry list is pasted into the script as Python source, so P, Q, R and D in it are
    // variables holding the bytes of the files above. Python's writer accepts a repeated entry
    // name with a mere warning, which is what makes the archives with two project.json entries
    // possible.
    const auto r = test::run_python(dir.path(),
                                    "import zipfile\n"
                                    "P, Q, R, D = (open(n + '.json', 'rb').read() for n in 'PQRD')\n"
                                    "with zipfile.ZipFile('in.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                    "    for n, t in " +
                                        entries_literal + ":\n        z.writestr(n, t)\n");
    // This must be EXPECT and not ASSERT: the fatal gtest macros return without a value, and this
    // function returns a path.
    EXPECT_EQ(r.status, 0) << r.output;
    return dir / "in.zip";
}

// This is the name of the Python variable, not JSON text. It is joined into the entry lists and
// gets its value when the script runs.
const std::string kMinimalProject = "P";

TEST(ProjectZip, ReadingFollowsTheEntryRules) {
    TOLVANE_NEED_OUTSIDE_READERS();
    TempDir dir;
    // The list mixes entries to take with entries to skip. The csv/ prefix is matched with its
    // case, so CSV/X.csv is ignored, as are the folder entry csv/ and anything under other/.
    // project.json comes last, so the reader cannot rely on finding it first.
    const auto zip = python_zip(dir,
                                "[('csv/A.csv', 'a'),"
                                " ('csv/sub/A.edited.csv', 'ae'), ('csv/notes.txt', 'n'), ('CSV/X.csv', 'x'),"
                                " ('csv/', ''), ('other/Y.csv', 'y'), ('csv/.csv', 'dot'),"
                                " ('project.json', " +
                                    kMinimalProject + ")]");
    auto r = read_project_zip(zip);
    ASSERT_TRUE(r) << fmt_app_error(r.error());
    EXPECT_EQ(r->project.name, "P");
    // The name is the last path part without its extension, whatever that is: csv/notes.txt gives
    // "notes". In csv/.csv the leading dot starts the name rather than an extension, so the code
    // is ".csv". The list follows the order of the archive.
    EXPECT_EQ(r->csv_files,
              (std::vector<PackageFile>{{"A", bytes_of("a")}, {"notes", bytes_of("n")}, {".csv", bytes_of("dot")}}));
    EXPECT_EQ(r->edited_csv_files, (std::vector<PackageFile>{{"A", bytes_of("ae")}}));
}

TEST(ProjectZip, ReadingErrors) {
    struct Case {
        const char* label;
        std::string entries;  // Python literal; empty: the file itself is special
        AppError::Kind kind;
        std::string text;  // expected in the display text
    };
    // Some cases need a closer look. For csv/x/...csv the file name is "...csv"; taking off ".csv"
    // leaves "..", which is refused as a task code. The byte 0xff cannot occur in UTF-8, so that
    // text fails as a parse error. The long header has 1048577 bytes before its line end, one more
    // than the 1048576 allowed.
    const std::vector<Case> cases = {
        {"subfolder", "[('data/project.json', " + kMinimalProject + ")]", AppError::Kind::SettingsIo,
         "Settings I/O error: project.json not found in ZIP"},
        {"case", "[('Project.json', " + kMinimalProject + ")]", AppError::Kind::SettingsIo,
         "project.json not found in ZIP"},
        {"bad json", "[('project.json', '{\"id\": ')]", AppError::Kind::SettingsParse, "Settings parse error: "},
        {"not utf-8", "[('project.json', b'{\"name\": \"\\xff\"}')]", AppError::Kind::SettingsParse,
         "Settings parse error: "},
        {"escaping entry", "[('project.json', " + kMinimalProject + "), ('csv/../../evil.csv', 'x')]",
         AppError::Kind::SettingsIo, "outside"},
        {"unsafe csv name", "[('project.json', " + kMinimalProject + "), ('csv/x/...csv', 'x')]",
         AppError::Kind::SettingsIo, "task code \"..\""},
        {"unsafe task code", "[('project.json', Q)]", AppError::Kind::SettingsIo, "task code \"../x\""},
        {"unsafe bo code", "[('project.json', R)]", AppError::Kind::SettingsIo, "business object code"},
        // Two project descriptions or two tasks of one code: which one the user meant is unknown.
        {"project.json twice", "[('project.json', Q), ('project.json', P)]", AppError::Kind::SettingsIo,
         "Settings I/O error: the ZIP holds project.json twice"},
        {"project.json twice, same text", "[('project.json', P), ('csv/T1.csv', 'a'), ('project.json', P)]",
         AppError::Kind::SettingsIo, "the ZIP holds project.json twice"},
        {"task listed twice", "[('project.json', D), ('csv/T1.csv', 'a')]", AppError::Kind::SettingsIo,
         "Settings I/O error: project.json lists task T1 twice"},
        // A header line goes into the settings file with the project.
        {"header line over its bound", "[('project.json', P), ('csv/T1.csv', b'\\0' * 1048577 + b'\\n1\\n')]",
         AppError::Kind::SettingsIo,
         "Settings I/O error: entry \"csv/T1.csv\" is refused: its header line is longer than 1048576 bytes"},
    };
    {
        // These checks build their files without Python, so they stand before the line that asks
        // for it.
        TempDir dir;
        auto missing = read_project_zip(dir / "missing.zip");
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().kind, AppError::Kind::SettingsIo);
        test::write_text(dir / "not.zip", "plain text");
        auto not_zip = read_project_zip(dir / "not.zip");
        ASSERT_FALSE(not_zip);
        EXPECT_EQ(not_zip.error().kind, AppError::Kind::SettingsIo);

        // A damaged entry anywhere fails the import.
        ByteString zip = test::build_raw_zip({test::stored_entry("project.json", bytes_of(R"({"id":1,"name":"x"})")),
                                              test::stored_entry("readme.txt", bytes_of("hello"))});
        // The entries are stored uncompressed, so "hello" can be found as plain bytes in the
        // archive. Changing it to "jello" leaves the recorded checksum as it was. The import has
        // no use for readme.txt, yet the mismatch must still fail the whole read.
        const std::string z(zip.begin(), zip.end());
        zip[z.find("hello")] = 'j';
        test::write_bytes(dir / "damaged.zip", zip);
        auto damaged = read_project_zip(dir / "damaged.zip");
        ASSERT_FALSE(damaged);
        EXPECT_NE(fmt_app_error(damaged.error()).find("CRC"), std::string::npos) << fmt_app_error(damaged.error());
    }

    TOLVANE_NEED_OUTSIDE_READERS();
    for (const auto& c : cases) {
        // A new folder for each case keeps an in.zip from an earlier case from being read by
        // mistake. The label is printed with each failure because the cases share the same lines.
        TempDir dir;
        auto r = read_project_zip(python_zip(dir, c.entries));
        ASSERT_FALSE(r) << c.label;
        EXPECT_EQ(r.error().kind, c.kind) << c.label << ": " << fmt_app_error(r.error());
        EXPECT_NE(fmt_app_error(r.error()).find(c.text), std::string::npos)
            << c.label << ": " << fmt_app_error(r.error());
    }
}

// A small archive can describe a huge number of tasks, each of which would be kept in the
// settings file: the count is bounded where the project comes in.
TEST(ProjectZip, TaskCountIsBounded) {
    // The bound itself must be accepted and one more must be refused, so an off-by-one error in
    // either direction fails one of the two rounds.
    for (std::size_t count : {kMaxProjectTasks, kMaxProjectTasks + 1}) {
        Project p;
        p.id = 1;
        p.name = "Many";
        p.task_states.resize(count);
        // The codes have to differ, because a project that lists one task twice is refused for
        // that reason and would not reach the result wanted here.
        for (std::size_t i = 0; i < count; ++i) p.task_states[i].task_code = "T" + std::to_string(i);
        const std::string json = project_to_json(p);
        TempDir dir;
        test::write_bytes(dir / "in.zip", test::build_raw_zip({test::stored_entry("project.json", bytes_of(json))}));
        auto r = read_project_zip(dir / "in.zip");
        if (count == kMaxProjectTasks) {
            ASSERT_TRUE(r) << fmt_app_error(r.error());
            EXPECT_EQ(r->project.task_states.size(), count);
        } else {
            ASSERT_FALSE(r);
            // The numbers are written out, so a change of kMaxProjectTasks has to be followed
            // here: 20001 is the bound of 20000 plus one.
            EXPECT_EQ(fmt_app_error(r.error()),
                      "Settings I/O error: project.json lists 20001 tasks; a project holds at most 20000");
        }
    }
}

TEST(ProjectZip, EntriesThatWouldLandOnOneFileAreRefused) {
    // Each csv/ entry becomes "{task}.csv" or "{task}.edited.csv" of the new folder; a second
    // entry for the same file would silently replace the first.
    struct Case {
        const char* label;
        std::vector<std::string> names;
        std::string text;  // empty: reads
    };
    // The clash is judged on the resulting file name, not on the entry name. csv/notes.txt and
    // csv/notes.csv both lose their extension and become notes.csv, while A.csv and A.edited.csv
    // remain two files and may stand together.
    const std::vector<Case> cases = {
        {"same task in two folders",
         {"csv/A.csv", "csv/sub/A.csv"},
         "entries \"csv/A.csv\" and \"csv/sub/A.csv\" would both be stored as A.csv"},
        {"same stem, other extension", {"csv/notes.txt", "csv/notes.csv"}, "would both be stored as notes.csv"},
        {"edited copy twice", {"csv/A.edited.csv", "csv/x/A.edited.csv"}, "would both be stored as A.edited.csv"},
        {"a file and its edited copy", {"csv/A.csv", "csv/A.edited.csv"}, ""},
    };
    // This project has no task list and still reads, and the csv/ entries below belong to tasks it
    // does not mention. Reading does not tie files to listed tasks, so the name clash is the one
    // reason left for a refusal.
    const ByteString project = bytes_of(R"({"id":1,"name":"P","created_at":"c","updated_at":"u"})");
    for (const auto& c : cases) {
        TempDir dir;
        std::vector<test::RawEntry> entries{test::stored_entry("project.json", project)};
        for (const auto& name : c.names) entries.push_back(test::stored_entry(name, bytes_of("H\n")));
        test::write_bytes(dir / "in.zip", test::build_raw_zip(entries));
        auto r = read_project_zip(dir / "in.zip");
        // An empty text marks the case that must be read. It has no error to compare, so the loop
        // moves on before the checks for a refusal.
        if (c.text.empty()) {
            EXPECT_TRUE(r) << c.label << ": " << fmt_app_error(r.error());
            continue;
        }
        ASSERT_FALSE(r) << c.label;
        EXPECT_EQ(r.error().kind, AppError::Kind::SettingsIo) << c.label;
        EXPECT_NE(fmt_app_error(r.error()).find(c.text), std::string::npos)
            << c.label << ": " << fmt_app_error(r.error());
    }
    // The file itself must be a regular file.
    TempDir dir;
    fs::create_directories(dir / "folder.zip");
    auto folder = read_project_zip(dir / "folder.zip");
    ASSERT_FALSE(folder);
    EXPECT_EQ(fmt_app_error(folder.error()), "Settings I/O error: Cannot read " + (dir / "folder.zip").string() +
                                                 ": it is a folder, not a regular file");
}

TEST(ProjectZip, ImportGetsItsOwnNewFolder) {
    TempDir dir;
    const auto exports = dir / "csv_exports";
    // "Demo" belongs to another project; "Demo_2" exists on disk for none.
    Project other;
    other.id = 1;
    other.name = "Other";
    other.export_folder = (exports / "Demo").string();
    test::write_text(exports / "Demo/T1.csv", "H\nother project\n");
    test::write_text(exports / "Demo_2/keep.txt", "stray");
    // Taken before the import, so that the later comparison covers both the folder of the other
    // project and the stray one.
    const auto before = test::snapshot(exports);

    ImportedProject imported;
    imported.project = sample_project(dir / "elsewhere");
    imported.project.task_states.resize(1);
    // The plain file and the edited copy differ by one row. The rows of the placed task later show
    // which of the two was used.
    imported.csv_files = {{"A", bytes_of("H\nfrom zip\n")}};
    imported.edited_csv_files = {{"A", bytes_of("H\nfrom zip\nedited\n")}};
    auto placed = place_imported_project(imported, exports, {other}, 42);
    ASSERT_TRUE(placed) << placed.error();
    EXPECT_EQ(placed->id, 42u);
    // "Demo" is the folder of a known project and "Demo_2" exists on disk, so the first free name
    // is "Demo_3". A name is taken if either holds; checking the project list alone would have put
    // the import among the stray files.
    EXPECT_EQ(placed->export_folder, (exports / "Demo_3").string());
    EXPECT_FALSE(placed->source_connection_id);
    EXPECT_FALSE(placed->dest_connection_id);
    EXPECT_TRUE(placed->task_exports_in_progress.empty());
    EXPECT_FALSE(placed->data_load_in_progress);
    // The rows come from the edited copy: "from zip" is in both files, "edited" is in the second
    // alone.
    EXPECT_EQ(placed->task_states[0].csv_rows, (CsvRows{{"from zip"}, {"edited"}}));
    EXPECT_EQ(placed->task_states[0].import_status, ImportStatus::exported());
    auto after = test::snapshot(exports);
    // Snapshot keys are paths relative to the exports folder, and rfind with position 0 tests for
    // a prefix. With the new folder's own entries removed, what is left must equal the earlier
    // snapshot.
    std::erase_if(after, [](const auto& e) { return e.first.rfind("Demo_3", 0) == 0; });
    EXPECT_EQ(after, before) << "other folders untouched";

    // A name that is a path is kept inside csv_exports.
    imported.project.name = "../../escape";
    auto odd = place_imported_project(imported, exports, {other}, 43);
    ASSERT_TRUE(odd) << odd.error();
    // The parent must be exactly the exports folder, so the name has become a single path part
    // instead of steps up the tree.
    EXPECT_EQ(fs::path(*odd->export_folder).parent_path(), exports);
    // Nothing usable remains of a name made of dots alone, so the folder falls back to the fixed
    // name "project".
    imported.project.name = "..";
    auto dots = place_imported_project(imported, exports, {other}, 44);
    ASSERT_TRUE(dots);
    EXPECT_EQ(fs::path(*dots->export_folder), exports / "project");
}

// Each task's package manifest travels with the project, so that an imported project uploads as
// it was exported; a manifest of a task the project does not list is left out.
TEST(ProjectZip, ManifestsTravelAndAnImportedTaskUploads) {
    TempDir dir;
    const auto folder = dir / "data";
    test::write_text(folder / "A.csv", "H\n1\n");
    test::write_text(folder / "A.edited.csv", "H\n1\n2\n");
    // A and C get a manifest and B gets none. C has no CSV file either, which shows that a
    // manifest is packed without one.
    test::write_text(folder / "A" / "ASM_SETUP_CSV_METADATA.xml", "<manifest>A</manifest>");
    test::write_text(folder / "C" / "ASM_SETUP_CSV_METADATA.xml", "<manifest>C</manifest>");
    Project project = sample_project(folder);
    for (TaskState& task : project.task_states) {
        task.business_objects[0].csv_headers = std::vector<std::string>{"H"};
        task.business_objects[0].csv_rows_raw = CsvRows{{"old"}};
    }
    ASSERT_TRUE(export_project_zip(project, dir / "out.zip"));

    const ByteString bytes = test::read_bytes(dir / "out.zip");
    // The archive is opened with the project's own reader here, so this test runs without Python.
    // The expected order is project.json, then the CSV files, then the manifests.
    const auto entries = zip::read_all_entries(std::span(bytes.data(), bytes.size()));
    ASSERT_FALSE(entries.error.has_value());
    std::vector<std::string> names;
    for (const auto& e : entries.entries) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"project.json", "csv/A.csv", "csv/A.edited.csv",
                                               "metadata/A/ASM_SETUP_CSV_METADATA.xml",
                                               "metadata/C/ASM_SETUP_CSV_METADATA.xml"}));

    auto read = read_project_zip(dir / "out.zip");
    ASSERT_TRUE(read) << fmt_app_error(read.error());
    EXPECT_EQ(read->manifests, (std::vector<PackageFile>{{"A", bytes_of("<manifest>A</manifest>")},
                                                         {"C", bytes_of("<manifest>C</manifest>")}}));
    ImportedProject imported = std::move(read).value();
    // The tasks are A, B and C, so index 2 is C. Its manifest is still in the imported data, which
    // gives a manifest whose task is not listed.
    imported.project.task_states.erase(imported.project.task_states.begin() + 2);  // C is no task of it
    auto placed = place_imported_project(std::move(imported), dir / "exports", {}, 8);
    ASSERT_TRUE(placed) << placed.error();
    const fs::path new_folder = *placed->export_folder;
    const auto manifest = read_csv_metadata_xml(new_folder, "A");
    EXPECT_EQ(manifest, std::optional(bytes_of("<manifest>A</manifest>")));
    // A task exported without a manifest must come back without one, as an empty optional rather
    // than an empty file.
    EXPECT_FALSE(read_csv_metadata_xml(new_folder, "B").has_value());
    EXPECT_FALSE(fs::exists(new_folder / "C"));

    // The task builds its upload as it did before the export.
    const TaskState& task = placed->task_states[0];
    auto upload = build_upload_csvs(task, MappingSetSelection{}, manifest);
    ASSERT_TRUE(upload) << upload.error();
    EXPECT_EQ(upload->metadata_xml, bytes_of("<manifest>A</manifest>"));

    // An archive of an older version, without manifests, reads as before.
    const std::string old_zip =
        testing::make_zip({{"project.json", project_to_json(project)}, {"csv/A.csv", "H\n1\n"}});
    // The reader for bytes takes a view of memory, so no file is needed. The span points into
    // old_zip, which has to stay alive during the call.
    auto old = read_project_zip_bytes(std::span(reinterpret_cast<const std::uint8_t*>(old_zip.data()), old_zip.size()));
    ASSERT_TRUE(old) << fmt_app_error(old.error());
    EXPECT_TRUE(old->manifests.empty());
}

// An imported project's business objects live in its task folders, as a downloaded project's
// do: after a restart (the settings hold no rows) a reload finds the same rows, ticks and row
// map, and the upload sends what it would have sent before the export. Objects that were not in
// memory when the project was exported travel too, read from the folder.
TEST(ProjectZip, BusinessObjectsOfAnImportedProjectReadBackAfterARestart) {
    TempDir dir;
    const auto folder = dir / "data";
    Project project;
    project.id = 3;
    project.name = "Round";
    project.export_folder = folder.string();
    TaskState in_memory;
    in_memory.task_code = "A";
    in_memory.load_status = LoadStatus::loaded();
    BusinessObjectCsv supp;
    supp.bo_code = "SUPP";
    supp.csv_headers = std::vector<std::string>{"Code", "Name"};
    supp.csv_raw = bytes_of("Code,Name\nS1,old\n");
    supp.csv_rows_raw = CsvRows{{"S1", "old"}};
    // One row was downloaded, and three are here after editing. S0 was added above it, so the
    // downloaded row moved to position 1 while its source index stays 0. S0 and S2 have no
    // downloaded row and carry kNoSourceRow. S2 is also unticked, so ticks and row map must each
    // survive in the right order.
    supp.csv_rows = CsvRows{{"S0", "added"}, {"S1", "new"}, {"S2", "unticked"}};
    supp.row_visible = std::vector<bool>{true, true, false};
    supp.row_source_indices = std::vector<std::uint64_t>{kNoSourceRow, 0, kNoSourceRow};
    in_memory.business_objects.push_back(supp);
    project.task_states.push_back(in_memory);
    // B: listed, its rows only on disk (as after a start).
    TaskState on_disk;
    on_disk.task_code = "B";
    on_disk.load_status = LoadStatus::loaded();
    BusinessObjectCsv listed;
    listed.bo_code = "LEDG";
    on_disk.business_objects.push_back(listed);
    project.task_states.push_back(on_disk);
    // The downloaded file, the edited copy and the ticks with the row map are three separate
    // files. The second edited row, "l2 changed", maps to source row 1, "l2". Leaving one of them
    // out of the archive would change what a reload finds.
    ASSERT_TRUE(write_bo_csv_file(folder, "B", "LEDG", bytes_of("L\nl1\nl2\n")));
    ASSERT_TRUE(write_bo_edited_csv_file(folder, "B", "LEDG", bytes_of("L\nl1\nl2 changed\n")));
    ASSERT_TRUE(write_edit_meta(folder, "B", "LEDG", {true, true}, {0, 1}));
    for (const char* code : {"A", "B"}) {
        ASSERT_TRUE(write_csv_metadata_xml(folder, code, bytes_of(std::string("<m>") + code + "</m>")));
    }

    ASSERT_TRUE(export_project_zip(project, dir / "out.zip"));
    auto read = read_project_zip(dir / "out.zip");
    ASSERT_TRUE(read) << fmt_app_error(read.error());
    auto placed = place_imported_project(std::move(read).value(), dir / "exports", {}, 5);
    ASSERT_TRUE(placed) << placed.error();
    const fs::path new_folder = *placed->export_folder;

    for (const TaskState& original : project.task_states) {
        SCOPED_TRACE(original.task_code);
        // What the original project reads and uploads, from memory or its own folder.
        TaskState before = original;
        // A still has its rows in memory and is used as it is. B has none, so its rows are first
        // loaded from the old folder; otherwise there would be nothing to compare with.
        if (!before.business_objects[0].csv_rows) {
            ASSERT_TRUE(reload_task_from_disk(before, folder, MappingSetSelection{}));
        }
        // The imported task after a restart: listed objects, no rows.
        TaskState after = *find_task(*placed, original.task_code);
        // Clearing the rows stands in for a restart and forces the reload to take them from the
        // new folder. Without it, rows left over from the import could hide a file that was not
        // written.
        for (BusinessObjectCsv& bo : after.business_objects) {
            bo.csv_raw.reset();
            bo.csv_rows.reset();
            bo.csv_rows_raw.reset();
        }
        ASSERT_TRUE(reload_task_from_disk(after, new_folder, MappingSetSelection{}));
        ASSERT_EQ(after.business_objects.size(), 1u);
        const BusinessObjectCsv& a = after.business_objects[0];
        const BusinessObjectCsv& b = before.business_objects[0];
        EXPECT_EQ(a.csv_rows, b.csv_rows);
        EXPECT_EQ(a.csv_rows_raw, b.csv_rows_raw);
        EXPECT_EQ(a.row_visible, b.row_visible);
        EXPECT_EQ(a.row_source_indices, b.row_source_indices);
        // Each upload takes the manifest from its own folder, so equal results also show that the
        // manifest was carried over.
        auto sent_before =
            build_upload_csvs(before, MappingSetSelection{}, read_csv_metadata_xml(folder, original.task_code));
        auto sent_after =
            build_upload_csvs(after, MappingSetSelection{}, read_csv_metadata_xml(new_folder, original.task_code));
        ASSERT_TRUE(sent_before) << sent_before.error();
        ASSERT_TRUE(sent_after) << sent_after.error();
        EXPECT_EQ(*sent_after, *sent_before);
    }
}

TEST(ProjectZip, FailedImportLeavesNoFolder) {
    TempDir dir;
    const auto exports = dir / "csv_exports";
    ImportedProject imported;
    imported.project.name = "Broken";
    // The order matters. "A" can be written, so the new folder already has content when the second
    // file fails. Its name has 300 characters, more than the 255 that common file systems allow.
    // The import then has to remove what it already wrote, not just report the error.
    imported.csv_files = {{"A", bytes_of("H\n")}, {std::string(300, 'x'), bytes_of("H\n")}};
    auto placed = place_imported_project(imported, exports, {}, 1);
    ASSERT_FALSE(placed);
    EXPECT_NE(placed.error().find("Cannot write"), std::string::npos) << placed.error();
    EXPECT_FALSE(fs::exists(exports / "Broken"));
}

// A project whose folder and name hold accents, CJK text and spaces, kept as the settings keep
// them (UTF-8 text): the export finds its files there, and the import makes its new folder under
// that name and reads the rows back from it.
TEST(ProjectZip, FoldersAndNamesOutsideAsciiTravel) {
    TempDir dir;
    // The names are converted from UTF-8 explicitly. On Windows a path built from a plain char
    // string is read in the system's code page, which would garble the accents and the CJK text.
    const fs::path folder = dir.path() / platform::path_from_utf8("café-日 本") / "data";
    const fs::path exports = dir.path() / platform::path_from_utf8("exports 日本");
    const fs::path zip = dir.path() / platform::path_from_utf8("café-日 本.zip");
    Project project;
    project.id = 3;
    project.name = "Café 日本";
    project.export_folder = platform::path_to_utf8(folder);
    TaskState task;
    task.task_code = "A";
    task.load_status = LoadStatus::loaded();
    BusinessObjectCsv listed;  // its rows only on disk
    listed.bo_code = "LEDG";
    task.business_objects.push_back(listed);
    project.task_states.push_back(task);
    ASSERT_TRUE(write_bo_csv_file(folder, "A", "LEDG", bytes_of("L\nl1\nl2\n")));
    ASSERT_TRUE(write_csv_metadata_xml(folder, "A", bytes_of("<m>A</m>")));

    ASSERT_TRUE(export_project_zip(project, zip));
    auto read = read_project_zip(zip);
    ASSERT_TRUE(read) << fmt_app_error(read.error());
    // The exported project is passed as an existing one, but its folder lies outside the exports
    // folder. It does not occupy the name there, so the import gets "Café 日本" without a number.
    auto placed = place_imported_project(std::move(read).value(), exports, {project}, 5);
    ASSERT_TRUE(placed) << placed.error();
    const fs::path new_folder = platform::path_from_utf8(*placed->export_folder);
    EXPECT_EQ(new_folder, exports / platform::path_from_utf8("Café 日本"));

    TaskState after = *find_task(*placed, "A");
    ASSERT_TRUE(reload_task_from_disk(after, new_folder, MappingSetSelection{}));
    ASSERT_EQ(after.business_objects.size(), 1u);
    // The rows were on disk alone when the project was exported. Finding l1 and l2 here shows that
    // the export opened the old folder and the import wrote the new one, both under names outside
    // ASCII; L is the header and not a row.
    EXPECT_EQ(after.business_objects[0].csv_rows_raw, (CsvRows{{"l1"}, {"l2"}}));
    EXPECT_EQ(read_csv_metadata_xml(new_folder, "A"), bytes_of("<m>A</m>"));
}

}  // namespace
}  // namespace tolvane
