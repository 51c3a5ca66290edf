#include "tasks/import_watch.h"

#include <fmt/format.h>

#include "logger/logger.h"
#include "tasks/oracle_import.h"

namespace tolvane::tasks {
namespace {

using std::chrono::seconds;

bool wait(const oracle::CallOptions& options, seconds duration) {
    if (options.sleeper) return options.sleeper->sleep_for(duration, options.stop);
    RealSleeper real;
    return real.sleep_for(duration, options.stop);
}

std::string some_or_none(const std::optional<std::string>& value) {
    return value ? fmt::format("Some(\"{}\")", *value) : std::string("None");
}

}  // namespace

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
    seconds waited{0};
    seconds next_progress_at{30};
    int missed = 0;

    for (;;) {
        std::optional<seconds> interval = import_watch_wait(waited);
        if (!interval) {
            LOG_WARN(kImportWatchTarget, "Task import {} (ProcessId={}) still running after {}s \u2014 stopped watching "
                     "this session", code, pid, kImportWatchLimit.count());
            in.slot->put_error(std::string(kStillRunningAfter4h));
            return;
        }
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
            LOG_WARN(kImportWatchTarget, "Task import {} (ProcessId={}) status check failed: {} \u2014 missed check {} of {}",
                     code, pid, failure, missed, kMaxMissedImportChecks);
            if (missed >= kMaxMissedImportChecks) {
                in.slot->put_error(fmt::format("Import status could not be checked {} times in a row \u2014 last "
                                               "failure: {}",
                                               kMaxMissedImportChecks, failure));
                return;
            }
            continue;
        }
        missed = 0;
        if (!*completed) {
            if (waited >= next_progress_at) {
                LOG_INFO(kImportWatchTarget, "Task import {} (ProcessId={}) still running on Oracle (~{}s elapsed)\u2026",
                         code, pid, waited.count());
                next_progress_at = waited + seconds(60);
            }
            continue;
        }
        LOG_INFO(kImportWatchTarget, "Task import {} (ProcessId={}) completed after ~{}s \u2014 fetching result", code,
                 pid, waited.count());
        break;
    }

    ImportOutcome outcome;
    if (auto log = oracle::download_import_log(in.client, in.credentials, code, pid, in.options)) {
        outcome.process_log = std::move(log).value();
    } else {
        outcome.process_log = "Log fetch failed: " + log.error();
    }
    if (auto status = oracle::fetch_import_status_code(in.client, in.credentials, code, pid, in.options)) {
        outcome.status_code = std::move(status).value();
    } else {
        LOG_WARN(kImportWatchTarget, "Import {}: StatusCode fetch failed: {}", code, status.error());
    }
    if (auto summary =
            oracle::download_import_report(in.client, in.credentials, code, pid, oracle::kSummaryReport, in.options)) {
        outcome.summary_report = std::move(summary).value();
    } else {
        LOG_WARN(kImportWatchTarget, "Import {}: summary report fetch failed: {}", code, summary.error());
    }
    if (auto detailed =
            oracle::download_import_report(in.client, in.credentials, code, pid, oracle::kDetailedReport, in.options)) {
        outcome.detailed_report = std::move(detailed).value();
    } else {
        LOG_WARN(kImportWatchTarget, "Import {}: detailed report fetch failed: {}", code, detailed.error());
    }
    LOG_INFO(kImportWatchTarget, "Task import {}: status_code={}, summary={}, detailed={}", code,
             some_or_none(outcome.status_code), outcome.summary_report.has_value(),
             outcome.detailed_report.has_value());
    in.slot->put_value(std::move(outcome));
}

void resumed_import_watch_job(const ImportWatchInput& input) {
    fill_or_out_of_memory(*input.slot, "watch the import of task " + input.task_code, [&] { watch_import(input); });
}

}  // namespace tolvane::tasks
