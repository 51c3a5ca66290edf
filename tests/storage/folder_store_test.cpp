// The project folder store: file-name rules, side files, unsafe codes, failed writes and the
// swap of a re-downloaded task folder.
#include <gtest/gtest.h>

#include "project/storage/storage.h"
#include "project/storage/storage_paths.h"
#include "platform/files/utf8_path.h"
#include "storage/storage_fixtures.h"
#ifndef _WIN32
#include "support/child_process.h"
#endif

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>

namespace tolvane {
namespace {

using test::bytes_of;
using test::TempDir;
namespace fs = std::filesystem;

// Keeps the order in which the store returned the files, so a comparison with a plain list checks
// the order of the listing as well as its contents.
std::vector<std::string> codes_of(const std::vector<BoCsvFile>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.bo_code);
    return out;
}

// The ".csv" ending is matched in either case, so B.CSV gives code B, but the ".edited.csv"
// exclusion is exact: A.edited.csv is left out while C.EDITED.CSV is listed as a business object
// named C.EDITED. Files of other types and those in the _import subfolder are not listed.
TEST(FolderStore, BusinessObjectFilesAreListedByTheNameRules) {
    TempDir dir;
    const auto task = dir / "T1";
    test::write_text(task / "A.csv", "H\nv\n");
    test::write_text(task / "A.edited.csv", "H\nedited\n");
    test::write_text(task / "A.editmeta.json", "{}");
    test::write_text(task / "ASM_SETUP_CSV_METADATA.xml", "<m/>");
    test::write_text(task / "import_log.txt", "log");
    test::write_text(task / "_import/A.csv", "H\nsent\n");
    test::write_text(task / "B.CSV", "H\nb\n");
    test::write_text(task / "C.EDITED.CSV", "H\nc\n");
    test::write_text(task / "AB.csv", "H\nab\n");
    // A name that is nothing but the extension is still listed, and its code is the whole name,
    // ".csv".
    test::write_text(task / ".csv", "H\ndot\n");
#ifdef _WIN32
    // Names differing only in case are one file, and a name is UTF-16, never bytes that are not UTF-8.
    const std::vector<std::string> expected{".csv", "A", "AB", "B", "C.EDITED"};
#else
    // Here a.csv and A.csv are two files, so both codes are expected. The next file has a name
    // that is not UTF-8 and is absent from the expected list although its content is valid.
    test::write_text(task / "a.csv", "H\nlower\n");
    test::write_text(task / "\xFF\xFE.csv", "H\nnot utf8 name\n");
    const std::vector<std::string> expected{".csv", "A", "AB", "B", "C.EDITED", "a"};
#endif
    test::write_text(task / "Bad.csv", "\xFF\xFE,H\nv\n");  // header not UTF-8: left out

    const auto files = read_task_bo_csvs(dir.path(), "T1");
    // Byte order: "." < "A" < "AB" < "B" < "C.EDITED" < "a".
    EXPECT_EQ(codes_of(files), expected);
    // Stops the test if the count is wrong, because the checks below index into the list. Entry 1
    // is A, after ".csv".
    ASSERT_EQ(files.size(), expected.size());
    EXPECT_EQ(files[1].csv_headers, (std::vector<std::string>{"H"}));
    EXPECT_EQ(files[1].csv_rows, (CsvRows{{"v"}}));
    // The raw bytes keep the header line and are those of A.csv. Had A.edited.csv been taken for
    // A, this would read "H\nedited\n".
    EXPECT_EQ(files[1].csv_raw, bytes_of("H\nv\n"));
    EXPECT_TRUE(task_dir_has_csv(dir.path(), "T1"));

    // The yes/no check and the listing must agree: a folder holding only an edited copy has no
    // business object file, one holding C.EDITED.CSV has, and a folder that does not exist is
    // simply empty rather than an error.
    TempDir only_edited;
    test::write_text(only_edited / "T/C.edited.csv", "H\n");
    EXPECT_FALSE(task_dir_has_csv(only_edited.path(), "T"));
    EXPECT_TRUE(read_task_bo_csvs(only_edited.path(), "T").empty());
    test::write_text(only_edited / "U/C.EDITED.CSV", "H\n");
    EXPECT_TRUE(task_dir_has_csv(only_edited.path(), "U"));
    EXPECT_FALSE(task_dir_has_csv(only_edited.path(), "Missing"));
    EXPECT_TRUE(read_task_bo_csvs(only_edited.path(), "Missing").empty());
}

TEST(FolderStore, EditMetaIsWrittenCompactAndReadLeniently) {
    TempDir dir;
    // The arguments are visibility first, then source rows, while the written JSON has
    // row_source_indices first. kNoSourceRow is written as the plain number 18446744073709551615,
    // the largest unsigned 64-bit value, so no index for a real row may equal it.
    ASSERT_TRUE(write_edit_meta(dir.path(), "T", "BO", {true, false}, {0, kNoSourceRow}));
    EXPECT_EQ(test::read_bytes(dir / "T/BO.editmeta.json"),
              bytes_of(R"({"row_source_indices":[0,18446744073709551615],"row_visible":[true,false]})"));
    EXPECT_EQ(read_edit_meta(dir.path(), "T", "BO"), (EditMeta{{true, false}, {0, kNoSourceRow}}));

    // The JSON is put on disk as it stands, and an empty expected value means the file as a whole
    // is refused.
    struct Case {
        const char* json;
        std::optional<EditMeta> expected;
    };
    // In the first case only a literal false hides a row; null, 1 and "x" all count as visible. Of
    // the source rows only 3 survives: -1, 1.5, 1e2, the number one past the 64-bit range, "7" and
    // null each become kNoSourceRow. The two lists keep their own lengths, 5 and 8, and the
    // unknown key is ignored. Leniency ends at the structure: both keys must be there and hold
    // arrays, and the text must parse.
    const std::vector<Case> cases = {
        {R"({"row_visible":[false,null,1,"x",true],"row_source_indices":[3,-1,1.5,1e2,18446744073709551616,"7",null,18446744073709551615],"other":1})",
         EditMeta{
             {false, true, true, true, true},
             {3, kNoSourceRow, kNoSourceRow, kNoSourceRow, kNoSourceRow, kNoSourceRow, kNoSourceRow, kNoSourceRow}}},
        {R"({"row_source_indices":[1]})", std::nullopt},
        {R"({"row_visible":[true]})", std::nullopt},
        {R"({"row_visible":true,"row_source_indices":[1]})", std::nullopt},
        {R"([1,2])", std::nullopt},
        {R"({"row_visible":[true],)", std::nullopt},
        {R"({"row_visible":[],"row_source_indices":[]})", EditMeta{}},
    };
    // Every case overwrites the same side file, so each read has to take its answer from the disk
    // and not from an earlier result.
    for (const auto& c : cases) {
        test::write_text(dir / "T/C.editmeta.json", c.json);
        EXPECT_EQ(read_edit_meta(dir.path(), "T", "C"), c.expected) << c.json;
    }
    EXPECT_FALSE(read_edit_meta(dir.path(), "T", "Missing"));
}

// A task code names both a file, T.csv, and a folder, T, side by side in the project folder. The
// first half covers the files beside the folder, the second half those inside it.
TEST(FolderStore, TaskLevelAndTaskFolderFilesRoundTrip) {
    TempDir dir;
    const auto project = dir / "project";
    ASSERT_TRUE(write_csv_file(project, "T", bytes_of("A,B\n1,2\n")));
    ASSERT_TRUE(write_edited_csv_file(project, "T", bytes_of("A,B\n9,9\n")));
    auto read = read_csv_file(project, "T");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->table.csv_headers, (std::vector<std::string>{"A", "B"}));
    // The edited copy was written after the original, and the original must still hold 1,2: the
    // two never share a file.
    EXPECT_EQ(read->bytes, bytes_of("A,B\n1,2\n"));
    // Reading an edited copy gives the data rows alone; its header line "A,B" is dropped.
    EXPECT_EQ(read_edited_csv_file(project, "T"), (CsvRows{{"9", "9"}}));
    // After the removal the read gives an empty result, which callers can tell apart from an
    // edited copy that has no rows.
    remove_edited_csv_file(project, "T");
    EXPECT_FALSE(read_edited_csv_file(project, "T"));
    EXPECT_FALSE(read_csv_file(project, "Other"));
    test::write_text(project / "Bin.csv", "\xFF\n");
    EXPECT_FALSE(read_csv_file(project, "Bin")) << "header not UTF-8";

