#pragma once
// Launchers of task uploads and import watches, and the bulk upload queue. They run on the UI
// thread with App; a refusal becomes a status message and starts nothing.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "state/app.h"
#include "tasks/runtime/step_hook.h"

namespace tolvane::app {

// Uploads one task to the project's destination (the name says import; task editor, task-list
// row, bulk queue):
// refreshes the task from disk, builds the rows that differ from the source (or, for a task
// without business objects, one ZIP of its whole mapped table), marks the task Importing with no
// ProcessId, starts the job and lists it in `import_jobs`. Refusals, as Error statuses: "Project
// not found", "No destination connection", "Destination credentials: {}", "Task has no mapped
// data to import", "Task not loaded (no export folder)", "Task has no CSV data" and the texts of
// the upload builder. A task without functional area code gets an Info warning and goes on.
// The POST goes out only once the frame has saved that it is being sent. `hook` lets a test stop
// the job and the frame at named points (see tasks::ImportJobInput); production passes none.
void import_task_to_destination(App& app, std::uint32_t project_id, const std::string& task_code,
                                tasks::StepHook hook = {});

// The user's upload of one task (task editor, task-list row). A task whose import may be running
// on Oracle (Unconfirmed) is only noted in `upload_pending_confirmation`, for the user to confirm;
// any other starts at once.
void request_task_upload(App& app, std::uint32_t project_id, const std::string& task_code);
// The confirmation's "Upload again" (starts the upload) and Cancel (forgets it).
void confirm_task_upload(App& app);
void cancel_task_upload(App& app);

// Watches again an import that was still running when the program last closed (one entry of
// `pending_import_watches`). Leaves the task as it is; a missing project or destination does
// nothing, failing credentials only log, so the next start tries again.
void resume_import_watch(App& app, std::uint32_t project_id, const std::string& task_code, std::int64_t process_id);

// True while an upload or watch of this task is listed in `import_jobs`.
bool task_upload_running(const App& app, std::uint32_t project_id, const std::string& task_code);

// Sort record of one task that the bulk queue may upload.
struct BulkImportEntry {
    std::optional<std::uint32_t> sequence;
    std::string module;  // empty when the task has none
    std::string task_code;
    std::size_t index = 0;  // position in the project's task list
};

// Module (byte order, no module first), then tasks with a sequence before those without, then
// sequence, then list position.
void sort_bulk_import_entries(std::vector<BulkImportEntry>& entries);

// Queues, in that order, every task of the project that is shown, has mapped data, is Loaded and
// is neither Importing nor Unconfirmed (an import that may be running on Oracle), replacing any
// earlier queue. Gives the number queued; with none, an earlier queue is kept.
std::size_t build_bulk_import_queue(App& app, std::uint32_t project_id);

// How many uploads the queue keeps in flight for the setting: 0 counts as 1, above 20 as 20.
std::size_t bulk_import_limit(std::uint32_t setting);

}  // namespace tolvane::app
