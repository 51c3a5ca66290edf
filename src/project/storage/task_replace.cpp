/*
 * Replaces a task's stored package while keeping the user's edits. Both replacing functions first
 * copy the task's work files into a stamped folder below the project folder, then ask storage to
 * swap in or store the new package. The work files are copied, not moved, so a failure before that
 * second step leaves the task folder whole. If the second step fails, the fresh copy is deleted
 * again; if it succeeds, its path is returned beside the storage result.
 */
#include "project/storage/task_replace.h"

#include "platform/files/file_replace.h"

#include <fmt/format.h>

#include <system_error>

#include "project/storage/storage.h"
#include "project/storage/storage_paths.h"
#include "platform/files/utf8_path.h"

namespace tolvane {
namespace fs = std::filesystem;

// The bo files are matched by suffix, the import files by their whole name: "A.edited.csv" is
// work, while "A.csv" is downloaded data and is left to be replaced.
bool is_task_work_file(std::string_view name) {
    return name.ends_with(".edited.csv") || name.ends_with(".editmeta.json") || name == kImportLogFileName ||
           name == kImportReportFileName || name == kImportSummaryFileName;
}

fs::path previous_work_folder(const fs::path& folder, std::string_view task_code, std::string_view utc_stamp) {
    const fs::path root = folder / platform::path_from_utf8(kPreviousWorkDirName);
    const std::string base = fmt::format("{}-{}", task_code, utc_stamp);
    // For task T1 and stamp S the names tried are T1-S, T1-S_2, T1-S_3. symlink_status sees a
    // dangling link as taken. A status that cannot be read counts as free, which ends the loop.
    for (int n = 1;; ++n) {
        fs::path target = root / platform::path_from_utf8(n == 1 ? base : fmt::format("{}_{}", base, n));
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(target, ec))) return target;
    }
}

Result<std::optional<fs::path>> set_aside_task_work(const fs::path& folder, std::string_view task_code,
                                                    std::string_view utc_stamp) {
    // Checked before the code is joined into a path that is read here and, on failure, deleted.
    if (auto reason = unsafe_component_reason("task code", task_code); !reason.empty()) {
        return unexpected(std::move(reason));
    }
    const fs::path task_dir = task_dir_path(folder, task_code);
    std::vector<fs::path> work;
    std::error_code ec;
    // A task folder that does not exist yet sets `ec`, so the loop is skipped and there is nothing
    // to keep.
    for (fs::directory_iterator it(task_dir, ec), end; !ec && it != end; it.increment(ec)) {
        // Only plain files: a link in the task folder is never followed out of it.
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
        if (is_task_work_file(platform::path_to_utf8(it->path().filename()))) work.push_back(it->path());
    }
    // Success with an empty value, so no empty folder is made for a task without edits.
    if (work.empty()) return std::optional<fs::path>();

    const fs::path target = previous_work_folder(folder, task_code, utc_stamp);
    // `target` was a free name, so removing it whole takes away just this call's partial copy.
    auto fail = [&](const std::string& what) -> Result<std::optional<fs::path>> {
        std::error_code ignored;
        if (path_is_inside(folder, target)) fs::remove_all(target, ignored);
        return unexpected(
            fmt::format("Task {} was not stored, its previous data is kept: cannot set its edits "
                        "aside: {}",
                        task_code, what));
    };
    fs::create_directories(target, ec);
    if (ec) return fail(fmt::format("cannot create {}: {}", platform::path_to_utf8(target), ec.message()));
    for (const fs::path& file : work) {
        fs::copy_file(file, target / file.filename(), fs::copy_options::none, ec);
        if (ec) return fail(fmt::format("cannot copy {}: {}", platform::path_to_utf8(file), ec.message()));
        // The old folder goes next: the copy must be on disk first.
        if (auto failed = platform::flush_file(target / file.filename()))
            return fail(fmt::format("cannot copy {}: {}", platform::path_to_utf8(file), failed->reason()));
    }
    // Flushing a file does not secure its name in the folder: this covers the copied files' names,
    // the next flush the name of `target` itself.
    if (auto failed = platform::flush_folder(target))
        return fail(fmt::format("cannot create {}: {}", platform::path_to_utf8(target), failed->reason()));
    if (auto failed = platform::flush_folder(target.parent_path()))
        return fail(fmt::format("cannot create {}: {}", platform::path_to_utf8(target), failed->reason()));
    return std::optional<fs::path>(target);
}

namespace {

// After a failed store the old folder is still whole, so the set-aside copy would only be a stale
// duplicate.
void drop_set_aside_copy(const fs::path& folder, const std::optional<fs::path>& aside) {
    std::error_code ignored;
    if (aside && path_is_inside(folder, *aside)) fs::remove_all(*aside, ignored);
}

}  // namespace

// When the set-aside fails the swap is never tried, so the staged package is discarded here; after
// a failed swap just the set-aside copy is dropped.
Result<StoredTaskPackage> swap_in_task_package(const fs::path& folder, std::string_view task_code,
                                               const StagedTaskPackage& staged, std::string_view utc_stamp) {
    auto aside = set_aside_task_work(folder, task_code, utc_stamp);
    if (!aside) {
        discard_staged_package(folder, staged);
        return unexpected(aside.error());
    }
    auto stored = swap_in_staged_package(folder, task_code, staged);
    if (!stored) {
        drop_set_aside_copy(folder, *aside);
        return unexpected(stored.error());
    }
    return StoredTaskPackage{*stored, std::move(*aside)};
}

Result<StoredTaskPackage> replace_task_package(const fs::path& folder, std::string_view task_code,
                                               const std::vector<PackageFile>& csv_files,
                                               const std::optional<ByteString>& metadata_xml,
                                               std::string_view utc_stamp) {
    // Nothing is staged yet at this point, so a failure here has no package to discard.
    auto aside = set_aside_task_work(folder, task_code, utc_stamp);
    if (!aside) return unexpected(aside.error());
    auto stored = store_task_package(folder, task_code, csv_files, metadata_xml);
    if (!stored) {
        drop_set_aside_copy(folder, *aside);
        return unexpected(stored.error());
    }
    return StoredTaskPackage{*stored, std::move(*aside)};
}

}  // namespace tolvane
