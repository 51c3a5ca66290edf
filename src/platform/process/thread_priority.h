#pragma once
// Lowering the calling thread's scheduling priority, for background work that must not slow the
// window down.
namespace tolvane::platform {

// Runs the calling thread `nice` steps lower (a Linux nice increment, 1..19) than it ran; 0 or
// less leaves it as it is. On Windows: below normal up to 9, lowest from 10. Threads the calling
// thread starts later inherit the level on Linux, not on Windows.
void lower_thread_priority(int nice);

}  // namespace tolvane::platform
