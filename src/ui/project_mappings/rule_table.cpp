// The rules of the selected set: the edit-mode row, one framed row per rule (shown or editable),
// and the Add Rule window.
#include <cfloat>
#include <utility>

#include <fmt/format.h>

#include "ui/icons.h"
#include "ui/project_mappings/mappings_ui.h"
#include "ui/style.h"
#include "ui/widgets.h"

namespace tolvane::ui::mappings {
namespace {

// A fixed-size single-line field in a text colour; true when its text changed.
bool row_field(const char* label, const char* hint, std::string& text, float width, const Rgba& colour) {
    // The width applies to the next item only, whereas the padding and the colour below stay until
    // popped. That is why the result is stored first and returned after both pops.
    ImGui::SetNextItemWidth(width);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4.0f, 2.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(colour));
    // The hint decides which input is used; nullptr means a plain field. Either way the caller's
    // string is edited in place.
    const bool changed = hint != nullptr ? input_text_with_hint(label, hint, text) : input_text(label, text);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    return changed;
}

// Draws a rule for reading only. The number is the caller's position, counted from 1. Each
// optional part begins with its own SameLine inside its condition, so a missing part leaves no
// gap.
void display_row(App& app, const TranscoRule& rule, std::size_t position) {
    const ImU32 muted = to_u32(app.palette.text_muted());
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(fmt::format("#{}", position).c_str());
    // Three empty items widen the gap after the number, since each adds one item spacing. With a
    // spacing of 8 the text starts 32 pixels after the number instead of 8.
    for (int i = 0; i < 3; ++i) {
        ImGui::SameLine();
        ImGui::TextUnformatted("");
    }
    ImGui::SameLine();
    {
        FontScope bold(TextStyle::Bold);
        coloured_text(to_u32(app.palette.status_warning()), rule.find);
        probe_text("rule_find", rule.find);
        ImGui::SameLine();
        ImGui::TextUnformatted("\u2192");
        ImGui::SameLine();
        coloured_text(to_u32(app.palette.status_success()), rule.replace);
        probe_text("rule_replace", rule.replace);
    }
    if (rule.column_filter) {
        ImGui::SameLine();
        ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(app.palette.text_secondary()));
        const std::string column = fmt::format("[{}]", *rule.column_filter);
        label_text(column);
        ImGui::PopStyleColor();
        probe_text("rule_column", column);
    }
    if (!rule.parent_key.empty()) {
        ImGui::SameLine();
        sized_text(fmt::format("\u21B3 {}", rule.parent_key), 10, to_u32(app.palette.accent()));
        tooltip(app.i18n.t_arg("mappings.parent_applies", rule.parent_key));
    }
    if (!rule.key.empty()) {
        ImGui::SameLine();
        sized_text(fmt::format("\u26B7{}", rule.key), 10, muted);
        tooltip(app.i18n.t("mappings.key_badge_hint"));
    }
    if (rule.whole_cell) {
        ImGui::SameLine();
        sized_text("=exact", 10, to_u32(app.palette.accent()));
        tooltip(app.i18n.t("mappings.whole_cell_hint"));
    }
    if (!rule.description.empty()) {
        ImGui::SameLine();
        sized_text(fmt::format("\u2014 {}", rule.description), 11, muted);
    }
    if (!rule.enabled) {
        ImGui::SameLine();
        const std::string off = app.i18n.t("mappings.off_badge");
        sized_text(off, 10, muted);
        probe_text("rule_off", off);
    }
}

