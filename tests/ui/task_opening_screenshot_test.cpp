// The task editor while the task's files are read, drawn by OpenGL in a real window under Xvfb,
// in the dark and the light theme and in French; the pictures go to <build>/screenshots for a
// look by hand. Skipped when Xvfb is not installed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include <GLFW/glfw3.h>
#include <GL/gl.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>
#include <stb/stb_image_write.h>

#include "support/app_fixture.h"
#include "ui/fonts.h"
#include "ui/project_editor/task_editor.h"
#include "ui/style.h"

extern char** environ;

namespace tolvane::ui {
namespace {

namespace fs = std::filesystem;

// Starts Xvfb on a display it picks itself; its number comes back on fd 3. -1 when there is none.
pid_t start_xvfb(std::string& display) {
    const char* path = "/usr/bin/Xvfb";
    if (!fs::exists(path)) return -1;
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

TEST(TaskOpeningScreenshot, DarkLightAndFrench) {
    std::string display;
    const pid_t xvfb = start_xvfb(display);
    if (xvfb <= 0) GTEST_SKIP() << "Xvfb is not available";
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
    GLFWwindow* window = glfwCreateWindow(1100, 360, "opening", nullptr, nullptr);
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
    t.task_name = "Manage Primary Ledgers";
    t.load_status = LoadStatus::loaded();
    for (const char* code : {"GL_LEDGER_HDR", "GL_LEDGER_LINES"}) {
        BusinessObjectCsv bo;
        bo.bo_code = code;
        t.business_objects.push_back(bo);
    }
    p.task_states.push_back(std::move(t));
    app->projects.push_back(std::move(p));
    app->open_project = 3;
    app->project_view = ProjectView::Tasks;
    app->open_task = "GL_LEDGERS";
    // A read halfway through the task's files, which never ends here.
    TaskOpenJob reading{{3, "GL_LEDGERS"}, tasks::make_job_slot<TaskOpenRead>(), std::make_shared<tasks::JobProgress>(2)};
    reading.progress->set_done(1, "GL_LEDGER_LINES");
    app->task_open_job = reading;

    const fs::path shots = fs::path(TOLVANE_BINARY_DIR) / "screenshots";
    fs::create_directories(shots);
    struct Variant {
        const char* file;
        const char* theme;
        const char* language;
    };
    for (const Variant& v : {Variant{"task-opening-dark.png", "dark", kLanguageEnglish.data()},
                             Variant{"task-opening-light.png", "light", kLanguageEnglish.data()},
                             Variant{"task-opening-french.png", "dark", kLanguageFrench.data()}}) {
        app->theme = v.theme;
        app->palette = ThemePalette::for_theme(v.theme);
        app->i18n.set_language(v.language);
        int width = 0, height = 0;
        for (int frame = 0; frame < 20; ++frame) {
            glfwPollEvents();
            apply_style(*app);
            ImGui_ImplOpenGL3_NewFrame();
            ImGui_ImplGlfw_NewFrame();
            ImGui::NewFrame();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
            ImGui::Begin("##shot", nullptr, ImGuiWindowFlags_NoDecoration);
            show_task_editor(*app);
            ImGui::End();
            ImGui::Render();
            glfwGetFramebufferSize(window, &width, &height);
            glViewport(0, 0, width, height);
            const Rgba bg = app->palette.bg_window();
            glClearColor(bg.r / 255.0f, bg.g / 255.0f, bg.b / 255.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
            if (frame + 1 < 20) glfwSwapBuffers(window);
        }
        EXPECT_EQ(app->task_open_job->slot, reading.slot) << "the editor waits for the read it started";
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
    app->runtime->shutdown();
}

}  // namespace
}  // namespace tolvane::ui
