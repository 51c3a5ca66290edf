#pragma once
// The task editor's logic: what it shows for the open task, the copy of the chosen business
// object into the task-level table, switching objects, saving them back and leaving the editor.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "state/app.h"

namespace tolvane::app {

// The codes the business-object selector offers, in stored order: objects whose source or working
// rows are present and not empty, and for a task replaying a setup document also those with
// headers only.
std::vector<std::string> bo_codes_with_data(const std::vector<BusinessObjectCsv>& business_objects,
                                            bool replays_setup_doc);

// What the editor draws this frame.
struct EditorFrame {
    enum class Stage { Opening, Loading, NoData, Editing };
    Stage stage = Stage::Loading;
    // Opening: how far the reading of the task's files has come.
    tasks::JobProgress::Snapshot opening;
    std::string title;                      // the task's name, or its code when it is not found
    std::vector<std::string> bo_codes;      // the selector's codes (Editing)
    std::string chosen_bo;                  // the chosen code (Editing)
    std::optional<std::string> load_error;  // the task's load error, shown with the loading notice
};

// One frame of the editor's state for the open task of project `project_id`, before drawing:
// has a job read the task's business objects from disk when none holds rows (Opening while it
// runs; once per opening: a read that brings nothing is not tried again before the editor is
// left; collect_task_open swaps its result in), asks for a download when the
// task has no business object (once per opening, and not while it loads or a load runs), chooses
// the business object (the selected one when still listed, else the first) and copies it into the
// task-level table when it is not there yet.
EditorFrame prepare_task_editor(App& app, std::uint32_t project_id);

// The frame's collection of the read started by prepare_task_editor: its business objects go into
// the task when it is still the open one and still has no rows; a failure shows as an Error.
void collect_task_open(App& app);

// Puts the task-level table back into the business object it was copied from, when it belongs
// to (task_code, selected_bo). Writes no file: every change queued its own write. True.
bool save_open_business_object(App& app, std::uint32_t project_id, const std::string& task_code);

// The same, then waits for the queued writes, for what reads the files next (an upload, the
// target files). False when a change of the task is still not on disk (task_changes_on_disk).
bool write_open_business_object(App& app, std::uint32_t project_id, const std::string& task_code);

// True when every change of the task's tables is on disk; else an Error status says that the last
// change is not saved and why, and false: nothing may be built from the older files.
bool task_changes_on_disk(App& app, std::uint32_t project_id, const std::string& task_code);

// A click on another business object: the open one is saved, the clicked one copied in on the
// next frame. Clicking the chosen one does nothing.
void switch_business_object(App& app, std::uint32_t project_id, const std::string& task_code,
                            const std::string& clicked);

// The back button: puts the open business object back, then clears the editor's and the grid's
// state (the grid's filter stays) and shows the task list. The task's tables then leave memory
// (the next opening reads them from the task folder again), unless a change is not on disk yet
// (its write waits, runs or failed: a failed one is tried again here); a read still running is
// dropped.
void leave_task_editor(App& app, std::uint32_t project_id);

// After a write of the task's tables: a task left while a change still waited for its write gives
// its tables back once no change of it waits any more, unless it was opened again.
void release_left_task_tables(App& app, std::uint32_t project_id, const std::string& task_code);

}  // namespace tolvane::app
