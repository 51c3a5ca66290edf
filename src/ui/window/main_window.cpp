#include "ui/window/main_window.h"

#include "platform/process/close_signal.h"
#include "platform/thread_cpu_time.h"
#include "tasks/runtime/ui_wake.h"
#include "ui/fonts.h"
#include "ui/window/frame_times.h"
#include "ui/window/input_queue.h"
#include "ui/widget_probe.h"

#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <GL/gl.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace tolvane::ui {
namespace {

// A close signal cannot wake a waiting loop safely, so a sleep never lasts longer than this.
constexpr double kCloseCheckSeconds = 0.25;

std::string glfw_error_text(std::string_view what) {
    const char* description = nullptr;
    int code = glfwGetError(&description);
    if (code == GLFW_NO_ERROR) return std::string(what);
    return fmt::format("{}: {} (GLFW error 0x{:x})", what, description ? description : "unknown", code);
}

// Ends GLFW on every way out of run_main_window.
struct GlfwSession {
    ~GlfwSession() { glfwTerminate(); }
};

// Raised by every window event and by a job's wake-up; the loop draws only after one (or when a
// timer falls due).
using EventFlag = std::atomic<bool>;

// What the window's callbacks feed; the window's user pointer points at it. The callbacks run on
// the UI thread, inside glfwPollEvents and glfwWaitEvents*.
struct WindowEvents {
    EventFlag* flag = nullptr;
    InputQueue input;
};

// None once the loop has ended.
WindowEvents* events_of(GLFWwindow* window) { return static_cast<WindowEvents*>(glfwGetWindowUserPointer(window)); }

void note_event(GLFWwindow* window) {
    if (WindowEvents* events = events_of(window)) events->flag->store(true, std::memory_order_relaxed);
}

void queue_input(GLFWwindow* window, const InputEvent& event) {
    if (WindowEvents* events = events_of(window)) {
        events->input.push(event);
        events->flag->store(true, std::memory_order_relaxed);
    }
}

// The modifiers held once a key event is applied: the window system reports those held before it.
int mods_after(int key, int action, int glfw_mods) {
    int mods = ((glfw_mods & GLFW_MOD_CONTROL) ? kModCtrl : 0) | ((glfw_mods & GLFW_MOD_SHIFT) ? kModShift : 0) |
               ((glfw_mods & GLFW_MOD_ALT) ? kModAlt : 0) | ((glfw_mods & GLFW_MOD_SUPER) ? kModSuper : 0);
    int own = 0;
    if (key == GLFW_KEY_LEFT_CONTROL || key == GLFW_KEY_RIGHT_CONTROL) own = kModCtrl;
    if (key == GLFW_KEY_LEFT_SHIFT || key == GLFW_KEY_RIGHT_SHIFT) own = kModShift;
    if (key == GLFW_KEY_LEFT_ALT || key == GLFW_KEY_RIGHT_ALT) own = kModAlt;
    if (key == GLFW_KEY_LEFT_SUPER || key == GLFW_KEY_RIGHT_SUPER) own = kModSuper;
    return action == GLFW_RELEASE ? mods & ~own : mods | own;
}

// The toolkit's backend installs no callbacks of its own: every input event goes through the
// queue, and the frame hands it over (apply_input).
void watch_window_events(GLFWwindow* window) {
    glfwSetKeyCallback(window, [](GLFWwindow* w, int key, int, int action, int glfw_mods) {
        // Repeats are made by the toolkit from the held key.
        if (action == GLFW_REPEAT) return;
        queue_input(w, InputEvent::key(key, action == GLFW_PRESS, mods_after(key, action, glfw_mods)));
    });
    glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int c) { queue_input(w, InputEvent::text(c)); });
    glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int button, int action, int) {
        queue_input(w, InputEvent::button(button, action == GLFW_PRESS));
    });
    glfwSetScrollCallback(window,
                          [](GLFWwindow* w, double dx, double dy) { queue_input(w, InputEvent::scroll(dx, dy)); });
    glfwSetWindowFocusCallback(window,
                               [](GLFWwindow* w, int focused) { queue_input(w, InputEvent::focus(focused != 0)); });
    glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int entered) {
        if (!entered) return queue_input(w, InputEvent::left());
        double x = 0, y = 0;
        glfwGetCursorPos(w, &x, &y);
        queue_input(w, InputEvent::cursor(x, y));
    });
    glfwSetCursorPosCallback(window,
                             [](GLFWwindow* w, double x, double y) { queue_input(w, InputEvent::cursor(x, y)); });
    glfwSetWindowSizeCallback(window, [](GLFWwindow* w, int, int) { note_event(w); });
    glfwSetFramebufferSizeCallback(window, [](GLFWwindow* w, int, int) { note_event(w); });
    glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) { note_event(w); });
    glfwSetWindowIconifyCallback(window, [](GLFWwindow* w, int) { note_event(w); });
    glfwSetWindowMaximizeCallback(window, [](GLFWwindow* w, int) { note_event(w); });
    glfwSetWindowCloseCallback(window, [](GLFWwindow* w) { note_event(w); });
}

