/*
 * Draws one frame of the editor for the open task, from the back button down to the grid or the
 * diff. show_task_editor draws the header row first, then asks app::prepare_task_editor for the
 * frame's stage and stops after a notice while the data is being opened, is still loading or is
 * absent. Past those stages it draws the set menu, the object selector, the toolbar and the table,
 * in that order. Clicks handled here become requests in app.views.requests that carry copies of
 * the project id and task code, except the Edit / Compare switch, which is written straight into
 * the view state.
 */
#include "ui/project_editor/task_editor.h"

#include <fmt/format.h>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/editor/editor_actions.h"
#include "app/editor/editor_file_actions.h"
#include "ui/fonts.h"
#include "ui/icons.h"
#include "ui/project_editor/diff_view.h"
#include "ui/project_editor/editor_table.h"
#include "ui/project_editor/mapping_set_menus.h"
#include "ui/project_editor/task_list.h"
#include "ui/style.h"
#include "ui/widgets.h"

namespace tolvane::ui {
namespace {

// SameLine stands on both sides: the first puts the line on the toolbar's row, the second keeps
// the next item there instead of starting a new row.
void vertical_separator() {
    ImGui::SameLine();
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine();
}

// A linear search by code that gives null when either the project or the task is missing. The
// pointer leads into the project's own task list, so use it at once and don't keep it past a
// change to that list.
const TaskState* find_task(const App& app, std::uint32_t project_id, const std::string& code) {
    const Project* project = app.find_project(project_id);
    if (project == nullptr) return nullptr;
    for (const TaskState& task : project->task_states)
        if (task.task_code == code) return &task;
    return nullptr;
}

// A header button laid out from the right.
struct HeaderButton {
    // The shown caption followed by a ## suffix, which ImGui hides but counts in the item's
    // identity, so buttons with equal captions stay apart.
    std::string label;
    std::string hint;
    ImU32 text;
    ImU32 fill;
    // Only the upload button passes a value for this; the other three rely on the default and can
    // always be clicked.
    bool enabled = true;
};

// The right-hand buttons of the header row; the first stands rightmost.
void task_editor_header_actions(App& app, std::uint32_t project_id, const std::string& task_code) {
    const ThemePalette& p = app.palette;
    const bool in_doc = app::task_in_setup_doc(app, project_id, task_code);
    // A button's position in this array is also its case number in the switch below, so adding or
    // moving one means changing the cases too.
    const HeaderButton buttons[] = {
        {fmt::format("{} {}##header_setup_doc", icon::kPin,
                     app.i18n.t(in_doc ? "project.in_setup_doc" : "editor.add_to_setup_doc")),
         app.i18n.t("project.toggle_setup_doc"), to_u32(in_doc ? p.text_on_accent() : p.text_primary()),
         to_u32(in_doc ? p.accent() : p.bg_hover())},
        {fmt::format("\u2b06 {}##header_upload", app.i18n.t("editor.upload_btn")),
         app::upload_button_hint(app, project_id, task_code), to_u32(p.text_on_accent()), to_u32(p.accent()),
         app::upload_button_enabled(app, project_id, task_code)},
        {fmt::format("{} {}##header_target", icon::kUpload, app.i18n.t("editor.target_btn")),
         app.i18n.t("editor.target_hint"), to_u32(p.text_primary()), to_u32(p.bg_hover())},
        {fmt::format("{} {}##header_source", icon::kFolderOpen, app.i18n.t("project.source")),
         app.i18n.t("editor.source_hint"), to_u32(p.text_primary()), to_u32(p.bg_hover())},
    };
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    float total = 0.0f;
    // Counts one gap per button, which is one more than lies between them; the extra gap is added
    // back below. With four buttons of 100, a gap of 8 and a right edge at 1000, the total is 432,
    // the row starts at 576 and its last button ends exactly at 1000.
    for (const HeaderButton& b : buttons) total += button_width(b.label) + spacing;
    const float right = ImGui::GetWindowContentRegionMax().x;
    // The cursor's x is read before SameLine moves it, so it is the left start of a row. It serves
    // as the lower bound when the buttons are wider than the window.
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), right - total + spacing));
    int clicked = -1;
    // Drawn left to right, from the last to the first.
    for (int i = static_cast<int>(std::size(buttons)) - 1; i >= 0; --i) {
        const HeaderButton& b = buttons[i];
        if (colored_button(b.label.c_str(), b.text, b.fill, ImVec2(0, 28), b.enabled)) clicked = i;
        // The flag lets the hint appear over a disabled button too, so an upload that can't be
        // started still shows its hint.
        tooltip(b.hint, ImGuiHoveredFlags_AllowWhenDisabled);
        if (i > 0) ImGui::SameLine();
    }
    // The queued lambda holds its own copy of the task code, because it runs later, when the
    // reference passed to this function may no longer be valid.
    const auto ask = [&](void (*action)(App&, std::uint32_t, const std::string&)) {
        app.views.requests.push([action, project_id, task_code](App& a) { action(a, project_id, task_code); });
    };
    switch (clicked) {
        case 0:
            ask(app::toggle_setup_doc_task);
            break;
        case 1:
            ask(app::upload_task_from_editor);
            break;
        case 2:
            ask(app::write_target_files);
            break;
        case 3:
            ask(app::open_export_folder);
            break;
        default:
            break;
    }
}