    ASSERT_TRUE(write_csv_metadata_xml(project, "T", bytes_of("<m/>")));
    EXPECT_EQ(read_csv_metadata_xml(project, "T"), bytes_of("<m/>"));
    EXPECT_FALSE(read_csv_metadata_xml(project, "U"));
    ASSERT_TRUE(write_bo_edited_csv_file(project, "T", "BO", bytes_of("H\nx\n")));
    EXPECT_EQ(read_bo_edited_csv_file(project, "T", "BO"), (CsvRows{{"x"}}));
    ASSERT_TRUE(write_import_log_file(project, "T", bytes_of("log")));
    ASSERT_TRUE(write_import_report_file(project, "T", bytes_of("<r/>")));
    ASSERT_TRUE(write_import_summary_file(project, "T", bytes_of("<s/>")));
    EXPECT_EQ(test::read_bytes(project / "T/import_log.txt"), bytes_of("log"));
    EXPECT_EQ(test::read_bytes(import_report_path(project, "T")), bytes_of("<r/>"));
    EXPECT_EQ(test::read_bytes(import_summary_path(project, "T")), bytes_of("<s/>"));
    // The checks above use the path functions to find the files, so they would pass under any file
    // name. This one pins the name itself.
    EXPECT_EQ(import_summary_path(project, "T"), project / "T" / "import_summary.html");
    // No temporary file is left behind.
    for (const auto& e : fs::recursive_directory_iterator(project)) {
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    }
}

