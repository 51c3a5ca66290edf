/*
 * Draws the project's task list for one frame: the filter bars, the bulk actions, the scrolling
 * rows and the window with Oracle search results. show_task_list fetches a shared row cache first
 * and passes that same cache to the bars and the rows, so everything in a frame works on one set
 * of rows. Bulk actions are queued together with the cache they were drawn from. Row clicks are
 * mostly collected in a TaskRowRequests object and applied once all rows are drawn, while
 * selecting a task and opening its full message act at once. Only rows in view are laid out, each
 * placed by its index and a fixed height.
 */
#include "ui/project_editor/task_list.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>

#include <fmt/format.h>
#include <imgui.h>

#include "app/projects/dashboard_actions.h"
#include "app/data_load/launch_data_load.h"
#include "app/discovery/launch_discovery.h"
#include "app/setup_docs/setup_doc_actions.h"
#include "app/projects/task_list_actions.h"
#include "ui/fonts.h"
#include "ui/icons.h"
#include "ui/style.h"
#include "ui/widgets.h"
#include "util/text.h"

namespace tolvane::ui {
namespace {

// A row is 32 points plus the item spacing; its frame fills the 32 points.
constexpr float kRowHeight = 32.0f;
// Shared by the header captions and the status cells of the rows; changing it in just one of these
// places would pull the columns apart.
constexpr float kCellWidth = 175.0f;
constexpr float kInDocWidth = 96.0f;
// Lower than the row, so controls are centred by hand: (32 - 20) / 2 puts them 6 points below the
// row's top.
constexpr float kControlHeight = 20.0f;
constexpr float kRowPaddingX = 8.0f;
constexpr std::size_t kHiddenRowBackground = 34;  // palette positions without a name of their own
constexpr std::size_t kBadgeText = 35;

// ---- Filter bars ---------------------------------------------------------------------------------

void module_filter_bar(App& app, const TaskListCache& cache) {
    const ThemePalette& p = app.palette;
    // Draws one filter label. Its size is measured from the shown text alone, and the name after
    // ## tells apart modules that share a display name.
    auto label = [&](const std::string& shown, const std::string& name, bool selected) {
        ImGui::PushStyleColor(ImGuiCol_Text, to_u32(selected ? p.text_on_accent() : p.text_primary()));
        ImGui::PushStyleColor(ImGuiCol_Header, to_u32(p.accent()));
        const std::string id = shown + "##" + name;
        const bool clicked = selectable(id.c_str(), selected, 0, ImGui::CalcTextSize(shown.c_str()));
        ImGui::PopStyleColor(2);
        return clicked;
    };
    // An empty filter means all modules, so this label counts as selected when no module is set,
    // and clicking it clears the filter.
    if (label(app.i18n.t("project.all_modules"), "tasks.module_all", !app.views.task_list.task_module_filter)) {
        app.views.task_list.task_module_filter.reset();
    }
    for (const auto& module : cache.modules) {
        // The list may hold an entry without a module. It has no code to filter by, so it gets no
        // label.
        if (!module) continue;
        ImGui::SameLine();
        auto named = cache.module_names.find(*module);
        // A module without a known name is shown by its code.
        const std::string& shown = named != cache.module_names.end() ? named->second : *module;
        // Both sides are optionals; with no filter set, no module label is selected, because the
        // entries without a value were skipped above.
        if (label(shown, "tasks.module " + *module, app.views.task_list.task_module_filter == module))
            app.views.task_list.task_module_filter = module;
    }
}

// Draws the name filter, the Oracle search button and three checkboxes. The checkboxes write
// straight into the project, so it is looked up as mutable, and the bar ends before them if the
// project is missing.
void task_filter_bar(App& app, std::uint32_t project_id) {
    const ThemePalette& p = app.palette;
    // ImGui draws an input's hint in the disabled text colour, so this push tints the hint alone.
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, to_u32(p.text_muted()));
    filter_box("##tasks.filter", app.i18n.t("project.filter_name").c_str(), app.views.task_list.task_name_filter,
               160.0f);
    ImGui::PopStyleColor();
    ImGui::SameLine();
    // A search needs text other than blanks and no search already holding the slot. A filter of
    // only spaces trims to nothing and leaves the button disabled.
    const bool searchable = !text::trim(app.views.task_list.task_name_filter).empty() && !app.jobs.oracle_search_slot;
    ImGui::BeginDisabled(!searchable);
    const std::string oracle = std::string(icon::kSearch) + " Oracle##tasks.oracle_search";
    if (button(oracle.c_str()) && searchable) {
        // The request takes a copy of the filter as it stands at the click, so typing on before it
        // runs doesn't alter the search.
        app.views.requests.push([project_id, text = app.views.task_list.task_name_filter](App& a) {
            app::start_oracle_task_search(a, project_id, text);
        });
    }
    ImGui::EndDisabled();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        tooltip_text(app.i18n.t("task_list.oracle_search_hint"));
    }
    if (app.jobs.oracle_search_slot) {
        ImGui::SameLine();
        spinner(ImVec2(16.0f, ImGui::GetFrameHeight()), 7.0f, to_u32(p.accent()), 4.2f,
                16);  // beside the search button
    }
    Project* project = app.find_project(project_id);
    if (project == nullptr) return;
    // Gathers the result of the three checkboxes so that the settings are marked once. The |= form
    // matters: it calls checkbox each time, whereas a short-circuiting || would skip drawing the
    // later boxes after a change.
    bool changed = false;
    ImGui::SameLine(0, ImGui::GetStyle().ItemSpacing.x + 4.0f);
    changed |= checkbox((app.i18n.t("project.only_parameterized") + "##tasks.only_with_data").c_str(),
                        &project->show_only_parameterized);
    ImGui::SameLine(0, ImGui::GetStyle().ItemSpacing.x + 4.0f);
    changed |=
        checkbox((app.i18n.t("project.show_hidden") + "##tasks.show_hidden").c_str(), &project->show_hidden_tasks);
    ImGui::SameLine(0, ImGui::GetStyle().ItemSpacing.x + 4.0f);
    changed |=
        checkbox((app.i18n.t("project.only_mapped") + "##tasks.only_mapped").c_str(), &project->show_only_mapped);
    if (changed) app.settings_dirty = true;
}

