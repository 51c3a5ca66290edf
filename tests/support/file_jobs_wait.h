#pragma once
// Waits for the file jobs of an App (mapping workbook, Target, grid export, import result): runs the
// frame's collection until none runs, while they work on their own threads.
#include <chrono>
#include <thread>

#include "app/file_jobs.h"

namespace tolvane::testing {

inline bool finish_file_jobs(App& app, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        app::collect_file_jobs(app);
        if (!app::file_jobs_running(app)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

}  // namespace tolvane::testing
