// The Mappings view: toolbar, set selector, set actions, the rules as a table or a tree, and the
// dialogs. Clicks go to app/mappings_actions.h.
#include <algorithm>
#include <cfloat>
#include <string>

#include <fmt/format.h>

#include "ui/icons.h"
#include "ui/project_mappings/mappings_ui.h"
#include "ui/tabs/project_views.h"
#include "ui/style.h"
#include "ui/widgets.h"

namespace tolvane::ui {
namespace {

using namespace mappings;

// Holds the Excel clicks of one frame for the caller to act on. Add set has no flag because the
// toolbar opens that dialog itself.
struct ToolbarClicks {
    bool export_clicked = false;
    bool import_clicked = false;
};

ToolbarClicks mappings_toolbar(App& app) {
    ToolbarClicks clicks;
    {
        // The inner block ends the FontScope, so the heading font does not reach the buttons that
        // follow.
        FontScope heading(TextStyle::Heading);
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(app.i18n.t("project.transco_rules").c_str());
    }
    ImGui::SameLine(0, 16);
    if (button(fmt::format("+ {}##add_set", app.i18n.t("project.add_set")).c_str())) app::open_add_set_dialog(app);
    ImGui::SameLine();
    if (button(fmt::format("{} {}##export_excel", icon::kDownload, app.i18n.t("mappings.export_excel")).c_str())) {
        clicks.export_clicked = true;
    }
    tooltip(app.i18n.t("mappings.export_excel_hint"));
    ImGui::SameLine();
    if (button(fmt::format("{} {}##import_excel", icon::kUpload, app.i18n.t("mappings.import_excel")).c_str())) {
        clicks.import_clicked = true;
    }
    tooltip(app.i18n.t("mappings.import_excel_hint"));
    return clicks;
}

// The set buttons; the selected one on accent.
void mapping_set_selector(App& app) {
    auto& view = app.views.mappings_view;
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(app.i18n.labelled(app.i18n.t("project.mapping_set"), "").c_str());
    // The click is kept until the loop is over, so that all buttons are drawn against one
    // selection. If C is selected and A is clicked, changing the selection at once would leave
    // neither highlighted for a frame: A is already drawn plain and C would no longer match.
    std::optional<std::uint32_t> clicked;
    for (const auto& entry : view.mapping_set_entries) {
        ImGui::SameLine();
        const bool selected = view.selected_mapping_set == entry.id;
        // The set's id goes on the ID stack because names may repeat; two sets with the same name
        // would otherwise share one button ID.
        ImGui::PushID(static_cast<int>(entry.id));
        const std::string label = entry.name + "##set";
        bool pressed = false;
        if (selected) {
            FontScope bold(TextStyle::Bold);
            pressed = colored_button(label.c_str(), to_u32(app.palette.text_on_accent()), to_u32(app.palette.accent()));
        } else {
            pressed =
                colored_button(label.c_str(), to_u32(app.palette.text_primary()), to_u32(app.palette.bg_surface()));
        }
        ImGui::PopID();
        if (pressed) clicked = entry.id;
    }
    if (clicked) view.selected_mapping_set = clicked;
}

// A framed badge holding the key.
void key_badge(App& app, const std::string& key) {
    // The badge is painted straight on the draw list, which neither measures text nor moves the
    // cursor, so the size is worked out first and reserved at the end.
    ImFont* f = font(TextStyle::Bold);
    const float px = 10.0f * text_scale();
    const ImVec2 extent = f->CalcTextSizeA(px, FLT_MAX, 0.0f, key.c_str());
    const ImVec2 pad(4.0f, 1.0f);
    const ImVec2 size(extent.x + 2 * pad.x, extent.y + 2 * pad.y);
    const float line = ImGui::GetFrameHeight();
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    // Centres the badge on a framed row: with a line of 20 and a badge 12 high it starts 4 lower.
    // The max keeps a badge taller than the line from rising above it.
    const ImVec2 min(pos.x, pos.y + std::max(0.0f, (line - size.y) * 0.5f));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(min, ImVec2(min.x + size.x, min.y + size.y), to_u32(app.palette.accent_soft()), 3.0f);
    draw_text(draw, f, px, ImVec2(min.x + pad.x, min.y + pad.y), to_u32(app.palette.accent()), key);
    // Reserves the badge's width and the taller of badge and line, so a following SameLine
    // continues to its right.
    ImGui::Dummy(ImVec2(size.x, std::max(size.y, line)));
}

// Draws the rules indented under their parents, for reading only; the edit mode has no effect
// here. It works on a copy of the set's rules, which stays empty when the project or the set is
// not found.
void mapping_rule_tree(App& app, std::uint32_t project_id, std::uint32_t set_id) {
    std::vector<TranscoRule> rules;
    if (const Project* p = app.find_project(project_id)) {
        for (const auto& s : p->mapping_sets) {
            if (s.id == set_id) {
                rules = s.rules;
                break;
            }
        }
    }
    const ImU32 muted = to_u32(app.palette.text_muted());
    for (const auto& row : app::rule_tree_rows(rules)) {
        // A row's position is an index into the vector given to rule_tree_rows, so both must use
        // the same unchanged list.
        const TranscoRule& rule = rules[row.position];
        ImGui::PushID(static_cast<int>(row.position));
        // The indent is an empty item: depth 0 gives 8 pixels and depth 2 gives 56. Its frame
        // height also fixes the height of the row.
        ImGui::Dummy(ImVec2(static_cast<float>(row.depth) * 24.0f + 8.0f, ImGui::GetFrameHeight()));
        if (row.depth > 0) {
            // "└", drawn: the interface font has no box-drawing characters.
            ImGui::SameLine(0, 0);
            const ImVec2 at = ImGui::GetCursorScreenPos();
            const float line = ImGui::GetFrameHeight();
            const float w = 8.0f * text_scale();
            ImDrawList* draw = ImGui::GetWindowDrawList();
            // The corner sits halfway down the line. With a line of 20 and a text scale of 1, the
            // stroke runs from 4 to 10 downwards, then right to 8.
            const ImVec2 corner(at.x + 2.0f, at.y + line * 0.5f);
            draw->AddLine(ImVec2(corner.x, at.y + line * 0.2f), corner, muted);
            draw->AddLine(corner, ImVec2(at.x + w, corner.y), muted);
            ImGui::Dummy(ImVec2(w, line));
        }
        if (!rule.key.empty()) {
            ImGui::SameLine();
            key_badge(app, rule.key);
        }
        // A rule from "A" to "B" limited to column "C" reads "A → B  [C]"; without a column filter
        // the brackets are left out.
        std::string main = fmt::format("{} \u2192 {}", rule.find, rule.replace);
        if (rule.column_filter) main += fmt::format("  [{}]", *rule.column_filter);
        ImGui::SameLine();
        sized_text(main, 11, rule.enabled ? to_u32(app.palette.text_primary()) : muted);
        probe_text("tree_rule", main);
        if (!rule.description.empty()) {
            ImGui::SameLine();
            sized_text(fmt::format("\u2014 {}", rule.description), 10, muted);
        }
        if (!rule.enabled) {
            ImGui::SameLine();
            sized_text(app.i18n.t("mappings.disabled_badge"), 10, muted);
        }
        ImGui::PopID();
    }
}

// A selection that yields no set counts as having no rules, so the caller shows the same label for
// both.
bool selected_set_has_rules(App& app, std::uint32_t project_id) {
    const MappingSet* set = app::selected_mapping_set(app, project_id);
    return set != nullptr && !set->rules.empty();
}

void no_rules_label(App& app) {
    coloured_text(to_u32(app.palette.text_muted()), app.i18n.t("project.no_rules"), "no_rules");
}

}  // namespace

// Draws the whole view for one frame, from the toolbar down to the dialogs. The order matters: old
// rules are converted before the sets are read, the entries are built before the selector shows
// them, and a selection exists before the rules are drawn.
void show_project_mappings(App& app) {
    if (!app.views.open_project) return;
    const std::uint32_t project_id = *app.views.open_project;
    Project* project = app.find_project(project_id);
    if (project == nullptr) return;
    auto& view = app.views.mappings_view;

    app::convert_legacy_rules(app, *project);
    const ToolbarClicks clicks = mappings_toolbar(app);
    // The queued call carries the project id, not the Project pointer, so it cannot be left with a
    // pointer that has gone stale before it runs.
    if (clicks.export_clicked)
        app.views.requests.push([project_id](App& a) { app::export_mappings_excel(a, project_id); });
    if (clicks.import_clicked)
        app.views.requests.push([project_id](App& a) { app::import_mappings_excel(a, project_id); });
    space(8);
    // The project is looked up again because the toolbar was given the whole App; the code below
    // must not rely on the earlier pointer.
    project = app.find_project(project_id);
    if (project == nullptr) return;
    view.mapping_set_entries = app::build_mapping_set_entries(*project);

    if (project->mapping_sets.empty()) {
        space(16);
        no_rules_label(app);
        // The dialog has to be drawn on this early exit too, or the toolbar's Add set button would
        // show nothing in a project without sets.
        add_set_dialog(app, project_id);
        return;
    }
    // Fills in a missing selection only. Calling front() relies on the check for an empty list
    // above.
    if (!view.selected_mapping_set) view.selected_mapping_set = project->mapping_sets.front().id;

    mapping_set_selector(app);
    mapping_set_actions(app, project_id);
    // The rename row belongs to the selected set, so choosing another set in the selector hides
    // it.
    if (view.renaming_mapping_set && view.renaming_mapping_set == view.selected_mapping_set)
        rename_set_row(app, project_id);
    space(4);
    rules_edit_toggle(app, project_id);
    space(4);

    // Takes the remaining height less 8, but at least 120: 500 left gives 492, while 60 left gives
    // 120 and the view grows past its visible end.
    const float area_height = std::max(ImGui::GetContentRegionAvail().y - 8.0f, 120.0f);
    if (selected_set_has_rules(app, project_id)) {
        // The id is copied once, so the rows drawn and the requests applied afterwards refer to
        // the same set.
        const std::uint32_t set_id = *view.selected_mapping_set;
        {
            const std::string label = fmt::format("{} {}##tree_view", icon::kTree, app.i18n.t("mappings.tree_view"));
            checkbox(label.c_str(), &view.rules_tree_view);
            tooltip(app.i18n.t("mappings.tree_view_hint"));
        }
        space(2);
        if (view.rules_tree_view) {
            ImGui::BeginChild("##rule_tree", ImVec2(0, area_height), false);
            mapping_rule_tree(app, project_id, set_id);
            ImGui::EndChild();
        } else {
            // Moves and deletions are gathered while the table is drawn and applied after
            // EndChild, so the list is not reordered by them in the middle of the row loop.
            app::RuleRowRequests requests;
            ImGui::BeginChild("##rule_table", ImVec2(0, area_height), false);
            mapping_rule_table(app, project_id, set_id, requests);
            ImGui::EndChild();
            app::apply_rule_row_requests(app, project_id, set_id, requests);
        }
    } else {
        space(8);
        no_rules_label(app);
    }
    space(8);
    add_set_dialog(app, project_id);
    // The form does not test this flag itself, so it must be checked here.
    if (view.rule_form_open) rule_form(app, project_id);
}

}  // namespace tolvane::ui