// Codes and folders whose names hold accents, CJK text and spaces: each file lies under its own
// name, as a folder listing gives it back, and reads back.
TEST(FolderStore, NamesOutsideAsciiAreKeptOnDisk) {
    TempDir dir;
    // The conversion is explicit because on Windows a path built from a narrow string is read in
    // the system code page, not as UTF-8, and the accents and CJK characters would come out wrong.
    const fs::path project = dir.path() / platform::path_from_utf8("café-日 本");
    const std::string code = "Ré 日本";
    ASSERT_TRUE(write_csv_file(project, code, bytes_of("A,B\n1,2\n")));
    ASSERT_TRUE(write_bo_csv_file(project, code, "Fournisseur é", bytes_of("H\nx\n")));
    // The expected path is built here instead of by the store. A store that garbled names the same
    // way on writing and reading would pass a round trip but fail this.
    EXPECT_TRUE(fs::is_regular_file(project / platform::path_from_utf8(code + ".csv")));
    EXPECT_TRUE(
        fs::is_regular_file(project / platform::path_from_utf8(code) / platform::path_from_utf8("Fournisseur é.csv")));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(project)) names.push_back(platform::path_to_utf8(e.path().filename()));
    // A directory iterator promises no order. After sorting, the folder comes before the file,
    // since a name sorts before a longer one that starts with it.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{code, code + ".csv"}));
    auto read = read_csv_file(project, code);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->bytes, bytes_of("A,B\n1,2\n"));
    EXPECT_EQ(codes_of(read_task_bo_csvs(project, code)), std::vector<std::string>{"Fournisseur é"});
}