// ---- Bulk action bar ------------------------------------------------------------------------------

bool bar_button(const std::string& label, ImU32 text, ImU32 fill, bool enabled, const std::string& hint) {
    // Used for the bulk bar; the hint is shown for disabled buttons too, so the user can read what
    // a greyed action would do.
    const bool clicked = colored_button(label.c_str(), text, fill, ImVec2(0, 0), enabled);
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) tooltip_text(hint);
    return clicked;
}

// The bar's buttons act after the draw, on the rows the user saw (held until then).
void task_list_actions(App& app, std::uint32_t project_id, const std::shared_ptr<const TaskListCache>& shown) {
    const TaskListCache& rows = *shown;
    // Wraps an action that needs the listed rows. The request captures the shared pointer, which
    // keeps this cache alive until the request runs even if the view has replaced its own by then.
    const auto ask = [&](std::function<void(App&, const TaskListCache&)> action) {
        app.views.requests.push([project_id, shown, action = std::move(action)](App& a) { action(a, *shown); });
    };
    const ThemePalette& p = app.palette;
    const I18n& t = app.i18n;
    const app::TaskListCounts counts = app::task_list_counts(app, project_id, rows);
    const Project* project = app.find_project(project_id);
    // The count shown on the document button; a project that can't be found counts as zero.
    const std::size_t in_doc = project ? project->setup_doc_tasks.size() : 0;
    const bool loading = app::data_load_running(app);
    const ImU32 on_accent = to_u32(p.text_on_accent());

    // A local copy that the checkbox flips. The new value travels with the request, so the action
    // sets all listed tasks to that state instead of toggling each one.
    bool all = counts.all_selected;
    if (checkbox((t.t("project.all_modules") + "##tasks.all").c_str(), &all)) {
        ask([project_id, all](App& a, const TaskListCache& r) { app::select_listed_tasks(a, project_id, r, all); });
    }
    ImGui::SameLine();
    // Hide and show depend on the selection alone, and both are disabled when no task is selected.
    if (bar_button(fmt::format("{} {}##tasks.hide", icon::kTrash, t.t("project.hide_task")), on_accent,
                   to_u32(p.status_error()), counts.selected != 0, t.t("task_list.hide_selected_hint"))) {
        ask([project_id](App& a, const TaskListCache& r) { app::hide_selected_tasks(a, project_id, r); });
    }
    ImGui::SameLine();
    if (bar_button(fmt::format("{} {}##tasks.show", icon::kEye, t.t("task_list.show_btn")), on_accent,
                   to_u32(p.accent()), counts.selected != 0, t.t("task_list.show_selected_hint"))) {
        ask([project_id](App& a, const TaskListCache& r) { app::show_selected_tasks(a, project_id, r); });
    }
    ImGui::SameLine();
    // This and the next button queue the same action; the last argument, true here and false for
    // reload, is what sets them apart. Each shows the count that enables it, and neither can be
    // clicked while a data load is running.
    if (bar_button(fmt::format("\u2B07 {} ({})##tasks.load_missing", t.t("task_list.load_missing"), counts.missing),
                   on_accent, to_u32(p.status_success()), !loading && counts.missing != 0,
                   t.t("task_list.load_missing_hint"))) {
        ask([project_id](App& a, const TaskListCache& r) { app::load_listed_tasks(a, project_id, r, true); });
    }
    ImGui::SameLine();
    if (bar_button(fmt::format("\u21BB {} ({})##tasks.reload_all", t.t("task_list.reload_all"), counts.listed),
                   on_accent, to_u32(p.accent()), !loading && counts.listed != 0, t.t("task_list.reload_all_hint"))) {
        ask([project_id](App& a, const TaskListCache& r) { app::load_listed_tasks(a, project_id, r, false); });
    }
    ImGui::SameLine();
    // Pushed directly rather than through ask, because the rescan takes the project alone and
    // doesn't depend on the rows shown. It is blocked only by a rescan already under way.
    if (bar_button(fmt::format("\u21BB {}##tasks.rescan", t.t("task_list.rescan_mappings")), to_u32(p.text_primary()),
                   to_u32(p.bg_hover()), !app::mapping_rescan_running(app), t.t("task_list.rescan_mappings_hint"))) {
        app.views.requests.push([project_id](App& a) { app::start_rescan_mappings(a, project_id); });
    }
    // The stop button exists only while a load runs, so the buttons after it shift right for that
    // time.
    if (loading) {
        ImGui::SameLine();
        if (bar_button(fmt::format("\u23F9 {}##tasks.stop", t.t("task_list.stop_btn")), on_accent,
                       to_u32(p.status_error()), true, t.t("task_list.stop_hint"))) {
            app.views.requests.push([project_id](App& a) { app::stop_data_load(a, project_id); });
        }
    }
    ImGui::SameLine();
    if (bar_button(fmt::format("\u2795 {}##tasks.add_to_doc", t.t("project.add_selected_setup_doc")),
                   // The primary text, not white: white is unreadable on the light theme's button fill.
                   counts.selected != 0 ? to_u32(p.text_primary()) : to_u32(p.text_muted()), to_u32(p.bg_hover()),
                   counts.selected != 0, t.t("project.add_selected_setup_doc_hint"))) {
        ask([project_id](App& a, const TaskListCache& r) { app::add_selected_to_setup_doc(a, project_id, r); });
    }
    ImGui::SameLine();
    if (bar_button(fmt::format("{} {} ({})##tasks.generate_doc", icon::kFolder, t.t("setup_doc.generate"), in_doc),
                   on_accent, to_u32(p.accent()), true, t.t("setup_doc.generate_hint"))) {
        app.views.requests.push([project_id](App& a) { app::generate_setup_doc_action(a, project_id); });
    }
}

