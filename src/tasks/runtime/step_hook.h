#pragma once
// Named points inside a job where a test may stop the process (a kill in a forked child) to check
// what the next start finds. Production code passes no hook; reaching a point then costs nothing.
#include <functional>
#include <string_view>

namespace tolvane::tasks {

using StepHook = std::function<void(std::string_view point)>;

inline void reach(const StepHook& hook, std::string_view point) {
    if (hook) hook(point);
}

}  // namespace tolvane::tasks
