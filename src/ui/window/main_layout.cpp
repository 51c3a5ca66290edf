/*
 * Lays out the whole window each frame: a top panel with the tab bar, a central panel with the
 * chosen tab's content, and a toast over both while there is a status message. draw_main_panels
 * runs them in that order, and the order matters: the tab bar writes app.views.active_tab, which
 * show_active_tab then reads in the same frame. Positions are worked out again from the main
 * viewport's work area every frame, so the panels follow a resized window.
 */
#include "ui/window/main_layout.h"

#include <algorithm>
#include <string>

#include "ui/fonts.h"
#include "ui/style.h"
#include "ui/tabs/tabs.h"
#include "ui/widgets.h"

namespace tolvane::ui {
namespace {

// NoBringToFrontOnFocus keeps a click in a panel from raising it over windows drawn above it.
constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;

// A panel is a borderless, square window in the panel colour.
void begin_panel(const char* id, ImVec2 pos, ImVec2 size, ImVec2 padding, const ThemePalette& palette,
                 ImGuiWindowFlags extra) {
    // The next-window calls and the pushed style apply to the Begin below. They are popped
    // straight after it, so that the panel's contents and any window opened from them get the
    // ordinary style. The caller must call ImGui::End for each begin_panel.
    ImGui::SetNextWindowPos(pos);
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, to_vec4(palette.bg_app()));
    ImGui::Begin(id, nullptr, kPanelFlags | extra);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
}

struct KindLook {
    const char* icon;
    Rgba colour;
};

// Info leaves the switch for the final return, which also serves a value that matches no case.
KindLook kind_look(const ThemePalette& p, StatusKind kind) {
    switch (kind) {
        case StatusKind::Success:
            return {"\xe2\x9c\x93", p.status_success()};  // ✓
        case StatusKind::Error:
            return {"\xe2\x9c\x97", p.status_error()};  // ✗
        case StatusKind::Warning:
            return {"\xe2\x9a\xa0", p.status_warning()};  // ⚠
        case StatusKind::Info:
            break;
    }
    return {"\xe2\x84\xb9", p.status_info()};  // ℹ
}

}  // namespace

void show_tab_bar(App& app) {
    const ThemePalette& p = app.palette;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 r_min = ImGui::GetCursorScreenPos();
    const ImVec2 r_max(r_min.x + ImGui::GetContentRegionAvail().x, r_min.y + ImGui::GetContentRegionAvail().y);
    const ImVec2 origin = ImGui::GetWindowPos();

    draw->AddRectFilled(r_min, r_max, to_u32(p.bg_app()));
    draw->AddLine(ImVec2(r_min.x, r_max.y - 1.0f), ImVec2(r_max.x, r_max.y - 1.0f), to_u32(p.border()), 1.0f);
    float x = r_min.x + 12.0f;
    // Centres the tabs in the bar's height; a bar lower than a tab starts them at its top edge
    // instead of above it.
    const float y = r_min.y + std::max(0.0f, (r_max.y - r_min.y - kTabHeight) / 2.0f);
    const ImU32 border = to_u32(p.border());
    FontScope body(TextStyle::Body);
    for (const MainTabInfo& info : kMainTabs) {
        const std::string label = app.i18n.t(info.label_key);
        // ImGui would put the next item on a new line, so each tab is placed explicitly at the
        // running x.
        ImGui::SetCursorScreenPos(ImVec2(x, y));
        // The click area's identity comes from info.id, so it stays the same when the translated
        // label changes.
        const bool clicked = invisible_button(info.id, ImVec2(kTabWidth, kTabHeight), label);
        const ImVec2 a_min = ImGui::GetItemRectMin();
        const ImVec2 a_max = ImGui::GetItemRectMax();

        const bool active = app.views.active_tab == info.tab;
        // The painted tab takes its sides from the click area but its top and bottom from the
        // panel: an inactive one spans 2 to 28 points below the window's top, while the active one
        // reaches down to the bar's end and covers the border line drawn there earlier.
        const float top = origin.y + 2.0f;
        const float bottom = active ? r_max.y : origin.y + 28.0f;
        const ImVec2 t_min(a_min.x, top), t_max(a_max.x, bottom);
        draw->AddRectFilled(t_min, t_max, to_u32(active ? p.bg_app() : p.bg_surface()), 5.0f,
                            ImDrawFlags_RoundCornersTop);
        // Half a pixel in, so each 1-point line covers one row or column of pixels.
        const float l = t_min.x + 0.5f, r = t_max.x - 0.5f, t = t_min.y + 0.5f, b = t_max.y - 0.5f;
        draw->AddLine(ImVec2(l, t), ImVec2(r, t), border);
        draw->AddLine(ImVec2(l, t), ImVec2(l, b), border);
        draw->AddLine(ImVec2(r, t), ImVec2(r, b), border);
        // The active tab runs into the bar's bottom edge without a line.
        if (!active) draw->AddLine(ImVec2(l, b), ImVec2(r, b), border);

        const ImVec2 size = ImGui::CalcTextSize(label.c_str());
        // Centred on the click area, not on the painted shape: an area from x = 100 to 200 with a
        // 40-point text starts the text at (100 + 200 - 40) / 2 = 130.
        const ImVec2 at((a_min.x + a_max.x - size.x) / 2.0f, (a_min.y + a_max.y - size.y) / 2.0f);
        draw->AddText(at, to_u32(active ? p.text_primary() : p.text_tab_inactive()), label.c_str());

        // This tab is already painted by now, so it takes its active look in the next frame, while
        // the central panel shows its content in this one.
        if (clicked) app.views.active_tab = info.tab;
        x += kTabWidth + 2.0f;
    }
}

