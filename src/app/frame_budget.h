#pragma once
// Long result lists (data load, CSV reload, resumed downloads) are applied within a time budget
// per record and frame; what is left waits for the next frame.
#include <chrono>

#include "tasks/runtime/runtime.h"

namespace tolvane::app {

inline constexpr std::chrono::milliseconds kCollectBudget{8};

class FrameBudget {
public:
    explicit FrameBudget(const tasks::Clock& clock, std::chrono::milliseconds budget = kCollectBudget)
        : m_clock(clock), m_deadline(clock.now() + budget) {}
    // True once the budget has run out; check it after each applied item.
    bool exhausted() const { return m_clock.now() >= m_deadline; }

private:
    const tasks::Clock& m_clock;
    tasks::SteadyTime m_deadline;
};

}  // namespace tolvane::app
