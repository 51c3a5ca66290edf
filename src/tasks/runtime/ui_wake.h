#pragma once
// A job that leaves a result wakes the UI loop, so the result is applied within a frame without
// any input. The program installs the hook (it posts an empty window event); without one,
// waking does nothing. Safe from any thread.
#include <functional>

namespace tolvane::tasks {

void set_ui_wake_hook(std::function<void()> hook);
void wake_ui();

}  // namespace tolvane::tasks
