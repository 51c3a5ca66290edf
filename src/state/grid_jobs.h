#pragma once
// The grid's background work and its results: the column filter and the diff model are computed
// by jobs over a snapshot of the working table, each result tagged with the table it was built
// from (GridTableKey); the edited copy of a changed table is written by a job too. The UI shows
// the last finished result (and "computing…") while a newer one is on its way.
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "project/editor/diff_model.h"
#include "project/editor/edited_copy.h"
#include "project/records/records.h"
#include "tasks/runtime/job_slot.h"
#include "tasks/runtime/runtime.h"

namespace tolvane {

// Which table, in which state: the task, the business object copied into it, the identity of
// its row list, and the grid's change counter (every change the grid or the row operations make
// raises it).
struct GridTableKey {
    std::uint32_t project_id = 0;
    std::string task_code;
    std::optional<std::pair<std::string, std::string>> loaded_bo;
    const void* rows = nullptr;
    std::size_t row_count = 0;
    std::uint64_t revision = 0;

    friend bool operator==(const GridTableKey&, const GridTableKey&) = default;
};

struct GridFilterResult {
    GridTableKey key;
    std::optional<std::size_t> column;
    std::string needle;
    // The passing working-row indices, ascending; none: every row passes.
    std::optional<std::vector<std::size_t>> rows;
    // Every passing row is ticked.
    bool all_checked = true;
    // The snapshot the job read, handed back so that it is released on the UI thread.
    std::shared_ptr<const void> snapshot;
};

struct GridFilterJob {
    GridTableKey key;
    std::optional<std::size_t> column;
    std::string needle;
    std::shared_ptr<tasks::JobSlot<GridFilterResult>> slot;
    std::stop_source stop;
};

struct GridDiffResult {
    GridTableKey key;
    std::vector<MappingSet> sets;
    editor::DiffModel model;
    std::shared_ptr<const void> snapshot;
};

struct GridDiffJob {
    GridTableKey key;
    std::vector<MappingSet> sets;
    std::shared_ptr<tasks::JobSlot<GridDiffResult>> slot;
};

struct GridWriteResult {
    std::uint32_t project_id = 0;
    std::string task_code;
    std::optional<std::string> bo_code;
    std::uint64_t revision = 0;
    editor::EditedCopyOutcome outcome;
    std::shared_ptr<const void> snapshot;
};

// A changed table waiting for its edited copy to be written: a business object's table (written
// into the task folder, where reload and upload read it) or, without one, the task's own.
struct GridPendingWrite {
    std::uint32_t project_id = 0;
    std::string task_code;
    std::optional<std::string> bo_code;

    friend bool operator==(const GridPendingWrite&, const GridPendingWrite&) = default;
};

// A table whose last write failed: its change lives only in memory until a write succeeds.
struct GridFailedWrite {
    GridPendingWrite table;
    std::string error;
};

// A close that waits for the failed writes: they are tried again now and then until `until`,
// and the program closes once they are on disk.
struct GridCloseWait {
    tasks::SteadyTime next_try;
    tasks::SteadyTime until;
};

struct GridJobs {
    std::optional<GridFilterResult> filter;
    std::optional<GridFilterJob> filter_job;
    std::optional<GridDiffResult> diff;
    std::optional<GridDiffJob> diff_job;
    std::shared_ptr<tasks::JobSlot<GridWriteResult>> write_slot;
    // The table that write_slot writes.
    std::optional<GridPendingWrite> running_write;
    // One queued write per table, oldest first.
    std::vector<GridPendingWrite> pending_writes;
    // Tables whose last write failed, tried again at the next change, on leaving and at close.
    std::vector<GridFailedWrite> failed_writes;
    std::optional<GridCloseWait> close_wait;
    // A failed write is reported once until a write succeeds again.
    bool write_failure_shown = false;
    // Tasks left while a change still waited for its write: their tables go once it is on disk.
    std::vector<std::pair<std::uint32_t, std::string>> release_when_written;
    // Keys typed into a cell hold the writes back until then, or until the cell's field closes.
    std::optional<tasks::SteadyTime> typing_until;
};

}  // namespace tolvane
