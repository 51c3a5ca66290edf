/*
 * Each job runs one fetch on its own thread and hands the whole result, list or error text alike,
 * to the slot in a single put, which also wakes the UI.
 */
#include "tasks/orchestrator/offerings.h"

#include "tasks/oracle_api/oracle_features.h"

namespace tolvane::tasks::orchestrator {

void offerings_load_job(const SourceAccess& source, const SharedJobSlot<std::vector<Offering>>& slot,
                        std::stop_token stop) {
    // The lambda may capture by reference and move stop out, because fill_or_out_of_memory calls
    // it once and before returning.
    fill_or_out_of_memory(*slot, "read the offerings", [&] {
        slot->put(oracle::fetch_offerings(source.client, source.credentials, source.api_language,
                                          source.call_options(std::move(stop))));
    });
}

void functional_areas_job(const SourceAccess& source, const SharedJobSlot<std::vector<FunctionalArea>>& slot,
                          std::stop_token stop) {
    fill_or_out_of_memory(*slot, "read the functional areas", [&] {
        slot->put(oracle::fetch_functional_areas(source.client, source.credentials, source.api_language,
                                                 source.call_options(std::move(stop))));
    });
}

}  // namespace tolvane::tasks::orchestrator
