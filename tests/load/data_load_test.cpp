// The task data load end to end: launchers, jobs against the fake Oracle server over loopback
// HTTP, and the frame's collection. Polls wait on the fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>

#include "http/loopback.h"
#include "load/load_fixture.h"
#include "app/discovery/polling.h"
#include "settings/manager.h"

namespace tolvane::app {
namespace {

namespace fs = std::filesystem;
using testing::LoadFixture;
using Mode = tasks::FakeSleeper::Mode;
using std::chrono::seconds;

std::vector<Project> saved_projects(LoadFixture& f) {
    EXPECT_TRUE(f.app->save_settings_now().has_value());
    auto loaded = load_settings(f.fx.settings_path);
    EXPECT_TRUE(loaded.has_value());
    return loaded ? loaded->manager.settings.projects : std::vector<Project>{};
}

std::size_t count_log(const std::string& needle) {
    auto lines = testing::log_lines();
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.find(needle) != std::string::npos; }));
}

std::size_t export_creates(const testing::FakeOracle& fake) {
    std::size_t n = 0;
    for (const auto& r : fake.requests_to("/setupTaskCSVExports"))
        if (r.method == "POST") ++n;
    return n;
}

TEST(DataLoad, FortyFiveTasksRunTwentyAtATimeAndFillTheirFolders) {
    LoadFixture f(Mode::Manual);
    const auto codes = f.add_tasks(45);
    load_tasks(*f.app, LoadFixture::kProject, codes);
    EXPECT_TRUE(f.project().data_load_in_progress);

    // Twenty jobs created their export and wait for their first 10 s poll; the rest wait for a permit.
    ASSERT_TRUE(f.wait_saving_exports([&] { return f.fx.sleeper->waiting() == 20; }));
    EXPECT_EQ(f.fake.exports_in_flight(), 20);
    EXPECT_EQ(export_creates(f.fake), 20u);

    // The exports under way reach the saved project, so a restart still names them.
    testing::run_frame(*f.app);
    const auto saved = saved_projects(f);
    ASSERT_EQ(saved.size(), 1u);
    ASSERT_EQ(saved[0].task_exports_in_progress.size(), 20u);
    const std::regex utc_stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
    for (const TaskExportState& r : saved[0].task_exports_in_progress) {
        EXPECT_NE(std::find(codes.begin(), codes.end(), r.task_code), codes.end());
        // Named by their Oracle process, so that a restart polls them instead of exporting again.
        EXPECT_GT(r.process_id, 0);
        EXPECT_TRUE(r.dl_url.ends_with("/enclosure/FileContent")) << r.dl_url;
        EXPECT_FALSE(r.functional_area_code.has_value());
        EXPECT_TRUE(std::regex_match(r.started_at, utc_stamp)) << r.started_at;
    }

    ASSERT_TRUE(f.drive_until([&] { return f.load_finished(); }));
    EXPECT_EQ(f.fake.max_exports_in_flight(), 20);
    EXPECT_EQ(export_creates(f.fake), 45u);
    // One poll per export, each after a 10 s wait of the injected sleeper.
    const auto sleeps = f.fx.sleeper->sleeps();
    EXPECT_EQ(sleeps.size(), 45u);
    EXPECT_TRUE(std::all_of(sleeps.begin(), sleeps.end(), [](auto d) { return d == seconds(10); }));

    EXPECT_EQ(f.status(), "Loaded 45/45 tasks (0 errors, 0 remaining)");
    EXPECT_EQ(f.status_kind(), StatusKind::Success);
    EXPECT_FALSE(f.project().data_load_in_progress);
    EXPECT_TRUE(f.project().task_exports_in_progress.empty());
    for (const std::string& code : codes) {
        const TaskState& t = f.task(code);
        EXPECT_EQ(t.load_status, LoadStatus::loaded()) << code;
        EXPECT_TRUE(t.loaded_at.has_value());
        EXPECT_EQ(t.source_env_url, f.fake.base_url());
        ASSERT_EQ(t.business_objects.size(), 2u);
        EXPECT_EQ(t.business_objects[0].bo_code, code + "_HDR");
        EXPECT_EQ(*t.business_objects[1].csv_rows, (CsvRows{{code, "1"}, {code, "r1"}}));
        const std::map<std::string, std::string> expected{{code + "_HDR.csv", testing::header_csv(code, 1)},
                                                          {code + "_LINES.csv", testing::lines_csv(code, 1)},
                                                          {"ASM_SETUP_CSV_METADATA.xml", testing::metadata_xml(code)}};
        EXPECT_EQ(testing::folder_snapshot(f.folder / code), expected) << code;
    }
}

