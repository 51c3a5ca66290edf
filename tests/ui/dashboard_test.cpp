// The project dashboard, driven headless: its figures, the filters its tiles select, its three
// actions, the progress row and the exports-folder button.
#include "ui/tabs/project_views.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/projects/dashboard_actions.h"
#include "app/frame.h"
#include "app/projects/task_list_actions.h"
#include "discovery/discovery_test_support.h"
#include "support/fake_desktop.h"
#include "support/ui/ui_world.h"
#include "ui/icons.h"

namespace tolvane::ui {
namespace {

using testing::AppFixture;
using testing::FakeDesktop;
using ui_test::Harness;

// Other ids stand for something else on purpose: 99 belongs to no project, and `kId + 1` is
// another project.
constexpr std::uint32_t kId = 4;

// Everything but the code keeps its default value, so each caller sets only the state it is about.
TaskState task(const std::string& code) {
    TaskState t;
    t.task_code = code;
    return t;
}

// A project whose tasks touch every figure, some of them more than once.
Project sample_project() {
    Project p;
    p.id = kId;
    p.name = "Acme";
    p.offerings = {testing::offering("OFF1"), testing::offering("OFF2")};
    p.functional_areas = {testing::area("FA1", "OFF1")};
    TaskState loaded_mapped = task("T1");
    loaded_mapped.load_status = LoadStatus::loaded();
    loaded_mapped.has_transcoded_data = true;
    // Loaded and imported but without transcoded data: T2 counts as downloaded and uploaded, not
    // as mapped.
    TaskState uploaded = task("T2");
    uploaded.load_status = LoadStatus::loaded();
    uploaded.import_status = ImportStatus{ImportStatus::Kind::Imported, {}};
    // Hidden and not exportable: one hidden task, not two.
    TaskState hidden_twice = task("T3");
    hidden_twice.hidden = true;
    hidden_twice.csv_exportable = false;
    TaskState not_exportable = task("T4");
    not_exportable.csv_exportable = false;
    // Exportability unknown, not hidden: not counted.
    TaskState unknown = task("T5");
    // A load that failed is neither a download nor an error in the figures, so T6 adds to the
    // total alone.
    TaskState load_failed = task("T6");
    load_failed.load_status = LoadStatus{LoadStatus::Kind::Error, "boom"};
    // One task may count in several figures: T7 is downloaded, mapped and an error at once.
    TaskState import_failed = task("T7");
    import_failed.load_status = LoadStatus::loaded();
    import_failed.has_transcoded_data = true;
    import_failed.import_status = ImportStatus{ImportStatus::Kind::Error, "rejected"};
    TaskState exportable = task("T8");
    exportable.csv_exportable = true;
    // The order matters, because tests reach tasks by position: 0 is T1, 4 is T5 and 6 is T7. Add
    // new ones at the end.
    p.task_states = {loaded_mapped, uploaded,    hidden_twice,  not_exportable,
                     unknown,       load_failed, import_failed, exportable};
    return p;
}

// Draws the dashboard panel without the rest of the program. Nothing here collects the results of
// background jobs, so a job put in place by a test stays as it was until the panel or the test
// changes it.
struct DashboardApp : testing::UiWorld {
    explicit DashboardApp(Project p = sample_project()) {
        app = make_app();
        app->projects.push_back(std::move(p));
        // The panel draws only for an open project that exists, so it is opened from the start.
        app->views.open_project = kId;
    }
    // The project is looked up again at each call and must exist, since the result is dereferenced
    // unchecked. The reference leads into the app's own list, so changes made through it are what
    // the next frame draws.
    Project& project() { return *app->find_project(kId); }
    // The panel alone, then its requests, as the frame applies them after the panels.
    void draw(int frames = 1) {
        ui.run(
            [&] {
                show_project_dashboard(*app);
                app->views.requests.apply(*app);
            },
            frames);
    }
    // The harness runs the frames of a click itself, so it is handed the same pair of steps as
    // `draw`. Without the second step, whatever the panel had only requested would never be
    // carried out.
    bool click(std::string_view label) {
        return ui.click(label, [&] {
            show_project_dashboard(*app);
            app->views.requests.apply(*app);
        });
    }
};

TEST(DashboardFigures, EachTaskCountsOnceAndOnlyImportErrorsAreErrors) {
    const app::DashboardFigures f = app::dashboard_figures(sample_project());
    // Downloaded are T1, T2 and T7; mapped are T1 and T7; uploaded is T2. Hidden are T3, by its
    // flag, and T4, because it can't be exported. The one error is the rejected import of T7.
    EXPECT_EQ(f.offerings, 2u);
    EXPECT_EQ(f.functional_areas, 1u);
    EXPECT_EQ(f.total_tasks, 8u);
    EXPECT_EQ(f.downloaded, 3u);
    EXPECT_EQ(f.mapped, 2u);
    EXPECT_EQ(f.uploaded, 1u);
    EXPECT_EQ(f.hidden, 2u);
    EXPECT_EQ(f.errors, 1u);

    const app::DashboardFigures empty = app::dashboard_figures(Project{});
    // Counts can't be negative, so a sum of zero proves each of them zero.
    EXPECT_EQ(empty.total_tasks + empty.downloaded + empty.mapped + empty.uploaded + empty.hidden + empty.errors, 0u);
}

// A long project's figures are followed a share of the tasks per frame: changes that a woken frame
// may have brought show once a pass ends, frames come at once until then, and each figure is then
// the one counted over every task.
TEST(DashboardFigures, ALongProjectIsCountedAShareOfTasksPerFrame) {
    Project big = sample_project();
    // A copy, because a vector must not be given a range of its own elements to insert: growing
    // could move them away while they are being read.
    const std::vector<TaskState> sample = big.task_states;
    // Eight tasks are added per round until there are at least three frames' worth, so that one
    // pass can't fit into a single frame or two.
    while (big.task_states.size() < 3 * app::kTaskListEntriesPerFrame) {
        big.task_states.insert(big.task_states.end(), sample.begin(), sample.end());
    }
    DashboardApp d(big);
    // Compares field by field. A figure added to the struct must be added here too, or a
    // difference in it would go unnoticed.
    auto same = [](const app::DashboardFigures& a, const app::DashboardFigures& b) {
        return a.offerings == b.offerings && a.functional_areas == b.functional_areas &&
               a.total_tasks == b.total_tasks && a.downloaded == b.downloaded && a.mapped == b.mapped &&
               a.uploaded == b.uploaded && a.hidden == b.hidden && a.errors == b.errors &&
               a.unconfirmed == b.unconfirmed;
    };
    // With no earlier figures to show, the very first call must already give complete ones, even
    // for a project of this length.
    EXPECT_TRUE(same(app::dashboard_figures_for_frame(*d.app, d.project()), app::dashboard_figures(d.project())));

    Project& p = d.project();
    // The first and the last task both change, so only a pass that covers the whole list can
    // arrive at the right figures.
    p.task_states.back().hidden = true;
    p.task_states.front().import_status = ImportStatus::unconfirmed("timed out");
    p.offerings.pop_back();
    // Only the first call counts as woken; the flag is cleared after it. The later calls have to
    // carry the pass on by themselves.
    d.app->frame_woken = true;
    int frames = 0;
    app::DashboardFigures shown;
    do {
        const std::size_t before = d.app->views.dashboard_tally.next;
        shown = app::dashboard_figures_for_frame(*d.app, p);
        d.app->frame_woken = false;
        const std::size_t after = d.app->views.dashboard_tally.next;
        // `next` is where the pass reads on. From 200 to 400 is 200 tasks read; where it has
        // dropped, say from 800 to 200, the count began again from the start and the new value
        // alone is the share.
        EXPECT_LE(after >= before ? after - before : after, app::kTaskListEntriesPerFrame) << "tasks read in a frame";
        EXPECT_EQ(shown.offerings, p.offerings.size()) << "read as it is in every frame";
        if (d.app->views.dashboard_tally.wants_frame) {
            // Without a wait of zero the program could sleep in the middle of a pass and keep
            // showing old figures.
            EXPECT_EQ(app::next_wake(*d.app), std::chrono::milliseconds(0)) << "a frame is asked for at once";
        }
    } while (d.app->views.dashboard_tally.wants_frame && ++frames < 10);
    // `frames` rises only when a further frame is wanted, so three calls leave it at 2. The limit
    // of ten keeps a pass that never ends from hanging the test; the next check then fails.
    EXPECT_GT(frames, 1) << "one pass over several frames";
    EXPECT_FALSE(d.app->views.dashboard_tally.wants_frame);
    EXPECT_TRUE(same(shown, app::dashboard_figures(p)));
}

// An import that may be running on Oracle is neither uploaded nor failed: it has its own figure,
// and its row in the task list says so.
TEST(DashboardFigures, AnImportThatMayBeRunningHasItsOwnCount) {
    Project p = sample_project();
    TaskState maybe = task("T9");
    // The text given here is the reason for the doubt, and it turns up again in brackets at the
    // end of the cell's message below.
    maybe.import_status = ImportStatus::unconfirmed("Connection timed out (120s)");
    p.task_states.push_back(maybe);
    const app::DashboardFigures f = app::dashboard_figures(p);
    EXPECT_EQ(f.unconfirmed, 1u);
    // These stay as they were without T9: the upload is T2 and the error is T7.
    EXPECT_EQ(f.uploaded, 1u);
    EXPECT_EQ(f.errors, 1u);
    EXPECT_EQ(app::dashboard_figures(sample_project()).unconfirmed, 0u);

    const app::StatusCell cell = app::upload_cell(maybe, app::TaskRowTexts::from(I18n()));
    EXPECT_EQ(cell.text, "? may be running on Oracle");
    EXPECT_EQ(cell.tone, app::CellTone::Warning);
    EXPECT_EQ(cell.message,
              "the import may be running on Oracle \u2014 check it before uploading again (Connection "
              "timed out (120s))");
}

TEST(Dashboard, DrawsNothingWithoutAnOpenProjectOrForAnUnknownId) {
    // No open project and an id that no longer matches one are separate cases, and both must end
    // in an empty panel.
    for (std::optional<std::uint32_t> open : {std::optional<std::uint32_t>(), std::optional<std::uint32_t>(99)}) {
        DashboardApp d;
        d.app->views.open_project = open;
        d.draw();
        EXPECT_TRUE(d.ui.items().empty());
    }
}

TEST(Dashboard, TileClickSelectsTheTaskListFilterAndShowsTasks) {
    struct Case {
        const char* tile;
        bool only_parameterized, hidden, only_mapped;
    } cases[] = {{"Total Tasks", false, false, false},
                 {"Downloaded", true, false, false},
                 {"Mapped", false, false, true},
                 {"Hidden", false, true, false}};
    for (const Case& c : cases) {
        DashboardApp d;
        // Every flag on before the click: the tile must clear the others.
        d.project().show_only_parameterized = d.project().show_hidden_tasks = d.project().show_only_mapped = true;
        // Set beforehand so that its removal can be seen. Left in place, it would narrow the list
        // to one module, and the rows would no longer match the figure on the tile.
        d.app->views.task_list.task_module_filter = "OFF1";
        d.draw();
        ASSERT_TRUE(d.click(c.tile)) << c.tile;
        EXPECT_EQ(d.app->views.project_view, ProjectView::Tasks) << c.tile;
        EXPECT_EQ(d.project().show_only_parameterized, c.only_parameterized) << c.tile;
        EXPECT_EQ(d.project().show_hidden_tasks, c.hidden) << c.tile;
        EXPECT_EQ(d.project().show_only_mapped, c.only_mapped) << c.tile;
        EXPECT_FALSE(d.app->views.task_list.task_module_filter) << c.tile;
        // The three flags belong to the project, so a changed choice has to be saved.
        EXPECT_TRUE(d.app->settings_dirty) << c.tile;
    }
    // The figures alone are not clickable.
    DashboardApp d;
    d.draw();
    // The tiles above are found by their captions because they can be clicked. These four select
    // no filter, so the harness must find no item for them.
    for (const char* caption : {"Offerings", "Functional Areas", "Uploaded", "Errors"})
        EXPECT_EQ(d.ui.find(caption), nullptr) << caption;
}

TEST(Dashboard, DownloadOfferingsFillsTheProjectFromTheSource) {
    testing::SourceApp s;
    s.oracle.set_offerings({testing::offering_item("OFF1"), testing::offering_item("OFF2")});
    s.app->views.open_project = testing::kProjectId;
    Harness ui;
    // Draws the panel alone, so the click can be checked before a whole program frame has had the
    // chance to collect its result.
    const auto draw = [&] {
        show_project_dashboard(*s.app);
        s.app->views.requests.apply(*s.app);  // as the frame does after the panels
    };
    ui.run(draw);
    ASSERT_TRUE(ui.click("\u2193  Download Offerings", draw));
    // The filled slot shows that the download was started and is still waiting to be collected.
    ASSERT_TRUE(s.app->jobs.offerings_slot);
    // Whole program frames collect the result.
    ASSERT_TRUE(testing::run_until(
        "the offerings collected", [&] { ui.run_app(*s.app); }, [&] { return !s.project().offerings.empty(); }));
    ASSERT_EQ(s.project().offerings.size(), 2u);
    EXPECT_EQ(s.project().offerings[0].FeatureCode, "OFF1");
}

TEST(Dashboard, UploadQueuesEligibleTasksOrSaysThereAreNone) {
    struct Case {
        bool eligible;
        std::uint32_t concurrency;
        // Null stands for the parallel upload warning, which is read from the translations when
        // compared.
        const char* text;
        StatusKind kind;
        ProjectView view;
    } cases[] = {
        {false, 1, "No eligible tasks \u2014 apply mappings and unhide tasks first", StatusKind::Error,
         ProjectView::Dashboard},
        {true, 1, "1 task queued for upload to the destination", StatusKind::Info, ProjectView::Tasks},
        {true, 2, nullptr, StatusKind::Error, ProjectView::Tasks},
    };
    for (const Case& c : cases) {
        Project p = sample_project();
        // T1 is the only loaded, mapped, visible task that is not uploading; T7 is as well unless dropped.
        p.task_states.erase(p.task_states.begin() + 6);
        // T7 was at position 6, so its removal leaves T1 at 0. Hiding T1 then leaves nothing to
        // upload: T2 is loaded but not mapped, and the others aren't loaded.
        if (!c.eligible) p.task_states[0].hidden = true;
        DashboardApp d(p);
        d.app->settings_manager.settings.bulk_import_concurrency = c.concurrency;
        d.draw();
        ASSERT_TRUE(d.click("\u2191  Upload to destination"));
        ASSERT_TRUE(d.app->status_message);
        // With a concurrency of 2 the warning takes the place of the usual message and has the
        // Error kind, yet the task is queued all the same and the view changes to the tasks.
        const std::string expected = c.text ? c.text : d.app->i18n.t("settings.bulk_import_parallel_warning");
        EXPECT_EQ(d.app->status_message->text, expected);
        EXPECT_EQ(d.app->status_message->kind, c.kind);
        EXPECT_EQ(d.app->views.project_view, c.view);
        // With nothing eligible there must be no queue at all, not an empty one.
        EXPECT_EQ(d.app->jobs.bulk_import_queue.has_value(), c.eligible);
        if (c.eligible) {
            EXPECT_EQ(d.app->jobs.bulk_import_queue->task_codes, std::deque<std::string>{"T1"});
        }
    }
}

TEST(Dashboard, LoadTasksNeedsOfferingsFirst) {
    Project p = sample_project();
    p.offerings.clear();
    DashboardApp d(p);
    d.draw();
    ASSERT_TRUE(d.click("\u27F3  Load Tasks (per-task)"));
    ASSERT_TRUE(d.app->status_message);
    EXPECT_EQ(d.app->status_message->text, "Download offerings first (click \"Download Offerings\")");
    EXPECT_EQ(d.app->status_message->kind, StatusKind::Error);
    EXPECT_EQ(d.app->views.project_view, ProjectView::Dashboard);
    // The refusal comes before any job is created, and the view stays on the dashboard.
    EXPECT_FALSE(d.app->jobs.discovery_job);

    d.project().offerings = {testing::offering("OFF1")};
    // Cleared so that the message checked after the second click can't be the one from the first.
    d.app->status_message.reset();
    ASSERT_TRUE(d.click("\u27F3  Load Tasks (per-task)"));
    EXPECT_EQ(d.app->views.project_view, ProjectView::Tasks);
    // The discovery is asked for; without a source it says so itself.
    ASSERT_TRUE(d.app->status_message);
    // The wording belongs to the discovery, so this only checks that the click got past the
    // offerings check.
    EXPECT_NE(d.app->status_message->text, "Download offerings first (click \"Download Offerings\")");
}

TEST(Dashboard, EachRunningJobHasItsRowAndCancelStopsWhatCanBeStopped) {
    DashboardApp d;
    d.draw();
    EXPECT_EQ(d.ui.find("Cancel"), nullptr) << "no row without a running job";

    // Fills only the counts and the label; the tasks found and the current item are set on the row
    // afterwards.
    auto snapshot = [](std::uint64_t done, std::uint64_t total, std::string label) {
        tasks::JobProgress::Snapshot s;
        s.done = done;
        s.total = total;
        s.label = std::move(label);
        return s;
    };
    // Each kind of row in its words; a discovery names the offering being read (else the one read
    // last, nothing before the first starts) and counts the tasks found with the right plural.
    {
        struct Case {
            app::ProgressKind kind;
            std::uint64_t done, total, found;
            std::string label, current;
            const char* english;
            const char* french;
        } cases[] = {
            {app::ProgressKind::DataLoad, 3, 10, 0, "T2", "", "Loading 3/10: T2", "Chargement 3/10\u00a0: T2"},
            {app::ProgressKind::Discovery, 0, 3, 0, "", "", "Reading offerings 0/3 \u00b7 0 tasks found",
             "Lecture des offres 0/3 \u00b7 0 t\u00e2che trouv\u00e9e"},
            {app::ProgressKind::Discovery, 0, 3, 0, "", "OFF1", "Reading offerings 0/3: OFF1 \u00b7 0 tasks found",
             "Lecture des offres 0/3\u00a0: OFF1 \u00b7 0 t\u00e2che trouv\u00e9e"},
            {app::ProgressKind::Discovery, 1, 3, 1, "OFF1", "OFF2", "Reading offerings 1/3: OFF2 \u00b7 1 task found",
             "Lecture des offres 1/3\u00a0: OFF2 \u00b7 1 t\u00e2che trouv\u00e9e"},
            {app::ProgressKind::Discovery, 3, 3, 12, "OFF3", "", "Reading offerings 3/3: OFF3 \u00b7 12 tasks found",
             "Lecture des offres 3/3\u00a0: OFF3 \u00b7 12 t\u00e2ches trouv\u00e9es"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.english);
            app::ProgressRow row{c.kind, snapshot(c.done, c.total, c.label), false};
            row.progress.found = c.found;
            row.progress.current = c.current;
            ASSERT_TRUE(d.app->i18n.set_language("English"));
            EXPECT_EQ(app::progress_text(d.app->i18n, row), c.english);
            ASSERT_TRUE(d.app->i18n.set_language("Francais"));
            EXPECT_EQ(app::progress_text(d.app->i18n, row), c.french);
        }
        // The messages checked further down are in English, so the language is set back.
        ASSERT_TRUE(d.app->i18n.set_language("English"));
    }
    // The item being read is the oldest one still running.
    {
        // Two items run at once. `current` names the one started first and moves to OFF2 when OFF1
        // ends, while `label` keeps the item last reported done.
        tasks::JobProgress progress(3);
        progress.item_started("OFF1");
        progress.item_started("OFF2");
        EXPECT_EQ(progress.snapshot().current, "OFF1");
        progress.item_ended("OFF1");
        progress.set_done(1, "OFF1");
        EXPECT_EQ(progress.snapshot().current, "OFF2");
        EXPECT_EQ(progress.snapshot().label, "OFF1");
        progress.item_ended("OFF2");
        EXPECT_EQ(progress.snapshot().current, "");
    }
    EXPECT_FLOAT_EQ(app::progress_fraction(snapshot(3, 10, "OFF2")), 0.3f);
    // A total of zero must give 0 and not a division by zero.
    EXPECT_EQ(app::progress_fraction(tasks::JobProgress::Snapshot{}), 0.0f);

    // A discovery cannot be stopped: its row has no Cancel.
    auto discovery = std::make_shared<tasks::JobProgress>(3);
    discovery->set_done(1, "FA1");
    // The job is put in place by hand with no work behind it, so its progress stays at 1 of 3 for
    // as long as the test needs.
    d.app->jobs.discovery_job = tasks::orchestrator::DiscoveryJob{
        kId, std::make_shared<tasks::orchestrator::Guarded<tasks::orchestrator::DiscoveryResults>>(), discovery};
    d.draw();
    EXPECT_EQ(d.ui.find("Cancel"), nullptr);
    ASSERT_EQ(app::project_progress_rows(*d.app, kId).size(), 1u);
    EXPECT_EQ(app::project_progress_rows(*d.app, kId)[0].progress.label, "FA1");
    EXPECT_TRUE(app::project_progress_rows(*d.app, kId + 1).empty()) << "another project's jobs are not shown";

    // A data load beside it: its own row, whose Cancel stops the load as Stop does.
    d.project().task_states[4].load_status = LoadStatus::loading();
    // T5 was set to loading just above, so that stopping the job can be seen to put it back to not
    // loaded.
    d.app->jobs.load_job =
        tasks::LoadJob{kId, std::make_shared<tasks::LoadBatch>(2), std::make_shared<tasks::JobProgress>(2), "folder"};
    d.app->jobs.load_cancel = tasks::make_cancel_flag();
    // The test keeps its own hold on the flag, so it can still be read if stopping the load drops
    // the app's copy.
    const tasks::SharedCancelFlag load_cancel = d.app->jobs.load_cancel;
    d.draw();
    ASSERT_EQ(app::project_progress_rows(*d.app, kId).size(), 2u);
    // Two rows are on screen but only the load has a Cancel, so the label leaves no doubt about
    // which one is clicked.
    ASSERT_TRUE(d.click("Cancel"));
    EXPECT_TRUE(load_cancel->raised());
    EXPECT_FALSE(d.app->jobs.load_job);
    EXPECT_EQ(d.project().task_states[4].load_status, LoadStatus::not_loaded());
    EXPECT_EQ(d.app->status_message->text, "Data load stopped");
    EXPECT_TRUE(d.app->jobs.discovery_job) << "the discovery runs on";

    // Resumed downloads: Cancel raises their flag.
    d.app->jobs.discovery_job.reset();
    d.app->jobs.download_cancel = tasks::make_cancel_flag();
    d.app->jobs.download_job = tasks::orchestrator::DownloadJob{
        .project_id = kId,
        .results = std::make_shared<tasks::orchestrator::Guarded<tasks::orchestrator::DownloadResults>>(),
        .progress = std::make_shared<tasks::JobProgress>(1)};
    d.draw();
    ASSERT_TRUE(d.click("Cancel"));
    // A download is only asked to stop: its flag goes up and the message says it is being
    // cancelled. The load above was gone at once.
    EXPECT_TRUE(d.app->jobs.download_cancel->raised());
    EXPECT_EQ(d.app->status_message->text, "Cancelling download...");
    EXPECT_EQ(d.app->status_message->kind, StatusKind::Info);
}

// While the project's discovery runs, neither button starts a second one.
TEST(Dashboard, DiscoveryRunningRefusesAnotherOne) {
    DashboardApp d;
    d.app->jobs.discovery_job = tasks::orchestrator::DiscoveryJob{
        kId, std::make_shared<tasks::orchestrator::Guarded<tasks::orchestrator::DiscoveryResults>>(),
        std::make_shared<tasks::JobProgress>(3)};
    // The shared results identify the job. A second discovery would bring its own, so finding the
    // same pointer after the click shows that the first was not replaced.
    const auto running = d.app->jobs.discovery_job->results;
    d.draw();
    for (const char* label : {"\u2193  Download Offerings", "\u27F3  Load Tasks (per-task)"}) {
        SCOPED_TRACE(label);
        // Cleared in every round so that each button must give the message itself.
        d.app->status_message.reset();
        ASSERT_TRUE(d.click(label));
        ASSERT_TRUE(d.app->status_message);
        EXPECT_EQ(d.app->status_message->text,
                  "Task discovery is already running for this project \u2014 wait for it to finish");
        EXPECT_EQ(d.app->status_message->kind, StatusKind::Info);
        EXPECT_FALSE(d.app->jobs.offerings_slot);
        EXPECT_EQ(d.app->jobs.discovery_job->results, running);
    }
}

TEST(Dashboard, FolderButtonOpensTheExportFolderOnlyWhenThereIsOne) {
    DashboardApp d;
    d.draw();
    // The label has to match the button exactly, icon and blank included; otherwise the check that
    // it is absent would pass for the wrong reason.
    const std::string label = std::string(icon::kFolderOpen) + " Open CSV exports folder";
    EXPECT_EQ(d.ui.find(label), nullptr);

    d.project().export_folder = (d.fx.dir.path / "exports" / "Acme").string();
    d.draw();
    ASSERT_TRUE(d.click(label));
    // The fake desktop only records what it is asked to open, so one click must leave exactly one
    // entry, holding the project's own folder.
    ASSERT_EQ(d.desktop->opened.size(), 1u);
    EXPECT_EQ(d.desktop->opened[0], *d.project().export_folder);
}

// A project may refer to a connection that is gone, or to none. Both give an empty name, so
// callers can show the result without checking first.
TEST(Dashboard, ConnectionNamesAreEmptyForMissingConnections) {
    DashboardApp d;
    d.app->connections.push_back(AppFixture::connection(2, "Prod", "https://prod.example", "u", "p"));
    EXPECT_EQ(app::connection_name(*d.app, 2u), "Prod");
    EXPECT_EQ(app::connection_name(*d.app, 3u), "");  // deleted
    EXPECT_EQ(app::connection_name(*d.app, std::nullopt), "");
}

}  // namespace
}  // namespace tolvane::ui
