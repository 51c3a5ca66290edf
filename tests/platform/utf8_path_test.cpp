#include "platform/files/utf8_path.h"

#include "platform_test_support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using tolvane::platform::path_from_utf8;
using tolvane::platform::path_to_utf8;
using tolvane::test::TempFolder;

// Names with accents, CJK text and spaces name the same file on disk as the text says, and come
// back from a folder listing as the same text.
TEST(Utf8Path, NamesWithAccentsCjkAndSpacesRoundTripThroughTheFileSystem) {
    TempFolder root;
    const std::string names[] = {"caf\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC x.txt", "\xC3\x89t\xC3\xA9 2024", "plain.txt"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const fs::path path = root.path / path_from_utf8(name);
        { std::ofstream(path) << "x"; }
        ASSERT_TRUE(fs::exists(path));
        EXPECT_EQ(path_to_utf8(path.filename()), name);
        bool listed = false;
        for (const fs::directory_entry& entry : fs::directory_iterator(root.path))
            listed = listed || path_to_utf8(entry.path().filename()) == name;
        EXPECT_TRUE(listed);
    }
#ifdef _WIN32
    // The wide name Windows gets holds one unit per character here, not one per byte.
    EXPECT_EQ(path_from_utf8("caf\xC3\xA9-\xE6\x97\xA5").wstring(), L"caf\u00E9-\u65E5");
#endif
}

#ifndef _WIN32
// A Linux name is bytes: one that is not UTF-8 still names its file.
TEST(Utf8Path, LinuxNamesThatAreNotUtf8StayAsTheyAre) {
    const std::string bytes("bad\xFF\xFE name", 10);
    EXPECT_EQ(path_from_utf8(bytes).native(), bytes);
    EXPECT_EQ(path_to_utf8(fs::path(bytes)), bytes);
}
#endif
