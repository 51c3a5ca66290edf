/*
 * Launches the network jobs that learn which offerings and tasks a source has and what the tasks
 * are called, and resumes offering downloads from an earlier run. A launcher resolves the
 * credentials, bundles them with client, language and timeouts, creates the slot or shared
 * results, and leaves the handles in app.jobs for later collection. Discovery first gives an empty
 * project a provisional list from cached tasks, then divides its targets into those answered from
 * stored results and those that need an export. Names come from a cache keyed by task code and
 * language, and requests go out just for the gaps.
 */
#include "app/discovery/launch_discovery.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "app/job_launch.h"
#include "logger/logger.h"
#include "project/records/records_urls.h"
#include "project/storage/storage_paths.h"
#include "tasks/orchestrator/discovery.h"
#include "tasks/orchestrator/offering_downloads.h"
#include "tasks/orchestrator/offerings.h"
#include "tasks/orchestrator/task_names.h"
#include "platform/files/utf8_path.h"

namespace tolvane::app {
namespace fs = std::filesystem;
namespace orch = tasks::orchestrator;

namespace {

constexpr std::string_view kTarget = orch::kLogTarget;

// A cached candidate for a prefilled task.
CachedEnvTask candidate_of(const TaskState& task) {
    // A missing module is stored as empty text, which prefill_task_list_from_cache turns back into
    // an unset module.
    return CachedEnvTask{task.task_code, task.task_name, task.module.value_or(std::string()), task.functional_area_code,
                         task.csv_exportable};
}

}  // namespace

// Bundles by value what a job needs to reach the source, so the job does not read App from its own
// thread. The credentials are taken by value so that callers can move them in.
orch::SourceAccess source_access(const App& app, ConnectionCredentials credentials) {
    return orch::SourceAccess{app.http_client, std::move(credentials), app.api_language, app.runtime->sleeper(),
                              app.jobs.source_timeouts};
}

// Names for an unset language are cached under "en". The request itself still carries the unset
// language, so this key is for the cache and not for the source.
std::string name_language_key(const App& app) { return app.api_language.value_or("en"); }

// Spawns the job with a new slot and then stores that slot with the project id. A slot from an
// earlier call is replaced, so a late answer to that call is no longer read through App.
void start_offerings_load(App& app, std::uint32_t project_id) {
    auto credentials = resolve_project_source(app, project_id);
    if (!credentials) {
        app.set_status(credentials.error(), StatusKind::Error);
        return;
    }
    auto slot = tasks::make_job_slot<std::vector<Offering>>();
    app.runtime->spawn([source = source_access(app, std::move(credentials).value()), slot](std::stop_token stop) {
        orch::offerings_load_job(source, slot, stop);
    });
    app.jobs.offerings_slot = ProjectJob<std::vector<Offering>>{project_id, slot};
}

void prefill_task_list_for_project(App& app, std::uint32_t project_id) {
    auto credentials = resolve_project_source(app, project_id);
    // Unlike the launchers that answer a user's request, this returns without a status when the
    // source cannot be resolved.
    if (!credentials) return;
    prefill_task_list_from_cache(app, project_id, credentials->base_url);
}

// Fills an empty task list from what is already known, without a request. Candidates come from the
// cache of the source's host or, if that has none, from the tasks of the other projects. A list
// with even one task is left alone.
void prefill_task_list_from_cache(App& app, std::uint32_t project_id, const std::string& base_url) {
    Project* project = app.find_project(project_id);
    if (project == nullptr || !project->task_states.empty()) return;

    std::vector<CachedEnvTask> candidates;
    const auto& env_cache = app.settings_manager.settings.env_task_cache;
    // Keyed by host, so connections whose addresses differ only after the host share the same
    // entries.
    if (auto it = env_cache.find(url_host(base_url)); it != env_cache.end()) candidates = it->second;
    if (candidates.empty()) {
        // The first project that has a code supplies its candidate, and later ones are ignored.
        // The project being filled is visited as well but adds nothing, as its list is empty.
        std::unordered_set<std::string> seen;
        for (const Project& other : app.projects)
            for (const TaskState& task : other.task_states)
                if (seen.insert(task.task_code).second) candidates.push_back(candidate_of(task));
    }
    if (candidates.empty()) return;

    const std::string language = name_language_key(app);
    const auto& names = app.settings_manager.settings.task_name_cache;
    for (const CachedEnvTask& c : candidates) {
        TaskState task;
        task.task_code = c.task_code;
        // Names are chosen in three steps: the code, replaced by the candidate's name if it has
        // one, replaced by the cached name in the current language. A task left with its code as
        // name is what look_up_code_named_tasks later searches for.
        task.task_name = c.task_name.empty() ? c.task_code : c.task_name;
        if (auto by_code = names.find(c.task_code); by_code != names.end()) {
            if (auto name = by_code->second.find(language); name != by_code->second.end())
                task.task_name = name->second;
        }
        if (!c.offering_code.empty()) task.module = c.offering_code;
        task.functional_area_code = c.functional_area_code;
        // The failed status also keeps the task out of the automatic batches, which take NotLoaded
        // tasks only.
        if (c.csv_exportable == false) {
            task.hidden = true;
            task.csv_exportable = false;
            task.load_status = LoadStatus::failed("Not CSV-exportable (process/tree task)");
        }
        project->task_states.push_back(std::move(task));
    }
    project->tasks_revision.bump();
    // Lets continue_data_loads start downloading the listed tasks without waiting for discovery to
    // confirm them.
    project->data_load_in_progress = true;
    project->task_list_provisional = true;
    app.settings_dirty = true;
    app.set_status(app.i18n.t_count("status.list_prefilled", candidates.size()), StatusKind::Info);
}

// Exports only what is not known yet: targets with stored results count as done at once, and the
// rest become launch items that may pick up an export left running earlier. Both kinds are counted
// in one total.
void start_discovery(App& app, std::uint32_t project_id) {
    auto credentials = resolve_project_source(app, project_id);
    if (!credentials) {
        app.set_status(credentials.error(), StatusKind::Error);
        return;
    }
    // Comes before the project is read below, since it can change the task list.
    prefill_task_list_from_cache(app, project_id, credentials->base_url);

    const Project* project = app.find_project(project_id);
    std::vector<orch::DiscoveryTarget> targets =
        project ? orch::discovery_targets(*project) : std::vector<orch::DiscoveryTarget>{};
    // A project that was not found gives no targets either, so past this check the project pointer
    // is known to be set.
    if (targets.empty()) {
        app.set_status(app.i18n.t("status.no_offerings_to_discover"), StatusKind::Error);
        return;
    }

    const fs::path folder = project_csv_exports_dir(app.projects, project_id);
    // Holds pointers into the project's own list, valid only while that list is unchanged. The
    // launch items copy the process id and address out of them before any job starts.
    std::unordered_map<std::string, const DiscoveryExportState*> persisted;
    for (const DiscoveryExportState& r : project->discovery_exports_in_progress)
        persisted[orch::discovery_key(r.offering_code, r.functional_area_code)] = &r;
    const auto& stored = project->discovery_done;

    const auto total = static_cast<std::uint32_t>(targets.size());
    auto results = std::make_shared<tasks::orchestrator::Guarded<orch::DiscoveryResults>>();
    std::vector<orch::DiscoveryLaunchItem> items;
    // The results are filled under their guard, and the launch items are built in the same pass so
    // that both use the same target index. Example: of 5 targets, 2 have stored results; done
    // becomes 2, 3 items are built, and 2 is returned as the number served.
    const std::uint32_t served = results->with([&](orch::DiscoveryResults& r) {
        r.total = total;
        for (std::uint32_t index = 0; index < total; ++index) {
            const orch::DiscoveryTarget& target = targets[index];
            const std::string key = orch::discovery_key(target);
            // The presence of the key decides, not its content: a target stored with an empty list
            // counts as done and is not exported again.
            if (auto done = stored.find(key); done != stored.end()) {
                for (const std::string& code : done->second)
                    r.found.push_back({code, target.offering_code, target.functional_area_code, std::nullopt, index});
                ++r.done;
                continue;
            }
            // The index is the target's place in the full list, not among the items, so results of
            // stored and exported targets are numbered alike.
            orch::DiscoveryLaunchItem item{target, 0, std::nullopt, std::nullopt, index};
            if (auto p = persisted.find(key); p != persisted.end()) {
                item.resume_process_id = p->second->process_id;
                item.resume_dl_url = p->second->dl_url;
            }
            // A zip is considered only for a target that covers the whole offering, and only if
            // the code can stand as a single path component, because it becomes a file name below
            // the project's folder.
            if (!target.functional_area_code && is_safe_path_component(target.offering_code))
                item.cached_zip = folder / platform::path_from_utf8(target.offering_code + ".zip");
            items.push_back(std::move(item));
        }
        // With everything served from storage no job will run to report the end, so it has to be
        // set here. This also covers the last target having been a stored one.
        if (r.done >= r.total) r.finished = true;
        return r.done;
    });
    if (served > 0)
        LOG_INFO(kTarget, "Discovery: {}/{} targets served from persisted results, {} to export", served, total,
                 items.size());

    auto progress = std::make_shared<tasks::JobProgress>(total);
    // Starts the display at the served count, so with 2 of 5 stored it begins at 2 and not at 0.
    progress->set_done(served, std::string());
    auto exports = orch::make_export_records<DiscoveryExportState>();
    // Set before the jobs are spawned, so that each job finds it when it records its export.
    exports->expect_saves();
    app.jobs.discovery_job = orch::DiscoveryJob{project_id, results, progress};
    app.jobs.discovery_export_records = exports;

    // Copied into each job; its shared pointers keep results, progress and export records alive
    // even if App lets go of them first.
    const orch::DiscoveryRun run{source_access(app, std::move(credentials).value()), exports, results, progress,
                                 app.jobs.step_hook};
    auto semaphore = tasks::AsyncSemaphore::create(orch::kDiscoveryPermits);
    for (orch::DiscoveryLaunchItem& item : items) {
        // Limits how many targets are exported at once. The items are moved into the jobs, so the
        // vector must not be read after this loop.
        app.runtime->spawn_limited(
            semaphore, [run, item = std::move(item)](std::stop_token stop) { orch::discover_target(run, item, stop); });
    }
}

// Forgets the stored results and the running exports first. Otherwise start_discovery would serve
// the old results again and resume the old exports instead of asking anew.
void rediscover_tasks(App& app, std::uint32_t project_id) {
    if (Project* project = app.find_project(project_id)) {
        project->discovery_done.clear();
        project->discovery_exports_in_progress.clear();
        app.settings_dirty = true;
    }
    start_discovery(app, project_id);
}

void resume_offering_downloads(App& app, std::uint32_t project_id) {
    auto credentials = resolve_project_source(app, project_id);
    if (!credentials) {
        app.set_status(credentials.error(), StatusKind::Error);
        return;
    }
    Project* project = app.find_project(project_id);
    if (project == nullptr || project->offering_exports_in_progress.empty()) return;
    // A copy, so that the records handed to the jobs do not depend on the project's list, which
    // can change after this call.
    const std::vector<OfferingExportState> records = project->offering_exports_in_progress;

    const fs::path folder = prepare_project_data_folder(app, project_id);

    const auto total = static_cast<std::uint32_t>(records.size());
    auto results = std::make_shared<orch::Guarded<orch::DownloadResults>>();
    // The total is set before any job can report, so that an early result is not measured against
    // an empty total.
    results->with([&](orch::DownloadResults& r) { r.total = total; });
    auto progress = std::make_shared<tasks::JobProgress>(total);
    // A new flag for each resume, shared with the jobs; cancel_offering_downloads raises it
    // through app.jobs.
    auto cancel = tasks::make_cancel_flag();
    app.jobs.download_export_records = orch::make_export_records(records);
    app.jobs.download_cancel = cancel;
    app.jobs.download_job = orch::DownloadJob{.project_id = project_id,
                                              .results = results,
                                              .progress = progress,
                                              .folder = platform::path_to_utf8(folder),
                                              .previous_folders = {},
                                              .failures = 0,
                                              .ended_offerings = {}};

    // One key per project and one ticket for the whole resume: it is opened once while building
    // the run, and all loops carry it. Opening one inside the loop below would give each download
    // its own generation.
    const std::string key = orch::offering_downloads_generation_key(project_id);
    const orch::DownloadRun run{source_access(app, std::move(credentials).value()),
                                folder,
                                results,
                                progress,
                                cancel,
                                app.jobs.download_generations,
                                key,
                                app.jobs.download_generations->begin(key)};
    for (std::size_t i = 0; i < records.size(); ++i) {
        // There is no permit limit here: each saved record gets its loop at once. The position i
        // goes along with the record to tell the downloads apart.
        app.runtime->spawn([run, record = records[i], i](std::stop_token stop) {
            orch::offering_download_loop(run, record, i, stop);
        });
    }
    app.set_status(app.i18n.t_count("status.resuming_downloads", records.size()), StatusKind::Info);
}

// Only raises the flag and reports; the job and its records stay in app.jobs, as the loops end on
// their own time. Returns false when there is no download to cancel.
bool cancel_offering_downloads(App& app) {
    if (!app.jobs.download_cancel) return false;
    app.jobs.download_cancel->raise();
    app.set_status(app.i18n.t("dashboard.cancelling_download"), StatusKind::Info);
    return true;
}

void start_task_name_fetch(App& app, std::uint32_t project_id) {
    const Project* project = app.find_project(project_id);
    if (project == nullptr) return;
    const std::string language = name_language_key(app);
    const auto& names = app.settings_manager.settings.task_name_cache;
    std::vector<std::string> missing;
    for (const TaskState& task : project->task_states) {
        auto by_code = names.find(task.task_code);
        // A name cached in another language does not help: with "fr" set, a task cached only under
        // "en" is still requested.
        if (by_code == names.end() || !by_code->second.contains(language)) missing.push_back(task.task_code);
    }
    start_task_name_fetch(app, project_id, missing);
}

// Returns without a status when there is no project, connection or usable credentials, or nothing
// to ask for; the tasks then keep the names they have.
void start_task_name_fetch(App& app, std::uint32_t project_id, const std::vector<std::string>& missing) {
    const Project* project = app.find_project(project_id);
    if (project == nullptr || !project->source_connection_id || missing.empty()) return;
    auto credentials = connection_credentials(app.connections, *project->source_connection_id, app.credential_key);
    if (!credentials) return;
    const std::string language = name_language_key(app);

    auto semaphore = tasks::AsyncSemaphore::create(orch::kNamePermits);
    const orch::SourceAccess source = source_access(app, std::move(credentials).value());
    for (const std::string& code : missing) {
        // Skips a code already being fetched in this language. As entries are added inside the
        // loop, this also catches a code listed twice. The same code in another language is a
        // separate request.
        const bool pending =
            std::any_of(app.jobs.name_fetch_jobs.begin(), app.jobs.name_fetch_jobs.end(),
                        [&](const auto& e) { return e.task_code == code && e.language_key == language; });
        if (pending) continue;
        auto slot = tasks::make_job_slot<orch::TaskNameAnswer>();
        app.runtime->spawn_limited(semaphore, [source, code, language, slot](std::stop_token stop) {
            orch::task_name_fetch_job(source, code, language, slot, stop);
        });
        app.jobs.name_fetch_jobs.push_back(orch::NameFetchEntry{code, language, slot});
    }
}

// Handles tasks whose name is still their code. A cached name is applied on the spot, and just the
// others are fetched, so calling it again after the cache has grown costs no extra requests for
// those names.
void look_up_code_named_tasks(App& app, std::uint32_t project_id) {
    Project* project = app.find_project(project_id);
    if (project == nullptr) return;
    const std::string language = name_language_key(app);
    const auto& names = app.settings_manager.settings.task_name_cache;
    std::vector<std::string> codes;
    for (TaskState& task : project->task_states) {
        if (task.task_name != task.task_code) continue;
        if (auto by_code = names.find(task.task_code); by_code != names.end()) {
            if (auto name = by_code->second.find(language); name != by_code->second.end()) {
                task.task_name = name->second;
                // Set only when a name really changed; a call that merely sends requests leaves
                // nothing to save.
                app.settings_dirty = true;
                continue;
            }
        }
        codes.push_back(task.task_code);
    }
    if (!codes.empty()) start_task_name_fetch(app, project_id, codes);
}

void start_oracle_task_search(App& app, std::uint32_t project_id, const std::string& text) {
    auto credentials = resolve_project_source(app, project_id);
    if (!credentials) {
        app.set_status(credentials.error(), StatusKind::Error);
        return;
    }
    auto slot = tasks::make_job_slot<std::vector<orch::TaskSearchHit>>();
    app.runtime->spawn([source = source_access(app, std::move(credentials).value()), text, slot](std::stop_token stop) {
        orch::oracle_task_search_job(source, text, slot, stop);
    });
    // A new search replaces the slot of the one before, so only the latest search is read by
    // take_oracle_search_result.
    app.jobs.oracle_search_slot = slot;
}

// Hands the hits over once. An empty optional means no search, no answer yet or a failure, while
// an empty list means the search ran and found nothing; callers need to keep the two apart.
std::optional<std::vector<orch::TaskSearchHit>> take_oracle_search_result(App& app) {
    if (!app.jobs.oracle_search_slot) return std::nullopt;
    auto outcome = app.jobs.oracle_search_slot->take();
    // Two levels are checked: the outer one tells whether the job has answered, the inner one
    // whether it succeeded.
    if (!outcome) return std::nullopt;
    // Released before the error check, so a failure is shown once and not on each later call.
    app.jobs.oracle_search_slot.reset();
    if (!*outcome) {
        app.set_status(app.i18n.labelled(app.i18n.t("task_list.oracle_search_failed"), outcome->error()),
                       StatusKind::Error);
        return std::nullopt;
    }
    return std::move(*outcome).value();
}

}  // namespace tolvane::app
