#pragma once
// The logic of the task editor's mapping-set menus: which sets a task and each business object
// select, which objects follow a choice of their own, and what a choice in a menu stores.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "state/app.h"

namespace tolvane::app {

// The ids of the sets whose id occurs in `ids`, in set order (ids of no set are ignored).
std::vector<std::uint32_t> filter_set_ids(const std::vector<MappingSet>& sets, const std::vector<std::uint32_t>& ids);
std::vector<std::uint32_t> all_set_ids(const std::vector<MappingSet>& sets);

// All sets when the task has no list, else the listed ones.
std::vector<std::uint32_t> task_set_selection(const std::vector<MappingSet>& sets, const TaskState& task);
// The task's selection when the object has no list, else the object's listed ones.
std::vector<std::uint32_t> bo_set_selection(const std::vector<MappingSet>& sets,
                                            const std::vector<std::uint32_t>& task_selection,
                                            const std::optional<std::vector<std::uint32_t>>& bo_ids);

// Codes of the objects, in stored order, whose own list selects something else than the task.
std::vector<std::string> diverged_bo_codes(const std::vector<BusinessObjectCsv>& business_objects,
                                           const std::vector<MappingSet>& sets,
                                           const std::vector<std::uint32_t>& task_selection);

// What one frame of a checklist gives: nothing, "all sets"/"inherit" (none), or a new list.
struct SetsNoChange {};
using SetsChoice = std::variant<SetsNoChange, std::nullopt_t, std::vector<std::uint32_t>>;

// A click on a set's box: the selection without that id when it was ticked, with it appended when
// not; put in set order.
std::vector<std::uint32_t> toggle_set_id(const std::vector<MappingSet>& sets,
                                         const std::vector<std::uint32_t>& selected, std::uint32_t id);

// Every business object of the task follows the task again.
void realign_bo_sets(std::vector<Project>& projects, std::uint32_t project_id, const std::string& task_code);

// After a choice: the task list's rows are dropped, the flags recomputed and the project saved
// and rescanned (after_mapping_change), also when the project or task is gone.
void apply_set_selection(App& app, std::uint32_t project_id, const std::string& task_code);

// The task-level row's outcome: a choice (a list of every set is stored as none) drops every
// object's own list; Realign alone does that too. Then apply_set_selection. No change and no
// Realign: nothing happens.
void apply_task_sets_choice(App& app, std::uint32_t project_id, const std::string& task_code, const SetsChoice& choice,
                            bool realign_clicked);

// The object's menu outcome: a list equal to the task's selection is stored as none (inherit).
void apply_bo_sets_choice(App& app, std::uint32_t project_id, const std::string& task_code, const std::string& bo_code,
                          const SetsChoice& choice);

}  // namespace tolvane::app
