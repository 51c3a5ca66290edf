// The per-record collection budget and the wake-up a finished job sends to the UI loop.
#include "app/frame_budget.h"

#include <gtest/gtest.h>

#include <atomic>

#include "tasks/runtime/job_slot.h"
#include "tasks/runtime/ui_wake.h"

namespace tolvane::app {
namespace {

using namespace std::chrono_literals;

TEST(FrameBudget, RunsOutAfterItsTime) {
    tasks::FakeClock clock;
    FrameBudget budget(clock);
    EXPECT_FALSE(budget.exhausted());
    clock.advance(7ms);
    EXPECT_FALSE(budget.exhausted());
    clock.advance(1ms);
    EXPECT_TRUE(budget.exhausted());
}

TEST(UiWake, FillingASlotWakesTheLoopOnce) {
    std::atomic<int> wakes{0};
    tasks::set_ui_wake_hook([&] { ++wakes; });
    auto slot = tasks::make_job_slot<int>();
    EXPECT_EQ(wakes.load(), 0);
    slot->put_value(3);
    EXPECT_EQ(wakes.load(), 1);
    tasks::set_ui_wake_hook(nullptr);
    slot->put_error("late");
    EXPECT_EQ(wakes.load(), 1);
}

}  // namespace
}  // namespace tolvane::app
