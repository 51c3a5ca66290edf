/*
 * Opens a GLFW window, sets up Dear ImGui on OpenGL in it and runs the frame loop until a close is
 * requested. Each turn waits for events, samples the close request, lets the callback (or the
 * placeholder) build the interface, then renders and swaps. The close flag is set before the
 * callback runs and tested after the swap, so the callback gets one full frame to react. Set-up
 * order matters: the GL context is made current before the renderer starts, and shutdown undoes
 * the steps in reverse.
 */
#include "ui/main_window.h"

#include "platform/close_signal.h"
#include "ui/embedded.h"

#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <GL/gl.h>

#include <fmt/format.h>

#include <cmath>
#include <cstring>

namespace tolvane::ui {
namespace {

// Reading the error also clears it in GLFW, so this gives a full answer only once per failure;
// with no error pending, the caller's text comes back alone.
std::string glfw_error_text(std::string_view what) {
    const char* description = nullptr;
    int code = glfwGetError(&description);
    if (code == GLFW_NO_ERROR) return std::string(what);
    return fmt::format("{}: {} (GLFW error 0x{:x})", what, description ? description : "unknown", code);
}

ImFont* add_embedded_font(ImGuiIO& io, const unsigned char* data, std::size_t size, const char* name,
                          float pixels) {
    ImFontConfig config;
    // With ownership on, the atlas would try to free these bytes when it is destroyed.
    config.FontDataOwnedByAtlas = false;  // the bytes live in the program image
    // The copy stops one byte short of the array, which ImFontConfig starts out zeroed, so the
    // name stays terminated.
    std::strncpy(config.Name, name, sizeof config.Name - 1);
    return io.Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(data), static_cast<int>(size), pixels,
                                          &config);
}

Fonts install_fonts(ImGuiIO& io, float scale) {
    // Rounded to whole pixels: a scale of 1.25 gives 18.75, so the fonts are baked at 19.
    const float pixels = std::round(15.0f * scale);
    Fonts fonts;
    fonts.regular = add_embedded_font(io, embedded::font_regular, embedded::font_regular_size, "IBMPlexSans", pixels);
    fonts.bold = add_embedded_font(io, embedded::font_bold, embedded::font_bold_size, "IBMPlexSans-Bold", pixels);
    if (fonts.regular) io.FontDefault = fonts.regular;
    return fonts;
}

// Ends GLFW on every way out of run_main_window.
struct GlfwSession {
    ~GlfwSession() { glfwTerminate(); }
};

}  // namespace

std::optional<std::string> run_main_window(const WindowOptions& options, const FrameCallback& on_frame) {
    platform::install_close_signal_handlers();
    if (!glfwInit()) return glfw_error_text("Cannot initialise the window system");
    // Created only after glfwInit succeeded; from here on each return runs glfwTerminate, after
    // the window has been destroyed on the paths that do so.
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
    // Written as a negated test so that NaN is replaced as well as zero and negative scales.
    if (!(scale_x > 0.0f)) scale_x = 1.0f;
    if (!(scale_y > 0.0f)) scale_y = 1.0f;
    // Rounded up so the limit never falls below the logical minimum: 1024 points at a scale of
    // 1.25 become 1280.
    glfwSetWindowSizeLimits(window, static_cast<int>(std::ceil(options.min_width * scale_x)),
                            static_cast<int>(std::ceil(options.min_height * scale_y)), GLFW_DONT_CARE,
                            GLFW_DONT_CARE);
    if (!options.icon.pixels.empty()) {
        GLFWimage image{static_cast<int>(options.icon.width), static_cast<int>(options.icon.height),
                        const_cast<unsigned char*>(options.icon.pixels.data())};
        // GLFW copies the pixels during this call, so the image need not outlive it.
        glfwSetWindowIcon(window, 1, &image);
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // window layout is not remembered between runs
    io.LogFilename = nullptr;
    FrameContext frame;
    frame.window = window;
    frame.fonts = install_fonts(io, scale_y);

    // The second backend is not tried when the first fails. Passing true lets the GLFW backend
    // install its own input callbacks on the window.
    bool backends_ready = ImGui_ImplGlfw_InitForOpenGL(window, true) && ImGui_ImplOpenGL3_Init("#version 130");
    if (!backends_ready) {
        ImGui::DestroyContext();
        glfwDestroyWindow(window);
        return std::string("Cannot prepare the OpenGL renderer");
    }

    for (;;) {
        // Returns on input or after the timeout, so a close signal that wakes nothing is still
        // noticed within about idle_wait_seconds.
        glfwWaitEventsTimeout(options.idle_wait_seconds);
        frame.close_requested = glfwWindowShouldClose(window) || platform::close_requested();

        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        if (on_frame)
            on_frame(frame);
        else
            draw_placeholder_frame(frame);
        ImGui::Render();

        // The viewport needs framebuffer pixels, which differ from window coordinates on some
        // high-density displays.
        int width = 0, height = 0;
        glfwGetFramebufferSize(window, &width, &height);
        glViewport(0, 0, width, height);
        glClearColor(0x12 / 255.0f, 0x16 / 255.0f, 0x1c / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(window);

        if (frame.close_requested) break;
        ++frame.frame_number;
    }

    // Both backends keep their state in the ImGui context and the renderer frees GL objects, so
    // they go before the context and the window.
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    return std::nullopt;
}

void draw_placeholder_frame(FrameContext&) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
    if (ImGui::Begin("##main", nullptr, kFlags)) {
        if (ImGui::BeginTabBar("##tabs")) ImGui::EndTabBar();
    }
    // End is due even when Begin returns false, whereas EndTabBar is called only after a
    // successful BeginTabBar.
    ImGui::End();
}

}  // namespace tolvane::ui
