/*
 * Puts the spreadsheet on screen and turns clicks on the row buttons into queued requests, so no
 * row is changed while the toolbar is being drawn.
 */
#include "ui/project_editor/editor_table.h"

#include <fmt/format.h>

#include <imgui.h>

#include "app/editor/grid_actions.h"
#include "ui/icons.h"
#include "ui/project_editor/spreadsheet.h"
#include "ui/style.h"
#include "ui/widgets.h"

namespace tolvane::ui {

void show_editor_grid(App& app, std::uint32_t project_id, const std::string& task_code) {
    show_spreadsheet(app, project_id, task_code);
}

void editor_row_buttons(App& app, std::uint32_t project_id, const std::string& task_code) {
    using RowAction = void (*)(App&, std::uint32_t, std::string_view);
    const auto ask = [&](RowAction action) {
        // The ids are captured by value, because the caller's task_code reference may be gone by
        // the time the request runs.
        app.views.requests.push([action, project_id, task_code](App& a) { action(a, project_id, task_code); });
    };
    if (button(fmt::format("+ {}##row_add", app.i18n.t("editor.add_row")).c_str())) ask(app::add_row);
    ImGui::SameLine();
    if (button(fmt::format("{} {}##row_duplicate", icon::kClipboard, app.i18n.t("editor.duplicate")).c_str()))
        ask(app::duplicate_rows);
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, to_u32(app.palette.status_error()));
    // The click is kept in a variable so that the tooltip can directly follow its button. The
    // error colour is popped before that, so the hint text does not inherit it.
    const bool remove = button(fmt::format("{}##row_delete", icon::kTrash).c_str());
    ImGui::PopStyleColor();
    tooltip(app.i18n.t("editor.delete_rows_hint"));
    if (remove) ask(app::soft_delete_rows);
    ImGui::SameLine();
    if (button(fmt::format("\u21a9 {}##row_undo", app.i18n.t("editor.undo")).c_str())) ask(app::restore_deleted_rows);
    tooltip(app.i18n.t("editor.undo_hint"));
}

}  // namespace tolvane::ui