// The toolbar above the table: Edit / Compare, the object's sets, the row operations while the
// grid shows, and the two exports on the right.
void task_editor_bo_bar(App& app, std::uint32_t project_id, const std::string& task_code) {
    const ThemePalette& p = app.palette;
    // Draws one of the two mode labels as a filled tab. A selected label keeps its accent fill
    // under the mouse, while the other gets the plain hover colour. The three pushed colours must
    // be matched by the pop count.
    const auto mode = [&](const std::string& label, bool selected) {
        ImGui::PushStyleColor(ImGuiCol_Text, to_u32(selected ? p.text_on_accent() : p.text_primary()));
        ImGui::PushStyleColor(ImGuiCol_Header, to_u32(p.accent()));
        ImGui::PushStyleColor(ImGuiCol_HeaderHovered, to_u32(selected ? p.accent() : p.bg_hover()));
        // The last argument leaves the ## part out of the measurement; otherwise the label would
        // be as wide as its hidden id as well.
        const ImVec2 size(ImGui::CalcTextSize(label.c_str(), nullptr, true).x, 0.0f);
        const bool clicked = selectable(label.c_str(), selected, 0, size);
        ImGui::PopStyleColor(3);
        return clicked;
    };
    ImGui::AlignTextToFramePadding();
    // The mode changes during the draw, so what comes after sees it in the same frame: a click on
    // Compare already hides the row buttons below and brings up the diff view.
    if (mode(fmt::format("\u270f {}##mode_edit", app.i18n.t("connection.edit")), !app.views.editor.compare_mode))
        app.views.editor.compare_mode = false;
    ImGui::SameLine();
    if (mode(fmt::format("{} {}##mode_compare", icon::kSearch, app.i18n.t("editor.compare_diff")),
             app.views.editor.compare_mode))
        app.views.editor.compare_mode = true;
    vertical_separator();
    if (app.views.editor.selected_bo) {
        bo_sets_menu(app, project_id, task_code, *app.views.editor.selected_bo);
        vertical_separator();
    }
    if (!app.views.editor.compare_mode) editor_row_buttons(app, project_id, task_code);

    const std::string excel = fmt::format("{} Excel##export_excel", icon::kChart);
    const std::string edit = fmt::format("{} {}##export_edit", icon::kEdit, app.i18n.t("connection.edit"));
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // Two buttons and the single gap between them, so that the second one ends at the right edge.
    const float width = button_width(excel) + spacing + button_width(edit);
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - width));
    // Either button only records its choice here, so both share the one request below and differ
    // just in how the export is opened.
    std::optional<GridExportOpen> export_open;
    if (button(excel.c_str())) export_open = GridExportOpen::Spreadsheet;
    ImGui::SameLine();
    if (button(edit.c_str())) export_open = GridExportOpen::DefaultProgram;
    if (export_open)
        app.views.requests.push([project_id, task_code, open = *export_open](App& a) {
            app::start_grid_export(a, project_id, task_code, open);
        });
}

