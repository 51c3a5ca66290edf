/*
 * Asks the system for the calling thread's own processor time and turns the answer into
 * nanoseconds.
 */
#include "platform/thread_cpu_time.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

namespace tolvane::platform {

std::chrono::nanoseconds thread_cpu_time() {
#ifdef _WIN32
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user)) return {};
    // A FILETIME holds a 64-bit count in two 32-bit halves: high 1 and low 5 make 4294967296 + 5 =
    // 4294967301 ticks.
    auto ticks = [](const FILETIME& t) {
        return (static_cast<long long>(t.dwHighDateTime) << 32) | static_cast<long long>(t.dwLowDateTime);
    };
    // In units of 100 ns.
    return std::chrono::nanoseconds((ticks(kernel) + ticks(user)) * 100);
#else
    timespec ts{};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return {};
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
#endif
}

}  // namespace tolvane::platform