TEST(DataLoad, StopLetsNothingMoreStartAndLateResultsChangeNothing) {
    LoadFixture f(Mode::Manual);
    const auto codes = f.add_tasks(45);
    load_tasks(*f.app, LoadFixture::kProject, codes);
    ASSERT_TRUE(f.wait_saving_exports([&] { return f.fx.sleeper->waiting() == 20; }));
    testing::run_frame(*f.app);
    const auto batch = f.app->jobs.load_job->batch;

    stop_data_load(*f.app, LoadFixture::kProject);
    EXPECT_EQ(f.status(), "Data load stopped");
    EXPECT_FALSE(f.app->jobs.load_job || f.app->jobs.load_export_records || f.app->jobs.load_cancel);

    // The next save: no load in progress, no export named, every task NotLoaded.
    const auto saved = saved_projects(f);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_FALSE(saved[0].data_load_in_progress);
    EXPECT_TRUE(saved[0].task_exports_in_progress.empty());
    for (const TaskState& t : saved[0].task_states) EXPECT_EQ(t.load_status, LoadStatus::not_loaded()) << t.task_code;

    // The twenty exports finish unobserved; the waiting 25 end without a request.
    const std::size_t discarded_before = count_log("stopped \u2014 the download was discarded");
    const std::vector<Project> before = f.app->projects;
    ASSERT_TRUE(f.drive_until([&] { return batch->counts().done == 45; }));
    for (int i = 0; i < 5; ++i) testing::run_frame(*f.app);
    EXPECT_EQ(export_creates(f.fake), 20u);
    EXPECT_EQ(f.fake.requests_to("/enclosure/FileContent").size(), 20u);
    EXPECT_EQ(count_log("stopped \u2014 the download was discarded") - discarded_before, 20u);
    EXPECT_FALSE(f.app->jobs.load_job);
    EXPECT_EQ(f.app->projects, before);
    // No task folder was written by the stopped load.
    EXPECT_TRUE(testing::folder_snapshot(f.folder).empty());
    while (auto r = batch->take_next()) EXPECT_EQ(r->outcome.error(), "Cancelled") << r->task_code;
}

