#pragma once
// Shared records through which background jobs report to the UI thread. Each is held by
// std::shared_ptr: the App field and every job keep a handle, and the record lives until the last
// handle goes. Locks are held only to copy, take or count, never across a request or a wait.
#include <algorithm>
#include <atomic>
#include <cassert>
#include <exception>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tasks/runtime/ui_wake.h"
#include "util/result.h"

namespace tolvane::tasks {

// One launch's result: empty while the job runs, then a value or an English error text.
template <class T>
class JobSlot {
public:
    using Outcome = Result<T, std::string>;

    JobSlot() = default;
    // `generation` names the launch that filled this slot (see Generations).
    explicit JobSlot(std::uint64_t generation) : m_generation(generation) {}
    JobSlot(const JobSlot&) = delete;
    JobSlot& operator=(const JobSlot&) = delete;

    // The job's last act. A value already there is replaced. Wakes the UI loop.
    void put(Outcome outcome) {
        {
            std::lock_guard lock(m_mutex);
            m_outcome.emplace(std::move(outcome));
        }
        wake_ui();
    }
    void put_value(T value) { put(Outcome(std::move(value))); }
    void put_error(std::string text) { put(Outcome(unexpected(std::move(text)))); }

    // Takes the outcome out, leaving the slot empty; none while the job still runs. A launch's
    // outcome comes out once: nothing is put after it was taken.
    std::optional<Outcome> take() {
        std::lock_guard lock(m_mutex);
        std::optional<Outcome> out = std::move(m_outcome);
        m_outcome.reset();
        assert(!(out && m_taken));
        m_taken = m_taken || out.has_value();
        return out;
    }

    bool ready() const {
        std::lock_guard lock(m_mutex);
        return m_outcome.has_value();
    }

    std::uint64_t generation() const { return m_generation; }

private:
    mutable std::mutex m_mutex;
    std::optional<Outcome> m_outcome;
    bool m_taken = false;
    std::uint64_t m_generation = 0;
};

template <class T>
using SharedJobSlot = std::shared_ptr<JobSlot<T>>;

// Runs `work`, which fills `slot`. When memory runs out inside it, what it held is released as the
// stack unwinds and the slot gets "Not enough memory to {what}": the job still ends with an answer
// and nothing waits for it for good.
template <class T, class Work>
void fill_or_out_of_memory(JobSlot<T>& slot, std::string_view what, Work&& work) {
    try {
        std::forward<Work>(work)();
    } catch (const std::bad_alloc&) {
        slot.put_error("Not enough memory to " + std::string(what));
    }
}

// How fill_or_error words what `work` threw: "Could not {what}: {reason}", or the reason alone
// where the collector already puts its own "… failed:" before it.
enum class ErrorWording : std::uint8_t { CouldNot, ReasonOnly };

// The same for jobs whose slot the UI waits on before it lets the user start another: anything
// `work` throws ends in the slot as an error, so that the job is never taken for running for good.
template <class T, class Work>
void fill_or_error(JobSlot<T>& slot, std::string_view what, Work&& work,
                   ErrorWording wording = ErrorWording::CouldNot) {
    const bool could_not = wording == ErrorWording::CouldNot;
    try {
        std::forward<Work>(work)();
    } catch (const std::bad_alloc&) {
        slot.put_error("Not enough memory to " + std::string(what));
    } catch (const std::exception& e) {
        slot.put_error(could_not ? "Could not " + std::string(what) + ": " + e.what() : std::string(e.what()));
    } catch (...) {
        slot.put_error(could_not ? "Could not " + std::string(what) + ": unexpected failure"
                                 : "Unexpected failure while trying to " + std::string(what));
    }
}

template <class T>
SharedJobSlot<T> make_job_slot(std::uint64_t generation = 0) {
    return std::make_shared<JobSlot<T>>(generation);
}

// Progress of a multi-item job (data load, discovery, resumed downloads), drawn by the dashboard.
class JobProgress {
public:
    struct Snapshot {
        std::string label;    // the item finished last
        std::string current;  // the oldest item still being worked on; empty when none is
        std::uint64_t done = 0;
        std::uint64_t total = 0;
        std::uint64_t found = 0;  // tasks found so far
        bool finished = false;
    };

    JobProgress() = default;
    explicit JobProgress(std::uint64_t total) { m_state.total = total; }

    Snapshot snapshot() const {
        std::lock_guard lock(m_mutex);
        return m_state;
    }
    void set_total(std::uint64_t total) {
        std::lock_guard lock(m_mutex);
        m_state.total = total;
    }
    // A task joins a running job.
    void add_total(std::uint64_t n) {
        std::lock_guard lock(m_mutex);
        m_state.total += n;
        m_state.finished = false;
    }
    void set_done(std::uint64_t done, std::string label) {
        std::lock_guard lock(m_mutex);
        m_state.done = done;
        m_state.label = std::move(label);
    }
    // One more item finished; gives the new done count.
    std::uint64_t advance(std::string label) {
        std::lock_guard lock(m_mutex);
        ++m_state.done;
        m_state.label = std::move(label);
        return m_state.done;
    }
    void set_found(std::uint64_t found) {
        std::lock_guard lock(m_mutex);
        m_state.found = found;
    }
    void finish() {
        std::lock_guard lock(m_mutex);
        m_state.finished = true;
    }
    // An item is being worked on from item_started until item_ended (with the same label), so
    // that a row can name what is read now, not only what ended last.
    void item_started(std::string label) {
        std::lock_guard lock(m_mutex);
        m_running.push_back(std::move(label));
        m_state.current = m_running.front();
    }
    void item_ended(const std::string& label) {
        std::lock_guard lock(m_mutex);
        if (auto it = std::find(m_running.begin(), m_running.end(), label); it != m_running.end()) m_running.erase(it);
        m_state.current = m_running.empty() ? std::string() : m_running.front();
    }

private:
    mutable std::mutex m_mutex;
    Snapshot m_state;
    std::vector<std::string> m_running;
};

using SharedJobProgress = std::shared_ptr<JobProgress>;

// Raised by the UI, read by jobs at their check points; never lowered. A new launch gets a new flag.
class CancelFlag {
public:
    void raise() { m_raised.store(true, std::memory_order_release); }
    bool raised() const { return m_raised.load(std::memory_order_acquire); }

private:
    std::atomic<bool> m_raised{false};
};

using SharedCancelFlag = std::shared_ptr<CancelFlag>;
inline SharedCancelFlag make_cancel_flag() { return std::make_shared<CancelFlag>(); }

// Launch generations per key (a job kind, a task code). Starting a job takes the next generation
// and so supersedes every earlier launch for that key; stopping invalidates the key. A result, or
// a file write, is applied only while its generation is still current.
class Generations {
public:
    using Ticket = std::uint64_t;

    Ticket begin(const std::string& key) {
        std::lock_guard lock(m_mutex);
        Ticket t = ++m_next;
        m_current[key] = t;
        return t;
    }
    bool is_current(const std::string& key, Ticket ticket) const {
        std::lock_guard lock(m_mutex);
        auto it = m_current.find(key);
        return it != m_current.end() && it->second == ticket;
    }
    // Late results of every launch so far for `key` are dropped.
    void invalidate(const std::string& key) {
        std::lock_guard lock(m_mutex);
        m_current.erase(key);
    }

private:
    mutable std::mutex m_mutex;
    Ticket m_next = 0;
    std::unordered_map<std::string, Ticket> m_current;
};

using SharedGenerations = std::shared_ptr<Generations>;

}  // namespace tolvane::tasks
