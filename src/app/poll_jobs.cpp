/*
 * Moves finished background work into App: a poll runs the job table's steps in table order, and
 * the connection test step empties its slot into the form.
 */
#include "app/poll_jobs.h"

#include "app/job_table.h"

namespace tolvane::app {

void collect_connection_test(App& app) {
    if (!app.jobs.connection_test_slot) return;
    auto outcome = app.jobs.connection_test_slot->take();
    // Nothing to take means the test is still running, so the slot stays for a later frame.
    if (!outcome) return;
    ConnectionForm& form = app.views.connection_form;
    form.test_success = outcome->has_value();
    form.test_message = outcome->has_value() ? std::nullopt : std::optional<std::string>(outcome->error());
    form.testing = false;
    app.jobs.connection_test_slot.reset();
}

void poll_jobs(App& app) {
    app.assert_ui_thread();
    ++app.frame_serial;  // odd while collecting (see App::set_status)
    for (const JobKind& kind : job_table()) kind.step(app);
    ++app.frame_serial;
}

}  // namespace tolvane::app
