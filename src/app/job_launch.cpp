#include "app/job_launch.h"

#include <fmt/format.h>

#include "platform/paths.h"
#include "util/text.h"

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

fs::path project_csv_exports_dir(const std::vector<Project>& projects, std::uint32_t project_id, const fs::path& root) {
    const Project* project = nullptr;
    for (const Project& p : projects) {
        if (p.id == project_id) {
            project = &p;
            break;
        }
    }
    if (project != nullptr && project->export_folder && !project->export_folder->empty()) {
        return fs::path(*project->export_folder);
    }
    const std::string base = project != nullptr ? text::folder_name_part(project->name) : std::string("unknown");
    const auto taken = [&](const fs::path& candidate) {
        for (const Project& p : projects) {
            if (p.id != project_id && p.export_folder && fs::path(*p.export_folder).lexically_normal() == candidate.lexically_normal()) {
                return true;
            }
        }
        std::error_code ec;
        return fs::exists(fs::symlink_status(candidate, ec));
    };
    for (std::uint64_t n = 1;; ++n) {
        fs::path candidate = root / (n == 1 ? base : fmt::format("{}_{}", base, n));
        if (project == nullptr || !taken(candidate)) return candidate;
    }
}

}  // namespace tolvane::app
