#include "ui/project_views.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/dashboard_actions.h"
#include "app/launch_discovery.h"
#include "ui/project_editor/import_log_dialog.h"
#include "ui/project_editor/task_editor.h"
#include "ui/project_editor/task_list.h"
#include "ui/style.h"
#include "ui/widgets.h"

namespace tolvane::ui {
namespace {

// The mappings come with the project workspace; until then a short note.
void later_note(App& app, const char* key) {
    if (!app.open_project || app.find_project(*app.open_project) == nullptr) return;
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(app.palette.text_muted()));
    ImGui::TextWrapped("%s", app.i18n.t(key).c_str());
    ImGui::PopStyleColor();
}

void space(float height) { ImGui::Dummy(ImVec2(0.0f, height)); }

// The bars of a CSV reload from disk and of a data load, above the task list.
void task_progress_rows(App& app) {
    if (app.csv_reload_progress) {
        const tasks::CsvReloadProgress::Snapshot progress = app.csv_reload_progress->snapshot();
        const float fraction =
            progress.total == 0 ? 0.0f : std::min(1.0f, static_cast<float>(progress.done) / static_cast<float>(progress.total));
        ImGui::PushStyleColor(ImGuiCol_PlotHistogram, to_u32(app.palette.accent()));
        ImGui::ProgressBar(fraction, ImVec2(-1.0f, 0.0f),
                           fmt::format("{} {}/{}", app.i18n.t("editor.loading_csvs_from_disk"), progress.done,
                                       progress.total)
                               .c_str());
        ImGui::PopStyleColor();
        space(4);
        ImGui::Separator();
    }
    if (app.load_progress) {
        const tasks::JobProgress::Snapshot progress = app.load_progress->snapshot();
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, 2.0f));
        ImGui::PushStyleColor(ImGuiCol_PlotHistogram, to_u32(app.palette.accent()));
        ImGui::ProgressBar(app::progress_fraction(progress), ImVec2(ImGui::GetContentRegionAvail().x - 100.0f, 22.0f),
                           app::progress_text(app.i18n, progress).c_str());
        ImGui::PopStyleColor();
        ImGui::SameLine();
        if (colored_button((app.i18n.t("connection.cancel") + "##cancel_task_download").c_str(),
                           to_u32(app.palette.text_on_accent()), to_u32(app.palette.status_error()), ImVec2(90, 22))) {
            app::cancel_offering_downloads(app);
        }
        ImGui::PopStyleVar();
        space(4);
        ImGui::Separator();
    }
}

}  // namespace

void show_project_tasks(App& app)
{
    if (!app.open_project || app.find_project(*app.open_project) == nullptr) return;
    show_import_log_dialog(app);
    if (app.open_task) {
        show_task_editor(app);
        return;
    }
    task_progress_rows(app);
    show_task_list(app);
}

void show_project_mappings(App& app) { later_note(app, "project.mappings_later"); }

}  // namespace tolvane::ui
