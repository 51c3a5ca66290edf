/*
 * Moves the results of background discovery jobs into App's projects and settings, taking what is
 * ready on each call and leaving the rest for a later one. The main path is a chain: collected
 * offerings start the functional-area fetch, collected areas queue a discovery in
 * pending_auto_actions, start_pending_discovery_actions launches it, and the merged task list
 * leads to a name fetch whose answers are applied at the end. Resumed offering downloads run
 * beside that chain and feed tables into the same task lists. A finished job is released before
 * its follow-up starts, because an offerings slot or discovery job still set holds back the queued
 * start of the next one. Each result carries a project id, since the project may be gone by the
 * time it arrives.
 */
#include "app/discovery/polling.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/export_records_frame.h"
#include "app/frame_budget.h"
#include "app/data_load/launch_data_load.h"
#include "app/discovery/launch_discovery.h"
#include "logger/logger.h"
#include "project/records/mapping_sets.h"
#include "project/records/records_urls.h"
#include "project/storage/storage.h"
#include "project/transco/transcoding.h"
#include "tasks/orchestrator/offerings.h"
#include "util/time_text.h"
#include "platform/files/utf8_path.h"

namespace tolvane::app {
namespace fs = std::filesystem;
namespace orch = tasks::orchestrator;

namespace {

constexpr std::string_view kPolling = "tolvane_setup::app::polling";
// Log target for downloaded task data and saved export records; the other messages here go to
// kPolling.
constexpr std::string_view kPollingData = "tolvane_setup::app::polling_data";

// The first functional area of the project under that offering.
std::optional<std::string> first_area_of(const Project& project, const std::string& offering_code) {
    // List order decides: with two areas under one offering, the earlier one is given. Until the
    // areas have been fetched this gives nothing, and collect_functional_areas fills the gap
    // later.
    for (const FunctionalArea& area : project.functional_areas)
        if (area.ParentFeatureCode == offering_code) return area.FeatureCode;
    return std::nullopt;
}

// Looks up by task code, then by language; a name known only in another language counts as
// unknown. Using find keeps a mere look-up from adding empty entries to the saved settings.
std::optional<std::string> cached_name(const App& app, const std::string& task_code, const std::string& language) {
    const auto& cache = app.settings_manager.settings.task_name_cache;
    auto by_code = cache.find(task_code);
    if (by_code == cache.end()) return std::nullopt;
    auto name = by_code->second.find(language);
    if (name == by_code->second.end()) return std::nullopt;
    return name->second;
}

// The downloaded table becomes the task's working and source rows.
void take_downloaded_table(TaskState& task, const orch::DownloadedTask& d, const std::string& time,
                           const std::vector<MappingSet>& sets) {
    // Requires csv_rows to be set: the optional is dereferenced unchecked, and both call sites in
    // apply_downloaded_task test headers and rows first.
    const CsvRows& rows = *d.csv_rows;
    const std::size_t n = rows.size();
    task.csv_headers = d.csv_headers;
    task.csv_rows_raw = rows;
    // The visibility flags are rebuilt to the new row count, since flags left from the former
    // table would refer to other rows.
    task.row_visible = std::vector<bool>(n, true);
    task.import_status = ImportStatus::exported();
    task.export_date = time;
    task.csv_rows = rows;
    // The originals and the rule trace describe the rows just replaced, so they are dropped with
    // them.
    task.row_originals.reset();
    task.rule_trace.reset();
    std::vector<std::uint64_t> indices(n);
    // Each working row starts as its own source row: three rows give 0, 1, 2.
    std::iota(indices.begin(), indices.end(), std::uint64_t{0});
    task.row_source_indices = std::move(indices);
    // A table with headers but no rows leaves the task without data.
    task.has_csv_data = n > 0;
    refresh_task_transcoding_flag(task, task_mapping_sets(sets, task));
}

// Writes the task-level file of a download, after moving the user's edited copy aside. False when
// the edited copy could not be moved: the task must then keep its data and files.
bool write_downloaded_files(App& app, orch::DownloadJob& job, const orch::DownloadedTask& d) {
    // The folder comes from the job and not from the project, so files land where the download was
    // started even if the project's export folder has changed since.
    const fs::path folder = platform::path_from_utf8(job.folder);
    auto aside = orch::set_aside_task_level_edit(
        folder, d.task_code, time_text::format_utc(std::chrono::system_clock::now(), "%Y%m%d-%H%M%S"));
    // Nothing has been written at this point. The failure is counted in the job, which turns the
    // closing status into a warning or an error.
    if (!aside) {
        LOG_WARN(kPollingData, "Resumed download of {} not applied: {}", d.task_code, aside.error());
        app.set_status(app.i18n.labelled(app.i18n.t("status.load_error"), aside.error()), StatusKind::Error);
        ++job.failures;
        return false;
    }
    // Success has two forms: an empty result means there was no edited copy to move, a path says
    // where it went. The paths are gathered for the closing status of collect_offering_downloads.
    if (*aside) {
        job.previous_folders.push_back((*aside)->string());
        LOG_WARN(kPollingData, "Resumed download replaces the data of {}: the earlier edits were moved to {}",
                 d.task_code, (*aside)->string());
        app.set_status(fmt::format("{} {}", app.i18n.t_arg("status.earlier_edits_of", d.task_code), (*aside)->string()),
                       StatusKind::Info);
    }
    // A failed write is reported and counted but does not stop the task from being updated: the
    // function still gives true, and the caller takes the table from memory.
    if (Status written = write_csv_file(folder, d.task_code, d.csv_raw); !written) {
        LOG_WARN(kPollingData, "Task load error: {}", written.error());
        app.set_status(app.i18n.labelled(app.i18n.t("status.load_error"), written.error()), StatusKind::Error);
        ++job.failures;
    }
    remove_edited_csv_file(folder, d.task_code);
    return true;
}

// Applies one downloaded table to the project, writing its file into the data folder of the
// project the download belongs to.
void apply_downloaded_task(App& app, Project& project, orch::DownloadJob& job, const orch::DownloadedTask& d,
                           const std::string& time, const std::vector<MappingSet>& sets) {
    // A known task is updated in place and keeps its name and list position. Identical bytes end
    // the call before any file is touched, so the user's edits on an unchanged table stay.
    if (TaskState* existing = find_task(project, d.task_code)) {
        // Unchanged only when the bytes are the same, never because the lengths are.
        if (existing->csv_raw && *existing->csv_raw == d.csv_raw) return;
        if (!write_downloaded_files(app, job, d)) return;
        TaskState& task = *existing;
        task.csv_raw = d.csv_raw;
        if (d.csv_headers && d.csv_rows) take_downloaded_table(task, d, time, sets);
        task.module = d.offering_code;
        task.functional_area_code = first_area_of(project, d.offering_code);
        return;
    }
    // Done for a task new to the list as well, since the folder may still hold an edited copy
    // under that code.
    if (!write_downloaded_files(app, job, d)) return;
    TaskState task;
    task.task_code = d.task_code;
    // A cached name in the current language wins over the name that came with the download.
    task.task_name = cached_name(app, d.task_code, name_language_key(app)).value_or(d.task_name);
    task.module = d.offering_code;
    task.functional_area_code = first_area_of(project, d.offering_code);
    task.export_date = time;
    task.csv_raw = d.csv_raw;
    if (d.csv_headers && d.csv_rows) take_downloaded_table(task, d, time, sets);
    // Growing the vector can move every TaskState, so pointers got earlier from find_task must not
    // be used after this. Only a new entry bumps the list revision; replacing the data of a known
    // task does not.
    project.task_states.push_back(std::move(task));
    project.tasks_revision.bump();
}

// Second step after the offerings. Without a source connection or readable credentials it returns
// silently, and the chain ends there because no areas result will queue a discovery.
void start_functional_areas_fetch(App& app, const Project& project) {
    if (!project.source_connection_id) return;
    auto credentials = connection_credentials(app.connections, *project.source_connection_id, app.credential_key);
    if (!credentials) return;
    auto slot = tasks::make_job_slot<std::vector<FunctionalArea>>();
    // The job gets its own copies of the source access and the slot handle, so it does not reach
    // into App from its thread.
    app.runtime->spawn([source = source_access(app, std::move(credentials).value()), slot](std::stop_token stop) {
        orch::functional_areas_job(source, slot, stop);
    });
    // Overwrites an earlier fetch still tracked; the answer of that one is then no longer
    // collected.
    app.jobs.functional_areas_slot = ProjectJob<std::vector<FunctionalArea>>{project.id, slot};
}

// The discovered list: found tasks in order (each code once), earlier tasks reused with all their
// data. Earlier tasks not found again follow when some target failed; after a complete run only
// those holding local work stay. Gives the number of new tasks.
std::size_t merge_discovered(App& app, Project& project, const std::vector<orch::DiscoveredTask>& found,
                             std::size_t errors) {
    // Worked case: the project holds A and B, and the run found B, C, B. B is reused, C is added,
    // the second B is skipped, and the result is 1. A follows at the end if a target failed or if
    // it holds local work, otherwise it is dropped.
    const std::string language = name_language_key(app);
    const std::string time = time_text::local_now();
    // The project's list is empty from here until the merged one is put back, so whatever should
    // survive has to be moved into merged.
    std::vector<TaskState> old = std::move(project.task_states);
    std::unordered_map<std::string, std::size_t> old_index;
    // emplace keeps the first index of a repeated code. A later duplicate is then not marked as
    // reused and is judged by the rules for tasks not found again.
    for (std::size_t i = 0; i < old.size(); ++i) old_index.emplace(old[i].task_code, i);
    std::vector<bool> reused(old.size(), false);
    std::unordered_set<std::string> handled;
    std::vector<TaskState> merged;
    std::size_t added = 0;

    for (const orch::DiscoveredTask& d : found) {
        // The first entry for a code sets its offering, area and sequence. The caller has sorted
        // by target, so the choice does not depend on which target finished first.
        if (!handled.insert(d.task_code).second) continue;
        TaskState task;
        if (auto it = old_index.find(d.task_code); it != old_index.end()) {
            task = std::move(old[it->second]);
            reused[it->second] = true;
            task.module = d.offering_code;
            // Area and sequence are replaced only when the discovery supplies them, so a result
            // without them does not erase what the task knew.
            if (d.functional_area_code) task.functional_area_code = d.functional_area_code;
            if (d.sequence) task.sequence = d.sequence;
        } else {
            task.task_code = d.task_code;
            // Without a cached name the code stands in as the name; the name fetch started after
            // the merge can replace it.
            task.task_name = cached_name(app, d.task_code, language).value_or(d.task_code);
            task.module = d.offering_code;
            task.functional_area_code = d.functional_area_code;
            task.sequence = d.sequence;
            task.loaded_at = time;
            ++added;
        }
        // A table already on disk counts as loaded for new and reused tasks alike, even though no
        // rows are read into memory here.
        if (project.export_folder &&
            task_dir_has_csv(platform::path_from_utf8(*project.export_folder), task.task_code)) {
            task.load_status = LoadStatus::loaded();
            task.has_csv_data = true;
        }
        merged.push_back(std::move(task));
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < old.size(); ++i) {
        if (reused[i]) continue;
        // With failed targets, absence from the result proves nothing, so every remaining task
        // stays. Only a complete run may drop tasks, and then kept counts those saved by their
        // local work.
        if (errors > 0) {
            merged.push_back(std::move(old[i]));
        } else if (task_has_local_work(old[i], project.export_folder)) {
            merged.push_back(std::move(old[i]));
            ++kept;
        }
    }
    if (kept > 0)
        LOG_INFO(kPolling,
                 "Discovery kept {} tasks it did not find again because they hold local data, edits or an upload",
                 kept);
    project.task_states = std::move(merged);
    // Bumped even when nothing was added, because the order or the set of tasks can have changed.
    project.tasks_revision.bump();
    return added;
}

// Keyed by host, so projects on the same environment share one list, which a new project can be
// prefilled from. Without a URL or a host there is no key and nothing is stored.
void refresh_env_task_cache(App& app, const Project& project) {
    const std::optional<std::string> url = app.connection_url(project.source_connection_id);
    if (!url) return;
    const std::string host = url_host(*url);
    if (host.empty()) return;
    std::vector<CachedEnvTask> tasks;
    tasks.reserve(project.task_states.size());
    for (const TaskState& t : project.task_states)
        tasks.push_back(CachedEnvTask{t.task_code, t.task_name, t.module.value_or(std::string()),
                                      t.functional_area_code, t.csv_exportable});
    // Replaces the host's whole list instead of merging. The caller therefore does this only after
    // a run without errors, or a partial result would displace a fuller list.
    app.settings_manager.settings.env_task_cache[host] = std::move(tasks);
}

}  // namespace

// Decides whether a complete discovery may drop a task it did not find again. The checks in memory
// come first and the file look-ups last, so the disk is consulted only when nothing else has
// settled it.
bool task_has_local_work(const TaskState& task, const std::optional<std::string>& export_folder) {
    using IK = ImportStatus::Kind;
    using LK = LoadStatus::Kind;
    if (task.has_csv_data || task.has_transcoded_data || task.csv_raw || task.csv_rows || task.row_originals)
        return true;
    // Loading counts too: dropping the task in the middle of a load would leave the arriving data
    // without its task.
    if (task.load_status.kind == LK::Loaded || task.load_status.kind == LK::Loading) return true;
    // Any trace of an import is enough, including an unconfirmed one or a bare process id or date,
    // since that record would be lost with the task.
    if (task.import_status.kind == IK::Exported || task.import_status.kind == IK::Importing ||
        task.import_status.kind == IK::Imported || task.import_status.kind == IK::Unconfirmed ||
        task.import_process_id || task.import_date)
        return true;
    if (task.is_setup_doc) return true;
    // Data can sit on a business object alone, with the task's own fields empty.
    for (const BusinessObjectCsv& bo : task.business_objects)
        if (bo.has_csv_data || bo.has_transcoded_data || bo.csv_rows || bo.row_originals) return true;
    if (export_folder) {
        const fs::path folder(platform::path_from_utf8(*export_folder));
        // The error code keeps exists from throwing; a path that cannot be examined reads as no
        // file.
        std::error_code ec;
        // Three places count: the task's own directory, and for a code T1 the files T1.csv and
        // T1.edited.csv beside it.
        if (task_dir_has_csv(folder, task.task_code) ||
            fs::exists(folder / platform::path_from_utf8(task.task_code + ".csv"), ec) ||
            fs::exists(folder / platform::path_from_utf8(task.task_code + ".edited.csv"), ec))
            return true;
    }
    return false;
}

// Takes the offerings once the job has answered, stores them and starts the areas fetch. On
// failure the project keeps its former offerings and the chain stops with an error status.
void collect_offerings(App& app) {
    if (!app.jobs.offerings_slot) return;
    auto outcome = app.jobs.offerings_slot->slot->take();
    // The outer optional says whether an answer is there at all; the inner value tells success
    // from failure.
    if (!outcome) return;
    // Copied before the reset below, which destroys the object holding it.
    const std::uint32_t project_id = app.jobs.offerings_slot->project_id;
    app.jobs.offerings_slot.reset();
    if (!*outcome) {
        LOG_WARN(kPolling, "Offerings load failed: {}", outcome->error());
        app.set_status(app.i18n.labelled(app.i18n.t("status.offerings_failed"), outcome->error()), StatusKind::Error);
        return;
    }
    std::vector<Offering> offerings = std::move(*outcome).value();
    LOG_INFO(kPolling, "Offerings load: received {} offerings", offerings.size());
    app.settings_dirty = true;
    Project* project = app.find_project(project_id);
    if (project == nullptr) return;
    project->offerings = std::move(offerings);
    // Task selections are cleared because they were made against the former offerings.
    for (TaskState& task : project->task_states) task.selected = false;
    app.set_status(app.i18n.t_count("status.offerings_loaded", project->offerings.size()), StatusKind::Success);
    start_functional_areas_fetch(app, *project);
}

// Stores the areas, completes the tasks lacking one and queues the discovery. A failed fetch is
// only logged: no status appears and no discovery is queued.
void collect_functional_areas(App& app) {
    if (!app.jobs.functional_areas_slot) return;
    auto outcome = app.jobs.functional_areas_slot->slot->take();
    if (!outcome) return;
    const std::uint32_t project_id = app.jobs.functional_areas_slot->project_id;
    app.jobs.functional_areas_slot.reset();
    if (!*outcome) {
        LOG_WARN(kPolling, "Functional areas fetch failed: {}", outcome->error());
        return;
    }
    std::vector<FunctionalArea> areas = std::move(*outcome).value();
    LOG_INFO(kPolling, "Functional areas: received {} items", areas.size());
    if (Project* project = app.find_project(project_id)) {
        project->functional_areas = std::move(areas);
        for (TaskState& task : project->task_states) {
            // An area the task already has is kept; a task without an offering has nothing to look
            // one up by.
            if (task.functional_area_code || !task.module) continue;
            task.functional_area_code = first_area_of(*project, *task.module);
        }
    }
    // Asked for also when the project is gone: the discovery then reports it.
    app.jobs.pending_auto_actions.discover = project_id;
    app.settings_dirty = true;
}

// Called repeatedly while downloads run. Each call applies some tables, mirrors export progress
// into the project and shows some errors; the call that finds all of it done releases the job and
// sets the closing status.
void collect_offering_downloads(App& app) {
    if (!app.jobs.download_job) return;
    // A reference into App, valid only until download_job is reset near the end. The project id
    // and the results handle are copied because they must not depend on it.
    orch::DownloadJob& job = *app.jobs.download_job;
    const std::uint32_t project_id = job.project_id;
    const orch::SharedDownloadResults results = job.results;
    const std::string time = time_text::local_now();
    Project* project = app.find_project(project_id);
    // A project without an export folder adopts the job's, so that later look-ups find the files
    // written here.
    if (project != nullptr && (!project->export_folder || project->export_folder->empty()))
        project->export_folder = job.folder;
    // Worked out once per call, as it is the same for each table applied below.
    const std::vector<MappingSet> sets = project ? effective_mapping_sets(*project) : std::vector<MappingSet>{};

    // Applying a table writes files, so the loop stops when the frame's time is used up. What is
    // left stays pending for the next call.
    FrameBudget budget(*app.runtime->clock());
    while (!budget.exhausted()) {
        // One table is taken at a time, so the file work happens outside the access to the shared
        // results and the job is not held up by it.
        auto next = results->with([](orch::DownloadResults& r) { return r.take_pending(); });
        if (!next) break;
        // With the project gone the tables are still taken and discarded; otherwise pending would
        // not empty and the job would not be released.
        if (project != nullptr) apply_downloaded_task(app, *project, job, *next, time, sets);
    }
    app.settings_dirty = true;

    if (project != nullptr && app.jobs.download_export_records) {
        for (const OfferingExportState& record : app.jobs.download_export_records->snapshot()) {
            // The snapshot may still list an offering that has ended. Skipping it here keeps a
            // record erased by an earlier call from coming back.
            if (job.ended_offerings.contains(record.offering_code)) continue;
            auto& list = project->offering_exports_in_progress;
            auto same = std::find_if(list.begin(), list.end(), [&](const OfferingExportState& r) {
                return r.offering_code == record.offering_code;
            });
            if (same != list.end()) {
                *same = record;
            } else {
                list.push_back(record);
            }
        }
    }

    std::vector<std::string> ended =
        results->with([](orch::DownloadResults& r) { return std::exchange(r.finished_offerings, {}); });
    if (!ended.empty()) {
        // Remembered in the job because the shared list was just emptied, while later snapshots
        // still have to be checked against these codes.
        for (const std::string& code : ended) job.ended_offerings.insert(code);
        if (project != nullptr)
            std::erase_if(project->offering_exports_in_progress,
                          [&](const OfferingExportState& r) { return job.ended_offerings.contains(r.offering_code); });
    }

    std::vector<std::string> errors = results->with([](orch::DownloadResults& r) {
        // At most ten errors per call, starting after those already shown: 25 errors come out as
        // 10, 10 and 5. The inner min keeps the subtraction from wrapping below zero.
        const std::size_t n = std::min<std::size_t>(10, r.errors.size() - std::min(r.errors_shown, r.errors.size()));
        std::vector<std::string> out(r.errors.begin() + static_cast<std::ptrdiff_t>(r.errors_shown),
                                     r.errors.begin() + static_cast<std::ptrdiff_t>(r.errors_shown + n));
        r.errors_shown += n;
        return out;
    });
    for (const std::string& error : errors) {
        LOG_WARN(kPollingData, "Task load error: {}", error);
        app.set_status(app.i18n.labelled(app.i18n.t("status.load_error"), error), StatusKind::Error);
    }

    // The job being finished is not enough: tables may still wait for frame time and errors may
    // still be unshown. With 25 errors that takes at least three calls.
    const bool complete = results->with(
        [](orch::DownloadResults& r) { return r.finished && r.pending.empty() && r.errors_shown >= r.errors.size(); });
    if (!complete) return;
    const auto [applied, timed_out] = results->with([](orch::DownloadResults& r) {
        return std::pair{r.applied, r.errors.size()};
    });
    // Failures to move or write files, counted on this side, plus the errors reported by the job.
    const std::size_t problems = job.failures + timed_out;
    std::string text;
    // No problem gives Success. Two problems with nothing applied give Error; two problems with
    // five tables applied give Warning.
    StatusKind kind = problems == 0 ? StatusKind::Success : applied == 0 ? StatusKind::Error : StatusKind::Warning;
    // One moved copy is named by its own path. For several, the parent of the first is shown, so
    // that x/a and x/b are reported as x.
    if (!job.previous_folders.empty()) {
        const std::string& first = job.previous_folders.front();
        const std::string where = job.previous_folders.size() == 1
                                      ? first
                                      : platform::path_to_utf8(platform::path_from_utf8(first).parent_path());
        text = " \u2014 " + app.i18n.t_arg("status.edits_moved", where);
        // Raised to Info only from Success; a warning or an error keeps its kind.
        if (kind == StatusKind::Success) kind = StatusKind::Info;
    }
    std::size_t task_count = 0;
    if (project != nullptr) {
        project->offering_exports_in_progress.clear();
        refresh_transcoding_flags(*project);
        task_count = project->task_states.size();
    }
    // Ends the life of the job reference above, so everything needed from it has been copied into
    // locals by now.
    app.jobs.download_job.reset();
    app.jobs.download_export_records.reset();
    app.jobs.download_cancel.reset();
    app.settings_dirty = true;
    start_task_name_fetch(app, project_id);
    app.set_status(app.i18n.t_count("status.n_tasks_loaded", task_count) + text, kind);
}

// Two records are the same export when offering and functional area both match, since one offering
// can be explored through several areas. A null list is passed when the project is gone.
void save_discovery_export_records(App& app) {
    if (!app.jobs.discovery_job || !app.jobs.discovery_export_records) return;
    Project* project = app.find_project(app.jobs.discovery_job->project_id);
    mirror_export_records(
        app, *app.jobs.discovery_export_records, project ? &project->discovery_exports_in_progress : nullptr,
        [](const DiscoveryExportState& a, const DiscoveryExportState& b) {
            return a.offering_code == b.offering_code && a.functional_area_code == b.functional_area_code;
        },
        kPollingData);
}

// While the run goes on, stores each target's result as it comes in; when it has finished, merges
// the found tasks, releases the job and starts the follow-ups.
void collect_discovery(App& app) {
    if (!app.jobs.discovery_job) return;
    const std::uint32_t project_id = app.jobs.discovery_job->project_id;
    const orch::SharedDiscoveryResults results = app.jobs.discovery_job->results;
    Project* project = app.find_project(project_id);

    save_discovery_export_records(app);
    std::vector<orch::TargetOutcome> outcomes =
        results->with([](orch::DiscoveryResults& r) { return std::exchange(r.outcomes, {}); });
    if (!outcomes.empty()) {
        // Stored per target, so that a later start_discovery can serve these targets without
        // asking the source again.
        if (project != nullptr)
            for (orch::TargetOutcome& o : outcomes)
                project->discovery_done[orch::discovery_key(o.offering_code, o.functional_area_code)] =
                    std::move(o.task_codes);
        app.settings_dirty = true;
    }
    if (!results->with([](orch::DiscoveryResults& r) { return r.finished; })) return;

    // Found tasks and error count are read in one access, so they belong to the same state.
    auto [found, errors] = results->with([](orch::DiscoveryResults& r) { return std::pair{r.found, r.errors.size()}; });
    app.jobs.discovery_job.reset();
    app.jobs.discovery_export_records.reset();
    if (project != nullptr) project->discovery_exports_in_progress.clear();
    app.settings_dirty = true;

    // The merge is skipped on purpose: with no errors, an empty result would drop every task
    // without local work. The list stays as it was, and the status is an error even when no target
    // failed.
    if (found.empty()) {
        app.set_status(app.i18n.t_count("status.discovery_none", errors), StatusKind::Error);
        return;
    }
    if (project == nullptr) return;
    // Targets finish in any order; the same project must give the same list every time.
    std::stable_sort(found.begin(), found.end(), [](const orch::DiscoveredTask& a, const orch::DiscoveredTask& b) {
        return a.target_index < b.target_index;
    });
    const std::size_t added = merge_discovered(app, *project, found, errors);
    // After a partial run the list stays provisional, since tasks of the failed targets may still
    // be absent from it.
    if (errors == 0) project->task_list_provisional = false;
    // Only newly added tasks call for a data load; reused ones bring the data they had.
    if (added > 0) project->data_load_in_progress = true;
    if (errors == 0) refresh_env_task_cache(app, *project);
    const std::size_t task_count = project->task_states.size();
    start_task_name_fetch(app, project_id);
    start_rescan_mappings(app, project_id);
    if (errors > 0) {
        const I18n& t = app.i18n;
        app.set_status(t.labelled(t.t_count("status.partial_discovery", errors),
                                  fmt::format("{}, {} \u2014 {}", t.t_count("dashboard.tasks_found", found.size()),
                                              t.t_count("status.n_added", added), t.t("status.nothing_removed"))),
                       StatusKind::Info);
    } else {
        const I18n& t = app.i18n;
        // Found entries can repeat a code across targets, so their number can exceed the list: 12
        // entries with 2 repeats and nothing kept make a list of 10, and 10 is shown.
        app.set_status(
            fmt::format("{} ({}, {}). {}", t.t_count("status.discovered", std::min(task_count, found.size())),
                        t.t_count("status.n_new", added), t.t_count("status.n_errors", errors),
                        t.t("status.open_task_to_load")),
            StatusKind::Success);
    }
}

// Starts queued actions whose job kind is free. Each request is cleared before its launcher runs,
// so a request made during the launch is not wiped out afterwards.
void start_pending_discovery_actions(App& app) {
    PendingAutoActions& actions = app.jobs.pending_auto_actions;
    if (actions.load_offerings && !app.jobs.offerings_slot) {
        const std::uint32_t id = *std::exchange(actions.load_offerings, std::nullopt);
        LOG_INFO(kPolling, "Auto-loading offerings for project {}", id);
        start_offerings_load(app, id);
    }
    // A discovery asked for while another runs stays queued and starts on a later call, once
    // collect_discovery has released the running one.
    if (actions.discover && !app.jobs.discovery_job) {
        const std::uint32_t id = *std::exchange(actions.discover, std::nullopt);
        app.views.project_view = ProjectView::Tasks;
        start_discovery(app, id);
    }
    // The list is taken out whole before the loop; ids queued meanwhile wait for the next call.
    for (const std::uint32_t id : std::exchange(actions.look_up_task_names, {})) look_up_code_named_tasks(app, id);
    if (actions.resume_offering_downloads) {
        // Cleared before the job check, so unlike the two requests above this one does not stay
        // queued behind a running job.
        const std::uint32_t id = *std::exchange(actions.resume_offering_downloads, std::nullopt);
        // A resume already followed makes the action moot.
        if (!app.jobs.download_job) {
            LOG_INFO(kPolling, "Auto-resuming offering downloads for project {}", id);
            app.views.project_view = ProjectView::Tasks;
            resume_offering_downloads(app, id);
        }
    }
}

// Gathers the ready answers first, then caches and applies them, and finally forgets their
// entries. Failed look-ups are forgotten too, so their codes no longer count as pending and can be
// asked for again.
void collect_task_names(App& app) {
    if (app.jobs.name_fetch_jobs.empty()) return;
    // Keeps an answer together with the code and language it was asked for, since taking it
    // empties the slot.
    struct Note {
        std::string task_code;
        std::string language_key;
        tasks::JobSlot<orch::TaskNameAnswer>::Outcome outcome;
    };
    std::vector<Note> notes;
    for (const orch::NameFetchEntry& entry : app.jobs.name_fetch_jobs)
        if (auto outcome = entry.slot->take())
            notes.push_back(Note{entry.task_code, entry.language_key, std::move(*outcome)});
    if (notes.empty()) return;

    const std::string current = name_language_key(app);
    auto& cache = app.settings_manager.settings.task_name_cache;
    for (const Note& note : notes) {
        if (!note.outcome) {
            LOG_WARN(kPolling, "Task name fetch failed for {}: {}", note.task_code, note.outcome.error());
            continue;
        }
        const orch::TaskNameAnswer& answer = note.outcome.value();
        // Cached under the language of the request, not the current one, so an answer stays
        // correct after the user switches language.
        if (!answer.fallback) cache[note.task_code][note.language_key] = answer.name;
        // If the language went from en to fr meanwhile, the en answer is cached but no task is
        // renamed with it.
        if (note.language_key != current) continue;
        // Every project is searched, not just the one that asked, because the same task code can
        // appear in several.
        for (Project& project : app.projects) {
            for (TaskState& task : project.task_states) {
                if (task.task_code != note.task_code) continue;
                // The stand-in code never hides a name the task already has.
                if (!answer.fallback || task.task_name.empty()) task.task_name = answer.name;
            }
        }
    }
    app.settings_dirty = true;
    // Reached with the names applied and the entries still tracked.
    tasks::reach(app.jobs.step_hook, "task_names.collected");
    // An entry whose slot is ready at this point got its answer after the gathering loop, so it is
    // kept for the next call.
    std::erase_if(app.jobs.name_fetch_jobs, [&](const orch::NameFetchEntry& entry) {
        return !entry.slot->ready() && std::any_of(notes.begin(), notes.end(), [&](const Note& n) {
            return n.task_code == entry.task_code && n.language_key == entry.language_key;
        });
    });
}

}  // namespace tolvane::app
