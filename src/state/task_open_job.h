#pragma once
// The reading of a task's business objects from its folder when the editor opens it: a job reads
// and parses the files, the frame only swaps the objects into the task. Leaving the editor drops
// the record; the job's result then goes nowhere and is freed on the job's thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "project/records/records.h"
#include "tasks/runtime/job_slot.h"

namespace tolvane {

// None: the folder held no business-object file.
using TaskOpenRead = std::optional<std::vector<BusinessObjectCsv>>;

// The task-level copy of the business object the editor shows first, made by the reading job
// (the row lists of a large table take long to copy), so that the frame only moves it in.
struct TaskOpenStaged {
    std::string bo_code;
    TaskState fields;  // the nine table fields
};

struct TaskOpenJob {
    std::pair<std::uint32_t, std::string> task;  // project id, task code
    tasks::SharedJobSlot<TaskOpenRead> slot;
    // Files read so far of all the task's files, and the business object being read.
    tasks::SharedJobProgress progress;
    // Filled by the job before its result.
    std::shared_ptr<std::optional<TaskOpenStaged>> staged = std::make_shared<std::optional<TaskOpenStaged>>();
};

}  // namespace tolvane
