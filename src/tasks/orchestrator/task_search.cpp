/*
 * Runs one search and turns its code and name pairs into TaskSearchHit records, keeping their
 * order; a failed search puts its error text in the slot instead.
 */
#include "tasks/orchestrator/task_search.h"

#include "tasks/oracle_api/oracle_tasks.h"

namespace tolvane::tasks::orchestrator {

void oracle_task_search_job(const SourceAccess& source, const std::string& text, const TaskSearchSlot& slot,
                            std::stop_token stop) {
    fill_or_out_of_memory(*slot, "read the search results", [&] {
        auto pairs = oracle::search_setup_tasks(source.client, source.credentials, text, source.api_language,
                                                source.call_options(std::move(stop)));
        if (!pairs) {
            slot->put_error(pairs.error());
            return;
        }
        std::vector<TaskSearchHit> hits;
        hits.reserve(pairs->size());
        // Binding by reference lets the strings be moved out of the local result. No pairs gives
        // an empty list as a value, not an error.
        for (auto& [code, name] : pairs.value()) hits.push_back(TaskSearchHit{std::move(code), std::move(name)});
        slot->put_value(std::move(hits));
    });
}

}  // namespace tolvane::tasks::orchestrator
