/*
 * Carries out the editor's file actions for a task: marking it for the setup document, uploading
 * it, writing its target files, opening its folder and exporting the grid as CSV. Upload and
 * target files first write the open business object to disk and stop if that fails, since the
 * target files are built from what is on disk. The grid export works from the rows in memory
 * instead, passing the visible ones through the enabled mapping sets. Outcomes reach the user
 * through the status line, the desktop opener or a returned path.
 */
#include "app/editor_file_actions.h"

#include <clocale>
#include <cwctype>
#include <locale.h>
#include <mutex>
#include <system_error>

#include "app/editor_actions.h"
#include "app/launch_upload.h"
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

namespace tolvane::app {
namespace fs = std::filesystem;

namespace {

// Letters and digits of every script, as the C.UTF-8 character classes know them.
bool is_unicode_alnum(char32_t cp) {
    // ASCII is decided here without a locale, so plain codes give the same answer on a system that
    // lacks C.UTF-8.
    if (cp < 0x80) return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    // Created once on first use and kept for the life of the process. If it cannot be created,
    // every character outside ASCII counts as not alphanumeric.
    static const locale_t utf8_locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8_locale == static_cast<locale_t>(0)) return false;
    return iswalnum_l(static_cast<wint_t>(cp), utf8_locale) != 0;
}

}  // namespace

void toggle_setup_doc_task(App& app, std::uint32_t project_id, const std::string& task_code) {
    Project* project = app.find_project(project_id);
    if (project == nullptr) return;
    // erase returns how many entries it removed, so 0 means the task was not in the set and has to
    // be added.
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
    // The task test comes first because project is dereferenced right after it; this relies on
    // find_task giving null for a null project. A task without transcoded data still qualifies
    // when it is a setup document.
    return task != nullptr && project->dest_connection_id && task->import_status.kind != ImportStatus::Kind::Importing &&
           (task->has_transcoded_data || task->is_setup_doc);
}

void upload_task_from_editor(App& app, std::uint32_t project_id, const std::string& task_code) {
    // A failed write ends the action here, so no upload is requested while the open edits are not
    // on disk.
    if (!write_open_business_object(app, project_id, task_code)) return;
    request_task_upload(app, project_id, task_code);
}

void write_target_files(App& app, std::uint32_t project_id, const std::string& task_code) {
    const auto fail = [&](std::string text) { app.set_status(std::move(text), StatusKind::Error); };
    Project* project = app.find_project(project_id);
    if (project == nullptr || !project->export_folder) {
        return fail("No export folder for this project yet \u2014 load the task first");
    }
    // The files are built from disk: the edits of the open object go there first.
    if (!write_open_business_object(app, project_id, task_code)) return;
    project = app.find_project(project_id);
    const std::string folder = *project->export_folder;
    // A missing task is not reported here: the reload is skipped and the lookup further down gives
    // "Task not found".
    if (TaskState* task = find_task(project, task_code)) {
        if (Status reloaded = reload_task_from_disk(*task, folder, mapping_set_selection(*project, *task)); !reloaded)
            return fail(reloaded.error());
    }
    // Project and task are looked up afresh after the reload, so the build does not use pointers
    // taken before it.
    project = app.find_project(project_id);
    if (project == nullptr) return fail("Project not found");
    const TaskState* task = find_task(project, task_code);
    if (task == nullptr) return fail("Task not found");
    const Result<UploadPackage> package =
        build_upload_csvs(*task, mapping_set_selection(*project, *task), read_csv_metadata_xml(folder, task_code));
    if (!package) return fail(package.error());
    // The lambda limits the lock to the package write: the CSV files are built before it is taken,
    // and it is released before the desktop opens the folder.
    const Result<fs::path> written = [&] {
        std::lock_guard writes(*app.task_folder_writes);  // a data load may be replacing the folder
        return write_import_package_dir(folder, task_code, package->files, package->metadata_xml);
    }();
    if (!written) return fail("Failed to write target files to disk");
    (void)app.desktop->open_path(*written);
}