// ---- Header and rows -----------------------------------------------------------------------------

// Right-aligned caption cells, laid out from the right edge: uploaded, downloaded, in doc.
void task_list_header(App& app) {
    // Captions are painted straight onto the draw list and create no ImGui items, so the layout
    // cursor stays where it was until the Dummy at the end.
    const ImU32 muted = to_u32(app.palette.text_muted());
    FontScope small(TextStyle::Bold);
    ImFont* f = font(TextStyle::Bold);
    const float size = 10.0f * text_scale();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float right = origin.x + ImGui::GetContentRegionAvail().x;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddText(f, size, origin, muted, app.i18n.t("task_list.col_task").c_str());
    // Runs leftwards from the right edge, one cell and one gap at a time. With the edge at 1000
    // and a gap of 8, the captions start at 825, 642 and 538.
    float x = right;
    const std::pair<float, const char*> cells[] = {{kCellWidth, "task_list.col_uploaded"},
                                                   {kCellWidth, "task_list.col_downloaded"},
                                                   {kInDocWidth, "project.in_doc_col"}};
    for (const auto& [width, key] : cells) {
        x -= width;
        draw->AddText(f, size, ImVec2(x, origin.y), muted, app.i18n.t(key).c_str());
        x -= ImGui::GetStyle().ItemSpacing.x;
    }
    // Reserves the caption line's space, since painted text alone doesn't move the cursor and the
    // rows would be drawn over it.
    ImGui::Dummy(ImVec2(right - origin.x, 16.0f));
}

