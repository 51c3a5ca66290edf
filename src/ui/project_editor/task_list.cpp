#include "ui/project_editor/task_list.h"

#include "ui/style.h"

namespace tolvane::ui {

void show_task_list(App& app)
{
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(app.palette.text_muted()));
    ImGui::TextWrapped("%s", app.i18n.t("project.tasks_later").c_str());
    ImGui::PopStyleColor();
}

}  // namespace tolvane::ui
