// The file that only grows (the frame-time record writes through it): each append lands at the
// end, whoever else has the file open, and a name it cannot open leaves it closed.
#include "platform/files/append_file.h"

#include "platform/files/utf8_path.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

using tolvane::platform::AppendFile;
using tolvane::platform::path_from_utf8;

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(AppendFile, CreatesTheFileThenAppendsAfterWhatIsThere) {
    tolvane::testing::TempFolder dir;
    // Accents, CJK text and a space reach the system as they are.
    const auto file = dir.path / path_from_utf8("café 日.txt");
    {
        AppendFile out(file);
        ASSERT_TRUE(out.is_open());
        EXPECT_TRUE(out.append("one\n"));
    }
    EXPECT_EQ(read_all(file), "one\n");
    {
        AppendFile out(file);
        EXPECT_TRUE(out.append("two\n"));
        EXPECT_TRUE(out.append(""));
    }
    EXPECT_EQ(read_all(file), "one\ntwo\n");
}

TEST(AppendFile, TwoOpenFilesNeverWriteOverEachOther) {
    tolvane::testing::TempFolder dir;
    const auto file = dir / "record.txt";
    AppendFile first(file);
    AppendFile second(file);
    ASSERT_TRUE(first.is_open() && second.is_open());
    EXPECT_TRUE(first.append("a1 "));
    EXPECT_TRUE(second.append("b1 "));
    EXPECT_TRUE(first.append("a2"));
    EXPECT_EQ(read_all(file), "a1 b1 a2");
}

TEST(AppendFile, AFolderOrAMissingFolderIsNotOpened) {
    tolvane::testing::TempFolder dir;
    for (const auto& path : {dir.path, dir / "missing" / "record.txt"}) {
        AppendFile out(path);
        EXPECT_FALSE(out.is_open()) << path;
        EXPECT_FALSE(out.append("lost")) << path;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

}  // namespace
