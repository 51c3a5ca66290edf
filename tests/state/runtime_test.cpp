// The job runtime: pools, limits without parked threads, cancellable sleeps, fake time, slots.
#include "tasks/runtime/runtime.h"
#include "support/run_until.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif
#ifndef _WIN32
#include <sys/syscall.h>
#endif
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include "tasks/runtime/job_slot.h"

namespace tolvane::tasks {
namespace {

using namespace std::chrono_literals;

// Waits on other threads get two seconds of real time.
const testing::Bound kShortWait = testing::Bound::within(2s);

// Jobs park on the gate until the test opens it. (Not std::latch: its wait can miss the wake-up
// with GCC 12 on Windows.)
struct Gate {
    // `m` guards `open`, which only goes from false to true: once released, a gate lets later
    // waiters straight through, so jobs that start after the release don't block.
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void wait() {
        std::unique_lock lock(m);
        // The predicate covers a release that came before the wait, and wake-ups without a
        // release.
        cv.wait(lock, [&] { return open; });
    }
    bool is_open() {
        std::lock_guard lock(m);
        return open;
    }
    void release() {
        {
            // The flag changes under the lock, so a waiter that has just seen it false is already
            // blocked on `cv` when the notify comes. The lock ends with the inner scope, before
            // the notify, so woken threads can take it at once.
            std::lock_guard lock(m);
            open = true;
        }
        cv.notify_all();
    }
};

TEST(Runtime, SemaphoreLimitsHowManyJobsWorkAtOnce) {
    Runtime rt;
    auto sem = AsyncSemaphore::create(20);
    Gate gate;
    std::atomic<int> active{0}, peak{0}, finished{0};
    for (int i = 0; i < 45; ++i) {
        rt.spawn_limited(sem, [&](std::stop_token) {
            int now = ++active;
            int seen = peak.load();
            // Raises `peak` to `now` unless another job has recorded more. A failed exchange
            // reloads `seen`: with now = 7 and seen = 5, if another job stores 9 first, `seen`
            // becomes 9 and the loop ends without lowering the peak.
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {}
            gate.wait();
            --active;
            ++finished;
        });
    }
    ASSERT_TRUE(testing::wait_until(
        "twenty jobs active", [&] { return active.load() == 20; }, kShortWait));
    // Reaching 20 doesn't yet show that a 21st job stays out, so the pause gives one time to
    // start. `peak`, checked at the end, catches an overrun at any later moment too.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(active.load(), 20) << "the other 25 must wait for a permit";
    EXPECT_EQ(sem->available(), 0u);
    gate.release();
    ASSERT_TRUE(testing::wait_until(
        "all 45 jobs finished", [&] { return finished.load() == 45; }, kShortWait));
    EXPECT_EQ(peak.load(), 20);
    // `finished` is raised inside the job body, so the last permits can still be out when it
    // reaches 45. That is why the count is waited for and not checked at once.
    EXPECT_TRUE(testing::wait_until(
        "every permit back", [&] { return sem->available() == 20; }, kShortWait))
        << "every permit comes back";
}

TEST(Runtime, JobsWaitingForAPermitHoldNoThread) {
    // Two worker threads only: if waiting jobs parked a thread, the free-running job could not run.
    Runtime rt(Runtime::Options{.worker_threads = 2, .blocking_threads = 1});
    auto sem = AsyncSemaphore::create(1);
    Gate gate;
    std::atomic<int> limited_done{0};
    for (int i = 0; i < 5; ++i) {
        // One job takes the single permit and blocks one of the two workers at the gate. The other
        // four must queue without a thread, or the second worker would be blocked as well.
        rt.spawn_limited(sem, [&](std::stop_token) {
            gate.wait();
            ++limited_done;
        });
    }
    Gate free_ran;
    rt.spawn([&](std::stop_token) { free_ran.release(); });
    std::atomic<bool> disk_ran{false};
    // Goes to the one blocking thread, which must be free although a worker is held at the gate.
    rt.spawn_blocking([&](std::stop_token) { disk_ran = true; });
    EXPECT_TRUE(testing::wait_until(
        "the unlimited job run", [&] { return free_ran.is_open(); }, kShortWait));
    EXPECT_TRUE(testing::wait_until(
        "the disk job run", [&] { return disk_ran.load(); }, kShortWait));
    // Still zero here, so both free jobs ran while all five limited ones were held back and not
    // after them.
    EXPECT_EQ(limited_done.load(), 0);
    gate.release();
    EXPECT_TRUE(testing::wait_until(
        "the five limited jobs done", [&] { return limited_done.load() == 5; }, kShortWait));
}

TEST(Runtime, ShutdownInterruptsSleepsAndDropsQueuedJobs) {
    // Held by pointer so that the test can destroy the runtime before its last check, while the
    // variables its jobs refer to are still alive.
    auto rt = std::make_unique<Runtime>(Runtime::Options{.worker_threads = 1, .blocking_threads = 1});
    std::atomic<int> woke_early{0};
    std::atomic<bool> queued_ran{false};
    Gate sleeping;
    rt->spawn([&](std::stop_token stop) {
        sleeping.release();
        // `sleep_for` returns false when the stop cuts it short, so only an interrupted sleep
        // counts.
        if (!rt->sleep_for(std::chrono::minutes(10), stop)) ++woke_early;
    });
    rt->spawn([&](std::stop_token) { queued_ran = true; });  // behind the sleeper on the one thread
    // The sleeper must have started before the shut-down. Were it still queued, it could be
    // dropped like the job behind it, and `woke_early` would stay 0.
    sleeping.wait();
    auto t0 = std::chrono::steady_clock::now();
    rt->shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    // Read without waiting: `shutdown` has to return only after the running job has ended.
    EXPECT_EQ(woke_early.load(), 1);
    EXPECT_FALSE(queued_ran.load());
    rt->spawn([&](std::stop_token) { queued_ran = true; });  // after shut-down: dropped
    rt.reset();
    EXPECT_FALSE(queued_ran.load());
}

TEST(Runtime, AThrowingJobDoesNotTakeItsThreadDown) {
    // With a single worker, the second job depends on the pool surviving the first one's
    // exception. An exception that leaves a thread's function would end the whole process through
    // std::terminate.
    Runtime rt(Runtime::Options{.worker_threads = 1});
    rt.spawn([](std::stop_token) { throw std::runtime_error("boom"); });
    std::atomic<bool> next_ran{false};
    rt.spawn([&](std::stop_token) { next_ran = true; });
    EXPECT_TRUE(testing::wait_until(
        "the next job run", [&] { return next_ran.load(); }, kShortWait));
}

// Background threads run lower than the thread that made the runtime, each pool alike, and so do
// threads a job starts; a runtime without the option leaves them level.
// Reads each thread's nice value (Linux); Windows threads have priorities.
#ifndef _WIN32
TEST(Runtime, BackgroundThreadsRunAsLowAsAsked) {
    const auto nice_of_this_thread = [] {
        errno = 0;
        // On Linux the nice value belongs to each thread, so the kernel's thread id is passed, not
        // the process id.
        return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
    };
    const int ui = nice_of_this_thread();
    for (int asked : {0, 3}) {
        Runtime runtime(Runtime::Options{.worker_threads = 2, .blocking_threads = 2, .background_nice = asked});
        // -100 lies outside the nice range of -20 to 19, so a value that was never stored can't
        // pass for a measured one.
        std::atomic<int> worker{-100}, blocking{-100}, started{-100};
        std::latch done(2);
        runtime.spawn([&](std::stop_token) {
            worker = nice_of_this_thread();
            done.count_down();
        });
        runtime.spawn_blocking([&](std::stop_token) {
            blocking = nice_of_this_thread();
            // A new thread inherits the nice value of the thread that starts it. The join makes
            // sure `started` is stored before the latch counts down.
            std::thread([&] { started = nice_of_this_thread(); }).join();
            done.count_down();
        });
        done.wait();
        // Linux caps nice at 19: starting from 18 and asking for 3 gives 19, not 21.
        const int expected = std::min(ui + asked, 19);
        EXPECT_EQ(worker.load(), expected) << asked;
        EXPECT_EQ(blocking.load(), expected) << asked;
        EXPECT_EQ(started.load(), expected) << asked;
        EXPECT_EQ(nice_of_this_thread(), ui) << "the UI thread stays where it was";
    }
}
#endif

TEST(Sleepers, RealSleeperStopsEarlyAndSleepsOtherwise) {
    RealSleeper sleeper;
    std::stop_source stop;
    // Declared after `stop`, so it is joined before the stop source is destroyed.
    std::jthread stopper([&] {
        std::this_thread::sleep_for(40ms);
        stop.request_stop();
    });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(sleeper.sleep_for(std::chrono::minutes(5), stop.get_token()));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_FALSE(sleeper.sleep_for(1ms, stop.get_token())) << "an already raised stop returns at once";

    t0 = std::chrono::steady_clock::now();
    // An empty token can never be stopped, so the sleep must run its full length and return true.
    EXPECT_TRUE(sleeper.sleep_for(30ms, {}));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 30ms);
}

TEST(Sleepers, ManualFakeSleeperWaitsForTheClock) {
    auto clock = std::make_shared<FakeClock>();
    auto sleeper = std::make_shared<FakeSleeper>(clock, FakeSleeper::Mode::Manual);
    Runtime rt(Runtime::Options{.clock = clock, .sleeper = sleeper});
    std::atomic<int> wakes{0};
    rt.spawn([&](std::stop_token stop) {
        // An import-watch style schedule.
        for (Millis wait : {5000ms, 15000ms}) {
            if (rt.sleep_for(wait, stop)) ++wakes;
        }
    });
    // The clock may move only once the job is asleep, so that the 5000 ms count from the starting
    // time.
    ASSERT_TRUE(testing::wait_until(
        "one job asleep", [&] { return sleeper->waiting() == 1; }, kShortWait));
    clock->advance(4999ms);
    // Real time, not fake: it gives a job woken 1 ms too early the chance to show itself.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(wakes.load(), 0);
    clock->advance(1ms);
    // Waits for the second sleep as well as the first wake. Advancing between the two would move
    // the clock before the 15000 ms sleep had begun.
    ASSERT_TRUE(testing::wait_until(
        "one wake and the next sleep", [&] { return wakes.load() == 1 && sleeper->waiting() == 1; }, kShortWait));
    clock->advance(15000ms);
    ASSERT_TRUE(testing::wait_until(
        "the second wake", [&] { return wakes.load() == 2; }, kShortWait));
    EXPECT_EQ(sleeper->sleeps(), (std::vector<Millis>{5000ms, 15000ms}));
}

TEST(Sleepers, InstantFakeSleeperMovesTheClock) {
    auto clock = std::make_shared<FakeClock>();
    // Without a mode argument the sleeper doesn't wait: each sleep moves the shared clock by its
    // length and returns, here 10000 + 727 = 10727 ms.
    FakeSleeper sleeper(clock);
    SteadyTime t0 = clock->now();
    EXPECT_TRUE(sleeper.sleep_for(10000ms, {}));
    EXPECT_TRUE(sleeper.sleep_for(727ms, {}));
    EXPECT_EQ(clock->now() - t0, 10727ms);
    std::stop_source stopped;
    stopped.request_stop();
    // A stop raised beforehand returns false and leaves the clock where it was.
    EXPECT_FALSE(sleeper.sleep_for(5ms, stopped.get_token()));
    EXPECT_EQ(clock->now() - t0, 10727ms);
}

TEST(JobRecords, SlotIsFilledByTheJobAndTakenOnce) {
    auto slot = make_job_slot<std::vector<int>>();
    EXPECT_FALSE(slot->ready());
    EXPECT_FALSE(slot->take().has_value());
    Runtime rt;
    rt.spawn([slot](std::stop_token) { slot->put_value({1, 2, 3}); });
    ASSERT_TRUE(testing::wait_until(
        "the slot filled", [&] { return slot->ready(); }, kShortWait));
    auto taken = slot->take();
    // The result has two layers: the outer one tells whether the job has answered at all, the
    // inner one whether the answer is a value or an error.
    ASSERT_TRUE(taken.has_value());
    ASSERT_TRUE(taken->has_value());
    EXPECT_EQ(taken->value(), (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(slot->ready()) << "taking empties the slot";

    auto text_slot = make_job_slot<std::string>();
    text_slot->put_value("first");
    text_slot->put_error("Connection not found");  // a second write replaces the first
    auto outcome = text_slot->take();
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->has_value());
    EXPECT_EQ(outcome->error(), "Connection not found");
}

// Whatever a job body throws ends in its slot, worded as the slot's collector expects.
TEST(JobRecords, ThrownFailuresEndInTheSlotInEitherWording) {
    struct Case {
        const char* name;
        void (*work)();
        ErrorWording wording;
        const char* error;
    };
    // Three kinds of failure, each in both wordings. std::bad_alloc is itself a std::exception but
    // has its own text, the same in both wordings, so it has to be told apart first. The thrown
    // int is no std::exception and carries no message to quote.
    const Case cases[] = {
        {"memory, could not", [] { throw std::bad_alloc(); }, ErrorWording::CouldNot,
         "Not enough memory to read the log"},
        {"memory, reason only", [] { throw std::bad_alloc(); }, ErrorWording::ReasonOnly,
         "Not enough memory to read the log"},
        {"exception, could not", [] { throw std::runtime_error("disk full"); }, ErrorWording::CouldNot,
         "Could not read the log: disk full"},
        {"exception, reason only", [] { throw std::runtime_error("disk full"); }, ErrorWording::ReasonOnly,
         "disk full"},
        {"other, could not", [] { throw 7; }, ErrorWording::CouldNot, "Could not read the log: unexpected failure"},
        {"other, reason only", [] { throw 7; }, ErrorWording::ReasonOnly,
         "Unexpected failure while trying to read the log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobSlot<int> slot;
        fill_or_error(slot, "read the log", c.work, c.wording);
        auto outcome = slot.take();
        ASSERT_TRUE(outcome.has_value()) << "the job ends with an answer";
        ASSERT_FALSE(outcome->has_value());
        EXPECT_EQ(outcome->error(), c.error);
    }
    JobSlot<int> slot;
    // The body fills the slot itself. Since a later write replaces an earlier one, `fill_or_error`
    // must write nothing after a body that returns normally.
    fill_or_error(slot, "read the log", [&] { slot.put_value(4); });
    auto outcome = slot.take();
    ASSERT_TRUE(outcome.has_value() && outcome->has_value());
    EXPECT_EQ(outcome->value(), 4) << "a body that ends well leaves its own answer";
}

TEST(JobRecords, ProgressCountsFromManyThreads) {
    auto progress = std::make_shared<JobProgress>(0);
    {
        // The inner scope joins all eight threads at its end, so `finish` and the snapshot come
        // after the last count.
        std::vector<std::jthread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([progress, t] {
                // Each thread adds its share before counting it, while others are already
                // counting: 8 × 500 = 4000 for both total and done, with no update lost.
                progress->add_total(500);
                for (int i = 0; i < 500; ++i) progress->advance("T" + std::to_string(t));
            });
        }
    }
    progress->finish();
    JobProgress::Snapshot s = progress->snapshot();
    EXPECT_EQ(s.done, 4000u);
    EXPECT_EQ(s.total, 4000u);
    EXPECT_TRUE(s.finished);
    // Which thread advanced last is open, so only the common first letter of the labels is
    // checked.
    EXPECT_EQ(s.label.substr(0, 1), "T");
    progress->add_total(1);  // a task joining reopens the job
    EXPECT_FALSE(progress->snapshot().finished);
}

TEST(JobRecords, CancelFlagIsPerLaunch) {
    SharedCancelFlag first = make_cancel_flag();
    first->raise();
    // Made after the first flag was raised, so a flag shared between launches would show up as
    // raised here.
    SharedCancelFlag second = make_cancel_flag();
    EXPECT_TRUE(first->raised());
    EXPECT_FALSE(second->raised()) << "a new launch starts lowered";
}

TEST(JobRecords, LateResultsOfSupersededOrStoppedLaunchesAreDropped) {
    auto gens = std::make_shared<Generations>();
    Generations::Ticket a1 = gens->begin("TASK_A");
    Generations::Ticket b1 = gens->begin("TASK_B");
    EXPECT_TRUE(gens->is_current("TASK_A", a1));
    // Beginning the same key again makes the newer ticket the current one, so a late result that
    // still carries `a1` can be recognised and dropped.
    Generations::Ticket a2 = gens->begin("TASK_A");  // re-download of A
    EXPECT_FALSE(gens->is_current("TASK_A", a1));
    EXPECT_TRUE(gens->is_current("TASK_A", a2));
    EXPECT_TRUE(gens->is_current("TASK_B", b1)) << "keys are independent";
    EXPECT_FALSE(gens->is_current("TASK_B", a2)) << "tickets are unique across keys";
    // Ends the current launch without beginning another, so `b1` goes stale although no newer
    // ticket replaced it.
    gens->invalidate("TASK_B");  // Stop
    EXPECT_FALSE(gens->is_current("TASK_B", b1));
}

}  // namespace
}  // namespace tolvane::tasks