void show_active_tab(App& app) {
    switch (app.views.active_tab) {
        case MainTab::Projects:
            show_projects_tab(app);
            break;
        case MainTab::Connections:
            show_connections_tab(app);
            break;
        case MainTab::Settings:
            show_settings_tab(app);
            break;
        case MainTab::Logs:
            show_logs_tab(app);
            break;
    }
}

void show_status_toast(const App& app) {
    if (!app.status_message) return;
    const ThemePalette& p = app.palette;
    const KindLook look = kind_look(p, app.status_message->kind);
    // `text` may point into `scratch`, so `scratch` has to live until the last use of `text`
    // below.
    std::string scratch;
    const std::string_view text = drawable_text(app.status_message->text, scratch);
    const ImGuiViewport* viewport = ImGui::GetMainViewport();

    FontScope body(TextStyle::Body);
    constexpr float kShadow = 20.0f;  // room around the toast for its shadow
    const ImVec2 kMargin(14.0f, 10.0f);
    constexpr float kSpacing = 8.0f;
    const ImVec2 icon_size = ImGui::CalcTextSize(look.icon);
    // A long text wraps rather than running out of the window.
    const float wrap = std::max(120.0f, viewport->WorkSize.x - 40.0f - 2 * kMargin.x - icon_size.x - kSpacing);
    // Measured with the same wrap width that draw_text gets below, so the frame fits the lines as
    // drawn. The `false` keeps any "##" in the message as visible text.
    const ImVec2 text_size = ImGui::CalcTextSize(text.data(), text.data() + text.size(), false, wrap);
    const ImVec2 inner(icon_size.x + kSpacing + text_size.x, std::max(icon_size.y, text_size.y));
    const ImVec2 frame(inner.x + 2 * kMargin.x, inner.y + 2 * kMargin.y);

    // The pivot (1, 1) puts the window's bottom right corner here. The window is larger than the
    // toast by kShadow on each side, so adding kShadow leaves the visible toast 20 points from the
    // edges: in a work area 800 wide the window ends at 800 and the toast at 780.
    const ImVec2 corner(viewport->WorkPos.x + viewport->WorkSize.x - 20.0f + kShadow,
                        viewport->WorkPos.y + viewport->WorkSize.y - 20.0f + kShadow);
    ImGui::SetNextWindowPos(corner, ImGuiCond_Always, ImVec2(1.0f, 1.0f));
    ImGui::SetNextWindowSize(ImVec2(frame.x + 2 * kShadow, frame.y + 2 * kShadow));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    // The window itself stays transparent, since it also covers the shadow's room; the toast's own
    // background is painted below.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
    constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                        ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoInputs;
    if (ImGui::Begin("##status_toast", nullptr, kFlags)) {
        ImDrawList* draw = ImGui::GetWindowDrawList();
        const ImVec2 min(ImGui::GetWindowPos().x + kShadow, ImGui::GetWindowPos().y + kShadow);
        const ImVec2 max(min.x + frame.x, min.y + frame.y);
        // Shadow: offset (0, 4), blurred over 16 points, black at 100/255 under the toast.
        constexpr int kLayers = 8;
        // Stacked rectangles imitate the blur: spread falls from 8 in steps of 1.5 to -2.5, each
        // layer with alpha 100 / 8 = 12, so the overlap darkens towards the middle. The lowest
        // reach is 4 + 8 = 12 points, within the 20 of kShadow; beyond that the window would clip
        // it.
        for (int i = 0; i < kLayers; ++i) {
            const float spread = 8.0f - 12.0f * static_cast<float>(i) / kLayers;
            draw->AddRectFilled(ImVec2(min.x - spread, min.y + 4.0f - spread),
                                ImVec2(max.x + spread, max.y + 4.0f + spread), IM_COL32(0, 0, 0, 100 / kLayers),
                                8.0f + std::max(0.0f, spread));
        }
        draw->AddRectFilled(min, max, to_u32(p.bg_elevated()), 8.0f);
        draw->AddRect(ImVec2(min.x + 0.5f, min.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f), to_u32(look.colour), 8.0f,
                      0, 1.0f);
        const float row_y = min.y + kMargin.y;
        // Icon and text are each centred in the taller one's height: beside a wrapped text 60
        // high, an icon 16 high starts 22 points down.
        draw->AddText(ImVec2(min.x + kMargin.x, row_y + (inner.y - icon_size.y) / 2.0f), to_u32(look.colour),
                      look.icon);
        draw_text(draw, ImGui::GetFont(), ImGui::GetFontSize(),
                  ImVec2(min.x + kMargin.x + icon_size.x + kSpacing, row_y + (inner.y - text_size.y) / 2.0f),
                  to_u32(p.text_primary()), text, wrap);
#ifdef TOLVANE_WIDGET_PROBE
        // Records the text as drawn, after any cut, with the toast's rectangle without its shadow.
        if (WidgetProbe* probe = current_probe()) probe->record(text, 0, min, max, "status");
#endif
    }
    // Begin needs its End even when it returns false, so this and the pops stay outside the block.
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
}

