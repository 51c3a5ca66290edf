/*
 * Turns finished imports into task status, log files and a status line, and feeds the bulk queue
 * into new imports. The functions share `app.import_jobs`: a job stays there until its slot yields
 * an outcome, and its presence counts against the bulk limit. Process ids are copied to the task
 * while a job is still listed. Both the ids and the outcomes reach the task only when the job's
 * ticket is the current one for that project and task, so overlapping uploads cannot overwrite
 * each other's state.
 */
#include "app/polling_upload.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/frame_budget.h"
#include "app/launch_upload.h"
#include "logger/logger.h"
#include "project/importlog/import_log.h"
#include "project/storage/storage.h"
#include "tasks/import_watch.h"
#include "util/time_text.h"

namespace tolvane::app {
namespace {

constexpr std::string_view kTarget = "tolvane_setup::app::polling";

// One task can have several jobs in the list at once. The generation is kept per project and task
// code, so a new upload of one task does not make the jobs of other tasks outdated.
bool is_latest_upload(const App& app, const tasks::ImportJob& job) {
    return app.upload_generations->is_current(tasks::upload_generation_key(job.project_id, job.task_code), job.ticket);
}

ByteString bytes_of(std::string_view text) { return ByteString(text.begin(), text.end()); }

// The result is a view into `bytes` and owns nothing, so the bytes must outlive it.
std::string_view text_of(const ByteString& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Notes the first write failure; later ones are logged too.
void keep_failure(Status written, const std::string& task_code, std::optional<std::string>& failure) {
    if (written) return;
    LOG_WARN(kTarget, "Import {}: {}", task_code, written.error());
    if (!failure) failure = written.error();
}

struct StatusText {
    std::string text;
    StatusKind kind;
};

// An outcome that arrived counts as imported even when its content reports errors; the difference
// is carried by the severity and the returned status kind. A failed file write does not undo this,
// it is only handed back through `write_failure`.
StatusText apply_outcome(TaskState& task, const std::optional<std::string>& folder,
                         const std::optional<std::string>& dest_url, const tasks::ImportOutcome& outcome,
                         std::optional<std::string>& write_failure) {
    task.import_status = ImportStatus::imported();
    task.import_process_id.reset();
    task.import_date = time_text::local_now();
    task.dest_env_url = dest_url;
    std::optional<std::string_view> summary;
    if (outcome.summary_report) summary = text_of(*outcome.summary_report);
    const ImportLogSeverity severity = import_severity_for_outcome(
        ImportOutcomeTexts{outcome.status_code, std::string_view(outcome.process_log), summary});
    task.import_log_severity = static_cast<std::uint8_t>(severity);

    // Without an export folder no file is written, but the task fields above are still updated.
    if (folder) {
        keep_failure(write_import_log_file(*folder, task.task_code, bytes_of(outcome.process_log)), task.task_code,
                     write_failure);
        if (outcome.summary_report)
            keep_failure(write_import_summary_file(*folder, task.task_code, *outcome.summary_report), task.task_code,
                         write_failure);
        if (outcome.detailed_report)
            keep_failure(write_import_report_file(*folder, task.task_code, *outcome.detailed_report), task.task_code,
                         write_failure);
    }
    switch (severity) {
        case ImportLogSeverity::Success:
            return {fmt::format("Imported task: {}", task.task_code), StatusKind::Success};
        case ImportLogSeverity::Warnings:
            return {fmt::format("Imported task with warnings: {}", task.task_code), StatusKind::Warning};
        case ImportLogSeverity::Errors:
            break;
    }
    return {fmt::format("Imported task with errors: {}", task.task_code), StatusKind::Error};
}

// Used when the job ended with an error instead of an outcome. The import date, destination URL
// and process id stay as they were, and the error text becomes the content of the import log file.
StatusText apply_failure(TaskState& task, const std::optional<std::string>& folder, const std::string& error,
                         std::optional<std::string>& write_failure) {
    LOG_WARN(kTarget, "Import failed for {}: {}", task.task_code, error);
    task.import_status = ImportStatus::failed(error);
    task.import_log_severity = static_cast<std::uint8_t>(ImportLogSeverity::Errors);
    if (folder)
        keep_failure(write_import_log_file(*folder, task.task_code, bytes_of("Import failed:\n" + error)),
                     task.task_code, write_failure);
    return {fmt::format("Import failed for {}: {}", task.task_code, error), StatusKind::Error};
}

void apply_result(App& app, const tasks::ImportJob& job, tasks::JobSlot<tasks::ImportOutcome>::Outcome value) {
    // Set before the early returns, so it also holds when the project or task is gone or the
    // upload is outdated.
    app.settings_dirty = true;
    Project* project = app.find_project(job.project_id);
    if (project == nullptr) return;
    TaskState* task = find_task(*project, job.task_code);
    if (task == nullptr) return;

    if (!is_latest_upload(app, job)) {
        // A newer upload of this task owns its status and files; this one is kept in the log.
        if (value)
            LOG_INFO(kTarget, "Import {}: an earlier upload completed (status_code={}) \u2014 the task follows its "
                     "latest upload", job.task_code, value->status_code.value_or("none"));
        else
            LOG_WARN(kTarget, "Import {}: an earlier upload ended: {} \u2014 the task follows its latest upload",
                     job.task_code, value.error());
        return;
    }

    // Running out of watching time is not a failed import: the task keeps its status and process
    // id, no file is written, and the user only gets an Info line.
    if (!value && value.error() == tasks::kStillRunningAfter4h) {
        app.set_status(fmt::format("{} \u2014 {}", job.task_code, value.error()), StatusKind::Info);
        return;
    }

    const std::optional<std::string> dest_url = app.connection_url(project->dest_connection_id);
    std::optional<std::string> write_failure;
    // The lambda limits the lock to the task update and its file writes; it is released before the
    // status line is set.
    StatusText status = [&] {
        // A data load of the same task may be swapping its folder: the log goes in before or after.
        std::lock_guard writes(*app.task_folder_writes);
        return value ? apply_outcome(*task, project->export_folder, dest_url, *value, write_failure)
                     : apply_failure(*task, project->export_folder, value.error(), write_failure);
    }();
    // A write failure lowers a good result but never softens a bad one: Success with an unwritable
    // log becomes Warning with the reason appended, while Error stays Error.
    if (write_failure) {
        status.text += fmt::format(" \u2014 {}", *write_failure);
        if (status.kind != StatusKind::Error) status.kind = StatusKind::Warning;
    }
    app.set_status(std::move(status.text), status.kind);
}

}  // namespace

void start_interrupted_import_watches(App& app) {
    if (app.pending_import_watches.empty()) return;
    // The list is taken out and cleared before the loop, so each watch is resumed once and the
    // iteration does not depend on `app.pending_import_watches` while jobs are being resumed.
    std::vector<PendingImportWatch> watches = std::move(app.pending_import_watches);
    app.pending_import_watches.clear();
    for (const PendingImportWatch& w : watches) resume_import_watch(app, w.project_id, w.task_code, w.import_process_id);
}

void collect_upload_process_ids(App& app) {
    for (const tasks::ImportJob& job : app.import_jobs) {
        std::optional<std::int64_t> pid = job.process_id->get();
        if (!pid || !is_latest_upload(app, job)) continue;
        Project* project = app.find_project(job.project_id);
        TaskState* task = project ? find_task(*project, job.task_code) : nullptr;
        // An unchanged id is skipped; otherwise a running job would mark the settings dirty on
        // every frame.
        if (task == nullptr || task->import_process_id == pid) continue;
        task->import_process_id = pid;
        app.settings_dirty = true;
    }
}

void collect_upload_results(App& app) {
    FrameBudget budget(*app.runtime->clock());
    for (std::size_t i = 0; i < app.import_jobs.size();) {
        auto value = app.import_jobs[i].slot->take();
        if (!value) {
            ++i;
            continue;
        }
        // Only the entry whose outcome was taken leaves: another upload of the same task keeps its own.
        tasks::ImportJob job = std::move(app.import_jobs[i]);
        // The index is not advanced after the erase, because the next job slides into its place:
        // with A, B, C and only B finished, B leaves index 1 and C is examined there next.
        app.import_jobs.erase(app.import_jobs.begin() + static_cast<std::ptrdiff_t>(i));
        apply_result(app, job, std::move(*value));
        // Checked after a result is applied, so at least one finished job is handled per call
        // however small the budget; the others keep their outcome in the slot.
        if (budget.exhausted()) break;
    }
}

void drain_bulk_import_queue(App& app) {
    if (!app.bulk_import_queue) return;
    if (app.bulk_import_queue->task_codes.empty()) {
        app.bulk_import_queue.reset();
        return;
    }
    const std::size_t limit = bulk_import_limit(app.settings_manager.settings.bulk_import_concurrency);
    if (app.import_jobs.size() >= limit) return;
    const std::uint32_t project_id = app.bulk_import_queue->project_id;
    // Each turn needs a non-empty queue for `front()`. The checks above ensure it for the first
    // turn and those at the end for later ones. With a limit of 2, one job running and A, B
    // queued, starting A fills the limit and B waits for a later call.
    for (;;) {
        std::string code = std::move(app.bulk_import_queue->task_codes.front());
        app.bulk_import_queue->task_codes.pop_front();
        Project* project = app.find_project(project_id);
        const TaskState* task = project ? find_task(*project, code) : nullptr;
        // Either a running job or the Importing status is enough to skip the code. It has already
        // left the queue and is not put back, and as it takes up no room the next code is tried in
        // the same call.
        const bool uploading = task_upload_running(app, project_id, code) ||
                               (task != nullptr && task->import_status.kind == ImportStatus::Kind::Importing);
        if (uploading) {
            LOG_INFO(kTarget, "Bulk upload: task {} is already uploading \u2014 not started again", code);
        } else {
            import_task_to_destination(app, project_id, code);
        }
        const bool room = app.import_jobs.size() < limit;
        if (app.bulk_import_queue->task_codes.empty() && room) {
            app.bulk_import_queue.reset();
            return;
        }
        // If the last code filled the limit, the empty queue object stays until a later call
        // resets it at the top.
        if (!room) return;
    }
}

}  // namespace tolvane::app
