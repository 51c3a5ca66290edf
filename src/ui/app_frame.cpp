#include "ui/app_frame.h"

#include <imgui.h>

namespace tolvane::ui {
namespace {

ImVec4 status_colour(const ThemePalette& palette, StatusKind kind) {
    (void)palette;
    switch (kind) {
        case StatusKind::Success: return {0.30f, 0.75f, 0.45f, 1.0f};
        case StatusKind::Error: return {0.90f, 0.35f, 0.35f, 1.0f};
        case StatusKind::Warning: return {0.95f, 0.70f, 0.25f, 1.0f};
        case StatusKind::Info: break;
    }
    return {0.45f, 0.65f, 0.95f, 1.0f};
}

// The transient status message, bottom right, until it expires.
void draw_status_toast(const App& app) {
    if (!app.status_message) return;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImVec2 corner(viewport->WorkPos.x + viewport->WorkSize.x - 16.0f, viewport->WorkPos.y + viewport->WorkSize.y - 16.0f);
    ImGui::SetNextWindowPos(corner, ImGuiCond_Always, ImVec2(1.0f, 1.0f));
    ImGui::SetNextWindowBgAlpha(0.92f);
    constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                        ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoMove;
    if (ImGui::Begin("##status", nullptr, kFlags)) {
        ImGui::PushTextWrapPos(520.0f);
        ImGui::TextColored(status_colour(app.palette, app.status_message->kind), "%s",
                           app.status_message->text.c_str());
        ImGui::PopTextWrapPos();
    }
    ImGui::End();
}

}  // namespace

void update_app(App& app, FrameContext& frame) {
    app.tick(frame.close_requested);
    draw_placeholder_frame(frame);
    draw_status_toast(app);
}

}  // namespace tolvane::ui
