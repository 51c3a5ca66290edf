/*
 * Starts uploads of mapped tasks to a project's destination connection, takes up the watch of
 * imports already sent, and builds the queue for a bulk import. An upload first brings the task in
 * line with its files on disk, then builds the content in memory, either a package or a single
 * zipped table, and hands it to a background job. The calling side keeps an ImportJob in
 * app.jobs.import_jobs that shares its result slot and ProcessId cell with the worker. A task
 * whose last import is unconfirmed goes through a question to the user before it is sent again.
 */
#include "app/upload/launch_upload.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "app/editor/editor_actions.h"
#include "app/editor/grid_actions.h"
#include "logger/logger.h"
#include "project/records/mapping_sets.h"
#include "project/storage/storage.h"
#include "project/storage/storage_paths.h"
#include "project/storage/task_reload.h"
#include "project/storage/zip/zip_writer.h"
#include "project/transco/csv_dialect.h"
#include "project/transco/transcoding.h"
#include "project/transco/upload_builder.h"
#include "tasks/import_watch.h"
#include "tasks/orchestrator/upload.h"
#include "platform/files/utf8_path.h"

namespace tolvane::app {
namespace {

using tasks::kUploadLogTarget;

// The stop token is left out here because it exists only once the job runs; both job lambdas fill
// it in before their first call.
oracle::CallOptions upload_call_options(const App& app) {
    oracle::CallOptions options;
    options.timeouts = app.jobs.upload_timeouts;
    options.sleeper = app.runtime->sleeper();
    return options;
}

// The single-table form: the task's whole mapped table as one "{code}.csv" entry.
Result<ByteString> single_table_zip(const TaskState& task, const MappingSetSelection& selection) {
    // The task code becomes the name of the archive entry, so one that cannot stand as a single
    // path component is refused before any mapping work.
    if (!is_safe_path_component(task.task_code))
        return unexpected(unsafe_component_reason("task code", task.task_code));
    std::vector<MappingSet> sets = task_mapping_sets(selection.sets, task);
    std::vector<std::string> headers = task_column_headers(task);
    // csv_rows is dereferenced without a check: the caller must have ruled out a null table, as
    // import_task_to_destination does.
    TranscodedTable mapped = apply_mapping_sets(sets, headers, *task.csv_rows);
    Result<ByteString> csv = rows_to_csv_bytes(headers, mapped.rows);
    if (!csv) return unexpected(csv.error());
    zip::ZipWriteEntry entry{fmt::format("{}.csv", task.task_code), *csv};
    zip::ZipWriteOptions options;
    options.stamp = zip::dos_time_from_utc(std::chrono::system_clock::now());
    // The span points at the local `entry`, an archive of one file, so `entry` has to live until
    // the call returns.
    zip::ZipWriteOutcome written = zip::write_archive(std::span<const zip::ZipWriteEntry>(&entry, 1), options);
    if (written.error) {
        // The stage tells whether writing the entry or closing the archive failed. The format is
        // picked at run time, hence fmt::runtime below.
        const char* form =
            written.error->stage == zip::ZipWriteError::Stage::Entry ? "ZIP write error: {}" : "ZIP finalize error: {}";
        return unexpected(fmt::format(fmt::runtime(form), written.error->description));
    }
    return ByteString(std::move(written.bytes));
}

}  // namespace

// Every check that can refuse the upload comes before import_status is set to importing, so a
// refusal does not leave the task marked as running. Most refusals set an Error status; the hook
// goes both to the job record and to the worker.
void import_task_to_destination(App& app, std::uint32_t project_id, const std::string& task_code,
                                tasks::StepHook hook) {
    Project* project = app.find_project(project_id);
    if (project == nullptr) {
        app.set_status(app.i18n.t("status.project_not_found"), StatusKind::Error);
        return;
    }
    if (!project->dest_connection_id) {
        app.set_status(app.i18n.t("status.no_destination"), StatusKind::Error);
        return;
    }
    auto credentials = connection_credentials(app.connections, *project->dest_connection_id, app.credential_key);
    if (!credentials) {
        app.set_status(app.i18n.labelled(app.i18n.t("status.dest_credentials"), credentials.error()),
                       StatusKind::Error);
        return;
    }
    TaskState* task = find_task(*project, task_code);
    if (task == nullptr) return;
    // The files on disk are what gets uploaded: edits saved since the load count, the grid's
    // queued ones too.
    if (project->export_folder) {
        // The queued grid writes have to reach the disk before the reload reads the folder. In the
        // opposite order the reload would bring back the older rows, and those would be uploaded.
        finish_grid_writes(app);
        if (!task_changes_on_disk(app, project_id, task_code)) return;
        if (auto reloaded = reload_task_from_disk(*task, platform::path_from_utf8(*project->export_folder),
                                                  mapping_set_selection(*project, *task));
            !reloaded) {
            app.set_status(reloaded.error(), StatusKind::Error);
            return;
        }
    }
    // Tested after the reload, which works on this same task, so that the answer fits the data
    // about to be sent.
    if (!task->has_transcoded_data) {
        app.set_status(app.i18n.t("status.no_mapped_data"), StatusKind::Error);
        return;
    }
    const std::optional<std::string> functional_area_code = task->functional_area_code;
    // Worked out afresh instead of reusing the selection passed to the reload, because the task
    // may have changed in between.
    const MappingSetSelection selection = mapping_set_selection(*project, *task);

    tasks::UploadContent content;
    // A task with business objects is sent as a package of several files and needs the export
    // folder, where its metadata XML is read; one without them is sent as a single table and can
    // do without a folder.
    if (!task->business_objects.empty()) {
        if (!project->export_folder) {
            app.set_status(app.i18n.t("status.task_not_loaded"), StatusKind::Error);
            return;
        }
        const std::filesystem::path folder = platform::path_from_utf8(*project->export_folder);
        Result<UploadPackage> package = build_upload_csvs(*task, selection, read_csv_metadata_xml(folder, task_code));
        if (!package) {
            app.set_status(package.error(), StatusKind::Error);
            return;
        }
        // The lambda limits the lock to the write itself: it is released before the result is
        // looked at, so a data load waits no longer than needed.
        Result<std::filesystem::path> written = [&] {
            std::lock_guard writes(*app.jobs.task_folder_writes);  // a data load may be replacing the folder
            return write_import_package_dir(folder, task_code, package->files, package->metadata_xml);
        }();
        // A failed copy is only logged. The upload is made from `package` in memory, so it goes
        // ahead without the files on disk.
        if (!written)
            LOG_WARN(kUploadLogTarget, "Import {}: copy of the upload not written: {}", task_code, written.error());
        // The package is moved away here, so this has to follow the write above, which still reads
        // its files and metadata.
        content = tasks::PackageUpload{std::move(package).value(), *project->export_folder};
    } else {
        // Both a missing table and one without rows stop here, which is what allows
        // single_table_zip to dereference csv_rows.
        if (!task->csv_rows || task->csv_rows->empty()) {
            app.set_status(app.i18n.t("status.no_csv_data"), StatusKind::Error);
            return;
        }
        Result<ByteString> zip = single_table_zip(*task, selection);
        if (!zip) {
            app.set_status(zip.error(), StatusKind::Error);
            return;
        }
        content = tasks::SingleTableUpload{std::move(zip).value()};
    }

    // A missing area code is reported but does not stop the upload; the empty optional goes on to
    // the job as it is.
    if (!functional_area_code) {
        LOG_WARN(kUploadLogTarget, "Task {} has no functional_area_code \u2014 Oracle may reject the import",
                 task_code);
        app.set_status(app.i18n.t_arg("status.no_functional_area", task_code), StatusKind::Info);
    }

    // Set before the job is started, so that build_bulk_import_queue already passes over this
    // task.
    task->import_status = ImportStatus::importing();
    // A ProcessId left by an earlier upload must not be watched in place of this one after a restart.
    task->import_process_id.reset();
    task->import_sent_at.reset();
    app.settings_dirty = true;

    // The same key opens the generation and travels to the worker with the ticket.
    // resume_import_watch builds its key the same way, so uploads and resumed watches of one task
    // share one series of generations.
    const std::string key = tasks::upload_generation_key(project_id, task_code);
    // Built before the worker's input, which takes the slot, the ProcessId cell and the ticket
    // from it. The hook is copied here and moved only into the input, so these two steps cannot
    // trade places.
    tasks::ImportJob job{task_code,
                         tasks::make_job_slot<tasks::ImportOutcome>(),
                         project_id,
                         std::make_shared<tasks::ProcessIdCell>(),
                         app.jobs.upload_generations->begin(key),
                         hook};
    tasks::ImportJobInput input{app.http_client,
                                std::move(credentials).value(),
                                task_code,
                                std::move(content),
                                app.api_language,
                                functional_area_code,
                                job.slot,
                                job.process_id,
                                upload_call_options(app),
                                app.jobs.upload_generations,
                                job.ticket,
                                key,
                                app.jobs.task_folder_writes,
                                /*record_send=*/true,
                                std::move(hook)};
    // The lambda is mutable because it stores the stop token in its own input and then moves that
    // input into the job; it can therefore run only once.
    app.runtime->spawn([input = std::move(input)](std::stop_token stop) mutable {
        input.options.stop = stop;
        tasks::task_import_job(std::move(input));
    });
    app.jobs.import_jobs.push_back(std::move(job));
}

void request_task_upload(App& app, std::uint32_t project_id, const std::string& task_code) {
    const Project* project = app.find_project(project_id);
    const TaskState* task = find_task(project, task_code);
    // An unconfirmed import may still be running on Oracle, so the request is parked for the user
    // to answer. One request is held at a time: a later one replaces it.
    if (task != nullptr && task->import_status.kind == ImportStatus::Kind::Unconfirmed) {
        app.views.upload_pending_confirmation.emplace(project_id, task_code);
        return;
    }
    import_task_to_destination(app, project_id, task_code);
}

void confirm_task_upload(App& app) {
    if (!app.views.upload_pending_confirmation) return;
    // The pair is moved into locals before the reset, because the upload takes the task code by
    // reference and would otherwise read a value already destroyed. The question is gone even if
    // the upload is then refused.
    const auto [project_id, task_code] = std::move(*app.views.upload_pending_confirmation);
    app.views.upload_pending_confirmation.reset();
    import_task_to_destination(app, project_id, task_code);
}

void cancel_task_upload(App& app) { app.views.upload_pending_confirmation.reset(); }

// Picks up an import that Oracle already has, by its ProcessId, without sending anything. Problems
// do not reach the status line: lacking credentials are logged, and a project that is gone or has
// no destination is passed over silently.
void resume_import_watch(App& app, std::uint32_t project_id, const std::string& task_code, std::int64_t process_id) {
    const Project* project = app.find_project(project_id);
    if (project == nullptr || !project->dest_connection_id) return;
    auto credentials = connection_credentials(app.connections, *project->dest_connection_id, app.credential_key);
    if (!credentials) {
        LOG_WARN(kUploadLogTarget, "Cannot resume import watch for {} (ProcessId={}): {}", task_code, process_id,
                 credentials.error());
        return;
    }
    LOG_INFO(kUploadLogTarget, "Resuming import watch for {} (ProcessId={}) \u2014 Oracle owns this process", task_code,
             process_id);
    // The ProcessId cell starts out filled, unlike that of a new upload, which begins empty.
    tasks::ImportJob job{task_code,
                         tasks::make_job_slot<tasks::ImportOutcome>(),
                         project_id,
                         std::make_shared<tasks::ProcessIdCell>(process_id),
                         app.jobs.upload_generations->begin(tasks::upload_generation_key(project_id, task_code)),
                         {}};
    tasks::ImportWatchInput input{app.http_client, std::move(credentials).value(), task_code, process_id,
                                  job.slot,        upload_call_options(app)};
    app.runtime->spawn([input = std::move(input)](std::stop_token stop) mutable {
        input.options.stop = stop;
        tasks::resumed_import_watch_job(input);
    });
    app.jobs.import_jobs.push_back(std::move(job));
}

// Goes by the jobs being followed, not by import_status, so a resumed watch counts too, and a job
// counts until its entry leaves import_jobs.
bool task_upload_running(const App& app, std::uint32_t project_id, const std::string& task_code) {
    return std::any_of(app.jobs.import_jobs.begin(), app.jobs.import_jobs.end(), [&](const tasks::ImportJob& job) {
        return job.project_id == project_id && job.task_code == task_code;
    });
}

// Orders by module, then by sequence with unnumbered tasks last in their module, then by place in
// the project. Tasks 0 (B, none), 1 (A, none), 2 (A, 20) and 3 (A, 10) come out as 3, 2, 1, 0. The
// index is different for each queued task, so the order is fixed although std::sort is not stable.
void sort_bulk_import_entries(std::vector<BulkImportEntry>& entries) {
    std::sort(entries.begin(), entries.end(), [](const BulkImportEntry& a, const BulkImportEntry& b) {
        if (a.module != b.module) return a.module < b.module;
        // Past this line both sequences are set or both are missing, so the next one may
        // dereference b's after testing only a's.
        if (a.sequence.has_value() != b.sequence.has_value()) return a.sequence.has_value();
        if (a.sequence && *a.sequence != *b.sequence) return *a.sequence < *b.sequence;
        return a.index < b.index;
    });
}

// Fills the queue and returns its length; no upload starts here. With no fitting task it returns 0
// and leaves an earlier queue as it was, otherwise the new queue replaces it.
std::size_t build_bulk_import_queue(App& app, std::uint32_t project_id) {
    const Project* project = app.find_project(project_id);
    if (project == nullptr) return 0;
    std::vector<BulkImportEntry> entries;
    for (std::size_t i = 0; i < project->task_states.size(); ++i) {
        const TaskState& t = project->task_states[i];
        // An import that may be running on Oracle is sent again only by the user, task by task.
        if (t.hidden || !t.has_transcoded_data || t.load_status.kind != LoadStatus::Kind::Loaded ||
            t.import_status.kind == ImportStatus::Kind::Importing ||
            t.import_status.kind == ImportStatus::Kind::Unconfirmed)
            continue;
        // A task without a module gets an empty name and so sorts ahead of the named modules.
        entries.push_back({t.sequence, t.module.value_or(std::string()), t.task_code, i});
    }
    if (entries.empty()) return 0;
    sort_bulk_import_entries(entries);
    BulkImportQueue queue{project_id, {}};
    for (BulkImportEntry& e : entries) queue.task_codes.push_back(std::move(e.task_code));
    app.jobs.bulk_import_queue = std::move(queue);
    // Counted on the stored queue, since the local one has just been moved from.
    return app.jobs.bulk_import_queue->task_codes.size();
}

// A setting of 0 gives 1, 8 stays 8 and 35 gives 20. The bounds repeat kMinConcurrency and
// kMaxConcurrency of the settings as plain numbers, so a change to one has to be made in both.
std::size_t bulk_import_limit(std::uint32_t setting) { return std::clamp<std::uint32_t>(setting, 1, 20); }

}  // namespace tolvane::app
