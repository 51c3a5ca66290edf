#pragma once
// The offerings load and the functional-areas fetch: one features query each, paged by the Oracle
// client, leaving the whole list or one error text in the job's slot.
#include <stop_token>
#include <vector>

#include "project/records/records.h"
#include "tasks/runtime/job_slot.h"
#include "tasks/orchestrator/job_common.h"

namespace tolvane::tasks::orchestrator {

void offerings_load_job(const SourceAccess& source, const SharedJobSlot<std::vector<Offering>>& slot,
                        std::stop_token stop);

void functional_areas_job(const SourceAccess& source, const SharedJobSlot<std::vector<FunctionalArea>>& slot,
                          std::stop_token stop);

}  // namespace tolvane::tasks::orchestrator
