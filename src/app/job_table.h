#pragma once
// Every kind of job the frame follows, listed once: its name, the frame's step for it (collect its
// results, or start what waits for a free place), whether it runs, and whether the window redraws
// by itself while it does. poll_jobs walks the list in order; "is a job running" questions read it.
#include <span>
#include <string_view>

#include "state/app.h"

namespace tolvane::app {

struct JobKind {
    std::string_view name;
    // Never waits; leaves an unfinished job to the next frame.
    void (*step)(App&) = nullptr;
    // True while a job of this kind runs, waits to start or waits to be collected.
    bool (*busy)(const App&) = nullptr;
    // Its progress is on screen: the window redraws now and then while it is busy (jobs_running).
    bool redraws = false;
};

// The kinds in the order the frame runs their steps.
std::span<const JobKind> job_table();

// The kind of that name; null for none.
const JobKind* find_job_kind(std::string_view name);

// Whether the kind of that name is busy; false for an unknown name.
bool job_busy(const App& app, std::string_view name);

}  // namespace tolvane::app
