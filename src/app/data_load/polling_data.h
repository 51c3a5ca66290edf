#pragma once
// Collection steps of the task data load, the mapping rescan and the CSV reload from disk, run by
// poll_jobs once per frame in this order. Each step only copies or takes what its shared record
// holds (never waits) and applies results to the project by task code; long lists are applied
// within the frame budget and the rest waits for the next frame.
#include "state/app.h"

namespace tolvane::app {

// While a data load runs: mirrors its exports in flight into the project, applies finished task
// outcomes (Loaded with its business objects read back from disk, or Error), and once the batch is
// finished and applied releases it, starts a rescan and shows "Loaded {}/{} tasks ({} errors, {}
// remaining)".
void collect_task_loads(App& app);
// The first step of collect_task_loads: the running load's export records are mirrored into its
// project; a record with a new ProcessId is saved at once, and the jobs waiting for that save
// before they poll are answered.
void save_task_export_records(App& app);

// When no data load runs: the start-up action that resumes the bulk data load, else the next
// batch of the first project whose data load is in progress and still has NotLoaded tasks.
void continue_data_loads(App& app);

// Sets has_transcoded_data from the followed rescan's results (a later result for a task wins);
// releases the rescan once it is finished.
void collect_rescan(App& app);

// Applies reloaded task-level CSV files within the frame budget; releases the reload once it is
// finished and every table is applied.
void collect_csv_reload(App& app);

// The start-up action that reloads task CSV files from disk: taken once, started only when neither
// a CSV reload nor resumed offering downloads are followed (otherwise dropped).
void start_pending_csv_reload(App& app);

}  // namespace tolvane::app
