/*
 * Draws either the list of projects as cards or, while app.views.open_project holds an id, that
 * project with its header, view selector and chosen view. Import, export, duplicate, create,
 * confirmed deletion, connection changes and Back are queued on app.views.requests and run after
 * the draw, so the Project references and pointers used while drawing stay good. Queued actions
 * carry a project's id, not its address. Deletion takes two steps: the card's button marks the
 * project as pending, and a confirmation window then queues the removal or cancels it.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "app/projects/projects_actions.h"
#include "app/setup_docs/setup_doc_actions.h"

#include <fmt/format.h>
#include "ui/fonts.h"
#include "ui/icons.h"
#include "ui/tabs/project_views.h"
#include "ui/style.h"
#include "ui/tabs/tabs.h"
#include "ui/widgets.h"

namespace tolvane::ui {
namespace {

constexpr float kCardHeight = 100.0f;
constexpr float kCardPadding = 12.0f;
// Zero alpha: the button shows its text without a box. Used for the views that are not the current
// one.
constexpr ImU32 kNoFill = IM_COL32(0, 0, 0, 0);

// --- List mode.

void project_import_buttons(App& app) {
    const ThemePalette& p = app.palette;
    const std::string create = std::string("+ ") + app.i18n.t("project.new") + "##new_project";
    const std::string import =
        std::string("\xe2\x86\x93  ") + app.i18n.t("project.import_project") + "##import_project";
    const std::string setup = std::string(icon::kChart) + "  " + app.i18n.t("setup_doc.load") + "##load_setup_doc";
    const float spacing = 8.0f;
    // Three buttons and the two gaps between them: widths of 100, 120 and 140 with gaps of 8 make
    // 376. A button added to the row has to be added here too.
    const float total = button_width(create) + button_width(import) + button_width(setup) + spacing * 2.0f;
    ImGui::SameLine();
    // SameLine has put the cursor just after the title, so in a narrow window the buttons start
    // there instead of running over it.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - total));
    const ImU32 text = to_u32(p.text_on_accent());
    const ImU32 fill = to_u32(p.accent());

    if (colored_button(setup.c_str(), text, fill))
        app.views.requests.push([](App& a) { app::load_setup_doc_action(a); });
    ImGui::SameLine(0.0f, spacing);
    if (colored_button(import.c_str(), text, fill))
        app.views.requests.push([](App& a) { app::import_project_action(a); });
    ImGui::SameLine(0.0f, spacing);
    if (colored_button(create.c_str(), text, fill)) app::open_new_project_form(app);
}

void project_list_header(App& app) {
    {
        // The scope ends before the buttons, so they are measured and drawn in the body font.
        FontScope heading(TextStyle::Heading);
        coloured_text(to_u32(app.palette.text_primary()), app.i18n.t("project.title"));
    }
    project_import_buttons(app);
}

void project_stats_line(App& app, const app::ProjectStats& stats) {
    const ThemePalette& p = app.palette;
    const I18n& t = app.i18n;
    const std::string line = t.labelled(t.t("project.task_count"), std::to_string(stats.task_count)) + "  | " +
                             t.labelled(t.t("project.exported"), std::to_string(stats.exported)) + "  | " +
                             t.labelled(t.t("project.imported"), std::to_string(stats.imported));
    coloured_text(to_u32(p.text_secondary()), line);
    // Errors and transcoding are shown as plain markers without a number, and take no room when
    // they do not apply.
    if (stats.errors) {
        ImGui::SameLine();
        coloured_text(to_u32(p.status_error()), t.t("project.errors"));
    }
    if (stats.transcoded) {
        ImGui::SameLine();
        coloured_text(to_u32(p.status_success()), t.t("project.has_transco"));
    }
}

// The card's buttons, right-aligned on its first row. Returns true when one of them acted.
bool project_card_actions(App& app, std::uint32_t project_id, float right_edge) {
    const std::string id = std::to_string(project_id);
    const std::string del = std::string(icon::kTrash) + "##delete_" + id;
    const std::string dup = std::string("\xe2\xa7\x89##duplicate_") + id;  // ⧉
    const std::string exp = std::string("\xe2\x86\x91##export_") + id;     // ↑
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float total = button_width(del) + button_width(dup) + button_width(exp) + spacing * 2.0f;
    // Returns to the row of the project's name, which project_card draws just before this call.
    ImGui::SameLine();
    // right_edge is measured from the window's left edge, as SetCursorPosX expects, not in screen
    // coordinates.
    ImGui::SetCursorPosX(right_edge - total);
    bool acted = false;
    if (button(exp.c_str())) {
        // The id is captured by value because the request runs after this function has returned.
        app.views.requests.push([project_id](App& a) { app::export_project_action(a, project_id); });
        acted = true;
    }
    // The tooltip belongs to the item drawn last, so it has to come before the next button.
    tooltip(app.i18n.t("project.export_project"));
    ImGui::SameLine();
    if (button(dup.c_str())) {
        app.views.requests.push([project_id](App& a) { app::duplicate_project_action(a, project_id); });
        acted = true;
    }
    tooltip(app.i18n.t("project.duplicate"));
    ImGui::SameLine();
    if (button(del.c_str())) {
        // Deletes nothing yet: it leads to delete_confirmation_window, where the user decides.
        app::request_project_delete(app, project_id);
        acted = true;
    }
    tooltip(app.i18n.t("project.delete"));
    return acted;
}

// One card: the whole area opens the project, its buttons act on it. What it shows is taken
// before the buttons run, since they may change the list.
void project_card(App& app, std::size_t index) {
    // A reference into app.projects, which a change to that vector could leave dangling. That is
    // why the texts, id and stats are copied out before the buttons.
    const Project& shown = app.projects[index];
    const std::uint32_t project_id = shown.id;
    const std::string name = shown.name;
    const std::string connections =
        app.i18n.t_arg("project.card_source", app::connection_label(app, shown.source_connection_id)) + "  |  " +
        app.i18n.t_arg("project.card_dest", app::connection_label(app, shown.dest_connection_id));
    const app::ProjectStats stats = app::project_stats(shown);
    const std::string updated = app.i18n.labelled(app.i18n.t("project.updated"), shown.updated_at);
    const ThemePalette& p = app.palette;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const ImVec2 end(origin.x + width, origin.y + kCardHeight);

    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(origin, end, to_u32(p.bg_surface()), 8.0f);
    draw->AddRect(origin, end, to_u32(p.border()), 8.0f, 0, 1.0f);

    ImGui::PushID(static_cast<int>(project_id));
    // Submitted first and over the whole card, so that the texts and buttons come on top of it.
    const bool card_clicked = invisible_button("##card", ImVec2(width, kCardHeight), name);
    // Without this the card, being the earlier item, would keep the hover and clicks from the
    // buttons drawn over it.
    ImGui::SetItemAllowOverlap();
    // The contents are drawn back over the card's area, so the position below it is kept here and
    // restored once they are done.
    const ImVec2 after = ImGui::GetCursorScreenPos();

    ImGui::SetCursorScreenPos(ImVec2(origin.x + kCardPadding, origin.y + kCardPadding));
    ImGui::BeginGroup();
    {
        FontScope bold(TextStyle::Bold);
        // Lowers the name to the height of the text in the buttons on the same row.
        ImGui::AlignTextToFramePadding();
        coloured_text(to_u32(p.text_primary()), name);
    }
    const bool acted = project_card_actions(app, project_id, ImGui::GetWindowContentRegionMax().x - kCardPadding);
    coloured_text(to_u32(p.text_secondary()), connections);
    project_stats_line(app, stats);
    {
        FontScope small(TextStyle::Small);
        coloured_text(to_u32(p.text_muted()), updated);
    }
    ImGui::EndGroup();
    ImGui::PopID();
    ImGui::SetCursorScreenPos(after);
    // Gives ImGui an item at the restored position, so that the moved cursor counts in the layout.
    // It also adds a second ItemSpacing.y to the gap between cards.
    ImGui::Dummy(ImVec2(0, 0));

    // A press on a button may count for the card beneath as well; acted keeps it from also opening
    // the project.
    if (card_clicked && !acted) app::open_project_from_card(app, project_id);
}

// Writes a pick straight into the optional passed by the caller, so the same code serves source
// and destination. There is no entry to clear the choice, unlike in project_connection_slots.
void new_project_chooser(App& app, const char* id, const std::string& preview, std::optional<std::uint32_t>& chosen) {
    const ThemePalette& p = app.palette;
    ImGui::SetNextItemWidth(360.0f);
    if (!begin_combo(id, preview.c_str())) return;
    for (const Connection& c : app.connections) {
        // The id in the hidden part keeps two connections of the same name apart.
        const std::string label = c.name + "##" + std::to_string(c.id);
        if (palette_choice(p, label.c_str(), chosen == c.id)) chosen = c.id;
    }
    end_combo();
}

void new_project_dialog(App& app) {
    const ThemePalette& p = app.palette;
    NewProjectForm& form = app.views.new_project_form;
    auto label = [&](const char* key) {
        FontScope small(TextStyle::Small);
        coloured_text(to_u32(p.text_secondary()), app.i18n.t(key));
    };
    label("project.name");
    ImGui::SetNextItemWidth(360.0f);
    focus_when_shown("new_project_window");
    input_text("##new_project_name", form.name);
    space(8.0f);
    label("project.source");
    new_project_chooser(app, "##new_proj_src", app.new_project_source_label(), form.source_connection_id);
    space(8.0f);
    label("project.destination");
    new_project_chooser(app, "##new_proj_dst", app.new_project_dest_label(), form.dest_connection_id);
    space(12.0f);
    const std::string create = app.i18n.t("project.create") + "##create_project";
    if (colored_button(create.c_str(), to_u32(p.text_on_accent()), to_u32(p.accent()), ImVec2(0, 0),
                       app::new_project_name_valid(form))) {
        app.views.requests.push([](App& a) { app::create_project_from_form(a); });
        // Creation is queued, so the form is still there for the rest of this frame; Cancel is
        // just not drawn in it.
        return;
    }
    ImGui::SameLine();
    const std::string cancel = app.i18n.t("connection.cancel") + "##cancel_new_project";
    if (button(cancel.c_str())) app::close_new_project_form(app);
}

void new_project_window(App& app) {
    bool open = true;
    ImGui::SetNextWindowSize(ImVec2(400, 260));
    // The "###" makes the window's ID independent of the translated title.
    const std::string title = app.i18n.t("project.new") + "###new_project_window";
    if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse)) {
        new_project_dialog(app);
    }
    // End is due even when Begin returned false, as it does for a window that is fully hidden.
    ImGui::End();
    // The close box and a form that stopped being open during the draw both end here.
    if (!open || !app.views.new_project_form.open) app::close_new_project_form(app);
}

// project_pending_delete must hold a value, since it is read without a check; show_project_list
// tests it before the call.
void delete_confirmation_window(App& app) {
    const ThemePalette& p = app.palette;
    const Project* project = app.find_project(*app.views.project_pending_delete);
    // If the project is no longer found the window still opens, with an empty name in its
    // question.
    const std::string name = project ? project->name : std::string();
    bool open = true;
    ImGui::SetNextWindowSize(ImVec2(320, 130));
    const std::string title = app.i18n.t("project.confirm_delete_title") + "###confirm_delete_window";
    if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse)) {
        coloured_text(to_u32(p.text_primary()), app.i18n.t_arg("project.delete_project_confirm", name));
        {
            FontScope small(TextStyle::Small);
            coloured_text(to_u32(p.text_secondary()), app.i18n.t("project.cannot_undo"));
        }
        space(12.0f);
        const std::string del = app.i18n.t("project.delete") + "##confirm_delete";
        if (colored_button(del.c_str(), to_u32(p.text_on_accent()), to_u32(p.status_error()), ImVec2(80, 24))) {
            // Queued, so the project is still in the list for the rest of this frame.
            app.views.requests.push([](App& a) { app::confirm_project_delete(a); });
        }
        ImGui::SameLine();
        const std::string cancel = app.i18n.t("connection.cancel") + "##cancel_delete";
        if (button(cancel.c_str())) app::cancel_project_delete(app);
    }
    ImGui::End();
    // Closing the window counts as a refusal, the same as Cancel.
    if (!open) app::cancel_project_delete(app);
}

void show_project_list(App& app) {
    space(4.0f);
    project_list_header(app);
    space(8.0f);
    if (app.projects.empty()) {
        space(20.0f);
        coloured_text(to_u32(app.palette.text_muted()), app.i18n.t("project.no_projects"));
    } else {
        // The list does not change while it is drawn: the cards' buttons act after the draw.
        for (std::size_t i = 0; i < app.projects.size(); ++i) project_card(app, i);
    }
    // Both windows come after the cards, so one asked for by a click in this frame can already be
    // drawn in it.
    if (app.views.new_project_form.open) new_project_window(app);
    if (app.views.project_pending_delete) delete_confirmation_window(app);
}

// --- Opened project.

constexpr float kChooserWidth = 140.0f;

// Follows the layout in badge: 8 of margin, the icon, 4 between, the text, 8 of margin. An icon of
// 13 and a text of 50 give 83. The icon is measured in the current font and the text in the small
// one, as they are drawn, so a change to one function needs the same in the other.
float badge_width(const std::string& icon_text, const std::string& text) {
    const float icon_width = ImGui::CalcTextSize(icon_text.c_str()).x;
    ImGui::PushFont(font(TextStyle::Small));
    const float text_width = ImGui::CalcTextSize(text.c_str()).x;
    ImGui::PopFont();
    return 8.0f + icon_width + 4.0f + text_width + 8.0f;
}

// A rounded frame holding an icon and a short text, as the connection badges are.
void badge(const std::string& icon_text, const std::string& text, const Rgba& fill, const Rgba& text_colour) {
    ImFont* small = font(TextStyle::Small);
    const ImVec2 icon_size = ImGui::CalcTextSize(icon_text.c_str());
    ImGui::PushFont(small);
    const ImVec2 text_size = ImGui::CalcTextSize(text.c_str());
    ImGui::PopFont();
    const float height = ImGui::GetFrameHeight();
    const ImVec2 size(badge_width(icon_text, text), height);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // Drawing through the draw list takes no room by itself. This reserves it and gives the
    // caller's SameLine or tooltip an item to refer to.
    ImGui::Dummy(size);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(origin, ImVec2(origin.x + size.x, origin.y + size.y), to_u32(fill), 8.0f);
    // Centred by its own height: in a frame of 20, an icon 13 high starts 3.5 down. The text has
    // its own offset because its font is smaller.
    draw->AddText(ImVec2(origin.x + 8.0f, origin.y + (height - icon_size.y) / 2.0f), to_u32(text_colour),
                  icon_text.c_str());
    draw_text(draw, small, small->FontSize,
              ImVec2(origin.x + 8.0f + icon_size.x + 4.0f, origin.y + (height - text_size.y) / 2.0f),
              to_u32(text_colour), text);
}

void project_connection_slots(App& app, std::uint32_t project_id, bool source) {
    const ThemePalette& p = app.palette;
    const I18n& t = app.i18n;
    const Project* project = app.find_project(project_id);
    // A project from a setup document has a fixed source: a muted badge with an explanation stands
    // in for the chooser. Its destination can still be chosen.
    if (project && source && project->is_setup_doc) {
        badge(icon::kDownload, t.t("project.setup_doc_source_locked"), p.bg_inset(), p.text_muted());
        tooltip(t.t("project.setup_doc_source_locked_tip"));
        return;
    }
    // Stays empty if the project is not found or has no connection on this side; the badge is then
    // muted.
    std::optional<std::uint32_t> current;
    if (project) current = source ? project->source_connection_id : project->dest_connection_id;
    const bool has_id = current.has_value();
    badge(source ? icon::kDownload : icon::kUpload, t.t(source ? "status.source" : "status.dest"),
          has_id ? (source ? p.accent() : p.status_warning()) : p.bg_inset(),
          has_id ? p.text_on_accent() : p.text_muted());
    ImGui::SameLine();

    const std::string preview = app::connection_label(app, current);
    // Starts equal to the current value, so a closed combo, or a pick of the entry already chosen,
    // queues nothing.
    std::optional<std::uint32_t> choice = current;
    ImGui::SetNextItemWidth(kChooserWidth);
    if (begin_combo(source ? "##proj_src" : "##proj_dst", preview.c_str())) {
        auto entry = [&](const std::string& label, const std::optional<std::uint32_t>& id) {
            if (palette_choice(p, label.c_str(), current == id)) choice = id;
        };
        // Picking this empties the optional, which is how a connection is taken off the project.
        entry(t.t("main.not_assigned") + "##none", std::nullopt);
        for (const Connection& c : app.connections) entry(c.name + "##" + std::to_string(c.id), c.id);
        end_combo();
    }
    if (choice != current)
        app.views.requests.push(
            [project_id, source, choice](App& a) { app::choose_project_connection(a, project_id, source, choice); });
}

// Returns false when Back was clicked (the project closes after the draw; the rest of the row is
// not drawn).
bool open_project_header(App& app, std::uint32_t project_id, const std::string& name) {
    const ThemePalette& p = app.palette;
    const I18n& t = app.i18n;
    const std::string back = "\xe2\x86\x90 " + t.t("project.back_short") + "##back";  // ←
    if (colored_button(back.c_str(), to_u32(p.text_primary()), to_u32(p.bg_hover()), ImVec2(70, 24))) {
        app.views.requests.push([](App& a) { app::close_open_project(a); });
        return false;
    }
    ImGui::SameLine();
    // The controls after the name keep their room; a long name is shortened and shown whole in
    // its tooltip.
    const Project* shown = app.find_project(project_id);
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const bool locked_source = shown && shown->is_setup_doc;
    // A locked source is the badge alone; otherwise the chooser and the spacing before it are
    // added, matching what project_connection_slots draws.
    const float source_badge = locked_source
                                   ? badge_width(icon::kDownload, t.t("project.setup_doc_source_locked"))
                                   : badge_width(icon::kDownload, t.t("status.source")) + spacing + kChooserWidth;
    // Adds up what follows the name: the gap of 12, the source, the swap button and the
    // destination. A control added to the row must be added here, or a long name pushes the last
    // ones out of the window.
    const float controls = 12.0f + source_badge + spacing + button_width("\xe2\x87\x84##swap") + spacing +
                           badge_width(icon::kUpload, t.t("status.dest")) + spacing + kChooserWidth;
    {
        FontScope heading(TextStyle::Heading);
        // With 700 points left and 520 for the controls the name gets 180. It never gets less than
        // 48, even if the controls then run past the edge.
        const float room = std::max(48.0f, ImGui::GetContentRegionAvail().x - controls);
        // Done inside the heading scope, so the text is fitted in the font it is drawn in.
        const std::string fitted = fit_text(name, room);
        coloured_text(to_u32(p.text_primary()), fitted);
        probe_text("project_name", fitted);
        if (fitted != name) tooltip(name);
    }
    ImGui::SameLine(0.0f, 12.0f);
    project_connection_slots(app, project_id, true);
    ImGui::SameLine();

    const Project* project = app.find_project(project_id);
    const bool locked = project && project->is_setup_doc;
    // Swapping would replace the fixed source of a setup document, so the button is shown but
    // disabled.
    ImGui::BeginDisabled(locked);
    const bool swap = button("\xe2\x87\x84##swap");  // ⇄
    ImGui::EndDisabled();
    // ImGui does not count a disabled item as hovered unless this flag is given, and the reason
    // for the lock would then stay hidden.
    tooltip(t.t(locked ? "project.setup_doc_source_locked_tip" : "connection.swap"),
            ImGuiHoveredFlags_AllowWhenDisabled);
    if (swap && !locked)
        app.views.requests.push([project_id](App& a) { app::swap_project_connections(a, project_id); });
    ImGui::SameLine();
    project_connection_slots(app, project_id, false);
    return true;
}

void project_view_selector(App& app) {
    const ThemePalette& p = app.palette;
    const struct {
        ProjectView view;
        const char* key;
    } views[] = {{ProjectView::Dashboard, "project.dashboard"},
                 {ProjectView::Tasks, "project.tasks"},
                 {ProjectView::Mappings, "project.mappings"}};
    bool first = true;
    for (const auto& v : views) {
        // Placed before each button but the first, so the row does not end in a SameLine that
        // would pull the next content up.
        if (!first) ImGui::SameLine();
        first = false;
        const bool current = app.views.project_view == v.view;
        const std::string label = app.i18n.t(v.key) + "##view_" + std::to_string(static_cast<int>(v.view));
        const float width = std::max(90.0f, button_width(label));
        if (colored_button(label.c_str(), to_u32(current ? p.text_on_selection() : p.text_tab_inactive()),
                           current ? to_u32(p.selection_fill()) : kNoFill, ImVec2(width, 26))) {
            // Set directly: show_open_project picks the view after this row, so the new one is
            // drawn in the same frame.
            app.views.project_view = v.view;
        }
    }
}

// While a setup document is being written (for whichever project): its stage and a bar.
void setup_doc_export_row(App& app) {
    const auto progress = app::setup_doc_export_progress(app);
    if (!progress) return;
    // A total of 0 gives an empty bar instead of a division by zero; 3 of 12 gives 0.25.
    const float fraction =
        progress->total == 0 ? 0.0f : static_cast<float>(progress->current) / static_cast<float>(progress->total);
    const std::string text = fmt::format("{} {}/{}", progress->stage, progress->current, progress->total);
    space(8.0f);
    ImGui::Separator();
    space(4.0f);
    // ImGui's ProgressBar takes its fill from the PlotHistogram colour; there is none of its own.
    ImGui::PushStyleColor(ImGuiCol_PlotHistogram, to_u32(app.palette.accent()));
    ImGui::ProgressBar(fraction, ImVec2(ImGui::GetContentRegionAvail().x - 40.0f, 0.0f), text.c_str());
    ImGui::PopStyleColor();
    probe_text("setup_doc_export_progress", text);
}

// The id may no longer match a project: the name is then empty, and the header copes with a null
// project.
void show_open_project(App& app, std::uint32_t project_id) {
    const Project* project = app.find_project(project_id);
    const std::string name = project ? project->name : std::string();
    // The result is not needed here. After Back the project stays open until the queued request
    // runs, so the rest can still be drawn.
    open_project_header(app, project_id, name);
    space(4.0f);
    project_view_selector(app);
    space(6.0f);
    switch (app.views.project_view) {
        case ProjectView::Dashboard:
            show_project_dashboard(app);
            break;
        case ProjectView::Tasks:
            show_project_tasks(app);
            break;
        // Takes Mappings and any value without a case of its own, so some view is drawn in any
        // case.
        default:
            show_project_mappings(app);
            break;
    }
    setup_doc_export_row(app);
}

}  // namespace

void show_projects_tab(App& app) {
    if (app.views.open_project) {
        // The id is passed by value, so the draw keeps its own copy whatever happens to
        // open_project meanwhile.
        show_open_project(app, *app.views.open_project);
    } else {
        show_project_list(app);
    }
}

}  // namespace tolvane::ui
