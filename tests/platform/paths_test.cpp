/*
 * Points HOME and XDG_CONFIG_HOME into a fresh temporary folder, then checks which folders the
 * lookups answer with, so the user's own settings play no part. The variables must be set before
 * the call and hold until their block ends. Permissions are read back with stat rather than taken
 * from the return value.
 */
#include "platform/paths.h"

#include "platform_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace fs = std::filesystem;
using tolvane::test::ScopedEnv;
using tolvane::test::TempFolder;

TEST(ConfigDir, XdgConfigHomeElseHomeElseNone) {
    TempFolder root;
    const std::string home = (root.path / "home").string();
    const std::string xdg = (root.path / "xdg").string();
    {
        ScopedEnv h("HOME", home.c_str()), x("XDG_CONFIG_HOME", xdg.c_str());
        EXPECT_EQ(tolvane::platform::config_dir(), fs::path(xdg) / "tolvane");
    }
    {
        // An empty value counts as unset: the answer falls back to HOME instead of becoming the
        // relative path "tolvane".
        ScopedEnv h("HOME", home.c_str()), x("XDG_CONFIG_HOME", "");
        EXPECT_EQ(tolvane::platform::config_dir(), fs::path(home) / ".config" / "tolvane");
    }
    {
        ScopedEnv h("HOME", nullptr), x("XDG_CONFIG_HOME", nullptr);
        EXPECT_FALSE(tolvane::platform::config_dir().has_value());
    }
}

TEST(ConfigDir, PrivateFolderIsCreatedWithParentsAndMode0700) {
    TempFolder root;
    fs::path dir = root.path / "a" / "b" / "tolvane";
    // Neither "a" nor "b" exists yet, so one call has to make the whole chain.
    ASSERT_TRUE(tolvane::platform::ensure_private_dir(dir));
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A file in the way is a failure, not a folder.
    std::ofstream(root.path / "file") << "x";
    std::error_code error;
    EXPECT_FALSE(tolvane::platform::ensure_private_dir(root.path / "file", error));
    EXPECT_TRUE(error);
    // An existing folder keeps the mode its owner gave it.
    fs::path shared = root.path / "shared";
    fs::create_directories(shared);
    // Set explicitly because the mode create_directories gives depends on the process's umask.
    ASSERT_EQ(::chmod(shared.c_str(), 0755), 0);
    ASSERT_TRUE(tolvane::platform::ensure_private_dir(shared));
    ASSERT_EQ(::stat(shared.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST(DocumentsDir, UserDirsElseDocumentsElseHome) {
    struct Case {
        const char* name;
        const char* user_dirs;  // content of user-dirs.dirs; null: no file
        bool documents_exists;
        std::string expected;  // relative to HOME unless absolute
    };
    const Case cases[] = {
        {"home-relative entry", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", true,
         "Docs"},
        {"absolute entry", "XDG_DOCUMENTS_DIR=\"/srv/papers\"\n", false, "/srv/papers"},
        {"no entry", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", true, "Documents"},
        {"no file, Documents exists", nullptr, true, "Documents"},
        {"no file, no Documents", nullptr, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each case, so a user-dirs.dirs or Documents folder from one case cannot decide
        // the next.
        TempFolder root;
        fs::path home = root.path / "home";
        fs::path config = root.path / "config";
        fs::create_directories(home);
        fs::create_directories(config);
        // "Docs" is never made, so the first case also shows that an entry wins though its folder
        // is absent and Documents exists.
        if (c.documents_exists) fs::create_directories(home / "Documents");
        if (c.user_dirs) std::ofstream(config / "user-dirs.dirs") << c.user_dirs;
        ScopedEnv h("HOME", home.c_str()), x("XDG_CONFIG_HOME", config.c_str());
        // The empty case uses home itself: home / "" would end in a separator and compare unequal.
        fs::path expected = c.expected.starts_with("/") ? fs::path(c.expected)
                            : c.expected.empty()        ? home
                                                        : home / c.expected;
        EXPECT_EQ(tolvane::platform::documents_dir(), expected);
    }
}
