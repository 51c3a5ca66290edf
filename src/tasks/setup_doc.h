#pragma once
// The two setup-document jobs: writing a document from a copy of a project, and reading one
// into a new project with its own data folder. Each runs once on a worker and ends by filling
// its slot; neither sees App.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "project/records/records.h"
#include "project/setup_doc/records.h"
#include "tasks/runtime/job_slot.h"
#include "tasks/runtime/step_hook.h"

namespace tolvane::tasks {

// What the export copies out of App at launch.
struct SetupDocExportInput {
    Project project;
    std::string client;
    std::optional<std::string> logo_path;
    std::filesystem::path target;
    std::optional<std::vector<std::string>> task_codes;
    setup_doc::SetupDocColors colors;
    StepHook hook;  // "setup_doc_export.start"
};

// The written file's path, or the export's error text.
using SetupDocExportSlot = SharedJobSlot<std::string>;
// The project read and placed in its folder (its id still 0), or the error text.
using SetupDocImportSlot = SharedJobSlot<Project>;

// Every failure, an exception included, ends in the slot: a slot left empty would count as an
// export still running until the program ends.
void setup_doc_export_job(const SetupDocExportInput& input, setup_doc::SetupDocProgress& progress,
                          const SetupDocExportSlot& slot);

// Reads the document, then gives the project a new folder under `csv_exports_root` (never one
// of `taken_folders`) and writes its files there. A failure at any step creates no project and
// leaves no folder. Hook point: "setup_doc_import.start".
void setup_doc_import_job(const std::filesystem::path& path, const std::filesystem::path& csv_exports_root,
                          const std::vector<std::string>& taken_folders, const SetupDocImportSlot& slot,
                          const StepHook& hook = {});

}  // namespace tolvane::tasks
