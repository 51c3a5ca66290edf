#pragma once
// The frame's collection steps for offerings, functional areas, resumed offering downloads, task
// discovery and task names, and the start-up actions that start those jobs. Each is a plain
// function over App, run once per frame on the UI thread; none waits.
#include <optional>
#include <string>

#include "state/app.h"

namespace tolvane::app {

// Applies a finished offerings load and starts the functional-areas fetch.
void collect_offerings(App& app);

// Applies the functional areas and asks for a discovery of the project.
void collect_functional_areas(App& app);

// Applies downloaded task tables within the frame budget, mirrors the export records, shows
// errors and completes the resume.
void collect_offering_downloads(App& app);

// The first step of collect_discovery: the running discovery's export records are mirrored into
// its project; a record with a new ProcessId is saved at once, and the jobs waiting for that save
// before they poll are answered.
void save_discovery_export_records(App& app);
// Stores finished target results, and when the run has ended merges the discovered tasks into
// the project's list.
void collect_discovery(App& app);

// Start-up actions, in order: load offerings, discover tasks, resume offering downloads.
void start_pending_discovery_actions(App& app);

// Files the names of finished look-ups in the cache and renames the tasks.
void collect_task_names(App& app);

// True when the task holds something a discovery that did not find it again must keep: data,
// edits, an upload, or files in the project data folder.
bool task_has_local_work(const TaskState& task, const std::optional<std::string>& export_folder);

}  // namespace tolvane::app
