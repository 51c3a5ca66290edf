/*
 * Draws the two checkbox menus that choose the mapping sets in use, one for a whole task and one
 * for a single business object that may override the task. Each frame works out the current
 * selection from the project, and a shared checklist reports a click as a SetsChoice. SetsNoChange
 * means nothing was clicked, an empty optional means the head box was, and otherwise the choice
 * comes from toggling one set. A change is pushed as a request, so the project is not modified
 * while the menus are drawn.
 */
#include "ui/project_editor/mapping_set_menus.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <imgui.h>

#include "app/mappings/mapping_menu_actions.h"
#include "project/records/mapping_sets.h"
#include "ui/fonts.h"
#include "ui/icons.h"
#include "ui/style.h"
#include "ui/widgets.h"

namespace tolvane::ui {
namespace {

using app::SetsChoice;
using app::SetsNoChange;

// The map emoji of a catalogue text drawn with the icon font's map.
std::string with_map_icon(std::string text) {
    static constexpr std::string_view kMapEmoji = "\U0001F5FA";
    // The search resumes at the start of the inserted icon, so icon::kMap must not contain the
    // emoji itself, or the loop would not end.
    for (std::size_t at = text.find(kMapEmoji); at != std::string::npos; at = text.find(kMapEmoji, at))
        text.replace(at, kMapEmoji.size(), icon::kMap);
    return text;
}

// The content of an open menu: the head box, then one box per set. `id` keeps the two menus'
// boxes apart.
SetsChoice mapping_set_checklist(const std::vector<MappingSet>& sets, const std::vector<std::uint32_t>& selected,
                                 const std::string& head, bool head_ticked, const char* id) {
    SetsChoice choice = SetsNoChange{};
    bool head_box = head_ticked;
    // A click on the head box gives the empty optional whether it ticks or unticks, since head_box
    // is not read afterwards. It also closes the menu, while the set boxes leave it open for
    // further clicks.
    if (checkbox(fmt::format("{}##{}_head", head, id).c_str(), &head_box)) {
        choice = std::nullopt;
        ImGui::CloseCurrentPopup();
    }
    ImGui::Separator();
    for (const MappingSet& set : sets) {
        // The box edits a local copy. The new tick lasts only once the request has changed the
        // selection that later frames read.
        bool ticked = std::find(selected.begin(), selected.end(), set.id) != selected.end();
        if (checkbox(fmt::format("{}##{}_set_{}", set.name, id, set.id).c_str(), &ticked))
            choice = app::toggle_set_id(sets, selected, set.id);
    }
    return choice;
}

}  // namespace

void task_sets_menu(App& app, std::uint32_t project_id, const std::string& task_code) {
    Project* project = app.find_project(project_id);
    const TaskState* task = find_task(project, task_code);
    // This check also covers an unknown project, which is why project can be dereferenced from
    // here on.
    if (task == nullptr) return;
    const std::vector<MappingSet> sets = effective_mapping_sets(*project);
    if (sets.empty()) return;
    const ThemePalette& p = app.palette;
    if (task->is_setup_doc) {
        FontScope small(TextStyle::Small);
        coloured_text(to_u32(p.text_muted()), with_map_icon(app.i18n.t("editor.sets_setup_doc_locked")),
                      "editor.sets_locked");
        return;
    }
    const std::vector<std::uint32_t> selection = app::task_set_selection(sets, *task);
    const std::vector<std::string> diverged = app::diverged_bo_codes(task->business_objects, sets, selection);
    // An absent list ticks the head box, a complete one does not: a task that names all three of
    // three sets still shows the box unticked.
    const bool all_sets = !task->enabled_mapping_set_ids.has_value();

    {
        FontScope small(TextStyle::Small);
        ImGui::AlignTextToFramePadding();
        ImGui::PushStyleColor(ImGuiCol_Text, to_u32(p.text_muted()));
        ImGui::Text("%s %s", icon::kMap, app.i18n.t("editor.sets_menu").c_str());
        ImGui::PopStyleColor();
    }
    ImGui::SameLine();
    // With two of five sets selected the button reads 2/5. The popup has a fixed id of its own, so
    // it stays open while ticking changes this caption.
    if (button(fmt::format("{}/{}##task_sets", selection.size(), sets.size()).c_str()))
        ImGui::OpenPopup("task_sets_popup");
    tooltip(app.i18n.t("editor.sets_hint"));
    SetsChoice choice = SetsNoChange{};
    if (ImGui::BeginPopup("task_sets_popup")) {
        choice = mapping_set_checklist(sets, selection, app.i18n.t("editor.all_mapping_sets"), all_sets, "task_sets");
        ImGui::EndPopup();
    }
    bool realign = false;
    if (!diverged.empty()) {
        ImGui::SameLine();
        coloured_text(to_u32(p.status_warning()), "\u26a0 " + app.i18n.t_count("editor.sets_diverged", diverged.size()),
                      "editor.sets_diverged");
        tooltip(fmt::format("{}", fmt::join(diverged, ", ")));
        ImGui::SameLine();
        realign = button((app.i18n.t("editor.sets_realign") + "##sets_realign").c_str());
        tooltip(app.i18n.t("editor.sets_realign_hint"));
    }
    // A choice from the menu and a click on realign share one request, and either is enough to
    // send it. All values are captured by copy because the request outlives this call.
    if (!std::holds_alternative<SetsNoChange>(choice) || realign) {
        app.views.requests.push([project_id, task_code, choice, realign](App& a) {
            app::apply_task_sets_choice(a, project_id, task_code, choice, realign);
        });
    }
}

void bo_sets_menu(App& app, std::uint32_t project_id, const std::string& task_code, const std::string& bo_code) {
    Project* project = app.find_project(project_id);
    const TaskState* task = find_task(project, task_code);
    if (task == nullptr || task->is_setup_doc) return;
    // Stays empty when the business object has no list of its own, and also when no object has
    // this code; both are then shown as inheriting from the task.
    std::optional<std::vector<std::uint32_t>> own;
    for (const BusinessObjectCsv& bo : task->business_objects) {
        if (bo.bo_code == bo_code) {
            own = bo.enabled_mapping_set_ids;
            break;
        }
    }
    const std::vector<MappingSet> sets = effective_mapping_sets(*project);
    if (sets.empty()) return;
    const std::vector<std::uint32_t> task_selection = app::task_set_selection(sets, *task);
    const std::vector<std::uint32_t> selection = app::bo_set_selection(sets, task_selection, own);

    // An object with its own list is marked by a trailing star and the warning colour, for example
    // (2/5) * against (2/5) for one that inherits.
    const std::string text = fmt::format("{} {} ({}/{}){}", icon::kMap, app.i18n.t("editor.bo_sets_menu"),
                                         selection.size(), sets.size(), own ? " *" : "");
    ImGui::PushStyleColor(ImGuiCol_Text, to_u32(own ? app.palette.status_warning() : app.palette.text_primary()));
    const bool clicked = button((text + "##bo_sets").c_str());
    ImGui::PopStyleColor();
    if (clicked) ImGui::OpenPopup("bo_sets_popup");
    tooltip(app.i18n.t("editor.bo_sets_hint"));
    SetsChoice choice = SetsNoChange{};
    if (ImGui::BeginPopup("bo_sets_popup")) {
        // Here the head box stands for inheriting, so it is ticked while there is no own list, and
        // clicking it sends the empty optional.
        choice = mapping_set_checklist(sets, selection, app.i18n.t("editor.sets_inherit"), !own, "bo_sets");
        ImGui::EndPopup();
    }
    if (!std::holds_alternative<SetsNoChange>(choice)) {
        app.views.requests.push([project_id, task_code, bo_code, choice](App& a) {
            app::apply_bo_sets_choice(a, project_id, task_code, bo_code, choice);
        });
    }
}

}  // namespace tolvane::ui
