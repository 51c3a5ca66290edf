/*
 * Lowers the calling thread by adding to its current nice value on Linux, or by setting one of two
 * fixed levels on Windows.
 */
#include "platform/process/thread_priority.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace tolvane::platform {

void lower_thread_priority(int nice) {
    if (nice <= 0) return;
#ifdef _WIN32
    ::SetThreadPriority(::GetCurrentThread(), nice >= 10 ? THREAD_PRIORITY_LOWEST : THREAD_PRIORITY_BELOW_NORMAL);
#else
    // Per thread on Linux; lowering needs no privilege.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    // A nice value of -1 is a valid result, so only errno, cleared beforehand, tells a failure
    // apart.
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, tid);
    if (errno == 0) ::setpriority(PRIO_PROCESS, tid, now + nice);
#endif
}

}  // namespace tolvane::platform