// Draws a rule as editable fields. The enabled state is stored at once, moves and deletion are
// only noted in the requests for the caller, and the remaining fields are gathered in one
// RuleRowEdit that is handed on at the end.
void edit_row(App& app, std::uint32_t project_id, std::uint32_t set_id, const TranscoRule& rule, std::size_t position,
              app::RuleRowRequests& requests) {
    const auto& pal = app.palette;
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(fmt::format("#{}", position).c_str());
    ImGui::SameLine();
    // The rule is const and the checkbox needs a bool to write to, hence the local copy.
    // RuleRowEdit is given no enabled value, so this state has its own call.
    bool enabled = rule.enabled;
    if (checkbox("##enabled", &enabled)) {
        app::set_rule_enabled(app, project_id, set_id, rule.id, enabled);
        requests.changed = true;
    }
    ImGui::SameLine();
    // Only the rule's id is noted; moving it here would shift the rows while the table is still
    // walking through them.
    if (small_button("^##up")) requests.move_up = rule.id;
    ImGui::SameLine();
    if (small_button("v##down")) requests.move_down = rule.id;

    // The values are matched by position, and six of them are strings, so a swapped pair would
    // compile and put text in the wrong field. A rule without a column filter is edited as an
    // empty string.
    app::RuleRowEdit row{rule.id,          rule.find, rule.replace,    rule.column_filter.value_or(""),
                         rule.description, rule.key,  rule.parent_key, rule.whole_cell};
    bool changed = false;
    ImGui::SameLine();
    // The |= always evaluates its right side. With a short-circuiting || the fields after a
    // changed one would not be drawn in that frame.
    changed |= row_field("##find", nullptr, row.find, 120, pal.status_warning());
    ImGui::SameLine();
    ImGui::TextUnformatted("\u2192");
    ImGui::SameLine();
    changed |= row_field("##replace", nullptr, row.replace, 120, pal.status_success());
    ImGui::SameLine();
    const std::string col_hint = app.i18n.t("mappings.col_hint");
    changed |= row_field("##column", col_hint.c_str(), row.column, 80, pal.text_secondary());
    ImGui::SameLine();
    changed |= checkbox("=##whole_cell", &row.whole_cell);
    tooltip(app.i18n.t("mappings.whole_cell_hint"));
    ImGui::SameLine();
    const std::string desc_hint = app.i18n.t("mappings.desc_hint");
    changed |= row_field("##description", desc_hint.c_str(), row.description, 140, pal.text_secondary());
    ImGui::SameLine();
    const std::string key_hint = app.i18n.t("mappings.key_hint");
    changed |= row_field("##key", key_hint.c_str(), row.key, 90, pal.text_secondary());
    tooltip(app.i18n.t("mappings.key_field_hint"));
    ImGui::SameLine();
    const std::string parent_hint = app.i18n.t("mappings.parent_hint");
    changed |= row_field("##parent", parent_hint.c_str(), row.parent_key, 90, pal.accent());
    tooltip(app.i18n.t("mappings.parent_field_hint"));

    // The delete button at the right end of the row.
    const std::string del = fmt::format("{}##delete", icon::kTrash);
    const float width = button_width(del);
    ImGui::SameLine();
    // The room is measured after a normal SameLine, but the second SameLine counts from the end of
    // the previous item again. With that end at 900, a spacing of 8, a right edge of 1200 and a
    // button 30 wide, the room is 262 and the button spans 1162 to 1192. Without room it simply
    // follows the last field.
    const float room = ImGui::GetContentRegionAvail().x - width;
    if (room > 0) ImGui::SameLine(0, room);
    if (colored_button(del.c_str(), to_u32(pal.text_on_accent()), to_u32(pal.status_error()))) {
        requests.delete_rule = rule.id;
    }
    tooltip(app.i18n.t("project.del_btn"));

    if (changed) requests.changed = true;
    if (requests.changed) app::write_rule_row(app, project_id, set_id, row);
}

// Returns a pointer into the project's own list, or nullptr when the project or the set is gone.
// It must not be kept across a call that may change the sets.
const MappingSet* find_set(const App& app, std::uint32_t project_id, std::uint32_t set_id) {
    const Project* project = app.find_project(project_id);
    if (project == nullptr) return nullptr;
    for (const auto& s : project->mapping_sets) {
        if (s.id == set_id) return &s;
    }
    return nullptr;
}

}  // namespace

void rules_edit_toggle(App& app, std::uint32_t project_id) {
    const auto& pal = app.palette;
    // Outside edit mode there is just the Edit button, and the table uses display_row; in edit
    // mode Save and Cancel take its place and the table uses edit_row.
    if (!app.views.mappings_view.rules_edit_mode) {
        const std::string label = fmt::format("\u270F {}##edit_rules", app.i18n.t("project.edit_btn"));
        if (colored_button(label.c_str(), to_u32(pal.text_primary()), to_u32(pal.bg_hover())))
            app::start_rules_edit(app);
        return;
    }
    const std::string save = app.i18n.t("project.save_rule") + "##save_rules";
    if (colored_button(save.c_str(), to_u32(pal.text_on_accent()), to_u32(pal.status_success()))) {
        // Save goes through the request queue with the project id, while Edit and Cancel act at
        // once. The return leaves Cancel out in the frame of the click.
        app.views.requests.push([project_id](App& a) { app::save_rules_edit(a, project_id); });
        return;
    }
    ImGui::SameLine();
    if (button((app.i18n.t("connection.cancel") + "##cancel_edit").c_str())) app::cancel_rules_edit(app);
}