TEST(FolderStore, UnsafeCodesWriteNothingAndReadNothing) {
    TempDir dir;
    // The project lies one level down so that the code "../victim" leads to something real:
    // p/victim.csv for the file functions and p/victim/A.csv for the folder functions. If a bad
    // code were followed, the reads would succeed and the writes or removals would change the
    // snapshot.
    const auto project = dir / "p/project";
    test::write_text(dir / "p/victim.csv", "H\nkeep\n");
    test::write_text(dir / "p/victim/A.csv", "H\nkeep\n");
    test::write_text(project / "T/A.csv", "H\nv\n");
    const auto before = test::snapshot(dir.path());
    // The codes cover an empty name, the dot names, both kinds of slash, a drive prefix, an
    // absolute path and control characters. The empty code and "." matter most for removal, as
    // both resolve to the project folder itself. The code with a NUL needs its explicit length of
    // 3, or the string would end at "a" and be a valid code.
    for (const std::string& bad : std::vector<std::string>{"", ".", "..", "../victim", "a/b", "a\\b", "C:evil",
                                                           std::string("a\0b", 3), "tab\there", "/abs"}) {
        SCOPED_TRACE(bad);
        auto w = write_csv_file(project, bad, bytes_of("x"));
        ASSERT_FALSE(w);
        EXPECT_NE(w.error().find("cannot be used as a file name"), std::string::npos) << w.error();
        EXPECT_FALSE(write_edited_csv_file(project, bad, bytes_of("x")));
        EXPECT_FALSE(write_bo_csv_file(project, bad, "A", bytes_of("x")));
        // Task code and business object code are checked separately: here the task T is valid and
        // exists, and the bad second code alone must be enough to refuse the call.
        EXPECT_FALSE(write_bo_csv_file(project, "T", bad, bytes_of("x")));
        EXPECT_FALSE(write_bo_edited_csv_file(project, "T", bad, bytes_of("x")));
        EXPECT_FALSE(write_edit_meta(project, "T", bad, {true}, {0}));
        EXPECT_FALSE(write_csv_metadata_xml(project, bad, bytes_of("x")));
        EXPECT_FALSE(write_import_log_file(project, bad, bytes_of("x")));
        EXPECT_FALSE(write_import_package_dir(project, bad, {}, bytes_of("x")));
        EXPECT_FALSE(write_import_package_dir(project, "T", {{bad, bytes_of("x")}}, bytes_of("x")));
        EXPECT_FALSE(store_task_package(project, bad, {}, std::nullopt));
        // One bad name inside a package refuses the whole package. T/A.csv must survive this,
        // which the final snapshot shows.
        EXPECT_FALSE(store_task_package(project, "T", {{bad, bytes_of("x")}}, std::nullopt));
        // The two removals report nothing here, so their effect is judged only by the snapshot
        // after the loop.
        remove_task_dir(project, bad);
        remove_edited_csv_file(project, bad);
        EXPECT_FALSE(read_csv_file(project, bad));
        EXPECT_FALSE(task_dir_has_csv(project, bad));
        EXPECT_TRUE(read_task_bo_csvs(project, bad).empty());
        EXPECT_FALSE(read_bo_edited_csv_file(project, "T", bad));
    }
    EXPECT_EQ(test::snapshot(dir.path()), before);
}

TEST(FolderStore, RemoveTaskDirStaysInsideTheProjectFolder) {
    TempDir dir;
    const auto project = dir / "project";
    test::write_text(dir / "outside/keep.csv", "H\nkeep\n");
    test::write_text(project / "T/A.csv", "H\nv\n");
#ifndef _WIN32  // symbolic links need a privilege on Windows
    fs::create_symlink(dir / "outside", project / "Link");
    remove_task_dir(project, "Link");  // the link goes, never what it points at
    // symlink_status looks at the link itself. A plain exists would follow the link and answer for
    // the outside folder instead.
    EXPECT_FALSE(fs::exists(fs::symlink_status(project / "Link")));
#endif
    EXPECT_TRUE(fs::exists(dir / "outside/keep.csv"));
    remove_task_dir(project, "T");
    EXPECT_FALSE(fs::exists(project / "T"));
    remove_task_dir(project, "T");  // missing: nothing happens
    EXPECT_TRUE(fs::exists(project));

    // T has just been removed, so the check has to work on paths that do not exist. Inside is
    // strict: the project folder is not inside itself. Dot-dot parts are resolved before
    // comparing, so "T/../../outside" counts as the outside folder although its text begins with
    // the project path.
    EXPECT_TRUE(path_is_inside(project, project / "T"));
    EXPECT_FALSE(path_is_inside(project, project));
    EXPECT_FALSE(path_is_inside(project, project / ".."));
    EXPECT_FALSE(path_is_inside(project, dir / "outside"));
    EXPECT_FALSE(path_is_inside(project, project / "T/../../outside"));
}

