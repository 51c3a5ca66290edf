#pragma once
// Following an Oracle task CSV import once its ProcessId is known: status checks on a widening
// schedule until Oracle reports the process complete, then the process log, the status word and
// the two reports. Oracle owns the process; the watch only reads it, and stopping the watch never
// stops the import.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "http/client.h"
#include "project/records/records.h"
#include "settings/connection_credentials.h"
#include "tasks/job_slot.h"
#include "tasks/oracle_api_common.h"

namespace tolvane::tasks {

inline constexpr std::string_view kImportWatchTarget = "tolvane_setup::tasks::import_watch";

// What a completed import brought back. An absent field could not be fetched; the log then holds
// "Log fetch failed: {}" with the reason.
struct ImportOutcome {
    std::string process_log;
    std::optional<std::string> status_code;
    std::optional<ByteString> summary_report;
    std::optional<ByteString> detailed_report;

    friend bool operator==(const ImportOutcome&, const ImportOutcome&) = default;
};

using SharedImportSlot = SharedJobSlot<ImportOutcome>;

// The error a watch leaves when it gives up; the task stays Importing and the watch is resumed at
// the next start.
inline constexpr std::string_view kStillRunningAfter4h =
    "Still running on Oracle after 4 h \u2014 the app stopped watching; it will check again on next launch";

// Waiting stops once this much has been waited, whatever the requests took.
inline constexpr std::chrono::seconds kImportWatchLimit{14'400};
// A time-out, a refused connection, a 5xx or any other failed status check is a missed check;
// this many in a row end the watch.
inline constexpr int kMaxMissedImportChecks = 10;

// The wait before the next status check for the time waited so far: 5 s below 120 s, 15 s below
// 600 s, 30 s below 3600 s, 60 s below the limit; none from the limit on.
std::optional<std::chrono::seconds> import_watch_wait(std::chrono::seconds waited);

// Oracle's ProcessId of one import: empty until the import exists. Set by the job, read by the
// frame; the lock is held only to copy.
class ProcessIdCell {
public:
    ProcessIdCell() = default;
    explicit ProcessIdCell(std::int64_t process_id) : m_value(process_id) {}
    void set(std::int64_t process_id) {
        std::lock_guard lock(m_mutex);
        m_value = process_id;
    }
    std::optional<std::int64_t> get() const {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

private:
    mutable std::mutex m_mutex;
    std::optional<std::int64_t> m_value;
};

using SharedProcessIdCell = std::shared_ptr<ProcessIdCell>;

struct ImportWatchInput {
    http::Client client;
    ConnectionCredentials credentials;  // the destination's
    std::string task_code;
    std::int64_t process_id = 0;
    SharedImportSlot slot;
    // Time-outs of the requests, the sleeper that serves the waits and the job's stop token.
    oracle::CallOptions options;
};

// Watches the import to its end and writes the slot once, as its last act: the outcome, the
// 4-hour text, or the error naming the last of ten missed checks in a row. When the stop token is
// raised during a wait (the program closes) it ends without writing: the task keeps its
// ProcessId and the next start resumes the watch.
void watch_import(const ImportWatchInput& input);

// The job that resume_import_watch starts for an import still running when the program last
// closed; its schedule starts again from the 5-s waits.
void resumed_import_watch_job(const ImportWatchInput& input);

}  // namespace tolvane::tasks
