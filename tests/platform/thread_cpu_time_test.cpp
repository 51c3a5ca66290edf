// A thread's processor time counts its own work only: not another thread's, not time spent
// waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/thread_cpu_time.h"

namespace tolvane::platform {
namespace {

using namespace std::chrono_literals;

// Spins on the calling thread until its processor time has grown by `amount` (bounded by a minute
// of wall time); the growth seen.
std::chrono::nanoseconds spin_for(std::chrono::nanoseconds amount) {
    const auto from = thread_cpu_time();
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    std::atomic<unsigned long> spins{0};
    while (thread_cpu_time() - from < amount && std::chrono::steady_clock::now() < give_up)
        spins.fetch_add(1, std::memory_order_relaxed);
    return thread_cpu_time() - from;
}

TEST(ThreadCpuTime, CountsTheCallingThreadsWorkAlone) {
    EXPECT_GE(spin_for(20ms), 20ms);

    // While another thread works 200 ms and this one waits for it, this one's time hardly moves.
    const auto before = thread_cpu_time();
    std::chrono::nanoseconds other{};
    std::thread worker([&] { other = spin_for(200ms); });
    worker.join();
    const auto waited = thread_cpu_time() - before;
    EXPECT_GE(other, 200ms);
    EXPECT_LT(waited, 100ms);
}

}  // namespace
}  // namespace tolvane::platform
