/*
 * Brings what upload jobs report back into their tasks, and starts queued uploads. A job asks
 * through its process_id object to send its POST; the frame saves that in the settings and answers
 * recorded or refused, and the ProcessId then takes the same way into the file. Once the job's
 * slot holds an outcome, apply_result picks the function that changes the task and its files and
 * gives back the status to show. An upload whose ticket is no longer the latest of its task leaves
 * that task alone. Finished jobs leave import_jobs, and the bulk queue counts that list to see how
 * many uploads it may start.
 */
#include "app/upload/polling_upload.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/frame_budget.h"
#include "app/upload/launch_upload.h"
#include "logger/logger.h"
#include "project/importlog/import_log.h"
#include "project/storage/storage.h"
#include "project/storage/storage_paths.h"
#include "tasks/import_watch.h"
#include "util/time_text.h"
#include "platform/files/utf8_path.h"

namespace tolvane::app {
namespace {

constexpr std::string_view kTarget = "tolvane_setup::app::polling";

// Generations are kept per project and task, and the job carries the ticket it was given. An older
// job can still be listed in import_jobs beside a newer one of the same task; this test tells
// which of them may write to the task.
bool is_latest_upload(const App& app, const tasks::ImportJob& job) {
    return app.jobs.upload_generations->is_current(tasks::upload_generation_key(job.project_id, job.task_code),
                                                   job.ticket);
}

ByteString bytes_of(std::string_view text) { return ByteString(text.begin(), text.end()); }

// Borrows the bytes without copying, so the result must not outlive them.
std::string_view text_of(const ByteString& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Notes the first write failure; later ones are logged too.
void keep_failure(Status written, const std::string& task_code, std::optional<std::string>& failure) {
    if (written) return;
    LOG_WARN(kTarget, "Import {}: {}", task_code, written.error());
    // With a failed log and a failed summary the status names the log, because it is written
    // first.
    if (!failure) failure = written.error();
}

// What the apply functions hand back instead of setting the status themselves: apply_result may
// still add a write failure and raise the kind.
struct StatusText {
    std::string text;
    StatusKind kind;
};

// Applies a completed import: task fields first, then the severity, then the files, then the
// status chosen by severity. Without a folder no file is touched but the task is still updated. A
// failed write only fills write_failure; the task stays Imported.
StatusText apply_outcome(const I18n& i18n, TaskState& task, const std::optional<std::string>& folder,
                         const std::optional<std::string>& dest_url, const tasks::ImportOutcome& outcome,
                         std::optional<std::string>& write_failure) {
    // The results of a watch resumed only to fetch them keep the date of the import.
    const bool refetch = task.import_status.kind == ImportStatus::Kind::Imported && task.import_date;
    // The old kind had to be read for refetch before this line, which makes it Imported in both
    // cases.
    task.import_status = ImportStatus::imported();
    task.import_sent_at.reset();
    if (!refetch) task.import_date = time_text::local_now();
    task.dest_env_url = dest_url;
    // Until the log and reports are saved the ProcessId stays, and the next start fetches them.
    if (!outcome.fetch_failure) task.import_process_id.reset();
    // A text that was not fetched goes on as nullopt, which keeps it apart from a fetched but
    // empty one. Both views point into outcome.
    std::optional<std::string_view> summary;
    if (outcome.summary_report) summary = text_of(*outcome.summary_report);
    std::optional<std::string_view> log;
    if (outcome.log_fetched) log = std::string_view(outcome.process_log);
    ImportLogSeverity severity = import_severity_for_outcome(ImportOutcomeTexts{outcome.status_code, log, summary});
    // What could not be read yet may hold errors: never a clean import meanwhile.
    if (outcome.fetch_failure && severity == ImportLogSeverity::Success) severity = ImportLogSeverity::Warnings;
    task.import_log_severity = static_cast<std::uint8_t>(severity);

    if (folder) {
        if (outcome.log_fetched) {
            keep_failure(
                write_import_log_file(platform::path_from_utf8(*folder), task.task_code, bytes_of(outcome.process_log)),
                task.task_code, write_failure);
        } else if (is_safe_path_component(task.task_code)) {
            // An earlier upload's log must not pass for this import's.
            std::error_code ec;
            // The overload with an error code reports through ec instead of throwing. A log that
            // does not exist is no failure, so ec is not read.
            std::filesystem::remove(task_dir_path(platform::path_from_utf8(*folder), task.task_code) /
                                        platform::path_from_utf8(kImportLogFileName),
                                    ec);
        }
        if (outcome.summary_report)
            keep_failure(
                write_import_summary_file(platform::path_from_utf8(*folder), task.task_code, *outcome.summary_report),
                task.task_code, write_failure);
        if (outcome.detailed_report)
            keep_failure(
                write_import_report_file(platform::path_from_utf8(*folder), task.task_code, *outcome.detailed_report),
                task.task_code, write_failure);
    }
    // Comes before the severity is looked at: with results pending the status is a Warning even
    // when the severity stored above is Errors.
    if (outcome.fetch_failure) {
        return {fmt::format("{} \u2014 {} ({})", i18n.t_arg("status.imported_task", task.task_code),
                            i18n.t("task.upload_results_pending"), *outcome.fetch_failure),
                StatusKind::Warning};
    }
    switch (severity) {
        case ImportLogSeverity::Success:
            return {i18n.t_arg("status.imported_task", task.task_code), StatusKind::Success};
        case ImportLogSeverity::Warnings:
            return {i18n.t_arg("status.imported_with_warnings", task.task_code), StatusKind::Warning};
        case ImportLogSeverity::Errors:
            break;
    }
    return {i18n.t_arg("status.imported_with_errors", task.task_code), StatusKind::Error};
}

// The import may exist on Oracle (its POST's answer was lost, or its ProcessId is known but its
// watch could not learn the outcome): never reported as failed, never sent again by the queue.
StatusText apply_unconfirmed(const I18n& i18n, TaskState& task, const std::string& reason) {
    LOG_WARN(kTarget, "Import {}: the import may be running on Oracle ({})", task.task_code, reason);
    // The send time and the ProcessId are left as they are, so what is known about the send is
    // kept. apply_failure clears the send time instead.
    task.import_status = ImportStatus::unconfirmed(reason);
    // There is no outcome to grade, and the severity of an earlier import must not stand beside
    // this state.
    task.import_log_severity.reset();
    return {fmt::format("{}: {} ({})", task.task_code, i18n.t("task.upload_may_be_running"), reason),
            StatusKind::Error};
}

// For errors after which no import can be running. apply_result calls it only when the job has
// neither a ProcessId nor a lost answer, so the send time can be dropped and the error text stands
// in for the log.
StatusText apply_failure(const I18n& i18n, TaskState& task, const std::optional<std::string>& folder,
                         const std::string& error, std::optional<std::string>& write_failure) {
    LOG_WARN(kTarget, "Import failed for {}: {}", task.task_code, error);
    task.import_status = ImportStatus::failed(error);
    task.import_sent_at.reset();
    task.import_log_severity = static_cast<std::uint8_t>(ImportLogSeverity::Errors);
    if (folder)
        keep_failure(write_import_log_file(platform::path_from_utf8(*folder), task.task_code,
                                           bytes_of("Import failed:\n" + error)),
                     task.task_code, write_failure);
    return {i18n.labelled(i18n.t_arg("status.import_failed_for", task.task_code), error), StatusKind::Error};
}

// Leads one outcome to its task, and the order of the checks matters: a missing project or task
// drops it, a superseded upload is only logged, the 4-hour text leaves the task as it is, and the
// rest changes the task under the folder lock.
void apply_result(App& app, const tasks::ImportJob& job, tasks::JobSlot<tasks::ImportOutcome>::Outcome value) {
    // Set ahead of the early returns, so an outcome that is dropped also marks the settings for
    // saving.
    app.settings_dirty = true;
    Project* project = app.find_project(job.project_id);
    if (project == nullptr) return;
    TaskState* task = find_task(*project, job.task_code);
    if (task == nullptr) return;

    // Must come before the error cases, or the late error of an old upload would turn a newer
    // upload's Importing into a failure.
    if (!is_latest_upload(app, job)) {
        // A newer upload of this task owns its status and files; this one is kept in the log.
        if (value)
            LOG_INFO(kTarget,
                     "Import {}: an earlier upload completed (status_code={}) \u2014 the task follows its "
                     "latest upload",
                     job.task_code, value->status_code.value_or("none"));
        else
            LOG_WARN(kTarget, "Import {}: an earlier upload ended: {} \u2014 the task follows its latest upload",
                     job.task_code, value.error());
        return;
    }

    // Recognised by comparing the whole text, so the job must hand over this very constant. A
    // longer message would pass on as an ordinary error and, with a known ProcessId, end as
    // Unconfirmed.
    if (!value && value.error() == tasks::kStillRunningAfter4h) {
        app.set_status(fmt::format("{} \u2014 {}", job.task_code, value.error()), StatusKind::Info);
        return;
    }

    const std::optional<std::string> dest_url = app.connection_url(project->dest_connection_id);
    std::optional<std::string> write_failure;
    // The lambda bounds the lock: it covers the task changes and the file writes and is released
    // before the status is shown.
    StatusText status = [&] {
        // A data load of the same task may be swapping its folder: the log goes in before or after.
        std::lock_guard writes(*app.jobs.task_folder_writes);
        if (value) return apply_outcome(app.i18n, *task, project->export_folder, dest_url, *value, write_failure);
        // A completed import whose results were being fetched again stays imported; the next
        // start tries again.
        if (task->import_status.kind == ImportStatus::Kind::Imported && task->import_process_id) {
            return StatusText{fmt::format("{} \u2014 {} ({})", app.i18n.t_arg("status.imported_task", task->task_code),
                                          app.i18n.t("task.upload_results_pending"), value.error()),
                              StatusKind::Warning};
        }
        // Either sign means that the import may exist. A POST that Oracle refused gives neither,
        // so it counts as a plain failure.
        if (job.process_id->get() || job.process_id->answer_lost())
            return apply_unconfirmed(app.i18n, *task, value.error());
        return apply_failure(app.i18n, *task, project->export_folder, value.error(), write_failure);
    }();
    if (write_failure) {
        status.text += fmt::format(" \u2014 {}", *write_failure);
        // A clean import whose log could not be written becomes a Warning; an import with errors
        // stays an Error.
        if (status.kind != StatusKind::Error) status.kind = StatusKind::Warning;
    }
    app.set_status(std::move(status.text), status.kind);
}

}  // namespace

void start_interrupted_import_watches(App& app) {
    if (app.jobs.pending_import_watches.empty()) return;
    std::vector<PendingImportWatch> watches = std::move(app.jobs.pending_import_watches);
    // A moved-from vector has no defined content, so it is emptied explicitly. The loop walks the
    // local list and does not depend on what resume_import_watch does to App.
    app.jobs.pending_import_watches.clear();
    for (const PendingImportWatch& w : watches)
        resume_import_watch(app, w.project_id, w.task_code, w.import_process_id);
}

// Works in three steps: note sends and new ids in the tasks, save once for all of them, then
// answer the jobs. The collected pointers point into import_jobs, so no entry may be added or
// removed before the end.
void collect_upload_process_ids(App& app) {
    std::vector<tasks::ImportJob*> sends, new_ids;
    for (tasks::ImportJob& job : app.jobs.import_jobs) {
        Project* project = app.find_project(job.project_id);
        TaskState* task = project ? find_task(*project, job.task_code) : nullptr;
        if (job.process_id->take_send_request()) {
            // With no task to note the send in, or a newer upload in charge of it, a crash would
            // leave no trace of this POST, so it is refused.
            if (task == nullptr || !is_latest_upload(app, job)) {
                job.process_id->refused("Upload not sent: the task was removed or uploaded again meanwhile");
            } else {
                // Written before the POST goes out: it says that the send was about to happen, not
                // that Oracle received it.
                task->import_sent_at = time_text::local_now();
                app.settings_dirty = true;
                sends.push_back(&job);
            }
        }
        std::optional<std::int64_t> pid = job.process_id->get();
        if (!pid || !is_latest_upload(app, job)) continue;
        // An id that is already stored ends here; without this test a running upload would force a
        // save on each frame.
        if (task == nullptr || task->import_process_id == pid) continue;
        task->import_process_id = pid;
        app.settings_dirty = true;
        new_ids.push_back(&job);
    }
    if (sends.empty() && new_ids.empty()) return;
    // Saved now, not after the usual delay: a crash from here on must find the send or the
    // ProcessId in the file.
    for (tasks::ImportJob* job : new_ids) tasks::reach(job->hook, "upload.before_pid_save");
    Result<void, AppError> saved = app.save_settings_now();
    // A proxy password that could not be stored still leaves the file written.
    const bool written = saved || saved.error().kind == AppError::Kind::Crypto;
    if (!written)
        LOG_ERROR(kTarget, "Could not save the settings for running uploads: {}", fmt_app_error(saved.error()));
    // After a failed save the waiting sends are refused. Jobs with a new id get no answer, since
    // their import already exists; the id stays in the task in memory.
    for (tasks::ImportJob* job : sends) {
        if (written) {
            job->process_id->recorded();
        } else {
            job->process_id->refused(fmt::format("Upload not sent: the settings could not be saved to record it ({})",
                                                 fmt_app_error(saved.error())));
        }
    }
    if (written)
        for (tasks::ImportJob* job : new_ids) tasks::reach(job->hook, "upload.after_pid_save");
}

void collect_upload_results(App& app) {
    FrameBudget budget(*app.runtime->clock());
    for (std::size_t i = 0; i < app.jobs.import_jobs.size();) {
        auto value = app.jobs.import_jobs[i].slot->take();
        if (!value) {
            ++i;
            continue;
        }
        // Only the entry whose outcome was taken leaves: another upload of the same task keeps its own.
        tasks::ImportJob job = std::move(app.jobs.import_jobs[i]);
        // The next entry moves to index i, so i is not advanced: with A, B, C and B finished, i
        // stays 1 and C is looked at next.
        app.jobs.import_jobs.erase(app.jobs.import_jobs.begin() + static_cast<std::ptrdiff_t>(i));
        apply_result(app, job, std::move(*value));
        // Tested after the work, so at least one finished upload is applied per call however
        // little time is left.
        if (budget.exhausted()) break;
    }
}

void drain_bulk_import_queue(App& app) {
    if (!app.jobs.bulk_import_queue) return;
    // A queue emptied while no place was free is left standing by the loop below and removed here
    // on a later call.
    if (app.jobs.bulk_import_queue->task_codes.empty()) {
        app.jobs.bulk_import_queue.reset();
        return;
    }
    const std::size_t limit = bulk_import_limit(app.settings_manager.settings.bulk_import_concurrency);
    // The list also holds resumed watches and uploads the user started, and they take up places
    // too: with a limit of 3 and two watches running, one queued upload starts.
    if (app.jobs.import_jobs.size() >= limit) return;
    const std::uint32_t project_id = app.jobs.bulk_import_queue->project_id;
    // A dropped or refused code adds no job, so the loop goes on to the next one in the same call.
    // The queue is not empty at the start of a pass, because both exits below cover the empty
    // case.
    for (;;) {
        std::string code = std::move(app.jobs.bulk_import_queue->task_codes.front());
        app.jobs.bulk_import_queue->task_codes.pop_front();
        Project* project = app.find_project(project_id);
        const TaskState* task = project ? find_task(*project, code) : nullptr;
        // The list alone is not enough: after the 4-hour text the job is gone from import_jobs
        // while the task is still Importing. The state may also have changed since the queue was
        // built.
        const bool uploading = task_upload_running(app, project_id, code) ||
                               (task != nullptr && task->import_status.kind == ImportStatus::Kind::Importing);
        const bool unconfirmed = task != nullptr && task->import_status.kind == ImportStatus::Kind::Unconfirmed;
        if (uploading) {
            LOG_INFO(kTarget, "Bulk upload: task {} is already uploading \u2014 not started again", code);
        } else if (unconfirmed) {
            LOG_INFO(kTarget, "Bulk upload: the import of task {} may be running on Oracle \u2014 not sent again",
                     code);
        } else {
            // A project or task that no longer exists comes here as well, and the launcher is left
            // to refuse it.
            import_task_to_destination(app, project_id, code);
        }
        const bool room = app.jobs.import_jobs.size() < limit;
        if (app.jobs.bulk_import_queue->task_codes.empty() && room) {
            app.jobs.bulk_import_queue.reset();
            return;
        }
        if (!room) return;
    }
}

}  // namespace tolvane::app
