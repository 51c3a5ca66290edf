#pragma once
// One frame of the application, in its fixed order:
//   1. the theme's style, 2. the keyboard fix-up (and the paste request it may ask for),
//   3. the save on a close request, 4. the status expiry, 5. the delayed save (App::tick),
//   6. the collection of job results (poll_jobs), 7. the panels: tab bar, central panel, toast.
// The toolkit's parts come in as FrameSteps, so the order and the housekeeping run the same in the
// program, in the headless UI tests and in plain tests without any GUI. The fonts are built before
// the first frame starts, since the toolkit needs its atlas before a frame can begin.
#include <chrono>
#include <functional>
#include <optional>

#include "state/app.h"

namespace tolvane::app {

struct FrameSteps {
    std::function<void(const App&)> apply_style;
    // True when the user asked for a paste; then request_paste runs.
    std::function<bool()> fix_clipboard_shortcuts;
    std::function<void()> request_paste;
    std::function<void(App&)> draw_panels;
    // The program's own frames: the closing frame leaves the save of the settings (step 3) to
    // save_after_close, which runs once the window is gone, so that the window goes at once
    // however many tasks the projects hold.
    bool save_after_window = false;
};

// Runs one frame. Empty steps are skipped. True when the program may end after this frame: on a
// close request once every change of a table is on disk. A change whose write fails puts the
// close off with an Error status; it is tried again every kCloseRetryEvery for kCloseRetryFor,
// and the frame that writes it returns true without a new request.
bool update(App& app, bool close_requested, const FrameSteps& steps);

// The save of the closing frame left to after the window (FrameSteps::save_after_window): waits
// for a delayed save under way, then writes the settings, and logs a failure.
void save_after_close(App& app);

inline constexpr std::chrono::seconds kCloseRetryEvery{2};
inline constexpr std::chrono::seconds kCloseRetryFor{60};

// Whether a job whose progress is on screen is running, so the window redraws now and then
// without input: a busy kind of the job table (app/job_table.h) marked as redrawing.
bool jobs_running(const App& app);

inline constexpr std::chrono::milliseconds kProgressRedraw{100};

// How long the frame loop may wait for input before a frame must run by itself: until the status
// message expires, until the delayed save is due, until a queued grid write may start,
// kProgressRedraw while a job runs, or at once while the task list checks its counts. None when
// only input can change what is shown. A finished job does not need this: it wakes the loop.
std::optional<std::chrono::milliseconds> next_wake(const App& app);

}  // namespace tolvane::app
