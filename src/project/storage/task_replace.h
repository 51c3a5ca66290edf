#pragma once
// Replacing a task folder with a new download without losing the user's work: the edited copies,
// their side files and the import logs and reports are first set aside under
// <project folder>/.previous/<task code>-<UTC %Y%m%d-%H%M%S>/, then the package is stored through
// store_task_package (staged, swapped in only when every file was written).
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "project/storage/package.h"
#include "project/storage/storage.h"
#include "util/result.h"

namespace tolvane {

inline constexpr std::string_view kPreviousWorkDirName = ".previous";

struct StoredTaskPackage {
    std::size_t files_written = 0;
    // Where the task's earlier work was kept; none when the task folder held none.
    std::optional<std::filesystem::path> previous_folder;
};

// True for the files of a task folder that hold the user's work rather than downloaded data:
// "{bo}.edited.csv", "{bo}.editmeta.json", the import log, report and summary.
bool is_task_work_file(std::string_view name);

// The first free <folder>/.previous/<task>-<stamp> (then "_2", "_3", ...); only computes it.
std::filesystem::path previous_work_folder(const std::filesystem::path& folder, std::string_view task_code,
                                           std::string_view utc_stamp);

// Copies the task folder's work files into a new folder <folder>/.previous/<task>-<stamp>/ (with
// "_2", "_3", ... when that name is taken). None when there is nothing to keep. On failure the
// partial copy is removed and the task folder is untouched.
Result<std::optional<std::filesystem::path>> set_aside_task_work(const std::filesystem::path& folder,
                                                                 std::string_view task_code,
                                                                 std::string_view utc_stamp);

// Under the caller's folder lock, after stage_task_package: set_aside_task_work, then the swap.
// When either fails the task folder is left as it was, no set-aside copy remains and the staging
// folder is removed.
Result<StoredTaskPackage> swap_in_task_package(const std::filesystem::path& folder, std::string_view task_code,
                                               const StagedTaskPackage& staged, std::string_view utc_stamp);

// set_aside_task_work, then store_task_package. When either fails, the task folder is left exactly
// as it was and no set-aside copy remains. `utc_stamp` is "%Y%m%d-%H%M%S" in UTC.
Result<StoredTaskPackage> replace_task_package(const std::filesystem::path& folder, std::string_view task_code,
                                               const std::vector<PackageFile>& csv_files,
                                               const std::optional<ByteString>& metadata_xml,
                                               std::string_view utc_stamp);

}  // namespace tolvane
