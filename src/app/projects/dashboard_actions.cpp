/*
 * Counts a project's task states into the dashboard's figures and carries out what its tiles,
 * buttons and progress rows ask for. The figures shown per frame live in
 * app.views.dashboard_tally: a whole count seeds them, later frames recount a share of the tasks
 * through the same helper, and a finished pass replaces what is shown. The actions change the view
 * state, set a status message or hand the work to the launch functions of discovery, load and
 * upload. Starting a load passes a guard first, which turns it away while a discovery of the same
 * project runs.
 */
#include "app/projects/dashboard_actions.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/data_load/launch_data_load.h"
#include "app/discovery/launch_discovery.h"
#include "app/upload/launch_upload.h"
#include "app/projects/task_list_actions.h"
#include "platform/files/utf8_path.h"

namespace tolvane::app {

namespace {

// Tasks [begin, end) counted into `f`.
void count_tasks(const Project& project, std::size_t begin, std::size_t end, DashboardFigures& f) {
    for (std::size_t i = begin; i < end; ++i) {
        const TaskState& t = project.task_states[i];
        // Comparisons add 0 or 1, so one task can count in several figures. `f` is added to and
        // not cleared here, which lets a caller sum a project from consecutive ranges.
        f.downloaded += t.load_status.kind == LoadStatus::Kind::Loaded;
        f.mapped += t.has_transcoded_data;
        f.uploaded += t.import_status.kind == ImportStatus::Kind::Imported;
        // An unset csv_exportable is not equal to false, so a task of unknown exportability is not
        // counted as hidden. A task that is both hidden and not exportable counts once.
        f.hidden += t.hidden || t.csv_exportable == false;
        f.errors += t.import_status.kind == ImportStatus::Kind::Error;
        f.unconfirmed += t.import_status.kind == ImportStatus::Kind::Unconfirmed;
    }
}

}  // namespace

DashboardFigures dashboard_figures(const Project& project) {
    DashboardFigures f;
    f.offerings = project.offerings.size();
    f.functional_areas = project.functional_areas.size();
    f.total_tasks = project.task_states.size();
    count_tasks(project, 0, project.task_states.size(), f);
    return f;
}

DashboardFigures dashboard_figures_for_frame(App& app, const Project& project) {
    DashboardTally& d = app.views.dashboard_tally;
    const std::size_t count = project.task_states.size();
    // These three values say which tasks the partial sums belong to. When one differs, sums begun
    // earlier are worthless, so everything is counted now and `next` is set to `count`, which
    // means that no pass is under way.
    if (d.project_id != project.id || d.tasks_revision != project.tasks_revision.value || d.count != count) {
        d = DashboardTally{
            project.id, project.tasks_revision.value, count, dashboard_figures(project), {}, count, false, false};
    } else {
        // A pass under way is not restarted, since steady input could then keep it from ever
        // finishing. `again` asks for one more pass instead, which rereads the tasks that this
        // pass had already gone by.
        if (app.frame_woken) {
            if (d.next >= count)
                d.next = 0;
            else
                d.again = true;
        }
        if (d.next < count) {
            // A pass starts from zero sums; the third value is the task total, which count_tasks
            // does not fill in.
            if (d.next == 0) d.partial = DashboardFigures{0, 0, count};
            // With a share of 4 and 10 tasks, three calls would count [0, 4), [4, 8) and [8, 10).
            const std::size_t end = std::min(count, d.next + kTaskListEntriesPerFrame);
            count_tasks(project, d.next, end, d.partial);
            d.next = end;
            // `shown` changes only here and at a reset, so the tiles do not display the sums of a
            // half-read project.
            if (end == count) {
                d.shown = d.partial;
                if (d.again) {
                    d.next = 0;
                    d.again = false;
                }
            }
        }
    }
    // Read after `again` may have set `next` back to 0, so a pass that is still owed also asks for
    // a frame. With no tasks both sides are 0 and no frame is wanted.
    d.wants_frame = d.next < count;
    DashboardFigures f = d.shown;
    // Offerings and areas are not part of the check above, and taking their sizes costs nothing,
    // so they are read fresh over the stored figures.
    f.offerings = project.offerings.size();
    f.functional_areas = project.functional_areas.size();
    return f;
}

void apply_tile_filter(App& app, std::uint32_t project_id, TileFilter filter) {
    Project* project = app.find_project(project_id);
    if (project == nullptr) return;
    // The three comparisons leave at most one flag on; TileFilter::None matches none of them and
    // so clears all three.
    project->show_only_parameterized = filter == TileFilter::OnlyWithData;
    project->show_only_mapped = filter == TileFilter::OnlyMapped;
    project->show_hidden_tasks = filter == TileFilter::ShowHidden;
    app.views.project_view = ProjectView::Tasks;
    app.views.task_list.task_module_filter.reset();
    // Without a cache, refresh_task_list_rows takes its whole rebuild at the next refresh instead
    // of keeping the old rows on screen while it works through shares.
    app.views.task_list.task_list_cache.reset();
    app.settings_dirty = true;
}

void upload_project_to_destination(App& app, std::uint32_t project_id) {
    // The queue is built before the view is touched, so that a project with nothing to upload
    // leaves the user where they were.
    const std::size_t queued = build_bulk_import_queue(app, project_id);
    if (queued == 0) {
        app.set_status(app.i18n.t("dashboard.no_eligible_tasks"), StatusKind::Error);
        return;
    }
    app.views.project_view = ProjectView::Tasks;
    // One status message: with parallel uploads the warning is what the user must see.
    if (app.settings_manager.settings.bulk_import_concurrency > 1) {
        app.set_status(app.i18n.t("settings.bulk_import_parallel_warning"), StatusKind::Error);
    } else {
        app.set_status(app.i18n.t_count("dashboard.bulk_import_queued", queued), StatusKind::Info);
    }
}

namespace {

// A second discovery of the same project would export every offering again.
bool refuse_during_discovery(App& app, std::uint32_t project_id) {
    // True means that the caller must stop, as the status is already set. A discovery of another
    // project does not refuse.
    if (!app.jobs.discovery_job || app.jobs.discovery_job->project_id != project_id) return false;
    app.set_status(app.i18n.t("dashboard.discovery_running"), StatusKind::Info);
    return true;
}

}  // namespace

void download_project_offerings(App& app, std::uint32_t project_id) {
    if (refuse_during_discovery(app, project_id)) return;
    start_offerings_load(app, project_id);
}

std::vector<ProgressRow> project_progress_rows(const App& app, std::uint32_t project_id) {
    std::vector<ProgressRow> rows;
    // The rows are listed as discovery, downloads, load, whatever the order of the enum. A job
    // that has no progress object yet gives no row.
    if (app.jobs.discovery_job && app.jobs.discovery_job->project_id == project_id && app.jobs.discovery_job->progress)
        rows.push_back({ProgressKind::Discovery, app.jobs.discovery_job->progress->snapshot(), false});
    if (app.jobs.download_job && app.jobs.download_job->project_id == project_id && app.jobs.download_job->progress)
        rows.push_back({ProgressKind::Downloads, app.jobs.download_job->progress->snapshot(), true});
    if (app.jobs.load_job && app.jobs.load_job->project_id == project_id && app.jobs.load_job->progress)
        rows.push_back({ProgressKind::DataLoad, app.jobs.load_job->progress->snapshot(), true});
    return rows;
}

void cancel_progress_row(App& app, std::uint32_t project_id, ProgressKind kind) {
    switch (kind) {
        case ProgressKind::DataLoad:
            // The job's project is compared so that a Cancel for one project does not stop a load
            // that belongs to another.
            if (app.jobs.load_job && app.jobs.load_job->project_id == project_id) stop_data_load(app, project_id);
            break;
        case ProgressKind::Downloads:
            cancel_offering_downloads(app);
            break;
        case ProgressKind::Discovery:
            break;
    }
}

void load_project_tasks(App& app, std::uint32_t project_id) {
    const Project* project = app.find_project(project_id);
    if (project == nullptr) return;
    // Checked before the offerings: a project that has none yet because its discovery is still
    // running is told to wait, not to download them.
    if (refuse_during_discovery(app, project_id)) return;
    if (project->offerings.empty()) {
        app.set_status(app.i18n.t("dashboard.download_offerings_first"), StatusKind::Error);
        return;
    }
    app.views.project_view = ProjectView::Tasks;
    rediscover_tasks(app, project_id);
}

void open_project_exports_folder(App& app, std::uint32_t project_id) {
    const Project* project = app.find_project(project_id);
    // A missing project, an unset folder and an absent desktop end alike, with no status message.
    if (project == nullptr || !project->export_folder || !app.desktop) return;
    // The browser's own failure is not ours to report.
    (void)app.desktop->open_path(platform::path_from_utf8(*project->export_folder));
}

float progress_fraction(const tasks::JobProgress::Snapshot& progress) {
    // Keeps the division below from running on a zero total.
    if (progress.total == 0) return 0.0f;
    // 3 of 10 gives 0.3, and 12 of 10 is held at 1, so the bar stays within its frame when more
    // items end than were announced.
    return std::min(1.0f, static_cast<float>(progress.done) / static_cast<float>(progress.total));
}

std::string progress_text(const I18n& i18n, const ProgressRow& row) {
    const tasks::JobProgress::Snapshot& progress = row.progress;
    const bool discovery = row.kind == ProgressKind::Discovery;
    std::string text = fmt::format("{} {}/{}", i18n.t(discovery ? "dashboard.discovering" : "dashboard.loading"),
                                   progress.done, progress.total);
    // What is read now; else what ended last; nothing before the first item starts.
    const std::string& item = progress.current.empty() ? progress.label : progress.current;
    if (!item.empty()) text = i18n.labelled(text, item);
    if (discovery) text += " \u00b7 " + i18n.t_count("dashboard.tasks_found", progress.found);
    return text;
}

std::string connection_name(const App& app, const std::optional<std::uint32_t>& id) {
    // No id and an unknown id both give an empty string, where connection_label gives a "not
    // assigned" text instead.
    const Connection* c = app.find_connection(id);
    return c ? c->name : std::string();
}

}  // namespace tolvane::app
