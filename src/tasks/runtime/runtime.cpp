/*
 * Runs jobs on two thread pools, hands out permits that limit how many run at once, and offers
 * sleeps that a stop request cuts short. Runtime queues a job in a ThreadPool, whose threads loop
 * in run() and take jobs from the front of the queue. A limited job first waits in an
 * AsyncSemaphore as a parked callback and enters the pool when a permit reaches it. Jobs of both
 * pools get the runtime's stop token, which shutdown() raises after closing the pools and before
 * joining their threads.
 */
#include "tasks/runtime/runtime.h"

#include <exception>

#include "logger/logger.h"
#include "platform/process/thread_priority.h"

namespace tolvane::tasks {
namespace {

constexpr const char* kTarget = "tolvane_setup::tasks::runtime";

// Runs a job so that nothing it throws leaves its thread.
void run_guarded(const std::string& pool, Job& job, std::stop_token stop) {
    try {
        job(stop);
    } catch (const std::exception& e) {
        LOG_ERROR(kTarget, "Background job on the {} pool failed: {}", pool, e.what());
    } catch (...) {
        LOG_ERROR(kTarget, "Background job on the {} pool failed", pool);
    }
}

}  // namespace

bool RealSleeper::sleep_for(Millis duration, std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // Returns true only when the stop was requested before the time ran out.
    bool stopped = cv.wait_for(lock, stop, duration, [] { return false; });
    // The predicate is constantly false, so the token decides the result: a full wait gives true,
    // and a stop gives false even if it arrives just as the time runs out.
    return !stopped && !stop.stop_requested();
}

SteadyTime FakeClock::now() const {
    std::lock_guard lock(m_mutex);
    return m_now;
}

void FakeClock::advance(Millis by) {
    {
        std::lock_guard lock(m_mutex);
        m_now += by;
    }
    m_moved.notify_all();
}

void FakeClock::wait_until(SteadyTime deadline, std::stop_token stop) const {
    std::unique_lock lock(m_mutex);
    m_moved.wait(lock, stop, [&] { return m_now >= deadline; });
}

bool FakeSleeper::sleep_for(Millis duration, std::stop_token stop) {
    {
        std::lock_guard lock(m_mutex);
        m_sleeps.push_back(duration);
    }
    if (stop.stop_requested()) return false;
    if (m_mode == Mode::Instant) {
        m_clock->advance(duration);
        return true;
    }
    // Fixed before m_waiting rises, so a test that sees waiting() reach 1 can advance the clock
    // and have all of it count: a 500 ms sleep ends after advances of 300 and 200.
    SteadyTime deadline = m_clock->now() + duration;
    {
        std::lock_guard lock(m_mutex);
        ++m_waiting;
    }
    m_clock->wait_until(deadline, stop);
    {
        std::lock_guard lock(m_mutex);
        --m_waiting;
    }
    return !stop.stop_requested();
}

std::vector<Millis> FakeSleeper::sleeps() const {
    std::lock_guard lock(m_mutex);
    return m_sleeps;
}

std::size_t FakeSleeper::waiting() const {
    std::lock_guard lock(m_mutex);
    return m_waiting;
}

ThreadPool::ThreadPool(std::string name, std::size_t max_threads, std::stop_token stop, int nice)
    : m_name(std::move(name)),
      m_max_threads(max_threads == 0 ? 1 : max_threads),
      m_stop(std::move(stop)),
      m_nice(nice) {}

ThreadPool::~ThreadPool() { shutdown(); }

bool ThreadPool::submit(Job job) {
    std::lock_guard lock(m_mutex);
    if (m_closed) return false;
    m_queue.push_back(std::move(job));
    // Grow while queued work outnumbers idle threads.
    if (m_queue.size() > m_idle && m_threads.size() < m_max_threads) {
        m_threads.emplace_back([this](std::stop_token st) { run(st); });
    }
    m_ready.notify_one();
    return true;
}

void ThreadPool::run(std::stop_token stop) {
    platform::lower_thread_priority(m_nice);
    std::unique_lock lock(m_mutex);
    while (true) {
        ++m_idle;
        // False means that a stop was requested and the queue is empty. With jobs left the wait
        // gives true even after a stop, so shutdown() has to empty the queue first.
        bool have = m_ready.wait(lock, stop, [&] { return !m_queue.empty(); });
        --m_idle;
        if (!have) return;  // shut-down
        Job job = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        run_guarded(m_name, job, m_stop);
        job = nullptr;  // releases what the job held (permits, slots) before taking the lock again
        lock.lock();
    }
}

void ThreadPool::close() {
    std::deque<Job> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        dropped.swap(m_queue);
    }
    // Destroyed outside the lock: dropping a permit may hand it to another waiter.
    dropped.clear();
}