TEST(DataLoad, EachTaskOutcomeReachesItsTask) {
    LoadFixture f;
    // The create answer carries no ProcessId, so every export asks the child resource for it.
    f.fake.set_export_create_returns_process_id(false);
    f.add_task("GOOD");
    for (const char* code : {"NOEXP_N", "NOEXP_Y", "NOEXP_NONE"}) {
        testing::ScriptedAnswer none;
        none.method = "GET";
        none.path_contains = std::string("setupTaskCSVExports/") + code + "/child/SetupTaskCSVExportProcess";
        none.status = 200;
        none.body = R"({"items":[]})";
        none.times = -1;
        f.fake.script(none);
    }
    f.add_task("NOEXP_N", "N");
    f.add_task("NOEXP_Y", "Y");
    f.add_task("NOEXP_NONE", std::nullopt);
    // Unknown to Oracle.
    TaskState ghost;
    ghost.task_code = "GHOST";
    f.project().task_states.push_back(ghost);
    // A package whose only file cannot be read back (its header is not UTF-8).
    f.add_task("BADCSV");
    f.fake.set_task_package("BADCSV", testing::make_zip({{"BAD.csv", "N\xff\xfe,V\n1,2\n"}}));

    struct Case {
        const char* code;
        LoadStatus status;
        bool hidden;
        std::optional<bool> csv_exportable;
    } cases[] = {
        {"GOOD", LoadStatus::loaded(), false, std::nullopt},
        // Oracle's flag says no: flagged and hidden, never retried.
        {"NOEXP_N", LoadStatus::failed("Not CSV-exportable (process/tree task)"), true, false},
        // The flag says yes, or says nothing: the export's own text.
        {"NOEXP_Y", LoadStatus::failed("No ProcessId found in child resource for task NOEXP_Y"), false, std::nullopt},
        {"NOEXP_NONE", LoadStatus::failed("No ProcessId found in child resource for task NOEXP_NONE"), false,
         std::nullopt},
        {"GHOST", LoadStatus::failed("HTTP 404 Not Found starting export for GHOST: Task GHOST was not found."), false,
         std::nullopt},
        {"BADCSV", LoadStatus::failed("No business-object CSV file of the download could be read"), false,
         std::nullopt},
    };
    std::vector<std::string> codes;
    for (const auto& c : cases) codes.push_back(c.code);
    load_tasks(*f.app, LoadFixture::kProject, codes);
    ASSERT_TRUE(f.drive_until([&] { return f.load_finished(); }));

    for (const auto& c : cases) {
        const TaskState& t = f.task(c.code);
        EXPECT_EQ(t.load_status, c.status) << c.code << ": " << t.load_status.error;
        EXPECT_EQ(t.hidden, c.hidden) << c.code;
        EXPECT_EQ(t.csv_exportable, c.csv_exportable) << c.code;
    }
    EXPECT_EQ(f.status(), "Loaded 1/6 tasks (5 errors, 0 remaining)");
    EXPECT_EQ(f.status_kind(), StatusKind::Warning);
    EXPECT_EQ(count_log("Task NOEXP_N is not CSV-exportable (CSVExportImportSupportedFlag=N) \u2014 flagged, will not "
                        "be retried"),
              1u);
    // Only the three tasks without a process asked Oracle whether they can be exported.
    EXPECT_EQ(f.fake.requests_to("/setupTasks").size(), 3u);
    // A failed export leaves no task folder behind.
    EXPECT_FALSE(fs::exists(f.folder / "GHOST"));
    EXPECT_FALSE(fs::exists(f.folder / "NOEXP_N"));
}

TEST(DataLoad, RedownloadKeepsTheFirstFilesOnFailureAndSetsEditsAsideOnSuccess) {
    LoadFixture f;
    const std::string code = f.add_task("AP_TERMS");
    load_task(*f.app, LoadFixture::kProject, code);
    ASSERT_TRUE(f.drive_until([&] { return f.load_finished(); }));
    ASSERT_EQ(f.task(code).load_status, LoadStatus::loaded());

    // The user's work in the task folder.
    const fs::path dir = f.folder / code;
    const std::map<std::string, std::string> work{
        {code + "_HDR.edited.csv", "NAME,VALUE\nEdited,1\n"},
        {code + "_HDR.editmeta.json", R"({"row_source_indices":[0],"row_visible":[true]})"},
        {"import_log.txt", "Import completed."}};
    for (const auto& [name, text] : work) testing::write_text(dir / name, text);
    const auto first = testing::folder_snapshot(f.folder);

    // A re-download whose export fails: nothing on disk changes.
    f.fake.set_task_package(code, testing::task_package(code, 2));
    testing::ScriptedAnswer broken;
    broken.method = "GET";
    broken.path_contains = "/enclosure/FileContent";
    broken.times = oracle::kIdempotentAttempts;  // a download is asked again after a 5xx
    f.fake.script(broken);
    load_task(*f.app, LoadFixture::kProject, code);
    ASSERT_TRUE(f.drive_until([&] { return f.load_finished(); }));
    EXPECT_TRUE(f.task(code).load_status.is_error());
    EXPECT_EQ(testing::folder_snapshot(f.folder), first);

    // A re-download that succeeds: new files in the task folder, the user's work set aside.
    load_task(*f.app, LoadFixture::kProject, code);
    ASSERT_TRUE(f.drive_until([&] { return f.load_finished(); }));
    EXPECT_EQ(f.task(code).load_status, LoadStatus::loaded());
    const std::map<std::string, std::string> fresh{{code + "_HDR.csv", testing::header_csv(code, 2)},
                                                   {code + "_LINES.csv", testing::lines_csv(code, 2)},
                                                   {"ASM_SETUP_CSV_METADATA.xml", testing::metadata_xml(code)}};
    EXPECT_EQ(testing::folder_snapshot(dir), fresh);
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(f.folder / ".previous")) kept.push_back(e.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(std::regex_match(kept[0].filename().string(), std::regex(code + R"(-\d{8}-\d{6})")))
        << kept[0].filename();
    EXPECT_EQ(testing::folder_snapshot(kept[0]), work);
    EXPECT_EQ(f.status_kind(), StatusKind::Info);
    EXPECT_EQ(f.status(),
              "Loaded 1/1 task (0 errors, 0 remaining) \u2014 earlier edits were moved to " + kept[0].string());
    EXPECT_EQ(count_log("[WARN] Task " + code + ": edited copies and import logs were moved to " + kept[0].string()),
              1u);
    // The working rows are the new download's.
    EXPECT_EQ(*f.task(code).business_objects[0].csv_rows, (CsvRows{{code, "r2"}}));
}

