/*
 * Fetches the packages of offering exports already running on Oracle and passes their CSV files to
 * the frame. Each loop runs on a job and repeats wait, status request, download and store until
 * the export is complete or a reason to end appears. Loops and frame meet only in the shared
 * DownloadResults, reached through its lock: a loop publishes entries and queues their task codes,
 * and the frame takes them one by one. Before the frame overwrites a task's files it must move the
 * user's edited copy away, and go on only if that succeeded. However run_attempts returns, the
 * loop counts itself as done, which lets the resume finish.
 */
#include "tasks/orchestrator/offering_downloads.h"

#include "platform/files/file_replace.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>
#include <unordered_set>

#include "logger/logger.h"
#include "project/storage/storage.h"
#include "project/storage/storage_paths.h"
#include "project/storage/task_replace.h"
#include "project/transco/csv_dialect.h"
#include "tasks/oracle_api/oracle_offering_export.h"
#include "platform/files/utf8_path.h"

namespace tolvane::tasks::orchestrator {
namespace fs = std::filesystem;

namespace {

// For log lines only: user information that a stored URL may carry is left out.
std::string status_url(const ConnectionCredentials& credentials, const OfferingExportState& record) {
    // No slash is put between base_url and the path, so base_url has to end with one.
    return http::redact_url(
        fmt::format("{}fscmRestApi/resources/latest/setupOfferingCSVExports/{}/child/SetupOfferingCSVExportProcess/{}",
                    credentials.base_url, record.offering_code, record.process_id));
}

// Keeps the package for discovery and publishes one entry per CSV file. The task files are the
// frame's to write, once the user's edits are set aside. A failed write is not reported: the
// entries still reach the frame. Gives the number of `tasks` entries afterwards.
std::size_t store_package(const DownloadRun& run, const OfferingExportState& record,
                          const oracle::OfferingPackage& package) {
    // The error code overload keeps a folder that cannot be created from throwing, so the entries
    // below are still published.
    std::error_code ec;
    fs::create_directories(run.folder, ec);
    // The offering code becomes a file name here. One that is not a safe path component costs only
    // the stored zip; its entries are published all the same.
    if (is_safe_path_component(record.offering_code))
        (void)write_file_atomic(run.folder / platform::path_from_utf8(record.offering_code + ".zip"), package.zip);

    std::vector<DownloadedTask> entries;
    entries.reserve(package.csv_files.size());
    for (const PackageFile& file : package.csv_files) {
        DownloadedTask entry;
        entry.task_code = file.name;
        auto name = package.task_names.find(file.name);
        entry.task_name = name == package.task_names.end() ? file.name : name->second;
        entry.offering_code = record.offering_code;
        entry.csv_raw = file.content;
        // A file that does not parse keeps its raw bytes, and its headers and rows stay none.
        if (std::optional<CsvTable> table = parse_csv_bytes(std::span<const std::uint8_t>(file.content))) {
            entry.csv_headers = std::move(table->csv_headers);
            entry.csv_rows = std::move(table->csv_rows);
        }
        entries.push_back(std::move(entry));
    }
    // The count covers the tasks of every offering in this resume, not just this package, because
    // all loops publish into the same list.
    return run.results->with([&](DownloadResults& results) {
        results.publish(std::move(entries));
        return results.tasks.size();
    });
}

// Only TimedOut still needs an error text from the caller. Refused has already recorded its own,
// and Cancelled, Superseded and Stopped leave none.
enum class LoopEnd { Completed, TimedOut, Cancelled, Superseded, Stopped, Refused };

// Makes up to kDownloadMaxAttempts attempts, each a wait, a status request and a download. The
// package is fetched and stored even while Oracle still reports the export as running, so the
// frame sees its tasks early and later downloads replace them.
LoopEnd run_attempts(const DownloadRun& run, const OfferingExportState& record, std::size_t index,
                     std::stop_token stop) {
    const SourceAccess& s = run.source;
    const std::string& code = record.offering_code;
    const std::string check_url = status_url(s.credentials, record);
    const std::string dl_text = http::redact_url(record.dl_url);
    const oracle::CallOptions options = s.call_options(stop);
    auto superseded = [&] { return !run.generations->is_current(run.generation_key, run.ticket); };
    // Read before and after each wait; a request already sent runs to its end.
    auto ended = [&](std::uint32_t attempt) -> std::optional<LoopEnd> {
        if (run.cancel->raised()) {
            LOG_INFO(kLogTarget, "{}: cancelled by user at attempt {}", code, attempt);
            return LoopEnd::Cancelled;
        }
        if (superseded()) {
            LOG_INFO(kLogTarget, "{}: superseded by a newer resume at attempt {}", code, attempt);
            return LoopEnd::Superseded;
        }
        return std::nullopt;
    };

    if (!s.wait(download_stagger(index), stop)) return LoopEnd::Stopped;
    // Counts failed requests, not attempts: when status check and download both fail, it grows by
    // two. Two such attempts in a row reach 4 and lengthen the next wait. Any successful download
    // sets it back to zero.
    std::uint32_t failures = 0;
    for (std::uint32_t attempt = 1; attempt <= kDownloadMaxAttempts; ++attempt) {
        if (auto end = ended(attempt)) return *end;
        if (!s.wait(download_retry_delay(failures, index), stop)) return LoopEnd::Stopped;
        if (auto end = ended(attempt)) return *end;

        bool completed = false;
        // The status is asked before the download, so a package accepted as final was fetched
        // after Oracle reported completion. In the other order, the export could finish between
        // the two requests and an incomplete package would end the loop.
        auto checked = oracle::check_offering_export_completed(s.client, s.credentials, s.api_language, code,
                                                               record.process_id, options);
        // Oracle's refusal for good (a 401) ends the loop with its text; anything else is tried again.
        auto refused = [&](const std::string& error) {
            if (!oracle::offering_failure_is_final(error)) return false;
            run.results->with(
                [&](DownloadResults& results) { results.errors.push_back(fmt::format("{}: {}", code, error)); });
            return true;
        };
        if (checked) {
            completed = *checked;
        } else {
            LOG_WARN(kLogTarget, "{} attempt {}: status check failed: {} | status={}", code, attempt, checked.error(),
                     check_url);
            if (refused(checked.error())) return LoopEnd::Refused;
            ++failures;
        }
        auto package = oracle::download_offering_csv(s.client, s.credentials, s.api_language, record.dl_url, options);
        if (!package) {
            LOG_WARN(kLogTarget, "{} attempt {}: download failed: {} | dl={}", code, attempt, package.error(), dl_text);
            if (refused(package.error())) return LoopEnd::Refused;
            // Even with completed set, a failed download leads to another attempt, since there is
            // no package to store yet.
            ++failures;
            continue;
        }
        failures = 0;
        // A newer resume may have started while the download ran, and this check keeps the older
        // package from being stored. A cancel is not read here: the package in hand is still
        // stored, and the cancel takes effect at the next attempt.
        if (superseded()) {
            LOG_INFO(kLogTarget, "{}: superseded by a newer resume at attempt {}", code, attempt);
            return LoopEnd::Superseded;
        }
        const std::size_t csv_count = package->csv_files.size();
        const std::size_t found = store_package(run, record, *package);
        run.progress->set_done(index + 1, record.functional_area_code.value_or(code));
        run.progress->set_found(found);
        wake_ui();
        // Logs attempts 1, 10, 20 and so on, plus the completing one, to keep long waits from
        // filling the log.
        if (attempt == 1 || attempt % 10 == 0 || completed)
            LOG_INFO(kLogTarget, "{} attempt {}: {} CSV files, completed={} | dl={}", code, attempt, csv_count,
                     completed, dl_text);
        if (completed) {
            LOG_INFO(kLogTarget, "{}: process completed after {} attempts, {} CSV files total | dl={}", code, attempt,
                     csv_count, dl_text);
            return LoopEnd::Completed;
        }
    }
    return LoopEnd::TimedOut;
}

}  // namespace

// Entries are matched by task code alone, so the same code from another offering replaces the
// earlier entry too. A code already pending is not queued again: if T1 is published twice before
// the frame takes it, the frame gets T1 once, with the second content.
void DownloadResults::publish(std::vector<DownloadedTask> entries) {
    for (DownloadedTask& e : entries) {
        auto same = std::find_if(tasks.begin(), tasks.end(),
                                 [&](const DownloadedTask& t) { return t.task_code == e.task_code; });
        // Has to come before the entry is moved from, as it reads e.task_code.
        if (std::find(pending.begin(), pending.end(), e.task_code) == pending.end()) pending.push_back(e.task_code);
        if (same != tasks.end()) {
            *same = std::move(e);
        } else {
            tasks.push_back(std::move(e));
        }
    }
}

// Hands out a copy and leaves the entry in tasks, where a later download can replace it in place.
// A code published again after being taken is queued and counted in applied once more. Call it
// under the results' lock.
std::optional<DownloadedTask> DownloadResults::take_pending() {
    while (!pending.empty()) {
        std::string code = std::move(pending.front());
        pending.pop_front();
        auto entry =
            std::find_if(tasks.begin(), tasks.end(), [&](const DownloadedTask& t) { return t.task_code == code; });
        if (entry == tasks.end()) continue;
        ++applied;
        return *entry;
    }
    return std::nullopt;
}

// Index 0 waits 727 ms, index 1 waits 2458 ms, and index 5 wraps around: 9382 mod 8000 gives 1382
// ms.
std::chrono::milliseconds download_stagger(std::uint64_t index) {
    return std::chrono::milliseconds((index * 1731 + 727) % 8000);
}

// With up to three failures the base is 10 s; the fourth lifts it straight to 10 + 5 x 4 = 30 s.
// The jitter is 20 % of the base times 0.3 + 0.7 x index, so index 1 waits 12 s at first and 36 s
// after four failures.
std::chrono::milliseconds download_retry_delay(std::uint32_t failures, std::uint64_t index) {
    const std::uint64_t base = failures < 4 ? 10'000 : 10'000 + 5'000 * static_cast<std::uint64_t>(failures);
    // Grouping and truncation are part of the schedule: index 3 waits 14 799 ms, not 14 800.
    const double jitter = (static_cast<double>(base) * 0.2) * (0.3 + static_cast<double>(index) * 0.7);
    std::uint64_t extra = 0;
    if (std::isnan(jitter) || jitter <= 0.0) {
        extra = 0;
    } else if (jitter >= 18446744073709551616.0) {
        // The bound is 2 to the power of 64. Converting a double that large to uint64_t is
        // undefined, so it is caught before the cast.
        extra = std::numeric_limits<std::uint64_t>::max();
    } else {
        extra = static_cast<std::uint64_t>(jitter);
    }
    // Compares against the maximum minus base because the sum itself could wrap around to a short
    // wait.
    const std::uint64_t total = extra > std::numeric_limits<std::uint64_t>::max() - base
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : base + extra;
    // Durations are signed: cap at the largest one they hold.
    const auto cap = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max());
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(std::min(total, cap)));
}