void ThreadPool::shutdown() {
    close();
    std::vector<std::jthread> threads;
    {
        std::lock_guard lock(m_mutex);
        // Taken out under the lock but joined outside it, since run() needs m_mutex to finish. A
        // second call finds no threads to join.
        threads.swap(m_threads);
    }
    for (auto& t : threads) t.request_stop();
    threads.clear();  // joins
}

AsyncSemaphore::Permit& AsyncSemaphore::Permit::operator=(Permit&& other) noexcept {
    if (this != &other) {
        release();
        m_owner = std::move(other.m_owner);
    }
    return *this;
}

void AsyncSemaphore::Permit::release() {
    if (m_owner) {
        // Emptying m_owner first makes a second release() do nothing, and the local owner keeps
        // the semaphore alive while give_back() runs.
        std::shared_ptr<AsyncSemaphore> owner = std::move(m_owner);
        m_owner.reset();
        owner->give_back();
    }
}

std::shared_ptr<AsyncSemaphore> AsyncSemaphore::create(std::size_t permits) {
    return std::shared_ptr<AsyncSemaphore>(new AsyncSemaphore(permits));
}

std::optional<AsyncSemaphore::Permit> AsyncSemaphore::acquire(std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    if (!m_freed.wait(lock, stop, [&] { return m_available > 0; })) return std::nullopt;
    --m_available;
    return Permit(shared_from_this());
}

void AsyncSemaphore::acquire_async(std::function<void(Permit)> on_granted) {
    {
        std::lock_guard lock(m_mutex);
        if (m_available == 0 || !m_waiters.empty()) {
            m_waiters.push_back(std::move(on_granted));
            return;
        }
        --m_available;
    }
    // Called outside the lock, as the callback may drop its permit at once and give_back() locks
    // the same mutex.
    on_granted(Permit(shared_from_this()));
}

void AsyncSemaphore::give_back() {
    std::function<void(Permit)> next;
    {
        std::lock_guard lock(m_mutex);
        // With two callbacks parked and no permit free, two returns serve them both and
        // m_available stays 0; the next return raises it to 1 and can wake a blocked acquire().
        if (m_waiters.empty()) {
            ++m_available;
        } else {
            next = std::move(m_waiters.front());
            m_waiters.pop_front();
        }
    }
    if (next) {
        next(Permit(shared_from_this()));  // the permit passes on without being counted free
    } else {
        m_freed.notify_one();
    }
}

std::size_t AsyncSemaphore::available() const {
    std::lock_guard lock(m_mutex);
    return m_available;
}

Runtime::Runtime(Options options)
    : m_clock(options.clock ? std::move(options.clock) : std::make_shared<RealClock>()),
      m_sleeper(options.sleeper ? std::move(options.sleeper) : std::make_shared<RealSleeper>()),
      m_workers(
          std::make_shared<ThreadPool>("worker", options.worker_threads, m_stop.get_token(), options.background_nice)),
      m_blocking(std::make_shared<ThreadPool>("blocking", options.blocking_threads, m_stop.get_token(),
                                              options.background_nice)) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(Job job) { m_workers->submit(std::move(job)); }

void Runtime::spawn_blocking(Job job) { m_blocking->submit(std::move(job)); }

void Runtime::spawn_limited(const SharedSemaphore& semaphore, Job job) {
    std::weak_ptr<ThreadPool> pool = m_workers;
    semaphore->acquire_async([pool, job = std::move(job)](AsyncSemaphore::Permit permit) mutable {
        // std::function needs a copyable callable; the permit rides in a shared box.
        auto held = std::make_shared<AsyncSemaphore::Permit>(std::move(permit));
        if (auto workers = pool.lock()) {
            // The permit travels with the job, so it goes back when the pool clears the finished
            // job, or when a closed pool refuses it.
            workers->submit([job = std::move(job), held](std::stop_token stop) { job(stop); });
        }
    });
}

bool Runtime::sleep_for(Millis duration, std::stop_token stop) {
    std::stop_source either;
    // A stop_callback whose token is already stopped runs at once, so a sleep begun after
    // shut-down is interrupted too.
    std::stop_callback on_runtime(m_stop.get_token(), [&] { either.request_stop(); });
    std::stop_callback on_caller(stop, [&] { either.request_stop(); });
    return m_sleeper->sleep_for(duration, either.get_token());
}

void Runtime::shutdown() {
    // Close first, so that a job ending on the stop request cannot pick up a queued one.
    m_workers->close();
    m_blocking->close();
    // Raised before the joins, since a running job may be waiting on this token and a join lasts
    // until the job ends.
    m_stop.request_stop();
    m_workers->shutdown();
    m_blocking->shutdown();
}

}  // namespace tolvane::tasks
