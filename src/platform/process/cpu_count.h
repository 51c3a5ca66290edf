#pragma once
// How many threads a parallel step should use at most.

namespace tolvane::platform {

// The CPUs this process may run on (its affinity mask, so that a process held to one core
// by taskset or a container runs one thread), at least 1.
unsigned usable_cpu_count();

}  // namespace tolvane::platform
