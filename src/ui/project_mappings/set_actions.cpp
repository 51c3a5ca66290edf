// Whole-set controls: the action row, the inline rename row and the Add Set window.
#include <fmt/format.h>

#include "ui/icons.h"
#include "ui/project_mappings/mappings_ui.h"
#include "ui/style.h"
#include "ui/widgets.h"

namespace tolvane::ui::mappings {

void mapping_set_actions(App& app, std::uint32_t project_id) {
    const auto& pal = app.palette;
    const ImU32 fill = to_u32(pal.bg_hover());
    const ImU32 primary = to_u32(pal.text_primary());
    const Project* project = app.find_project(project_id);
    if (project == nullptr) return;
    // With one set this is false and the row offers no Delete; from two sets on, the button
    // appears, so the last remaining set can't be deleted from here.
    const bool several = project->mapping_sets.size() >= 2;
    // The text after "##" is not displayed but counts towards the ImGui id, so each button keeps
    // its own id even if two translations read the same.
    if (colored_button(fmt::format("\u270F {}##rename_set", app.i18n.t("project.rename_set")).c_str(), primary, fill)) {
        app::start_rename_set(app);
    }
    ImGui::SameLine();
    if (colored_button(
            fmt::format("{} {}##duplicate_set", icon::kClipboard, app.i18n.t("project.duplicate_set")).c_str(), primary,
            fill)) {
        // Queued instead of run here, because `project` points into state that is still being
        // drawn. The request captures only the id and is handed the App when it runs.
        app.views.requests.push([project_id](App& a) { app::duplicate_selected_set(a, project_id); });
    }
    if (several) {
        ImGui::SameLine();
        if (colored_button(fmt::format("{} {}##delete_set", icon::kTrash, app.i18n.t("project.delete_set")).c_str(),
                           to_u32(pal.status_error()), fill)) {
            app.views.requests.push([project_id](App& a) { app::delete_selected_set(a, project_id); });
        }
    }
    ImGui::SameLine();
    ImGui::TextDisabled("|");
    ImGui::SameLine();
    if (colored_button(fmt::format("+ {}##open_rule_form", app.i18n.t("project.add_rule")).c_str(), primary, fill)) {
        app::open_rule_form(app);
    }
}

void rename_set_row(App& app, std::uint32_t project_id) {
    ImGui::SetNextItemWidth(240);
    focus_when_shown("rename_set_row");
    // Enter in the field confirms, like OK.
    const bool entered = input_text("##rename_set_text", app.views.mappings_view.rename_set_text,
                                    ImGuiInputTextFlags_AutoSelectAll | ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::SameLine();
    // `button` stands first on purpose: with `entered ||` in front, short-circuiting would skip
    // drawing OK on the frame Enter is pressed.
    if (button("OK##rename_ok") || entered) {
        app.views.requests.push([project_id](App& a) { app::confirm_rename_set(a, project_id); });
        // Leaving here skips Cancel for this frame, so a single frame can't both confirm and
        // cancel.
        return;
    }
    ImGui::SameLine();
    if (button((app.i18n.t("connection.cancel") + "##rename_cancel").c_str())) app::cancel_rename_set(app);
}

void add_set_dialog(App& app, std::uint32_t project_id) {
    auto& v = app.views.mappings_view;
    if (!v.add_set_dialog_open) return;
    const auto& pal = app.palette;
    // The size is set on every frame, the position below only when the window appears, so the user
    // can drag the window but it stays 320 by 140.
    ImGui::SetNextWindowSize(ImVec2(320, 140));
    const ImVec2 centre(ImGui::GetMainViewport()->GetCenter());
    ImGui::SetNextWindowPos(centre, ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    bool open = true;
    // After "###" only the last part forms the window's id, so a change of language alters the
    // title without ImGui treating it as a new window.
    const std::string title = app.i18n.t("project.add_set") + "###add_set_dialog";
    // Pushed before Begin because the title bar's height also follows the frame padding.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(6.0f, 3.0f));
    if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize)) {
        const std::string label = app.i18n.t("project.set_name");
        sized_text(label, 12, to_u32(pal.text_secondary()), TextStyle::Body, false);
        ImGui::SetNextItemWidth(280);
        focus_when_shown("add_set_dialog");
        // Enter in the only field adds, like the button.
        const bool entered = input_text(("##" + label).c_str(), v.new_set_name,
                                        ImGuiInputTextFlags_AutoSelectAll | ImGuiInputTextFlags_EnterReturnsTrue);
        space(10);
        const std::string add = app.i18n.t("project.add") + "##add_set_confirm";
        const bool clicked = colored_button(add.c_str(), to_u32(pal.text_on_accent()), to_u32(pal.accent()),
                                            ImVec2(0, 0), app::can_add_set(app));
        // The check is repeated because Enter doesn't pass through the button: without it, Enter
        // would queue an add while `can_add_set` is false.
        if ((clicked || entered) && app::can_add_set(app)) {
            app.views.requests.push([project_id](App& a) { app::add_set_from_dialog(a, project_id); });
        }
        ImGui::SameLine();
        if (button((app.i18n.t("connection.cancel") + "##add_set_cancel").c_str())) app::close_add_set_dialog(app);
    }
    // End is due whether or not Begin returned true, and the pop must match the push on both
    // paths.
    ImGui::End();
    ImGui::PopStyleVar();
    if (!open) app::close_add_set_dialog(app);
}

}  // namespace tolvane::ui::mappings
