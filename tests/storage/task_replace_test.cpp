// Replacing a task folder with a new download: the user's work is set aside first, and a failed
// store leaves the folder as it was with no stray copy.
#include <gtest/gtest.h>

#include "project/storage/task_replace.h"
#include "storage/storage_fixtures.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using test::bytes_of;
using test::TempDir;

TEST(TaskReplace, WorkFilesAreTheEditsSideFilesAndImportResults) {
    struct Case {
        const char* name;
        bool work;
    } cases[] = {
        {"A.edited.csv", true},        {"A.editmeta.json", true},
        {"import_log.txt", true},      {"import_report.html", true},
        {"import_summary.html", true}, {"A.csv", false},
        {"A.EDITED.CSV", false},       {"ASM_SETUP_CSV_METADATA.xml", false},
        {"notes.txt", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_task_work_file(c.name), c.work) << c.name;
}

TEST(TaskReplace, EditsAreSetAsideBeforeTheNewFilesReplaceThem) {
    TempDir dir;
    const fs::path project = dir / "project";
    test::write_text(project / "T/A.csv", "H\nold\n");
    test::write_text(project / "T/A.edited.csv", "H\nmine\n");
    test::write_text(project / "T/A.editmeta.json", "{}");
    test::write_text(project / "T/import_log.txt", "log");
    test::write_text(project / "T/_import/A.csv", "H\nsent\n");
#ifndef _WIN32  // symbolic links need a privilege on Windows
    fs::create_symlink(dir / "elsewhere.edited.csv", project / "T/link.edited.csv");  // never followed
#endif

    auto stored =
        replace_task_package(project, "T", {{"B", bytes_of("H\nnew\n")}}, bytes_of("<m/>"), "20250102-030405");
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored->files_written, 1u);
    const fs::path kept = project / ".previous" / "T-20250102-030405";
    EXPECT_EQ(stored->previous_folder, kept);
    EXPECT_EQ(test::snapshot(kept),
              (std::vector<std::pair<std::string, ByteString>>{{"A.edited.csv", bytes_of("H\nmine\n")},
                                                               {"A.editmeta.json", bytes_of("{}")},
                                                               {"import_log.txt", bytes_of("log")}}));
    EXPECT_EQ(test::snapshot(project / "T"),
              (std::vector<std::pair<std::string, ByteString>>{{"ASM_SETUP_CSV_METADATA.xml", bytes_of("<m/>")},
                                                               {"B.csv", bytes_of("H\nnew\n")}}));

    // Again in the same second: a folder of its own. Nothing to keep: no folder at all.
    test::write_text(project / "T/B.edited.csv", "H\nagain\n");
    stored = replace_task_package(project, "T", {{"B", bytes_of("H\n2\n")}}, std::nullopt, "20250102-030405");
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored->previous_folder, project / ".previous" / "T-20250102-030405_2");
    stored = replace_task_package(project, "U", {{"B", bytes_of("H\n3\n")}}, std::nullopt, "20250102-030405");
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_FALSE(stored->previous_folder.has_value());
    std::size_t kept_folders = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(project / ".previous")) ++kept_folders;
    EXPECT_EQ(kept_folders, 2u);
}

TEST(TaskReplace, AFailedStoreLeavesTheFolderAndNoCopy) {
    TempDir dir;
    const fs::path project = dir / "project";
    test::write_text(project / "T/A.csv", "H\nold\n");
    test::write_text(project / "T/A.edited.csv", "H\nmine\n");
    fs::create_directories(project / ".previous");
    const auto before = test::snapshot(project);

    // Each time the edits are set aside first, then the store fails and the copy is dropped.
    // A business-object code that is not one path component:
    auto refused = replace_task_package(project, "T", {{"../A", bytes_of("H\nx\n")}}, std::nullopt, "20250102-030405");
    ASSERT_FALSE(refused);
    // A file the system cannot create (its name is longer than a file name may be):
    auto failed = replace_task_package(project, "T", {{std::string(300, 'b'), bytes_of("H\nx\n")}}, std::nullopt,
                                       "20250102-030405");
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("its previous data is kept"), std::string::npos) << failed.error();
    EXPECT_EQ(test::snapshot(project), before);
}

}  // namespace
}  // namespace tolvane
