#pragma once
// What the orchestration jobs share: the way to the source environment, and records guarded by a
// mutex of their own that jobs fill and the frame reads.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/client.h"
#include "settings/connection_credentials.h"
#include "tasks/oracle_api/oracle_api_common.h"
#include "tasks/runtime/runtime.h"

namespace tolvane::tasks::orchestrator {

inline constexpr std::string_view kLogTarget = "tolvane_setup::tasks::orchestrator";

// Copies a job takes of what it needs to talk to the source; never App.
struct SourceAccess {
    http::Client client;
    ConnectionCredentials credentials;
    std::optional<std::string> api_language;
    std::shared_ptr<Sleeper> sleeper;  // the runtime's, so waits run in virtual time under test
    oracle::OracleTimeouts timeouts;

    oracle::CallOptions call_options(std::stop_token stop) const {
        return oracle::CallOptions{timeouts, sleeper, std::move(stop)};
    }
    // Waits through the sleeper; false when `stop` interrupted the wait.
    bool wait(std::chrono::milliseconds duration, std::stop_token stop) const {
        return sleeper->sleep_for(duration, std::move(stop));
    }
};

// A value that jobs and the frame share; every access holds the lock only for the callback, which
// must not wait, send a request or touch a file.
template <class T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : m_value(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    template <class F>
    decltype(auto) with(F&& f) {
        std::lock_guard lock(m_mutex);
        return std::forward<F>(f)(m_value);
    }
    T copy() const {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

private:
    mutable std::mutex m_mutex;
    T m_value{};
};

// The export processes a job kind has in flight on Oracle; the frame mirrors them into the project
// so that a saved project names them and a restart resumes them. When the frame attends the
// records (expect_saves), a job that learns the ProcessId of an export it created waits until the
// frame has saved it before it polls: a kill after Oracle answered the create then never leaves an
// export the next start does not know, and would create again.
template <class Record>
class ExportRecords {
public:
    struct Snapshot {
        std::vector<Record> records;
        std::uint64_t version = 0;
    };

    ExportRecords() = default;
    // A resumed run starts from the exports its interrupted run left on Oracle.
    explicit ExportRecords(std::vector<Record> records) : m_records(std::move(records)) {}

    // Job: applies `f` to the records; gives the version that holds the change.
    template <class F>
    std::uint64_t change(F&& f) {
        std::lock_guard lock(m_mutex);
        std::forward<F>(f)(m_records);
        return ++m_version;
    }
    std::vector<Record> snapshot() const {
        std::lock_guard lock(m_mutex);
        return m_records;
    }
    Snapshot versioned_snapshot() const {
        std::lock_guard lock(m_mutex);
        return {m_records, m_version};
    }

    // Frame: from now on it saves the records it takes (saved) until it lets go (release).
    void expect_saves() {
        std::lock_guard lock(m_mutex);
        m_attended = true;
    }
    // Frame: the records up to `version` are saved, or could not be and never will be.
    void saved(std::uint64_t version) {
        {
            std::lock_guard lock(m_mutex);
            m_saved_version = std::max(m_saved_version, version);
        }
        m_saved_changed.notify_all();
    }
    // Frame: no further save will come (the run was stopped, its project is gone); waiting jobs go on.
    void release() {
        {
            std::lock_guard lock(m_mutex);
            m_attended = false;
        }
        m_saved_changed.notify_all();
    }
    // Job: returns once `version` is saved, the frame let go, none attends, or `stop` is raised.
    void wait_until_saved(std::uint64_t version, std::stop_token stop) const {
        std::unique_lock lock(m_mutex);
        m_saved_changed.wait(lock, stop, [&] { return !m_attended || m_saved_version >= version; });
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable_any m_saved_changed;
    std::vector<Record> m_records;
    std::uint64_t m_version = 0;
    std::uint64_t m_saved_version = 0;
    bool m_attended = false;
};

template <class Record>
using SharedExportRecords = std::shared_ptr<ExportRecords<Record>>;

template <class Record>
SharedExportRecords<Record> make_export_records(std::vector<Record> records = {}) {
    return std::make_shared<ExportRecords<Record>>(std::move(records));
}

}  // namespace tolvane::tasks::orchestrator
