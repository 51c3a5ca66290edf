/*
 * Checks that a named lock lets one holder through at a time, within one process, across a fork
 * and across changes of environment. acquire_in works in the folder it is given, while acquire
 * picks its folders from the environment. Both answer with a variant holding a guard,
 * AlreadyRunning or LockFailed, and the tests look at which one came back. A guard has to stay
 * alive for as long as a later attempt is meant to find the lock taken.
 */
#include "platform/process/single_instance.h"

#include "platform_test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using tolvane::platform::kInstanceLockName;
using tolvane::platform::SingleInstanceGuard;
using tolvane::test::ScopedEnv;
using tolvane::test::TempFolder;

namespace {
// Looks at the outcome's kind only. When the outcome is a temporary, its guard is destroyed at the
// end of the calling statement, so such a check keeps no lock for the lines after it.
bool is_guard(const SingleInstanceGuard::Outcome& o) { return std::holds_alternative<SingleInstanceGuard>(o); }
bool is_running(const SingleInstanceGuard::Outcome& o) {
    return std::holds_alternative<SingleInstanceGuard::AlreadyRunning>(o);
}
}  // namespace

TEST(SingleInstanceGuard, SecondAcquireSeesRunningInstanceUntilRelease) {
    TempFolder tmp;
    auto first = SingleInstanceGuard::acquire_in(tmp.path, kInstanceLockName);
    ASSERT_TRUE(is_guard(first));
    EXPECT_EQ(std::get<SingleInstanceGuard>(first).path(), tmp.path / "Tolvane_Setup_v7_D9A1F3B.lock");
    // This attempt comes from the process that already holds the lock. A lock owned per process,
    // such as a POSIX record lock, would let it through.
    EXPECT_TRUE(is_running(SingleInstanceGuard::acquire_in(tmp.path, kInstanceLockName)));
    // Another name is another lock.
    EXPECT_TRUE(is_guard(SingleInstanceGuard::acquire_in(tmp.path, "Other_App")));

    std::get<SingleInstanceGuard>(first).release();
    auto again = SingleInstanceGuard::acquire_in(tmp.path, kInstanceLockName);
    EXPECT_TRUE(is_guard(again));
    // A moved guard keeps the lock; the moved-from one releases nothing.
    SingleInstanceGuard moved = std::move(std::get<SingleInstanceGuard>(again));
    EXPECT_TRUE(is_running(SingleInstanceGuard::acquire_in(tmp.path, kInstanceLockName)));
}

TEST(SingleInstanceGuard, LockOfAProcessThatDiedIsFree) {
    TempFolder tmp;
    // The child reports through this pipe once it has tried the lock, so the parent does not race
    // it.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto guard = SingleInstanceGuard::acquire_in(tmp.path, kInstanceLockName);
        // A gtest assertion here would fail only in the child's copy of the test, so the result
        // travels to the parent as one byte.
        char ok = is_guard(guard) ? '1' : '0';
        [[maybe_unused]] auto n = ::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char ok = 0;
    // Blocks until the child has its answer. Without this wait the parent could take the lock
    // first.
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');
    EXPECT_TRUE(is_running(SingleInstanceGuard::acquire_in(tmp.path, kInstanceLockName)));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    // SIGKILL runs no destructor, so the child never released its guard. waitpid has returned, so
    // the system has already closed the child's descriptors, and whatever file is left must not
    // count as a held lock.
    EXPECT_TRUE(is_guard(SingleInstanceGuard::acquire_in(tmp.path, kInstanceLockName)));
}

TEST(SingleInstanceGuard, UncreatableLockIsItsOwnError) {
    TempFolder tmp;
    // acquire_in does not make a missing folder; it reports the failure with the lock's path in
    // the message.
    auto outcome = SingleInstanceGuard::acquire_in(tmp.path / "missing", kInstanceLockName);
    auto* failed = std::get_if<SingleInstanceGuard::LockFailed>(&outcome);
    ASSERT_NE(failed, nullptr);
    EXPECT_NE(failed->message.find("missing/Tolvane_Setup_v7_D9A1F3B.lock"), std::string::npos) << failed->message;
    EXPECT_EQ(failed->message.find("Another instance"), std::string::npos);

    // A link planted where the lock file goes is not followed.
    std::filesystem::create_symlink(tmp.path / "elsewhere", tmp.path / "Tolvane_Setup_v7_D9A1F3B.lock");
    EXPECT_TRUE(std::holds_alternative<SingleInstanceGuard::LockFailed>(
        SingleInstanceGuard::acquire_in(tmp.path, kInstanceLockName)));
    // The link dangles, so opening the lock through it with creation allowed would have made this
    // file.
    EXPECT_FALSE(std::filesystem::exists(tmp.path / "elsewhere"));
}