TEST(FolderStore, FailedWritesAreReportedAndKeepTheOldFile) {
    TempDir dir;
    const auto project = dir / "project";
    // A directory in place of the file.
    fs::create_directories(project / "T/BO.csv");
    auto w = write_bo_csv_file(project, "T", "BO", bytes_of("x"));
    ASSERT_FALSE(w);
    EXPECT_NE(w.error().find("BO.csv"), std::string::npos) << w.error();
    // A file in place of the task folder.
    test::write_text(project / "F", "not a folder");
    auto m = write_csv_metadata_xml(project, "F", bytes_of("<m/>"));
    ASSERT_FALSE(m);
    EXPECT_NE(m.error().find("Cannot create folder"), std::string::npos) << m.error();
    // The file that blocked the folder must not be deleted to make room for it.
    EXPECT_EQ(test::read_bytes(project / "F"), bytes_of("not a folder"));
    // A name the file system refuses (too long) leaves the old file whole and no temporary.
    ASSERT_TRUE(write_csv_file(project, "Keep", bytes_of("H\nold\n")));
    // 300 characters pass the rules for codes, since each character is allowed, and fail only at
    // the file system's limit on name length. That is why the error is "Cannot write" and not the
    // one for unusable names.
    const std::string too_long(300, 'x');
    auto l = write_csv_file(project, too_long, bytes_of("x"));
    ASSERT_FALSE(l);
    EXPECT_NE(l.error().find("Cannot write"), std::string::npos) << l.error();
    EXPECT_EQ(test::read_bytes(project / "Keep.csv"), bytes_of("H\nold\n"));
}

TEST(FolderStore, LongCodesWhoseFilesFitAreWritten) {
    // The temporary names beside a file or task folder are longer than the final names; a code
    // whose own file name fits in 255 bytes must still be written.
#ifdef _WIN32
    GTEST_SKIP() << "a 250-character name passes MAX_PATH, beyond which the C runtime lists no folder";
#endif
    TempDir dir;
    const auto project = dir / "project";
    // With ".csv" this name is 254 bytes long. A temporary name made by appending more than one
    // byte to it would pass 255, so the store has to build temporary names another way.
    const std::string task(250, 't');
    const std::string bo(251, 'b');  // "{bo}.csv" is 255 bytes
    ASSERT_TRUE(write_csv_file(project, task, bytes_of("H\n1\n")));
    EXPECT_EQ(test::read_bytes(project / (task + ".csv")), bytes_of("H\n1\n"));
    auto stored = store_task_package(project, task, {{bo, bytes_of("H\nv\n")}}, bytes_of("<m/>"));
    ASSERT_TRUE(stored) << stored.error();
    // Stored again: the old folder is moved aside under a temporary name, then dropped.
    stored = store_task_package(project, task, {{bo, bytes_of("H\nw\n")}}, std::nullopt);
    ASSERT_TRUE(stored) << stored.error();
    const auto files = read_task_bo_csvs(project, task);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].bo_code, bo);
    // The row "w" comes from the second package, so the folder was really swapped and not left as
    // first stored.
    EXPECT_EQ(files[0].csv_rows, (CsvRows{{"w"}}));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(project)) ++entries;
    EXPECT_EQ(entries, 2u) << "the task-level file and the task folder, nothing left beside them";
}

TEST(FolderStore, ImportPackageDirIsReplacedWhole) {
    TempDir dir;
    const auto project = dir / "project";
    auto first = write_import_package_dir(project, "T", {{"A", bytes_of("a")}, {"B", bytes_of("b")}}, bytes_of("<1/>"));
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, project / "T" / "_import");
    // The second package shares no file with the first. A.csv and B.csv must be gone afterwards,
    // otherwise files of an earlier import would be sent along with the new one.
    auto second = write_import_package_dir(project, "T", {{"C", bytes_of("c")}}, bytes_of("<2/>"));
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(test::snapshot(*second),
              (std::vector<std::pair<std::string, ByteString>>{{"ASM_SETUP_CSV_METADATA.xml", bytes_of("<2/>")},
                                                               {"C.csv", bytes_of("c")}}));
    // The folder cannot be made: reported, nothing else touched.
    test::write_text(project / "U", "file");
    auto failed = write_import_package_dir(project, "U", {{"A", bytes_of("a")}}, bytes_of("<m/>"));
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("_import"), std::string::npos) << failed.error();
}

