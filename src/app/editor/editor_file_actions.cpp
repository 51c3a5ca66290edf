/*
 * Serves the task editor's file work: the setup-document mark, the upload button and its state,
 * writing a task's target files, and exporting the grid as CSV. The two writing actions share one
 * pattern: the UI thread copies what is needed out of App, a worker fills a job slot, and
 * collect_editor_file_jobs later takes the result, clears the slot and opens what was written.
 * App.jobs.file_jobs holds one job of each kind, and an occupied place refuses a second start.
 * Uploads and target files are built from disk, so both first go through
 * write_open_business_object; the grid export works from the rows in memory.
 */
#include "app/editor/editor_file_actions.h"

#include <mutex>
#include <system_error>

#include "app/editor/editor_actions.h"
#include "app/file_jobs.h"
#include "app/upload/launch_upload.h"
#include "app/projects/task_list_actions.h"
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
#include "platform/files/utf8_path.h"

namespace tolvane::app {
namespace fs = std::filesystem;

// Erase returns how many codes it removed: 1 means the task was marked and is now unmarked, 0
// means it was absent and is inserted. Either way the set changed, so the settings are marked for
// saving.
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

// A found task implies a found project, which is why *project is read here, and in the functions
// below, without a check of its own.
bool upload_button_enabled(const App& app, std::uint32_t project_id, const std::string& task_code) {
    const Project* project = app.find_project(project_id);
    const TaskState* task = find_task(project, task_code);
    return task != nullptr && task_can_upload(*project, *task);
}

// Without a task there is nothing to ask upload_hint_key about, so the general import text is
// shown.
std::string upload_button_hint(const App& app, std::uint32_t project_id, const std::string& task_code) {
    const Project* project = app.find_project(project_id);
    const TaskState* task = find_task(project, task_code);
    return app.i18n.t(task != nullptr ? upload_hint_key(*project, *task) : "project.import_task");
}

std::optional<StatusCell> editor_upload_state(const App& app, std::uint32_t project_id, const std::string& task_code) {
    const Project* project = app.find_project(project_id);
    const TaskState* task = find_task(project, task_code);
    if (task == nullptr) return std::nullopt;
    // Before an upload has begun there is no state to show. Every other kind gets the cell that
    // upload_cell builds, and only Importing goes on to the suffix below.
    switch (task->import_status.kind) {
        case ImportStatus::Kind::NotExported:
        case ImportStatus::Kind::Exporting:
        case ImportStatus::Kind::Exported:
            return std::nullopt;
        default:
            break;
    }
    StatusCell cell = upload_cell(*task, TaskRowTexts::from(app.i18n));
    if (task->import_status.kind != ImportStatus::Kind::Importing) return cell;
    // Stays empty until a job of this task has a process id, and the text then says the upload is
    // still being sent. The loop does not stop at a match, so with several jobs the last one that
    // has an id is shown.
    std::optional<std::int64_t> process_id;
    for (const tasks::ImportJob& job : app.jobs.import_jobs) {
        if (job.project_id == project_id && job.task_code == task_code && job.process_id)
            process_id = job.process_id->get();
    }
    cell.text += " \u00b7 ";
    cell.text += process_id ? app.i18n.t_arg("editor.upload_watching", std::to_string(*process_id))
                            : app.i18n.t("editor.upload_sending");
    return cell;
}

// When a change is not on disk the upload is not requested; write_open_business_object has then
// already set the Error status.
void upload_task_from_editor(App& app, std::uint32_t project_id, const std::string& task_code) {
    if (!write_open_business_object(app, project_id, task_code)) return;
    request_task_upload(app, project_id, task_code);
}

void write_target_files(App& app, std::uint32_t project_id, const std::string& task_code) {
    const auto fail = [&](std::string text) { app.set_status(std::move(text), StatusKind::Error); };
    Project* project = app.find_project(project_id);
    if (project == nullptr || !project->export_folder) {
        return fail(app.i18n.t("status.no_export_folder"));
    }
    // Checked before the table is written, so a refused click costs no wait for the queued writes.
    if (app.jobs.file_jobs.target_files) {
        app.set_status(app.i18n.t("editor.file_busy"), StatusKind::Warning);
        return;
    }
    // The files are built from disk: the edits of the open object go there first.
    if (!write_open_business_object(app, project_id, task_code)) return;
    // Project and task are looked up afresh after the write instead of relying on the pointer from
    // before it.
    project = app.find_project(project_id);
    if (project == nullptr) return fail(app.i18n.t("status.project_not_found"));
    const TaskState* live = find_task(project, task_code);
    if (live == nullptr) return fail(app.i18n.t("status.task_not_found"));
    // The job reads the task's files into a task of its own: only the records that reading them
    // needs are copied, never the table.
    TaskState task;
    task.task_code = live->task_code;
    task.task_name = live->task_name;
    task.is_setup_doc = live->is_setup_doc;
    task.enabled_mapping_set_ids = live->enabled_mapping_set_ids;
    MappingSetSelection selection = mapping_set_selection(*project, *live);
    const fs::path folder = platform::path_from_utf8(*project->export_folder);
    auto slot = tasks::make_job_slot<fs::path>();
    // The worker gets copies or shared handles and never touches App, which belongs to the UI
    // thread. That is also why the failure text is translated here. The lambda is mutable because
    // the reload fills its own task.
    app.runtime->spawn_blocking([slot, task = std::move(task), selection = std::move(selection), folder,
                                 writes = app.jobs.task_folder_writes,
                                 write_failed = app.i18n.t("status.target_write_failed")](std::stop_token) mutable {
        run_file_job(*slot, "write the target files", [&] {
            if (Status reloaded = reload_task_from_disk(task, folder, selection); !reloaded)
                return slot->put_error(reloaded.error());
            const Result<UploadPackage> package =
                build_upload_csvs(task, selection, read_csv_metadata_xml(folder, task.task_code));
            if (!package) return slot->put_error(package.error());
            // The inner lambda limits the lock to the folder write: building the package before it
            // and filling the slot after it do not hold up other writers.
            const Result<fs::path> written = [&] {
                std::lock_guard lock(*writes);  // a data load may be replacing the folder
                return write_import_package_dir(folder, task.task_code, package->files, package->metadata_xml);
            }();
            // The user sees the translated text; the error held in written is not passed on.
            if (!written) return slot->put_error(write_failed);
            slot->put_value(*written);
        });
    });
    // Filling this place is what makes the next click report busy, until collect_target_files
    // resets it.
    app.jobs.file_jobs.target_files = TargetFilesJob{std::move(slot), project_id, task_code};
    app.set_status(app.i18n.t("editor.writing_target"), StatusKind::Info);
}

// The task code becomes part of a path, so one that fails is_safe_path_component ends the call
// before any folder is created. The folder is created first so that a task without files yet still
// has something to open; a failure to create it is ignored.
void open_export_folder(App& app, std::uint32_t project_id, const std::string& task_code) {
    const Project* project = app.find_project(project_id);
    if (project == nullptr || !project->export_folder || !is_safe_path_component(task_code)) return;
    const fs::path dir = task_dir_path(platform::path_from_utf8(*project->export_folder), task_code);
    std::error_code ignored;
    fs::create_directories(dir, ignored);
    (void)app.desktop->open_path(dir);
}

// The time is local and to the second: 14:07:09 ends the name in "_140709.csv". Two exports of one
// task within the same second therefore get the same name.
std::string grid_export_file_name(std::string_view task_code, std::chrono::system_clock::time_point when) {
    return "erp_" + text::letters_and_digits(task_code) + "_" + time_text::format_local(when, "%Y%m%d_%H%M%S") + ".csv";
}

// Spreadsheet programs may read a cell starting with one of these characters as a formula, so an
// apostrophe is put in front to keep it text. Only the first character counts: "=1+2" becomes
// "'=1+2" and "-5" becomes "'-5", while "a=1" and an empty cell stay as they are.
std::string spreadsheet_safe_cell(std::string_view cell) {
    if (!cell.empty()) {
        switch (cell.front()) {
            case '=':
            case '+':
            case '-':
            case '@':
            case '\t':
            case '\r':
                return "'" + std::string(cell);
            default:
                break;
        }
    }
    return std::string(cell);
}

// Runs on the worker and reads nothing but its input. Hidden rows are dropped before the mapping,
// so with rows 0, 1 and 2 and row 1 hidden, only 0 and 2 are mapped and written. If no row is
// visible the file holds just the header record.
std::optional<fs::path> write_grid_export(const GridExportInput& input) {
    const CsvRows& rows = input.rows;
    CsvRows ticked;
    // The rows are added below as views, not copies, so the storage they point into is shared
    // first.
    ticked.share_storage(rows);
    for (std::size_t w = 0; w < rows.size(); ++w)
        if (row_is_visible(input.row_visible, w)) ticked.push_view(rows[w]);
    const TranscodedTable mapped = apply_mapping_sets(input.sets, input.headers, ticked);

    CsvRecordWriter writer;
    std::vector<std::string> cells;
    cells.reserve(input.headers.size());
    for (const std::string& h : input.headers) cells.push_back(spreadsheet_safe_cell(h));
    writer.append(cells);
    // The prefix is applied after the mapping, so a replacement value that starts with "=" gets it
    // too.
    for (const RowView& row : mapped.rows) {
        cells.clear();
        for (std::string_view cell : row) cells.push_back(spreadsheet_safe_cell(cell));
        writer.append(cells);
    }

    // The error needs no check here: if the folder is missing, the write below fails and gives
    // nullopt.
    std::error_code ignored;
    fs::create_directories(input.folder, ignored);
    const fs::path file = input.folder / platform::path_from_utf8(
                                             grid_export_file_name(input.task_code, std::chrono::system_clock::now()));
    if (!write_file_atomic(file, writer.take())) return std::nullopt;
    return file;
}

// True only when a job was started. A missing task or one without rows in memory gives false
// silently; a running export gives false with a warning.
bool start_grid_export(App& app, std::uint32_t project_id, const std::string& task_code, GridExportOpen open,
                       const std::optional<fs::path>& documents) {
    const Project* project = app.find_project(project_id);
    const TaskState* task = find_task(project, task_code);
    if (task == nullptr || !task->csv_rows) return false;
    if (app.jobs.file_jobs.grid_export) {
        app.set_status(app.i18n.t("editor.file_busy"), StatusKind::Warning);
        return false;
    }
    // A snapshot for the worker: the grid can be edited or the task left while the export runs.
    auto input = std::make_shared<GridExportInput>();
    input->rows = *task->csv_rows;
    input->row_visible = task->row_visible;
    // Missing and empty headers are treated alike: names are generated for as many columns as the
    // first row has cells, and for none when there are no rows.
    input->headers = task->csv_headers && !task->csv_headers->empty()
                         ? *task->csv_headers
                         : default_column_names(0, input->rows.empty() ? 0 : input->rows.front().size());
    input->sets = enabled_mapping_sets(*project, *task, app.views.editor.selected_bo);
    input->task_code = task_code;
    // Without a documents folder the file goes to the current directory.
    input->folder = documents ? *documents / "Tolvane" : fs::path(".");
    auto slot = tasks::make_job_slot<fs::path>();
    app.runtime->spawn_blocking([slot, input](std::stop_token) {
        run_file_job(*slot, "write the grid for the spreadsheet program", [&] {
            if (auto file = write_grid_export(*input)) {
                slot->put_value(*file);
            } else {
                slot->put_error("Cannot write the file in " + platform::path_to_utf8(input->folder));
            }
        });
    });
    app.jobs.file_jobs.grid_export = GridExportJob{std::move(slot), open};
    app.set_status(app.i18n.t("editor.exporting_grid"), StatusKind::Info);
    return true;
}

// The usual entry: it supplies the platform's documents folder, which the overload above takes as
// a parameter.
bool start_grid_export(App& app, std::uint32_t project_id, const std::string& task_code, GridExportOpen open) {
    return start_grid_export(app, project_id, task_code, open, platform::documents_dir());
}

namespace {

void collect_target_files(App& app) {
    if (!app.jobs.file_jobs.target_files) return;
    auto outcome = app.jobs.file_jobs.target_files->slot->take();
    if (!outcome) return;
    // The outcome is already held locally, so the place is freed first, and a new job can start
    // whether this one succeeded or failed.
    app.jobs.file_jobs.target_files.reset();
    if (!outcome->has_value()) {
        app.set_status(outcome->error(), StatusKind::Error);
        return;
    }
    clear_status_if(app, app.i18n.t("editor.writing_target"));
    (void)app.desktop->open_path(outcome->value());
}

void collect_grid_export(App& app) {
    if (!app.jobs.file_jobs.grid_export) return;
    auto outcome = app.jobs.file_jobs.grid_export->slot->take();
    if (!outcome) return;
    // Read before the reset below destroys the job that holds it.
    const GridExportOpen open = app.jobs.file_jobs.grid_export->open;
    app.jobs.file_jobs.grid_export.reset();
    // Cleared before the outcome is looked at, so a failed export does not leave the progress
    // message standing.
    clear_status_if(app, app.i18n.t("editor.exporting_grid"));
    if (!outcome->has_value()) {
        // Nothing is opened, and no message: the reason goes to the log.
        LOG_WARN("tolvane_setup::app", "Grid export not written: {}", outcome->error());
        return;
    }
    if (open == GridExportOpen::Spreadsheet) {
        open_in_excel(app, outcome->value());
    } else {
        open_with_shell(app, outcome->value());
    }
}

}  // namespace

// Neither step waits: each returns at once when it has no job or its slot is still empty, so a
// later call picks the result up.
void collect_editor_file_jobs(App& app) {
    collect_target_files(app);
    collect_grid_export(app);
}

void open_with_shell(App& app, const fs::path& path) { (void)app.desktop->open_path(path); }

// No spreadsheet program is named here: the default handler of ".csv" files is the user's one.
void open_in_excel(App& app, const fs::path& path) { (void)app.desktop->open_path(path); }

}  // namespace tolvane::app
