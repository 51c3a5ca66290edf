#pragma once
// The processor time the calling thread has used, for frame records that must tell the thread's
// own work from the time it waited for a core.
#include <chrono>

namespace tolvane::platform {

// User and system time of the calling thread since it started; zero when the system cannot say.
std::chrono::nanoseconds thread_cpu_time();

}  // namespace tolvane::platform
