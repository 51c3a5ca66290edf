#pragma once
// What the project dashboard shows and does, as plain functions over App: the tile figures, the
// task-list filter a tile selects, and the logic behind its buttons. The screen only draws.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "state/app.h"

namespace tolvane::app {

using tolvane::DashboardFigures;

DashboardFigures dashboard_figures(const Project& project);

// The figures for this frame (app.views.dashboard_tally): counted whole for another project, task count
// or task storage, else followed kTaskListEntriesPerFrame tasks per call, a frame that input or a
// job woke starting a pass; the figures of the last whole pass, the project's offerings and areas
// as they are now.
DashboardFigures dashboard_figures_for_frame(App& app, const Project& project);

// The task-list filter a clicked tile selects.
enum class TileFilter : std::uint8_t { None, OnlyWithData, OnlyMapped, ShowHidden };

// A tile click: shows the Tasks view over every module with the project's three list flags set
// for `filter` (all off, or just the one it names), drops the task list's rows and marks the
// settings dirty. Nothing when no project has that id.
void apply_tile_filter(App& app, std::uint32_t project_id, TileFilter filter);

// "Upload to destination": queues the project's eligible tasks. With some, shows the Tasks view
// and says how many were queued, or, when uploads run in parallel, warns about the lost order
// instead (Error). With none, an Error status and the view stays.
void upload_project_to_destination(App& app, std::uint32_t project_id);

// "Load Tasks (per-task)": with offerings, shows the Tasks view and rediscovers the task list;
// without, an Error status asking for the offerings first and nothing starts. While the
// project's discovery runs, an Info status says so and nothing starts.
void load_project_tasks(App& app, std::uint32_t project_id);

// "Download Offerings": loads the offerings (which ends in a discovery), unless the project's
// discovery runs: then an Info status says so and nothing starts.
void download_project_offerings(App& app, std::uint32_t project_id);

// The jobs of a project that report progress, one row each on the dashboard.
enum class ProgressKind : std::uint8_t { DataLoad, Discovery, Downloads };
struct ProgressRow {
    ProgressKind kind;
    tasks::JobProgress::Snapshot progress;
    bool stoppable;  // the row's Cancel stops it; discovery cannot be stopped
};
std::vector<ProgressRow> project_progress_rows(const App& app, std::uint32_t project_id);

// A row's Cancel: stops the data load (as the task list's Stop does) or the resumed downloads.
void cancel_progress_row(App& app, std::uint32_t project_id, ProgressKind kind);

// The exports-folder button: opens the project's export folder in the file browser without
// waiting; a failure to start it is ignored. Nothing for a project without one.
void open_project_exports_folder(App& app, std::uint32_t project_id);

// The progress row's bar: done / total, 0 when total is 0, never above 1.
float progress_fraction(const tasks::JobProgress::Snapshot& progress);

// "Loading 3/10: T1", or for a discovery "Reading offerings 1/3: OFF2 · 12 tasks found", in the
// current language; the item named is the one being worked on, else the one that ended last.
std::string progress_text(const I18n& i18n, const ProgressRow& row);

// The name of the connection with that id; empty for none or a deleted connection.
std::string connection_name(const App& app, const std::optional<std::uint32_t>& id);

}  // namespace tolvane::app