TEST(DataLoad, TaskAddedToARunningBatchStartsAtOnceOutsideTheLimit) {
    LoadFixture f(Mode::Manual);
    auto codes = f.add_tasks(21);
    const std::string extra = codes.back();
    codes.pop_back();
    load_tasks(*f.app, LoadFixture::kProject, codes);
    ASSERT_TRUE(f.wait_saving_exports([&] { return f.fx.sleeper->waiting() == 20; }));

    load_task(*f.app, LoadFixture::kProject, extra);
    ASSERT_TRUE(f.wait_saving_exports([&] { return f.fx.sleeper->waiting() == 21; }));
    EXPECT_EQ(f.fake.exports_in_flight(), 21);
    EXPECT_EQ(f.app->jobs.load_job->batch->counts().total, 21u);
    EXPECT_EQ(f.app->jobs.load_job->progress->snapshot().total, 21u);

    ASSERT_TRUE(f.drive_until([&] { return f.load_finished(); }));
    EXPECT_EQ(f.status(), "Loaded 21/21 tasks (0 errors, 0 remaining)");
}

TEST(DataLoad, LaunchersRefuseWithTheirTexts) {
    LoadFixture f(Mode::Manual);
    f.add_tasks(3);
    Project other;
    other.id = 2;
    other.name = "Other";
    f.app->projects.push_back(other);  // no source connection
    TaskState t;
    t.task_code = "OTHER_1";
    f.app->projects.back().task_states.push_back(t);

    struct Case {
        const char* what;
        std::function<void(App&)> action;
        const char* text;
        StatusKind kind;
    } idle[] = {
        {"empty list", [](App& a) { load_tasks(a, 1, {}); }, "No tasks to load", StatusKind::Info},
        {"no source", [](App& a) { load_tasks(a, 2, {"OTHER_1"}); }, "No source connection selected",
         StatusKind::Error},
        {"unknown project", [](App& a) { load_task(a, 9, "X"); }, "Project not found", StatusKind::Error},
        {"no code matches", [](App& a) { load_tasks(a, 1, {"NOPE"}); }, "No tasks to load", StatusKind::Info},
    };
    for (const auto& c : idle) {
        c.action(*f.app);
        EXPECT_EQ(f.status(), c.text) << c.what;
        EXPECT_EQ(f.status_kind(), c.kind) << c.what;
        EXPECT_FALSE(f.app->jobs.load_job) << c.what;
    }
    // A refused load_tasks keeps its project's flag set; the frame decides about it.
    EXPECT_TRUE(f.app->find_project(2)->data_load_in_progress);
    EXPECT_TRUE(f.project().data_load_in_progress);

    load_task(*f.app, 1, "TASK_01");
    ASSERT_TRUE(f.app->jobs.load_job);
    const auto batch = f.app->jobs.load_job->batch;
    Case running[] = {
        {"second load", [](App& a) { load_tasks(a, 1, {"TASK_02"}); }, "A task load is already in progress",
         StatusKind::Info},
        {"other project", [](App& a) { load_task(a, 2, "OTHER_1"); },
         "A data load is running for another project \u2014 wait or Stop it first", StatusKind::Info},
        {"already loading", [](App& a) { load_task(a, 1, "TASK_01"); }, "Task is already loading", StatusKind::Info},
        {"not in the list", [](App& a) { load_task(a, 1, "NOPE"); }, "Task is already loading", StatusKind::Info},
    };
    for (const auto& c : running) {
        c.action(*f.app);
        EXPECT_EQ(f.status(), c.text) << c.what;
        EXPECT_EQ(f.status_kind(), c.kind) << c.what;
        EXPECT_EQ(f.app->jobs.load_job->batch, batch) << c.what;
        EXPECT_EQ(batch->counts().total, 1u) << c.what;
    }
    EXPECT_EQ(f.task("TASK_02").load_status, LoadStatus::not_loaded());

    // Nothing left NotLoaded: a batch without a list has nothing to take.
    ASSERT_TRUE(f.drive_until([&] { return f.load_finished(); }));
    for (TaskState& task : f.project().task_states) task.load_status = LoadStatus::failed("x");
    start_task_load_batch(*f.app, 1, std::nullopt);
    EXPECT_EQ(f.status(), "No tasks to load");
    EXPECT_FALSE(f.app->jobs.load_job);
}

