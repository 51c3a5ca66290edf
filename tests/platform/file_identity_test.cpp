#include "platform/files/file_identity.h"

#include "platform_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace fs = std::filesystem;
using tolvane::platform::file_identity;
using tolvane::test::TempFolder;

// A file replaced by another of the same size and time is another file; the same file read twice
// is the same; a file written again changes; a missing one has none.
TEST(FileIdentity, ReplacementIsSeenEvenWithTheSameSizeAndTime) {
    TempFolder root;
    const fs::path path = root.path / "copy.csv";
    const fs::path other = root.path / "copy.tmp";
    { std::ofstream(path, std::ios::binary) << "a,b\n"; }
    { std::ofstream(other, std::ios::binary) << "c,d\n"; }
    // A whole second: some systems set file times to the second only.
    const fs::file_time_type when{
        std::chrono::floor<std::chrono::seconds>(fs::last_write_time(path).time_since_epoch())};
    fs::last_write_time(path, when);
    fs::last_write_time(other, when);

    const auto before = file_identity(path);
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(file_identity(path), before);
    EXPECT_EQ(before->size, 4u);

    fs::rename(other, path);
    const auto after = file_identity(path);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->size, before->size);
    EXPECT_EQ(after->mtime_ns, before->mtime_ns);
    EXPECT_NE(after, before);

    { std::ofstream(path, std::ios::app | std::ios::binary) << "e,f\n"; }
    EXPECT_NE(file_identity(path), after);
    EXPECT_FALSE(file_identity(root.path / "missing.csv").has_value());
}
