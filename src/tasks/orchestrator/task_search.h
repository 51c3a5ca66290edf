#pragma once
// The Oracle task search: one setupTasks query by code or by name, at most 25 hits.
#include <stop_token>
#include <string>
#include <vector>

#include "tasks/runtime/job_slot.h"
#include "tasks/orchestrator/job_common.h"

namespace tolvane::tasks::orchestrator {

struct TaskSearchHit {
    std::string task_code;
    std::string task_name;  // the code when Oracle gives no name

    friend bool operator==(const TaskSearchHit&, const TaskSearchHit&) = default;
};

using TaskSearchSlot = SharedJobSlot<std::vector<TaskSearchHit>>;

// Hits in Oracle's order, or the search's error text. A blank text gives no hit and no request.
void oracle_task_search_job(const SourceAccess& source, const std::string& text, const TaskSearchSlot& slot,
                            std::stop_token stop);

}  // namespace tolvane::tasks::orchestrator
