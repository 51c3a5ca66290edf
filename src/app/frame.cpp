#include "app/frame.h"

#include <algorithm>
#include <string>

#include "app/editor/editor_actions.h"
#include "app/file_jobs.h"
#include "app/editor/grid_actions.h"
#include "app/job_table.h"
#include "app/poll_jobs.h"
#include "logger/logger.h"

namespace tolvane::app {

namespace {

// The open table goes back into its business object before the last save, and every change of a
// table, a failed one too, is written. True when all of them are on disk.
bool write_tables_for_close(App& app) {
    if (app.views.open_project && app.views.open_task)
        save_open_business_object(app, *app.views.open_project, *app.views.open_task);
    return finish_grid_writes(app);
}

std::string unsaved_reason(const App& app) { return unsaved_grid_change(app).value_or(std::string()); }

// Whether the program may end in this frame: a close waits while a change is not on disk, tries
// again now and then for a while, and ends by itself once the change is written.
bool close_now(App& app, bool close_requested) {
    GridJobs& jobs = app.jobs.grid_jobs;
    const tasks::SteadyTime now = app.now();
    if (!close_requested && (!jobs.close_wait || now < jobs.close_wait->next_try)) return false;
    if (write_tables_for_close(app)) {
        jobs.close_wait.reset();
        return true;
    }
    if (close_requested) {
        jobs.close_wait = GridCloseWait{now + kCloseRetryEvery, now + kCloseRetryFor};
        LOG_ERROR("tolvane_setup::app", "Close put off: the last change is not saved: {}", unsaved_reason(app));
    } else if (now >= jobs.close_wait->until) {
        jobs.close_wait.reset();
        app.set_status(app.i18n.t_arg("main.close_unsaved_stopped", unsaved_reason(app)), StatusKind::Error);
        return false;
    } else {
        jobs.close_wait->next_try = now + kCloseRetryEvery;
    }
    app.set_status(app.i18n.t_arg("main.close_unsaved", unsaved_reason(app)), StatusKind::Error);
    return false;
}

}  // namespace

bool update(App& app, bool close_requested, const FrameSteps& steps) {
    app.assert_ui_thread();
    if (steps.apply_style) steps.apply_style(app);
    if (steps.fix_clipboard_shortcuts && steps.fix_clipboard_shortcuts() && steps.request_paste) steps.request_paste();
    app.views.task_list.task_list_tally.wants_frame =
        false;  // the task list and the dashboard ask again while they draw
    app.views.dashboard_tally.wants_frame = false;
    const bool closing = close_now(app, close_requested);
    // Save on close, status expiry, delayed save, in that order. The program saves after its
    // window instead, and starts no delayed save in its last frame.
    if (!(closing && steps.save_after_window)) app.tick(closing);
    poll_jobs(app);
    if (steps.draw_panels) steps.draw_panels(app);
    app.views.requests.apply(app);
    return closing;
}

void save_after_close(App& app) { app.tick(/*close_requested=*/true); }

bool jobs_running(const App& app) {
    for (const JobKind& kind : job_table())
        if (kind.redraws && kind.busy(app)) return true;
    return false;
}

std::optional<std::chrono::milliseconds> next_wake(const App& app) {
    using std::chrono::milliseconds;
    const tasks::SteadyTime now = app.now();
    std::optional<tasks::SteadyTime> due;
    auto consider = [&](tasks::SteadyTime t) { due = due ? std::min(*due, t) : t; };
    if (app.status_message) consider(app.status_message->set_at + kStatusLifetime);
    if (auto save = app.next_autosave_at()) consider(*save);
    if (jobs_running(app)) consider(now + kProgressRedraw);
    if (app.jobs.grid_jobs.close_wait) consider(app.jobs.grid_jobs.close_wait->next_try);
    if (auto write = grid_write_due(app)) consider(*write);
    // The task list's counts and the dashboard's figures are checked a share per frame until done.
    if (app.views.task_list.task_list_tally.wants_frame || app.views.dashboard_tally.wants_frame) consider(now);
    if (!due) return std::nullopt;
    if (*due <= now) return milliseconds(0);
    // Rounded up, so the frame that wakes finds the deadline passed.
    auto wait = std::chrono::ceil<milliseconds>(*due - now);
    return wait;
}

}  // namespace tolvane::app
