/*
 * Translates the theme's palette into ImGui's colours and sizes, and offers helpers for drawing
 * choices and shortening text. The two converters feed the rest: `to_vec4` for style colours,
 * `to_u32` for draw calls. `apply_style` builds a complete style and installs it in one
 * assignment, so it belongs before the widgets of a frame. The helpers depend on the ImGui state
 * at the time of the call, such as the current font.
 */
#include "ui/style.h"

#include "ui/widgets.h"

namespace tolvane::ui {

// Maps channels of 0 to 255 onto 0.0 to 1.0: 255 gives 1.0 and 51 gives 0.2.
ImVec4 to_vec4(const Rgba& c) { return ImVec4(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f); }
ImU32 to_u32(const Rgba& c) { return IM_COL32(c.r, c.g, c.b, c.a); }

void apply_style(const App& app) {
    const ThemePalette& p = app.palette;
    // Starting from a fresh object means nothing set on an earlier frame carries over into this
    // one.
    ImGuiStyle style;  // the toolkit's sizes, then its colours of the theme
    if (app.theme == "light")
        ImGui::StyleColorsLight(&style);
    else
        ImGui::StyleColorsDark(&style);

    ImVec4* c = style.Colors;
    auto with_alpha = [](ImVec4 v, float a) { return ImVec4(v.x, v.y, v.z, a); };
    c[ImGuiCol_WindowBg] = to_vec4(p.bg_window());
    // Fully transparent, so a child window shows the fill of the window it sits in.
    c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_PopupBg] = to_vec4(p.bg_elevated());
    c[ImGuiCol_MenuBarBg] = to_vec4(p.bg_app());
    c[ImGuiCol_Text] = to_vec4(p.text_primary());
    c[ImGuiCol_TextDisabled] = to_vec4(p.text_muted());
    c[ImGuiCol_Border] = to_vec4(p.border());
    c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_Separator] = to_vec4(p.border());
    c[ImGuiCol_SeparatorHovered] = to_vec4(p.accent());
    c[ImGuiCol_SeparatorActive] = to_vec4(p.accent());
    // Text fields and other framed widgets: the input fill; buttons: the surface fill.
    c[ImGuiCol_FrameBg] = to_vec4(p.bg_input());
    c[ImGuiCol_FrameBgHovered] = to_vec4(p.bg_hover());
    c[ImGuiCol_FrameBgActive] = to_vec4(p.bg_hover());
    c[ImGuiCol_Button] = to_vec4(p.bg_surface());
    c[ImGuiCol_ButtonHovered] = to_vec4(p.bg_hover());
    c[ImGuiCol_ButtonActive] = to_vec4(p.bg_pressed());
    c[ImGuiCol_Header] = to_vec4(p.accent_soft());
    c[ImGuiCol_HeaderHovered] = to_vec4(p.bg_hover());
    c[ImGuiCol_HeaderActive] = to_vec4(p.bg_pressed());
    c[ImGuiCol_CheckMark] = to_vec4(p.accent());
    c[ImGuiCol_SliderGrab] = to_vec4(p.accent());
    c[ImGuiCol_SliderGrabActive] = to_vec4(p.accent());
    c[ImGuiCol_TextSelectedBg] = with_alpha(to_vec4(p.accent()), 0.45f);
    c[ImGuiCol_NavHighlight] = to_vec4(p.accent());
    c[ImGuiCol_Tab] = to_vec4(p.bg_surface());
    c[ImGuiCol_TabHovered] = to_vec4(p.bg_hover());
    c[ImGuiCol_TabActive] = to_vec4(p.bg_app());
    c[ImGuiCol_TabUnfocused] = to_vec4(p.bg_surface());
    c[ImGuiCol_TabUnfocusedActive] = to_vec4(p.bg_app());
    c[ImGuiCol_TitleBg] = to_vec4(p.bg_subtle());
    c[ImGuiCol_TitleBgActive] = to_vec4(p.bg_subtle());
    c[ImGuiCol_TitleBgCollapsed] = to_vec4(p.bg_subtle());
    c[ImGuiCol_TableHeaderBg] = to_vec4(p.bg_subtle());
    c[ImGuiCol_TableBorderStrong] = to_vec4(p.border());
    c[ImGuiCol_TableBorderLight] = to_vec4(p.border());
    c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_ScrollbarGrab] = with_alpha(to_vec4(p.text_muted()), 0.6f);
    c[ImGuiCol_ScrollbarGrabHovered] = with_alpha(to_vec4(p.text_muted()), 0.8f);
    c[ImGuiCol_ScrollbarGrabActive] = to_vec4(p.text_muted());
    c[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, app.theme == "light" ? 0.20f : 0.45f);

    style.WindowRounding = 10.0f;
    style.ChildRounding = 6.0f;
    style.FrameRounding = 6.0f;
    style.PopupRounding = 8.0f;
    style.GrabRounding = 6.0f;
    style.TabRounding = 6.0f;
    style.ScrollbarRounding = 6.0f;
    style.WindowBorderSize = 1.0f;
    style.FrameBorderSize = 1.0f;
    style.PopupBorderSize = 1.0f;
    style.ItemSpacing = ImVec2(8.0f, 6.0f);
    style.FramePadding = ImVec2(11.0f, 5.0f);
    style.WindowPadding = ImVec2(12.0f, 12.0f);
    style.IndentSpacing = 16.0f;
    style.ScrollbarSize = 11.0f;
    style.GrabMinSize = 24.0f;
    style.WindowMinSize = ImVec2(24.0f, 24.0f);
    // Replaces the live style as a whole. Call this with no style colour or variable pushed, since
    // a later pop would put back the value saved before this assignment.
    ImGui::GetStyle() = style;
}

bool palette_choice(const ThemePalette& palette, const char* label, bool selected, ImVec2 size) {
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(selected ? palette.text_on_accent() : palette.text_primary()));
    if (selected) {
        for (ImGuiCol col : {ImGuiCol_Header, ImGuiCol_HeaderHovered, ImGuiCol_HeaderActive})
            ImGui::PushStyleColor(col, to_vec4(palette.accent()));
    }
    // With a given width the label is centred, as in a row of choices; with width 0 it starts at
    // the left, as in a drop-down list.
    ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(size.x > 0 ? 0.5f : 0.0f, 0.5f));
    const bool clicked = selectable(label, selected, 0, size);
    ImGui::PopStyleVar();
    // Must match the pushes above: one text colour, plus three header colours when selected, which
    // makes 4.
    ImGui::PopStyleColor(selected ? 4 : 1);
    return clicked;
}

std::string fit_text(const std::string& text, float max_width) {
    if (ImGui::CalcTextSize(text.c_str()).x <= max_width) return text;
    static constexpr const char* kEllipsis = "\xe2\x80\xa6";  // …
    // The ellipsis takes its share of the width first. If that leaves a negative amount, the loop
    // below runs down to 0 and the ellipsis alone is returned.
    const float room = max_width - ImGui::CalcTextSize(kEllipsis).x;
    // Cut at a character boundary: drop whole UTF-8 sequences from the end.
    std::size_t end = text.size();
    while (end > 0) {
        // Bytes of the form 10xxxxxx continue a character, so the step back goes on until a lead
        // byte. For "aé" (61 C3 A9), `end` goes from 3 past A9 to 1, and "a" is measured next.
        do {
            --end;
        } while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80);
        if (ImGui::CalcTextSize(text.c_str(), text.c_str() + end).x <= room) break;
    }
    return text.substr(0, end) + kEllipsis;
}

}  // namespace tolvane::ui
