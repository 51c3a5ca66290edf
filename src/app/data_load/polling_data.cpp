/*
 * Brings the results of background jobs into the projects, step by step on each frame. A step
 * takes what its shared record holds, finds the task by its code and marks the settings for
 * saving. Bulk loads run as a cycle: collect_task_loads applies outcomes until the batch is
 * complete, complete_load releases load_job, and continue_data_loads, which waits for that, starts
 * the next batch while NotLoaded tasks remain. The load and CSV steps copy the shared pointer to
 * their record first, because they may reset the one in app.jobs before they are done.
 */
#include "app/data_load/polling_data.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <new>
#include <numeric>
#include <unordered_map>
#include <utility>

#include "app/frame_budget.h"
#include "app/export_records_frame.h"
#include "app/data_load/launch_data_load.h"
#include "logger/logger.h"
#include "project/records/mapping_sets.h"
#include "project/storage/edited_pair.h"
#include "project/storage/storage.h"
#include "project/storage/task_reload.h"
#include "project/transco/transcoding.h"
#include "util/time_text.h"
#include "platform/files/utf8_path.h"

namespace tolvane::app {
namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "tolvane_setup::app::polling_data";
constexpr const char* kPollingTarget = "tolvane_setup::app::polling";

// Turns one job outcome into the task's final status. There are three ends: the job's error, a
// download with nothing readable in it, or Loaded. Only the last one stamps the load time and the
// source address, so a failed reload leaves the earlier stamps as they were.
void apply_load_outcome(TaskState& task, tasks::TaskLoadOutcome& result, const std::string& now,
                        const std::optional<std::string>& url) {
    if (!result.outcome) {
        task.load_status = LoadStatus::failed(result.outcome.error());
        // This error concerns the task itself and not the attempt, so the task is also hidden and
        // marked as not exportable.
        if (result.outcome.error() == tasks::kNotCsvExportable) {
            task.csv_exportable = false;
            task.hidden = true;
        }
        return;
    }
    // The job read the stored files back; the frame only swaps them in.
    if (result.business_objects) take_task_business_objects(task, std::move(*result.business_objects));
    if (task.load_status.kind != LoadStatus::Kind::Loaded) {
        // Nothing of the download could be read back: the task would otherwise stay Loading.
        task.load_status = LoadStatus::failed(std::string(tasks::kUnreadableDownload));
        return;
    }
    task.loaded_at = now;
    task.source_env_url = url;
}

// Runs once per batch, after its last outcome is applied. The records are released first, since a
// set load_job would keep continue_data_loads from starting the next batch.
void complete_load(App& app, std::uint32_t project_id, const tasks::LoadBatch::Summary& summary) {
    app.jobs.load_job.reset();
    app.jobs.load_export_records.reset();
    std::size_t remaining = 0;
    if (Project* project = app.find_project(project_id)) {
        // The batch is finished, so no export is left to resume. A leftover entry would be taken
        // up by the next batch through exports_to_resume.
        project->task_exports_in_progress.clear();
        // Failed tasks do not count as remaining. With 30 tasks, 18 Loaded, 2 failed and 10
        // NotLoaded, the result is 10 and the load goes on; once it is 0, the project's flag is
        // cleared and the failed tasks are not tried again by themselves.
        remaining = static_cast<std::size_t>(
            std::count_if(project->task_states.begin(), project->task_states.end(),
                          [](const TaskState& t) { return t.load_status.kind == LoadStatus::Kind::NotLoaded; }));
        if (remaining == 0) project->data_load_in_progress = false;
    }
    app.settings_dirty = true;
    // Newly loaded files may be affected by the mapping sets, so the flags are worked out again
    // after each batch.
    start_rescan_mappings(app, project_id);
    const I18n& t = app.i18n;
    // For a total of 20 with 18 loaded and 2 errors, the first part shows 18/20 and the status
    // below becomes a Warning; with 0 loaded it would be an Error.
    std::string text = fmt::format(
        "{} ({}, {})", t.t_count("status.loaded_tasks", summary.total, fmt::format("{}/{}", summary.ok, summary.total)),
        t.t_count("status.n_errors", summary.errors), t.t_count("status.n_remaining", remaining));
    // The kind follows the worst outcome: nothing loaded is an error, some failures a warning.
    StatusKind kind = summary.errors == 0 ? StatusKind::Success
                      : summary.ok == 0   ? StatusKind::Error
                                          : StatusKind::Warning;
    // Names the folder itself when there is one, and otherwise the parent of the first. Given a/x
    // and a/y, the message says a.
    if (!summary.previous_folders.empty()) {
        const std::string& first = summary.previous_folders.front();
        const std::string where = summary.previous_folders.size() == 1
                                      ? first
                                      : platform::path_to_utf8(platform::path_from_utf8(first).parent_path());
        text = fmt::format("{} \u2014 {}", text, t.t_arg("status.edits_moved", where));
        // Success becomes Info so that the notice about moved edits stands out; a Warning or Error
        // is kept, being the more serious news.
        if (kind == StatusKind::Success) kind = StatusKind::Info;
    }
    app.set_status(std::move(text), kind);
}

}  // namespace

