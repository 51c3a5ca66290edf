// The task editor while the task's files are read, drawn by OpenGL in a real window under Xvfb,
// in the dark and the light theme and in French; the pictures go to <build>/screenshots for a
// look by hand. Skipped when Xvfb is not installed.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/app_fixture.h"
#include "support/ui/screenshot_window.h"
#include "ui/project_editor/task_editor.h"

namespace tolvane::ui {
namespace {

namespace fs = std::filesystem;

TEST(TaskOpeningScreenshot, DarkLightAndFrench) {
    ui_test::ScreenshotWindow shot;
    if (!shot.open(1100, 360, "opening")) GTEST_SKIP() << "Xvfb is not available";
    ASSERT_TRUE(shot.ready());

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
    app->views.open_project = 3;
    app->views.project_view = ProjectView::Tasks;
    app->views.open_task = "GL_LEDGERS";
    // A read halfway through the task's files, which never ends here.
    TaskOpenJob reading{
        {3, "GL_LEDGERS"}, tasks::make_job_slot<TaskOpenRead>(), std::make_shared<tasks::JobProgress>(2)};
    reading.progress->set_done(1, "GL_LEDGER_LINES");
    app->jobs.task_open_job = reading;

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
        shot.draw_frames(*app, 20, [&] { show_task_editor(*app); });
        EXPECT_EQ(app->jobs.task_open_job->slot, reading.slot) << "the editor waits for the read it started";
        ASSERT_NO_FATAL_FAILURE(shot.photograph(shots / v.file));
    }
    app->runtime->shutdown();
}

}  // namespace
}  // namespace tolvane::ui
