#pragma once
// A whole project as one ZIP file: "project.json" (connections and task-level tables left out),
// the task-level CSV files of its folder as "csv/{task}.csv" and "csv/{task}.edited.csv", and
// each task's package manifest as "metadata/{task}/ASM_SETUP_CSV_METADATA.xml" (an upload needs
// it; archives without these entries read as before).
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "logger/app_error.h"
#include "project/storage/package.h"
#include "project/records/records.h"
#include "project/storage/zip/zip_reader.h"
#include "util/result.h"

namespace tolvane {

// More tasks than any offering holds; an archive listing more is refused before its tasks reach
// the settings file.
inline constexpr std::size_t kMaxProjectTasks = 20'000;

struct ImportedProject {
    Project project;
    std::vector<PackageFile> csv_files;         // name: task code
    std::vector<PackageFile> edited_csv_files;  // name: task code
    std::vector<PackageFile> manifests;         // name: task code
};

// Writes the project ZIP to `path` (replaced whole only once the archive is complete). Tasks
// whose business objects are not in memory carry them as read from the project folder.
// SettingsIo for file, ZIP and unsafe-task-code faults.
Result<void, AppError> export_project_zip(const Project& project, const std::filesystem::path& path);

// Reads a project ZIP. SettingsIo for file and ZIP faults (including a path that is no regular
// file, entry names that lead outside a folder, task codes that are not one plain file name,
// two entries stored under one file name, two "project.json" entries, a task code listed twice,
// a CSV entry that is not UTF-8 text, more than kMaxProjectTasks tasks, a name or rule over the
// bounds of project/records/text_bounds.h, archives over `limits`,
// and "Not enough memory to read {}"),
// SettingsParse when "project.json" is not a valid project, SettingsIo "project.json not found in
// ZIP" when it is missing.
Result<ImportedProject, AppError> read_project_zip(const std::filesystem::path& path,
                                                   const zip::ZipLimits& limits = {});
// The same for an archive already in memory.
Result<ImportedProject, AppError> read_project_zip_bytes(std::span<const std::uint8_t> bytes,
                                                         const zip::ZipLimits& limits = {});

// The name of a project's folder inside csv_exports: the project name with "/", "\", ":" and
// control characters replaced by "_" and cut to text::kNamePartMaxBytes ("project" when nothing
// usable is left), then "_2", "_3",
// ... until the folder belongs to no project in `projects` and does not exist on disk.
std::filesystem::path unique_project_folder(const std::filesystem::path& csv_exports_dir, const std::string& name,
                                            const std::vector<Project>& projects);

// Places an imported project: the id `new_id`, a new folder of its own inside
// `csv_exports_dir` (never an existing one), the archive's task files, the business objects of
// its tasks (downloaded file, edited copy, side file) and their manifests written there, no source
// or destination connection and no export in flight, then its task-level files read back. On
// failure the new folder is removed again and the error says which file failed.
Result<Project> place_imported_project(ImportedProject imported, const std::filesystem::path& csv_exports_dir,
                                       const std::vector<Project>& projects, std::uint32_t new_id);

}  // namespace tolvane