// One key per project, such as "offering-downloads:7", so a new resume supersedes only loops of
// its own project.
std::string offering_downloads_generation_key(std::uint32_t project_id) {
    return fmt::format("offering-downloads:{}", project_id);
}

void offering_download_loop(const DownloadRun& run, const OfferingExportState& record, std::size_t index,
                            std::stop_token stop) {
    const std::string& code = record.offering_code;
    LOG_INFO(kLogTarget, "{}: starting download loop \u2014 process_id={} | status={} | dl={}", code, record.process_id,
             status_url(run.source.credentials, record), http::redact_url(record.dl_url));
    LoopEnd end = LoopEnd::TimedOut;
    try {
        end = run_attempts(run, record, index, stop);
    } catch (const std::bad_alloc&) {
        const std::string text = fmt::format("{}: Not enough memory to read the offering package", code);
        LOG_ERROR(kLogTarget, "{}", text);
        run.results->with([&](DownloadResults& results) { results.errors.push_back(text); });
        end = LoopEnd::Completed;  // the error above is its outcome
    }
    if (end == LoopEnd::TimedOut) {
        // 180 waits of the 10 s base make the 30 minutes. Both numbers are written out, so a
        // change of kDownloadMaxAttempts must be repeated here.
        const std::string text = fmt::format("{}: timed out after 180 attempts (30 min)", code);
        LOG_WARN(kLogTarget, "{}", text);
        run.results->with([&](DownloadResults& results) { results.errors.push_back(text); });
    }
    // Reached after every kind of end, since a loop that did not count itself would keep done
    // below total and the resume would never finish. Errors are recorded earlier, so once finished
    // is set they are all present. With a total of 3, the third loop to end sets it.
    run.results->with([&](DownloadResults& results) {
        ++results.done;
        results.finished_offerings.push_back(code);
        if (results.done >= results.total && !results.finished) {
            results.finished = true;
            LOG_INFO(kLogTarget, "All {} resumed offerings completed \u2014 {} total tasks, {} errors", results.total,
                     results.tasks.size(), results.errors.size());
        }
    });
    wake_ui();
}

