#include "app/editor_file_actions.h"

#include <mutex>
#include <system_error>

#include "app/editor_actions.h"
#include "app/launch_upload.h"
#include "app/task_list_actions.h"
#include "platform/paths.h"
#include "project/records/mapping_sets.h"
#include "project/records/row_state.h"
#include "project/storage/storage.h"
#include "project/storage/storage_paths.h"
#include "project/storage/task_reload.h"
#include "project/transco/csv_dialect.h"
#include "project/transco/transcoding.h"
#include "project/transco/upload_builder.h"
#include "util/time_text.h"
#include "util/utf8.h"
#include "util/text.h"

namespace tolvane::app {
namespace fs = std::filesystem;

void toggle_setup_doc_task(App& app, std::uint32_t project_id, const std::string& task_code) {
    Project* project = app.find_project(project_id);
    if (project == nullptr) return;
    if (!project->setup_doc_tasks.erase(task_code)) project->setup_doc_tasks.insert(task_code);
    app.settings_dirty = true;
}

bool task_in_setup_doc(const App& app, std::uint32_t project_id, const std::string& task_code) {
    const Project* project = app.find_project(project_id);
    return project != nullptr && project->setup_doc_tasks.contains(task_code);
}

bool upload_button_enabled(const App& app, std::uint32_t project_id, const std::string& task_code) {
    const Project* project = app.find_project(project_id);
    const TaskState* task = find_task(project, task_code);
    return task != nullptr && task_can_upload(*project, *task);
}

std::string upload_button_hint(const App& app, std::uint32_t project_id, const std::string& task_code) {
    const Project* project = app.find_project(project_id);
    const TaskState* task = find_task(project, task_code);
    return app.i18n.t(task != nullptr ? upload_hint_key(*project, *task) : "project.import_task");
}

std::optional<StatusCell> editor_upload_state(const App& app, std::uint32_t project_id, const std::string& task_code) {
    const Project* project = app.find_project(project_id);
    const TaskState* task = find_task(project, task_code);
    if (task == nullptr) return std::nullopt;
    switch (task->import_status.kind) {
    case ImportStatus::Kind::NotExported:
    case ImportStatus::Kind::Exporting:
    case ImportStatus::Kind::Exported: return std::nullopt;
    default: break;
    }
    StatusCell cell = upload_cell(*task, TaskRowTexts::from(app.i18n));
    if (task->import_status.kind != ImportStatus::Kind::Importing) return cell;
    std::optional<std::int64_t> process_id;
    for (const tasks::ImportJob& job : app.import_jobs) {
        if (job.project_id == project_id && job.task_code == task_code && job.process_id) process_id = job.process_id->get();
    }
    cell.text += " \u00b7 ";
    cell.text += process_id ? app.i18n.t_arg("editor.upload_watching", std::to_string(*process_id))
                            : app.i18n.t("editor.upload_sending");
    return cell;
}

void upload_task_from_editor(App& app, std::uint32_t project_id, const std::string& task_code) {
    if (!save_open_business_object(app, project_id, task_code)) return;
    request_task_upload(app, project_id, task_code);
}

void write_target_files(App& app, std::uint32_t project_id, const std::string& task_code) {
    const auto fail = [&](std::string text) { app.set_status(std::move(text), StatusKind::Error); };
    Project* project = app.find_project(project_id);
    if (project == nullptr || !project->export_folder) {
        return fail(app.i18n.t("status.no_export_folder"));
    }
    // The files are built from disk: the edits of the open object go there first.
    if (!save_open_business_object(app, project_id, task_code)) return;
    project = app.find_project(project_id);
    const std::string folder = *project->export_folder;
    if (TaskState* task = find_task(project, task_code)) {
        if (Status reloaded = reload_task_from_disk(*task, folder, mapping_set_selection(*project, *task)); !reloaded)
            return fail(reloaded.error());
    }
    project = app.find_project(project_id);
    if (project == nullptr) return fail(app.i18n.t("status.project_not_found"));
    const TaskState* task = find_task(project, task_code);
    if (task == nullptr) return fail(app.i18n.t("status.task_not_found"));
    const Result<UploadPackage> package =
        build_upload_csvs(*task, mapping_set_selection(*project, *task), read_csv_metadata_xml(folder, task_code));
    if (!package) return fail(package.error());
    const Result<fs::path> written = [&] {
        std::lock_guard writes(*app.task_folder_writes);  // a data load may be replacing the folder
        return write_import_package_dir(folder, task_code, package->files, package->metadata_xml);
    }();
    if (!written) return fail(app.i18n.t("status.target_write_failed"));
    (void)app.desktop->open_path(*written);
}

void open_export_folder(App& app, std::uint32_t project_id, const std::string& task_code) {
    const Project* project = app.find_project(project_id);
    if (project == nullptr || !project->export_folder || !is_safe_path_component(task_code)) return;
    const fs::path dir = task_dir_path(*project->export_folder, task_code);
    std::error_code ignored;
    fs::create_directories(dir, ignored);
    (void)app.desktop->open_path(dir);
}

std::string grid_export_file_name(std::string_view task_code, std::chrono::system_clock::time_point when) {
    return "erp_" + text::letters_and_digits(task_code) + "_" + time_text::format_local(when, "%Y%m%d_%H%M%S") + ".csv";
}

std::string spreadsheet_safe_cell(std::string_view cell) {
    if (!cell.empty()) {
        switch (cell.front()) {
        case '=': case '+': case '-': case '@': case '\t': case '\r': return "'" + std::string(cell);
        default: break;
        }
    }
    return std::string(cell);
}

std::optional<fs::path> export_grid_for_excel(App& app, std::uint32_t project_id, const std::string& task_code,
                                              const std::optional<fs::path>& documents) {
    const Project* project = app.find_project(project_id);
    const TaskState* task = find_task(project, task_code);
    if (task == nullptr || !task->csv_rows) return std::nullopt;
    const CsvRows& rows = *task->csv_rows;
    const std::vector<std::string> headers =
        task->csv_headers && !task->csv_headers->empty()
            ? *task->csv_headers
            : default_column_names(0, rows.empty() ? 0 : rows.front().size());
    CsvRows ticked;
    ticked.share_storage(rows);
    for (std::size_t w = 0; w < rows.size(); ++w)
        if (row_is_visible(task->row_visible, w)) ticked.push_view(rows[w]);
    const TranscodedTable mapped =
        apply_mapping_sets(enabled_mapping_sets(*project, *task, app.editor.selected_bo), headers, ticked);

    CsvRecordWriter writer;
    std::vector<std::string> cells;
    cells.reserve(headers.size());
    for (const std::string& h : headers) cells.push_back(spreadsheet_safe_cell(h));
    writer.append(cells);
    for (const RowView& row : mapped.rows) {
        cells.clear();
        for (std::string_view cell : row) cells.push_back(spreadsheet_safe_cell(cell));
        writer.append(cells);
    }

    const fs::path folder = documents ? *documents / "Tolvane" : fs::path(".");
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    const fs::path file = folder / grid_export_file_name(task_code, std::chrono::system_clock::now());
    if (!write_file_atomic(file, writer.take())) return std::nullopt;
    return file;
}

std::optional<fs::path> export_grid_for_excel(App& app, std::uint32_t project_id, const std::string& task_code) {
    return export_grid_for_excel(app, project_id, task_code, platform::documents_dir());
}

void open_with_shell(App& app, const fs::path& path) { (void)app.desktop->open_path(path); }

// No spreadsheet program is named here: the default handler of ".csv" files is the user's one.
void open_in_excel(App& app, const fs::path& path) { (void)app.desktop->open_path(path); }

}  // namespace tolvane::app
