#include "app/editor/editor_actions.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "app/editor/grid_actions.h"
#include "app/data_load/launch_data_load.h"
#include "platform/files/memory_advice.h"
#include "platform/files/utf8_path.h"
#include "project/records/mapping_sets.h"
#include "project/records/project_ops.h"
#include "project/storage/task_reload.h"

namespace tolvane::app {

namespace {

template <class Rows>
bool present_and_not_empty(const std::optional<Rows>& rows) {
    return rows && !rows->empty();
}

// Business objects listed but none with working rows in memory (a start-up reads none), or a
// loaded task whose objects were never read.
bool needs_reload_from_disk(const TaskState& task) {
    if (task.business_objects.empty()) return task.load_status.kind == LoadStatus::Kind::Loaded;
    return std::none_of(task.business_objects.begin(), task.business_objects.end(),
                        [](const BusinessObjectCsv& bo) { return bo.csv_rows.has_value(); });
}

// The business object the editor shows: the selected one while it has data, else the first.
std::optional<std::string> chosen_business_object(const std::vector<BusinessObjectCsv>& objects, bool replays_setup_doc,
                                                  const std::optional<std::string>& selected) {
    const std::vector<std::string> codes = bo_codes_with_data(objects, replays_setup_doc);
    if (codes.empty()) return std::nullopt;
    if (selected && std::find(codes.begin(), codes.end(), *selected) != codes.end()) return selected;
    return codes.front();
}

// Reads the task's business objects from its folder off the UI thread, with the task-level copy
// of the one the editor will show.
void start_task_open(App& app, const Project& project, const TaskState& task,
                     const std::pair<std::uint32_t, std::string>& key) {
    TaskOpenJob job{key, tasks::make_job_slot<TaskOpenRead>(), std::make_shared<tasks::JobProgress>()};
    app.runtime->spawn_blocking([slot = job.slot, progress = job.progress, staged = job.staged,
                                 folder = platform::path_from_utf8(*project.export_folder), code = task.task_code,
                                 writes = app.jobs.task_folder_writes, selection = mapping_set_selection(project, task),
                                 selected = app.views.editor.selected_bo,
                                 replays = task.is_setup_doc](std::stop_token) {
        tasks::fill_or_out_of_memory(*slot, "read the files of task " + code, [&] {
            // A write of this task's last change may still run: read what it leaves.
            std::lock_guard lock(*writes);
            auto read = read_task_business_objects(folder, code, selection,
                                                   [&](std::size_t done, std::size_t total, std::string_view bo_code) {
                                                       progress->set_total(total);
                                                       progress->set_done(done, std::string(bo_code));
                                                   });
            if (read) {
                if (auto chosen = chosen_business_object(*read, replays, selected)) {
                    for (const BusinessObjectCsv& bo : *read) {
                        if (bo.bo_code != *chosen) continue;
                        TaskOpenStaged copy{*chosen, {}};
                        copy_business_object_in(copy.fields, bo);
                        *staged = std::move(copy);
                        break;
                    }
                }
            }
            progress->finish();
            // The pieces read and freed stay in this thread's heap unless handed back.
            platform::return_free_heap();
            slot->put_value(std::move(read));
        });
    });
    app.jobs.task_open_job = std::move(job);
}

// The task's tables leave memory once they are saved; the next opening reads them again.
void release_tables(App& app, std::uint32_t project_id, const std::string& task_code) {
    TaskState* task = find_task(app.find_project(project_id), task_code);
    if (task == nullptr) return;
    // A change still waiting for its write, being written or whose write failed lives only here:
    // the tables go once it is on disk.
    auto& later = app.jobs.grid_jobs.release_when_written;
    if (unsaved_table_change(app, project_id, task_code)) {
        const std::pair<std::uint32_t, std::string> key{project_id, task_code};
        if (std::find(later.begin(), later.end(), key) == later.end()) later.push_back(key);
        return;
    }
    std::erase(later, std::pair<std::uint32_t, std::string>{project_id, task_code});
    auto released = std::make_shared<std::vector<TableData>>();
    released->reserve(task->business_objects.size() + 1);
    released->push_back(take_table_data(*task));
    for (BusinessObjectCsv& bo : task->business_objects) released->push_back(take_table_data(bo));
    // Results of the grid's jobs hold their snapshots of the rows.
    app.jobs.grid_jobs.filter.reset();
    app.jobs.grid_jobs.diff.reset();
    // Freed, and the heap trimmed, off the frame.
    app.runtime->spawn_blocking([released = std::move(released)](std::stop_token) mutable {
        released.reset();
        platform::return_free_heap();
    });
}

}  // namespace

void release_left_task_tables(App& app, std::uint32_t project_id, const std::string& task_code) {
    const auto& later = app.jobs.grid_jobs.release_when_written;
    if (std::find(later.begin(), later.end(), std::pair<std::uint32_t, std::string>{project_id, task_code}) ==
        later.end())
        return;
    // Opened again meanwhile: the tables are in use.
    if (app.views.open_project == project_id && app.views.open_task == task_code) {
        std::erase(app.jobs.grid_jobs.release_when_written,
                   std::pair<std::uint32_t, std::string>{project_id, task_code});
        return;
    }
    release_tables(app, project_id, task_code);
}

namespace {

// Moves the table the job copied into the task, when it is the one the editor shows; the frame
// then finds it loaded.
void move_staged_table_in(App& app, TaskState& task, TaskOpenStaged& staged) {
    if (chosen_business_object(task.business_objects, task.is_setup_doc, app.views.editor.selected_bo) !=
        staged.bo_code)
        return;
    TaskState& from = staged.fields;
    task.csv_raw = std::move(from.csv_raw);
    task.csv_headers = std::move(from.csv_headers);
    task.csv_rows = std::move(from.csv_rows);
    task.csv_rows_raw = std::move(from.csv_rows_raw);
    task.row_originals = std::move(from.row_originals);
    task.rule_trace = std::move(from.rule_trace);
    task.row_visible = std::move(from.row_visible);
    task.column_widths = std::move(from.column_widths);
    task.row_source_indices = std::move(from.row_source_indices);
    app.views.editor.loaded_bo_key = std::pair<std::string, std::string>{task.task_code, staged.bo_code};
    ++app.views.grid.table_revision;
    app.views.editor.loaded_bo_revision = app.views.grid.table_revision;
}

}  // namespace

void collect_task_open(App& app) {
    if (!app.jobs.task_open_job) return;
    auto outcome = app.jobs.task_open_job->slot->take();
    if (!outcome) return;
    const TaskOpenJob job = std::move(*app.jobs.task_open_job);
    app.jobs.task_open_job.reset();
    const auto& [project_id, code] = job.task;
    // Left, or another task opened, meanwhile: the read is dropped.
    if (app.views.open_project != project_id || app.views.open_task != code) return;
    TaskState* task = find_task(app.find_project(project_id), code);
    if (task == nullptr) return;
    app.views.editor.loaded_bo_key.reset();
    app.settings_dirty = true;
    app.views.task_list.task_list_cache.reset();
    if (!outcome->has_value()) {
        app.set_status(outcome->error(), StatusKind::Error);
        app.views.editor.reload_tried = job.task;
        return;
    }
    // A data load may have brought the rows meanwhile: they are newer than what was read.
    if (outcome->value() && needs_reload_from_disk(*task)) {
        take_task_business_objects(*task, std::move(*outcome->value()));
        if (*job.staged) move_staged_table_in(app, *task, **job.staged);
    }
    if (needs_reload_from_disk(*task)) app.views.editor.reload_tried = job.task;
}

std::vector<std::string> bo_codes_with_data(const std::vector<BusinessObjectCsv>& business_objects,
                                            bool replays_setup_doc) {
    std::vector<std::string> codes;
    for (const BusinessObjectCsv& bo : business_objects) {
        if (present_and_not_empty(bo.csv_rows_raw) || present_and_not_empty(bo.csv_rows) ||
            (replays_setup_doc && present_and_not_empty(bo.csv_headers)))
            codes.push_back(bo.bo_code);
    }
    return codes;
}

EditorFrame prepare_task_editor(App& app, std::uint32_t project_id) {
    EditorFrame frame;
    if (!app.views.open_task) return frame;
    const std::string code = *app.views.open_task;
    const std::pair<std::uint32_t, std::string> key{project_id, code};
    Project* project = app.find_project(project_id);
    TaskState* task = find_task(project, code);
    frame.title = task != nullptr && !task->task_name.empty() ? task->task_name : code;

    if (task != nullptr && project->export_folder && needs_reload_from_disk(*task) &&
        app.views.editor.reload_tried != key) {
        if (!app.jobs.task_open_job || app.jobs.task_open_job->task != key) start_task_open(app, *project, *task, key);
        frame.stage = EditorFrame::Stage::Opening;
        frame.opening = app.jobs.task_open_job->progress->snapshot();
        return frame;
    }

    if (task == nullptr || task->business_objects.empty()) {
        if (task != nullptr) {
            if (task->load_status.is_error()) frame.load_error = task->load_status.error;
            if (task->load_status.kind != LoadStatus::Kind::Loading && !app.jobs.load_job &&
                app.views.editor.load_requested != key) {
                app.views.editor.load_requested = key;
                load_task(app, project_id, code);
            }
        } else if (app.views.editor.load_requested != key) {
            // The download reports the missing project or task itself.
            app.views.editor.load_requested = key;
            load_task(app, project_id, code);
        }
        frame.stage = EditorFrame::Stage::Loading;
        return frame;
    }

    frame.bo_codes = bo_codes_with_data(task->business_objects, task->is_setup_doc);
    if (frame.bo_codes.empty()) {
        frame.stage = EditorFrame::Stage::NoData;
        return frame;
    }
    frame.stage = EditorFrame::Stage::Editing;
    const auto& selected = app.views.editor.selected_bo;
    frame.chosen_bo =
        selected && std::find(frame.bo_codes.begin(), frame.bo_codes.end(), *selected) != frame.bo_codes.end()
            ? *selected
            : frame.bo_codes.front();
    app.views.editor.selected_bo = frame.chosen_bo;

    const std::pair<std::string, std::string> loaded{code, frame.chosen_bo};
    if (app.views.editor.loaded_bo_key != loaded) {
        for (const BusinessObjectCsv& bo : task->business_objects) {
            if (bo.bo_code == frame.chosen_bo) {
                copy_business_object_in(*task, bo);
                break;
            }
        }
        app.views.editor.loaded_bo_key = loaded;
        // Another table: results of the grid's jobs for the one before no longer apply to it.
        ++app.views.grid.table_revision;
        app.views.editor.loaded_bo_revision = app.views.grid.table_revision;
    }
    return frame;
}

bool save_open_business_object(App& app, std::uint32_t project_id, const std::string& task_code) {
    const auto& selected = app.views.editor.selected_bo;
    // Only the object whose table the task-level fields hold may be written back.
    if (!selected || app.views.editor.loaded_bo_key != std::pair<std::string, std::string>{task_code, *selected})
        return true;
    TaskState* task = find_task(app.find_project(project_id), task_code);
    if (task == nullptr) return true;
    // Every change of the table queued its own write of the object's files; only the record
    // takes the table back here.
    for (BusinessObjectCsv& bo : task->business_objects) {
        if (bo.bo_code != *selected) continue;
        copy_table_to_business_object(bo, *task);
        // An unchanged table gives the settings nothing new to save.
        if (app.views.grid.table_revision != app.views.editor.loaded_bo_revision) app.settings_dirty = true;
        break;
    }
    return true;
}

bool write_open_business_object(App& app, std::uint32_t project_id, const std::string& task_code) {
    save_open_business_object(app, project_id, task_code);
    // What reads the files next must find the table as the grid shows it, even a change that
    // queued no write; the writer leaves files that already hold it as they are.
    const auto& loaded = app.views.editor.loaded_bo_key;
    if (loaded && loaded->first == task_code && find_task(app.find_project(project_id), task_code) != nullptr)
        queue_table_write(app, project_id, task_code);
    finish_grid_writes(app);
    return task_changes_on_disk(app, project_id, task_code);
}

bool task_changes_on_disk(App& app, std::uint32_t project_id, const std::string& task_code) {
    const std::optional<std::string> unsaved = unsaved_table_change(app, project_id, task_code);
    if (!unsaved) return true;
    // The files still hold the rows before the change: nothing is built from them.
    app.set_status(app.i18n.t_arg("editor.change_not_saved", *unsaved), StatusKind::Error);
    return false;
}

void switch_business_object(App& app, std::uint32_t project_id, const std::string& task_code,
                            const std::string& clicked) {
    if (app.views.editor.selected_bo == clicked) return;
    save_open_business_object(app, project_id, task_code);
    retry_failed_table_writes(app);
    app.views.editor.selected_bo = clicked;
    app.views.editor.loaded_bo_key.reset();
}

void leave_task_editor(App& app, std::uint32_t project_id) {
    if (app.views.open_task && save_open_business_object(app, project_id, *app.views.open_task)) {
        // The write of a failed change is tried again; the tables stay until it is on disk.
        retry_failed_table_writes(app);
        release_tables(app, project_id, *app.views.open_task);
    }
    app.jobs.task_open_job.reset();
    app.views.open_task.reset();
    app.views.editor.selected_bo.reset();
    app.views.editor.loaded_bo_key.reset();
    app.views.editor.compare_mode = false;
    app.views.editor.reload_tried.reset();
    app.views.editor.load_requested.reset();
    app.views.grid.clear_selection();
    ++app.views.grid.table_revision;
}

}  // namespace tolvane::app
