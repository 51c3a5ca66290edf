#pragma once
// The one bounded wait of the tests: a step (a whole frame, the collection steps of a job family,
// or nothing) is repeated until a condition holds, with a short real pause between rounds while
// jobs work on their own threads. A round may also move the injected clock, so that jobs asleep
// on the fake sleeper wake. Reaching the bound fails the test and names what was waited for.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <source_location>
#include <string_view>
#include <thread>
#include <utility>

#include "tasks/runtime/runtime.h"

namespace tolvane::testing {

struct Bound {
    std::chrono::milliseconds limit = std::chrono::seconds(30);  // real time
    std::chrono::milliseconds pause = std::chrono::milliseconds(1);
    // When set, each round moves this clock on by `tick`; with `only_while_asleep`, only in
    // rounds where a job sleeps on that sleeper.
    std::shared_ptr<tasks::FakeClock> clock;
    std::chrono::milliseconds tick{0};
    std::shared_ptr<tasks::FakeSleeper> only_while_asleep;

    static Bound within(std::chrono::milliseconds limit) {
        Bound b;
        b.limit = limit;
        return b;
    }
    Bound advancing(std::shared_ptr<tasks::FakeClock> by_clock, std::chrono::milliseconds each_round,
                    std::shared_ptr<tasks::FakeSleeper> while_asleep_on = nullptr) const {
        Bound b = *this;
        b.clock = std::move(by_clock);
        b.tick = each_round;
        b.only_while_asleep = std::move(while_asleep_on);
        return b;
    }
};

// Runs `step`, then looks at `done`, until it holds: true then. False, with a test failure at the
// caller's line naming `what`, once the bound has passed.
template <class Step, class Done>
bool run_until(std::string_view what, Step&& step, Done&& done, const Bound& bound = {},
               std::source_location where = std::source_location::current()) {
    const auto give_up = std::chrono::steady_clock::now() + bound.limit;
    for (;;) {
        step();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > give_up) {
            ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
                << "gave up after " << bound.limit.count() << " ms waiting for: " << what;
            return false;
        }
        if (bound.clock && (!bound.only_while_asleep || bound.only_while_asleep->waiting() > 0))
            bound.clock->advance(bound.tick);
        std::this_thread::sleep_for(bound.pause);
    }
}

// The same with no step: waits for what other threads do.
template <class Done>
bool wait_until(std::string_view what, Done&& done, const Bound& bound = {},
                std::source_location where = std::source_location::current()) {
    return run_until(
        what, [] {}, std::forward<Done>(done), bound, where);
}

}  // namespace tolvane::testing