TEST(DataLoad, ALoadIsCarriedOnBatchByBatchUntilNoTaskIsLeft) {
    LoadFixture f;
    const auto codes = f.add_tasks(5);
    // A flagged project without a source is skipped and keeps its flag.
    Project orphan;
    orphan.id = 2;
    orphan.name = "Orphan";
    orphan.data_load_in_progress = true;
    TaskState t;
    t.task_code = "ORPHAN_1";
    orphan.task_states.push_back(t);
    f.app->projects.insert(f.app->projects.begin(), orphan);

    load_tasks(*f.app, LoadFixture::kProject, {codes[0], codes[1], codes[2]});
    ASSERT_TRUE(f.wait_saving_exports([&] { return f.app->jobs.load_job->batch->counts().finished; }));
    while (f.app->jobs.load_job) collect_task_loads(*f.app);
    EXPECT_EQ(f.status(), "Loaded 3/3 tasks (0 errors, 2 remaining)");
    EXPECT_TRUE(f.project().data_load_in_progress);

    continue_data_loads(*f.app);
    ASSERT_TRUE(f.app->jobs.load_job);
    EXPECT_EQ(f.app->jobs.load_job->project_id, LoadFixture::kProject);
    EXPECT_EQ(f.app->jobs.load_job->batch->counts().total, 2u);
    ASSERT_TRUE(f.drive_until([&] { return f.load_finished(); }));
    EXPECT_EQ(f.status(), "Loaded 2/2 tasks (0 errors, 0 remaining)");
    EXPECT_FALSE(f.project().data_load_in_progress);
    for (const auto& code : codes) EXPECT_EQ(f.task(code).load_status, LoadStatus::loaded());
    EXPECT_TRUE(f.app->find_project(2)->data_load_in_progress);
    EXPECT_EQ(f.app->find_project(2)->task_states[0].load_status, LoadStatus::not_loaded());
}