TEST(SingleInstanceGuard, LockFolderIsRuntimeDirElseConfigFolder) {
    TempFolder tmp;
    std::filesystem::create_directory(tmp.path / "run");
    {
        ScopedEnv runtime("XDG_RUNTIME_DIR", (tmp.path / "run").c_str());
        // Set although the runtime folder is used, because acquire also takes a lock under the
        // configuration folder and must not touch the user's own.
        ScopedEnv config("XDG_CONFIG_HOME", (tmp.path / "cfg").c_str());
        EXPECT_EQ(tolvane::platform::instance_lock_dir(), tmp.path / "run");
        auto guard = SingleInstanceGuard::acquire(kInstanceLockName);
        ASSERT_TRUE(is_guard(guard));
        EXPECT_TRUE(std::filesystem::exists(tmp.path / "run" / "Tolvane_Setup_v7_D9A1F3B.lock"));
    }
    {
        ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
        ScopedEnv config("XDG_CONFIG_HOME", (tmp.path / "cfg").c_str());
        // Shares "cfg" with the block above, so it succeeds only because that block's guard let go
        // when it was destroyed.
        auto guard = SingleInstanceGuard::acquire(kInstanceLockName);
        ASSERT_TRUE(is_guard(guard));
        EXPECT_EQ(std::get<SingleInstanceGuard>(guard).path(),
                  tmp.path / "cfg" / "tolvane" / "Tolvane_Setup_v7_D9A1F3B.lock");
        struct stat st {};
        ASSERT_EQ(::stat((tmp.path / "cfg" / "tolvane").c_str(), &st), 0);
        // The test never makes "cfg" itself; acquire creates the folder and keeps it closed to
        // others.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
}

TEST(SingleInstanceGuard, TwoRuntimeFoldersOverOneConfigurationAreOneInstance) {
    TempFolder tmp;
    for (const char* dir : {"run1", "run2", "run3"}) std::filesystem::create_directory(tmp.path / dir);
    ScopedEnv config("XDG_CONFIG_HOME", (tmp.path / "cfg").c_str());
    // Held by pointer: GCC 12 takes an optional emplaced after a reset for a maybe-uninitialized read.
    auto runtime = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", (tmp.path / "run1").c_str());
    auto first = SingleInstanceGuard::acquire(kInstanceLockName);
    ASSERT_TRUE(is_guard(first));

    // Reset comes before the new value is built. A plain assignment would build the new one first
    // and then destroy the old one, whose restore would undo the new setting.
    runtime.reset();
    runtime = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", (tmp.path / "run2").c_str());
    // Nothing holds a lock in run2, so this answer can only come from the lock under "cfg".
    EXPECT_TRUE(is_running(SingleInstanceGuard::acquire(kInstanceLockName)));
    runtime.reset();
    runtime = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", nullptr);
    EXPECT_TRUE(is_running(SingleInstanceGuard::acquire(kInstanceLockName)));

    // Another configuration is another instance; and the first one's exit frees both locks.
    {
        // XDG_RUNTIME_DIR is still unset here, so the configuration folder is the only thing that
        // differs from the attempt just refused.
        ScopedEnv other_config("XDG_CONFIG_HOME", (tmp.path / "cfg2").c_str());
        EXPECT_TRUE(is_guard(SingleInstanceGuard::acquire(kInstanceLockName)));
    }
    std::get<SingleInstanceGuard>(first).release();
    runtime.reset();
    runtime = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", (tmp.path / "run3").c_str());
    // run3 has not been used before, so success here shows that release freed the lock under
    // "cfg".
    EXPECT_TRUE(is_guard(SingleInstanceGuard::acquire(kInstanceLockName)));
}
