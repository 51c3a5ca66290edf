#pragma once
// Launchers of the jobs that build a project's picture of its source environment: offerings,
// task discovery, resumed offering downloads, task-name look-ups and the Oracle task search. They
// run on the UI thread, report refusals as status messages and never wait for a job.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "settings/connection_credentials.h"
#include "state/app.h"
#include "tasks/orchestrator/job_common.h"
#include "tasks/orchestrator/task_search.h"

namespace tolvane::app {

// The copies a job takes of App's client, API language and sleeper, with these credentials.
tasks::orchestrator::SourceAccess source_access(const App& app, ConnectionCredentials credentials);

// The key under which task names are cached and asked for: the API language, else "en".
std::string name_language_key(const App& app);

// Dashboard "Download Offerings" and the start-up action: starts the offerings load, replacing
// any earlier one (whose result is then never applied).
void start_offerings_load(App& app, std::uint32_t project_id);

// Right after a project is created: a provisional task list from what is known of the same
// source environment. Silent when the project has no usable source.
void prefill_task_list_for_project(App& app, std::uint32_t project_id);

// Fills an empty task list from the environment's cached tasks (or, failing that, from the other
// projects' tasks), marks it provisional and asks for a data load of the new tasks.
void prefill_task_list_from_cache(App& app, std::uint32_t project_id, const std::string& base_url);

// Starts a discovery run over the project's targets; stored target results are served at once.
void start_discovery(App& app, std::uint32_t project_id);

// Dashboard "Load Tasks (per-task)": forgets every stored target result and persisted discovery
// export of the project, then starts a discovery.
void rediscover_tasks(App& app, std::uint32_t project_id);

// Start-up action: one download loop per offering export the project still has in progress.
void resume_offering_downloads(App& app, std::uint32_t project_id);

// Dashboard Cancel of the progress row: raises the resumed downloads' flag when they run (each
// loop stops at its next check) and says so. Gives whether there was something to cancel.
bool cancel_offering_downloads(App& app);

// Looks up the names still missing from the name cache in the current language, skipping codes
// already pending. Silent when the project or its source credentials are missing.
void start_task_name_fetch(App& app, std::uint32_t project_id);
// The same for the given codes, cached or not.
void start_task_name_fetch(App& app, std::uint32_t project_id, const std::vector<std::string>& codes);

// Start-up action for tasks still named by their codes: a name found in the cache is applied,
// the others are looked up again (a fallback name is never cached, and a kill may have come
// before the answers were saved).
void look_up_code_named_tasks(App& app, std::uint32_t project_id);

// Task list "Search on Oracle": searches the text in the project's source environment, replacing
// any search still tracked.
void start_oracle_task_search(App& app, std::uint32_t project_id, const std::string& text);

// Task list, each frame: the search's hits once they are there (the slot is released). An error
// becomes an Error status "Oracle search failed: <error>" and gives none.
std::optional<std::vector<tasks::orchestrator::TaskSearchHit>> take_oracle_search_result(App& app);

}  // namespace tolvane::app
