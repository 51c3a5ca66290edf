/*
 * Polls Oracle until an import ends, then collects its log, status code and reports and puts an
 * outcome or an error text into the job slot. watch_import does this in two loops, one for the
 * status and one for the results; a stop request during a pause in either makes it return with the
 * slot unfilled. ProcessIdCell is a separate handshake: record_send posts a request, wakes the UI
 * and blocks its caller until the request is answered or the caller is stopped.
 */
#include "tasks/import_watch.h"

#include <fmt/format.h>

#include "logger/logger.h"
#include "tasks/oracle_api/oracle_import.h"

namespace tolvane::tasks {
namespace {

using std::chrono::seconds;

// On a false result watch_import gives up at once. A sleeper supplied in the options replaces the
// real one, so the long pauses need not pass in real time.
bool wait(const oracle::CallOptions& options, seconds duration) {
    if (options.sleeper) return options.sleeper->sleep_for(duration, options.stop);
    RealSleeper real;
    return real.sleep_for(duration, options.stop);
}

// For the log only; the wrapping keeps an empty code, Some(""), apart from a missing one, None.
std::string some_or_none(const std::optional<std::string>& value) {
    return value ? fmt::format("Some(\"{}\")", *value) : std::string("None");
}

}  // namespace

// The longer an import has run, the less often it is checked, and nullopt ends the watch. A
// boundary value belongs to the slower step: 115 s still gives 5 s, 120 s gives 15 s, so the first
// two minutes hold 24 checks.
std::optional<seconds> import_watch_wait(seconds waited) {
    if (waited >= kImportWatchLimit) return std::nullopt;
    if (waited < seconds(120)) return seconds(5);
    if (waited < seconds(600)) return seconds(15);
    if (waited < seconds(3600)) return seconds(30);
    return seconds(60);
}

void watch_import(const ImportWatchInput& in) {
    const std::string& code = in.task_code;
    const std::int64_t pid = in.process_id;
    // Adds up the planned pauses only, not the time the requests take, which is why the logged
    // times are marked as approximate.
    seconds waited{0};
    seconds next_progress_at{30};
    int missed = 0;

    for (;;) {
        std::optional<seconds> interval = import_watch_wait(waited);
        if (!interval) {
            LOG_WARN(kImportWatchTarget,
                     "Task import {} (ProcessId={}) still running after {}s \u2014 stopped watching "
                     "this session",
                     code, pid, kImportWatchLimit.count());
            in.slot->put_error(std::string(kStillRunningAfter4h));
            return;
        }
        // The pause comes before the check, so the first request goes out after 5 s.
        if (!wait(in.options, *interval)) return;
        waited += *interval;

        auto completed = oracle::check_task_import_status(in.client, in.credentials, code, pid, in.options);
        if (!completed) {
            const std::string& failure = completed.error().text;
            // A 4xx answer (gone, forbidden, signed out) will not change by asking again.
            if (completed.error().refused) {
                LOG_WARN(kImportWatchTarget, "Task import {} (ProcessId={}) status check failed: {}", code, pid,
                         failure);
                in.slot->put_error(failure);
                return;
            }
            // Time-outs, lost connections and 5xx: Oracle keeps running the import meanwhile.
            ++missed;
            LOG_WARN(kImportWatchTarget,
                     "Task import {} (ProcessId={}) status check failed: {} \u2014 missed check {} of {}", code, pid,
                     failure, missed, kMaxMissedImportChecks);
            if (missed >= kMaxMissedImportChecks) {
                in.slot->put_error(
                    fmt::format("Import status could not be checked {} times in a row \u2014 last "
                                "failure: {}",
                                kMaxMissedImportChecks, failure));
                return;
            }
            continue;
        }
        // Only failures in a row count: an answer of any kind, even that the import is still
        // running, starts the count afresh.
        missed = 0;
        if (!*completed) {
            // With no missed checks the progress lines come at 30, 90 and 150 s, not at every
            // poll.
            if (waited >= next_progress_at) {
                LOG_INFO(kImportWatchTarget,
                         "Task import {} (ProcessId={}) still running on Oracle (~{}s elapsed)\u2026", code, pid,
                         waited.count());
                next_progress_at = waited + seconds(60);
            }
            continue;
        }
        LOG_INFO(kImportWatchTarget, "Task import {} (ProcessId={}) completed after ~{}s \u2014 fetching result", code,
                 pid, waited.count());
        break;
    }

    // Each fetch is asked again after a transient failure; whatever is still missing is asked
    // for again after a pause, and failing that at the next start (the frame keeps the ProcessId).
    ImportOutcome outcome;
    outcome.log_fetched = false;
    // These flags, not the fetched values, mark a piece as done, so an answer that leaves its
    // optional empty is not asked for again. Every round tries each piece still missing, even
    // after another has failed, and `failure` keeps the round's last error.
    bool have_status = false, have_summary = false, have_detailed = false;
    for (std::size_t round = 0;; ++round) {
        std::optional<std::string> failure;
        if (!outcome.log_fetched) {
            if (auto log = oracle::download_import_log(in.client, in.credentials, code, pid, in.options)) {
                outcome.process_log = std::move(log).value();
                outcome.log_fetched = true;
            } else {
                LOG_WARN(kImportWatchTarget, "Import {}: log fetch failed: {}", code, log.error());
                failure = log.error();
            }
        }
        if (!have_status) {
            if (auto status = oracle::fetch_import_status_code(in.client, in.credentials, code, pid, in.options)) {
                outcome.status_code = std::move(status).value();
                have_status = true;
            } else {
                LOG_WARN(kImportWatchTarget, "Import {}: StatusCode fetch failed: {}", code, status.error());
                failure = status.error();
            }
        }
        auto report = [&](std::string_view name, bool& have, std::optional<ByteString>& into, const char* what) {
            if (have) return;
            if (auto fetched = oracle::fetch_import_report(in.client, in.credentials, code, pid, name, in.options)) {
                into = std::move(fetched).value();
                have = true;
            } else {
                LOG_WARN(kImportWatchTarget, "Import {}: {} report fetch failed: {}", code, what, fetched.error());
                failure = fetched.error();
            }
        };
        report(oracle::kSummaryReport, have_summary, outcome.summary_report, "summary");
        report(oracle::kDetailedReport, have_detailed, outcome.detailed_report, "detailed");
        if (!failure) break;
        // There is one round more than there are pauses. After the last one the outcome is still
        // delivered as a value, with the pieces that did arrive and fetch_failure telling that
        // some did not.
        if (round >= kImportResultPauses.size()) {
            outcome.fetch_failure = std::move(failure);
            break;
        }
        LOG_WARN(kImportWatchTarget, "Import {}: results incomplete \u2014 fetching them again in {}s", code,
                 kImportResultPauses[round].count());
        // Closing the program meanwhile: the task keeps its ProcessId and the next start fetches.
        if (!wait(in.options, kImportResultPauses[round])) return;
    }
    LOG_INFO(kImportWatchTarget, "Task import {}: status_code={}, summary={}, detailed={}", code,
             some_or_none(outcome.status_code), outcome.summary_report.has_value(),
             outcome.detailed_report.has_value());
    in.slot->put_value(std::move(outcome));
}

// Returns the refusal text, or nullopt once the send is recorded. A stop that ends the wait early
// also gives nullopt, so that result alone does not prove a record was made.
std::optional<std::string> ProcessIdCell::record_send(std::stop_token stop) {
    {
        std::lock_guard lock(m_mutex);
        m_send = SendRecord::Requested;
    }
    // Called with the mutex released, so that a thread woken at once can get into
    // take_send_request.
    wake_ui();
    std::unique_lock lock(m_mutex);
    // The state is tested under the lock before sleeping, so an answer that came before the wait
    // is not lost, and a spurious wake-up does not end it.
    m_changed.wait(lock, stop, [&] { return m_send == SendRecord::Recorded || m_send == SendRecord::Refused; });
    if (m_send == SendRecord::Refused) return m_refusal;
    return std::nullopt;
}

// Hands each request out once: the move to Taken makes further calls return false until
// record_send posts again.
bool ProcessIdCell::take_send_request() {
    std::lock_guard lock(m_mutex);
    if (m_send != SendRecord::Requested) return false;
    m_send = SendRecord::Taken;
    return true;
}

void ProcessIdCell::recorded() {
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex before the notification, so a waiter either sees the new state
        // before it sleeps or is woken by it.
        m_send = SendRecord::Recorded;
    }
    m_changed.notify_all();
}

void ProcessIdCell::refused(std::string reason) {
    {
        std::lock_guard lock(m_mutex);
        m_send = SendRecord::Refused;
        // Stored under the same lock as the state, so record_send cannot see Refused without its
        // reason.
        m_refusal = std::move(reason);
    }
    m_changed.notify_all();
}

void resumed_import_watch_job(const ImportWatchInput& input) {
    // The lambda returns nothing because watch_import fills the slot itself; it borrows `input`,
    // which must stay alive for the whole watch.
    fill_or_out_of_memory(*input.slot, "watch the import of task " + input.task_code, [&] { watch_import(input); });
}

}  // namespace tolvane::tasks
