#include "logger/crash.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
using namespace tolvane;

namespace {

using TempFolder = tolvane::testing::TempFolder;

#ifndef _WIN32
// The crash hook ends the process; its tests run it in forked children, which Windows has not.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

struct ChildOutcome {
    int exit_status = -1;
    std::string stderr_text;
};

// Runs `body` in a child process whose configuration folder is under `home` and whose standard
// error goes to a file; returns its exit status and what it wrote there.
ChildOutcome run_child(const fs::path& home, const std::function<void()>& body) {
    fs::path err = home / "stderr.txt";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        // noexcept: an escaping exception must reach std::terminate, not the test framework.
        [&]() noexcept { body(); }();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(err)};
}

const std::string kStamp = R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] PANIC: panicked at )";
#endif

}  // namespace

TEST(CrashRecord, ExactForm) {
    // 2021-03-04 05:06:07 UTC, whatever the local zone.
    const std::time_t when = 1614834367;
    EXPECT_EQ(format_crash_record(when, {"src/settings/manager.cpp", 42, 9}, std::string_view("FATAL: x")),
              "[2021-03-04 05:06:07] PANIC: panicked at src/settings/manager.cpp:42:9:\nFATAL: x\n");
    EXPECT_EQ(format_crash_record(when, {"a.cpp", 1, 2}, std::nullopt),
              "[2021-03-04 05:06:07] PANIC: panicked at a.cpp:1:2\n");
}

#ifndef _WIN32
TEST(CrashHook, PanicAppendsToCrashLogAndExits101) {
    TempFolder home;
    fs::path folder = home.path / "config" / "tolvane";
    const int line = __LINE__ + 1;
    auto first = run_child(home.path, [] { panic("FATAL: Cannot initialize settings system: boom"); });
    EXPECT_EQ(first.exit_status, 101);
    std::string log = read_file(folder / "crash.log");
    std::regex record(kStamp + ".*crash_test\\.cpp:" + std::to_string(line) +
                      ":\\d+:\nFATAL: Cannot initialize settings system: boom\n");
    EXPECT_TRUE(std::regex_match(log, record)) << log;
    // Standard error gets the record and one more line feed.
    EXPECT_EQ(first.stderr_text, log + "\n");

    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((folder / "crash.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A second panic adds a record after the first; nothing is truncated.
    auto second = run_child(home.path, [] { panic("second"); });
    EXPECT_EQ(second.exit_status, 101);
    std::string both = read_file(folder / "crash.log");
    ASSERT_TRUE(both.starts_with(log)) << both;
    EXPECT_TRUE(std::regex_match(both.substr(log.size()), std::regex(kStamp + ".*:\\d+:\\d+:\nsecond\n"))) << both;
}

TEST(CrashHook, UncaughtExceptionsOnAnyThreadArePanics) {
    struct Case {
        const char* name;
        std::function<void()> body;
        std::string expected;  // the record after the time stamp
    };
    const std::vector<Case> cases = {
        {"main thread", [] { throw std::runtime_error("broken invariant"); },
         "<uncaught std::runtime_error>:0:0:\nbroken invariant\n"},
        {"worker thread", [] { std::thread([] { throw std::logic_error("in a job"); }).join(); },
         "<uncaught std::logic_error>:0:0:\nin a job\n"},
        {"not an exception class", [] { throw 42; }, "<uncaught exception>:0:0:\nunknown exception\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder home;
        auto outcome = run_child(home.path, [&] {
            install_panic_hook();
            c.body();
        });
        EXPECT_EQ(outcome.exit_status, 101);
        std::string log = read_file(home.path / "config" / "tolvane" / "crash.log");
        ASSERT_TRUE(std::regex_match(log, std::regex(kStamp + "[\\s\\S]*"))) << log;
        EXPECT_EQ(log.substr(log.find("panicked at ") + 12), c.expected);
    }
}

TEST(CrashHook, UnwritableFolderStillReportsOnStandardError) {
    TempFolder home;
    // A file where the configuration folder should be: the record cannot be kept on disk.
    std::ofstream(home.path / "config") << "not a folder";
    auto outcome = run_child(home.path, [] { panic("no folder"); });
    EXPECT_EQ(outcome.exit_status, 101);
    EXPECT_TRUE(std::regex_match(outcome.stderr_text, std::regex(kStamp + ".*:\\d+:\\d+:\nno folder\n\n")))
        << outcome.stderr_text;
}
#endif
