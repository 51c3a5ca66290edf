#include "platform/process/cpu_count.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

#include <algorithm>
#include <thread>

namespace tolvane::platform {

unsigned usable_cpu_count() {
#ifdef _WIN32
    // Only the processors of the process's affinity mask, as on Linux.
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0) {
        unsigned count = 0;
        for (DWORD_PTR m = process_mask; m != 0; m &= m - 1) ++count;
        // A mask covers one processor group; beyond 64 processors count them all.
        if (count < 64) return count;
    }
    const DWORD active = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    if (active > 0) return static_cast<unsigned>(active);
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    return std::max<unsigned>(1u, static_cast<unsigned>(info.dwNumberOfProcessors));
#else
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    return std::max(1u, std::thread::hardware_concurrency());
#endif
}

}  // namespace tolvane::platform
