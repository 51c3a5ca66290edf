#pragma once
// Carries task data between the project folder and the records: rebuilding a task's business
// objects from its task folder, re-reading the task-level files of a project, saving the
// editor's working table of one business object, and the "would mapping change these files"
// test of the rescan.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/records/mapping_sets.h"
#include "project/records/records.h"
#include "project/storage/storage.h"
#include "util/result.h"

namespace tolvane {

// Rebuilds `task.business_objects` from the business-object files of its task folder (edited
// copies and matching side files win over the downloaded rows) and marks the task Loaded. A
// folder without business-object files leaves the task exactly as it was. When the files do not
// fit in memory the task is left as it was and the error is "Not enough memory to read the files
// of task {}".
Status reload_task_from_disk(TaskState& task, const std::filesystem::path& folder,
                             const MappingSetSelection& selection);

// The two halves of reload_task_from_disk, for a reader off the UI thread. The first reads the
// business objects of the task folder as the reload puts them into the task (the files' bytes are
// not kept: only their tables, the working rows sharing the source rows' cells where not edited);
// none when the folder holds no business-object file. Throws std::bad_alloc. The second puts
// them into the task with its flags and marks it Loaded, by moves only.
std::optional<std::vector<BusinessObjectCsv>> read_task_business_objects(const std::filesystem::path& folder,
                                                                         std::string_view task_code,
                                                                         const MappingSetSelection& selection,
                                                                         const BoFileProgress& progress = {});
void take_task_business_objects(TaskState& task, std::vector<BusinessObjectCsv> objects);

// Re-reads every task's task-level "{code}.csv" (and edited copy) from the project's folder;
// tasks without the file are left as they were. Then refreshes the mapped flags. When the files
// do not fit in memory the error is "Not enough memory to read the task files of project {}";
// each task then holds either its old data or its new data, never a mix.
Status reload_project_csvs(Project& project);

// Puts the task's working table back into its business object `bo_code` and writes the edited
// copy and its side file into the task folder. The side file always covers every working row
// (missing visibility entries count as ticked, missing sources as the row's own index), so
// soft-deleted rows stay deleted after a reload. Unknown project or task: nothing happens.
// Errors: the CSV cannot be built, or a file cannot be written (the text names it).
Status save_task_edits(std::vector<Project>& projects, std::uint32_t project_id, std::string_view task_code,
                       std::string_view bo_code);

// An older program kept the ticks and row map of a table only in the settings file; the settings
// no longer hold a business object's, and readers take a table's lists from the side file beside
// its edited copy. For each table of the project that has lists in `project` (as read from such
// a file) and files in its folder but no side file, writes that side file with them (a missing
// list is completed: all ticked, each row its own source). Gives how many were written and what
// failed, in words.
struct CarriedRowLists {
    std::size_t written = 0;
    std::vector<std::string> errors;
};
CarriedRowLists carry_row_lists_into_side_files(const Project& project);

// True when an enabled rule of the sets that apply to some business-object file of the task
// folder finds a cell of that file (its own headers, no fallback names). Throws std::bad_alloc
// when the files do not fit in memory.
bool task_csvs_need_transcoding(const std::filesystem::path& folder, std::string_view task_code,
                                const MappingSetSelection& selection);

}  // namespace tolvane
