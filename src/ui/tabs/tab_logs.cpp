// The Logs tab: the level filter, the coloured lines, Clear and Export. The logic is in
// app/logs_actions.h.
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>

#include "app/logs_actions.h"
#include "ui/fonts.h"
#include "ui/style.h"
#include "ui/tabs/tabs.h"
#include "ui/widgets.h"

namespace tolvane::ui {
namespace {

void logs_header_buttons(App& app, const ThemePalette& palette) {
    const ImU32 text = to_u32(palette.text_primary());
    const ImU32 fill = to_u32(palette.bg_hover());
    // Queued, so the lines copied later in this frame are still the old ones; the view is empty
    // from the next frame.
    if (colored_button((app.i18n.t("logs.clear") + "##logs_clear").c_str(), text, fill))
        app.views.requests.push([](App& a) { app::clear_logs(a); });
    ImGui::SameLine();
    if (colored_button((app.i18n.t("logs.export") + "##logs_export").c_str(), text, fill))
        app.views.requests.push([](App& a) { app::export_logs(a); });
}

void logs_header(App& app, const ThemePalette& palette) {
    {
        FontScope heading(TextStyle::Heading);
        ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(palette.text_primary()));
        ImGui::TextUnformatted(app.i18n.t("logs.title").c_str());
        ImGui::PopStyleColor();
    }
    ImGui::SameLine(0, 16);
    logs_header_buttons(app, palette);
}

void log_level_filter(App& app, const ThemePalette& palette) {
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(palette.text_primary()));
    ImGui::TextUnformatted(app.i18n.t("logs.filter").c_str());
    ImGui::PopStyleColor();
    for (std::string_view level : app::kLogLevels) {
        const std::string text(level);
        // Taken once, before the click is handled: the pushes below and the pop at the end must
        // agree even if the click changes the filter.
        const bool selected = app.views.logs_level_filter == text;
        ImGui::SameLine();
        ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(selected ? palette.text_on_accent() : palette.text_primary()));
        if (selected) {
            for (ImGuiCol col : {ImGuiCol_Header, ImGuiCol_HeaderHovered, ImGuiCol_HeaderActive})
                ImGui::PushStyleColor(col, to_vec4(palette.accent()));
        }
        // Without a width a selectable takes the rest of the row and leaves no room for the next
        // level. A text 30 wide gives 38.
        const ImVec2 size(ImGui::CalcTextSize(text.c_str()).x + 8.0f, 0);
        if (selectable((text + "##log_level").c_str(), selected, 0, size)) app::set_logs_level_filter(app, text);
        // Four colours when selected, the text and three header states; otherwise the text alone.
        ImGui::PopStyleColor(selected ? 4 : 1);
    }
}

void log_lines_view(const std::vector<std::string>& lines, const ThemePalette& palette) {
    ImGui::Dummy(ImVec2(ImGui::GetContentRegionAvail().x, 0));
    // Only the visible lines are laid out; the log holds up to 2000.
    ImGuiListClipper clipper;
    // No height is given, so the clipper measures the first line and assumes it for the rest. Each
    // entry must therefore take one row of the same height; wrapping here would put the scroll
    // range out.
    clipper.Begin(static_cast<int>(lines.size()));
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            const std::string& line = lines[static_cast<std::size_t>(i)];
            coloured_text(to_u32(app::log_tone_colour(palette, app::log_line_tone(line))), line);
        }
    }
}

}  // namespace

void show_logs_tab(App& app) {
    const ThemePalette palette = app.palette;
    logs_header(app, palette);
    // ImGui adds ItemSpacing.y after the item, so with a spacing of 3 the height is 1 and the
    // cursor moves 4 in all.
    ImGui::Dummy(ImVec2(0, 4 - ImGui::GetStyle().ItemSpacing.y));
    log_level_filter(app, palette);
    ImGui::Dummy(ImVec2(0, 8 - ImGui::GetStyle().ItemSpacing.y));

    // A copy taken under the log's lock, so other threads' log calls never wait for the drawing.
    const std::vector<std::string> lines = app::filtered_log_lines(*app.log_lines, app.views.logs_level_filter);
    coloured_text(to_u32(palette.text_secondary()), app.i18n.t_count("logs.entries", lines.size()), "logs.count");
    ImGui::Dummy(ImVec2(0, 4 - ImGui::GetStyle().ItemSpacing.y));

    ImGui::PushStyleColor(ImGuiCol_ChildBg, to_vec4(palette.bg_app()));
    ImGui::PushStyleColor(ImGuiCol_Border, to_vec4(palette.border()));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 6.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 8));
    // Leaves 8 points below the area, but keeps it at least 40 high: 300 available gives 292, 30
    // gives 40.
    const float height = std::max(ImGui::GetContentRegionAvail().y - 8.0f, 40.0f);
    // The border is also what makes the pushed WindowPadding count, since ImGui gives a borderless
    // child none by default.
    ImGui::BeginChild("##log_area", ImVec2(0, height), true, ImGuiWindowFlags_HorizontalScrollbar);
    {
        // The view opens at the newest line and follows new lines while it is at the bottom; a
        // user who scrolled up keeps their place.
        const bool follow = ImGui::IsWindowAppearing() || ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1.0f;
        FontScope mono(TextStyle::Monospace);
        log_lines_view(lines, palette);
        // The cursor is now below the last line, and a ratio of 1 brings that spot to the bottom
        // edge.
        if (follow) ImGui::SetScrollHereY(1.0f);
    }
    ImGui::EndChild();
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(2);
}

}  // namespace tolvane::ui
