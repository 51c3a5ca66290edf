#pragma once
// The core a benchmark pins its one-core runs to: BENCH_ONE_CORE when set (a machine shared with
// other work gives each its own cores), else core 0.
#include <cstdlib>
#include <string>

namespace tolvane::bench {

inline std::string one_core() {
    const char* core = std::getenv("BENCH_ONE_CORE");
    return core != nullptr && *core != '\0' ? core : "0";
}

}  // namespace tolvane::bench