void mapping_rule_table(App& app, std::uint32_t project_id, std::uint32_t set_id, app::RuleRowRequests& requests) {
    const auto& pal = app.palette;
    // The loop has no fixed bound: the set and its size are read afresh for each row, because
    // edit_row calls into the app with the means to change them. A set that disappears ends the
    // loop.
    for (std::size_t i = 0;; ++i) {
        const MappingSet* set = find_set(app, project_id, set_id);
        if (set == nullptr || i >= set->rules.size()) break;
        // A copy, so that the row keeps a valid rule while edit_row writes to the stored one.
        const TranscoRule rule = set->rules[i];
        ImGui::PushID(static_cast<int>(rule.id));
        // The index is added to the rule's id so that rows stay distinct even if an id repeats. It
        // also means that a moved rule gets new widget IDs.
        ImGui::PushID(static_cast<int>(i));
        // The frame is drawn behind the row once the row's size is known.
        ImDrawList* draw = ImGui::GetWindowDrawList();
        // The row goes to channel 1 and its frame later to channel 0. ImDrawList does not allow
        // nested splits, so nothing drawn inside a row may split this list again before the merge.
        draw->ChannelsSplit(2);
        draw->ChannelsSetCurrent(1);
        const ImVec2 pad(8.0f, 6.0f);
        const ImVec2 start = ImGui::GetCursorScreenPos();
        const float full_width = ImGui::GetContentRegionAvail().x;
        ImGui::SetCursorScreenPos(ImVec2(start.x + pad.x, start.y + pad.y));
        ImGui::BeginGroup();
        ImGui::PushItemWidth(full_width - 2 * pad.x);
        // Cuts off content that is too wide at the inner right edge: a row starting at 10 and 600
        // wide is clipped at 602. The height is not known yet, so the lower limit is simply very
        // far away; the final true intersects with the current clip, which keeps scrolled rows
        // inside the child window.
        ImGui::PushClipRect(ImVec2(start.x, start.y), ImVec2(start.x + full_width - pad.x, start.y + 1e6f), true);
        if (app.views.mappings_view.rules_edit_mode) {
            edit_row(app, project_id, set_id, rule, i + 1, requests);
        } else {
            display_row(app, rule, i + 1);
        }
        ImGui::PopClipRect();
        ImGui::PopItemWidth();
        // Closing the group turns the whole row into one item, which lets GetItemRectMax report
        // the bottom of its tallest part.
        ImGui::EndGroup();
        const ImVec2 inner_max = ImGui::GetItemRectMax();
        // The frame takes its width from the region and its height from the content: a row
        // starting at 100 with content 20 high has its inner bottom at 126 and its frame's end at
        // 132.
        const ImVec2 end(start.x + full_width, inner_max.y + pad.y);
        // Channel 0 is merged below channel 1, so the filled background lands behind the text
        // although it is drawn later.
        draw->ChannelsSetCurrent(0);
        draw->AddRectFilled(start, end, to_u32(pal.bg_surface()), 6.0f);
        draw->AddRect(start, end, to_u32(pal.border()), 6.0f, 0, 1.0f);
        draw->ChannelsMerge();
        ImGui::SetCursorScreenPos(ImVec2(start.x, end.y));
        // Setting the cursor does not by itself extend the window's content; this empty item does,
        // so the bottom padding counts towards scrolling.
        ImGui::Dummy(ImVec2(full_width, 0));
        space(2);
        ImGui::PopID();
        ImGui::PopID();
    }
}

