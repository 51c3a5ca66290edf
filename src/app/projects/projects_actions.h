#pragma once
// What the buttons of the Projects tab and of the opened-project header do, as plain functions
// over App so that they are tested without a window. Each sets the status message itself.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/job_launch.h"
#include "state/app.h"

namespace tolvane::app {

// The figures of a project card, counted afresh from its task states.
struct ProjectStats {
    std::size_t task_count = 0;
    std::size_t exported = 0;  // Exported, Importing, Imported or Error
    std::size_t imported = 0;
    bool errors = false;
    bool transcoded = false;
};
ProjectStats project_stats(const Project& project);

// The saved connection's name, or "Not assigned" for no id or an id no connection has.
std::string connection_label(const App& app, const std::optional<std::uint32_t>& id);

// "Tolvane" inside the user's Documents folder, or "." when there is none.
std::filesystem::path tolvane_documents_folder();

// --- List mode.

// Opens the new-project window with an empty name (the chosen connections stay).
void open_new_project_form(App& app);
// Create is offered while the name has something besides white space.
bool new_project_name_valid(const NewProjectForm& form);
// Creates the project from the form and closes it. With a source it opens the project in the
// Tasks view, fills a provisional task list and queues the offerings load. None when the name is
// blank, or over its bound (text_bounds.h) with an Error status (nothing changes).
std::optional<std::uint32_t> create_project_from_form(App& app);
// The window found closed: the form is emptied.
void close_new_project_form(App& app);

// A click on a card: the project opens on its Dashboard with no task open.
void open_project_from_card(App& app, std::uint32_t project_id);

// The copy "{name} (copy)", opened in the Tasks view. None when the project is gone.
std::optional<std::uint32_t> duplicate_project_action(App& app, std::uint32_t project_id);

void request_project_delete(App& app, std::uint32_t project_id);
// Removes the pending project from the list (its folder stays on disk).
void confirm_project_delete(App& app);
void cancel_project_delete(App& app);

// "{name part}_{UTC date as %Y%m%d}.zip".
std::string export_file_name(const std::string& project_name, std::chrono::system_clock::time_point now);
// Asks for the file (App::desktop) and writes the project ZIP there.
void export_project_action(App& app, std::uint32_t project_id,
                           std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
// Asks for a project ZIP and adds its project under a fresh id, in a new folder of its own
// inside `csv_exports_dir`, with no connections. The project is not opened. The archive is read
// and unpacked by a blocking-pool job; one import runs at a time ("project.import_running"), and
// whatever the job meets ends in its slot (hook point "project_import.start").
void import_project_action(App& app, const std::filesystem::path& csv_exports_dir = csv_exports_root());
// The frame's collection of that import: the project joins the list with the next id, or the
// failure is shown.
void collect_project_import(App& app);

// A project read from a project ZIP or a setup document joins the list under a new id, its
// mapping sets and rules renumbered from the counters, with the success text `success_key`
// naming it.
void add_imported_project(App& app, Project project, const char* success_key);

// --- Opened project.

// Back to the list: no project, no task and no module filter.
void close_open_project(App& app);
// Exchanges the source and destination ids; refused for a setup-document project.
void swap_project_connections(App& app, std::uint32_t project_id);
// A choice in a side's chooser (none: "Not assigned"). The first source chosen for a project whose
// task list is provisional queues the offerings load. The source of a setup-document project
// cannot be set.
void choose_project_connection(App& app, std::uint32_t project_id, bool source,
                               const std::optional<std::uint32_t>& choice);

}  // namespace tolvane::app