// What each row needs for one frame. Apart from the project id it holds references to locals of
// show_task_list, so it must not be stored beyond that call. The texts and hints are looked up
// once there instead of once per row.
struct RowContext {
    App& app;
    std::uint32_t project_id;
    const app::TaskRowTexts& texts;
    const std::string& open_full_message_hint;
    const std::string& show_import_status_hint;
    app::TaskRowRequests& requests;
};

// Draws a module's heading and the button that hides its tasks. The button only records a request;
// nothing in the list changes while rows are being drawn.
void group_header_row(RowContext& c, const TaskListRow& row, ImVec2 top_left) {
    const ThemePalette& p = c.app.palette;
    // The row's height less that of a framed control, halved, centres the heading and its button
    // in the 32 points.
    ImGui::SetCursorScreenPos(ImVec2(top_left.x + 4.0f, top_left.y + (kRowHeight - ImGui::GetFrameHeight()) / 2));
    {
        FontScope bold(TextStyle::Bold);
        ImGui::AlignTextToFramePadding();
        ImGui::PushStyleColor(ImGuiCol_Text, to_u32(p.accent()));
        label_text(row.label);
        ImGui::PopStyleColor();
    }
    ImGui::SameLine();
    const std::string id = "\u00D7##group " + row.module.value_or("") + " hide";
    // The request is recorded only for a group that has a module, since the module is what the
    // hiding goes by.
    if (small_button(id.c_str()) && row.module) c.requests.hide_module = row.module;
    tooltip(c.app.i18n.t("project.delete_module_tasks"));
}

// A status cell: its text at size 11 in its colour; the message on hover.
void status_cell(const ThemePalette& p, const app::StatusCell& cell, ImVec2 pos, const std::string& name) {
    // An empty item of the cell's size comes first, so the whole cell reacts to the mouse, not
    // just the letters. The text is then painted over it.
    ImGui::SetCursorScreenPos(pos);
    ImGui::Dummy(ImVec2(kCellWidth, kControlHeight));
    probe_text(name, cell.text);
    ImFont* f = font(TextStyle::Small);
    const float size = 11.0f * text_scale();
    // Centres the text in the control height: at a text scale of 1 that is (20 - 11) / 2, or 4.5
    // points down.
    const float y = pos.y + (kControlHeight - size) / 2;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The last argument intersects this rectangle with the current clip, so long text stops at the
    // cell's edge and a row partly scrolled out doesn't paint outside the list.
    draw->PushClipRect(pos, ImVec2(pos.x + kCellWidth, pos.y + kControlHeight), true);
    draw_text(draw, f, size, ImVec2(pos.x, y), tone_colour(p, cell.tone), cell.text);
    draw->PopClipRect();
    // Only a cell that carries a message shows a tooltip; the text wraps at 40 times the font
    // size.
    if (cell.message && ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(ImGui::GetFontSize() * 40.0f);
        label_text(*cell.message);
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
}

// An icon button in a given text colour, framed as the toolkit's buttons are.
bool icon_button(const std::string& label, ImU32 colour, bool enabled = true) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::BeginDisabled(!enabled);
    const bool clicked = button(label.c_str(), ImVec2(0, kControlHeight));
    ImGui::EndDisabled();
    ImGui::PopStyleColor();
    // Tests the flag again so that a disabled button never reports a click.
    return clicked && enabled;
}

