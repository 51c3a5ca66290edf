#include "app/poll_jobs.h"

#include "app/file_jobs.h"
#include "app/editor/editor_actions.h"
#include "app/editor/grid_actions.h"
#include "app/discovery/polling.h"
#include "app/data_load/polling_data.h"
#include "app/upload/polling_upload.h"
#include "app/projects/projects_actions.h"
#include "app/setup_docs/setup_doc_actions.h"

namespace tolvane::app {

void collect_connection_test(App& app) {
    if (!app.connection_test_slot) return;
    auto outcome = app.connection_test_slot->take();
    if (!outcome) return;
    ConnectionForm& form = app.connection_form;
    form.test_success = outcome->has_value();
    form.test_message = outcome->has_value() ? std::nullopt : std::optional<std::string>(outcome->error());
    form.testing = false;
    app.connection_test_slot.reset();
}

void poll_jobs(App& app) {
    ++app.frame_serial;  // odd while collecting (see App::set_status)
    collect_connection_test(app);
    collect_project_import(app);
    collect_offerings(app);
    collect_functional_areas(app);
    collect_offering_downloads(app);
    collect_discovery(app);
    collect_task_loads(app);
    continue_data_loads(app);
    collect_rescan(app);
    collect_csv_reload(app);
    start_pending_discovery_actions(app);
    start_pending_csv_reload(app);
    start_interrupted_import_watches(app);
    collect_upload_process_ids(app);
    collect_upload_results(app);
    drain_bulk_import_queue(app);
    collect_task_names(app);
    collect_setup_doc_export(app);
    collect_setup_doc_import(app);
    collect_file_jobs(app);
    collect_task_open(app);
    poll_grid_jobs(app);
    ++app.frame_serial;
}

}  // namespace tolvane::app
