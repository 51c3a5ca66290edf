#include "platform/files/file_read.h"

#include "platform_test_support.h"
#ifndef _WIN32
#include "support/child_process.h"
#endif

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <fstream>

namespace fs = std::filesystem;
using tolvane::test::TempFolder;

TEST(ReadRegularFile, WholeFileInABufferOfItsSize) {
    TempFolder root;
    const std::string text(200000, 'x');
    std::ofstream(root.path / "f") << text;
    std::vector<std::uint8_t> bytes;
    ASSERT_FALSE(tolvane::platform::read_regular_file(root.path / "f", bytes));
    EXPECT_EQ(bytes.size(), text.size());
    EXPECT_EQ(bytes.capacity(), text.size());
    std::string chars;
    ASSERT_FALSE(tolvane::platform::read_regular_file(root.path / "f", chars));
    EXPECT_EQ(chars, text);
    // A file that reports no size (as those of /proc do) is still read whole. Under wine the
    // Linux /proc shows through drive Z:, but it is not this process's.
#ifndef _WIN32
    if (fs::exists("/proc/self/status")) {
        ASSERT_FALSE(tolvane::platform::read_regular_file("/proc/self/status", chars));
        EXPECT_NE(chars.find("Name:"), std::string::npos);
    }
#endif
}

// Named pipes, devices and forked children are Linux's.
#ifndef _WIN32
TEST(ReadRegularFile, EverythingElseIsRefusedWithoutWaiting) {
    TempFolder root;
    ASSERT_EQ(::mkfifo((root.path / "pipe").c_str(), 0600), 0);
    fs::create_directories(root.path / "folder");
    fs::create_symlink("/dev/zero", root.path / "zero");
    struct Case {
        const char* name;
        int error_code;
        std::string reason;
    };
    const Case cases[] = {
        {"pipe", 0, "it is a named pipe, not a regular file"},
        {"folder", 0, "it is a folder, not a regular file"},
        {"zero", 0, "it is a character device, not a regular file"},
        {"missing", ENOENT, "No such file or directory (os error 2)"},
    };
    // In a child: the old way of opening a pipe would wait for a writer for ever.
    const auto outcome = tolvane::test::run_in_child([&] {
        std::string out;
        for (const auto& c : cases) {
            std::string data = "left over";
            auto failure = tolvane::platform::read_regular_file(root.path / c.name, data);
            if (!failure) {
                out += std::string(c.name) + ": read\n";
                continue;
            }
            out += std::string(c.name) + ": " + std::to_string(failure->error_code) + " " + failure->reason() +
                   (data.empty() ? "" : " (buffer not emptied)") + "\n";
        }
        return out;
    });
    ASSERT_TRUE(outcome.returned) << "timed out: " << outcome.timed_out;
    std::string expected;
    for (const auto& c : cases)
        expected += std::string(c.name) + ": " + std::to_string(c.error_code) + " " + c.reason + "\n";
    EXPECT_EQ(outcome.text, expected);
}
#endif
