// The grid drawn by OpenGL in a real window under Xvfb, in the dark and the light theme and in
// French, with ticks, an edited cell, a selection and a filter; the pictures go to
// <build>/screenshots for a look by hand. Skipped when Xvfb is not installed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include <GLFW/glfw3.h>
#include <GL/gl.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "app/grid_actions.h"
#include "project/records/row_state.h"
#include "support/app_fixture.h"
#include "ui/fonts.h"
#include "ui/project_editor/spreadsheet.h"
#include "ui/style.h"

extern char** environ;

namespace tolvane::ui {
namespace {

namespace fs = std::filesystem;

// Starts Xvfb on a display it picks itself; its number comes back on fd 3.
pid_t start_xvfb(std::string& display) {
    for (const char* path : {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"}) {
        if (!fs::exists(path)) continue;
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

TEST(GridScreenshot, DarkLightAndFrench) {
    std::string display;
    const pid_t xvfb = start_xvfb(display);
    if (xvfb <= 0) GTEST_SKIP() << "Xvfb is not available";
    // Xvfb ends with the test, whatever its outcome.
    struct Stop {
        pid_t pid;
        ~Stop() {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    } stop{xvfb};
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    ASSERT_TRUE(glfwInit());
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    GLFWwindow* window = glfwCreateWindow(1100, 560, "grid", nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    glfwMakeContextCurrent(window);
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGuiContext* context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    ImGui::GetIO().IniFilename = nullptr;
    ASSERT_TRUE(ImGui_ImplGlfw_InitForOpenGL(window, false));
    ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 130"));
    install_fonts(ImGui::GetIO(), 1.0f);

    testing::AppFixture fixture;
    auto app = fixture.make();
    Project p;
    p.id = 3;
    p.name = "Acme";
    p.export_folder = (fixture.dir.path / "project").string();
    TaskState t;
    t.task_code = "GL_LEDGERS";
    t.csv_headers = std::vector<std::string>{"LedgerName", "BusinessUnit", "CurrencyCode", "Description", "StartDate",
                                             "Attribute05", "Attribute06", "Attribute07", "Attribute08"};
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 40; ++i) {
        rows.push_back({"US Primary Ledger " + std::to_string(i), "BU_US_" + std::to_string(i % 7), i % 3 ? "USD" : "EUR",
                        "Acme Corp North Supply Region West Group", "2024-0" + std::to_string(1 + i % 9) + "-15",
                        "ACCT_C0" + std::to_string(100 + i), i % 2 ? "Y" : "N", "Supplier Site " + std::to_string(i * 37),
                        std::to_string(1000 + i * 13) + ".50"});
    }
    t.csv_rows = CsvRows(rows);
    t.csv_rows_raw = t.csv_rows;
    t.row_source_indices = identity_row_source_indices(rows.size());
    t.row_visible = std::vector<bool>(rows.size(), true);
    (*t.row_visible)[2] = false;
    t.csv_rows->set_cell(1, 2, "GBP");
    p.task_states.push_back(std::move(t));
    app->projects.push_back(std::move(p));
    app->grid.grid_anchor = GridCell{4, 1};
    app->grid.grid_selection_end = GridCell{6, 3};
    app->grid.grid_cursor = GridCell{6, 3};

    const fs::path shots = fs::path(TOLVANE_BINARY_DIR) / "screenshots";
    fs::create_directories(shots);
    struct Variant {
        const char* file;
        const char* theme;
        const char* language;
    };
    for (const Variant& v : {Variant{"grid-dark.png", "dark", kLanguageEnglish.data()},
                             Variant{"grid-light.png", "light", kLanguageEnglish.data()},
                             Variant{"grid-french.png", "light", kLanguageFrench.data()}}) {
        app->theme = v.theme;
        app->palette = ThemePalette::for_theme(v.theme);
        app->i18n.set_language(v.language);
        int width = 0, height = 0;
        for (int frame = 0; frame < 60; ++frame) {
            glfwPollEvents();
            apply_style(*app);
            ImGui_ImplOpenGL3_NewFrame();
            ImGui_ImplGlfw_NewFrame();
            ImGui::NewFrame();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
            ImGui::Begin("##shot", nullptr, ImGuiWindowFlags_NoDecoration);
            show_spreadsheet(*app, 3, "GL_LEDGERS");
            ImGui::End();
            ImGui::Render();
            glfwGetFramebufferSize(window, &width, &height);
            glViewport(0, 0, width, height);
            const Rgba bg = app->palette.bg_window();
            glClearColor(bg.r / 255.0f, bg.g / 255.0f, bg.b / 255.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
            if (frame + 1 < 60) glfwSwapBuffers(window);
            if (frame > 5 && !app::grid_jobs_busy(*app)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
        glfwSwapBuffers(window);
        stbi_flip_vertically_on_write(1);
        ASSERT_TRUE(stbi_write_png((shots / v.file).c_str(), width, height, 3, pixels.data(), width * 3));
        std::set<unsigned> colours;
        for (std::size_t i = 0; i + 2 < pixels.size(); i += 3)
            colours.insert(pixels[i] << 16 | pixels[i + 1] << 8 | pixels[i + 2]);
        EXPECT_GT(colours.size(), 20u) << v.file;
    }

    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext(context);
    ImGui::SetCurrentContext(previous);
    glfwDestroyWindow(window);
    glfwTerminate();
}

}  // namespace
}  // namespace tolvane::ui
