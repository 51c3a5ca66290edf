#pragma once
// What the setup-document buttons do, as plain functions over App: "Generate setup doc" of the
// task list, "Load from setup doc" of the Projects tab, the launchers of the two jobs, and the
// frame's collection of their outcomes.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/job_launch.h"
#include "project/setup_doc/records.h"
#include "state/app.h"

namespace tolvane::app {

// The three document colours of the settings, each that does not parse replaced by its default.
setup_doc::SetupDocColors setup_doc_colors(const App& app);

// The task list's "Generate setup doc": warns when no task is marked for the document; otherwise
// asks for the target file (Documents folder, "<project name>.xlsx") and starts the export. A
// cancelled dialog does nothing.
void generate_setup_doc_action(App& app, std::uint32_t project_id);

// The Projects tab's "Load from setup doc": asks for a workbook and starts reading it; refused
// (no dialog) while an earlier load runs.
void load_setup_doc_action(App& app, const std::filesystem::path& csv_exports_dir = csv_exports_root());

// Copies the project, the client text, the logo and the colours and starts the export job. An
// unknown project gives "Project not found"; an export still running refuses a second one, so
// that two never write at once.
void start_setup_doc_export(App& app, std::uint32_t project_id, const std::filesystem::path& target,
                            const std::vector<std::string>& task_codes);

// Starts the import job; the project it makes gets its folder under `csv_exports_dir`. A load
// still running refuses a second one.
void start_setup_doc_import(App& app, const std::filesystem::path& path,
                            const std::filesystem::path& csv_exports_dir = csv_exports_root());

// The finished export: a Success status naming the file, or the Error "{failed}: {text}".
void collect_setup_doc_export(App& app);
// The finished import: the new project gets the next id and joins the list (not opened), or
// the Error "{failed}: {text}" and no project.
void collect_setup_doc_import(App& app);

// The progress row of a running export, for the screens: none when no export is followed.
std::optional<setup_doc::SetupDocProgress::Snapshot> setup_doc_export_progress(const App& app);

}  // namespace tolvane::app
