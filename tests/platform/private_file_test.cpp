// Files for the user's eyes only: made new in a private folder, never through a link.
#include "platform/files/private_file.h"

#include "platform/files/utf8_path.h"
#include "platform_test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;
using namespace tolvane::platform;
using tolvane::test::TempFolder;

namespace {

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

// A new name is written under its own (non-ASCII) name; a name that is taken is refused and the
// file there keeps its content.
TEST(PrivateFile, WritesANewFileOnceUnderItsName) {
    TempFolder root;
    const fs::path dir = root.path / path_from_utf8("messages é 日");
    fs::create_directory(dir);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    ASSERT_TRUE(private_folder_ok(dir));
    const std::string name = "erp_task_Ré 日_1.log";
    ASSERT_EQ(write_new_private_file(dir, name, "Import failed: 日本"), 0);
    EXPECT_EQ(read_text(dir / path_from_utf8(name)), "Import failed: 日本");
    EXPECT_EQ(write_new_private_file(dir, name, "other"), EEXIST);
    EXPECT_EQ(read_text(dir / path_from_utf8(name)), "Import failed: 日本");
    EXPECT_NE(write_new_private_file(root.path / "missing", "a.log", "x"), 0);
}

// A link that stands in for the folder is refused, and nothing is written where it leads.
TEST(PrivateFile, ALinkIsNeverAPrivateFolder) {
    TempFolder root;
    const fs::path elsewhere = root.path / "elsewhere";
    fs::create_directory(elsewhere);
    fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path link = root.path / "link";
    std::error_code ec;
    fs::create_directory_symlink(elsewhere, link, ec);
    if (ec) GTEST_SKIP() << "this system lets no link be made here: " << ec.message();
    EXPECT_FALSE(private_folder_ok(link));
    EXPECT_NE(write_new_private_file(link, "a.log", "secret"), 0);
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

#ifndef _WIN32
// A folder of ours open to others: no file is written in it, and the check closes it.
TEST(PrivateFile, AFolderOpenToOthersIsClosedBeforeUse) {
    TempFolder root;
    const fs::path dir = root.path / "open";
    fs::create_directory(dir);
    ::chmod(dir.c_str(), 0777);
    EXPECT_EQ(write_new_private_file(dir, "a.log", "secret"), EPERM);
    EXPECT_TRUE(fs::is_empty(dir));
    EXPECT_TRUE(private_folder_ok(dir));
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(write_new_private_file(dir, "a.log", "secret"), 0);
}
#endif
