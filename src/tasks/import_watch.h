#pragma once
// Following an Oracle task CSV import once its ProcessId is known: status checks on a widening
// schedule until Oracle reports the process complete, then the process log, the status word and
// the two reports. Oracle owns the process; the watch only reads it, and stopping the watch never
// stops the import.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "http/client.h"
#include "project/records/records.h"
#include "settings/connection_credentials.h"
#include "tasks/runtime/job_slot.h"
#include "tasks/oracle_api/oracle_api_common.h"

namespace tolvane::tasks {

inline constexpr std::string_view kImportWatchTarget = "tolvane_setup::tasks::import_watch";

// What a completed import brought back. A report Oracle does not have is absent.
struct ImportOutcome {
    std::string process_log;  // empty unless log_fetched
    std::optional<std::string> status_code;
    std::optional<ByteString> summary_report;
    std::optional<ByteString> detailed_report;
    bool log_fetched = true;
    // The last reason why the log, the status word or a report could not be fetched after every
    // retry; none when all came. The ProcessId is then kept so that the next start fetches them.
    std::optional<std::string> fetch_failure;

    friend bool operator==(const ImportOutcome&, const ImportOutcome&) = default;
};

using SharedImportSlot = SharedJobSlot<ImportOutcome>;

// The error a watch leaves when it gives up; the task stays Importing and the watch is resumed at
// the next start.
inline constexpr std::string_view kStillRunningAfter4h =
    "Still running on Oracle after 4 h \u2014 the app stopped watching; it will check again on next launch";

// Pauses before the second and third rounds of fetching the results that are still missing.
inline constexpr std::array<std::chrono::seconds, 2> kImportResultPauses{std::chrono::seconds(30),
                                                                         std::chrono::seconds(120)};

// Waiting stops once this much has been waited, whatever the requests took.
inline constexpr std::chrono::seconds kImportWatchLimit{14'400};
// A time-out, a refused connection, a 5xx or any other failed status check is a missed check;
// this many in a row end the watch.
inline constexpr int kMaxMissedImportChecks = 10;

// The wait before the next status check for the time waited so far: 5 s below 120 s, 15 s below
// 600 s, 30 s below 3600 s, 60 s below the limit; none from the limit on.
std::optional<std::chrono::seconds> import_watch_wait(std::chrono::seconds waited);

// What one upload shares between its job and the frame: Oracle's ProcessId of the import (empty
// until the import exists), and the hand-over that records a POST in the saved settings before it
// goes out. Locks are held only to copy or to wait.
class ProcessIdCell {
public:
    // Where the recording of a POST stands.
    enum class SendRecord : std::uint8_t { None, Requested, Taken, Recorded, Refused };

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

    // Job: asks the frame to save that the POST is about to go out and waits for its answer.
    // Gives none once it is saved, the reason when it could not be, and none with `stop` raised
    // when the job was stopped meanwhile (the caller checks the token).
    std::optional<std::string> record_send(std::stop_token stop);

    // Frame: true once per request of record_send; answer with recorded() or refused().
    bool take_send_request();
    void recorded();
    void refused(std::string reason);

    // Job: the POST went out and its answer was lost (a time-out, a dropped connection, a cut
    // body or a success answer without a readable ProcessId): Oracle may have created the import.
    void mark_answer_lost() {
        std::lock_guard lock(m_mutex);
        m_answer_lost = true;
    }
    bool answer_lost() const {
        std::lock_guard lock(m_mutex);
        return m_answer_lost;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::optional<std::int64_t> m_value;
    SendRecord m_send = SendRecord::None;
    std::string m_refusal;
    bool m_answer_lost = false;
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