// Draws one task at a fixed place. It fills from the right edge inwards, then from the left, and
// gives the name what remains between. The caller must have checked row.task_index against the
// task list, as it is used here without a check.
void task_row(RowContext& c, const Project& project, const TaskListRow& row, ImVec2 top_left, float width) {
    const TaskState& task = project.task_states[row.task_index];
    const ThemePalette& p = c.app.palette;
    const I18n& t = c.app.i18n;
    const std::string& code = task.task_code;
    const ImVec2 bottom_right(top_left.x + width, top_left.y + kRowHeight);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(top_left, bottom_right, to_u32(task.hidden ? p[kHiddenRowBackground] : p.bg_surface()), 6.0f);
    draw->AddRect(top_left, bottom_right, to_u32(p.border()), 6.0f, 0, 1.0f);
    const float y = top_left.y + (kRowHeight - kControlHeight) / 2;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;

    // Right part first, from the right edge, so the name knows how much room it has.
    const app::StatusCell upload = app::upload_cell(task, c.texts);
    const app::StatusCell download = app::download_cell(task, c.texts);
    // From here x is the left edge of the last thing placed and only ever decreases. In a row
    // ending at 1000 with a gap of 8, upload starts at 817, download at 634 and the document
    // button at 530.
    float x = bottom_right.x - kRowPaddingX - kCellWidth;
    status_cell(p, upload, ImVec2(x, y), "task " + code + " upload_status");
    x -= spacing + kCellWidth;
    status_cell(p, download, ImVec2(x, y), "task " + code + " download_status");

    const bool in_doc = project.setup_doc_tasks.contains(code);
    x -= spacing + kInDocWidth;
    ImGui::SetCursorScreenPos(ImVec2(x, y));
    // The tick is added when the task is in the setup document, so the state shows in the caption
    // as well as in the colours.
    const std::string pin = in_doc ? fmt::format("{} \u2714##task {} in_doc", icon::kPin, code)
                                   : fmt::format("{}##task {} in_doc", icon::kPin, code);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, to_u32(in_doc ? p.text_on_accent() : p.text_muted()));
    const ImU32 fill = to_u32(in_doc ? p.accent() : p.bg_hover());
    ImGui::PushStyleColor(ImGuiCol_Button, fill);
    // Only the code is recorded; the set being read for in_doc must not change while rows are
    // still drawn from it.
    if (button(pin.c_str(), ImVec2(kInDocWidth, kControlHeight))) c.requests.toggle_in_doc = code;
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar();
    tooltip(t.t("project.toggle_setup_doc"));

    // The optional buttons, each placed left of the one before.
    auto place = [&](float w) {
        x -= spacing + w;
        ImGui::SetCursorScreenPos(ImVec2(x, y));
    };
    // One button serves both cells and is drawn if either has a message. It opens the text at
    // once, without going through the row requests.
    if (upload.message || download.message) {
        const std::string label = fmt::format("{}##task {} message", icon::kFile, code);
        place(button_width(label));
        if (icon_button(label, to_u32(p.text_primary()))) app::open_full_message(c.app, code, upload, download);
        tooltip(c.open_full_message_hint);
    }
    if (task.has_transcoded_data) {
        FontScope bold(TextStyle::Bold);
        const float size = 10.0f * text_scale();
        // FLT_MAX as the width limit means no wrapping, so this is the plain size of the badge's
        // text. Adding 8 and 4 leaves 4 points at each side and 2 above and below, which is where
        // the text is drawn.
        const ImVec2 text = font(TextStyle::Bold)->CalcTextSizeA(size, FLT_MAX, 0.0f, "TC");
        const ImVec2 badge(text.x + 8.0f, text.y + 4.0f);
        place(badge.x);
        // The badge is painted rather than added as an item, so its corner is taken from x, which
        // place has just updated, and not from the cursor.
        const ImVec2 min(x, y + (kControlHeight - badge.y) / 2);
        draw->AddRectFilled(min, ImVec2(min.x + badge.x, min.y + badge.y), to_u32(p.bg_subtle()), 3.0f);
        draw->AddText(font(TextStyle::Bold), size, ImVec2(min.x + 4.0f, min.y + 2.0f), to_u32(p[kBadgeText]), "TC");
    }
    // A hidden task gets no download button, and the buttons that follow move up to close the gap.
    if (!task.hidden) {
        const std::string label = fmt::format("\u2B07##task {} download", code);
        place(button_width(label));
        if (icon_button(label, to_u32(p.text_primary()))) c.requests.download = code;
        tooltip(t.t("project.reload_task"));
    }
    {
        // Drawn for every task and merely disabled when the task can't be uploaded; the hint is
        // chosen from the task's state and shown in both cases.
        const std::string label = fmt::format("\u2B06##task {} upload", code);
        place(button_width(label));
        if (icon_button(label, to_u32(p.text_primary()), app::task_can_upload(project, task))) c.requests.upload = code;
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
            tooltip_text(t.t(app::upload_hint_key(project, task)));
        }
    }
    if (app::task_has_import_outcome(task)) {
        const std::string label = fmt::format("{}##task {} import_result", icon::kClipboard, code);
        place(button_width(label));
        if (icon_button(label, tone_colour(p, app::import_result_tone(task)))) {
            c.requests.show_import_result = std::make_pair(code, task.task_name);
        }
        tooltip(c.show_import_status_hint);
    }
    // The left edge of the leftmost item placed, however many optional ones there were; the name
    // must end before it.
    const float right_part = x;

    // Left part: select, hide or restore, the name that opens the task. Each item is placed on
    // its own so that text is centred in the row rather than aligned to a framed neighbour.
    const ImVec2 box_padding(2.0f, 2.0f);
    // Works out the checkbox's height in advance, the font size plus padding above and below, so
    // it can be centred. The same padding has to be pushed as the frame padding or the two would
    // disagree. A font of 13 gives a box of 17, set 1.5 points down.
    const float box = ImGui::GetFontSize() + 2 * box_padding.y;
    ImGui::SetCursorScreenPos(ImVec2(top_left.x + kRowPaddingX, y + (kControlHeight - box) / 2));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, box_padding);
    bool selected = task.selected;
    if (checkbox(fmt::format("##task {} select", code).c_str(), &selected)) {
        // Set straight away through the app rather than recorded as a request. The box works on a
        // local copy, because the task is read-only here.
        app::set_task_selected(c.app, c.project_id, row.task_index, selected);
    }
    ImGui::PopStyleVar();
    // Starts right after the checkbox, using the rectangle of the last item drawn.
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetItemRectMax().x + spacing, y));
    if (task.hidden) {
        if (icon_button(fmt::format("{}##task {} restore", icon::kEye, code), to_u32(p.accent()))) {
            // Hide and restore record the task's index rather than its code, so the task order
            // must still be the same when the requests are applied.
            c.requests.restore = row.task_index;
        }
        tooltip(t.t("project.restore_task"));
    } else {
        if (icon_button(fmt::format("{}##task {} hide", icon::kBan, code), to_u32(p.text_muted()))) {
            c.requests.hide = row.task_index;
        }
        tooltip(t.t("project.hide_task"));
    }
    // Either branch above leaves its button as the last item, so the name starts after whichever
    // one was drawn.
    const float name_x = ImGui::GetItemRectMax().x + spacing;
    // Never narrower than 20 points, so the name can still be clicked in a cramped window. With
    // the right part at 400, a gap of 8 and the name at 70, it gets 322.
    const float name_width = std::max(20.0f, right_part - spacing - name_x);
    {
        FontScope style(task.hidden ? TextStyle::Body : TextStyle::Bold);
        if (task.hidden) ImGui::PushStyleColor(ImGuiCol_Text, to_u32(p.text_muted()));
        ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0.0f, 0.5f));
        // A nameless task is shown by its code. The code after ## keeps tasks with equal names
        // from sharing an identity.
        const std::string label = fmt::format("{}##task {} open", task.task_name.empty() ? code : task.task_name, code);
        ImGui::SetCursorScreenPos(ImVec2(name_x, y));
        if (selectable(label.c_str(), false, 0, ImVec2(name_width, kControlHeight))) c.requests.open = code;
        ImGui::PopStyleVar();
        // Popped under the same condition as the push above; the two must stay in step, or the
        // colour stack is left unbalanced.
        if (task.hidden) ImGui::PopStyleColor();
    }
}

