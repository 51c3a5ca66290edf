/*
 * Gives an imported setup document a folder of its own under the root and fills it with the files
 * of a project. The codes are checked before anything touches the disk, then a new folder is
 * claimed and marked, and then the CSV files, edit data and manifests are written. If writing
 * fails the folder is removed again, and the caller gets an error instead of a project. On success
 * the returned project carries the folder's path.
 */
#include "project/setup_doc/place.h"

#include <algorithm>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "project/storage/leftovers.h"
#include "project/storage/storage.h"
#include "project/storage/storage_paths.h"
#include "project/transco/csv_dialect.h"
#include "util/text.h"
#include "platform/files/utf8_path.h"

namespace tolvane::setup_doc {
namespace fs = std::filesystem;

namespace {

// Codes become parts of file paths, so each must be a safe component before a folder is made. The
// set spans all tasks: a second sheet for task T1 that also holds CUST is refused, while CUST
// under T1 and T2 is fine.
Status check_codes(const Project& project) {
    // Two task sheets of one code share a folder: no business object may overwrite another.
    std::set<std::pair<std::string, std::string>> files;
    for (const TaskState& task : project.task_states) {
        if (!is_safe_path_component(task.task_code))
            return unexpected(unsafe_component_reason("task code", task.task_code));
        for (const BusinessObjectCsv& bo : task.business_objects) {
            if (!is_safe_path_component(bo.bo_code)) {
                return unexpected(unsafe_component_reason("business object code", bo.bo_code));
            }
            if (!files.emplace(task.task_code, bo.bo_code).second) {
                return unexpected(
                    fmt::format("Task {} holds the business object {} more than once", task.task_code, bo.bo_code));
            }
        }
    }
    return ok();
}

Result<fs::path> create_new_folder(const fs::path& root, const std::string& name,
                                   const std::vector<std::string>& taken_folders) {
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return unexpected(fmt::format("Cannot create folder {}: {}", platform::path_to_utf8(root), ec.message()));
    std::string base = text::folder_name_part(name);
    if (base.empty()) base = "setup_doc";
    // Folders the caller lists are avoided even when they are not on disk. The comparison is on
    // the normalised path text alone, so it does not follow links.
    const auto taken = [&](const fs::path& candidate) {
        return std::any_of(taken_folders.begin(), taken_folders.end(), [&](const std::string& folder) {
            return platform::path_from_utf8(folder).lexically_normal() == candidate.lexically_normal();
        });
    };
    // The first try is the plain name, then "_2", "_3" and so on up to "_9999"; after that the
    // call fails rather than searching on.
    for (std::uint64_t n = 1; n < 10000; ++n) {
        const fs::path candidate = root / platform::path_from_utf8(n == 1 ? base : fmt::format("{}_{}", base, n));
        if (taken(candidate)) continue;
        // create_directory refuses an existing folder, so a folder on disk is never taken over.
        if (fs::create_directory(candidate, ec)) {
            // Marked before it is filled: a kill before the project is recorded leaves a folder
            // that the next start knows as a leftover, not one that pushes the next load to "_2".
            const ByteString marker(kLoadingMarkerText.begin(), kLoadingMarkerText.end());
            if (auto marked = write_file_atomic(candidate / platform::path_from_utf8(kFolderMarkerName), marker);
                !marked) {
                fs::remove_all(candidate, ec);
                return unexpected(marked.error());
            }
            return candidate;
        }
        // An existing directory gives false without an error, and an existing file may give
        // file_exists; both move on to the next number. Any other error would only repeat, so it
        // ends the search.
        if (ec && ec != std::errc::file_exists) {
            return unexpected(
                fmt::format("Cannot create folder {}: {}", platform::path_to_utf8(candidate), ec.message()));
        }
    }
    return unexpected(fmt::format("Cannot create a new folder in {}", platform::path_to_utf8(root)));
}

Status write_files(const fs::path& folder, const SetupDocImport& imported) {
    for (const TaskState& task : imported.project.task_states) {
        for (const BusinessObjectCsv& bo : task.business_objects) {
            const std::vector<std::string> headers = bo.csv_headers.value_or(std::vector<std::string>{});
            const CsvRows rows = bo.csv_rows.value_or(CsvRows{});
            // Two CSV files are written for each business object: one with the headers alone, the
            // other with headers and imported rows. The document's rows thus count as edits on an
            // empty base.
            auto header_only = rows_to_csv_bytes(headers, CsvRows{});
            if (!header_only) return unexpected(header_only.error());
            auto edited = rows_to_csv_bytes(headers, rows);
            if (!edited) return unexpected(edited.error());
            if (auto s = write_bo_csv_file(folder, task.task_code, bo.bo_code, header_only.value()); !s) return s;
            if (auto s = write_bo_edited_csv_file(folder, task.task_code, bo.bo_code, edited.value()); !s) return s;
            // Without stored visibility every row is shown: three rows give three true flags.
            const std::vector<bool> visible =
                bo.row_visible ? bo.row_visible->to_vector() : std::vector<bool>(rows.size(), true);
            std::vector<std::uint64_t> sources =
                bo.row_source_indices ? bo.row_source_indices->to_vector() : std::vector<std::uint64_t>{};
            if (auto s = write_edit_meta(folder, task.task_code, bo.bo_code, visible, sources); !s) return s;
        }
        // A task without a manifest is no error; it just gets no metadata file.
        if (auto manifest = imported.manifests.find(task.task_code); manifest != imported.manifests.end()) {
            if (auto s = write_csv_metadata_xml(folder, task.task_code, manifest->second); !s) return s;
        }
    }
    return ok();
}

}  // namespace

Result<Project> place_setup_doc_project(SetupDocImport imported, const fs::path& root,
                                        const std::vector<std::string>& taken_folders) {
    if (auto s = check_codes(imported.project); !s) return unexpected(s.error());
    auto folder = create_new_folder(root, imported.project.name, taken_folders);
    if (!folder) return unexpected(folder.error());
    if (auto s = write_files(folder.value(), imported); !s) {
        std::error_code ignored;
        // Deleting is recursive, so it happens only when the folder really lies inside the root.
        // Its own errors are ignored, so that the caller sees why the writing failed.
        if (path_is_inside(root, folder.value())) fs::remove_all(folder.value(), ignored);
        return unexpected(s.error());
    }
    // Moved out only now, because write_files still needs the whole import.
    Project project = std::move(imported.project);
    project.export_folder = platform::path_to_utf8(folder.value());
    return project;
}

}  // namespace tolvane::setup_doc