TEST(DataLoad, StartUpActionResumesOnlyNotLoadedTasks) {
    LoadFixture f;
    const auto codes = f.add_tasks(3);
    f.task(codes[0]).load_status = LoadStatus::failed("Not CSV-exportable (process/tree task)");
    f.app->jobs.pending_auto_actions.resume_bulk_load = LoadFixture::kProject;

    testing::run_frame(*f.app);
    EXPECT_FALSE(f.app->jobs.pending_auto_actions.resume_bulk_load);
    ASSERT_TRUE(f.app->jobs.load_job);
    EXPECT_EQ(f.app->jobs.load_job->batch->counts().total, 2u);
    EXPECT_TRUE(f.project().data_load_in_progress);
    ASSERT_TRUE(f.drive_until([&] { return f.load_finished(); }));
    EXPECT_EQ(f.status(), "Loaded 2/2 tasks (0 errors, 0 remaining)");
    EXPECT_TRUE(f.task(codes[0]).load_status.is_error());
    EXPECT_EQ(export_creates(f.fake), 2u);
}

// A load of which nothing succeeded is an error, never a success.
TEST(DataLoad, ALoadThatLoadedNothingIsAnError) {
    LoadFixture f;
    for (const char* code : {"GHOST1", "GHOST2"}) {
        TaskState ghost;
        ghost.task_code = code;
        f.project().task_states.push_back(ghost);
    }
    load_tasks(*f.app, LoadFixture::kProject, {"GHOST1", "GHOST2"});
    ASSERT_TRUE(f.drive_until([&] { return f.load_finished(); }));
    EXPECT_EQ(f.status(), "Loaded 0/2 tasks (2 errors, 0 remaining)");
    EXPECT_EQ(f.status_kind(), StatusKind::Error);
}

// Closing the program while exports run keeps their ProcessIds; the next start polls those
// exports and downloads them, and never creates them again.
TEST(DataLoad, InterruptedLoadResumesItsExportsByProcessId) {
    LoadFixture f(Mode::Manual);
    f.fake.set_strict_members(true);
    f.fake.set_export_polls_until_complete(2);
    const auto codes = f.add_tasks(4);
    load_tasks(*f.app, LoadFixture::kProject, codes);
    ASSERT_TRUE(f.wait_saving_exports([&] { return f.fx.sleeper->waiting() == 4; }));
    testing::run_frame(*f.app);
    const auto saved = saved_projects(f);
    ASSERT_EQ(saved.size(), 1u);
    ASSERT_EQ(saved[0].task_exports_in_progress.size(), 4u);
    for (const TaskExportState& r : saved[0].task_exports_in_progress) EXPECT_GT(r.process_id, 0) << r.task_code;
    EXPECT_EQ(export_creates(f.fake), 4u);

    // The window closes: the jobs stop, then the program starts again from the saved settings.
    const std::size_t resumed_before = count_log("resuming ProcessId=");
    f.app.reset();
    auto loaded = load_settings(f.fx.settings_path);
    ASSERT_TRUE(loaded.has_value());
    f.fx.sleeper = std::make_shared<tasks::FakeSleeper>(f.fx.clock, Mode::Instant);
    f.app = f.fx.make(loaded->manager.settings);
    ASSERT_EQ(f.app->jobs.pending_auto_actions.resume_bulk_load, LoadFixture::kProject);
    ASSERT_TRUE(f.drive_until([&] { return f.load_finished(); }));

    EXPECT_EQ(export_creates(f.fake), 4u) << "no export created twice";
    EXPECT_EQ(f.status(), "Loaded 4/4 tasks (0 errors, 0 remaining)");
    for (const std::string& code : codes) EXPECT_EQ(f.task(code).load_status, LoadStatus::loaded()) << code;
    EXPECT_TRUE(f.project().task_exports_in_progress.empty());
    EXPECT_EQ(count_log("resuming ProcessId=") - resumed_before, 4u);
}

