#pragma once
// The background-job runtime: a worker pool for network jobs, a separate pool for blocking disk
// work, cancellable sleeps, and counting semaphores whose waiters do not occupy a thread. Jobs are
// plain functions given the runtime's stop token (raised at shut-down); they are never awaited or
// aborted by the UI and report only through their shared records (job_slot.h).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::tasks {

using SteadyTime = std::chrono::steady_clock::time_point;
using Millis = std::chrono::milliseconds;

class Clock {
public:
    virtual ~Clock() = default;
    virtual SteadyTime now() const = 0;
};

class Sleeper {
public:
    virtual ~Sleeper() = default;
    // Waits `duration`; returns false as soon as `stop` is requested (at once if it already is).
    virtual bool sleep_for(Millis duration, std::stop_token stop) = 0;
};

class RealClock final : public Clock {
public:
    SteadyTime now() const override { return std::chrono::steady_clock::now(); }
};

class RealSleeper final : public Sleeper {
public:
    bool sleep_for(Millis duration, std::stop_token stop) override;
};

// A clock that moves only when told. Thread-safe.
class FakeClock final : public Clock {
public:
    FakeClock() = default;
    SteadyTime now() const override;
    void advance(Millis by);
    // Wakes waiters of a ManualSleeper when time moves.
    void wait_until(SteadyTime deadline, std::stop_token stop) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable_any m_moved;
    SteadyTime m_now{std::chrono::hours(1)};
};

// Records every requested sleep. Instant mode moves the fake clock forward and returns at once;
// manual mode blocks until the test advances the clock past the deadline.
class FakeSleeper final : public Sleeper {
public:
    enum class Mode { Instant, Manual };
    explicit FakeSleeper(std::shared_ptr<FakeClock> clock, Mode mode = Mode::Instant)
        : m_clock(std::move(clock)), m_mode(mode) {}
    bool sleep_for(Millis duration, std::stop_token stop) override;
    std::vector<Millis> sleeps() const;
    std::size_t waiting() const;  // sleepers blocked right now (manual mode)

private:
    std::shared_ptr<FakeClock> m_clock;
    Mode m_mode;
    mutable std::mutex m_mutex;
    std::vector<Millis> m_sleeps;
    std::size_t m_waiting = 0;
};

using Job = std::function<void(std::stop_token)>;

// Threads are started on demand up to `max_threads` and kept until shut-down. `nice`: how much
// lower than the thread that made the pool its threads run (a nice increment; 0: level).
class ThreadPool {
public:
    ThreadPool(std::string name, std::size_t max_threads, std::stop_token stop, int nice = 0);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues the job; returns false (dropping it) after shut-down began.
    bool submit(Job job);
    // Stops taking jobs and drops the queued ones; running jobs go on.
    void close();
    // close(), then stops the idle threads and joins them all once their jobs end.
    void shutdown();

private:
    void run(std::stop_token stop);

    std::string m_name;
    std::size_t m_max_threads;
    std::stop_token m_stop;
    int m_nice = 0;
    mutable std::mutex m_mutex;
    std::condition_variable_any m_ready;
    std::deque<Job> m_queue;
    std::vector<std::jthread> m_threads;
    std::size_t m_idle = 0;
    bool m_closed = false;
};

// A counting semaphore for concurrency limits. `acquire` blocks (cancellably); `acquire_async`
// parks a callback that receives the permit when one frees, so a waiting job holds no thread.
class AsyncSemaphore : public std::enable_shared_from_this<AsyncSemaphore> {
public:
    // Returns its permit when destroyed.
    class Permit {
    public:
        Permit() = default;
        Permit(Permit&& other) noexcept : m_owner(std::move(other.m_owner)) {}
        Permit& operator=(Permit&& other) noexcept;
        Permit(const Permit&) = delete;
        Permit& operator=(const Permit&) = delete;
        ~Permit() { release(); }
        void release();
        explicit operator bool() const { return m_owner != nullptr; }

    private:
        friend class AsyncSemaphore;
        explicit Permit(std::shared_ptr<AsyncSemaphore> owner) : m_owner(std::move(owner)) {}
        std::shared_ptr<AsyncSemaphore> m_owner;
    };

    static std::shared_ptr<AsyncSemaphore> create(std::size_t permits);

    std::optional<Permit> acquire(std::stop_token stop);
    // Runs `on_granted` with a permit: at once on this thread when one is free, else later on the
    // thread that returns one. Waiters are served in arrival order.
    void acquire_async(std::function<void(Permit)> on_granted);
    std::size_t available() const;

private:
    explicit AsyncSemaphore(std::size_t permits) : m_available(permits) {}
    void give_back();

    mutable std::mutex m_mutex;
    std::condition_variable_any m_freed;
    std::size_t m_available;
    std::deque<std::function<void(Permit)>> m_waiters;
};

using SharedSemaphore = std::shared_ptr<AsyncSemaphore>;

// Held by App (std::shared_ptr) and shut down when the last owner lets go, which joins its
// threads: a job must therefore never own the runtime. A job that waits takes a copy of
// `sleeper()` and sleeps with the stop token it is given.
class Runtime {
public:
    struct Options {
        std::size_t worker_threads = 128;  // jobs block on the network, so the pool is wide
        std::size_t blocking_threads = 8;
        std::shared_ptr<Clock> clock;      // real when empty
        std::shared_ptr<Sleeper> sleeper;  // real when empty
        // The pools' threads run this much lower than the UI thread (a nice increment), so that
        // a long parse or write on a core the UI shares does not stretch its frames.
        int background_nice = 0;
    };

    Runtime() : Runtime(Options{}) {}
    explicit Runtime(Options options);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // A network job on the worker pool.
    void spawn(Job job);
    // A disk job (folder rescans, CSV reloads) on the blocking pool.
    void spawn_blocking(Job job);
    // Queues `job` on `semaphore` and runs it on the worker pool once it holds a permit; the permit
    // is returned when the job ends.
    void spawn_limited(const SharedSemaphore& semaphore, Job job);

    // Sleeps through the runtime's sleeper; false when `stop` or the runtime's shut-down interrupts.
    bool sleep_for(Millis duration, std::stop_token stop = {});
    SteadyTime now() const { return m_clock->now(); }
    const std::shared_ptr<Clock>& clock() const { return m_clock; }
    const std::shared_ptr<Sleeper>& sleeper() const { return m_sleeper; }
    std::stop_token stop_token() const { return m_stop.get_token(); }

    // Raises the stop token, drops queued jobs and waits for running ones. Idempotent.
    void shutdown();

private:
    std::stop_source m_stop;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<Sleeper> m_sleeper;
    // Shared so that permits granted after shut-down find a closed pool, not a dangling one.
    std::shared_ptr<ThreadPool> m_workers;
    std::shared_ptr<ThreadPool> m_blocking;
};

}  // namespace tolvane::tasks
