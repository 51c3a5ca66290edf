#include "app/frame.h"

#include <algorithm>

#include "app/editor_actions.h"
#include "app/file_jobs.h"
#include "app/grid_actions.h"
#include "app/poll_jobs.h"

namespace tolvane::app {

void update(App& app, bool close_requested, const FrameSteps& steps) {
    if (steps.apply_style) steps.apply_style(app);
    if (steps.fix_clipboard_shortcuts && steps.fix_clipboard_shortcuts() && steps.request_paste) steps.request_paste();
    // The open table goes back into its business object before the last save, and the queued
    // writes of changed tables reach the disk before the program ends.
    if (close_requested) {
        if (app.open_project && app.open_task) save_open_business_object(app, *app.open_project, *app.open_task);
        finish_grid_writes(app);
    }
    // Save on close, status expiry, delayed save, in that order.
    app.tick(close_requested);
    poll_jobs(app);
    if (steps.draw_panels) steps.draw_panels(app);
}

bool jobs_running(const App& app) {
    return app.connection_test_slot != nullptr || app.load_job.has_value() || app.rescan_progress.has_value() ||
           app.csv_reload_results.has_value() || app.discovery_job.has_value() || app.download_job.has_value() ||
           app.offerings_slot.has_value() || app.functional_areas_slot.has_value() ||
           app.setup_doc_export_slot.has_value() || app.setup_doc_import_slot != nullptr || file_jobs_running(app) ||
           app.task_open_job.has_value();
}

std::optional<std::chrono::milliseconds> next_wake(const App& app) {
    using std::chrono::milliseconds;
    const tasks::SteadyTime now = app.now();
    std::optional<tasks::SteadyTime> due;
    auto consider = [&](tasks::SteadyTime t) { due = due ? std::min(*due, t) : t; };
    if (app.status_message) consider(app.status_message->set_at + kStatusLifetime);
    if (auto save = app.next_autosave_at()) consider(*save);
    if (jobs_running(app)) consider(now + kProgressRedraw);
    if (!due) return std::nullopt;
    if (*due <= now) return milliseconds(0);
    // Rounded up, so the frame that wakes finds the deadline passed.
    auto wait = std::chrono::ceil<milliseconds>(*due - now);
    return wait;
}

}  // namespace tolvane::app
