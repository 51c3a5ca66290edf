/*
 * Works out which mapping sets a task and its business objects use, and stores what is chosen in
 * their menus. A missing list means inheritance: a task without one uses all sets, and an object
 * without one uses its task's selection. Selections are brought into set order by filter_set_ids,
 * which is what makes comparing two of them with == meaningful. The functions that apply a choice
 * change the stored lists first and then call apply_set_selection, so the follow-up works on the
 * new state.
 */
#include "app/mappings/mapping_menu_actions.h"

#include <algorithm>

#include "app/projects/workspace_actions.h"
#include "project/records/mapping_sets.h"

namespace tolvane::app {

namespace {

bool contains(const std::vector<std::uint32_t>& ids, std::uint32_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

// The walk goes over the sets and not over `ids`, which gives the set order and drops repeats:
// sets 1, 2, 3 with ids 3, 1, 3, 9 give 1, 3.
std::vector<std::uint32_t> filter_set_ids(const std::vector<MappingSet>& sets, const std::vector<std::uint32_t>& ids) {
    std::vector<std::uint32_t> out;
    for (const MappingSet& set : sets)
        if (contains(ids, set.id)) out.push_back(set.id);
    return out;
}

std::vector<std::uint32_t> all_set_ids(const std::vector<MappingSet>& sets) {
    std::vector<std::uint32_t> out;
    out.reserve(sets.size());
    for (const MappingSet& set : sets) out.push_back(set.id);
    return out;
}

std::vector<std::uint32_t> task_set_selection(const std::vector<MappingSet>& sets, const TaskState& task) {
    return task.enabled_mapping_set_ids ? filter_set_ids(sets, *task.enabled_mapping_set_ids) : all_set_ids(sets);
}

std::vector<std::uint32_t> bo_set_selection(const std::vector<MappingSet>& sets,
                                            const std::vector<std::uint32_t>& task_selection,
                                            const std::optional<std::vector<std::uint32_t>>& bo_ids) {
    return bo_ids ? filter_set_ids(sets, *bo_ids) : task_selection;
}

std::vector<std::string> diverged_bo_codes(const std::vector<BusinessObjectCsv>& business_objects,
                                           const std::vector<MappingSet>& sets,
                                           const std::vector<std::uint32_t>& task_selection) {
    std::vector<std::string> out;
    for (const BusinessObjectCsv& bo : business_objects) {
        if (!bo.enabled_mapping_set_ids) continue;
        // The comparison depends on order, so `task_selection` must be in set order, as
        // task_set_selection returns it. An object's list 2, 1 is reordered to 1, 2 and so matches
        // a task that selects 1, 2.
        if (filter_set_ids(sets, *bo.enabled_mapping_set_ids) != task_selection) out.push_back(bo.bo_code);
    }
    return out;
}

std::vector<std::uint32_t> toggle_set_id(const std::vector<MappingSet>& sets,
                                         const std::vector<std::uint32_t>& selected, std::uint32_t id) {
    std::vector<std::uint32_t> next = selected;
    if (contains(next, id)) {
        std::erase(next, id);
    } else {
        next.push_back(id);
    }
    // Puts the appended id in its place and drops ids whose set is gone: with sets 1, 2, 3 and 1,
    // 3 selected, a click on 2 gives 1, 3, 2 and then 1, 2, 3.
    return filter_set_ids(sets, next);
}

void realign_bo_sets(std::vector<Project>& projects, std::uint32_t project_id, const std::string& task_code) {
    for (Project& project : projects) {
        if (project.id != project_id) continue;
        if (TaskState* task = find_task(&project, task_code))
            for (BusinessObjectCsv& bo : task->business_objects) bo.enabled_mapping_set_ids.reset();
        return;
    }
}

void apply_set_selection(App& app, std::uint32_t project_id, const std::string& task_code) {
    (void)task_code;  // the follow-up recomputes the whole project's flags, this task's included
    after_mapping_change(app, project_id, false);
    app.views.task_list.task_list_cache.reset();
}

void apply_task_sets_choice(App& app, std::uint32_t project_id, const std::string& task_code, const SetsChoice& choice,
                            bool realign_clicked) {
    const bool chosen = !std::holds_alternative<SetsNoChange>(choice);
    if (!chosen && !realign_clicked) return;
    if (chosen) {
        Project* project = app.find_project(project_id);
        if (TaskState* task = find_task(project, task_code)) {
            // The length alone decides whether every set is chosen, so the list must hold existing
            // ids without repeats, as toggle_set_id returns it. With three sets, a list of two is
            // stored and a list of three becomes none, as does an explicit "all sets"; sets added
            // later are then included too. effective_mapping_sets is used because rules kept in
            // the older form also count as a set.
            if (const auto* ids = std::get_if<std::vector<std::uint32_t>>(&choice);
                ids && ids->size() != effective_mapping_sets(*project).size()) {
                task->enabled_mapping_set_ids = *ids;
            } else {
                task->enabled_mapping_set_ids.reset();
            }
        }
    }
    // Reached by a choice and by Realign alone, so an object's own list does not survive a new
    // choice at task level.
    realign_bo_sets(app.projects, project_id, task_code);
    apply_set_selection(app, project_id, task_code);
}

void apply_bo_sets_choice(App& app, std::uint32_t project_id, const std::string& task_code, const std::string& bo_code,
                          const SetsChoice& choice) {
    if (std::holds_alternative<SetsNoChange>(choice)) return;
    Project* project = app.find_project(project_id);
    if (TaskState* task = find_task(project, task_code)) {
        for (BusinessObjectCsv& bo : task->business_objects) {
            if (bo.bo_code != bo_code) continue;
            const auto* ids = std::get_if<std::vector<std::uint32_t>>(&choice);
            // This comparison depends on order too: the chosen list must be in set order, or a
            // selection equal to the task's would be stored as a different one. Storing none lets
            // the object follow later changes of the task.
            if (ids && *ids != task_set_selection(effective_mapping_sets(*project), *task)) {
                bo.enabled_mapping_set_ids = *ids;
            } else {
                bo.enabled_mapping_set_ids.reset();
            }
            break;
        }
    }
    apply_set_selection(app, project_id, task_code);
}

}  // namespace tolvane::app
