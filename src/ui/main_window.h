#pragma once
// The main window shell: a GLFW window with an OpenGL 3 context and Dear ImGui. It owns the event
// loop; the application plugs in through one per-frame callback, called on the UI thread between
// ImGui::NewFrame and ImGui::Render.
#include "ui/icon.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct GLFWwindow;
struct ImFont;

namespace tolvane::ui {

struct WindowOptions {
    std::string title = "Tolvane Setup";
    // Smallest inner size in logical points (scaled by the monitor's content scale).
    int min_width = 1024;
    int min_height = 700;
    bool maximized = true;
    IconImage icon;
    // Longest wait for input between two frames when nothing happens.
    double idle_wait_seconds = 0.1;
};

// The embedded fonts, added to the atlas before the first frame under the names "IBMPlexSans"
// (the default font) and "IBMPlexSans-Bold".
struct Fonts {
    ImFont* regular = nullptr;
    ImFont* bold = nullptr;
};

struct FrameContext {
    GLFWwindow* window = nullptr;
    Fonts fonts;
    // Set on the frame where the close button was pressed or SIGTERM/SIGINT arrived. This is the
    // last frame: save what must be saved now; the loop ends after it.
    bool close_requested = false;
    std::uint64_t frame_number = 0;  // 0 on the first frame
};

using FrameCallback = std::function<void(FrameContext&)>;

// Opens the window and runs the frame loop until the window closes. Returns nothing after a
// normal close, else the toolkit's error text (no display, no OpenGL context...).
std::optional<std::string> run_main_window(const WindowOptions& options, const FrameCallback& on_frame);

// What the window shows until the application's screens exist: an empty full-window tab bar.
void draw_placeholder_frame(FrameContext& frame);

}  // namespace tolvane::ui
