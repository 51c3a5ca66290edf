#pragma once
// The project the setup-document tests write: "Q3 rollout", one task with one business object
// whose first row was edited and whose second was added.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "project/records/records.h"

namespace tolvane::testing {

inline Project q3_rollout_project(std::uint32_t id, const std::filesystem::path& data_folder) {
    Project project;
    project.id = id;
    project.name = "Q3 rollout";
    project.created_at = "2026-01-01 00:00:00";
    project.export_folder = data_folder.string();
    TaskState task;
    task.task_code = "TASK_A";
    task.task_name = "Task A";
    BusinessObjectCsv bo;
    bo.bo_code = "BO";
    bo.csv_headers = std::vector<std::string>{"Code", "Value"};
    bo.csv_rows_raw = CsvRows({{"1", "old"}});
    bo.csv_rows = CsvRows({{"1", "new"}, {"2", "added"}});
    bo.row_source_indices = std::vector<std::uint64_t>{0, kNoSourceRow};
    task.business_objects.push_back(bo);
    project.task_states.push_back(task);
    return project;
}

}  // namespace tolvane::testing
