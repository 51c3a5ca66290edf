#pragma once
// What the spreadsheet grid and the editor's row buttons do to the open task's working table, as
// plain functions over App, and the grid's background work: filter, diff model and the edited
// copy. Every change goes through note_table_changed: the table's revision is raised, settings
// are marked dirty, and a job writes the edited copy with its side file.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/app.h"

namespace tolvane::app {

// The selected working rows: every row between the selection's two corners, else the cursor's
// row, else none.
std::vector<std::size_t> selected_row_indices(const GridState& grid);

// The task (and its project) the grid works on; null when either is gone.
TaskState* find_grid_task(App& app, std::uint32_t project_id, std::string_view task_code, Project** project = nullptr);

// The row operations (toolbar and grid). Nothing happens for a missing project, task or table.
void add_row(App& app, std::uint32_t project_id, std::string_view task_code);
// Needs the selection's two corners; selects the copies.
void duplicate_rows(App& app, std::uint32_t project_id, std::string_view task_code);
void soft_delete_rows(App& app, std::uint32_t project_id, std::string_view task_code);
void restore_deleted_rows(App& app, std::uint32_t project_id, std::string_view task_code);
void revert_row_edits(App& app, std::uint32_t project_id, std::string_view task_code, std::size_t row);
// Writes the tab-separated `text` over the cells from the grid cursor and selects the pasted
// area. A text longer than editor::kPasteBytesLimit is refused unread with an Error status;
// lines or fields that do not fit are counted in a Warning status.
void paste_into_grid(App& app, std::uint32_t project_id, std::string_view task_code, std::string_view text);

// After a change of the working table: raises the revision, sets settings_dirty and queues the
// write of the edited copy with its side file when the project has a folder: the pair of the business object the grid
// shows, in the task folder, or the task's own pair for a task without business objects.
void note_table_changed(App& app, std::uint32_t project_id, std::string_view task_code);

// Keys typed into a cell's field come in bursts; each key is a change, but the write waits until
// the typing pauses for kTypingPause or the field closes, so that a burst is written once.
inline constexpr std::chrono::milliseconds kTypingPause{750};
void note_cell_typed(App& app, std::uint32_t project_id, std::string_view task_code);

// When the next queued write may start: now, or when typing pauses; none when no write waits to
// start.
std::optional<tasks::SteadyTime> grid_write_due(const App& app);

// Queues the write of the table as note_table_changed does, without counting a change: the
// writer compares with the files and replaces only those that differ.
void queue_table_write(App& app, std::uint32_t project_id, std::string_view task_code);

// The key of the table the grid shows now.
GridTableKey grid_table_key(const App& app, const Project& project, const TaskState& task);

// The filter result for the current table, filter column and typed text: the latest finished
// one (possibly for an older state while `*computing` is true), or null before the first. Starts
// the job when the wanted result is neither there nor on its way.
const GridFilterResult* grid_filter_result(App& app, const Project& project, const TaskState& task,
                                           std::optional<std::size_t> column, bool* computing = nullptr);

// The diff model of the current table under `sets`, as for the filter.
const GridDiffResult* grid_diff_result(App& app, const Project& project, const TaskState& task,
                                       const std::vector<MappingSet>& sets, bool* computing = nullptr);

// Waits for the running write and writes every queued one now, and those that failed before,
// for what reads the files next (an upload, the target files, the last frame before the program
// closes). False when a table's change is still not on disk (shown as for any write).
bool finish_grid_writes(App& app);

// Queues again every table whose last write failed (on leaving a table or the editor).
void retry_failed_table_writes(App& app);

// Why a change of the task's tables is not on disk yet (its write failed, runs or waits); none
// when every change is written.
std::optional<std::string> unsaved_table_change(const App& app, std::uint32_t project_id, std::string_view task_code);
// The same for any table.
std::optional<std::string> unsaved_grid_change(const App& app);

// Collects finished grid jobs and starts a queued write. Called once per frame.
void poll_grid_jobs(App& app);

// True while a grid job runs or a write waits.
bool grid_jobs_busy(const App& app);

}  // namespace tolvane::app
