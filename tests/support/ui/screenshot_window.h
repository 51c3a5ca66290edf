#pragma once
// A screen drawn by OpenGL in a real window on a private Xvfb, photographed for a look by hand.
// The program that includes this defines STB_IMAGE_WRITE_IMPLEMENTATION in one of its files.
//
//   ui_test::ScreenshotWindow shot;
//   if (!shot.open(1100, 560, "grid")) GTEST_SKIP() << "Xvfb is not available";
//   ASSERT_TRUE(shot.ready());
//   shot.draw_frames(*app, 20, [&] { show_spreadsheet(*app, 3, "GL_LEDGERS"); });
//   ASSERT_NO_FATAL_FAILURE(shot.photograph(shots / "grid-dark.png"));
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <GLFW/glfw3.h>
#include <GL/gl.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>
#include <stb/stb_image_write.h>

#include "state/app.h"
#include "ui/fonts.h"
#include "ui/style.h"

extern char** environ;

namespace tolvane::ui_test {

// Starts Xvfb on a display it picks itself; its number comes back on fd 3. -1 when there is none.
inline pid_t start_xvfb(std::string& display) {
    for (const char* path : {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"}) {
        if (!std::filesystem::exists(path)) continue;
        int fds[2];
        if (::pipe(fds) != 0) return -1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> argv = {path, "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawn(&pid, path, &actions, nullptr, args.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        std::string number;
        pollfd pfd{fds[0], POLLIN, 0};
        while (pid > 0 && ::poll(&pfd, 1, 20000) > 0) {
            char c;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        ::close(fds[0]);
        display = ":" + number;
        return number.empty() ? -1 : pid;
    }
    return -1;
}

// The window, its GL context and an ImGui context of its own with the program's fonts; all of
// it, and Xvfb, ends with the object, whatever the test's outcome.
class ScreenshotWindow {
public:
    ScreenshotWindow() = default;
    ScreenshotWindow(const ScreenshotWindow&) = delete;
    ScreenshotWindow& operator=(const ScreenshotWindow&) = delete;

    // False when Xvfb is not installed; otherwise the window is made (see ready()).
    bool open(int width, int height, const char* title) {
        std::string display;
        m_xvfb = start_xvfb(display);
        if (m_xvfb <= 0) return false;
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        if (!glfwInit()) return true;
        m_glfw = true;
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
        m_window = glfwCreateWindow(width, height, title, nullptr, nullptr);
        if (m_window == nullptr) return true;
        glfwMakeContextCurrent(m_window);
        m_previous = ImGui::GetCurrentContext();
        m_context = ImGui::CreateContext();
        ImGui::SetCurrentContext(m_context);
        ImGui::GetIO().IniFilename = nullptr;
        if (!ImGui_ImplGlfw_InitForOpenGL(m_window, false)) return true;
        m_glfw_backend = true;
        if (!ImGui_ImplOpenGL3_Init("#version 130")) return true;
        m_gl_backend = true;
        ui::install_fonts(ImGui::GetIO(), 1.0f);
        return true;
    }

    // The window and both ImGui back ends are up.
    bool ready() const { return m_gl_backend; }

    // Draws `frames` frames of `draw` in a window that fills the screen, in the app's style; all
    // but the last are shown. `after` runs after each frame with its number.
    void draw_frames(App& app, int frames, const std::function<void()>& draw,
                     const std::function<void(int)>& after = {}) {
        for (int frame = 0; frame < frames; ++frame) {
            glfwPollEvents();
            ui::apply_style(app);
            ImGui_ImplOpenGL3_NewFrame();
            ImGui_ImplGlfw_NewFrame();
            ImGui::NewFrame();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
            ImGui::Begin("##shot", nullptr, ImGuiWindowFlags_NoDecoration);
            draw();
            ImGui::End();
            ImGui::Render();
            glfwGetFramebufferSize(m_window, &m_width, &m_height);
            glViewport(0, 0, m_width, m_height);
            const Rgba bg = app.palette.bg_window();
            glClearColor(bg.r / 255.0f, bg.g / 255.0f, bg.b / 255.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
            if (frame + 1 < frames) glfwSwapBuffers(m_window);
            if (after) after(frame);
        }
    }

    // Writes the last frame drawn to `file` as PNG; a picture of a few flat colours means the
    // screen was not drawn.
    void photograph(const std::filesystem::path& file) {
        std::vector<unsigned char> pixels(static_cast<std::size_t>(m_width) * m_height * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, m_width, m_height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
        glfwSwapBuffers(m_window);
        stbi_flip_vertically_on_write(1);
        ASSERT_TRUE(stbi_write_png(file.c_str(), m_width, m_height, 3, pixels.data(), m_width * 3));
        std::set<unsigned> colours;
        for (std::size_t i = 0; i + 2 < pixels.size(); i += 3)
            colours.insert(pixels[i] << 16 | pixels[i + 1] << 8 | pixels[i + 2]);
        EXPECT_GT(colours.size(), 20u) << file.filename().string();
    }

    ~ScreenshotWindow() {
        if (m_gl_backend) ImGui_ImplOpenGL3_Shutdown();
        if (m_glfw_backend) ImGui_ImplGlfw_Shutdown();
        if (m_context != nullptr) {
            ImGui::DestroyContext(m_context);
            ImGui::SetCurrentContext(m_previous);
        }
        if (m_window != nullptr) glfwDestroyWindow(m_window);
        if (m_glfw) glfwTerminate();
        if (m_xvfb > 0) {
            ::kill(m_xvfb, SIGTERM);
            ::waitpid(m_xvfb, nullptr, 0);
        }
    }

private:
    pid_t m_xvfb = -1;
    bool m_glfw = false;
    GLFWwindow* m_window = nullptr;
    ImGuiContext* m_previous = nullptr;
    ImGuiContext* m_context = nullptr;
    bool m_glfw_backend = false;
    bool m_gl_backend = false;
    int m_width = 0;
    int m_height = 0;
};

}  // namespace tolvane::ui_test
