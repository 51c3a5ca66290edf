#pragma once
// The main window shell: a GLFW window with an OpenGL 3 context and Dear ImGui. It owns the event
// loop; the application plugs in through one per-frame callback, called on the UI thread between
// ImGui::NewFrame and ImGui::Render.
//
// Frames are drawn when something changed, not on a clock: the loop sleeps until input arrives, a
// job wakes it (tasks::wake_ui, which posts an empty event), the next timer that matters falls
// due (WindowOptions::next_wake) or a close is asked for, then draws a few frames so that Dear
// ImGui's layout and hover state settle. Input events are queued and handed to the toolkit a
// frame at a time, each key and button changing at most once per frame (see input_queue.h), so
// that a key pressed and released between two frames is still seen; the loop draws on while
// events wait.
#include "ui/fonts.h"
#include "ui/icon.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct GLFWwindow;

namespace tolvane::ui {

struct WindowOptions {
    std::string title = "Tolvane Setup";
    // Smallest inner size in logical points (scaled by the monitor's content scale).
    int min_width = 1024;
    int min_height = 700;
    bool maximized = true;
    IconImage icon;
    // Asked before each sleep: the longest wait before a frame must run without input; none when
    // only input or a job can change what is shown.
    std::function<std::optional<std::chrono::milliseconds>()> next_wake;
};

struct FrameContext {
    GLFWwindow* window = nullptr;
    // Set on the frame where the close button was pressed or SIGTERM/SIGINT arrived. This is the
    // last frame: what must be saved is saved now or once the window is gone; the loop ends after it. The frame may
    // clear it to put the close off (the request is then forgotten) or set it to close without a request.
    bool close_requested = false;
    std::uint64_t frame_number = 0;  // 0 on the first frame
    // False when only a timer brought this frame: no input, no job's wake-up, no close request.
    bool woken = true;
    // The frame notes the texts it shows here; the loop rebakes the fonts before the next frame
    // when they brought glyphs the atlas lacks.
    GlyphCache glyphs;
};

using FrameCallback = std::function<void(FrameContext&)>;

// Frames drawn after each wake-up.
inline constexpr int kSettleFrames = 3;

// Opens the window and runs the frame loop until the window closes. Returns nothing after a
// normal close, else the toolkit's error text (no display, no OpenGL context...). In a test build
// (TOLVANE_WIDGET_PROBE), each drawn frame's interactive items are written to the file that the
// environment variable TOLVANE_WIDGET_PROBE names. When TOLVANE_FRAME_TIMES names a file, each
// frame's times are appended to it (frame_times.h).
std::optional<std::string> run_main_window(const WindowOptions& options, const FrameCallback& on_frame);

}  // namespace tolvane::ui
