#pragma once
// Launchers of the task data load, the mapping rescan and the CSV reload from disk. Plain
// functions over App on the UI thread: they check, change the project, create the shared records
// and spawn the jobs (tasks/orchestrator), then return. Refusals are status messages.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "state/app.h"

namespace tolvane::app {

// The task list's "Load missing" / "Reload all": one batch of the listed tasks. Refused while any
// data load runs ("A task load is already in progress") and for an empty list ("No tasks to
// load"); otherwise marks the project's data load in progress (it is carried on batch by batch
// until no task is left NotLoaded) and calls start_task_load_batch.
void load_tasks(App& app, std::uint32_t project_id, const std::vector<std::string>& task_codes);

// Starts one batch: with a list, the project's tasks whose code is in it (whatever their status);
// without one, every NotLoaded task. The tasks become Loading; at most 20 of them export at once.
// Prepares the project data folder (stored as the project's export_folder when it has none).
void start_task_load_batch(App& app, std::uint32_t project_id,
                           const std::optional<std::vector<std::string>>& task_codes);

// One task's download button. Without a running load it starts a batch of that task; with a load
// of the same project running, the task joins it and starts at once, outside the limit of 20.
void load_task(App& app, std::uint32_t project_id, const std::string& task_code);

// The task list's Stop: jobs waiting for their turn end without a request, running exports end
// unobserved and their downloads are discarded; the project's Loading tasks go back to NotLoaded.
void stop_data_load(App& app, std::uint32_t project_id);

// Recomputes, on the blocking pool, whether each Loaded task's mapping sets would change one of
// its business-object files; the frame sets has_transcoded_data. Starts nothing for a project
// without a data folder or without a Loaded task (an earlier rescan then stays followed).
void start_rescan_mappings(App& app, std::uint32_t project_id);

// Reads back, on the blocking pool, the task-level CSV file of every task that has data on disk
// but no rows in memory (the start-up action).
void start_csv_reload_from_disk(App& app, std::uint32_t project_id);

}  // namespace tolvane::app
