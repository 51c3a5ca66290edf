#pragma once
// The cores a benchmark may use, and the one its one-core runs are pinned to: BENCH_ONE_CORE when
// set, else the last core of this process's affinity (so `taskset -c 4-7 scripts/bench` pins its
// one-core runs to core 7; the first cores are the likeliest to be busy with other work).
#include <sched.h>

#include <cstdlib>
#include <vector>

namespace tolvane::bench {

// The cores of this process's affinity, ascending; core 0 when it cannot be read.
inline std::vector<int> usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    }
    if (cpus.empty()) cpus.push_back(0);
    return cpus;
}

inline int one_core() {
    const char* core = std::getenv("BENCH_ONE_CORE");
    if (core != nullptr && *core != '\0') return std::atoi(core);
    return usable_cpus().back();
}

}  // namespace tolvane::bench