// Hands one frame's share of the queue to the toolkit. Called after the backend's NewFrame, which
// would otherwise set the pointer and buttons from their state now rather than when they changed.
void apply_input(ImGuiIO& io, const FrameInput& in) {
    for (const FrameInput::KeyChange& k : in.keys)
        if (k.code >= 0 && k.code < IM_ARRAYSIZE(io.KeysDown)) io.KeysDown[k.code] = k.down;
    io.KeyCtrl = (in.mods & kModCtrl) != 0;
    io.KeyShift = (in.mods & kModShift) != 0;
    io.KeyAlt = (in.mods & kModAlt) != 0;
    io.KeySuper = (in.mods & kModSuper) != 0;
    for (unsigned c : in.characters) io.AddInputCharacter(c);
    for (int b = 0; b < kInputMouseButtons; ++b) io.MouseDown[b] = in.buttons[static_cast<std::size_t>(b)];
    io.MousePos = in.mouse ? ImVec2(static_cast<float>(in.mouse->x), static_cast<float>(in.mouse->y))
                           : ImVec2(-FLT_MAX, -FLT_MAX);
    io.MouseWheelH += static_cast<float>(in.wheel_x);
    io.MouseWheel += static_cast<float>(in.wheel_y);
    if (in.focus) io.AddFocusEvent(*in.focus);
}

// Sleeps until something asks for a frame.
void wait_for_reason_to_draw(GLFWwindow* window, EventFlag& events, const WindowOptions& options) {
    for (;;) {
        if (events.exchange(false) || glfwWindowShouldClose(window) || platform::close_requested()) return;
        std::optional<std::chrono::milliseconds> wake;
        if (options.next_wake) wake = options.next_wake();
        if (wake && wake->count() <= 0) return;
        const double wake_seconds = wake ? static_cast<double>(wake->count()) / 1000.0 : kCloseCheckSeconds + 1.0;
        if (wake_seconds <= kCloseCheckSeconds) {
            // The timer falls due within this wait (or an event comes first): draw either way.
            glfwWaitEventsTimeout(wake_seconds);
            return;
        }
        glfwWaitEventsTimeout(kCloseCheckSeconds);
    }
}

}  // namespace

