/*
 * Creates, opens, copies, deletes, exports and imports projects, and edits the connections of the
 * opened one. The functions work on App: they change app.projects and app.views, mark the settings
 * dirty and set the status text that the user sees. An import spans several frames:
 * import_project_action starts a background job with a result slot, collect_project_import polls
 * that slot, and add_imported_project gives the result its ids and puts it in the list. Deleting
 * takes two steps as well, a request that stores the id and a confirmation that acts on it.
 */
#include "app/projects/projects_actions.h"

#include <algorithm>
#include <ctime>
#include <system_error>

#include "app/editor/editor_actions.h"
#include "app/job_launch.h"
#include "app/discovery/launch_discovery.h"
#include "app/text_bounds.h"
#include "logger/logger.h"
#include "platform/paths.h"
#include "project/records/project_ops.h"
#include "project/storage/zip/project_zip.h"
#include "project/storage/storage.h"
#include "util/text.h"
#include "util/utf8.h"
#include "platform/files/utf8_path.h"

namespace tolvane::app {
namespace fs = std::filesystem;

namespace {

// Shared by the export and import dialogs, so that both offer the same kind of file.
const platform::FileFilter kProjectZipFilter{"ERP Project", {"zip"}};

bool counts_as_exported(ImportStatus::Kind kind) {
    using K = ImportStatus::Kind;
    // Leaves out NotExported and Exporting. Failed and unconfirmed uploads count because their
    // task was exported first, and since Imported is included, the exported figure is never below
    // the imported one.
    return kind == K::Exported || kind == K::Importing || kind == K::Imported || kind == K::Error ||
           kind == K::Unconfirmed;
}

// The path as the user reads it; "?" when it is not valid UTF-8.
std::string path_text(const fs::path& path) {
    const std::string text = platform::path_to_utf8(path);
    // The text goes into a status message, which has to be valid UTF-8.
    return utf8::is_valid(text) ? text : std::string("?");
}

}  // namespace

ProjectStats project_stats(const Project& project) {
    // One pass over the tasks: kinds Imported, Error and NotExported give exported 2, imported 1
    // and errors true.
    ProjectStats stats;
    stats.task_count = project.task_states.size();
    for (const TaskState& task : project.task_states) {
        const auto kind = task.import_status.kind;
        if (counts_as_exported(kind)) ++stats.exported;
        if (kind == ImportStatus::Kind::Imported) ++stats.imported;
        if (kind == ImportStatus::Kind::Error) stats.errors = true;
        if (task.has_transcoded_data) stats.transcoded = true;
    }
    return stats;
}

std::string connection_label(const App& app, const std::optional<std::uint32_t>& id) {
    // A project may keep the id of a connection that no longer exists; the search then finds
    // nothing and ends in the same text as no id at all.
    if (id) {
        for (const Connection& c : app.connections) {
            if (c.id == *id) return c.name;
        }
    }
    return app.i18n.t("main.not_assigned");
}

fs::path tolvane_documents_folder() {
    // Only names the folder. It need not exist: export_project_action creates it before its dialog
    // opens, while the import just starts its dialog there.
    const auto documents = platform::documents_dir();
    return documents ? *documents / "Tolvane" : fs::path(".");
}

void open_new_project_form(App& app) {
    app.views.new_project_form.open = true;
    app.views.new_project_form.name.clear();
}

// Uses the same trim that create_project_from_form applies to the stored name, so a name accepted
// here cannot end up empty.
bool new_project_name_valid(const NewProjectForm& form) { return !text::trim(form.name).empty(); }

std::optional<std::uint32_t> create_project_from_form(App& app) {
    if (!new_project_name_valid(app.views.new_project_form)) return std::nullopt;
    // The name is measured as typed, before trimming, so white space around it counts toward the
    // bound.
    if (!texts_within(app, {{"common.input_project_name", app.views.new_project_form.name}}, kNameMaxBytes))
        return std::nullopt;
    // A copy, because close_new_project_form empties the form in the views before the source
    // connection is looked at again below.
    NewProjectForm form = app.views.new_project_form;
    const std::uint32_t id = create_project(app.projects, app.project_id_counter, std::string(text::trim(form.name)));
    if (Project* project = app.find_project(id)) {
        project->source_connection_id = form.source_connection_id;
        project->dest_connection_id = form.dest_connection_id;
    }
    app.settings_dirty = true;
    app.set_status(app.i18n.t("project.created"), StatusKind::Success);
    close_new_project_form(app);
    // Without a source there is nothing to load offerings from: the project just joins the list
    // and the current view stays.
    if (form.source_connection_id) {
        app.views.open_project = id;
        app.views.project_view = ProjectView::Tasks;
        app.views.open_task.reset();
        prefill_task_list_for_project(app, id);
        // Only recorded here; the load itself is started elsewhere from the pending actions.
        app.jobs.pending_auto_actions.load_offerings = id;
    }
    return id;
}

void close_new_project_form(App& app) { app.views.new_project_form = NewProjectForm{}; }

void open_project_from_card(App& app, std::uint32_t project_id) {
    app.views.open_project = project_id;
    app.views.project_view = ProjectView::Dashboard;
    // A task left open from another project would otherwise still be set when this project opens.
    app.views.open_task.reset();
}

std::optional<std::uint32_t> duplicate_project_action(App& app, std::uint32_t project_id) {
    const Project* source = app.find_project(project_id);
    if (source == nullptr) return std::nullopt;
    // Copied before duplicate_project adds to the list, after which `source` may no longer point
    // at the project. The name is needed again for the status text.
    const std::string source_name = source->name;
    const auto copy =
        duplicate_project(app.projects, app.project_id_counter, app.mapping_set_id_counter, app.mapping_rule_id_counter,
                          project_id, app.i18n.t_arg("project.copy_name", source_name));
    if (!copy) return std::nullopt;
    app.views.open_project = *copy;
    app.views.project_view = ProjectView::Tasks;
    app.views.open_task.reset();
    app.settings_dirty = true;
    app.set_status(app.i18n.t_arg("project.duplicated", source_name), StatusKind::Success);
    return copy;
}

// One id is held, so a second request before the confirmation replaces the first.
void request_project_delete(App& app, std::uint32_t project_id) { app.views.project_pending_delete = project_id; }

void confirm_project_delete(App& app) {
    if (!app.views.project_pending_delete) return;
    const std::uint32_t id = *app.views.project_pending_delete;
    const Project* project = app.find_project(id);
    // Taken before the erase, which ends the life of the project that the pointer refers to. If
    // the project is already gone the name is empty and the erase removes nothing, but the request
    // is still cleared.
    const std::string name = project ? project->name : std::string();
    std::erase_if(app.projects, [id](const Project& p) { return p.id == id; });
    app.views.project_pending_delete.reset();
    app.settings_dirty = true;
    app.set_status(app.i18n.t_arg("project.project_deleted", name), StatusKind::Info);
}

void cancel_project_delete(App& app) { app.views.project_pending_delete.reset(); }

std::string export_file_name(const std::string& project_name, std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    // Fills the local `utc`, unlike gmtime, whose result lives in a buffer shared by the whole
    // process. The date is UTC, so around midnight it can differ from the user's own calendar day.
    gmtime_r(&seconds, &utc);
    char date[16] = {};
    // 5 March 2024 gives 20240305: eight digits and the closing null, well inside the 16 bytes.
    std::strftime(date, sizeof date, "%Y%m%d", &utc);
    return text::folder_name_part(project_name) + "_" + date + ".zip";
}

void export_project_action(App& app, std::uint32_t project_id, std::chrono::system_clock::time_point now) {
    const Project* project = app.find_project(project_id);
    if (project == nullptr) return;
    const fs::path start = tolvane_documents_folder();
    std::error_code ignored;
    // A failure is ignored because the folder is just where the dialog starts; the user can still
    // choose another place.
    fs::create_directories(start, ignored);
    platform::SaveFileRequest request{app.i18n.t("project.export_project"), start, export_file_name(project->name, now),
                                      kProjectZipFilter};
    const auto path = app.desktop->save_file(request);
    if (!path) return;
    // The dialog is modal, but the project is looked up again rather than trusted across it.
    project = app.find_project(project_id);
    if (project == nullptr) return;
    // The lambda bounds the life of `pending`: it is made before the first byte is written and
    // destroyed once the export has returned, before the result is reported.
    Result<void, AppError> written = [&] {
        const PendingWrite pending(pending_writes_journal(),
                                   *path);  // a kill mid-write leaves nothing at the next start
        return export_project_zip(*project, *path);
    }();
    if (written) {
        app.set_status(app.i18n.t_arg("project.project_exported", path_text(*path)), StatusKind::Success);
    } else {
        app.set_status(app.i18n.labelled(app.i18n.t("project.export_failed"), written.error().detail),
                       StatusKind::Error);
    }
}

void import_project_action(App& app, const fs::path& csv_exports_dir) {
    // The slot is set from the launch until collect_project_import takes the result, so its
    // presence is what keeps a second import from starting.
    if (app.jobs.project_import_slot) {
        app.set_status(app.i18n.t("project.import_running"), StatusKind::Info);
        return;
    }
    platform::OpenFileRequest request{app.i18n.t("project.import_project"), tolvane_documents_folder(),
                                      kProjectZipFilter};
    const auto path = app.desktop->open_file(request);
    if (!path) return;
    // The folders in use are all the job needs to know of the other projects.
    std::vector<Project> folders;
    // Only ids and export folders are copied. The job then owns its list and reads nothing of
    // app.projects, which the window may change while the archive is being unpacked.
    folders.reserve(app.projects.size());
    for (const Project& p : app.projects) {
        Project only_folder;
        only_folder.id = p.id;
        only_folder.export_folder = p.export_folder;
        folders.push_back(std::move(only_folder));
    }
    auto slot = tasks::make_job_slot<Project>();
    // Reading, checking and unpacking a large archive takes a while: the window stays live.
    app.runtime->spawn_blocking([slot, file = *path, csv_exports_dir, folders = std::move(folders),
                                 id = app.project_id_counter, hook = app.jobs.step_hook](std::stop_token) {
        tasks::fill_or_error(*slot, "import the project", [&] {
            tasks::reach(hook, "project_import.start");
            auto imported = read_project_zip(file);
            if (!imported) return slot->put_error(imported.error().detail);
            auto placed = place_imported_project(std::move(imported).value(), csv_exports_dir, folders, id);
            if (!placed) return slot->put_error(placed.error());
            slot->put_value(std::move(placed).value());
        });
    });
    // The job holds its own handle to the slot, so even a result that arrives before this line is
    // kept for the next collection.
    app.jobs.project_import_slot = std::move(slot);
}

void collect_project_import(App& app) {
    if (!app.jobs.project_import_slot) return;
    // Gives nothing while the job still runs, and the next call asks again.
    auto outcome = app.jobs.project_import_slot->take();
    if (!outcome) return;
    // Cleared before the outcome is examined, so that a failed import also makes room for the next
    // one.
    app.jobs.project_import_slot.reset();
    if (!*outcome) {
        app.set_status(app.i18n.labelled(app.i18n.t("project.import_failed"), outcome->error()), StatusKind::Error);
        return;
    }
    add_imported_project(app, std::move(*outcome).value(), "project.project_imported");
}

namespace {

// A folder that a load filled names its project from now on, so that it stays the project's own
// data even after the project is deleted.
void claim_loaded_folder(const Project& project) {
    if (!project.export_folder) return;
    const fs::path marker =
        platform::path_from_utf8(*project.export_folder) / platform::path_from_utf8(kFolderMarkerName);
    std::optional<ByteString> held = read_file_bytes(marker);
    // Only a marker that still holds exactly the loading text is replaced. A missing, unreadable
    // or different marker is left as it is, so a folder already named for a project keeps that
    // name.
    if (!held || std::string_view(reinterpret_cast<const char*>(held->data()), held->size()) != kLoadingMarkerText)
        return;
    const std::string text = folder_marker_text(project);
    // A failed write is logged and nothing more: the project is still added by the caller.
    if (Status written = write_file_atomic(marker, ByteString(text.begin(), text.end())); !written)
        LOG_WARN("tolvane_setup::app", "Cannot mark {} as the folder of project {}: {}", *project.export_folder,
                 project.name, written.error());
}

}  // namespace

void add_imported_project(App& app, Project project, const char* success_key) {
    // The id is taken only once the project is placed: a failed import moves no counter.
    project.id = app.project_id_counter++;
    renumber_imported_mapping_ids(project, app.mapping_set_id_counter, app.mapping_rule_id_counter);
    // Kept because the project is moved into the list before the status text is built.
    const std::string name = project.name;
    claim_loaded_folder(project);
    app.projects.push_back(std::move(project));
    // Saved without the usual delay: until then a restart would not list the project, and its
    // folder would stay on disk with no project to show it.
    app.save_settings_soon();
    app.set_status(app.i18n.t_arg(success_key, name), StatusKind::Success);
}

void close_open_project(App& app) {
    // Closing the project from its header also leaves the task editor: its edits are kept.
    if (app.views.open_project && app.views.open_task) leave_task_editor(app, *app.views.open_project);
    app.views.open_project.reset();
    app.views.open_task.reset();
    app.views.task_list.task_module_filter.reset();
    app.settings_dirty = true;
}

void swap_project_connections(App& app, std::uint32_t project_id) {
    Project* project = app.find_project(project_id);
    // A swap could give a setup-document project a source, which choose_project_connection refuses
    // to set as well.
    if (project == nullptr || project->is_setup_doc) return;
    std::swap(project->source_connection_id, project->dest_connection_id);
    app.settings_dirty = true;
}

void choose_project_connection(App& app, std::uint32_t project_id, bool source,
                               const std::optional<std::uint32_t>& choice) {
    Project* project = app.find_project(project_id);
    if (project == nullptr) return;
    if (source && project->is_setup_doc) return;
    auto& side = source ? project->source_connection_id : project->dest_connection_id;
    // Choosing the same entry again neither marks the settings dirty nor queues a load.
    if (side == choice) return;
    // Read before the assignment, which overwrites the answer.
    const bool had_none = !side.has_value();
    side = choice;
    app.settings_dirty = true;
    // Going from none to connection 7 on a provisional list queues the load; going from 7 to 9
    // does not, nor does a change of destination.
    if (source && project->task_list_provisional && had_none && choice) {
        app.jobs.pending_auto_actions.load_offerings = project_id;
    }
}

}  // namespace tolvane::app