TEST(FolderStore, RedownloadSwapsTheTaskFolderOnlyWhenEveryFileWasWritten) {
    TempDir dir;
    const auto project = dir / "project";
    test::write_text(project / "T/Old.csv", "H\nold\n");
    test::write_text(project / "T/Old.edited.csv", "H\nmine\n");
    test::write_text(project / "T/import_log.txt", "log");
    test::write_text(project / "Other/X.csv", "H\nx\n");
    const auto before = test::snapshot(dir.path());

    // The second file cannot be written (its name is too long for the file system).
    const std::vector<PackageFile> failing = {{"New", bytes_of("H\nnew\n")}, {std::string(300, 'n'), bytes_of("H\n")}};
    auto failed = store_task_package(project, "T", failing, bytes_of("<m/>"));
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("previous data is kept"), std::string::npos) << failed.error();
    EXPECT_EQ(test::snapshot(dir.path()), before) << "old folder intact, no staging folder left";

    auto stored = store_task_package(project, "T", {{"New", bytes_of("H\nnew\n")}, {"Two", bytes_of("H\n2\n")}},
                                     bytes_of("<m/>"));
    ASSERT_TRUE(stored) << stored.error();
    // The count covers the CSV files only; the metadata file is not included.
    EXPECT_EQ(*stored, 2u);
    // The swap replaces the folder whole, so Old.csv, its edited copy and the import log are gone
    // with the old data. Local edits do not outlive a successful download.
    EXPECT_EQ(test::snapshot(project / "T"),
              (std::vector<std::pair<std::string, ByteString>>{{"ASM_SETUP_CSV_METADATA.xml", bytes_of("<m/>")},
                                                               {"New.csv", bytes_of("H\nnew\n")},
                                                               {"Two.csv", bytes_of("H\n2\n")}}));
    EXPECT_EQ(test::snapshot(project / "Other"),
              (std::vector<std::pair<std::string, ByteString>>{{"X.csv", bytes_of("H\nx\n")}}));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(project)) ++entries;
    EXPECT_EQ(entries, 2u) << "no staging or old folder left beside the task folder";

    // A first download (no old folder) and a package without metadata.
    auto fresh = store_task_package(project, "N", {{"A", bytes_of("H\n")}}, std::nullopt);
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_TRUE(task_dir_has_csv(project, "N"));
    EXPECT_FALSE(read_csv_metadata_xml(project, "N"));
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

TEST(FolderStore, BadPackagesLeaveTheTaskFolderAsItWas) {
    // The download road: read the package, store it only when it read whole.
    TempDir dir;
    const auto project = dir / "project";
    test::write_text(project / "T/A.csv", "H\nold\n");
    test::write_text(project / "T/A.edited.csv", "H\nmine\n");
    const auto before = test::snapshot(dir.path());

    // The entry lies in a folder inside the archive, which is accepted. The same bytes, cut short,
    // also serve as the first bad case.
    const ByteString good = test::build_raw_zip({test::stored_entry("Data/A.csv", bytes_of("H\nnew\n"))});
    ByteString truncated = good;
    // A zip ends with a directory record of at least 22 bytes, so losing 10 bytes leaves that
    // record incomplete.
    truncated.resize(truncated.size() - 10);
    auto bad_crc = test::stored_entry("A.csv", bytes_of("H\nnew\n"));
    // Flips one bit of the recorded checksum while the data stays as it was, so the two disagree.
    bad_crc.crc ^= 1;
    auto encrypted = test::stored_entry("A.csv", bytes_of("H\nnew\n"));
    // Bit 0 of the zip flags marks an entry as encrypted.
    encrypted.flags = 1;
    auto bad_name = test::stored_entry("\xFF.csv", bytes_of("H\n"));
    // Bit 11 of the flags declares the name to be UTF-8, and the byte FF can never occur in UTF-8.
    bad_name.flags = 0x0800;
    auto shared_a = test::zstd_entry("A.csv", ByteString(1u << 20, 'x'));
    auto shared_b = shared_a;
    shared_b.name = "B.csv";
    // Makes the second entry point at the data of entry 0, so two names claim the same compressed
    // bytes, each unpacking to 1 MiB.
    shared_b.same_data_as = 0;
    // C0 AF is an overlong form of "/", which strict UTF-8 forbids. A lenient decoder would turn
    // this name into a path with a slash in it.
    auto overlong = test::stored_entry("\xC0\xAF.csv", bytes_of("H\n"));
    overlong.flags = 0x0800;
    // Besides the entries prepared above, the list has names that climb out of the folder or are
    // absolute, and two entries whose names differ only in their folder, a/A.csv and b/A.csv,
    // which would both end up as A.csv.
    const std::vector<ByteString> bad = {
        truncated,
        test::build_raw_zip({bad_crc}),
        test::build_raw_zip({encrypted}),
        test::build_raw_zip({bad_name}),
        test::build_raw_zip({test::stored_entry("../A.csv", bytes_of("H\nescaped\n"))}),
        test::build_raw_zip({test::stored_entry("/tmp/A.csv", bytes_of("H\nescaped\n"))}),
        test::build_raw_zip({shared_a, shared_b}),
        test::build_raw_zip(
            {test::stored_entry("a/A.csv", bytes_of("H\n1\n")), test::stored_entry("b/A.csv", bytes_of("H\n2\n"))}),
        test::build_raw_zip({overlong}),
    };
    for (std::size_t i = 0; i < bad.size(); ++i) {
        auto files = read_package_zip(bad[i]);
        ASSERT_FALSE(files) << "case " << i;
        EXPECT_FALSE(files.error().empty());
    }
    // Storing is a separate step taken only after a successful read, so the refused packages leave
    // both the old data and the edited copy in place.
    EXPECT_EQ(test::snapshot(dir.path()), before);

    auto files = read_package_zip(good);
    ASSERT_TRUE(files);
    ASSERT_TRUE(store_task_package(project, "T", files->csv_files, std::nullopt));
    EXPECT_EQ(read_task_bo_csvs(project, "T").at(0).csv_rows, (CsvRows{{"new"}}));
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

TEST(FolderStore, FilesAreReadIntoBuffersOfTheirOwnSize) {
    // Thousands of small files and a few large ones are held at once after a reload: a read may
    // keep no spare room beside the bytes.
    TempDir dir;
    const auto project = dir / "project";
    // Each added line is 25 bytes after a 6-byte header, so the loop stops at 3,145,731 bytes,
    // just over 3 MiB. The odd size makes a buffer rounded up to a block or a power of two show.
    const std::string big_rows = [] {
        std::string rows = "H1,H2\n";
        while (rows.size() < (3u << 20)) rows += "some value,another value\n";
        return rows;
    }();
    test::write_text(project / "T/Big.csv", big_rows);
    test::write_text(project / "T/Small.csv", "H\nv\n");
    test::write_text(project / "T/Empty.csv", "");
    for (const auto& file : read_task_bo_csvs(project, "T")) {
        SCOPED_TRACE(file.bo_code);
        EXPECT_EQ(file.csv_raw.size(), fs::file_size(project / "T" / (file.bo_code + ".csv")));
        // A buffer that grows while reading usually ends larger than its content. For equality the
        // size has to be known before the bytes are read: Small.csv takes 4 bytes and must hold a
        // capacity of exactly 4.
        EXPECT_EQ(file.csv_raw.capacity(), file.csv_raw.size());
    }
    // The same rule is checked on the plain file read, without the CSV listing around it.
    auto meta = read_file_bytes(project / "T/Big.csv");
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->capacity(), big_rows.size());
}