// Lays out only the rows in view. This depends on every row, heading or task, having the same
// pitch h, because both the visible range and each row's position are computed from the index.
void task_rows(RowContext& c, const TaskListCache& cache, float max_height) {
    const float h = kRowHeight + ImGui::GetStyle().ItemSpacing.y;
    const std::size_t n = cache.rows.size();
    ImGui::BeginChild("##task_rows", ImVec2(0, max_height), false);
    const float top = ImGui::GetScrollY();
    const app::RowRange range = app::visible_row_range(top, top + ImGui::GetWindowHeight(), h, n);
    const float width = ImGui::GetContentRegionAvail().x;
    // The child's content origin on screen, which already includes the scroll offset, so rows can
    // be placed from it without subtracting the scroll.
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const Project* project = c.app.find_project(c.project_id);
    for (std::size_t i = range.first; i < range.end && project != nullptr; ++i) {
        // The index goes into the identity of everything in the row, which keeps items with equal
        // labels in different rows apart.
        ImGui::PushID(static_cast<int>(i));
        const TaskListRow& row = cache.rows[i];
        // Placed by index, not by the layout cursor: with a gap of 4 the pitch is 36, so row 10
        // starts 360 points below the origin even when the rows above it were skipped.
        const ImVec2 row_top(origin.x, origin.y + static_cast<float>(i) * h);
        if (row.is_header) {
            group_header_row(c, row, row_top);
        } else if (row.task_index < project->task_states.size()) {
            // Reached only for an index inside the task list; a cached row that points past its
            // end is left blank instead of being read.
            task_row(c, *project, row, row_top, width);
        }
        ImGui::PopID();
    }
    // The content spans every row so the scroll bar covers them all.
    ImGui::SetCursorScreenPos(origin);
    // The gap after the last row is left out: three rows with a gap of 4 take 3 * 36 - 4 = 104
    // points. The lower bound of zero covers an empty list, where the difference would be
    // negative.
    ImGui::Dummy(ImVec2(width, std::max(0.0f, static_cast<float>(n) * h - ImGui::GetStyle().ItemSpacing.y)));
    ImGui::EndChild();
}

