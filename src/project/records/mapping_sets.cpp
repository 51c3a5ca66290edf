/*
 * Works out which mapping sets apply to a task or to one of its business objects. The effective
 * sets of the project are narrowed by a list of ids: the object's own list comes first, then the
 * task's, and with neither all sets apply. An absent list means no choice was made, while a
 * present but empty one selects nothing. One path answers a single question straight from the
 * project; the other gathers sets and id lists into a selection that holds copies, so later
 * changes to the project do not show in it.
 */
#include "project/records/mapping_sets.h"

#include <algorithm>

#include "project/records/row_state.h"

namespace tolvane {

MappingSetSelection::MappingSetSelection(std::vector<MappingSet> effective_sets, const TaskState& task)
    : sets(std::move(effective_sets)), task_ids(task.enabled_mapping_set_ids) {
    // Objects without a list of their own are entered too, with an empty optional, so a lookup has
    // to test the value as well as the key.
    for (const BusinessObjectCsv& bo : task.business_objects) bo_ids[bo.bo_code] = bo.enabled_mapping_set_ids;
}

// Walking `sets` rather than `ids` means that an id naming no set is ignored and a repeated id
// does not repeat its set.
std::vector<MappingSet> filter_mapping_sets(const std::vector<MappingSet>& sets,
                                            const std::vector<std::uint32_t>& ids) {
    std::vector<MappingSet> out;
    for (const MappingSet& set : sets)
        if (std::find(ids.begin(), ids.end(), set.id) != ids.end()) out.push_back(set);
    return out;
}

std::vector<MappingSet> effective_mapping_sets(const Project& project) {
    // Once the project has a single set of its own, the legacy rules no longer count.
    if (!project.mapping_sets.empty()) return project.mapping_sets;
    if (!project.transcoding_rules.empty()) return {MappingSet{1, "Default", project.transcoding_rules}};
    return {};
}

std::vector<MappingSet> task_mapping_sets(const std::vector<MappingSet>& effective_sets, const TaskState& task) {
    if (!task.enabled_mapping_set_ids) return effective_sets;
    return filter_mapping_sets(effective_sets, *task.enabled_mapping_set_ids);
}

std::vector<MappingSet> enabled_mapping_sets(const Project& project, const TaskState& task,
                                             const std::optional<std::string>& bo_code) {
    std::vector<MappingSet> sets = effective_mapping_sets(project);
    if (bo_code) {
        auto it = std::find_if(task.business_objects.begin(), task.business_objects.end(),
                               [&](const BusinessObjectCsv& bo) { return bo.bo_code == *bo_code; });
        // An object that is found but has no list of its own falls through to the task's choice.
        if (it != task.business_objects.end() && it->enabled_mapping_set_ids)
            return filter_mapping_sets(sets, *it->enabled_mapping_set_ids);
    }
    return task_mapping_sets(sets, task);
}

MappingSetSelection mapping_set_selection(const Project& project, const TaskState& task) {
    return MappingSetSelection(effective_mapping_sets(project), task);
}

std::vector<MappingSet> mapping_sets_for_business_object(const MappingSetSelection& selection,
                                                         std::string_view bo_code) {
    auto it = selection.bo_ids.find(std::string(bo_code));
    if (it != selection.bo_ids.end() && it->second) return filter_mapping_sets(selection.sets, *it->second);
    if (selection.task_ids) return filter_mapping_sets(selection.sets, *selection.task_ids);
    return selection.sets;
}

// No value means either that the code is unknown or that the object has no list of its own.
std::optional<std::vector<std::uint32_t>> business_object_mapping_set_ids(const MappingSetSelection& selection,
                                                                          std::string_view bo_code) {
    auto it = selection.bo_ids.find(std::string(bo_code));
    if (it != selection.bo_ids.end()) return it->second;
    return std::nullopt;
}

std::vector<std::string> task_column_headers(const TaskState& task) {
    // An empty header list is treated like an absent one. The number of names then comes from the
    // first row alone: 3 cells there give 3 names, even if later rows are longer.
    if (task.csv_headers && !task.csv_headers->empty()) return *task.csv_headers;
    const std::size_t n = (task.csv_rows && !task.csv_rows->empty()) ? task.csv_rows->front().size() : 0;
    return default_column_names(0, n);
}

}  // namespace tolvane
