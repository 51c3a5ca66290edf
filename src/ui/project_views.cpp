#include "ui/project_views.h"

#include "ui/project_editor/task_editor.h"
#include "ui/project_editor/task_list.h"
#include "ui/style.h"

namespace tolvane::ui {
namespace {

// The mappings come with the project workspace; until then a short note.
void later_note(App& app, const char* key) {
    if (!app.open_project || app.find_project(*app.open_project) == nullptr) return;
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(app.palette.text_muted()));
    ImGui::TextWrapped("%s", app.i18n.t(key).c_str());
    ImGui::PopStyleColor();
}

}  // namespace

void show_project_tasks(App& app)
{
    if (!app.open_project || app.find_project(*app.open_project) == nullptr) return;
    if (app.open_task) {
        show_task_editor(app);
    } else {
        show_task_list(app);
    }
}

void show_project_mappings(App& app) { later_note(app, "project.mappings_later"); }

}  // namespace tolvane::ui
