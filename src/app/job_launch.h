#pragma once
// What every launcher needs before it spawns a job: the source connection's credentials and the
// project's data folder. Launchers run on the UI thread with App; jobs get only the copies.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "project/records/records.h"
#include "project/storage/leftovers.h"
#include "settings/connection_credentials.h"
#include "state/app.h"
#include "util/result.h"

namespace tolvane::app {

// The credentials of the project's source connection. Errors as the user reads them: "Project
// not found", "No source connection selected", or connection_credentials' own texts.
Result<ConnectionCredentials, std::string> resolve_project_source(const App& app, std::uint32_t project_id);

// The folder that holds the project data folders: <configuration folder>/csv_exports, or
// ./csv_exports when the system gives no configuration folder.
std::filesystem::path csv_exports_root();

// The project's data folder. A project that already has one keeps it. Otherwise it is
// `root`/<name part> (folder_name_part of the name, "unknown" for an id no project has), with
// "_2", "_3", ... added while that folder belongs to another project or already exists on disk,
// so that two projects never share a folder. Only computes the path.
std::filesystem::path project_csv_exports_dir(const std::vector<Project>& projects, std::uint32_t project_id,
                                              const std::filesystem::path& root = csv_exports_root());

// The text of the marker file (kFolderMarkerName) in a project data folder that names the project
// which made it: a folder on disk that no project records yet is still its maker's (a kill can
// come between making the folder and saving the project), and nobody else's.
std::string folder_marker_text(const Project& project);

// The journal of writes beside users' files (PendingWrite): <configuration folder>/pending_writes.
std::filesystem::path pending_writes_journal();

// At start, before any job runs: removes what killed runs marked as in progress (the folders of
// loads that no project records, the temporary files of interrupted exports and their journal
// entries) and logs each removal with its reason. A folder marked as a project's always stays.
// With settings that were not read from the user's file (`origin` Missing or SetAside) nothing
// is removed.
void remove_leftovers_at_start(const App& app, SettingsOrigin origin,
                               const std::filesystem::path& root = csv_exports_root(),
                               const std::filesystem::path& journal = pending_writes_journal());

// The project's data folder, created with its parents; a failure to create it is left to the
// jobs' own writes. A project without one claims it: the marker is written into the new folder,
// then the project records the folder and the settings are saved without the usual delay.
std::filesystem::path prepare_project_data_folder(App& app, std::uint32_t project_id,
                                                  const std::filesystem::path& root = csv_exports_root());

}  // namespace tolvane::app
