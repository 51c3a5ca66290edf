/*
 * Runs the export of a project to a setup workbook and the import of a project from one, both as
 * background jobs. The button actions check that a job may start and ask for a path, then call the
 * launchers, which pass the job its inputs by value and leave a slot in app.jobs. The filled slot
 * is both the sign that a job is being followed and the channel its outcome comes back through.
 * The collect functions are meant to be called repeatedly: they return at once until an outcome is
 * there, then clear the slot and report.
 */
#include "app/setup_docs/setup_doc_actions.h"

#include <algorithm>
#include <utility>

#include "app/job_launch.h"
#include "app/projects/projects_actions.h"
#include "app/settings_actions.h"
#include "logger/logger.h"
#include "platform/paths.h"
#include "tasks/setup_doc.h"
#include "util/utf8.h"

namespace tolvane::app {
namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "tolvane_setup::app::polling";
const platform::FileFilter kExcelFilter{"Excel", {"xlsx"}};

// Packs red, green and blue into one number, red highest: "2E5395" becomes 0x2E5395. A text that
// parse_hex_color refuses gives the fallback.
std::uint32_t colour_or(const std::string& text, std::uint32_t fallback) {
    if (auto rgb = parse_hex_color(text)) return (std::uint32_t(rgb->r) << 16) | (std::uint32_t(rgb->g) << 8) | rgb->b;
    return fallback;
}

fs::path dialog_folder() {
    const auto documents = platform::documents_dir();
    return documents ? *documents : fs::path(".");
}

// A path may hold bytes that are not valid UTF-8; those are decoded with losses so that the log
// and the status line get valid text. The result is for display, not for opening the file.
std::string path_text(const std::string& path) { return utf8::is_valid(path) ? path : utf8::decode_lossy(path); }

}  // namespace

// The fallbacks are the setup_doc constants, while the swatches of the settings fall back on
// kDefaultDocColours; a new default has to be entered in both.
setup_doc::SetupDocColors setup_doc_colors(const App& app) {
    const AppSettings& s = app.settings_manager.settings;
    return {colour_or(s.setup_doc_color_primary, setup_doc::kDefaultPrimary),
            colour_or(s.setup_doc_color_secondary, setup_doc::kDefaultSecondary),
            colour_or(s.setup_doc_color_header, setup_doc::kDefaultHeader)};
}

void generate_setup_doc_action(App& app, std::uint32_t project_id) {
    const Project* project = app.find_project(project_id);
    std::vector<std::string> codes;
    if (project != nullptr) codes.assign(project->setup_doc_tasks.begin(), project->setup_doc_tasks.end());
    // An unknown project leaves the list empty as well, so past this check `project` is known to
    // be non-null and its name can be used for the file.
    if (codes.empty()) {
        app.set_status(app.i18n.t("setup_doc.no_selection"), StatusKind::Warning);
        return;
    }
    // Asked before the dialog opens, so that nobody picks a file for an export that would then be
    // refused. start_setup_doc_export tests it again for callers that come without a dialog.
    if (app.jobs.setup_doc_export_slot) {
        app.set_status(app.i18n.t("setup_doc.export_running"), StatusKind::Warning);
        return;
    }
    // Sorted so that the order handed to the export depends on the codes alone, not on how
    // setup_doc_tasks iterates.
    std::sort(codes.begin(), codes.end());
    platform::SaveFileRequest request{app.i18n.t("setup_doc.save_title"), dialog_folder(), project->name + ".xlsx",
                                      kExcelFilter};
    const auto path = app.desktop->save_file(request);
    if (!path) return;
    start_setup_doc_export(app, project_id, *path, codes);
}

void load_setup_doc_action(App& app, const fs::path& csv_exports_dir) {
    if (app.jobs.setup_doc_import_slot) {
        app.set_status(app.i18n.t("setup_doc.load_running"), StatusKind::Warning);
        return;
    }
    platform::OpenFileRequest request{app.i18n.t("setup_doc.load_title"), dialog_folder(), kExcelFilter};
    const auto path = app.desktop->open_file(request);
    if (!path) return;
    start_setup_doc_import(app, *path, csv_exports_dir);
}