// ---- Oracle search window --------------------------------------------------------------------------

void oracle_search_window(App& app, std::uint32_t project_id) {
    // The window exists only while there are results to show, and an empty result still counts,
    // giving the "no results" note. Closing it drops the results, which is what keeps it from
    // coming back next frame.
    if (!app.views.oracle_search_results) return;
    const ThemePalette& p = app.palette;
    const Project* project = app.find_project(project_id);
    // The codes already in the project, gathered once per frame so that each hit is looked up in a
    // set instead of by a walk through all tasks.
    std::unordered_set<std::string> known;
    if (project != nullptr) {
        for (const TaskState& t : project->task_states) known.insert(t.task_code);
    }
    bool open = true;
    bool close = false;
    // A copy of the hit, since the results it comes from may be dropped before the request is
    // pushed.
    std::optional<tasks::orchestrator::TaskSearchHit> chosen;
    // As tall as its results (their list scrolls past 320 points), so that Close stays in the
    // window; never taller than the screen.
    const ImGuiViewport* screen = ImGui::GetMainViewport();
    // Centred by its middle point, and only when it appears, so the user can move it afterwards.
    ImGui::SetNextWindowPos(screen->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    // Equal minimum and maximum widths fix it at 520 while the height follows the content. On a
    // work area 1080 high the limit is 1040.
    ImGui::SetNextWindowSizeConstraints(ImVec2(520, 0), ImVec2(520, std::max(200.0f, screen->WorkSize.y - 40.0f)));
    // After ### only the fixed part counts as the window's identity, so a change of language
    // alters the title without making a new window.
    const std::string title = app.i18n.t("task_list.search_title") + "###oracle_task_search";
    if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse)) {
        const auto& hits = *app.views.oracle_search_results;
        if (hits.empty()) {
            ImGui::PushStyleColor(ImGuiCol_Text, to_u32(p.text_muted()));
            named_text("search.no_results", app.i18n.t("task_list.search_no_results"));
            ImGui::PopStyleColor();
        }
        const float row_h = ImGui::GetTextLineHeightWithSpacing() * 2.0f + 4.0f;
        // With rows of 40 points, five hits give 204 and no scrolling, while eight would need 324
        // and are held to 320.
        const float height = std::min(320.0f, row_h * static_cast<float>(hits.size()) + 4.0f);
        ImGui::BeginChild("##search_results", ImVec2(0, height), false);
        for (std::size_t i = 0; i < hits.size(); ++i) {
            const auto& hit = hits[i];
            ImGui::PushID(static_cast<int>(i));
            // Both positions are taken before the texts are drawn, because drawing moves the
            // cursor and the button belongs on the hit's first line.
            const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
            const float line_y = ImGui::GetCursorScreenPos().y;
            {
                FontScope bold(TextStyle::Bold);
                ImGui::PushStyleColor(ImGuiCol_Text, to_u32(p.text_primary()));
                named_text("search.name " + hit.task_code, hit.task_name);
                ImGui::PopStyleColor();
            }
            {
                FontScope small(TextStyle::Small);
                ImGui::PushStyleColor(ImGuiCol_Text, to_u32(p.text_muted()));
                label_text(hit.task_code);
                ImGui::PopStyleColor();
            }
            // Remembers where the two text lines end; the cursor returns here once the mark or
            // button at the right has been placed beside them.
            const ImVec2 after = ImGui::GetCursorScreenPos();
            // A task already in the list gets a mark instead of the button, so it can't be added a
            // second time from here.
            if (known.contains(hit.task_code)) {
                FontScope small(TextStyle::Small);
                const std::string text = fmt::format("\u2714 {}", app.i18n.t("task_list.in_list"));
                ImGui::SetCursorScreenPos(ImVec2(right - ImGui::CalcTextSize(text.c_str()).x, line_y + 4.0f));
                ImGui::PushStyleColor(ImGuiCol_Text, to_u32(p.status_success()));
                named_text("search.in_list " + hit.task_code, text);
                ImGui::PopStyleColor();
            } else {
                const std::string label =
                    fmt::format("+ {}##search.add {}", app.i18n.t("task_list.add_download"), hit.task_code);
                ImGui::SetCursorScreenPos(ImVec2(right - button_width(label), line_y + 4.0f));
                if (button(label.c_str())) chosen = hit;
                tooltip(app.i18n.t("task_list.add_download_hint"));
            }
            ImGui::SetCursorScreenPos(after);
            ImGui::Dummy(ImVec2(0, 4.0f));
            ImGui::PopID();
        }
        ImGui::EndChild();
        ImGui::Dummy(ImVec2(0, 2.0f));
        ImGui::Separator();
        ImGui::Dummy(ImVec2(0, 2.0f));
        if (button((app.i18n.t("common.close") + "##search.close").c_str())) close = true;
    }
    // End is called whether or not Begin reported a visible window, as ImGui requires.
    ImGui::End();
    // Must stay below the drawing: hits refers into these results, so dropping them earlier would
    // leave it dangling.
    if (!open || close) app.views.oracle_search_results.reset();
    if (chosen) {
        app.views.requests.push([project_id, code = chosen->task_code, name = chosen->task_name](App& a) {
            app::add_found_task(a, project_id, code, name);
        });
    }
}

}  // namespace

