/*
 * Settles what a launch needs before its job starts: the credentials of a project's source, and a
 * folder on disk that belongs to that project alone. The folder path is computed first without
 * creating anything; prepare_project_data_folder then creates the folder, puts a marker text in it
 * and records the path in the project. The same marker text is read back when a candidate folder
 * already exists, so a project recognises a folder it made but did not get to record. The clean-up
 * at start relies on those recorded paths as well, and does nothing when the settings that hold
 * them were not read.
 */
#include "app/job_launch.h"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <system_error>

#include "logger/logger.h"
#include "platform/paths.h"
#include "project/storage/storage.h"
#include "util/text.h"
#include "platform/files/utf8_path.h"

namespace tolvane::app {
namespace fs = std::filesystem;

Result<ConnectionCredentials, std::string> resolve_project_source(const App& app, std::uint32_t project_id) {
    const Project* project = app.find_project(project_id);
    if (project == nullptr) return unexpected(std::string("Project not found"));
    if (!project->source_connection_id) return unexpected(std::string("No source connection selected"));
    return connection_credentials(app.connections, *project->source_connection_id, app.credential_key);
}

fs::path csv_exports_root() {
    const auto config = platform::config_dir();
    return (config ? *config : fs::path(".")) / "csv_exports";
}

namespace {

// The whole file is compared byte for byte, and binary mode keeps line ends as they were written.
// A marker that cannot be opened counts as another maker's, so the folder is left alone.
bool made_by(const fs::path& folder, const Project& project) {
    std::ifstream in(folder / platform::path_from_utf8(kFolderMarkerName), std::ios::binary);
    if (!in) return false;
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    return text == folder_marker_text(project);
}

}  // namespace

// Only the id and the creation time go in, so renaming a project does not cut it off from a folder
// it has already marked.
std::string folder_marker_text(const Project& project) { return project_marker_text(project.id, project.created_at); }

fs::path project_csv_exports_dir(const std::vector<Project>& projects, std::uint32_t project_id, const fs::path& root) {
    const Project* project = nullptr;
    for (const Project& p : projects) {
        if (p.id == project_id) {
            project = &p;
            break;
        }
    }
    // An empty recorded path counts as none; the project then gets a computed folder like a new
    // one.
    if (project != nullptr && project->export_folder && !project->export_folder->empty()) {
        return platform::path_from_utf8(*project->export_folder);
    }
    const std::string base = project != nullptr ? text::folder_name_part(project->name) : std::string("unknown");
    // A candidate is taken when another project records it, even if it is not on disk, or when
    // something on disk has that path and is not this project's marked folder. Paths are compared
    // in normal form, so "a/./b" equals "a/b". The lambda dereferences `project`, so it must not
    // be called for an unknown id.
    const auto taken = [&](const fs::path& candidate) {
        for (const Project& p : projects) {
            if (p.id != project_id && p.export_folder &&
                platform::path_from_utf8(*p.export_folder).lexically_normal() == candidate.lexically_normal()) {
                return true;
            }
        }
        std::error_code ec;
        // symlink_status looks at the link itself: a dangling link still occupies the name, and a
        // link to a directory is not accepted as the project's own folder.
        if (!fs::exists(fs::symlink_status(candidate, ec))) return false;
        return !(fs::is_directory(fs::symlink_status(candidate, ec)) && made_by(candidate, *project));
    };
    // The first try has no number. With base "Sales", if Sales belongs to another project and
    // Sales_2 is free, the result is root/Sales_2. For an unknown id the null test comes first and
    // returns root/unknown without calling `taken`.
    for (std::uint64_t n = 1;; ++n) {
        fs::path candidate = root / platform::path_from_utf8(n == 1 ? base : fmt::format("{}_{}", base, n));
        if (project == nullptr || !taken(candidate)) return candidate;
    }
}

fs::path pending_writes_journal() {
    const auto config = platform::config_dir();
    return (config ? *config : fs::path(".")) / "pending_writes";
}

void remove_leftovers_at_start(const App& app, SettingsOrigin origin, const fs::path& root, const fs::path& journal) {
    // Without the user's settings no folder's owner is known: what looks unfinished may be the
    // data of a project those settings held. Nothing is touched until settings are read again.
    if (origin != SettingsOrigin::File) {
        LOG_INFO("tolvane_setup::app", "Start-up tidy-up skipped: the settings file was {}, so nothing is removed",
                 origin == SettingsOrigin::Missing ? "missing" : "set aside");
        return;
    }
    std::vector<std::string> recorded;
    for (const Project& p : app.projects)
        if (p.export_folder) recorded.push_back(*p.export_folder);
    // The three passes share one record, and none of them is skipped because an earlier one
    // reported errors. Removals and errors are logged together afterwards.
    LeftoversRemoved out;
    remove_leftover_folders(root, recorded, out);
    for (const std::string& folder : recorded) remove_leftover_staging(platform::path_from_utf8(folder), out);
    remove_leftover_writes(journal, out);
    for (const RemovedLeftover& removed : out.removed)
        LOG_INFO("tolvane_setup::app", "Removed {}: {}", platform::path_to_utf8(removed.path), removed.why);
    for (const std::string& error : out.errors)
        LOG_WARN("tolvane_setup::app", "Interrupted work left behind: {}", error);
}

fs::path prepare_project_data_folder(App& app, std::uint32_t project_id, const fs::path& root) {
    const fs::path folder = project_csv_exports_dir(app.projects, project_id, root);
    Project* project = app.find_project(project_id);
    std::error_code ec;
    // An unknown id or a folder already recorded needs no claim: the directory is made if missing,
    // with no marker and no change to the settings.
    if (project == nullptr || (project->export_folder && !project->export_folder->empty())) {
        fs::create_directories(folder, ec);
        return folder;
    }
    // The parents are made separately because create_directory makes one level only, and its
    // result has to tell whether this call made the project's own folder.
    fs::create_directories(folder.parent_path(), ec);
    // The marker goes in before the project records the folder: a kill between the two leaves
    // a folder that the next launch still knows as this project's.
    if (fs::create_directory(folder, ec) || !fs::exists(folder / platform::path_from_utf8(kFolderMarkerName), ec)) {
        const std::string text = folder_marker_text(*project);
        if (Status written = write_file_atomic(folder / platform::path_from_utf8(kFolderMarkerName),
                                               ByteString(text.begin(), text.end()));
            !written)
            LOG_WARN("tolvane_setup::app", "Cannot mark {} as the folder of project {}: {}",
                     platform::path_to_utf8(folder), project->name, written.error());
    }
    // The folder is recorded even when the marker could not be written; that failure is only
    // logged, and from here on the recorded path decides.
    project->export_folder = platform::path_to_utf8(folder);
    app.save_settings_soon();
    return folder;
}

}  // namespace tolvane::app
