// The frame's order and housekeeping, and when the loop must wake without input.
#include "app/frame.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/poll_jobs.h"
#include "settings/manager.h"
#include "support/app_fixture.h"

namespace tolvane::app {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;

TEST(Frame, ToolkitStepsThenCloseSaveExpiryAutosaveCollectionThenPanels) {
    AppFixture fixture;
    auto app = fixture.make();
    app->set_status("old", StatusKind::Info);
    app->settings_dirty = true;
    fixture.clock->advance(6s);  // status expired, delayed save due
    app->jobs.connection_test_slot = tasks::make_job_slot<tasks::ConnectionTestPassed>();
    app->jobs.connection_test_slot->put_value({});
    app->views.connection_form.testing = true;

    std::vector<std::string> trace;
    FrameSteps steps;
    steps.apply_style = [&](const App&) { trace.push_back("style"); };
    steps.fix_clipboard_shortcuts = [&] {
        // Nothing of the housekeeping has run yet.
        EXPECT_TRUE(app->status_message.has_value());
        EXPECT_TRUE(app->settings_dirty);
        EXPECT_FALSE(std::filesystem::exists(fixture.settings_path));
        trace.push_back("keyboard");
        return true;
    };
    steps.request_paste = [&] { trace.push_back("paste"); };
    steps.draw_panels = [&](App& a) {
        // The panels see the frame's housekeeping and collection done.
        EXPECT_FALSE(a.status_message.has_value());
        EXPECT_FALSE(a.settings_dirty);
        // The save was started; it writes the file off the frame.
        EXPECT_TRUE(a.settings_save_in_flight() || std::filesystem::exists(fixture.settings_path));
        EXPECT_EQ(a.views.connection_form.test_success, std::optional<bool>(true));
        EXPECT_EQ(a.jobs.connection_test_slot, nullptr);
        trace.push_back("panels");
    };
    update(*app, false, steps);
    EXPECT_EQ(trace, (std::vector<std::string>{"style", "keyboard", "paste", "panels"}));
    app->finish_settings_save();
    EXPECT_TRUE(std::filesystem::exists(fixture.settings_path));
}

// What the panels ask while they draw runs right after them, in the order asked and in the same
// frame, each once; a request that asks another has it run in that frame too.
TEST(Frame, PanelRequestsRunOnceAfterTheDrawInOrder) {
    AppFixture fixture;
    auto app = fixture.make();
    std::vector<std::string> trace;
    FrameSteps steps;
    steps.draw_panels = [&](App& a) {
        a.views.requests.push([&](App&) { trace.push_back("save"); });
        a.views.requests.push([&](App& b) {
            trace.push_back("delete");
            b.views.requests.push([&](App&) { trace.push_back("asked by delete"); });
        });
        trace.push_back("drawn");
    };
    update(*app, false, steps);
    EXPECT_EQ(trace, (std::vector<std::string>{"drawn", "save", "delete", "asked by delete"}));
    EXPECT_TRUE(app->views.requests.empty());

    trace.clear();
    steps.draw_panels = [&](App&) { trace.push_back("drawn"); };
    update(*app, false, steps);
    EXPECT_EQ(trace, (std::vector<std::string>{"drawn"}));
}

TEST(Frame, CloseSavesEvenWhenNothingChanged) {
    AppFixture fixture;
    auto app = fixture.make();
    update(*app, false, {});
    EXPECT_FALSE(std::filesystem::exists(fixture.settings_path)) << "clean settings are not saved";
    update(*app, true, {});
    EXPECT_TRUE(std::filesystem::exists(fixture.settings_path));
}

// The program's close of a project of 10,000 tasks: its last frame writes nothing, and the save
// after the window holds every task as the user left it, also when a delayed save of older
// settings was still being written at the close.
TEST(Frame, TheProgramsCloseOfABigProjectSavesEverythingAfterItsLastFrame) {
    struct Road {
        const char* what;
        bool save_under_way;
    };
    for (const Road road : {Road{"nothing being saved", false}, Road{"a delayed save under way", true}}) {
        SCOPED_TRACE(road.what);
        AppFixture fixture;
        auto app = fixture.make();
        Project p;
        p.id = 1;
        p.name = "Big";
        for (int i = 0; i < 10000; ++i) {
            TaskState t;
            t.task_code = "TASK_" + std::to_string(i);
            t.task_name = "Setup item " + std::to_string(i);
            t.module = "MOD" + std::to_string(i % 20);
            p.task_states.push_back(std::move(t));
        }
        app->projects.push_back(std::move(p));
        app->views.open_project = 1;
        if (road.save_under_way) {
            app->settings_dirty = true;
            fixture.clock->advance(10min);
            update(*app, false, {});
            ASSERT_FALSE(app->settings_dirty) << "the delayed save started";
        }
        // The user's last changes, after any save started.
        std::vector<TaskState>& tasks = app->projects[0].task_states;
        for (std::size_t i = 0; i < tasks.size(); ++i) {
            tasks[i].selected = i % 2 == 0;
            tasks[i].hidden = i % 7 == 0;
        }
        tasks[9999].task_name = "Renamed last";
        app->settings_dirty = true;
        const auto before = std::filesystem::exists(fixture.settings_path)
                                ? std::optional(std::filesystem::last_write_time(fixture.settings_path))
                                : std::nullopt;

        FrameSteps steps;
        steps.save_after_window = true;
        ASSERT_TRUE(update(*app, true, steps));
        if (!road.save_under_way) {
            EXPECT_FALSE(std::filesystem::exists(fixture.settings_path)) << "the last frame wrote";
        }
        save_after_close(*app);

        ASSERT_TRUE(std::filesystem::exists(fixture.settings_path));
        if (before) {
            EXPECT_NE(std::filesystem::last_write_time(fixture.settings_path), *before);
        }
        auto saved = load_settings(fixture.settings_path);
        ASSERT_TRUE(saved);
        const auto& projects = saved.value().manager.settings.projects;
        ASSERT_EQ(projects.size(), 1u);
        ASSERT_EQ(projects[0].task_states.size(), tasks.size());
        std::size_t differing = 0;
        for (std::size_t i = 0; i < tasks.size(); ++i) {
            const TaskState& t = projects[0].task_states[i];
            differing += t.task_code != tasks[i].task_code || t.task_name != tasks[i].task_name ||
                         t.selected != tasks[i].selected || t.hidden != tasks[i].hidden || t.module != tasks[i].module;
        }
        EXPECT_EQ(differing, 0u);
        EXPECT_FALSE(app->settings_dirty);
    }
}

TEST(Frame, StatusLivesFiveWholeSecondsAndEditsAreGatheredIntoOneSave) {
    AppFixture fixture;
    auto app = fixture.make();
    app->set_status("hello", StatusKind::Success);
    fixture.clock->advance(4900ms);
    update(*app, false, {});
    EXPECT_TRUE(app->status_message.has_value());
    fixture.clock->advance(100ms);
    update(*app, false, {});
    EXPECT_FALSE(app->status_message.has_value());

    fixture.clock->advance(10min);
    app->settings_dirty = true;
    update(*app, false, {});
    EXPECT_FALSE(app->settings_dirty) << "an edit long after the last save is saved by the next frame";
    app->finish_settings_save();  // written off the frame; the next save counts from this one

    fixture.clock->advance(1s);
    app->settings_dirty = true;
    fixture.clock->advance(3900ms);
    update(*app, false, {});
    EXPECT_TRUE(app->settings_dirty) << "within 5 s of the last save";
    fixture.clock->advance(100ms);
    update(*app, false, {});
    EXPECT_FALSE(app->settings_dirty);
}

// Within one collection of job results an error is not hidden by the summary that follows it;
// a click's status, and the next frame's, show as usual.
TEST(Frame, AnErrorIsNotHiddenByALaterStatusOfTheSameCollection) {
    AppFixture fixture;
    auto app = fixture.make();
    Project p;
    p.id = 1;
    p.name = "P";
    p.export_folder = (fixture.dir.path / "P").string();
    app->projects = {p};
    namespace orch = tasks::orchestrator;
    auto results = std::make_shared<orch::Guarded<orch::DownloadResults>>();
    results->with([](orch::DownloadResults& r) {
        // A table whose code cannot be a file name fails; the other one is applied.
        r.publish({orch::DownloadedTask{"../T0", "T0", "OFF1", ByteString{'A', '\n'}},
                   orch::DownloadedTask{"T1", "T1", "OFF1", ByteString{'A', '\n'}}});
        r.total = r.done = 1;
        r.finished = true;
    });
    app->jobs.download_job = orch::DownloadJob{.project_id = 1, .results = results, .folder = *p.export_folder};

    poll_jobs(*app);
    EXPECT_FALSE(app->jobs.download_job);
    ASSERT_TRUE(app->status_message);
    EXPECT_TRUE(app->status_message->text.starts_with("Load error: ")) << app->status_message->text;
    EXPECT_EQ(app->status_message->kind, StatusKind::Error);

    app->set_status("Data load stopped", StatusKind::Info);
    EXPECT_EQ(app->status_message->text, "Data load stopped");
}

TEST(NextWake, TheNearestTimerThatMatters) {
    AppFixture fixture;
    auto app = fixture.make();
    EXPECT_EQ(next_wake(*app), std::nullopt) << "idle: only input wakes the loop";

    app->set_status("saved", StatusKind::Success);
    fixture.clock->advance(1s);
    EXPECT_EQ(next_wake(*app), std::optional(4000ms));

    app->settings_dirty = true;  // last save at start-up, 1 s ago
    fixture.clock->advance(1500ms);
    EXPECT_EQ(next_wake(*app), std::optional(2500ms)) << "the status and the save fall due together";
    app->status_message.reset();
    EXPECT_EQ(next_wake(*app), std::optional(2500ms));

    app->jobs.connection_test_slot = tasks::make_job_slot<tasks::ConnectionTestPassed>();
    EXPECT_EQ(next_wake(*app), std::optional(kProgressRedraw)) << "a running job redraws its progress";
    app->jobs.connection_test_slot.reset();

    fixture.clock->advance(3s);
    EXPECT_EQ(next_wake(*app), std::optional(0ms)) << "overdue";
}

TEST(NextWake, AFailedSaveIsRetriedFiveSecondsLaterNotEveryFrame) {
    AppFixture fixture;
    auto app = fixture.make();
    // A folder where the settings file should be makes every save fail.
    std::filesystem::create_directories(fixture.settings_path / "blocked");
    app->settings_dirty = true;
    fixture.clock->advance(5s);
    update(*app, false, {});
    app->finish_settings_save();  // the save runs off the frame
    EXPECT_TRUE(app->settings_dirty);
    EXPECT_EQ(next_wake(*app), std::optional(5000ms));
}

}  // namespace
}  // namespace tolvane::app
