#pragma once
// Start-up repair of work that an earlier run left unfinished, and the choice of the start-up
// actions. It only records decisions; the first frames start the matching jobs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/records/records.h"
#include "settings/connection.h"

namespace tolvane {

// An import still running on Oracle when the program closed; its watch is resumed.
struct PendingImportWatch {
    std::string task_code;
    std::uint32_t project_id = 0;
    std::int64_t import_process_id = 0;
    friend bool operator==(const PendingImportWatch&, const PendingImportWatch&) = default;
};

// At most one project per start-up action.
struct PendingAutoActions {
    std::optional<std::uint32_t> load_offerings;
    std::optional<std::uint32_t> discover;
    std::optional<std::uint32_t> resume_bulk_load;
    std::optional<std::uint32_t> resume_offering_downloads;
    std::optional<std::uint32_t> reload_csvs;
    // Projects with a source whose tasks include one named by its code: a look-up answered but
    // not saved before a kill, or a name Oracle did not give, is asked for again.
    std::vector<std::uint32_t> look_up_task_names;
    friend bool operator==(const PendingAutoActions&, const PendingAutoActions&) = default;
};

struct RestoreCounters {
    std::uint32_t mapping_set_id_counter = 10;
    std::uint32_t mapping_rule_id_counter = 100;
    std::uint32_t project_id_counter = 0;
    std::uint32_t connection_id_counter = 0;
};

struct RestoreOutcome {
    std::vector<PendingImportWatch> pending_import_watches;
    PendingAutoActions pending_auto_actions;
};

// A task whose table lies on disk as its task-level CSV file but is not in memory: no business
// objects, not loaded, no rows, and a sign that it had data. The start-up choice and the reload
// itself both ask this.
bool task_needs_csv_reload(const TaskState& task);

// Repairs `projects` in place, renumbers duplicate mapping-set ids within a project, raises the
// counters (mapping counters above every id in use, and the project and connection counters above
// every project and connection id), lists the interrupted imports and chooses the start-up
// actions, logging under tolvane_setup::state. The mapping counters must already be at least 10
// and 100. A task whose load failed keeps its error even when its folder holds CSV files.
RestoreOutcome restore_projects_at_startup(std::vector<Project>& projects, const std::vector<Connection>& connections,
                                           RestoreCounters& counters);

}  // namespace tolvane
