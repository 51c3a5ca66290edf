/*
 * Starts and stops the background jobs that download task data, and those that recheck or reread
 * files already on disk. A load resolves its source, marks the chosen tasks Loading, puts the
 * shared records (batch, progress, export records, cancel flag) into app.jobs and then spawns jobs
 * that hold copies and shared pointers instead of App. Whether load_job is set decides between
 * starting a batch, joining one and refusing. Stopping drops App's share of those records and
 * invalidates the folder tickets, so that a job still running cannot write over what comes later.
 */
#include "app/data_load/launch_data_load.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "app/job_launch.h"
#include "project/records/mapping_sets.h"
#include "tasks/orchestrator/data_load.h"
#include "tasks/orchestrator/rescan.h"
#include "platform/files/utf8_path.h"

namespace tolvane::app {
namespace fs = std::filesystem;

namespace {

std::string prepare_data_folder(App& app, std::uint32_t project_id) {
    return platform::path_to_utf8(prepare_project_data_folder(app, project_id));
}

// The source's credentials and the data folder a load writes into; none, with an Error status,
// when the source cannot be used.
std::optional<std::pair<ConnectionCredentials, std::string>> load_source(App& app, std::uint32_t project_id) {
    // The source is resolved before the folder is prepared, so a refused source leaves the
    // project's folder settings as they were.
    auto creds = resolve_project_source(app, project_id);
    if (!creds) {
        app.set_status(creds.error(), StatusKind::Error);
        return std::nullopt;
    }
    return std::pair{std::move(creds.value()), prepare_data_folder(app, project_id)};
}

// Gathers by value what one job needs, so the job does not read App or the project from its own
// thread. Calling it has a side effect: it opens a new generation for the task's folder, so call
// it once per job that is really spawned.
tasks::TaskLoadInputs job_inputs(const App& app, const Project& project, const std::string& task_code,
                                 const ConnectionCredentials& creds, const std::string& folder,
                                 std::optional<TaskExportState> resume = std::nullopt) {
    tasks::TaskLoadInputs in;
    in.task_code = task_code;
    // A code the project does not know keeps the default selection.
    if (const TaskState* task = find_task(project, task_code))
        in.selection = MappingSetSelection(effective_mapping_sets(project), *task);
    in.resume = std::move(resume);
    in.credentials = creds;
    in.folder = folder;
    in.api_language = app.api_language;
    in.client = app.http_client;
    in.sleeper = app.runtime->sleeper();
    in.timeouts = app.jobs.source_timeouts;
    in.hook = app.jobs.step_hook;
    // The key joins the folder text and the task code. reset_loading_tasks rebuilds the same key
    // to invalidate this ticket, so both places must spell the folder alike.
    in.ticket = app.jobs.load_generations->begin(tasks::task_folder_key(folder, task_code));
    return in;
}

// Requires load_job to be set, as it is dereferenced unchecked. The returned handles share
// ownership, so jobs can go on using them after stop_data_load has reset App's own.
tasks::LoadShared running_load_handles(const App& app) {
    return {app.jobs.load_job->batch, app.jobs.load_export_records, app.jobs.load_job->progress,
            app.jobs.load_cancel,     app.jobs.load_generations,    app.jobs.task_folder_writes};
}

// The exports an interrupted load of the project left on Oracle, by task code.
std::unordered_map<std::string, TaskExportState> exports_to_resume(const Project& project) {
    // Records without a positive process id have nothing on the server to take up, so their tasks
    // are exported from the start. If a code occurs twice, the later record wins.
    std::unordered_map<std::string, TaskExportState> out;
    for (const TaskExportState& r : project.task_exports_in_progress)
        if (r.process_id > 0) out[r.task_code] = r;
    return out;
}

// Puts a project back to the state before its load: no bulk load to continue, no exports to
// resume, and Loading tasks NotLoaded again. Tasks that already finished or failed keep their
// status.
void reset_loading_tasks(App& app, std::uint32_t project_id) {
    Project* project = app.find_project(project_id);
    if (project == nullptr) return;
    project->data_load_in_progress = false;
    project->task_exports_in_progress.clear();
    // The folder is worked out again here because stop_data_load has already released load_job,
    // which held it.
    const std::string folder = platform::path_to_utf8(project_csv_exports_dir(app.projects, project_id));
    for (TaskState& task : project->task_states) {
        if (task.load_status.kind != LoadStatus::Kind::Loading) continue;
        task.load_status = LoadStatus::not_loaded();
        // A job of the stopped load that is still exporting must not write this task's folder.
        app.jobs.load_generations->invalidate(tasks::task_folder_key(folder, task.task_code));
    }
}

}  // namespace

void load_tasks(App& app, std::uint32_t project_id, const std::vector<std::string>& task_codes) {
    if (app.jobs.load_job) {
        app.set_status(app.i18n.t("status.load_in_progress"), StatusKind::Info);
        return;
    }
    if (task_codes.empty()) {
        app.set_status(app.i18n.t("status.no_tasks_to_load"), StatusKind::Info);
        return;
    }
    // Set before the batch starts so that complete_load and continue_data_loads treat this as a
    // bulk load and carry on with the tasks still NotLoaded afterwards.
    if (Project* project = app.find_project(project_id)) project->data_load_in_progress = true;
    start_task_load_batch(app, project_id, task_codes);
}

// Expects that no load is running: the callers check load_job first, since the assignments below
// replace the records of a running batch.
void start_task_load_batch(App& app, std::uint32_t project_id,
                           const std::optional<std::vector<std::string>>& task_codes) {
    auto source = load_source(app, project_id);
    if (!source) return;
    const auto& [creds, folder] = *source;
    Project* project = app.find_project(project_id);
    // Copied out of the project now, before the new export records take over as the source that is
    // mirrored into the project's list.
    std::unordered_map<std::string, TaskExportState> resumable = exports_to_resume(*project);

    std::vector<std::string> queued;
    std::unordered_set<std::string> listed;
    if (task_codes) listed.insert(task_codes->begin(), task_codes->end());
    for (TaskState& task : project->task_states) {
        // Erasing the code on its first match means a code is queued at most once, and a code the
        // project lacks is ignored. With the list {B, A, B} and the project's tasks A, B, C, the
        // queue becomes A, B: project order, no repeats.
        const bool take =
            task_codes ? listed.erase(task.task_code) > 0 : task.load_status.kind == LoadStatus::Kind::NotLoaded;
        if (!take) continue;
        task.load_status = LoadStatus::loading();
        queued.push_back(task.task_code);
    }
    if (queued.empty()) {
        app.set_status(app.i18n.t("status.no_tasks_to_load"), StatusKind::Info);
        return;
    }

    app.settings_dirty = true;
    // Counts the queued tasks, not the requested codes, because one job is spawned per queued task
    // and the batch is finished against this number.
    const auto total = static_cast<std::uint32_t>(queued.size());
    // Exports of queued tasks that an interrupted load left running are taken up, and stay
    // named in the project until their jobs are done with them.
    std::vector<TaskExportState> carried;
    for (const std::string& code : queued)
        if (auto r = resumable.find(code); r != resumable.end()) carried.push_back(r->second);
    app.jobs.load_job = tasks::LoadJob{project_id, std::make_shared<tasks::LoadBatch>(total),
                                       std::make_shared<tasks::JobProgress>(total), folder};
    app.jobs.load_export_records = std::make_shared<tasks::TaskExportRecords>(carried);
    // Must be set before any job is spawned: it makes a job wait until its new process id is saved
    // with the project before it polls. The frame step save_task_export_records gives that answer.
    app.jobs.load_export_records->expect_saves();
    // Each batch gets its own flag, so one raised for a stopped load does not end the jobs of this
    // one.
    app.jobs.load_cancel = tasks::make_cancel_flag();

    const tasks::LoadShared shared = running_load_handles(app);
    // The permits belong to this batch alone. A task that joins later through load_task does not
    // draw on them.
    const auto semaphore = tasks::AsyncSemaphore::create(tasks::kLoadPermits);
    for (const std::string& code : queued) {
        std::optional<TaskExportState> resume;
        if (auto r = resumable.find(code); r != resumable.end()) resume = r->second;
        // The capture is evaluated here, on the calling thread, so the folder ticket is opened now
        // and not when the job gets its permit. A stop that comes while the job is still waiting
        // therefore invalidates its ticket as well.
        app.runtime->spawn_limited(semaphore,
                                   [in = job_inputs(app, *project, code, creds, folder, std::move(resume)),
                                    shared](std::stop_token stop) { tasks::task_load_job(in, shared, stop); });
    }
}

void load_task(App& app, std::uint32_t project_id, const std::string& task_code) {
    if (!app.jobs.load_job) {
        // data_load_in_progress is left alone here, so a single download does not by itself make
        // the project go on to its other NotLoaded tasks.
        start_task_load_batch(app, project_id, std::vector<std::string>{task_code});
        return;
    }
    // A batch, its folder and its export records belong to one project, so a task of another
    // project cannot join.
    if (app.jobs.load_job->project_id != project_id) {
        app.set_status(app.i18n.t("status.load_other_project"), StatusKind::Info);
        return;
    }
    auto source = load_source(app, project_id);
    if (!source) return;
    const auto& [creds, folder] = *source;
    Project* project = app.find_project(project_id);
    TaskState* task = find_task(*project, task_code);
    if (task == nullptr || task->load_status.kind == LoadStatus::Kind::Loading) {
        app.set_status(app.i18n.t("status.task_already_loading"), StatusKind::Info);
        return;
    }
    task->load_status = LoadStatus::loading();
    // The batch has to count the task before its job can report. With 3 tasks counted and a fourth
    // job spawned first, the batch could be taken as complete while the fourth is still running.
    // The progress total grows by the same one.
    app.jobs.load_job->batch->add_task();
    app.jobs.load_job->progress->add_total(1);
    // No resume record is passed, so a joining task starts a new export. It uses plain spawn and
    // thus does not wait for a permit.
    app.runtime->spawn([in = job_inputs(app, *project, task_code, creds, folder), shared = running_load_handles(app)](
                           std::stop_token stop) { tasks::task_load_job(in, shared, stop); });
    app.settings_dirty = true;
}

void stop_data_load(App& app, std::uint32_t project_id) {
    // Raised before App lets go of the flag; the jobs hold their own share of it and see the
    // change.
    if (app.jobs.load_cancel) app.jobs.load_cancel->raise();
    // The running load may belong to another project than the list the user stopped it from;
    // its tasks must not stay Loading either.
    const std::uint32_t running = app.jobs.load_job ? app.jobs.load_job->project_id : project_id;
    // From here on save_task_export_records returns early, so no later frame would answer a job
    // that waits for its save. That is why the export records are released next, before App drops
    // them.
    app.jobs.load_job.reset();
    if (app.jobs.load_export_records) app.jobs.load_export_records->release();
    app.jobs.load_export_records.reset();
    app.jobs.load_cancel.reset();
    reset_loading_tasks(app, project_id);
    // Skipped when both ids are equal, as the first call has then done the work.
    if (running != project_id) reset_loading_tasks(app, running);
    app.settings_dirty = true;
    app.set_status(app.i18n.t("status.load_stopped"), StatusKind::Info);
}

void start_rescan_mappings(App& app, std::uint32_t project_id) {
    const Project* project = app.find_project(project_id);
    if (project == nullptr || !project->export_folder) return;
    const fs::path folder = platform::path_from_utf8(*project->export_folder);
    const std::vector<MappingSet> sets = effective_mapping_sets(*project);
    std::vector<tasks::RescanItem> items;
    for (const TaskState& task : project->task_states) {
        // Setup documents are left out here, and collect_rescan skips them too when it applies the
        // flags.
        if (task.load_status.kind != LoadStatus::Kind::Loaded || task.is_setup_doc) continue;
        items.push_back({task.task_code, MappingSetSelection(sets, task)});
    }
    if (items.empty()) return;
    auto progress = std::make_shared<tasks::RescanProgress>(items.size());
    // Replaces a rescan that is still followed. The earlier worker keeps its own progress object,
    // whose results are then no longer collected.
    app.jobs.rescan_progress = tasks::ProjectRescan{project_id, progress};
    // The list is shared as const, so the worker reads a fixed snapshot of codes and selections
    // while the project can go on changing.
    auto work = std::make_shared<const std::vector<tasks::RescanItem>>(std::move(items));
    app.runtime->spawn_blocking(
        [folder, work, progress](std::stop_token) { tasks::rescan_mappings_worker(folder, *work, *progress); });
}

void start_csv_reload_from_disk(App& app, std::uint32_t project_id) {
    const Project* project = app.find_project(project_id);
    if (project == nullptr || !project->export_folder) return;
    const fs::path folder = platform::path_from_utf8(*project->export_folder);
    std::vector<tasks::CsvReloadItem> items;
    for (std::size_t i = 0; i < project->task_states.size(); ++i) {
        const TaskState& task = project->task_states[i];
        // Tasks that already have their rows are not queued, and collect_csv_reload checks again
        // when the table arrives, because rows may have appeared in between.
        if (task_needs_csv_reload(task)) items.push_back({i, task.task_code});
    }
    if (items.empty()) return;
    auto progress = std::make_shared<tasks::CsvReloadProgress>(items.size());
    // Results and progress are separate records: collect_csv_reload takes tables from the first
    // and releases both once the results are complete.
    auto results = std::make_shared<tasks::CsvReloadResults>();
    app.jobs.csv_reload_progress = progress;
    app.jobs.csv_reload_results = tasks::ProjectCsvReload{project_id, results};
    auto work = std::make_shared<const std::vector<tasks::CsvReloadItem>>(std::move(items));
    app.runtime->spawn_blocking([folder, work, results, progress](std::stop_token) {
        tasks::csv_reload_worker(folder, *work, *results, *progress);
    });
}

}  // namespace tolvane::app
