// Replacing a file through a temporary file beside it, with names that hold accents, CJK text and
// spaces, on both systems.
#include "platform/files/file_replace.h"

#include "platform/files/utf8_path.h"
#include "platform_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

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

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.push_back(path_to_utf8(entry.path().filename()));
    return names;
}

}  // namespace

// The folder is made under its own name, the file is written and then replaced (whole, then in
// pieces) under its own name, and no temporary file is left beside it.
TEST(FileReplace, NamesOutsideAsciiAreWrittenAndReplacedInPlace) {
    TempFolder root;
    const std::string folder_name = "café-日 本";
    const std::string file_name = "café-日 本.csv";
    const fs::path folder = root.path / path_from_utf8(folder_name);
    const fs::path file = folder / path_from_utf8(file_name);

    ASSERT_FALSE(replace_file(file, "one\n"));
    EXPECT_EQ(names_in(root.path), std::vector<std::string>{folder_name});
    EXPECT_EQ(names_in(folder), std::vector<std::string>{file_name});
    EXPECT_EQ(read_text(file), "one\n");

    ASSERT_FALSE(replace_file(file, "two\n"));
    EXPECT_EQ(read_text(file), "two\n");

    {
        ReplacementFile pieces(file);
        pieces.write("three,");
        pieces.write("日本\n");
        ASSERT_FALSE(pieces.failed());
        ASSERT_FALSE(pieces.commit());
    }
    EXPECT_EQ(names_in(folder), std::vector<std::string>{file_name});
    EXPECT_EQ(read_text(file), "three,日本\n");

    // Dropped without a commit: the old content stays, the temporary file goes.
    {
        ReplacementFile dropped(file);
        dropped.write("lost");
    }
    EXPECT_EQ(names_in(folder), std::vector<std::string>{file_name});
    EXPECT_EQ(read_text(file), "three,日本\n");

    // A leftover of an interrupted write of that name is recognised and removed.
    const std::string leftover = replace_temp_name(file_name);
    EXPECT_TRUE(is_replace_temp_name_for(file_name, leftover));
    { std::ofstream(folder / path_from_utf8(leftover)) << "half"; }
    EXPECT_EQ(remove_replace_leftovers(folder), 1u);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{file_name});
}

// A target that cannot be replaced (a folder stands there) fails at the rename, leaves the folder
// as it was and no temporary file; a folder that cannot be made fails at its creation.
TEST(FileReplace, FailuresNameTheirStepAndLeaveNothingBehind) {
    TempFolder root;
    const fs::path blocked = root.path / path_from_utf8("déjà là");
    fs::create_directories(blocked / "inside");
    const auto renamed = replace_file(blocked, "x");
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->step, ReplaceFailure::Step::Rename);
    EXPECT_NE(renamed->error_code, 0);
    EXPECT_FALSE(renamed->reason().empty());
    EXPECT_TRUE(fs::is_directory(blocked / "inside"));

    ReplacementFile pieces(blocked);
    pieces.write("y");
    const auto committed = pieces.commit();
    ASSERT_TRUE(committed);
    EXPECT_EQ(committed->step, ReplaceFailure::Step::Rename);
    EXPECT_EQ(names_in(root.path), std::vector<std::string>{"déjà là"});

    { std::ofstream(root.path / "plain") << "a file, not a folder"; }
    const auto made = replace_file(root.path / "plain" / "below.csv", "z");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->step, ReplaceFailure::Step::CreateFolder);
}