// When the project is gone, a null list is passed instead of returning, so the records are still
// handled by mirror_export_records. Two records count as the same export when their task codes
// match.
void save_task_export_records(App& app) {
    if (!app.jobs.load_job || !app.jobs.load_export_records) return;
    Project* project = app.find_project(app.jobs.load_job->project_id);
    mirror_export_records(
        app, *app.jobs.load_export_records, project ? &project->task_exports_in_progress : nullptr,
        [](const TaskExportState& a, const TaskExportState& b) { return a.task_code == b.task_code; }, kTarget);
}

void collect_task_loads(App& app) {
    if (!app.jobs.load_job) return;
    const std::uint32_t project_id = app.jobs.load_job->project_id;
    // Held by its own shared pointer because complete_load resets load_job, while batch is still
    // in use by the completion check.
    const std::shared_ptr<tasks::LoadBatch> batch = app.jobs.load_job->batch;
    Project* project = app.find_project(project_id);

    // Comes before the outcomes are applied, because complete_load may clear the project's list
    // and drop the records later in this same call.
    save_task_export_records(app);

    // Outcomes are first moved out of the batch within the budget and then applied together, so
    // they share one time stamp and one address lookup.
    std::vector<tasks::TaskLoadOutcome> taken;
    {
        FrameBudget budget(*app.runtime->clock());
        while (auto result = batch->take_next()) {
            taken.push_back(std::move(*result));
            // Checked after a result is taken, so at least one waiting outcome gets through per
            // frame, however small the budget.
            if (budget.exhausted()) break;
        }
    }

    if (!taken.empty() && project != nullptr && project->export_folder) {
        const std::optional<std::string> url = app.connection_url(project->source_connection_id);
        const std::string now = time_text::local_now();
        for (tasks::TaskLoadOutcome& result : taken) {
            // A task that has left the list since the launch is skipped; its outcome is dropped
            // but was still taken from the batch.
            if (TaskState* task = find_task(*project, result.task_code)) {
                apply_load_outcome(*task, result, now, url);
            }
        }
        app.settings_dirty = true;
    }

    // Asked after the outcomes are applied: complete_load counts NotLoaded tasks and starts a
    // rescan of the Loaded ones, and both need the statuses just set.
    if (auto summary = batch->completion()) complete_load(app, project_id, *summary);
}

void continue_data_loads(App& app) {
    if (app.jobs.load_job) return;
    // The exchange empties the request as it reads it, so the start-up action is tried once, even
    // if the batch is refused.
    if (auto pending = std::exchange(app.jobs.pending_auto_actions.resume_bulk_load, std::nullopt)) {
        if (Project* project = app.find_project(*pending)) project->data_load_in_progress = true;
        start_task_load_batch(app, *pending, std::nullopt);
        return;
    }
    // The first matching project in list order wins; others wait until its load is over. A project
    // without a source connection is passed over, as its batch could only be refused.
    auto next = std::find_if(app.projects.begin(), app.projects.end(), [](const Project& p) {
        return p.data_load_in_progress && p.source_connection_id &&
               std::any_of(p.task_states.begin(), p.task_states.end(),
                           [](const TaskState& t) { return t.load_status.kind == LoadStatus::Kind::NotLoaded; });
    });
    if (next == app.projects.end()) return;
    const std::uint32_t id = next->id;
    next->data_load_in_progress = true;
    start_task_load_batch(app, id, std::nullopt);
    // After a successful start load_job is set, so its absence here means that no batch was
    // started.
    if (!app.jobs.load_job) {
        // Refused (its status says why): no retry every frame.
        if (Project* project = app.find_project(id)) project->data_load_in_progress = false;
        app.settings_dirty = true;
    }
}

void collect_rescan(App& app) {
    if (!app.jobs.rescan_progress) return;
    const std::uint32_t project_id = app.jobs.rescan_progress->project_id;
    // Results and the finished mark come from one take, so the last results are applied below
    // before the rescan is released.
    tasks::RescanProgress::Taken taken = app.jobs.rescan_progress->progress->take();
    if (!taken.results.empty()) {
        std::unordered_map<std::string, bool> mapped;
        // Assignment instead of insertion lets a later result for the same code replace an earlier
        // one.
        for (auto& [code, flag] : taken.results) mapped[code] = flag;
        bool changed = false;
        if (Project* project = app.find_project(project_id)) {
            for (TaskState& task : project->task_states) {
                if (task.is_setup_doc) continue;
                auto it = mapped.find(task.task_code);
                if (it == mapped.end() || task.has_transcoded_data == it->second) continue;
                task.has_transcoded_data = it->second;
                changed = true;
            }
        }
        // A rescan that finds every flag as it was leaves nothing to save.
        if (changed) app.settings_dirty = true;
    }
    if (taken.finished) app.jobs.rescan_progress.reset();
}

