#pragma once
// What the screens of an opened project remember from one frame to the next. None of it is saved:
// it lives as long as the App and starts empty. The screens set these fields; App only holds them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "project/importlog/import_log.h"
#include "util/revision.h"

namespace tolvane {

// A grid cell: the row is an index into the working rows (csv_rows), never a display position.
struct GridCell {
    std::size_t row = 0;
    std::size_t column = 0;

    friend bool operator==(const GridCell&, const GridCell&) = default;
};

// One drawn row of the task list: a module header or a task.
struct TaskListRow {
    std::string label;                  // the group label in a header row; empty in a task row
    std::optional<std::string> module;  // the group's module code; none for tasks without one
    std::size_t task_index = 0;         // position in task_states (0 in a header row)
    bool is_header = false;
};

// The task list as computed for one set of filter inputs.
struct TaskListCache {
    std::vector<TaskListRow> rows;
    // Every distinct module of the project's tasks (filters ignored), ascending bytewise, none last.
    std::vector<std::optional<std::string>> modules;
    // Module code to display name, from the project's offerings (a later offering wins).
    std::map<std::string, std::string> module_names;
    // Bumped by whatever changes `rows` once it is shared; TaskListTally keys on it.
    Revision revision;
};

// What the task list's rows are filtered from, built when the tasks change (not when a filter
// text does): the tasks sorted by module then lower-cased name, and the filter-free parts of
// TaskListCache.
struct TaskListIndex {
    struct Entry {
        std::size_t task_index = 0;
        std::string folded_name;  // the lower-cased name, sorted on and searched
    };
    std::vector<Entry> sorted;
    std::vector<std::optional<std::string>> modules;
    std::map<std::string, std::string> module_names;
};

// The action bar's counts over the listed tasks, kept so that no frame reads every listed task:
// counted as the rows are built, changed at once by the list's own actions, and checked again a
// share of the rows per frame for what other work changed (a load's results). A frame that input
// or a job woke starts another check once the one under way ends.
struct TaskListTally {
    std::uint64_t rows_revision = 0;  // TaskListCache::revision of the rows counted
    // Per task (by index): kListed, and kSelected and kMissing as they were counted.
    std::vector<std::uint8_t> flags;
    static constexpr std::uint8_t kListed = 1, kSelected = 2, kMissing = 4;
    std::size_t listed = 0, selected = 0, missing = 0;
    std::size_t next = 0;      // the next row to check; past the rows when no check runs
    bool again = false;        // another check is due once this one ends
    bool wants_frame = false;  // the frame left a check unfinished: the next one comes at once
};

// Whether the tasks' list flags (data, mapped, hidden, exportable) changed since the rows were
// built, read a share of the tasks per frame so that no frame reads them all: a pass hashes the
// tasks in order and its end gives the key the rows follow. A frame that input or a job woke starts
// a pass, or another once the one under way ends. A new project, task count or tasks revision is
// seen at once (the rows are then rebuilt in that frame).
struct TaskListCheck {
    std::uint32_t project_id = 0;
    std::uint64_t tasks_revision = 0;  // Project::tasks_revision of the tasks checked
    std::size_t count = 0;
    std::uint64_t key = 0;      // of the last whole pass
    std::uint64_t partial = 0;  // of the tasks before `next` in the pass under way
    std::size_t next = 0;       // past the tasks when no pass runs
    bool again = false;         // another pass is due once this one ends
};

// The dashboard's figures over a project.
struct DashboardFigures {
    std::size_t offerings = 0;
    std::size_t functional_areas = 0;
    std::size_t total_tasks = 0;
    std::size_t downloaded = 0;   // load status Loaded
    std::size_t mapped = 0;       // has transcoded data
    std::size_t uploaded = 0;     // import status Imported
    std::size_t hidden = 0;       // hidden, or known not to be CSV-exportable; each task once
    std::size_t errors = 0;       // import errors only; a failed load is not counted
    std::size_t unconfirmed = 0;  // imports that may be running on Oracle (import status Unconfirmed)
};

// The dashboard's figures, counted a share of the tasks per frame so that no frame reads them all:
// a pass counts into `partial`, and its end gives the figures shown. A frame that input or a job
// woke starts a pass, or another once the one under way ends.
struct DashboardTally {
    std::uint32_t project_id = 0;
    std::uint64_t tasks_revision = 0;  // Project::tasks_revision of the tasks checked
    std::size_t count = 0;
    DashboardFigures shown, partial;
    std::size_t next = 0;      // past the tasks when no pass runs
    bool again = false;        // another pass is due once this one ends
    bool wants_frame = false;  // the frame left a pass unfinished: the next one comes at once
};

// The rows for new filter inputs of a long list, built a share of the index per frame while the
// rows built before stay on screen. `next` is the first index entry not yet read.
struct TaskListBuild {
    std::uint64_t key = 0;
    std::string folded_filter;
    std::optional<std::string> module_filter;
    std::size_t next = 0;
    std::optional<std::string> group;  // module of the last header placed
    TaskListCache rows;
    TaskListTally tally;  // the counts of the rows built so far
};

// The import-log dialog of one task.
struct ImportLogDialog {
    std::string task_name;
    std::string task_code;
    std::filesystem::path log_path;
    ImportLogSummary summary;
    std::vector<ImportLogBoErrors> bo_errors;
    std::optional<std::filesystem::path> summary_report_path;
    std::optional<std::filesystem::path> detailed_report_path;
    bool from_summary_report = false;
};

// One mapping set as the Mappings view lists it.
struct MappingSetEntry {
    std::uint32_t id = 0;
    std::string name;
};

// What the diff view derived from the diff model it shows (counts per kind, the positions of the
// listed rows that are not deleted), so that a frame does not walk the model again. Rebuilt when
// another model is shown.
struct DiffViewCache {
    std::uint64_t model_revision = 0;  // DiffModel::revision of the model it was derived from
    std::size_t model_size = 0;
    std::array<std::size_t, 4> counts{};  // Transco, Manual, Added, Deleted
    std::vector<std::size_t> without_deleted;
};

// Tasks view and task editor.
struct EditorState {
    std::optional<std::string> selected_bo;
    // Which object's table is copied into the task-level fields of which task; none copies again.
    std::optional<std::pair<std::string, std::string>> loaded_bo_key;
    // The grid's change counter when that table was copied in: an equal counter means unchanged.
    std::uint64_t loaded_bo_revision = 0;
    bool compare_mode = false;
    // The task (project id, code) whose reload from disk, or whose download, the editor already
    // started without it bringing data: not tried again before the editor is left, so that a
    // failure is not retried on every frame.
    std::optional<std::pair<std::uint32_t, std::string>> reload_tried;
    std::optional<std::pair<std::uint32_t, std::string>> load_requested;
    // The diff view's "show deleted rows" box; kept while the program runs.
    bool diff_show_deleted = false;
    DiffViewCache diff_cache;
};

// The spreadsheet grid. All but the two filter fields are cleared when the editor is left.
struct GridState {
    std::optional<GridCell> grid_cursor;
    std::optional<GridCell> grid_anchor;
    std::optional<GridCell> grid_selection_end;
    std::optional<GridCell> grid_edit_cell;
    bool grid_drag_selecting = false;
    std::optional<std::size_t> grid_filter_column;
    std::string grid_filter_text;
    // Raised by every change of the working table made through the grid or the row operations;
    // results of background work are tagged with it.
    std::uint64_t table_revision = 0;

    // Leaving the editor: the filter stays as typed.
    void clear_selection() {
        grid_cursor.reset();
        grid_anchor.reset();
        grid_selection_end.reset();
        grid_edit_cell.reset();
        grid_drag_selecting = false;
    }
};

// The Mappings view, its rule form and its set dialogs.
struct MappingsViewState {
    std::optional<std::uint32_t> selected_mapping_set;  // one slot for the whole App
    bool rules_tree_view = false;
    bool rules_edit_mode = false;
    bool rule_form_open = false;
    std::string rule_form_find;
    std::string rule_form_replace;
    std::string rule_form_column;
    std::string rule_form_description;
    std::string rule_form_key;
    std::string rule_form_parent_key;
    bool rule_form_whole_cell = false;
    std::optional<std::uint32_t> renaming_mapping_set;
    std::string rename_set_text;
    bool add_set_dialog_open = false;
    std::string new_set_name;
    std::vector<MappingSetEntry> mapping_set_entries;  // rebuilt every frame by the Mappings view
};

}  // namespace tolvane
