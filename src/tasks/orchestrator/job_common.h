#pragma once
// What the orchestration jobs share: the way to the source environment, and records guarded by a
// mutex of their own that jobs fill and the frame reads.
#include <chrono>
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
#include "tasks/oracle_api_common.h"
#include "tasks/runtime.h"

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

// The export processes a job kind has in flight on Oracle; the frame mirrors them into the
// project so that a restart can resume them.
template <class Record>
using SharedExportRecords = std::shared_ptr<Guarded<std::vector<Record>>>;

template <class Record>
SharedExportRecords<Record> make_export_records(std::vector<Record> records = {}) {
    return std::make_shared<Guarded<std::vector<Record>>>(std::move(records));
}

}  // namespace tolvane::tasks::orchestrator
