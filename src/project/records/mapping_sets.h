#pragma once

// Which mapping sets apply to a task or one of its business objects, a task's
// column headers, and the comparison of export-process lists. All read only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "project/records/records.h"

namespace tolvane {

// The mapping sets that apply to one task and its business objects.
struct MappingSetSelection {
    std::vector<MappingSet> sets;
    std::optional<std::vector<std::uint32_t>> task_ids;
    // Per business-object code its own id list; a later object with the same
    // code replaces an earlier one.
    std::unordered_map<std::string, std::optional<std::vector<std::uint32_t>>> bo_ids;

    MappingSetSelection() = default;
    MappingSetSelection(std::vector<MappingSet> effective_sets, const TaskState& task);
};

// The sets whose id occurs in `ids`, in the order of `sets`.
std::vector<MappingSet> filter_mapping_sets(const std::vector<MappingSet>& sets, const std::vector<std::uint32_t>& ids);

// The sets of `effective_sets` that the task enables: all of them when it names none.
std::vector<MappingSet> task_mapping_sets(const std::vector<MappingSet>& effective_sets, const TaskState& task);

// The project's mapping sets; for a legacy project with only
// `transcoding_rules`, one set with id 1 named "Default" holding them.
std::vector<MappingSet> effective_mapping_sets(const Project& project);

// The sets that apply to the task, or to its first business object with code
// `bo_code` when that object has its own id list.
std::vector<MappingSet> enabled_mapping_sets(const Project& project, const TaskState& task,
                                             const std::optional<std::string>& bo_code);

MappingSetSelection mapping_set_selection(const Project& project, const TaskState& task);

std::vector<MappingSet> mapping_sets_for_business_object(const MappingSetSelection& selection,
                                                         std::string_view bo_code);

std::optional<std::vector<std::uint32_t>> business_object_mapping_set_ids(const MappingSetSelection& selection,
                                                                          std::string_view bo_code);

// The task's headers, or "Col {}" names for the cells of its first row.
std::vector<std::string> task_column_headers(const TaskState& task);

// Records compare all five fields; the defaulted operator== does exactly that.
template <class ExportState>
bool export_state_lists_equal(const std::vector<ExportState>& a, const std::vector<ExportState>& b) {
    return a == b;
}

}  // namespace tolvane
