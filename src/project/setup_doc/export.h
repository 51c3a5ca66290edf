#pragma once
// Writing a project as a setup document: the tasks of a snapshot of the project with their delta
// rows (what the mapping sets and the user's edits change), ordered by functional area and task
// code, each on a sheet of its own, behind Index, _Meta, _Manifest and one sheet per mapping
// set. Runs on a worker; the only shared state it touches is the progress record.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "project/records/records.h"
#include "project/setup_doc/records.h"
#include "util/result.h"

namespace tolvane::setup_doc {

// The tasks of the document, sorted by functional-area code then task code (byte order,
// stable). With `task_codes` the listed tasks are kept even without a delta row; without it
// only tasks with at least one delta row are kept. Files of the project folder that cannot be
// read count as absent. Fails only when a task's files do not fit in memory.
Result<std::vector<SetupDocTask>> gather_setup_doc_tasks(const Project& project,
                                                         const std::optional<std::vector<std::string>>& task_codes);

// Writes the whole document to `target`, replacing an older file only once the new one is
// complete; nothing is written on failure. The progress goes "Gathering tasks", "Writing task
// sheets" (i of N), "Building index", "Saving workbook", "Done".
Status export_setup_doc(const Project& project, const std::string& client, const std::optional<std::string>& logo_path,
                        const std::filesystem::path& target, const std::optional<std::vector<std::string>>& task_codes,
                        const SetupDocColors& colors, SetupDocProgress& progress);

// The writing half of export_setup_doc, over tasks already gathered (progress from "Writing
// task sheets" on).
Status write_setup_doc(const Project& project, const std::string& client, const std::optional<std::string>& logo_path,
                       const std::filesystem::path& target, const std::vector<SetupDocTask>& tasks,
                       const SetupDocColors& colors, SetupDocProgress& progress);

// "Failed to save setup document: {}".
std::string setup_doc_save_error(const std::string& writer_error);

}  // namespace tolvane::setup_doc
