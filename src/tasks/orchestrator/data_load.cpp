#include "tasks/orchestrator/data_load.h"

#include <algorithm>
#include <chrono>
#include <new>

#include <fmt/format.h>

#include "logger/logger.h"
#include "project/storage/task_reload.h"
#include "project/storage/task_replace.h"
#include "project/transco/csv_dialect.h"
#include "tasks/oracle_api/oracle_export.h"
#include "tasks/oracle_api/oracle_tasks.h"
#include "tasks/runtime/ui_wake.h"
#include "util/time_text.h"
#include "platform/files/mapped_file.h"
#include "platform/files/memory_advice.h"
#include "platform/files/utf8_path.h"

namespace tolvane::tasks {

void LoadBatch::add_task() {
    std::lock_guard lock(m_mutex);
    ++m_total;
    m_finished = false;
}

std::uint32_t LoadBatch::finish(TaskLoadOutcome outcome) {
    std::uint32_t done = 0;
    {
        std::lock_guard lock(m_mutex);
        m_results.push_back(std::move(outcome));
        done = ++m_done;
        if (m_done >= m_total) m_finished = true;
    }
    wake_ui();
    return done;
}

std::optional<TaskLoadOutcome> LoadBatch::take_next() {
    std::lock_guard lock(m_mutex);
    if (m_next >= m_results.size()) return std::nullopt;
    return m_results[m_next++];
}

std::optional<LoadBatch::Summary> LoadBatch::completion() const {
    std::lock_guard lock(m_mutex);
    if (!m_finished || m_next < m_results.size()) return std::nullopt;
    Summary summary;
    summary.total = m_total;
    for (const TaskLoadOutcome& r : m_results) {
        if (r.outcome) {
            ++summary.ok;
        } else {
            ++summary.errors;
        }
        if (r.previous_folder) summary.previous_folders.push_back(*r.previous_folder);
    }
    return summary;
}

LoadBatch::Counts LoadBatch::counts() const {
    std::lock_guard lock(m_mutex);
    return {m_total, m_done, m_finished, m_results.size(), m_next};
}

std::uint64_t TaskExportRecords::add(TaskExportState record) {
    return change([&](std::vector<TaskExportState>& records) {
        std::erase_if(records, [&](const TaskExportState& r) { return r.task_code == record.task_code; });
        records.push_back(std::move(record));
    });
}

void TaskExportRecords::remove_task(const std::string& task_code) {
    change([&](std::vector<TaskExportState>& records) {
        std::erase_if(records, [&](const TaskExportState& r) { return r.task_code == task_code; });
    });
}

std::string task_folder_key(std::string_view folder, std::string_view task_code) {
    std::string key = platform::path_to_utf8(platform::path_from_utf8(folder).lexically_normal());
    key += '\n';  // cannot occur in a folder text or a safe code
    key += task_code;
    return key;
}

namespace {

constexpr std::string_view kNoProcessId = "No ProcessId found in child resource";

// The download's CSV files in the staging folder are checked and swapped in, unless a newer
// launch (or Stop) took the task folder over meanwhile; the staging folder is removed otherwise.
// Only the swap holds the folder lock.
TaskLoadOutcome store_package(const TaskLoadInputs& in, const LoadShared& shared, const std::string& key,
                              StagedTaskPackage staged, const UnpackedPackage& package) {
    TaskLoadOutcome out{in.task_code, std::size_t{0}, std::nullopt, std::nullopt};
    const std::filesystem::path folder = platform::path_from_utf8(in.folder);
    auto failed = [&](std::string error) {
        discard_staged_package(folder, staged);
        LOG_WARN(kOrchestratorTarget, "Task data load {}: failed \u2014 {}", in.task_code, error);
        out.outcome = unexpected(std::move(error));
        return out;
    };
    if (!shared.generations->is_current(key, in.ticket)) {
        discard_staged_package(folder, staged);
        LOG_INFO(kOrchestratorTarget, "Task data load {}: stopped \u2014 the download was discarded", in.task_code);
        out.outcome = unexpected(std::string(kLoadCancelled));
        return out;
    }
    // What the records would keep of a file is bounded where it comes in: the whole download is
    // refused and the task keeps its files. A download of which nothing could be read back must
    // not replace the task's data either.
    bool readable = false;
    for (const std::string& name : package.csv_names) {
        const std::filesystem::path path = staged.staging / platform::path_from_utf8(name + ".csv");
        auto file = platform::MappedFile::open(path, /*populate=*/false);
        if (!file) {
            return failed(fmt::format("Task {} was not stored, its previous data is kept: cannot read {}", in.task_code,
                                      platform::path_to_utf8(path)));
        }
        if (auto problem = csv_bounds_problem(file->bytes()))
            return failed(fmt::format("{}.csv of the download is refused: {}", name, *problem));
        readable = readable || csv_first_record_readable(file->bytes());
    }
    if (!readable) return failed(std::string(kUnreadableDownload));
    staged.files_written = package.csv_names.size();
    if (auto sealed = seal_staged_package(folder, in.task_code, staged); !sealed) {
        LOG_WARN(kOrchestratorTarget, "Task data load {}: failed \u2014 {}", in.task_code, sealed.error());
        out.outcome = unexpected(sealed.error());
        return out;
    }
    const std::string stamp = time_text::format_utc(std::chrono::system_clock::now(), "%Y%m%d-%H%M%S");
    Result<StoredTaskPackage> stored = [&]() -> Result<StoredTaskPackage> {
        std::lock_guard writes(*shared.folder_writes);
        if (!shared.generations->is_current(key, in.ticket)) {
            discard_staged_package(folder, staged);
            return unexpected(std::string(kLoadCancelled));
        }
        return swap_in_task_package(folder, in.task_code, staged, stamp);
    }();
    if (!stored && stored.error() == kLoadCancelled) {
        LOG_INFO(kOrchestratorTarget, "Task data load {}: stopped \u2014 the download was discarded", in.task_code);
        out.outcome = unexpected(std::string(kLoadCancelled));
        return out;
    }
    if (!stored) {
        LOG_WARN(kOrchestratorTarget, "Task data load {}: failed \u2014 {}", in.task_code, stored.error());
        out.outcome = unexpected(stored.error());
        return out;
    }
    LOG_INFO(kOrchestratorTarget, "Task data load {}: wrote {} business-object CSVs to disk (manifest={})",
             in.task_code, stored->files_written, package.manifest ? "true" : "false");
    if (stored->previous_folder) {
        out.previous_folder = stored->previous_folder->string();
        LOG_WARN(kOrchestratorTarget,
                 "Task {}: edited copies and import logs were moved to {} before the new download replaced them",
                 in.task_code, *out.previous_folder);
    }
    out.outcome = stored->files_written;
    return out;
}

std::string failure_outcome(const TaskLoadInputs& in, const oracle::CallOptions& options, const std::string& message) {
    if (message.find(kNoProcessId) != std::string::npos) {
        auto flag = oracle::fetch_csv_exportable(in.client, in.credentials, in.task_code, options);
        if (flag && flag->has_value() && !**flag) {
            LOG_INFO(kOrchestratorTarget,
                     "Task {} is not CSV-exportable (CSVExportImportSupportedFlag=N) \u2014 flagged, will not be "
                     "retried",
                     in.task_code);
            return std::string(kNotCsvExportable);
        }
    }
    LOG_WARN(kOrchestratorTarget, "Task data load {}: failed \u2014 {}", in.task_code, message);
    return message;
}

}  // namespace

void task_load_job(const TaskLoadInputs& in, const LoadShared& shared, std::stop_token stop) {
    const std::string key = task_folder_key(in.folder, in.task_code);
    if (shared.cancel->raised() || !shared.generations->is_current(key, in.ticket)) {
        shared.batch->finish({in.task_code, unexpected(std::string(kLoadCancelled)), std::nullopt, std::nullopt});
        return;
    }

    reach(in.hook, "load.job_started");
    shared.export_records->add(
        in.resume ? *in.resume : TaskExportState{in.task_code, std::nullopt, 0, std::string(), time_text::utc_now()});

    oracle::CallOptions options;
    options.timeouts = in.timeouts;
    options.sleeper = in.sleeper;
    options.stop = stop;
    oracle::ExportProcessHooks hooks;
    if (in.resume && in.resume->process_id > 0) hooks.resume_process_id = in.resume->process_id;
    // Saved with the project as soon as Oracle names the process, so that a restart polls it
    // again instead of creating a second export.
    hooks.on_process = [&](std::int64_t process_id, const std::string& dl_url) {
        const std::uint64_t version = shared.export_records->add(
            TaskExportState{in.task_code, std::nullopt, process_id, dl_url, time_text::utc_now()});
        wake_ui();
        shared.export_records->wait_until_saved(version, stop);
        reach(in.hook, "load.export_created");
    };
    // The download goes straight to disk, into a staging folder beside the task folder made once
    // Oracle's answer starts to arrive; its files are checked there and swapped in.
    std::optional<StagedTaskPackage> staged;
    oracle::PackageDestination destination;
    destination.folder = [&]() -> Result<std::filesystem::path, std::string> {
        if (!staged) {
            auto opened = open_staged_package(platform::path_from_utf8(in.folder), in.task_code);
            if (!opened) return unexpected(opened.error());
            staged = std::move(*opened);
        }
        return staged->staging;
    };
    auto drop_staged = [&] {
        if (staged) discard_staged_package(platform::path_from_utf8(in.folder), *staged);
        staged.reset();
    };
    TaskLoadOutcome outcome{in.task_code, std::size_t{0}, std::nullopt, std::nullopt};
    try {
        auto exported = oracle::export_task_into(in.client, in.credentials, in.task_code, in.api_language, options,
                                                 hooks, destination);
        if (exported && staged) {
            outcome = store_package(in, shared, key, *staged, *exported);
            staged.reset();  // swapped in or removed
        } else {
            drop_staged();
            outcome = TaskLoadOutcome{in.task_code,
                                      unexpected(failure_outcome(
                                          in, options, exported ? std::string(kUnreadableDownload) : exported.error())),
                                      std::nullopt, std::nullopt};
        }
    } catch (const std::bad_alloc&) {
        drop_staged();
        // What was held is gone with the stack; what is left is enough to say so and end the task.
        outcome = TaskLoadOutcome{in.task_code, unexpected(std::string(kOutOfMemoryLoad) + in.task_code), std::nullopt,
                                  std::nullopt};
        LOG_ERROR(kOrchestratorTarget, "Task data load {}: failed \u2014 {}", in.task_code, outcome.outcome.error());
    }

    // The archive and its unpacked files are freed by now, but a worker thread's heap keeps freed
    // pages: hand them back before the task's rows are read into memory.
    platform::return_free_heap();
    // The stored files are parsed here, off the frame, which only swaps them into the task.
    if (outcome.outcome) {
        try {
            outcome.business_objects =
                read_task_business_objects(platform::path_from_utf8(in.folder), in.task_code, in.selection);
            platform::return_free_heap();  // what the parse freed on its way (its parts' row lists)
        } catch (const std::bad_alloc&) {
            outcome.outcome = unexpected(std::string(kOutOfMemoryLoad) + in.task_code);
            LOG_ERROR(kOrchestratorTarget, "Task data load {}: failed \u2014 {}", in.task_code,
                      outcome.outcome.error());
        }
    }

    // Closing the program keeps the record: the next start polls that export again.
    if (!stop.stop_requested()) shared.export_records->remove_task(in.task_code);
    const std::uint32_t done = shared.batch->finish(std::move(outcome));
    shared.progress->set_done(done, in.task_code);
}

}  // namespace tolvane::tasks
