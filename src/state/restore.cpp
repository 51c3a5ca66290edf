/*
 * Brings saved projects back into a consistent state after a run that ended in the middle of work,
 * then picks what to take up again. restore_projects_at_startup drives it: the tasks of a project
 * are repaired first, its export records are then pruned against the repaired load states, ids and
 * counters follow, and choose_actions reads the result last. That order matters, because both the
 * pruning and the choice test load states that repair_task may just have changed. Projects and
 * counters are altered in place, while import watches and actions are returned as plain records.
 */
#include "state/restore.h"

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <system_error>
#include <unordered_set>

#include "logger/logger.h"
#include "project/storage/storage.h"
#include "util/text.h"
#include "platform/files/utf8_path.h"

namespace tolvane {
namespace {

constexpr const char* kTarget = "tolvane_setup::state";

// An import in one of these states shows that the task once had rows, which lets repair_task set a
// has_csv_data flag that was not saved.
bool has_data_import_status(const ImportStatus& s) {
    using K = ImportStatus::Kind;
    return s.kind == K::Exported || s.kind == K::Importing || s.kind == K::Imported || s.kind == K::Error ||
           s.kind == K::Unconfirmed;
}

// Returns a counter that has moved past `id` but never moves back: raised(10, 14) gives 15, while
// raised(10, 3) stays at 10.
std::uint32_t raised(std::uint32_t counter, std::uint32_t id) {
    // id + 1 would wrap at the top of the range; the counter then stays at the top.
    std::uint64_t next = static_cast<std::uint64_t>(id) + 1;
    // The sum for id 4294967295 is 4294967296, which only fits because it is made in 64 bits; the
    // clamp turns it into 4294967295, where a plain cast would give 0.
    next = std::min<std::uint64_t>(next, UINT32_MAX);
    return std::max<std::uint32_t>(counter, static_cast<std::uint32_t>(next));
}

// `present`: the lowered entry names of the project folder, when it could be listed.
void repair_task(const Project& project, TaskState& task, std::vector<PendingImportWatch>& watches,
                 const std::optional<std::unordered_set<std::string>>& present) {
    // Rows left transformed go back to the downloaded rows.
    if (task.row_originals) {
        // The presence of row_originals is what marks the rows as transformed, so it is cleared
        // together with the rule trace once the downloaded rows are back in place.
        task.csv_rows = task.csv_rows_raw;
        task.row_originals.reset();
        task.rule_trace.reset();
        if (task.csv_rows_raw) {
            // Each row is its own source again, so the indices restart as the identity: three raw
            // rows give 0, 1, 2.
            std::vector<std::uint64_t> indices(task.csv_rows_raw->size());
            std::iota(indices.begin(), indices.end(), std::uint64_t{0});
            task.row_source_indices = std::move(indices);
        }
        // The flag must fall with the transformed rows, or the task would still be counted as
        // mapped.
        task.has_transcoded_data = false;
    }
    if (!task.has_csv_data && has_data_import_status(task.import_status)) task.has_csv_data = true;

    using IK = ImportStatus::Kind;
    // An Importing status is settled by how far the upload got. With a ProcessId it can still be
    // polled, so the status stays and a watch is queued. With only a send time the outcome is
    // unknown and the task becomes unconfirmed. With neither, no send was recorded, so the task
    // becomes failed and can be retried.
    if (task.import_status.kind == IK::Importing) {
        if (task.import_process_id) {
            watches.push_back({task.task_code, project.id, *task.import_process_id});
        } else if (task.import_sent_at) {
            // The POST may have reached Oracle: never failed, never sent again without the user.
            task.import_status = ImportStatus::unconfirmed("The application closed while the import was being sent (" +
                                                           *task.import_sent_at + ")");
            LOG_WARN(kTarget,
                     "Task {} was being sent to Oracle when the app closed and no ProcessId was recorded \u2014 the "
                     "import may be running on Oracle",
                     task.task_code);
        } else {
            task.import_status = ImportStatus::failed(
                "Upload interrupted \u2014 the application closed before Oracle reported a result");
            LOG_WARN(kTarget,
                     "Task {} was still uploading when the app closed and no Oracle ProcessId was recorded \u2014 "
                     "marked as failed so it can be retried",
                     task.task_code);
        }
    } else if (task.import_process_id &&
               (task.import_status.kind == IK::Unconfirmed || task.import_status.kind == IK::Imported)) {
        // An import whose outcome, log or reports are still to be learned: watched again.
        watches.push_back({task.task_code, project.id, *task.import_process_id});
    }

    // The listing can only rule a task out: a code missing from it skips the disk check, while a
    // match, or no listing at all, still goes to task_dir_has_csv. The code is lowered because the
    // listed names are. Without an export folder the task counts as not on disk.
    bool on_disk = project.export_folder && (!present || present->contains(text::to_lower_ascii(task.task_code))) &&
                   task_dir_has_csv(platform::path_from_utf8(*project.export_folder), task.task_code);
    // Files on disk win over a saved NotLoaded or Loading status. A Loading status without files
    // has no job behind it any more and falls back to NotLoaded, the state that
    // keep_resumable_exports and the bulk-load choice look for.
    if (on_disk && !task.load_status.is_error()) {
        task.load_status = LoadStatus::loaded();
        task.has_csv_data = true;
    } else if (task.load_status.kind == LoadStatus::Kind::Loading) {
        task.load_status = LoadStatus::not_loaded();
    }
}

// An export that Oracle created for a task the interrupted load did not finish is polled again
// by the next load, never created anew; the load itself is taken up at start-up.
void keep_resumable_exports(Project& project) {
    // A record stays only if it has a positive ProcessId and its task still exists and is
    // NotLoaded. A task killed while Loading passes, because repair_task has already reset it; one
    // that has loaded or failed loses its record.
    std::erase_if(project.task_exports_in_progress, [&](const TaskExportState& r) {
        if (r.process_id <= 0) return true;
        const TaskState* task = find_task(project, r.task_code);
        return task == nullptr || task->load_status.kind != LoadStatus::Kind::NotLoaded;
    });
    // A surviving record switches the load flag on even if it was saved as off, since
    // choose_actions resumes a load only when the flag is set.
    if (!project.task_exports_in_progress.empty()) project.data_load_in_progress = true;
    // A load killed after its last task ended has nothing left to resume.
    if (project.data_load_in_progress &&
        std::none_of(project.task_states.begin(), project.task_states.end(),
                     [](const TaskState& t) { return t.load_status.kind == LoadStatus::Kind::NotLoaded; })) {
        // A project without tasks gets here too, because none_of holds for an empty list.
        project.data_load_in_progress = false;
    }
}

// Set ids have to be unique only within a project, so `seen` starts empty for each one, while the
// counters run on across all projects. The first set with an id keeps it and a later twin takes
// the counter's value: with the counter at 10, ids 3 and 3 become 3 and 10, and the counter moves
// to 11.
void renumber_mapping_sets(std::vector<Project>& projects, RestoreCounters& c) {
    for (Project& project : projects) {
        std::unordered_set<std::uint32_t> seen;
        for (MappingSet& set : project.mapping_sets) {
            if (seen.contains(set.id)) {
                // Below the top of the range the counter is above the ids visited so far, so its
                // value is free among them. A later set that already carries this value is then
                // found in `seen` and renumbered in turn: 3, 3, 10 becomes 3, 10, 11.
                set.id = c.mapping_set_id_counter;
                seen.insert(set.id);
                c.mapping_set_id_counter = raised(c.mapping_set_id_counter, c.mapping_set_id_counter);
            } else {
                seen.insert(set.id);
            }
            c.mapping_set_id_counter = raised(c.mapping_set_id_counter, set.id);
            // Rule ids only push their counter up; the rules themselves are not renumbered.
            for (const TranscoRule& rule : set.rules) {
                c.mapping_rule_id_counter = raised(c.mapping_rule_id_counter, rule.id);
            }
        }
    }
}

// Discovery names a task by its code until its look-up answers.
bool named_by_code(const TaskState& t) { return t.task_name == t.task_code; }

// Each single-project action goes to the first project in list order that qualifies, so different
// actions may name different projects. Offering downloads, discovery and offering loads depend on
// one another; the bulk load, the CSV reload and the name look-ups are chosen independently of
// them.
PendingAutoActions choose_actions(const std::vector<Project>& projects) {
    PendingAutoActions a;
    // The pointer leads into `projects` and is null when no project matches.
    auto first = [&](auto pred) -> const Project* {
        auto it = std::find_if(projects.begin(), projects.end(), pred);
        return it == projects.end() ? nullptr : &*it;
    };

    if (const Project* p = first([](const Project& p) { return !p.offering_exports_in_progress.empty(); })) {
        a.resume_offering_downloads = p->id;
        LOG_INFO(kTarget, "Found {} in-progress offering exports for project {} \u2014 will auto-resume",
                 p->offering_exports_in_progress.size(), p->name);
    }
    // Offering downloads go first: while some project has them to resume, no project is picked
    // here merely for having offerings but no tasks. The next block is not held back in this way.
    if (!a.resume_offering_downloads) {
        if (const Project* p = first([](const Project& p) {
                return !p.offerings.empty() && !p.functional_areas.empty() && p.task_states.empty() &&
                       p.offering_exports_in_progress.empty() && p.source_connection_id.has_value();
            })) {
            a.discover = p->id;
            LOG_INFO(kTarget, "Project {} has {} offerings but 0 tasks \u2014 will auto-discover tasks", p->name,
                     p->offerings.size());
        }
    }
    // Skipped only when the block above has already picked a project. Discovery needs both
    // offerings and functional areas, so a project lacking either has its offerings loaded
    // instead; discover and load_offerings are therefore not both set.
    if (!a.discover) {
        if (const Project* p = first([](const Project& p) {
                return p.source_connection_id.has_value() &&
                       (p.task_list_provisional || !p.discovery_exports_in_progress.empty());
            })) {
            LOG_INFO(
                kTarget,
                "Project {} has a provisional task list or in-flight discovery \u2014 resuming offerings/discovery",
                p->name);
            if (!p->offerings.empty() && !p->functional_areas.empty()) {
                a.discover = p->id;
            } else {
                a.load_offerings = p->id;
            }
        }
    }
    // One NotLoaded task is enough. A project without a source connection is passed over here, but
    // its data_load_in_progress flag stays set.
    if (const Project* p = first([](const Project& p) {
            return p.data_load_in_progress && p.source_connection_id.has_value() &&
                   std::any_of(p.task_states.begin(), p.task_states.end(),
                               [](const TaskState& t) { return t.load_status.kind == LoadStatus::Kind::NotLoaded; });
        })) {
        a.resume_bulk_load = p->id;
        LOG_INFO(kTarget, "Project {} had a bulk data load in progress \u2014 auto-resuming remaining tasks", p->name);
    }
    if (const Project* p = first([](const Project& p) {
            return p.export_folder.has_value() &&
                   std::any_of(p.task_states.begin(), p.task_states.end(), task_needs_csv_reload);
        })) {
        a.reload_csvs = p->id;
        LOG_INFO(kTarget, "Project {} needs CSV reload from disk \u2014 will auto-reload", p->name);
    }

    // Unlike the actions above, this collects every project that qualifies, not just the first.
    for (const Project& p : projects) {
        if (p.source_connection_id && std::any_of(p.task_states.begin(), p.task_states.end(), named_by_code)) {
            a.look_up_task_names.push_back(p.id);
            LOG_INFO(kTarget, "Project {} has tasks named by their codes \u2014 will look their names up", p.name);
        }
    }
    for (const Project& p : projects) {
        LOG_INFO(kTarget,
                 "Startup check [{}]: {} offerings, {} tasks, {} in-progress exports, has_connections={}, "
                 "has_export_folder={}",
                 p.name, p.offerings.size(), p.task_states.size(), p.offering_exports_in_progress.size(),
                 p.source_connection_id.has_value() && p.dest_connection_id.has_value(), p.export_folder.has_value());
    }
    if (a.resume_offering_downloads) LOG_INFO(kTarget, "\u2192 Action: auto-resume offering exports");
    if (a.discover) LOG_INFO(kTarget, "\u2192 Action: auto-discover tasks from offerings");
    if (a.reload_csvs) LOG_INFO(kTarget, "\u2192 Action: auto-reload CSVs from disk");
    // Name look-ups are not part of this test, so the line can be logged even though
    // look_up_task_names has entries.
    if (!a.resume_offering_downloads && !a.discover && !a.reload_csvs && !a.resume_bulk_load && !a.load_offerings) {
        LOG_INFO(kTarget, "\u2192 No startup action needed \u2014 project data is complete");
    }
    return a;
}

}  // namespace

bool task_needs_csv_reload(const TaskState& t) {
    using K = ImportStatus::Kind;
    // Error is absent from these states, yet after start-up a failed import still counts as having
    // data, through the has_csv_data flag that repair_task sets for it.
    bool data_known = t.has_csv_data || t.has_transcoded_data || t.import_status.kind == K::Exported ||
                      t.import_status.kind == K::Importing || t.import_status.kind == K::Imported ||
                      t.import_status.kind == K::Unconfirmed;
    return t.business_objects.empty() && t.load_status.kind == LoadStatus::Kind::NotLoaded && !t.csv_rows &&
           !t.csv_rows_raw && data_known;
}

RestoreOutcome restore_projects_at_startup(std::vector<Project>& projects, const std::vector<Connection>& connections,
                                           RestoreCounters& counters) {
    RestoreOutcome out;
    for (Project& project : projects) {
        // One listing of the project folder spares a look-up for every task without a folder.
        std::optional<std::unordered_set<std::string>> present;
        // An empty optional differs from an empty set: the first means nothing is known and
        // repair_task checks the disk for each task, the second means that no task has a folder.
        // Projects without tasks skip the listing.
        if (project.export_folder && !project.task_states.empty())
            present = lowered_entry_names(platform::path_from_utf8(*project.export_folder));
        for (TaskState& task : project.task_states) repair_task(project, task, out.pending_import_watches, present);
        // Has to follow the repair of all the project's tasks, since a task saved as Loading
        // becomes NotLoaded, and so resumable, only there.
        keep_resumable_exports(project);
    }
    renumber_mapping_sets(projects, counters);
    // New projects and connections must never reuse an id already in use.
    for (const Project& p : projects) counters.project_id_counter = raised(counters.project_id_counter, p.id);
    for (const Connection& c : connections) {
        counters.connection_id_counter = raised(counters.connection_id_counter, c.id);
    }
    // Runs last so that it sees repaired load states and pruned export records, not the states as
    // saved.
    out.pending_auto_actions = choose_actions(projects);
    return out;
}

}  // namespace tolvane