void start_setup_doc_export(App& app, std::uint32_t project_id, const fs::path& target,
                            const std::vector<std::string>& task_codes) {
    const Project* project = app.find_project(project_id);
    if (project == nullptr) {
        app.set_status(app.i18n.t("status.project_not_found"), StatusKind::Error);
        return;
    }
    if (app.jobs.setup_doc_export_slot) {
        app.set_status(app.i18n.t("setup_doc.export_running"), StatusKind::Warning);
        return;
    }
    // Everything the job needs is gathered here, on the calling side, because the worker is given
    // no access to App.
    tasks::SetupDocExportInput input{*project,
                                     app.jobs.setup_doc_client,
                                     app.settings_manager.settings.logo_path,
                                     target,
                                     task_codes,
                                     setup_doc_colors(app),
                                     app.jobs.step_hook};
    auto slot = tasks::make_job_slot<std::string>();
    auto progress = std::make_shared<setup_doc::SetupDocProgress>();
    // The worker gets its own handles to the slot and the progress, while App keeps the others:
    // one side fills them, the other polls. `slot` must therefore be captured by copy here, before
    // it is moved into App below.
    app.runtime->spawn_blocking(
        [input = std::move(input), slot, progress, journal = pending_writes_journal()](std::stop_token) {
            const PendingWrite pending(journal, input.target);  // a kill mid-write leaves nothing at the next start
            tasks::setup_doc_export_job(input, *progress, slot);
        });
    // From here on a second export is refused, until collect_setup_doc_export clears the slot.
    app.jobs.setup_doc_export_slot = SetupDocExportJob{std::move(slot), project_id, std::move(progress)};
}

void start_setup_doc_import(App& app, const fs::path& path, const fs::path& csv_exports_dir) {
    // A second load would be followed in place of the first, whose new folder nobody then adds.
    if (app.jobs.setup_doc_import_slot) {
        app.set_status(app.i18n.t("setup_doc.load_running"), StatusKind::Warning);
        return;
    }
    // The folder names already used by projects are copied out now, since the job runs beside the
    // frame and must not walk app.projects.
    std::vector<std::string> taken;
    for (const Project& p : app.projects) {
        if (p.export_folder) taken.push_back(*p.export_folder);
    }
    auto slot = tasks::make_job_slot<Project>();
    app.runtime->spawn_blocking(
        [path, csv_exports_dir, taken = std::move(taken), slot, hook = app.jobs.step_hook](std::stop_token) {
            tasks::setup_doc_import_job(path, csv_exports_dir, taken, slot, hook);
        });
    app.jobs.setup_doc_import_slot = std::move(slot);
}

void collect_setup_doc_export(App& app) {
    if (!app.jobs.setup_doc_export_slot) return;
    // Empty while the job is still running; the slot then stays in place and the next call asks
    // again.
    auto outcome = app.jobs.setup_doc_export_slot->slot->take();
    if (!outcome) return;
    // The outcome has already been taken out, so the slot can go before the result is reported.
    // Success and failure both pass here, and either way a new export can start.
    app.jobs.setup_doc_export_slot.reset();
    if (outcome->has_value()) {
        const std::string path = path_text(outcome->value());
        LOG_INFO(kTarget, "Setup document exported to {}", path);
        app.set_status(app.i18n.t_arg("setup_doc.export_success", path), StatusKind::Success);
    } else {
        LOG_WARN(kTarget, "Setup document export failed: {}", outcome->error());
        app.set_status(app.i18n.labelled(app.i18n.t("setup_doc.export_failed"), outcome->error()), StatusKind::Error);
    }
}

void collect_setup_doc_import(App& app) {
    if (!app.jobs.setup_doc_import_slot) return;
    auto outcome = app.jobs.setup_doc_import_slot->take();
    if (!outcome) return;
    // Cleared ahead of the failure branch, so that a failed load does not block the next one.
    app.jobs.setup_doc_import_slot.reset();
    if (!outcome->has_value()) {
        LOG_WARN(kTarget, "Setup document import failed: {}", outcome->error());
        app.set_status(app.i18n.labelled(app.i18n.t("setup_doc.import_failed"), outcome->error()), StatusKind::Error);
        return;
    }
    add_imported_project(app, std::move(*outcome).value(), "setup_doc.import_success");
}

std::optional<setup_doc::SetupDocProgress::Snapshot> setup_doc_export_progress(const App& app) {
    // The progress row goes away when collect_setup_doc_export clears the slot, which can be a
    // little after the job has finished.
    if (!app.jobs.setup_doc_export_slot) return std::nullopt;
    return app.jobs.setup_doc_export_slot->progress->snapshot();
}

}  // namespace tolvane::app