// Named pipes and forked children are Linux's.
#ifndef _WIN32
TEST(FolderStore, OnlyRegularFilesAreRead) {
    // A named pipe would block the reader and a device would never end: neither is a file.
    TempDir dir;
    const auto project = dir / "project";
    fs::create_directories(project / "T");
    // Opening a named pipe for reading waits until someone opens it for writing, and nobody does
    // here. The file type must therefore be checked without a blocking open.
    ASSERT_EQ(::mkfifo((project / "T/Pipe.csv").c_str(), 0600), 0);
    // The link has a proper .csv name, so the name rules let it through. Only the type of what it
    // points at, a device, tells that it must not be read.
    fs::create_symlink("/dev/zero", project / "T/Zero.csv");
    fs::create_symlink("/dev/zero", project / "T.csv");
    test::write_text(project / "T/A.csv", "H\nv\n");
    // The reads run in a child process so that one that hangs ends as a reported timeout instead
    // of stalling the whole test run. The child has its own memory, so it hands back its findings
    // as text and the checks are made in the parent.
    const auto outcome = test::run_in_child([&] {
        std::string seen;
        for (const auto& file : read_task_bo_csvs(project, "T")) seen += file.bo_code + ";";
        seen += read_csv_file(project, "T") ? "T.csv read" : "T.csv not read";
        return seen;
    });
    ASSERT_TRUE(outcome.returned) << "timed out: " << outcome.timed_out << ", signal " << outcome.signal;
    // Only A is listed, so the pipe and the device are skipped without costing the regular file
    // beside them. The task-level T.csv, also a link to the device, is refused in the same way.
    EXPECT_EQ(outcome.text, "A;T.csv not read");
}
#endif

}  // namespace
}  // namespace tolvane