// The folder is created before the move, so a failure at either step leaves the edited file where
// it was.
Result<std::optional<fs::path>> set_aside_task_level_edit(const fs::path& folder, std::string_view task_code,
                                                          std::string_view utc_stamp) {
    // The code becomes part of a file name and a folder name, so an unsafe one is refused before
    // the disk is touched.
    if (!is_safe_path_component(task_code)) return unexpected(unsafe_component_reason("task code", task_code));
    const fs::path edited = folder / platform::path_from_utf8(std::string(task_code) + ".edited.csv");
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still counts as an edit
    // and is moved itself.
    if (!fs::exists(fs::symlink_status(edited, ec))) return std::optional<fs::path>();

    const fs::path target = previous_work_folder(folder, task_code, utc_stamp);
    fs::create_directories(target, ec);
    if (ec) return unexpected(fmt::format("Cannot create {}: {}", platform::path_to_utf8(target), ec.message()));
    fs::rename(edited, target / edited.filename(), ec);
    if (ec)
        return unexpected(fmt::format("Cannot move {} to {}: {}", platform::path_to_utf8(edited),
                                      platform::path_to_utf8(target), ec.message()));
    // The copy must not be lost from both places by a power cut after the move.
    (void)platform::flush_folder(target);
    (void)platform::flush_folder(folder);
    return std::optional<fs::path>(target);
}

}  // namespace tolvane::tasks::orchestrator
