/*
 * Changes the open task's working table and runs the background work that follows from it: writing
 * the edited copy, filtering rows and building the diff model. A change raises the table revision
 * and queues a write that holds only the table's identity; the rows are snapshotted when the write
 * starts, and one write runs at a time. Filter and diff results carry the key of the table they
 * came from, so a raised revision marks them stale while the older result can still be shown. Jobs
 * work on their snapshot and answer through a slot; the polling and result functions empty the
 * slots into the shared GridJobs state.
 */
#include "app/editor/grid_actions.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/editor/editor_actions.h"
#include "app/job_table.h"
#include "platform/process/cpu_count.h"
#include "project/editor/clipboard_tsv.h"
#include "project/editor/column_filter.h"
#include "project/editor/row_ops.h"
#include "project/records/mapping_sets.h"
#include "project/records/row_state.h"

namespace tolvane::app {

// The corners may lie in either order: anchor row 7 with end row 4 gives 4, 5, 6, 7, both ends
// included. Columns play no part, and the rows are not checked against the table's size. With one
// corner missing, the cursor's row is used.
std::vector<std::size_t> selected_row_indices(const GridState& grid) {
    std::vector<std::size_t> rows;
    if (grid.grid_anchor && grid.grid_selection_end) {
        const std::size_t a = std::min(grid.grid_anchor->row, grid.grid_selection_end->row);
        const std::size_t b = std::max(grid.grid_anchor->row, grid.grid_selection_end->row);
        rows.reserve(b - a + 1);
        for (std::size_t r = a; r <= b; ++r) rows.push_back(r);
    } else if (grid.grid_cursor) {
        rows.push_back(grid.grid_cursor->row);
    }
    return rows;
}

// The returned pointer refers to an element of the project's task_states, so it must not be kept
// across a change of that container. project_out is written only when the task is found; on null
// it keeps its former value.
TaskState* find_grid_task(App& app, std::uint32_t project_id, std::string_view task_code, Project** project_out) {
    Project* project = app.find_project(project_id);
    if (project == nullptr) return nullptr;
    for (TaskState& task : project->task_states) {
        if (task.task_code == task_code) {
            if (project_out != nullptr) *project_out = project;
            return &task;
        }
    }
    return nullptr;
}

// The change is noted only when the row operation reports one, so a call without effect raises no
// revision and queues no write. The other row operations follow the same pattern.
void add_row(App& app, std::uint32_t project_id, std::string_view task_code) {
    TaskState* task = find_grid_task(app, project_id, task_code);
    if (task != nullptr && editor::add_row(*task)) note_table_changed(app, project_id, task_code);
}

// Unlike deleting and restoring, this does not fall back to the cursor's row: without both corners
// nothing is copied. The corner rows are passed on in anchor and end order, not sorted here.
void duplicate_rows(App& app, std::uint32_t project_id, std::string_view task_code) {
    TaskState* task = find_grid_task(app, project_id, task_code);
    const GridState& grid = app.views.grid;
    if (task == nullptr || !grid.grid_anchor || !grid.grid_selection_end) return;
    auto copies = editor::duplicate_rows(*task, {grid.grid_anchor->row, grid.grid_selection_end->row});
    if (!copies) return;
    const std::size_t headers = task_column_headers(*task).size();
    app.views.grid.grid_anchor = GridCell{copies->first, 0};
    // The selection spans the full width of the copies. Without headers the last column is taken
    // as 0, because subtracting 1 from an unsigned 0 would wrap to a huge index.
    app.views.grid.grid_selection_end = GridCell{copies->last, headers == 0 ? 0 : headers - 1};
    note_table_changed(app, project_id, task_code);
}

void soft_delete_rows(App& app, std::uint32_t project_id, std::string_view task_code) {
    TaskState* task = find_grid_task(app, project_id, task_code);
    // With neither selection nor cursor, the operation receives an empty list of rows.
    if (task != nullptr && editor::soft_delete_rows(*task, selected_row_indices(app.views.grid)))
        note_table_changed(app, project_id, task_code);
}

void restore_deleted_rows(App& app, std::uint32_t project_id, std::string_view task_code) {
    TaskState* task = find_grid_task(app, project_id, task_code);
    if (task != nullptr && editor::restore_deleted_rows(*task, selected_row_indices(app.views.grid)))
        note_table_changed(app, project_id, task_code);
}

void revert_row_edits(App& app, std::uint32_t project_id, std::string_view task_code, std::size_t row) {
    TaskState* task = find_grid_task(app, project_id, task_code);
    if (task != nullptr && editor::revert_row_edits(*task, row)) note_table_changed(app, project_id, task_code);
}

void paste_into_grid(App& app, std::uint32_t project_id, std::string_view task_code, std::string_view text) {
    TaskState* task = find_grid_task(app, project_id, task_code);
    if (task == nullptr || !task->csv_rows || !app.views.grid.grid_cursor) return;
    // The size is checked before the text is parsed, so an oversized paste costs no parsing and
    // leaves table and selection as they were.
    if (text.size() > editor::kPasteBytesLimit) {
        // The shift turns bytes into whole mebibytes for the message: a limit of 3145728 bytes
        // would read as 3.
        app.set_status(app.i18n.t_arg("editor.paste_too_large", std::to_string(editor::kPasteBytesLimit >> 20)),
                       StatusKind::Error);
        return;
    }
    const GridCell at = *app.views.grid.grid_cursor;
    // At least one column is assumed, so that a table without headers still offers a column to
    // paste into.
    const std::size_t column_count = std::max<std::size_t>(task_column_headers(*task).size(), 1);
    auto pasted = editor::paste_tsv(*task->csv_rows, at.row, at.column, column_count, text);
    if (!pasted) return;
    const editor::PasteOutcome& out = *pasted;
    if (out.changed) note_table_changed(app, project_id, task_code);
    app.views.grid.grid_anchor = at;
    app.views.grid.grid_selection_end = GridCell{out.end_row, out.end_col};
    // This also covers a paste that changed no cell: note_table_changed has not run then, yet the
    // selection has been set.
    app.settings_dirty = true;
    if (out.rows_left_out > 0 || out.cells_left_out > 0) {
        // What was left out, each count in its own words.
        const I18n& t = app.i18n;
        std::vector<std::string> left_out;
        if (out.rows_left_out > 0) left_out.push_back(t.t_count("editor.paste_rows_left_out", out.rows_left_out));
        if (out.cells_left_out > 0) left_out.push_back(t.t_count("editor.paste_cells_left_out", out.cells_left_out));
        app.set_status(t.labelled(t.t("editor.paste_did_not_fit"), fmt::format("{}", fmt::join(left_out, ", "))),
                       StatusKind::Warning);
    }
}

namespace {

// The business object whose table the grid shows for `task_code`; none for a task's own table.
std::optional<std::string> loaded_business_object(const App& app, const TaskState& task) {
    const auto& loaded = app.views.editor.loaded_bo_key;
    if (!loaded || loaded->first != task.task_code) return std::nullopt;
    // The loaded key alone is not enough: the business object must still be in the task's list,
    // otherwise the table counts as the task's own.
    for (const BusinessObjectCsv& bo : task.business_objects)
        if (bo.bo_code == loaded->second) return bo.bo_code;
    return std::nullopt;
}

// The snapshot of a queued write: the grid's table while it still shows it, else the business
// object it was put back into when the editor moved on; none when the table is gone.
std::optional<editor::EditedCopySnapshot> pending_snapshot(const App& app, const GridPendingWrite& pending,
                                                           const Project& project, const TaskState& task) {
    if (!pending.bo_code) {
        if (!task.csv_rows) return std::nullopt;
        return editor::snapshot_for_edited_copy(task, project.export_folder);
    }
    // pending.bo_code holds a value here, so an empty answer never matches. On a match the current
    // rows are in the task itself, and the business object's own entry is not consulted.
    if (loaded_business_object(app, task) == pending.bo_code) {
        if (!task.csv_rows) return std::nullopt;
        auto s = editor::snapshot_for_edited_copy(task, project.export_folder);
        // The snapshot is built from the task, so the business object it belongs to is set by
        // hand.
        s.bo_code = pending.bo_code;
        return s;
    }
    for (const BusinessObjectCsv& bo : task.business_objects) {
        if (bo.bo_code == *pending.bo_code && bo.csv_rows)
            return editor::snapshot_for_edited_copy(task, bo, project.export_folder);
    }
    return std::nullopt;
}

// A table's write is starting: a failure recorded for it before is superseded by this write.
void forget_failure(GridJobs& jobs, const GridPendingWrite& table) {
    // Removing the entry here also keeps an old error from being reported once the new write has
    // succeeded.
    std::erase_if(jobs.failed_writes, [&](const GridFailedWrite& f) { return f.table == table; });
}

// An entry holds no rows, so one entry stands for any number of changes. Changes to tables A, A,
// B, A while another table is being written leave the queue as A, B. A table whose write is
// already running has left the queue, so a change made meanwhile queues it again.
void queue_once(GridJobs& jobs, const GridPendingWrite& table) {
    if (std::find(jobs.pending_writes.begin(), jobs.pending_writes.end(), table) == jobs.pending_writes.end())
        jobs.pending_writes.push_back(table);
}

// Every table whose last write failed is queued again.
void queue_failed_writes(GridJobs& jobs) {
    // The failure records stay in place here; each goes when its table is taken from the queue.
    for (const GridFailedWrite& failed : jobs.failed_writes) queue_once(jobs, failed.table);
}

// Takes the front entry off the queue before looking up its task, so an entry whose task or table
// is gone is dropped and the callers' loops still advance. `pending` is filled in even when no
// snapshot is returned.
std::optional<editor::EditedCopySnapshot> take_pending_snapshot(App& app, GridPendingWrite& pending) {
    GridJobs& jobs = app.jobs.grid_jobs;
    pending = std::move(jobs.pending_writes.front());
    jobs.pending_writes.erase(jobs.pending_writes.begin());
    forget_failure(jobs, pending);
    Project* project = nullptr;
    TaskState* task = find_grid_task(app, pending.project_id, pending.task_code, &project);
    if (task == nullptr) return std::nullopt;
    auto snapshot = pending_snapshot(app, pending, *project, *task);
    if (snapshot) {
        snapshot->folder_writes = app.jobs.task_folder_writes;
        snapshot->hook = app.jobs.step_hook;
    }
    return snapshot;
}

// While keys are typed into an open cell field, writing each would rewrite the whole copy per key.
bool writes_held(const App& app) {
    const auto& until = app.jobs.grid_jobs.typing_until;
    // All three conditions must hold, so closing the cell field ends the hold at once, even before
    // the deadline.
    return until && app.views.grid.grid_edit_cell && app.now() < *until;
}

// Starts the write of the queued change, when none runs.
void start_pending_write(App& app) {
    GridJobs& jobs = app.jobs.grid_jobs;
    if (writes_held(app)) return;
    // The hold is over, so its deadline is cleared. Left in place, it could delay writes for
    // another cell field opened before that time.
    jobs.typing_until.reset();
    // Entries without a snapshot are skipped until one write has started; setting write_slot then
    // ends the loop, which keeps writes one at a time and in queue order.
    while (!jobs.write_slot && !jobs.pending_writes.empty()) {
        GridPendingWrite pending;
        auto taken = take_pending_snapshot(app, pending);
        if (!taken) continue;
        auto snapshot = std::make_shared<editor::EditedCopySnapshot>(std::move(*taken));
        auto slot = std::make_shared<tasks::JobSlot<GridWriteResult>>();
        // Slot and running table are recorded before the job is spawned, so the running write can
        // be matched to its table however soon it ends. The job shares ownership of the slot and
        // the snapshot.
        jobs.write_slot = slot;
        jobs.running_write = pending;
        const std::uint64_t revision = app.views.grid.table_revision;
        // The snapshot shares the pieces of the row list, the ticks and the row map: the grid's next
        // change copies only the piece it falls in.
        app.runtime->spawn_blocking([slot, snapshot, pending, revision](std::stop_token) {
            GridWriteResult result{pending.project_id,
                                   pending.task_code,
                                   pending.bo_code,
                                   revision,
                                   editor::build_edited_copy(*snapshot),
                                   snapshot};
            slot->put_value(std::move(result));
        });
    }
}

// True when the write succeeded. A failed table stays in memory, recorded to be written again.
bool apply_write_result(App& app, const GridPendingWrite& table, const editor::EditedCopyOutcome& outcome) {
    GridJobs& jobs = app.jobs.grid_jobs;
    if (!outcome.error.empty()) {
        // The old record is removed first, so a table has at most one failure entry, carrying the
        // latest error.
        forget_failure(jobs, table);
        jobs.failed_writes.push_back(GridFailedWrite{table, outcome.error});
        // Only the first failure in a row is logged and shown; a success resets the flag. Of fail,
        // fail, success, fail, the first and the last are reported.
        if (!jobs.write_failure_shown) {
            LOG_ERROR("tolvane_setup::app::grid", "Edited copy of task {} not saved: {}", table.task_code,
                      outcome.error);
            app.set_status(app.i18n.t("editor.edited_copy_failed") + ": " + outcome.error, StatusKind::Error);
        }
        jobs.write_failure_shown = true;
        return false;
    }
    jobs.write_failure_shown = false;
    // A copy that is written but not flushed counts as a success: the user is warned, but no
    // failure is recorded and no retry is queued.
    if (!outcome.not_flushed.empty()) {
        LOG_WARN("tolvane_setup::app::grid", "Edited copy of task {} written, not yet flushed: {}", table.task_code,
                 outcome.not_flushed);
        app.set_status(app.i18n.t("editor.edited_copy_not_flushed") + ": " + outcome.not_flushed, StatusKind::Warning);
    }
    return true;
}

// The outcome of the running write once it ended; none while it runs.
std::optional<bool> take_running_write(App& app) {
    // Needs a write_slot; both callers check for one first. The slot and the running table are
    // cleared before the outcome is applied, so the next write can start whether this one
    // succeeded or failed.
    GridJobs& jobs = app.jobs.grid_jobs;
    auto outcome = jobs.write_slot->take();
    if (!outcome) return std::nullopt;
    jobs.write_slot.reset();
    const GridPendingWrite table = jobs.running_write.value_or(GridPendingWrite{});
    jobs.running_write.reset();
    editor::EditedCopyOutcome ended;
    if (outcome->has_value()) {
        ended = std::move(outcome->value().outcome);
    } else {
        // A job that ended with an error instead of a result is treated like a failed write, so
        // its table is recorded for a retry too.
        ended.error = outcome->error();
    }
    return apply_write_result(app, table, ended);
}

// Tasks left while a change was not on disk give their tables back once every change is; after a
// failure they stay in memory, the only place that still holds them.
void release_written_tables(App& app) {
    // The loop walks a copy, so the list may change during the calls without upsetting the
    // iteration.
    const auto left = app.jobs.grid_jobs.release_when_written;
    for (const auto& [project_id, task_code] : left) release_left_task_tables(app, project_id, task_code);
}

void collect_write(App& app) {
    GridJobs& jobs = app.jobs.grid_jobs;
    if (!jobs.write_slot) return;
    const std::optional<bool> written = take_running_write(app);
    if (written && *written) release_written_tables(app);
}

}  // namespace

void note_table_changed(App& app, std::uint32_t project_id, std::string_view task_code) {
    // The revision goes up before the write is queued, because queueing may start the job at once
    // and the job records the revision it finds.
    ++app.views.grid.table_revision;
    app.settings_dirty = true;
    queue_table_write(app, project_id, task_code);
}

void note_cell_typed(App& app, std::uint32_t project_id, std::string_view task_code) {
    // The deadline must be set before the change is noted, or the first key would start a write
    // immediately. Each key moves it on: with keys at 0, 300 and 600 ms and a pause of 750 ms, the
    // write is due at 1350 ms.
    app.jobs.grid_jobs.typing_until = app.now() + kTypingPause;
    note_table_changed(app, project_id, task_code);
}

std::optional<tasks::SteadyTime> grid_write_due(const App& app) {
    const GridJobs& jobs = app.jobs.grid_jobs;
    // While a write runs nothing is due, even with entries queued: the next one can start only
    // after the running one is collected.
    if (jobs.write_slot || jobs.pending_writes.empty()) return std::nullopt;
    return writes_held(app) ? *jobs.typing_until : app.now();
}

void queue_table_write(App& app, std::uint32_t project_id, std::string_view task_code) {
    GridJobs& jobs = app.jobs.grid_jobs;
    const TaskState* task = find_grid_task(app, project_id, task_code);
    // The business object is fixed now, not when the write starts, so the entry still names the
    // changed table if the editor moves to another one in between. If the task is missing, the
    // entry is queued without a business object and dropped when taken.
    std::optional<std::string> bo_code = task != nullptr ? loaded_business_object(app, *task) : std::nullopt;
    // A table already queued waits with the latest change's rows; another table queues behind,
    // so that no table's write is dropped. Writes that failed before are tried again with it.
    queue_once(jobs, GridPendingWrite{project_id, std::string(task_code), std::move(bo_code)});
    queue_failed_writes(jobs);
    start_pending_write(app);
}

void retry_failed_table_writes(App& app) {
    queue_failed_writes(app.jobs.grid_jobs);
    start_pending_write(app);
}

// Blocks the calling thread and does not look at the typing hold, so a change from a burst still
// in progress is written as well.
bool finish_grid_writes(App& app) {
    GridJobs& jobs = app.jobs.grid_jobs;
    queue_failed_writes(jobs);
    if (jobs.write_slot) {
        // The running write is short (one pair); it must be on disk before what follows reads it.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        // Polls every millisecond for at most two minutes, so a stuck write cannot block the
        // caller forever.
        while (!jobs.write_slot->ready() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Still running: a queued write of the same table must not overtake it.
        if (!take_running_write(app)) return false;
    }
    // The queued copies are built on this thread, one after another. A failure goes to
    // failed_writes and not back into the queue, so the loop ends even when every write fails; the
    // return value then tells the caller.
    while (!jobs.pending_writes.empty()) {
        GridPendingWrite pending;
        auto snapshot = take_pending_snapshot(app, pending);
        if (!snapshot) continue;
        apply_write_result(app, pending, editor::build_edited_copy(*snapshot));
    }
    release_written_tables(app);
    return jobs.failed_writes.empty();
}

namespace {

// Why a change of a table that `of` takes is not on disk yet: a failure first, then a write that
// runs, then one that waits.
template <class Of>
std::optional<std::string> unsaved_change_of(const GridJobs& jobs, Of of) {
    for (const GridFailedWrite& failed : jobs.failed_writes)
        if (of(failed.table)) return failed.error;
    if (jobs.running_write && of(*jobs.running_write)) return std::string("its write is still running");
    for (const GridPendingWrite& w : jobs.pending_writes)
        if (of(w)) return std::string("its write has not started");
    return std::nullopt;
}

}  // namespace

std::optional<std::string> unsaved_table_change(const App& app, std::uint32_t project_id, std::string_view task_code) {
    return unsaved_change_of(app.jobs.grid_jobs, [&](const GridPendingWrite& w) {
        // The business object is not compared, so a pending change in any table of the task
        // counts.
        return w.project_id == project_id && w.task_code == task_code;
    });
}

std::optional<std::string> unsaved_grid_change(const App& app) {
    return unsaved_change_of(app.jobs.grid_jobs, [](const GridPendingWrite&) { return true; });
}

GridTableKey grid_table_key(const App& app, const Project& project, const TaskState& task) {
    GridTableKey key;
    key.project_id = project.id;
    key.task_code = task.task_code;
    key.loaded_bo = app.views.editor.loaded_bo_key;
    if (task.csv_rows) {
        // The address serves as an identity to compare. An empty table has no first row to point
        // at, so the container's own address stands in. An edit in place may leave address and row
        // count alike; the revision tells those states apart.
        key.rows = task.csv_rows->empty() ? static_cast<const void*>(&*task.csv_rows) : &(*task.csv_rows)[0];
        key.row_count = task.csv_rows->size();
    }
    key.revision = app.views.grid.table_revision;
    return key;
}

namespace {

struct FilterSnapshot {
    CsvRows rows;
    std::optional<RowTicks> row_visible;
    // Kept apart from `rows`, which stays empty when there is no filter text, while the job still
    // needs the table's length.
    std::size_t row_count = 0;
};

void collect_filter(App& app) {
    GridJobs& jobs = app.jobs.grid_jobs;
    if (!jobs.filter_job) return;
    auto outcome = jobs.filter_job->slot->take();
    if (!outcome) return;
    // The job is cleared on an error too, so a later request can start a new one; the previous
    // result then stays available.
    jobs.filter_job.reset();
    if (outcome->has_value()) {
        jobs.filter = std::move(outcome->value());
        // The result is kept after the job ends. Dropping its snapshot stops it from holding on to
        // the rows of a table that may since have changed.
        jobs.filter->snapshot.reset();
    }
}

void collect_diff(App& app) {
    GridJobs& jobs = app.jobs.grid_jobs;
    if (!jobs.diff_job) return;
    auto outcome = jobs.diff_job->slot->take();
    if (!outcome) return;
    // As with the filter, an error frees the job and leaves the previous model in place.
    jobs.diff_job.reset();
    if (outcome->has_value()) {
        jobs.diff = std::move(outcome->value());
        jobs.diff->snapshot.reset();
    }
}

}  // namespace

const GridFilterResult* grid_filter_result(App& app, const Project& project, const TaskState& task,
                                           std::optional<std::size_t> column, bool* computing) {
    GridJobs& jobs = app.jobs.grid_jobs;
    // Collecting first lets a job that ended since the last poll count as fresh, instead of its
    // work being started again.
    collect_filter(app);
    const GridTableKey key = grid_table_key(app, project, task);
    const std::string needle = editor::prepare_filter_text(app.views.grid.grid_filter_text);
    const auto wanted = [&](const GridTableKey& k, const std::optional<std::size_t>& c, const std::string& n) {
        return k == key && c == column && n == needle;
    };
    const bool fresh = jobs.filter && wanted(jobs.filter->key, jobs.filter->column, jobs.filter->needle);
    const bool running =
        jobs.filter_job && wanted(jobs.filter_job->key, jobs.filter_job->column, jobs.filter_job->needle);
    if (!fresh && !running && task.csv_rows) {
        // A superseded filter stops early; its result would be dropped anyway.
        if (jobs.filter_job) jobs.filter_job->stop.request_stop();
        // Without a filter text only the ticks are read: the rows are not shared with the job.
        auto snapshot = std::make_shared<FilterSnapshot>();
        if (!needle.empty()) snapshot->rows = *task.csv_rows;
        snapshot->row_visible = task.row_visible;
        snapshot->row_count = task.csv_rows->size();
        auto slot = std::make_shared<tasks::JobSlot<GridFilterResult>>();
        GridFilterJob job{key, column, needle, slot, std::stop_source()};
        const std::stop_token stop = job.stop.get_token();
        // Replacing the job drops this side's hold on the old slot. The old job owns a share of it
        // and can still finish, but its outcome is no longer read.
        jobs.filter_job = std::move(job);
        const unsigned threads = platform::usable_cpu_count();
        app.runtime->spawn_blocking([slot, snapshot, key, column, needle, stop, threads](std::stop_token) {
            // The starting values mean no row filter and everything ticked; the branches below
            // change them only where needed.
            GridFilterResult result{key, column, needle, std::nullopt, true, snapshot};
            const std::size_t n = snapshot->row_count;
            if (!needle.empty()) {
                // None means the stop request was seen. The error ends the job without a partial
                // row list being taken for a complete one.
                auto rows = editor::filtered_row_indices(column, needle, snapshot->rows, n, threads, stop);
                if (!rows) {
                    slot->put_error("stopped");
                    return;
                }
                result.rows = std::move(*rows);
                if (snapshot->row_visible) {
                    // Only matching rows decide: with matches 2, 5 and 9 and row 5 unticked,
                    // all_checked becomes false, whatever the ticks of the other rows.
                    for (std::size_t r : *result.rows) {
                        if (!row_is_visible(snapshot->row_visible, r)) {
                            result.all_checked = false;
                            break;
                        }
                    }
                }
            } else if (snapshot->row_visible) {
                const auto& flags = *snapshot->row_visible;
                // The tick list may be shorter than the table, and rows past its end do not count
                // as unticked: 10 rows with 6 flags, all true, still give all_checked as true.
                const std::size_t m = std::min(n, flags.size());
                result.all_checked = std::find(flags.begin(), flags.begin() + static_cast<std::ptrdiff_t>(m), false) ==
                                     flags.begin() + static_cast<std::ptrdiff_t>(m);
            }
            slot->put_value(std::move(result));
        });
    }
    if (computing != nullptr) *computing = !fresh;
    // The pointer refers to the result stored in GridJobs, which a later collection overwrites, so
    // fetch it again instead of keeping it.
    return jobs.filter ? &*jobs.filter : nullptr;
}

const GridDiffResult* grid_diff_result(App& app, const Project& project, const TaskState& task,
                                       const std::vector<MappingSet>& sets, bool* computing) {
    GridJobs& jobs = app.jobs.grid_jobs;
    collect_diff(app);
    const GridTableKey key = grid_table_key(app, project, task);
    // The mapping sets are not part of the table key, so they are compared separately; otherwise a
    // changed mapping would go on showing the old model.
    const bool fresh = jobs.diff && jobs.diff->key == key && jobs.diff->sets == sets;
    // One model is built at a time: a newer table waits for the running build to end.
    if (!fresh && !jobs.diff_job) {
        struct DiffSnapshot {
            CsvRows working, source;
            std::vector<std::string> headers;
            std::optional<RowTicks> row_visible;
            std::optional<RowSources> row_source_indices;
        };
        auto snapshot = std::make_shared<DiffSnapshot>();
        // A missing table leaves its side empty, so the model is then built against no rows.
        if (task.csv_rows) snapshot->working = *task.csv_rows;
        if (task.csv_rows_raw) snapshot->source = *task.csv_rows_raw;
        snapshot->headers = task_column_headers(task);
        snapshot->row_visible = task.row_visible;
        snapshot->row_source_indices = task.row_source_indices;
        auto slot = std::make_shared<tasks::JobSlot<GridDiffResult>>();
        jobs.diff_job = GridDiffJob{key, sets, slot};
        app.runtime->spawn_blocking([slot, snapshot, key, sets](std::stop_token) {
            GridDiffResult result{key, sets,
                                  editor::build_diff_model(snapshot->working, snapshot->source, snapshot->headers,
                                                           snapshot->row_visible, snapshot->row_source_indices, sets),
                                  snapshot};
            slot->put_value(std::move(result));
        });
    }
    if (computing != nullptr) *computing = !fresh;
    return jobs.diff ? &*jobs.diff : nullptr;
}

void poll_grid_jobs(App& app) {
    // Collecting the write first frees its slot, so the next queued write can start in the same
    // frame.
    collect_write(app);
    start_pending_write(app);
    collect_filter(app);
    collect_diff(app);
}

bool grid_jobs_busy(const App& app) { return job_busy(app, "grid"); }

}  // namespace tolvane::app
