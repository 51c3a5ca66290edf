/*
 * Fetches one task's name in the caller's language_key rather than source.api_language, and leaves
 * in the slot either the error text or the name with a flag telling whether it is just the code.
 */
#include "tasks/orchestrator/task_names.h"

#include "tasks/oracle_api/oracle_tasks.h"

namespace tolvane::tasks::orchestrator {

void task_name_fetch_job(const SourceAccess& source, const std::string& task_code, const std::string& language_key,
                         const SharedJobSlot<TaskNameAnswer>& slot, std::stop_token stop) {
    fill_or_out_of_memory(*slot, "read the task name of " + task_code, [&] {
        // Wrapped so that the optional is set whatever the key holds.
        const std::optional<std::string> language = language_key;
        auto name = oracle::fetch_task_name(source.client, source.credentials, task_code, language,
                                            source.call_options(std::move(stop)));
        if (!name) {
            slot->put_error(name.error());
            return;
        }
        // The client gives the code itself when Oracle has no name for it.
        const bool fallback = name.value() == task_code;
        // fallback is worked out beforehand because this line moves the name away.
        slot->put_value(TaskNameAnswer{std::move(name).value(), fallback});
    });
}

}  // namespace tolvane::tasks::orchestrator