// Maps a cell's tone to a palette colour; the task editor uses it too, for the upload state in its
// header. The return after the switch covers a value outside the four tones.
ImU32 tone_colour(const ThemePalette& p, app::CellTone tone) {
    switch (tone) {
        case app::CellTone::Muted:
            return to_u32(p.text_muted());
        case app::CellTone::Warning:
            return to_u32(p.status_warning());
        case app::CellTone::Success:
            return to_u32(p.status_success());
        case app::CellTone::Error:
            return to_u32(p.status_error());
    }
    return to_u32(p.text_muted());
}

// Draws the whole tab for the open project, or nothing without one. Finished search results are
// collected before anything is drawn, so they can appear in this same frame.
void show_task_list(App& app) {
    if (!app.views.open_project) return;
    const std::uint32_t project_id = *app.views.open_project;
    app::collect_oracle_search(app);

    const Project* project = app.find_project(project_id);
    if (project == nullptr || project->task_states.empty()) {
        // Without tasks there are no rows to keep, so the cache is dropped and gets rebuilt once
        // tasks exist.
        app.views.task_list.task_list_cache.reset();
        // Tells a project that is still being filled from one that is simply empty; progress rows
        // pick the waiting note and the warning colour.
        const bool loading = !app::project_progress_rows(app, project_id).empty();
        ImGui::PushStyleColor(ImGuiCol_Text, to_u32(loading ? app.palette.status_warning() : app.palette.text_muted()));
        named_text("tasks.empty", app.i18n.t(loading ? "task_list.loading_wait" : "project.no_tasks"));
        ImGui::PopStyleColor();
        // Shown with an empty list as well, so results already found can still be seen and their
        // tasks added.
        oracle_search_window(app, project_id);
        return;
    }
    // Holding a shared pointer keeps these rows valid for the whole frame. It is taken before the
    // filter bars, so a filter changed there affects the rows from the next refresh on.
    const std::shared_ptr<const TaskListCache> cache = app::refresh_task_list_cache(app, *project);
    const std::size_t total = project->task_states.size();

    module_filter_bar(app, *cache);
    task_filter_bar(app, project_id);
    {
        FontScope small(TextStyle::Small);
        ImGui::PushStyleColor(ImGuiCol_Text, to_u32(app.palette.text_muted()));
        named_text("tasks.count", fmt::format("{}/{}", app.views.task_list.task_list_visible_count, total));
        ImGui::PopStyleColor();
    }
    task_list_actions(app, project_id, cache);

    ImGui::Dummy(ImVec2(0, 2.0f));
    // The same 8 points as the rows' inner padding, so the task caption starts in line with the
    // rows' checkboxes.
    ImGui::Indent(8.0f);
    task_list_header(app);
    ImGui::Unindent(8.0f);
    ImGui::Dummy(ImVec2(0, 2.0f));

    const app::TaskRowTexts texts = app::TaskRowTexts::from(app.i18n);
    const std::string message_hint = app.i18n.t("task_list.open_full_message");
    const std::string import_hint = app.i18n.t("task_list.show_import_status");
    app::TaskRowRequests requests;
    RowContext context{app, project_id, texts, message_hint, import_hint, requests};
    // Keeps 40 points free below the rows. The available height counts as at least 100, so the
    // list never falls under 60: 500 gives 460, and 50 gives 60.
    const float max_height = std::max(ImGui::GetContentRegionAvail().y, 100.0f) - 40.0f;
    task_rows(context, *cache, max_height);
    // Applied only after the last row is drawn, because hiding or restoring tasks could change the
    // data that the rows are being read from.
    app::apply_task_row_requests(app, project_id, requests);

    oracle_search_window(app, project_id);
}

}  // namespace tolvane::ui