// Applies one table at a time until the budget is used up; the reload stays followed until the
// results are complete. If the project is gone, its tables are still taken and dropped, since
// otherwise the reload would not come to its end.
void collect_csv_reload(App& app) {
    if (!app.jobs.csv_reload_results) return;
    const std::uint32_t project_id = app.jobs.csv_reload_results->project_id;
    const std::shared_ptr<tasks::CsvReloadResults> results = app.jobs.csv_reload_results->results;
    Project* project = app.find_project(project_id);
    // Worked out once per call, as each table applied below needs it for its flag.
    const std::vector<MappingSet> sets =
        project != nullptr ? effective_mapping_sets(*project) : std::vector<MappingSet>{};
    const std::string now = time_text::local_now();

    FrameBudget budget(*app.runtime->clock());
    while (auto table = results->take_next()) {
        TaskState* task = project != nullptr ? find_task(*project, table->task_code) : nullptr;
        // Rows that came into memory since the launch (the editor's) are newer than the file.
        if (task != nullptr && !task->csv_rows && !task->csv_rows_raw) {
            EditedPair edited;
            try {
                if (project->export_folder)
                    edited = read_edited_pair(platform::path_from_utf8(*project->export_folder), task->task_code);
            } catch (const std::bad_alloc&) {
                // Without its edited copy the table would show the downloaded rows as the user's.
                app.set_status(app.i18n.t_arg("status.no_memory_for", task->task_code + ".edited.csv"),
                               StatusKind::Error);
                // The continue below jumps past the check at the end of the loop, so the budget
                // has to be checked here too.
                if (budget.exhausted()) break;
                continue;
            }
            task->csv_headers = std::move(table->csv_headers);
            task->csv_raw = std::move(table->csv_raw);
            const bool has_copy = edited.rows.has_value();
            // The order matters: without an edited copy the rows are copied here, and the next
            // line then moves the same rows into csv_rows_raw. Swapped, the working rows would
            // come from an emptied vector.
            task->csv_rows = has_copy ? std::move(*edited.rows) : table->csv_rows;
            task->csv_rows_raw = std::move(table->csv_rows);
            const std::size_t n = task->csv_rows->size();
            // The grid's side file brings back the ticks and the row map written with the copy.
            if (has_copy && edited.meta && edited.meta->row_visible.size() == n &&
                edited.meta->row_source_indices.size() == n) {
                // Both lists must have one entry per row, or they would index the wrong rows. For
                // 3 rows and a side file with 2 ticks, the else branch is taken instead.
                task->row_visible = std::move(edited.meta->row_visible);
                task->row_source_indices = std::move(edited.meta->row_source_indices);
            } else {
                std::vector<std::uint64_t> indices(n);
                // Without a usable side file each row maps to itself: 3 rows give 0, 1, 2.
                std::iota(indices.begin(), indices.end(), std::uint64_t{0});
                task->row_source_indices = std::move(indices);
            }
            // Both describe rows that were in memory before, so they are dropped with the new rows
            // in place.
            task->row_originals.reset();
            task->rule_trace.reset();
            task->export_date = now;
            task->has_csv_data = !task->csv_rows->empty();
            // Needs the new rows and headers, so it follows the assignments above.
            refresh_task_transcoding_flag(*task, task_mapping_sets(sets, *task));
        }
        if (budget.exhausted()) break;
    }
    app.settings_dirty = true;

    // The budget can end the loop while tables are still waiting or being read; they are left for
    // a later frame.
    if (!results->complete()) return;
    if (project != nullptr) refresh_transcoding_flags(*project);
    app.jobs.csv_reload_results.reset();
    app.jobs.csv_reload_progress.reset();
    app.settings_dirty = true;
    LOG_INFO(kTarget, "CSV reload from disk complete for project {}", project_id);
}

void start_pending_csv_reload(App& app) {
    // The request is emptied even when the conditions below turn it down, so a dropped reload does
    // not start later.
    const auto pending = std::exchange(app.jobs.pending_auto_actions.reload_csvs, std::nullopt);
    // A resumed download followed at the same time rewrites those files: the reload is dropped.
    if (!pending || app.jobs.csv_reload_results || app.jobs.download_job) return;
    LOG_INFO(kPollingTarget, "Auto-reloading CSVs from disk for project {}", *pending);
    start_csv_reload_from_disk(app, *pending);
}

}  // namespace tolvane::app