// Draws a caption with the object count, then one label per object that has data. A click is
// remembered during the loop and turned into a request after it.
void business_object_selector(App& app, std::uint32_t project_id, const std::string& task_code,
                              const app::EditorFrame& frame) {
    const ThemePalette& p = app.palette;
    {
        FontScope small(TextStyle::Small);
        ImGui::PushStyleColor(ImGuiCol_Text, to_u32(p.text_muted()));
        named_text("editor.bo_label", app.i18n.t("editor.business_object"));
        ImGui::SameLine();
        named_text("editor.bo_count", app.i18n.t_arg("editor.n_with_data", std::to_string(frame.bo_codes.size())));
        ImGui::PopStyleColor();
    }
    std::optional<std::string> clicked;
    const float right = ImGui::GetWindowContentRegionMax().x;
    for (std::size_t i = 0; i < frame.bo_codes.size(); ++i) {
        const std::string& code = frame.bo_codes[i];
        const bool selected = code == frame.chosen_bo;
        const std::string label = code + "##bo_" + code;
        const float width = ImGui::CalcTextSize(code.c_str()).x;
        // Wraps to the next line when the label would pass the right edge.
        if (i > 0) {
            ImGui::SameLine();
            // The cursor is measured after SameLine, where the label would really start. With the
            // right edge at 800, a label 60 wide stays on the row at 700 but moves down at 760,
            // since 820 is too far. The first label never wraps.
            if (ImGui::GetCursorPosX() + width > right) ImGui::NewLine();
        }
        ImGui::PushStyleColor(ImGuiCol_Text, to_u32(selected ? p.text_on_accent() : p.text_primary()));
        ImGui::PushStyleColor(ImGuiCol_Header, to_u32(p.accent()));
        if (selectable(label.c_str(), selected, 0, ImVec2(width, 0))) clicked = code;
        ImGui::PopStyleColor(2);
    }
    space(2);
    // Clicking the object already chosen asks for nothing, so it causes no needless switch.
    if (clicked && *clicked != frame.chosen_bo)
        app.views.requests.push([project_id, task_code, bo = *clicked](App& a) {
            app::switch_business_object(a, project_id, task_code, bo);
        });
}

}  // namespace