std::optional<std::string> run_main_window(const WindowOptions& options, const FrameCallback& on_frame) {
    platform::install_close_signal_handlers();
    if (!glfwInit()) return glfw_error_text("Cannot initialise the window system");
    GlfwSession session;

    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_MAXIMIZED, options.maximized ? GLFW_TRUE : GLFW_FALSE);
    // Opening size before the window manager maximizes it; never smaller than the limit.
    GLFWwindow* window = glfwCreateWindow(std::max(options.min_width, 1280), std::max(options.min_height, 800),
                                          options.title.c_str(), nullptr, nullptr);
    if (!window) return glfw_error_text("Cannot create the main window");

    float scale_x = 1.0f, scale_y = 1.0f;
    glfwGetWindowContentScale(window, &scale_x, &scale_y);
    if (!(scale_x > 0.0f)) scale_x = 1.0f;
    if (!(scale_y > 0.0f)) scale_y = 1.0f;
    glfwSetWindowSizeLimits(window, static_cast<int>(std::ceil(options.min_width * scale_x)),
                            static_cast<int>(std::ceil(options.min_height * scale_y)), GLFW_DONT_CARE, GLFW_DONT_CARE);
    if (!options.icon.pixels.empty()) {
        GLFWimage image{static_cast<int>(options.icon.width), static_cast<int>(options.icon.height),
                        const_cast<unsigned char*>(options.icon.pixels.data())};
        glfwSetWindowIcon(window, 1, &image);
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    auto events = std::make_shared<EventFlag>(false);
    WindowEvents window_events{events.get(), {}};
    if (glfwGetWindowAttrib(window, GLFW_HOVERED)) {
        double x = 0, y = 0;
        glfwGetCursorPos(window, &x, &y);
        window_events.input.set_mouse(MousePosition{x, y});
    }
    glfwSetWindowUserPointer(window, &window_events);
    watch_window_events(window);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // window layout is not remembered between runs
    io.LogFilename = nullptr;
    // The atlas must exist before the first frame begins.
    install_fonts(io, scale_y);

    bool backends_ready = ImGui_ImplGlfw_InitForOpenGL(window, false) && ImGui_ImplOpenGL3_Init("#version 130");
    if (!backends_ready) {
        ImGui::DestroyContext();
        glfwDestroyWindow(window);
        return std::string("Cannot prepare the OpenGL renderer");
    }

    // A job that leaves a result wakes the loop with an empty event.
    // The hook owns the flag, since a job may still call it while the window closes.
    tasks::set_ui_wake_hook([events] {
        events->store(true, std::memory_order_relaxed);
        glfwPostEmptyEvent();
    });

#ifdef TOLVANE_WIDGET_PROBE
    WidgetProbe probe;
    attach_probe(&probe);
    const char* probe_file = std::getenv("TOLVANE_WIDGET_PROBE");
#endif

    FrameTimes frame_times(std::getenv("TOLVANE_FRAME_TIMES"));
    FrameContext frame;
    frame.window = window;
    int settle = kSettleFrames;
    int windows_drawn = -1;
    for (;;) {
        // Input still queued is drawn on without waiting.
        if (settle <= 0 && window_events.input.empty()) {
            wait_for_reason_to_draw(window, *events, options);
            settle = kSettleFrames;
        }
        const auto frame_start = FrameTimes::Clock::now();
        const auto cpu_start = frame_times.on() ? platform::thread_cpu_time() : std::chrono::nanoseconds{};
        glfwPollEvents();
        const bool job_woke = events->exchange(false);
        if (job_woke) settle = kSettleFrames;
        frame.close_requested = glfwWindowShouldClose(window) || platform::close_requested();
        const bool asked_to_close = frame.close_requested;
        frame.woken = job_woke || asked_to_close || !window_events.input.empty() || frame.frame_number == 0;

        // New glyphs noted by the last frame: rebake the atlas and upload it before this frame.
        if (frame.frame_number > 0 && frame.glyphs.needs_rebuild()) {
            rebuild_fonts(io, scale_y, frame.glyphs);
            ImGui_ImplOpenGL3_DestroyFontsTexture();
            ImGui_ImplOpenGL3_CreateFontsTexture();
        }
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        // Each frame handed input is followed by a few more, so that its effect settles.
        if (!window_events.input.empty()) settle = kSettleFrames;
        apply_input(io, window_events.input.take_frame());
        ImGui::NewFrame();
#ifdef TOLVANE_WIDGET_PROBE
        probe.begin_frame(frame.frame_number);
#endif
        if (on_frame) on_frame(frame);
        ImGui::Render();
        const auto frame_built = FrameTimes::Clock::now();
        const auto cpu_built = frame_times.on() ? platform::thread_cpu_time() : std::chrono::nanoseconds{};
        // A window that came or went (a dialog after its hidden sizing frame, a tooltip) changes
        // what lies under the mouse: draw on until hover and layout have settled again.
        if (io.MetricsRenderWindows != windows_drawn) {
            windows_drawn = io.MetricsRenderWindows;
            settle = std::max(settle, kSettleFrames);
        }

        int width = 0, height = 0;
        glfwGetFramebufferSize(window, &width, &height);
        glViewport(0, 0, width, height);
        glClearColor(0x12 / 255.0f, 0x16 / 255.0f, 0x1c / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(window);
        if (frame_times.on())
            frame_times.record(frame_start, frame_built, FrameTimes::Clock::now(), cpu_built - cpu_start);
#ifdef TOLVANE_WIDGET_PROBE
        if (probe_file && *probe_file) probe.write_file(probe_file);
#endif

        if (frame.close_requested) break;
        if (asked_to_close) {
            // Put off by the frame: a later close button or signal asks again.
            glfwSetWindowShouldClose(window, GLFW_FALSE);
            platform::clear_close_request();
        }
        ++frame.frame_number;
        --settle;
    }

    tasks::set_ui_wake_hook(nullptr);
    glfwSetWindowUserPointer(window, nullptr);
#ifdef TOLVANE_WIDGET_PROBE
    attach_probe(nullptr);
#endif
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    return std::nullopt;
}

}  // namespace tolvane::ui
