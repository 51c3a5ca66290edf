#pragma once
// Task-name look-ups: one request per task code in the API language, at most six of one call in
// flight, each leaving the name or an error text in its own slot.
#include <cstddef>
#include <stop_token>
#include <string>

#include "tasks/runtime/job_slot.h"
#include "tasks/orchestrator/job_common.h"

namespace tolvane::tasks::orchestrator {

inline constexpr std::size_t kNamePermits = 6;

struct TaskNameAnswer {
    std::string name;
    // Oracle gave no name and the code stands in: shown, never cached, so that a later look-up
    // can still find the real name.
    bool fallback = false;

    friend bool operator==(const TaskNameAnswer&, const TaskNameAnswer&) = default;
};

// One look-up started and not yet collected.
struct NameFetchEntry {
    std::string task_code;
    std::string language_key;
    SharedJobSlot<TaskNameAnswer> slot;
};

// Asks for the name with Accept-Language set to `language_key` (always sent). Run under the
// call's semaphore (kNamePermits).
void task_name_fetch_job(const SourceAccess& source, const std::string& task_code, const std::string& language_key,
                         const SharedJobSlot<TaskNameAnswer>& slot, std::stop_token stop);

}  // namespace tolvane::tasks::orchestrator