void show_task_editor(App& app) {
    if (!app.views.open_project || !app.views.open_task) return;
    const std::uint32_t project_id = *app.views.open_project;
    const std::string task_code = *app.views.open_task;
    const ThemePalette& p = app.palette;

    const TaskState* found = find_task(app, project_id, task_code);
    // Falls back to the task code when the task isn't found or has an empty name, so the heading
    // is never blank for lack of a name.
    const std::string title = found != nullptr && !found->task_name.empty() ? found->task_name : task_code;
    const std::string back = fmt::format("\u2190 {}##editor_back", app.i18n.t("project.back_short"));
    const bool leave = colored_button(back.c_str(), to_u32(p.text_primary()), to_u32(p.bg_hover()),
                                      ImVec2(std::max(72.0f, button_width(back)), 28));
    tooltip(app.i18n.t("editor.back_hint"));
    // Leaving is queued, and the rest of the editor is skipped for this frame, including the
    // preparation of the task's data.
    if (leave) {
        app.views.requests.push([project_id](App& a) { app::leave_task_editor(a, project_id); });
        return;
    }
    ImGui::SameLine(0.0f, 4.0f + ImGui::GetStyle().ItemSpacing.x);
    {
        FontScope heading(TextStyle::Heading);
        ImGui::PushStyleColor(ImGuiCol_Text, to_u32(p.text_primary()));
        ImGui::AlignTextToFramePadding();
        named_text("editor.title", app.i18n.t_arg("editor.task_title", title));
        ImGui::PopStyleColor();
    }
    // The upload's state stays in sight while the user goes on editing.
    if (const auto upload = app::editor_upload_state(app, project_id, task_code)) {
        ImGui::SameLine();
        FontScope small(TextStyle::Small);
        ImGui::AlignTextToFramePadding();
        ImGui::PushStyleColor(ImGuiCol_Text, tone_colour(p, upload->tone));
        named_text("editor.upload_state", upload->text);
        ImGui::PopStyleColor();
        // The hover test refers to the last item, which is the text just drawn; an item added in
        // between would take the tooltip over.
        if (upload->message && ImGui::IsItemHovered()) {
            ImGui::BeginTooltip();
            ImGui::PushTextWrapPos(ImGui::GetFontSize() * 40.0f);
            label_text(*upload->message);
            ImGui::PopTextWrapPos();
            ImGui::EndTooltip();
        }
    }
    task_editor_header_actions(app, project_id, task_code);
    space(4);

    // Called after the header is drawn, so the back button and the task's actions stay available
    // in every stage below.
    const app::EditorFrame frame = app::prepare_task_editor(app, project_id);
    if (frame.stage == app::EditorFrame::Stage::Opening) {
        // The task's files are read by a job; this row follows it.
        const tasks::JobProgress::Snapshot& read = frame.opening;
        // A total of zero gives an empty bar instead of a division by zero, and the upper bound
        // keeps the bar from overfilling. For example, 3 of 12 files gives 0.25.
        const float fraction =
            read.total == 0 ? 0.0f : std::min(1.0f, static_cast<float>(read.done) / static_cast<float>(read.total));
        space(8);
        named_text("editor.notice", "\u23f3 " + app.i18n.t("editor.opening_task"));
        std::string text = fmt::format("{}/{}", read.done, read.total);
        if (!read.label.empty()) text += ": " + read.label;
        ImGui::PushStyleColor(ImGuiCol_PlotHistogram, to_u32(p.accent()));
        ImGui::ProgressBar(fraction, ImVec2(-1.0f, 0.0f), text.c_str());
        ImGui::PopStyleColor();
        return;
    }
    if (frame.stage == app::EditorFrame::Stage::Loading) {
        space(8);
        named_text("editor.notice", "\u23f3 " + app.i18n.t("editor.loading_task_data"));
        if (frame.load_error) {
            ImGui::PushStyleColor(ImGuiCol_Text, to_u32(p.status_error()));
            // A wrap position of zero means the right edge of the window's content, so a long
            // error breaks into lines rather than being cut off.
            ImGui::PushTextWrapPos(0.0f);
            named_text("editor.load_error", *frame.load_error);
            ImGui::PopTextWrapPos();
            ImGui::PopStyleColor();
        }
        return;
    }
    if (frame.stage == app::EditorFrame::Stage::NoData) {
        space(8);
        named_text("editor.notice", app.i18n.t("editor.no_bo_data"));
        return;
    }

    task_sets_menu(app, project_id, task_code);
    business_object_selector(app, project_id, task_code, frame);
    task_editor_bo_bar(app, project_id, task_code);
    space(4);

    ImGui::PushStyleColor(ImGuiCol_ChildBg, to_u32(p.bg_surface()));
    ImGui::PushStyleColor(ImGuiCol_Border, to_u32(p.border()));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 6.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8.0f, 4.0f));
    // EndChild is called below whatever BeginChild returns, as ImGui requires; only the content
    // depends on the result.
    if (ImGui::BeginChild("##editor_table", ImVec2(0, 0), true, ImGuiWindowFlags_AlwaysUseWindowPadding)) {
        if (app.views.editor.compare_mode) {
            show_diff_view(app, project_id, task_code);
        } else {
            show_editor_grid(app, project_id, task_code);
        }
    }
    ImGui::EndChild();
    // The counts match the three style variables and two colours pushed before the child; a push
    // added there must be added here as well.
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(2);
}

}  // namespace tolvane::ui
