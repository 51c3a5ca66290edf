/*
 * Collects finished file jobs by calling the mapping, editor and import-log collectors in turn,
 * asks the job table whether one is busy, and clears a status that still shows a given text.
 */
#include "app/file_jobs.h"

#include "app/editor/editor_file_actions.h"
#include "app/editor/import_log_actions.h"
#include "app/job_table.h"
#include "app/mappings/mappings_actions.h"

namespace tolvane::app {

void clear_status_if(App& app, const std::string& text) {
    if (app.status_message && app.status_message->text == text) app.status_message.reset();
}

bool file_jobs_running(const App& app) { return job_busy(app, "file_jobs"); }

void collect_file_jobs(App& app) {
    collect_mapping_workbook_jobs(app);
    collect_editor_file_jobs(app);
    collect_import_status(app);
}

}  // namespace tolvane::app