// At the next start Oracle cannot be asked about the saved export (a 500 through every retry):
// the export is polled again after the usual wait, never created a second time; a 401 there ends
// the task with Oracle's answer, creating nothing either.
TEST(DataLoad, AResumedExportThatCannotBeCheckedIsNotCreatedAgain) {
    for (const int status : {500, 401}) {
        SCOPED_TRACE(status);
        LoadFixture f(Mode::Manual);
        f.fake.set_export_polls_until_complete(2);
        const auto codes = f.add_tasks(1);
        load_tasks(*f.app, LoadFixture::kProject, codes);
        ASSERT_TRUE(f.wait_saving_exports([&] { return f.fx.sleeper->waiting() == 1; }));
        testing::run_frame(*f.app);
        ASSERT_EQ(saved_projects(f).at(0).task_exports_in_progress.size(), 1u);

        f.app.reset();
        auto loaded = load_settings(f.fx.settings_path);
        ASSERT_TRUE(loaded.has_value());
        f.fx.sleeper = std::make_shared<tasks::FakeSleeper>(f.fx.clock, Mode::Instant);
        f.app = f.fx.make(loaded->manager.settings);
        f.fake.script({"GET", "/SetupTaskCSVExportProcess/", status, R"({"title":"no"})", "application/json", 0,
                       oracle::kIdempotentAttempts});
        ASSERT_TRUE(f.drive_until([&] { return f.load_finished(); }));

        EXPECT_EQ(export_creates(f.fake), 1u) << "no export created twice";
        if (status == 500) {
            EXPECT_EQ(f.task(codes[0]).load_status, LoadStatus::loaded());
        } else {
            EXPECT_EQ(f.task(codes[0]).load_status,
                      LoadStatus::failed("HTTP 401 Unauthorized polling export for TASK_01"));
        }
    }
}

// load_task joins a running load whose progress is its own: a discovery or a resumed download
// that ends meanwhile releases only theirs.
TEST(DataLoad, JoiningALoadAfterAnotherJobEndedUsesTheLoadsOwnProgress) {
    LoadFixture f(Mode::Manual);
    auto codes = f.add_tasks(3);
    const std::string extra = codes.back();
    codes.pop_back();
    load_tasks(*f.app, LoadFixture::kProject, codes);
    ASSERT_TRUE(f.wait_saving_exports([&] { return f.fx.sleeper->waiting() == 2; }));
    // A discovery of the project starts and ends while the load runs.
    auto results = std::make_shared<tasks::orchestrator::Guarded<tasks::orchestrator::DiscoveryResults>>();
    results->with([](tasks::orchestrator::DiscoveryResults& r) { r.finished = true; });
    f.app->jobs.discovery_job =
        tasks::orchestrator::DiscoveryJob{LoadFixture::kProject, results, std::make_shared<tasks::JobProgress>(1)};
    collect_discovery(*f.app);
    ASSERT_FALSE(f.app->jobs.discovery_job);

    load_task(*f.app, LoadFixture::kProject, extra);
    ASSERT_TRUE(f.app->jobs.load_job);
    EXPECT_EQ(f.app->jobs.load_job->progress->snapshot().total, 3u);
    ASSERT_TRUE(f.drive_until([&] { return f.load_finished(); }));
    EXPECT_EQ(f.status(), "Loaded 3/3 tasks (0 errors, 0 remaining)");
}

// The folder lock is held only for the swap: a job stages its files while the UI thread holds
// the lock (as it does to write an import log), and swaps them in once it is released.
TEST(DataLoad, StagingDoesNotWaitForTheFolderLock) {
    LoadFixture f;
    const std::string code = f.add_task("LOCKED");
    std::unique_lock held(*f.app->jobs.task_folder_writes);
    load_tasks(*f.app, LoadFixture::kProject, {code});
    const fs::path staged_prefix = "." + code + ".new-";
    auto staged = [&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(f.folder, ec))
            if (e.path().filename().string().rfind(staged_prefix.string(), 0) == 0 &&
                fs::exists(e.path() / (code + "_LINES.csv")))
                return true;
        return false;
    };
    ASSERT_TRUE(f.wait_saving_exports(staged)) << "the files are written without the lock";
    EXPECT_FALSE(fs::exists(f.folder / code)) << "the swap waits for the lock";
    held.unlock();
    ASSERT_TRUE(f.drive_until([&] { return f.load_finished(); }));
    EXPECT_EQ(f.task(code).load_status, LoadStatus::loaded());
    EXPECT_FALSE(staged());
}

}  // namespace
}  // namespace tolvane::app