// Draws the window for a new rule. Its texts live in the view state and so survive from frame to
// frame; nothing is added to the set until the queued request runs.
void rule_form(App& app, std::uint32_t project_id) {
    auto& v = app.views.mappings_view;
    const auto& pal = app.palette;
    const ImU32 secondary = to_u32(pal.text_secondary());
    // 380 wide and at least 340 high, taller when the texts need it, so that Add is never cut off.
    ImGui::SetNextWindowSizeConstraints(ImVec2(380, 340), ImVec2(380, FLT_MAX));
    const ImVec2 centre(ImGui::GetMainViewport()->GetCenter());
    // The 0.5 pivot puts the window's middle on the viewport's centre. It is placed only when it
    // appears, so the user can move it afterwards.
    ImGui::SetNextWindowPos(centre, ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    bool open = true;
    // With ### only the part after it forms the window's ID, so the window stays the same when the
    // translated title changes.
    const std::string title = app.i18n.t("project.add_rule") + "###rule_form";
    // Fields 20 points high and the groups close together, so the form fits its fixed size.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(6.0f, 3.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, 3.0f));
    if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize)) {
        bool first = true;
        auto field = [&](const std::string& label, std::string& text, const char* hint) {
            sized_text(label, 12, secondary, TextStyle::Body, false, 340);
            ImGui::SetNextItemWidth(320);
            // The ID comes from the visible label, so the labels in this form must differ or two
            // fields would share one ID.
            const std::string id = "##" + label;
            // The first field takes the keyboard when the form opens.
            ImGuiInputTextFlags flags = 0;
            // The exchange returns the old value and clears it, so this holds for the first call
            // in each frame. The Find field must therefore stay the first one drawn.
            if (std::exchange(first, false)) {
                focus_when_shown("rule_form");
                flags = ImGuiInputTextFlags_AutoSelectAll;
            }
            if (hint != nullptr) {
                input_text_with_hint(id.c_str(), hint, text, flags);
            } else {
                input_text(id.c_str(), text, flags);
            }
            space(8);
        };
        field(app.i18n.t("project.rule_find"), v.rule_form_find, nullptr);
        field(app.i18n.t("project.rule_replace"), v.rule_form_replace, nullptr);
        field(app.i18n.t("project.rule_column"), v.rule_form_column, nullptr);
        const std::string desc_hint = app.i18n.t("mappings.description_hint");
        field(app.i18n.t("mappings.description_label"), v.rule_form_description, desc_hint.c_str());

        ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(pal.text_secondary()));
        checkbox(app.i18n.t("mappings.whole_cell_label").c_str(), &v.rule_form_whole_cell);
        ImGui::PopStyleColor();
        tooltip(app.i18n.t("mappings.whole_cell_long_hint"));
        space(8);

        const std::string key_example = app.i18n.t("mappings.key_example");
        field(app.i18n.t("mappings.key_label"), v.rule_form_key, key_example.c_str());

        const std::string parent_label = app.i18n.t("mappings.parent_label");
        sized_text(parent_label, 12, secondary, TextStyle::Body, false, 340);
        std::vector<app::ParentRuleOption> options;
        // Without a selected set the options stay empty: the list then offers only the no-parent
        // entry, and a note appears below it.
        if (const MappingSet* set = app::selected_mapping_set(app, project_id))
            options = app::parent_rule_options(set->rules);
        const std::string none = app.i18n.t("mappings.no_parent");
        // An empty key stands for no parent. A stored key is shown as it is, even when none of the
        // options matches it.
        const std::string preview = v.rule_form_parent_key.empty() ? none : v.rule_form_parent_key;
        ImGui::SetNextItemWidth(320);
        if (begin_combo(("##" + parent_label).c_str(), preview.c_str())) {
            if (selectable((none + "##parent_none").c_str(), v.rule_form_parent_key.empty()))
                v.rule_form_parent_key.clear();
            for (std::size_t i = 0; i < options.size(); ++i) {
                // Labels may repeat, so the index keeps the entries apart.
                ImGui::PushID(static_cast<int>(i));
                if (selectable(options[i].label.c_str(), v.rule_form_parent_key == options[i].key)) {
                    v.rule_form_parent_key = options[i].key;
                }
                ImGui::PopID();
            }
            end_combo();
        }
        if (options.empty()) {
            sized_text(app.i18n.t("mappings.no_parent_options"), 10, to_u32(pal.text_muted()), TextStyle::Body, false,
                       340);
        }
        space(10);
        const std::string add = app.i18n.t("project.add") + "##add_rule";
        // The button's last argument depends on the Find text alone; an empty Replace or column
        // does not affect it.
        if (colored_button(add.c_str(), to_u32(pal.text_on_accent()), to_u32(pal.accent()), ImVec2(0, 0),
                           !v.rule_form_find.empty())) {
            // The request carries only the project id, so the form's values must still be in the
            // view state when it runs; the form is not closed here.
            app.views.requests.push([project_id](App& a) { app::add_rule_from_form(a, project_id); });
        }
        ImGui::SameLine();
        if (button((app.i18n.t("connection.cancel") + "##cancel_rule").c_str())) app::close_rule_form(app);
    }
    // End must be called even when Begin returned false, and both style variables are popped on
    // that path too.
    ImGui::End();
    ImGui::PopStyleVar(2);
    // Begin clears the flag when the title bar's close button is pressed, which then ends the form
    // in the same way as Cancel.
    if (!open) app::close_rule_form(app);
}

}  // namespace tolvane::ui::mappings
