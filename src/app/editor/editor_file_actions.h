#pragma once
// The task editor's header and toolbar actions: setup-document membership, upload, the target
// files of an upload written to disk, the task's source folder, and the grid exported as a CSV
// file for a spreadsheet program.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/projects/task_list_actions.h"
#include "state/app.h"

namespace tolvane::app {

// Adds the task to the project's setup-document tasks, or removes it; marks the settings dirty.
void toggle_setup_doc_task(App& app, std::uint32_t project_id, const std::string& task_code);
bool task_in_setup_doc(const App& app, std::uint32_t project_id, const std::string& task_code);

// Upload is offered for a project with a destination, a task not already uploading, and a task
// with mapped data or replaying a setup document.
bool upload_button_enabled(const App& app, std::uint32_t project_id, const std::string& task_code);
// Its hover text in the current language: what it does, or why it is disabled.
std::string upload_button_hint(const App& app, std::uint32_t project_id, const std::string& task_code);
// The task's upload as the task list shows it, with where a running one stands (being prepared
// and sent, or its import watched on Oracle under its process id); none before any upload.
std::optional<StatusCell> editor_upload_state(const App& app, std::uint32_t project_id, const std::string& task_code);
// Saves the open business object, then uploads the task (import_task_to_destination). A failed
// save stops it: the upload reads the files on disk.
void upload_task_from_editor(App& app, std::uint32_t project_id, const std::string& task_code);

// "Target": saves the open business object, then a job reads the task back from disk, builds the
// upload package and writes it into the task folder's "_import" (the Info status says so
// meanwhile); the frame that collects it opens that folder. Errors as Error statuses ("No export
// folder for this project yet — load the task first", "Project not found", "Task not found", the
// reader's or builder's text, "Failed to write target files to disk"). While a Target runs,
// another is refused with a Warning.
void write_target_files(App& app, std::uint32_t project_id, const std::string& task_code);

// "Source": creates the task folder when missing and opens it; nothing without a project folder.
void open_export_folder(App& app, std::uint32_t project_id, const std::string& task_code);

// "erp_{code}_{%Y%m%d_%H%M%S}.csv": every character of the code that is no letter or digit
// (Unicode) becomes "_"; local time.
std::string grid_export_file_name(std::string_view task_code, std::chrono::system_clock::time_point when);

// The viewing copy of a cell: a leading apostrophe before "=", "+", "-", "@", tab or carriage
// return, so that a spreadsheet program shows the text instead of running it as a formula.
std::string spreadsheet_safe_cell(std::string_view cell);

// What the grid's viewing copy is written from: copies, taken on the UI thread (the rows share
// the table's storage).
struct GridExportInput {
    CsvRows rows;
    std::optional<RowTicks> row_visible;
    std::vector<std::string> headers;
    std::vector<MappingSet> sets;
    std::string task_code;
    std::filesystem::path folder;
};

// Writes the table as the spreadsheet sees it: headers, the ticked rows run through the sets,
// cells made safe for a spreadsheet, into `folder` (created when missing). None when the file
// cannot be written. Runs on any thread.
std::optional<std::filesystem::path> write_grid_export(const GridExportInput& input);

// The grid's viewing copy of the open table: headers (or "Col {}" names), the ticked rows run
// through the mapping sets of the task and the selected business object. A job writes it into
// <documents>/Tolvane ("." without a Documents folder) while the Info status says so; the frame
// that collects it opens the file as `open` asks. False, and nothing started, when the task has no
// working rows or a grid export still runs (then with a Warning).
bool start_grid_export(App& app, std::uint32_t project_id, const std::string& task_code, GridExportOpen open,
                       const std::optional<std::filesystem::path>& documents);
bool start_grid_export(App& app, std::uint32_t project_id, const std::string& task_code, GridExportOpen open);

// The frame's collection of the Target and grid-export jobs.
void collect_editor_file_jobs(App& app);

// Opens a file with its default program, or in the spreadsheet program (here both through the
// desktop's default handler); a failure is ignored.
void open_with_shell(App& app, const std::filesystem::path& path);
void open_in_excel(App& app, const std::filesystem::path& path);

}  // namespace tolvane::app