void open_export_folder(App& app, std::uint32_t project_id, const std::string& task_code) {
    const Project* project = app.find_project(project_id);
    // The task code is checked before it is joined to the export folder, because the next steps
    // create that directory.
    if (project == nullptr || !project->export_folder || !is_safe_path_component(task_code)) return;
    const fs::path dir = task_dir_path(*project->export_folder, task_code);
    std::error_code ignored;
    // Creating the folder first lets a task that has no files yet open an empty one. A failure
    // here is ignored and the open is tried anyway.
    fs::create_directories(dir, ignored);
    (void)app.desktop->open_path(dir);
}

std::string grid_export_file_name(std::string_view task_code, std::chrono::system_clock::time_point when) {
    std::string safe;
    // Broken UTF-8 is replaced before the loop, which steps through the text by code points.
    const std::string valid = utf8::is_valid(task_code) ? std::string(task_code) : utf8::decode_lossy(task_code);
    for (std::size_t pos = 0; pos < valid.size();) {
        const std::size_t start = pos;
        // next_code_point moves pos past the character, so start to pos covers its bytes. A
        // two-byte letter is copied whole, and any other character becomes one underscore whatever
        // its length: "AP-INV 1" gives "AP_INV_1".
        const char32_t cp = utf8::next_code_point(valid, pos);
        if (is_unicode_alnum(cp)) {
            safe.append(valid, start, pos - start);
        } else {
            safe += '_';
        }
    }
    return "erp_" + safe + "_" + time_text::format_local(when, "%Y%m%d_%H%M%S") + ".csv";
}

// Spreadsheet programs may read a cell that begins with one of these characters as a formula; the
// leading apostrophe makes it text. "=A1" becomes "'=A1", "-5" becomes "'-5", and "A=1" stays as
// it is.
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
    // Missing or empty headers are replaced by default names, as many as the first row has cells,
    // or none when there are no rows.
    const std::vector<std::string> headers =
        task->csv_headers && !task->csv_headers->empty()
            ? *task->csv_headers
            : default_column_names(0, rows.empty() ? 0 : rows.front().size());
    // Rows that are not visible are dropped before the mapping sets run, so they never reach the
    // file.
    CsvRows ticked;
    ticked.share_storage(rows);
    for (std::size_t w = 0; w < rows.size(); ++w)
        if (row_is_visible(task->row_visible, w)) ticked.push_view(rows[w]);
    const TranscodedTable mapped =
        apply_mapping_sets(enabled_mapping_sets(*project, *task, app.editor.selected_bo), headers, ticked);

    CsvRecordWriter writer;
    std::vector<std::string> cells;
    cells.reserve(headers.size());
    // Headers and cells are escaped after the mapping, so a value that a mapping set produced is
    // covered as well.
    for (const std::string& h : headers) cells.push_back(spreadsheet_safe_cell(h));
    writer.append(cells);
    for (const RowView& row : mapped.rows) {
        cells.clear();
        for (std::string_view cell : row) cells.push_back(spreadsheet_safe_cell(cell));
        writer.append(cells);
    }

    // Without a documents folder the file goes to the current directory. A folder that cannot be
    // created is not reported by itself: the write below then fails and the caller gets no path.
    const fs::path folder = documents ? *documents / "Tolvane" : fs::path(".");
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    const fs::path file = folder / grid_export_file_name(task_code, std::chrono::system_clock::now());
    if (!write_file_atomic(file, writer.take())) return std::nullopt;
    return file;
}

// Supplies the platform's documents folder; the overload above takes it as an argument, so a
// caller can choose another place.
std::optional<fs::path> export_grid_for_excel(App& app, std::uint32_t project_id, const std::string& task_code) {
    return export_grid_for_excel(app, project_id, task_code, platform::documents_dir());
}

void open_with_shell(App& app, const fs::path& path) { (void)app.desktop->open_path(path); }

// No spreadsheet program is named here: the default handler of ".csv" files is the user's one.
void open_in_excel(App& app, const fs::path& path) { (void)app.desktop->open_path(path); }

}  // namespace tolvane::app
