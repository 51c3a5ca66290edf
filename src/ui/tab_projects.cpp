#include "ui/tabs.h"

#include "ui/fonts.h"

namespace tolvane::ui {

// The tab's title only, until its screen is built.
void show_projects_tab(App& app) {
    FontScope heading(TextStyle::Heading);
    ImGui::TextUnformatted(app.i18n.t("tabs.projects").c_str());
}

}  // namespace tolvane::ui
