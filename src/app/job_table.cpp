#include "app/job_table.h"

#include <array>

#include "app/data_load/polling_data.h"
#include "app/discovery/polling.h"
#include "app/editor/editor_actions.h"
#include "app/editor/grid_actions.h"
#include "app/file_jobs.h"
#include "app/poll_jobs.h"
#include "app/projects/projects_actions.h"
#include "app/setup_docs/setup_doc_actions.h"
#include "app/upload/polling_upload.h"

namespace tolvane::app {
namespace {

bool file_jobs_busy(const App& app) {
    const FileJobs& jobs = app.jobs.file_jobs;
    return jobs.mapping_export || jobs.mapping_import || jobs.target_files || jobs.grid_export || jobs.import_status;
}

bool grid_busy(const App& app) {
    const GridJobs& jobs = app.jobs.grid_jobs;
    return jobs.write_slot || !jobs.pending_writes.empty() || jobs.filter_job || jobs.diff_job;
}

bool start_up_actions_waiting(const App& app) {
    const PendingAutoActions& actions = app.jobs.pending_auto_actions;
    return actions.load_offerings || actions.discover || !actions.look_up_task_names.empty() ||
           actions.resume_offering_downloads;
}

// The order is the order of the frame's steps, and it matters where one step frees or asks for
// what a later one uses:
// - the offerings step starts the functional-areas fetch, which asks for a discovery; the start-up
//   actions start it in the same frame, after discovery and downloads have released their records;
// - a finished data-load batch is released before the next batch starts, and starts the rescan
//   that its own step then follows;
// - a CSV reload starts only once the reload and the resumed downloads before it are collected;
// - resumed import watches join the uploads before their process ids and outcomes are collected,
//   and finished uploads free their places before the bulk queue starts more.
constexpr std::array kJobTable{
    JobKind{"connection_test", collect_connection_test,
            [](const App& app) { return app.jobs.connection_test_slot != nullptr; }, true},
    JobKind{"project_import", collect_project_import,
            [](const App& app) { return app.jobs.project_import_slot != nullptr; }},
    JobKind{"offerings", collect_offerings, [](const App& app) { return app.jobs.offerings_slot.has_value(); }, true},
    JobKind{"functional_areas", collect_functional_areas,
            [](const App& app) { return app.jobs.functional_areas_slot.has_value(); }, true},
    JobKind{"offering_downloads", collect_offering_downloads,
            [](const App& app) { return app.jobs.download_job.has_value(); }, true},
    JobKind{"discovery", collect_discovery, [](const App& app) { return app.jobs.discovery_job.has_value(); }, true},
    JobKind{"data_load", collect_task_loads, [](const App& app) { return app.jobs.load_job.has_value(); }, true},
    // Starts the next batch of a data load in progress, or the one resumed at start-up.
    JobKind{"data_load_batches", continue_data_loads,
            [](const App& app) { return app.jobs.pending_auto_actions.resume_bulk_load.has_value(); }},
    JobKind{"rescan", collect_rescan, [](const App& app) { return app.jobs.rescan_progress.has_value(); }, true},
    JobKind{"csv_reload", collect_csv_reload, [](const App& app) { return app.jobs.csv_reload_results.has_value(); },
            true},
    JobKind{"start_up_actions", start_pending_discovery_actions, start_up_actions_waiting},
    JobKind{"start_up_csv_reload", start_pending_csv_reload,
            [](const App& app) { return app.jobs.pending_auto_actions.reload_csvs.has_value(); }},
    JobKind{"import_watches", start_interrupted_import_watches,
            [](const App& app) { return !app.jobs.pending_import_watches.empty(); }},
    JobKind{"upload_process_ids", collect_upload_process_ids,
            [](const App& app) { return !app.jobs.import_jobs.empty(); }},
    JobKind{"uploads", collect_upload_results, [](const App& app) { return !app.jobs.import_jobs.empty(); }},
    JobKind{"bulk_import_queue", drain_bulk_import_queue,
            [](const App& app) { return app.jobs.bulk_import_queue.has_value(); }},
    JobKind{"task_names", collect_task_names, [](const App& app) { return !app.jobs.name_fetch_jobs.empty(); }},
    JobKind{"setup_doc_export", collect_setup_doc_export,
            [](const App& app) { return app.jobs.setup_doc_export_slot.has_value(); }, true},
    JobKind{"setup_doc_import", collect_setup_doc_import,
            [](const App& app) { return app.jobs.setup_doc_import_slot != nullptr; }, true},
    JobKind{"file_jobs", collect_file_jobs, file_jobs_busy, true},
    JobKind{"task_open", collect_task_open, [](const App& app) { return app.jobs.task_open_job.has_value(); }, true},
    JobKind{"grid", poll_grid_jobs, grid_busy},
};

}  // namespace

std::span<const JobKind> job_table() { return kJobTable; }

const JobKind* find_job_kind(std::string_view name) {
    for (const JobKind& kind : kJobTable)
        if (kind.name == name) return &kind;
    return nullptr;
}

bool job_busy(const App& app, std::string_view name) {
    const JobKind* kind = find_job_kind(name);
    return kind != nullptr && kind->busy(app);
}

}  // namespace tolvane::app
