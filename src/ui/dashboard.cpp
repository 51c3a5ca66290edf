#include "ui/project_views.h"

#include "ui/fonts.h"
#include "ui/style.h"

namespace tolvane::ui {

// The dashboard's heading only, until its tiles and actions are built.
void show_project_dashboard(App& app) {
    if (!app.open_project) return;
    const Project* project = app.find_project(*app.open_project);
    if (project == nullptr) return;
    FontScope heading(TextStyle::Heading);
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(app.palette.text_primary()));
    ImGui::TextUnformatted(app.i18n.t_arg("project.dashboard_title", project->name).c_str());
    ImGui::PopStyleColor();
}

}  // namespace tolvane::ui
