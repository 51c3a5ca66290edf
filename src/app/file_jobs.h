#pragma once
// The launch and the collection of the file work that runs as jobs (state/file_jobs.h): the
// launchers live beside their buttons' actions (mappings_actions, editor_file_actions,
// import_log_actions); this runs a job body so that it always ends with an answer, and collects
// every kind once per frame.
#include <string>
#include <string_view>
#include <utility>

#include "state/app.h"
#include "tasks/runtime/job_slot.h"

namespace tolvane::app {

// Runs `work`, which fills `slot`. Whatever it throws still ends the job with an error in the
// slot ("Not enough memory to {what}" when memory ran out, else the exception's text), so that
// the record is never left waiting and later launches are not refused for good.
template <class T, class Work>
void run_file_job(tasks::JobSlot<T>& slot, std::string_view what, Work&& work) {
    tasks::fill_or_error(slot, what, std::forward<Work>(work), tasks::ErrorWording::ReasonOnly);
}

// Clears the status when it still shows `text`: a job's "working" line that its outcome leaves
// without a message of its own.
void clear_status_if(App& app, const std::string& text);

// True while any of them runs.
bool file_jobs_running(const App& app);

// Every finished one, in a fixed order: mapping export and import, Target, grid export, import
// result.
void collect_file_jobs(App& app);

}  // namespace tolvane::app
