/*
 * Draws the tasks view of the open project, along with the windows that can appear over it.
 * `show_project_tasks` checks the project first, and the helpers rely on that: they read the open
 * project and the pending upload without testing them again. The import log and the upload
 * question come before the choice between editor and list, so they show with either one. Progress
 * bars belong to the list alone.
 */
#include "ui/tabs/project_views.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/projects/dashboard_actions.h"
#include "app/discovery/launch_discovery.h"
#include "app/upload/launch_upload.h"
#include "ui/project_editor/import_log_dialog.h"
#include "ui/project_editor/task_editor.h"
#include "ui/project_editor/task_list.h"
#include "ui/style.h"
#include "ui/widgets.h"

namespace tolvane::ui {
namespace {

// The bars of a CSV reload from disk and of the project's running jobs, above the task list.
void task_progress_rows(App& app) {
    if (app.jobs.csv_reload_progress) {
        // One snapshot serves both the bar and its label, so the two can't disagree within a
        // frame.
        const tasks::CsvReloadProgress::Snapshot progress = app.jobs.csv_reload_progress->snapshot();
        // A total of 0 gives an empty bar instead of a division by zero. 3 of 12 gives 0.25, and a
        // count above the total is held at 1.0.
        const float fraction =
            progress.total == 0
                ? 0.0f
                : std::min(1.0f, static_cast<float>(progress.done) / static_cast<float>(progress.total));
        ImGui::PushStyleColor(ImGuiCol_PlotHistogram, to_u32(app.palette.accent()));
        // The negative width is measured from the right edge, so the bar fills the line; the
        // height of 0 takes the default.
        ImGui::ProgressBar(
            fraction, ImVec2(-1.0f, 0.0f),
            fmt::format("{} {}/{}", app.i18n.t("editor.loading_csvs_from_disk"), progress.done, progress.total)
                .c_str());
        ImGui::PopStyleColor();
        space(4);
        ImGui::Separator();
    }
    // Read without a test, so the caller must have made sure that a project is open.
    const std::uint32_t project_id = *app.views.open_project;
    for (const app::ProgressRow& row : app::project_progress_rows(app, project_id)) {
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, 2.0f));
        ImGui::PushStyleColor(ImGuiCol_PlotHistogram, to_u32(app.palette.accent()));
        // Sets aside 100 for the Cancel button, 90 wide, and the gap before it; a job that can't
        // be stopped gets the full width.
        const float room = row.stoppable ? 100.0f : 0.0f;
        ImGui::ProgressBar(app::progress_fraction(row.progress), ImVec2(ImGui::GetContentRegionAvail().x - room, 22.0f),
                           app::progress_text(app.i18n, row).c_str());
        ImGui::PopStyleColor();
        if (row.stoppable) {
            ImGui::SameLine();
            const char* name =
                row.kind == app::ProgressKind::DataLoad ? "##cancel_task_data_load" : "##cancel_task_download";
            if (colored_button((app.i18n.t("connection.cancel") + name).c_str(), to_u32(app.palette.text_on_accent()),
                               to_u32(app.palette.status_error()), ImVec2(90, 22))) {
                app.views.requests.push(
                    [project_id, kind = row.kind](App& a) { app::cancel_progress_row(a, project_id, kind); });
            }
        }
        ImGui::PopStyleVar();
        space(4);
        ImGui::Separator();
    }
}

// Asks before a task whose import may be running on Oracle is uploaded again.
void upload_confirmation_window(App& app) {
    // Call this only while `upload_pending_confirmation` holds a value, since the question below
    // reads it directly.
    const ThemePalette& p = app.palette;
    bool open = true;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(display.x / 2.0f, display.y / 2.0f), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    // The width is fixed and the height of 0 fits the content, so a longer question makes the
    // window taller.
    ImGui::SetNextWindowSize(ImVec2(440, 0));
    const std::string title = app.i18n.t("task.upload_again_title") + "###confirm_upload_window";
    if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse)) {
        // A wrap position of 0 breaks the text at the window's right edge; without it a long
        // question would run out of view.
        ImGui::PushTextWrapPos(0.0f);
        ImGui::PushStyleColor(ImGuiCol_Text, to_u32(p.text_primary()));
        label_text(app.i18n.t_arg("task.upload_again_confirm", app.views.upload_pending_confirmation->second));
        ImGui::PopStyleColor();
        ImGui::PopTextWrapPos();
        space(12);
        const std::string again = app.i18n.t("task.upload_again") + "##confirm_upload";
        const float width = button_width(again);
        if (colored_button(again.c_str(), to_u32(p.text_on_accent()), to_u32(p.status_warning()),
                           ImVec2(std::max(100.0f, width), 24))) {
            // Confirming is queued until after the draw, while Cancel below takes effect at once.
            app.views.requests.push([](App& a) { app::confirm_task_upload(a); });
        }
        ImGui::SameLine();
        const std::string cancel = app.i18n.t("connection.cancel") + "##cancel_upload";
        if (button(cancel.c_str())) app::cancel_task_upload(app);
    }
    ImGui::End();
    // The title bar's close box counts as Cancel. It is handled after End, when the window is
    // finished.
    if (!open) app::cancel_task_upload(app);
}

}  // namespace

void show_project_tasks(App& app) {
    if (!app.views.open_project || app.find_project(*app.views.open_project) == nullptr) return;
    show_import_log_dialog(app);
    if (app.views.upload_pending_confirmation) upload_confirmation_window(app);
    if (app.views.open_task) {
        show_task_editor(app);
        // Nothing of the list is drawn behind an open task, and that includes the progress rows.
        return;
    }
    task_progress_rows(app);
    show_task_list(app);
}

}  // namespace tolvane::ui
