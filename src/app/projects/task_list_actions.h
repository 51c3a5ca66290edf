#pragma once
// The task list of an opened project as plain functions over App: its cached rows (built only
// when the filter inputs change), the counts and bulk actions of its action bar, the requests of
// its rows, the status cells a row shows, the full-message file and the Oracle task search's
// results. The screen (ui/project_editor/task_list.cpp) only draws and forwards clicks.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "state/app.h"

namespace tolvane::app {

// ---- Rows, grouping, sorting and filtering ------------------------------------------------------

// A task counts as hidden when hidden by the user or known not to be CSV-exportable.
bool task_counts_as_hidden(const TaskState& task);

// The key of the cached rows: the project id, the name filter, the three view flags, per task its
// data, mapped, hidden and exportable flags, and the module filter. Names, modules, selection and
// statuses are not in it: rows refer to tasks by index and read those when drawn.
std::uint64_t task_list_key(std::uint32_t project_id, const std::string& name_filter,
                            const std::optional<std::string>& module_filter, const Project& project);

// The key of the tasks the sorted index is built for: the project id, the task count and per
// task its data, mapped, hidden and exportable flags.
std::uint64_t task_list_tasks_key(std::uint32_t project_id, const Project& project);

// The tasks sorted by module (no module last, codes bytewise) then by lower-cased name (stable),
// with every module and the offerings' module names. Pure.
TaskListIndex build_task_list_index(const Project& project);

// How many sorted tasks the rows for new filter inputs read in one frame: a list longer than
// this follows a new filter text over several frames.
inline constexpr std::size_t kTaskListEntriesPerFrame = 1024;
// How many tasks' flags one frame hashes for app.views.task_list.task_list_check: a byte each, so a larger share.
inline constexpr std::size_t kTaskFlagsPerFrame = 4096;

// The header of a module group: "Other" without a module, else the offering's name, else the
// catalogue's "module.<code lower-cased, spaces as _>", else the code itself.
std::string module_group_label(const std::optional<std::string>& module,
                               const std::map<std::string, std::string>& module_names, const I18n& i18n);

// Sorted by module (no module last, codes bytewise) then by lower-cased name (stable), filtered,
// and grouped under one header row per module. Pure.
TaskListCache build_task_list_rows(const Project& project, const std::string& name_filter,
                                   const std::optional<std::string>& module_filter, const I18n& i18n);

// The rows for this frame. When the cache is empty, or another project, task count or task
// storage is shown, the index is sorted again and the rows rebuilt at once. The tasks' key is
// followed by app.views.task_list.task_list_check, kTaskFlagsPerFrame tasks per call (asking for the next
// frame while a pass runs). When the filter inputs or that key changed, the rows are built
// kTaskListEntriesPerFrame sorted tasks per call, and the earlier rows are given until the new
// ones are whole (at once for a short list). Otherwise the cached rows as they are. Never null.
std::shared_ptr<const TaskListCache> refresh_task_list_cache(App& app, const Project& project);

// ---- Bulk action bar ---------------------------------------------------------------------------

// What the action bar shows (app.views.task_list.task_list_tally): counted as the rows are built, followed at
// once by the list's own actions (All, a row's tick, Load missing, Reload all) and checked again
// a share of the rows per frame for other changes; a frame that input or a job woke starts another
// check. A frame never reads more than kTaskListEntriesPerFrame listed tasks for it.
struct TaskListCounts {
    std::size_t selected = 0;   // listed tasks with `selected` set
    bool all_selected = false;  // some task listed, and every one selected
    std::size_t missing = 0;    // listed tasks NotLoaded or whose download failed
    std::size_t listed = 0;     // listed tasks
};
TaskListCounts task_list_counts(App& app, std::uint32_t project_id, const TaskListCache& rows);

// The codes of the listed tasks, in list order: every one, or those still to load (NotLoaded or
// Error). Empty when the project is gone.
std::vector<std::string> listed_task_codes(const App& app, std::uint32_t project_id, const TaskListCache& rows,
                                           bool only_missing);

// "All": every listed task gets `selected` = value; settings_dirty also with nothing listed.
void select_listed_tasks(App& app, std::uint32_t project_id, const TaskListCache& rows, bool value);
// Hide: every listed selected task becomes hidden; "Hidden {} task(s)" counts them all.
void hide_selected_tasks(App& app, std::uint32_t project_id, const TaskListCache& rows);
// Show: every listed selected hidden task is shown again; "Shown {} task(s)" counts those changed.
void show_selected_tasks(App& app, std::uint32_t project_id, const TaskListCache& rows);
// "Load missing" / "Reload all": one batch load of the listed codes.
void load_listed_tasks(App& app, std::uint32_t project_id, const TaskListCache& rows, bool only_missing);
// Adds the listed selected tasks to the setup document; the message counts the codes new to it.
void add_selected_to_setup_doc(App& app, std::uint32_t project_id, const TaskListCache& rows);

// True while a data load runs (for any project) / a mapping rescan runs.
bool data_load_running(const App& app);
bool mapping_rescan_running(const App& app);

// ---- Task rows ----------------------------------------------------------------------------------

// Colour role of a status cell.
enum class CellTone : std::uint8_t { Muted, Warning, Success, Error };

struct StatusCell {
    std::string text;
    CellTone tone = CellTone::Muted;
    std::optional<std::string> message;  // shown on hover and written by the full-message button
};

// The status words of the cells, looked up once per frame.
struct TaskRowTexts {
    std::string downloading, download_error, downloaded, uploading, uploaded, upload_failed, may_be_running,
        may_be_running_message;
    static TaskRowTexts from(const I18n& i18n);
};

StatusCell download_cell(const TaskState& task, const TaskRowTexts& texts);
StatusCell upload_cell(const TaskState& task, const TaskRowTexts& texts);
// Upload allowed: mapped or replaying a setup document, a destination, and not uploading now.
bool task_can_upload(const Project& project, const TaskState& task);
// The catalogue key of an Upload button's hover text: what it does when allowed, else why not
// (checked in this order: no destination, an upload running, nothing mapped).
const char* upload_hint_key(const Project& project, const TaskState& task);
bool task_has_import_outcome(const TaskState& task);

// What the rows ask for during one frame; a later click of one kind replaces an earlier one.
struct TaskRowRequests {
    std::optional<std::size_t> hide;
    std::optional<std::size_t> restore;
    std::optional<std::string> open;
    std::optional<std::string> download;
    std::optional<std::string> upload;
    std::optional<std::string> toggle_in_doc;
    std::optional<std::pair<std::string, std::string>> show_import_result;  // code, name
    std::optional<std::string> hide_module;
};

// Applied right after the rows are drawn, in this order: hide, restore, open, download, upload,
// setup-document toggle, import result, module hide. The upload goes through request_task_upload.
// A request naming a task or project that is gone does nothing.
void apply_task_row_requests(App& app, std::uint32_t project_id, const TaskRowRequests& requests);

// The row checkbox: the task's `selected` takes the value; settings_dirty.
void set_task_selected(App& app, std::uint32_t project_id, std::size_t task_index, bool value);

// Opens a task in the editor: the editor starts over with no business object chosen or loaded.
void open_task_in_editor(App& app, const std::string& task_code);

// "erp_task_<code>.log" with every character that is not a Unicode letter or digit as "_".
std::string full_message_file_name(const std::string& task_code);

// The folder private to the user that holds full-message files: <$XDG_RUNTIME_DIR>/tolvane when
// that variable names an absolute folder, else <$XDG_CACHE_HOME or ~/.cache>/tolvane/messages
// (on Windows: <temporary folder>/tolvane); created with mode 0700. None when no such folder can be made or it is not
// the user's own private folder (a link, another owner or open to others).
std::optional<std::filesystem::path> full_message_folder();

// Writes `text` to a new file in the private folder, named after the task with a unique suffix
// (created exclusively, links never followed, mode 0600). None on failure.
std::optional<std::filesystem::path> write_full_message_file(const std::string& task_code, const std::string& text);

// The "full message" button: the upload error when there is one, else the download error, written
// and opened with its default program. Failures are ignored (nothing to show the user beyond the
// hover text they already read).
void open_full_message(App& app, const std::string& task_code, const StatusCell& upload, const StatusCell& download);

// The import-result button's colour: by the stored log severity, muted when none.
CellTone import_result_tone(const TaskState& task);

// ---- Oracle task search -------------------------------------------------------------------------

// First step of every task-list frame: a finished search opens (or refreshes) the result window;
// a failed one keeps the earlier results and shows "Oracle search failed: …".
void collect_oracle_search(App& app);

// "Add & download": appends the task when the project has none of that code, then drops the list
// rows, sets settings_dirty and starts its download (also when it was there already).
void add_found_task(App& app, std::uint32_t project_id, const std::string& task_code, const std::string& task_name);

// ---- Virtual scrolling --------------------------------------------------------------------------

struct RowRange {
    std::size_t first = 0;
    std::size_t end = 0;
};

// The rows to draw for a viewport (offsets from the list's top) with rows of `row_height`
// (spacing included): floor(top/h) .. ceil(bottom/h)+1, shifted back to keep its span at the end.
RowRange visible_row_range(float viewport_top, float viewport_bottom, float row_height, std::size_t row_count);

}  // namespace tolvane::app