void draw_main_panels(App& app) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImVec2 pos = viewport->WorkPos;
    const ImVec2 size = viewport->WorkSize;

    begin_panel("##top_panel", pos, ImVec2(size.x, kTopPanelHeight), ImVec2(8.0f, 2.0f), app.palette,
                ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoNav);
    show_tab_bar(app);
    // The panel's own separator along its lower edge.
    ImGui::GetWindowDrawList()->AddLine(ImVec2(pos.x, pos.y + kTopPanelHeight - 0.5f),
                                        ImVec2(pos.x + size.x, pos.y + kTopPanelHeight - 0.5f),
                                        to_u32(app.palette.border()));
    ImGui::End();

    // Takes the height left under the top panel, held at 0 when the window is lower than that
    // panel. Unlike the top panel it passes no extra flags, so the wheel can scroll its content.
    begin_panel("##central_panel", ImVec2(pos.x, pos.y + kTopPanelHeight),
                ImVec2(size.x, std::max(0.0f, size.y - kTopPanelHeight)), ImVec2(8.0f, 8.0f), app.palette, 0);
    show_active_tab(app);
    ImGui::End();

    // Begun after both panels' End, so it is a window of its own and not part of their layout; its
    // NoInputs flag lets clicks through to the panel beneath.
    show_status_toast(app);
}

}  // namespace tolvane::ui
