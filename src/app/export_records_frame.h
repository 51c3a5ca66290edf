#pragma once
// The frame's side of a run's export records: they are mirrored into the project, and a record
// with a ProcessId the project did not hold is saved at once, since its job waits for that save
// before it polls.
#include <algorithm>
#include <string_view>
#include <vector>

#include "logger/app_error.h"
#include "logger/logger.h"
#include "project/records/mapping_sets.h"
#include "state/app.h"
#include "tasks/orchestrator/job_common.h"

namespace tolvane::app {

// `in_project` is the project's list of the run's kind, or null when the project is gone, which
// lets the waiting jobs go on. `same_export` tells whether two records are of the same export target.
template <class Record, class SameExport>
void mirror_export_records(App& app, tasks::orchestrator::ExportRecords<Record>& records,
                           std::vector<Record>* in_project, SameExport same_export, std::string_view log_target) {
    if (in_project == nullptr) {
        records.release();  // nothing to save the exports into
        return;
    }
    typename tasks::orchestrator::ExportRecords<Record>::Snapshot taken = records.versioned_snapshot();
    if (!export_state_lists_equal(taken.records, *in_project)) {
        const bool new_process = std::any_of(taken.records.begin(), taken.records.end(), [&](const Record& r) {
            return r.process_id > 0 && std::none_of(in_project->begin(), in_project->end(), [&](const Record& b) {
                       return same_export(b, r) && b.process_id == r.process_id;
                   });
        });
        *in_project = std::move(taken.records);
        if (new_process) {
            // Oracle has created an export and its job waits for this save before it polls: a kill
            // from here on leaves the handle on disk, and the next start polls it instead of
            // creating a second export.
            if (auto saved = app.save_settings_now(); !saved && saved.error().kind != AppError::Kind::Crypto) {
                LOG_ERROR(log_target, "Could not save the running exports: {}", fmt_app_error(saved.error()));
                app.save_settings_soon();
            }
        } else {
            // A record without a new ProcessId names nothing that a restart could create twice.
            app.settings_dirty = true;
        }
    }
    records.saved(taken.version);
}

}  // namespace tolvane::app
