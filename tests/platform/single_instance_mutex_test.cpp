// Windows keeps one instance per user session with a named mutex (Linux's lock file is tested in
// single_instance_test.cpp). Other programs find the instance by this name, so it is checked as
// the system sees it.
#ifdef _WIN32
#include "platform/process/single_instance.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <utility>

namespace {

using tolvane::platform::kInstanceLockName;
using tolvane::platform::SingleInstanceGuard;

constexpr const wchar_t* kMutexName = L"Local\\Tolvane_Setup_v7_D9A1F3B";

bool mutex_exists(const wchar_t* name) {
    HANDLE handle = OpenMutexW(SYNCHRONIZE, FALSE, name);
    if (!handle) return false;
    CloseHandle(handle);
    return true;
}

bool is_guard(const SingleInstanceGuard::Outcome& o) { return std::holds_alternative<SingleInstanceGuard>(o); }
bool is_running(const SingleInstanceGuard::Outcome& o) {
    return std::holds_alternative<SingleInstanceGuard::AlreadyRunning>(o);
}

TEST(SingleInstanceMutex, NamedInTheSessionAndHeldUntilReleased) {
    ASSERT_FALSE(mutex_exists(kMutexName));
    auto first = SingleInstanceGuard::acquire(kInstanceLockName);
    ASSERT_TRUE(is_guard(first));
    EXPECT_TRUE(mutex_exists(kMutexName));
    EXPECT_TRUE(is_running(SingleInstanceGuard::acquire(kInstanceLockName)));
    // Another name is another instance.
    EXPECT_TRUE(is_guard(SingleInstanceGuard::acquire("Other_App")));

    // A moved guard keeps the mutex; the moved-from one releases nothing.
    SingleInstanceGuard moved = std::move(std::get<SingleInstanceGuard>(first));
    std::get<SingleInstanceGuard>(first).release();
    EXPECT_TRUE(is_running(SingleInstanceGuard::acquire(kInstanceLockName)));

    moved.release();
    EXPECT_FALSE(mutex_exists(kMutexName));
    EXPECT_TRUE(is_guard(SingleInstanceGuard::acquire(kInstanceLockName)));
}

}  // namespace
#endif
