// The program killed (kill -9) at named points of a discovery or a data load, in a forked child;
// the next start, from what the child left on disk and on Oracle, takes up its work instead of
// doing it twice or elsewhere.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <random>

#include "app/job_launch.h"
#include "app/data_load/launch_data_load.h"
#include "app/data_load/polling_data.h"
#include "app/projects/projects_actions.h"
#include "app/setup_docs/setup_doc_actions.h"
#include "project/setup_doc/export.h"
#include "discovery_test_support.h"
#include "settings/manager.h"
#include "project/storage/zip/project_zip.h"
#include "support/child_process.h"
#include "support/fake_desktop.h"
#include "support/setup_doc_project.h"
#include "support/transient_faults.h"

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
namespace orch = tasks::orchestrator;
using namespace std::chrono_literals;

// What outlives a kill: Oracle and the configuration folder.
struct Disk {
    FakeOracle oracle;
    TempFolder dir;
    ConfigHome home{dir.path};
    fs::path settings_path = dir.path / "Tolvane_settings.json";

    fs::path data_folder(const std::string& name) const { return dir.path / "tolvane" / "csv_exports" / name; }
};

// One start of the program over the disk: the settings file read, start-up repairs made.
struct Start {
    std::shared_ptr<tasks::FakeClock> clock = std::make_shared<tasks::FakeClock>();
    std::shared_ptr<tasks::FakeSleeper> sleeper;
    std::unique_ptr<App> app;
    SettingsOrigin origin = SettingsOrigin::File;

    Start(const Disk& disk, tasks::FakeSleeper::Mode mode)
        : sleeper(std::make_shared<tasks::FakeSleeper>(clock, mode)) {
        auto loaded = load_settings(disk.settings_path);
        EXPECT_TRUE(loaded) << (loaded ? std::string() : fmt_app_error(loaded.error()));
        if (loaded) origin = loaded->origin;
        auto runtime = std::make_shared<tasks::Runtime>(
            tasks::Runtime::Options{.worker_threads = 8, .blocking_threads = 2, .clock = clock, .sleeper = sleeper});
        app = std::make_unique<App>(loaded ? std::move(loaded->manager) : SettingsManager{disk.settings_path, {}},
                                    runtime, test_credential_key(), I18n(), captured_log());
    }
    ~Start() { app->runtime->shutdown(); }

    Project& project() { return *app->find_project(kProjectId); }

    // What the frame runs: the collection steps of these jobs, then the settings housekeeping.
    void frame() {
        app::collect_discovery(*app);
        app::start_pending_discovery_actions(*app);
        app::collect_task_loads(*app);
        app::continue_data_loads(*app);
        app::collect_task_names(*app);
        app->tick();
    }
    // Loads a setup document into a new project and waits until the frame has taken it.
    bool load_setup_doc(const fs::path& doc, const fs::path& root) {
        app::start_setup_doc_import(*app, doc, root);
        return pump_until([&] {
            app::collect_setup_doc_import(*app);
            return !app->jobs.setup_doc_import_slot;
        });
    }
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s,
                    std::source_location where = std::source_location::current()) {
        return run_until(
            "the frames to reach the condition", [&] { frame(); }, done, Bound::within(limit), where);
    }
};

// The settings file as the user left it: the source connection and project "Acme" (no data
// folder yet), saved by an earlier run.
void first_settings(const Disk& disk, const std::function<void(Project&)>& shape) {
    Start start(disk, tasks::FakeSleeper::Mode::Instant);
    start.app->connections.push_back(
        AppFixture::connection(kSourceId, "Source", disk.oracle.base_url(), "consultant", "s3cret-pass"));
    Project p;
    p.id = kProjectId;
    p.name = "Acme";
    p.created_at = "2026-12-01 09:00:00";
    p.source_connection_id = kSourceId;
    shape(p);
    start.app->projects.push_back(std::move(p));
    ASSERT_TRUE(start.app->save_settings_now());
}

// Runs `body` in a child that `point` kills; gives whether it died there.
// Oracle holds task T1 with one row; the saved project lists T1 with no data yet.
void one_task_on_oracle_and_in_the_project(Disk& disk) {
    disk.oracle.add_task(
        {"T1", "Task T1", "Y",
         make_zip({{"T1_HDR.csv", "NAME,VALUE\nT1,1\n"}, {"META/ASM_SETUP_CSV_METADATA.xml", "<CsvPackage/>"}})});
    first_settings(disk, [](Project& p) {
        TaskState t;
        t.task_code = "T1";
        t.task_name = "Task T1";
        p.task_states.push_back(std::move(t));
    });
}

bool killed_at(const Disk& disk, const std::string& point, const std::function<void(Start&)>& body) {
    test::ChildOutcome child = test::run_in_child([&] {
        Start start(disk, tasks::FakeSleeper::Mode::Manual);
        start.app->jobs.step_hook = [point](std::string_view reached) {
            if (reached == point) std::raise(SIGKILL);
        };
        body(start);
        return std::string("not killed");
    });
    EXPECT_EQ(child.text, "");
    return child.signal == SIGKILL;
}

// A discovery killed while it waits for the offering export it started: the export was saved
// with the project as soon as Oracle named it, so the next start polls it, never posting again.
TEST(KillAndRestart, ADiscoveryExportIsPolledAgainNotStartedAgain) {
    Disk disk;
    disk.oracle.set_offering_package("FIN", manifest_package({"T1", "T2"}));
    first_settings(disk, [](Project& p) {
        p.offerings = {offering("FIN")};
        p.functional_areas = {area("FIN_AP", "FIN")};
    });

    ASSERT_TRUE(killed_at(disk, "discovery.before_status_check", [](Start& s) {
        app::start_discovery(*s.app, kProjectId);
        // Frames run while the job waits for its first check; no time passes on the clock, so
        // only a save made without the usual delay can have written the export's handle.
        s.pump_until(
            [&] {
                return s.sleeper->waiting() == 1 && !s.project().discovery_exports_in_progress.empty() &&
                       !s.app->settings_dirty && !s.app->settings_save_in_flight();
            },
            3s);
        s.clock->advance(orch::kDiscoveryCheckInterval);
        std::this_thread::sleep_for(20s);
    }));
    ASSERT_EQ(posts_to(disk.oracle, "/setupOfferingCSVExports"), 1u);

    clear_log();
    Start next(disk, tasks::FakeSleeper::Mode::Instant);
    ASSERT_EQ(next.project().discovery_exports_in_progress.size(), 1u) << "the export's handle was not saved";
    ASSERT_TRUE(next.pump_until(
        [&] { return !next.app->jobs.discovery_job && !next.app->jobs.pending_auto_actions.discover; }));
    EXPECT_EQ(posts_to(disk.oracle, "/setupOfferingCSVExports"), 1u) << "a second offering export was started";
    EXPECT_EQ(codes_of(next.project()), (std::vector<std::string>{"T1", "T2"}));
    EXPECT_TRUE(next.project().discovery_exports_in_progress.empty());
    EXPECT_TRUE(log_has("resuming ProcessId="));
}

// A discovery killed right after Oracle answered its export's create, with no frame of time in
// between: the job polls only once the frame has saved the ProcessId, so the next start polls
// that export instead of creating a second one.
TEST(KillAndRestart, ADiscoveryExportKilledRightAfterItsCreateIsPolledNotCreatedAgain) {
    Disk disk;
    disk.oracle.set_offering_package("FIN", manifest_package({"T1", "T2"}));
    first_settings(disk, [](Project& p) {
        p.offerings = {offering("FIN")};
        p.functional_areas = {area("FIN_AP", "FIN")};
    });

    ASSERT_TRUE(killed_at(disk, "discovery.export_created", [](Start& s) {
        app::start_discovery(*s.app, kProjectId);
        s.pump_until([] { return false; }, 10s);
    }));
    ASSERT_EQ(posts_to(disk.oracle, "/setupOfferingCSVExports"), 1u);

    Start next(disk, tasks::FakeSleeper::Mode::Instant);
    const std::vector<DiscoveryExportState>& saved = next.project().discovery_exports_in_progress;
    EXPECT_EQ(saved.size(), 1u) << "the export's handle was not saved";
    EXPECT_TRUE(
        std::all_of(saved.begin(), saved.end(), [](const DiscoveryExportState& r) { return r.process_id > 0; }));
    ASSERT_TRUE(next.pump_until(
        [&] { return !next.app->jobs.discovery_job && !next.app->jobs.pending_auto_actions.discover; }));
    EXPECT_EQ(posts_to(disk.oracle, "/setupOfferingCSVExports"), 1u) << "a second offering export was started";
    EXPECT_EQ(codes_of(next.project()), (std::vector<std::string>{"T1", "T2"}));
    EXPECT_TRUE(next.project().discovery_exports_in_progress.empty());
}

// A data load killed while its task export runs on Oracle: the export's handle was saved as soon
// as Oracle named it, so the next start's load polls that export instead of starting another.
TEST(KillAndRestart, ATaskExportIsPolledAgainNotStartedAgain) {
    Disk disk;
    one_task_on_oracle_and_in_the_project(disk);

    ASSERT_TRUE(killed_at(disk, "", [](Start& s) {
        app::load_tasks(*s.app, kProjectId, {"T1"});
        // Frames run while the job waits for its first poll; no time passes on the clock.
        s.pump_until(
            [&] {
                const auto& records = s.project().task_exports_in_progress;
                return s.sleeper->waiting() == 1 && records.size() == 1 && records[0].process_id > 0 &&
                       !s.app->settings_dirty && !s.app->settings_save_in_flight();
            },
            3s);
        std::raise(SIGKILL);
    }));
    ASSERT_EQ(posts_to(disk.oracle, "/setupTaskCSVExports"), 1u);

    Start next(disk, tasks::FakeSleeper::Mode::Instant);
    ASSERT_EQ(next.project().task_exports_in_progress.size(), 1u) << "the export's handle was not saved";
    ASSERT_TRUE(next.pump_until(
        [&] { return !next.app->jobs.load_job && !next.app->jobs.pending_auto_actions.resume_bulk_load; }));
    EXPECT_EQ(posts_to(disk.oracle, "/setupTaskCSVExports"), 1u) << "a second task export was started";
    EXPECT_EQ(find_task(next.project(), "T1")->load_status, LoadStatus::loaded());
    EXPECT_TRUE(next.project().task_exports_in_progress.empty());
    EXPECT_FALSE(next.project().data_load_in_progress);
}

// A data load killed right after Oracle answered its export's create, with no frame of time in
// between: the job polls only once the frame has saved the ProcessId, so the next start polls
// that export instead of creating a second one.
TEST(KillAndRestart, AnExportKilledRightAfterItsCreateIsPolledNotCreatedAgain) {
    Disk disk;
    one_task_on_oracle_and_in_the_project(disk);

    ASSERT_TRUE(killed_at(disk, "load.export_created", [](Start& s) {
        app::load_tasks(*s.app, kProjectId, {"T1"});
        s.pump_until([] { return false; }, 10s);
    }));
    ASSERT_EQ(posts_to(disk.oracle, "/setupTaskCSVExports"), 1u);

    Start next(disk, tasks::FakeSleeper::Mode::Instant);
    ASSERT_EQ(next.project().task_exports_in_progress.size(), 1u) << "the export's handle was not saved";
    EXPECT_GT(next.project().task_exports_in_progress[0].process_id, 0);
    ASSERT_TRUE(next.pump_until(
        [&] { return !next.app->jobs.load_job && !next.app->jobs.pending_auto_actions.resume_bulk_load; }));
    EXPECT_EQ(posts_to(disk.oracle, "/setupTaskCSVExports"), 1u) << "a second task export was started";
    EXPECT_EQ(find_task(next.project(), "T1")->load_status, LoadStatus::loaded());
    EXPECT_TRUE(next.project().task_exports_in_progress.empty());
}

// A data load killed right after it made the project's data folder, before any save recorded
// the folder: the next load finds the folder its own and writes there, not into "Acme_2".
TEST(KillAndRestart, TheDataFolderMadeBeforeTheKillIsTheProjectsOwn) {
    Disk disk;
    one_task_on_oracle_and_in_the_project(disk);

    ASSERT_TRUE(killed_at(disk, "load.job_started", [](Start& s) {
        app::load_tasks(*s.app, kProjectId, {"T1"});
        std::this_thread::sleep_for(20s);  // no frame runs: the kill comes before any save
    }));
    ASSERT_TRUE(fs::is_directory(disk.data_folder("Acme")));

    Start next(disk, tasks::FakeSleeper::Mode::Instant);
    EXPECT_FALSE(next.project().export_folder) << "the child saved; the kill came too late to test anything";
    app::load_tasks(*next.app, kProjectId, {"T1"});
    ASSERT_TRUE(next.pump_until([&] { return !next.app->jobs.load_job; }));
    EXPECT_EQ(next.project().export_folder, disk.data_folder("Acme").string());
    EXPECT_EQ(find_task(next.project(), "T1")->load_status, LoadStatus::loaded());
    EXPECT_FALSE(fs::exists(disk.data_folder("Acme_2")));
    EXPECT_FALSE(fs::is_empty(disk.data_folder("Acme") / "T1"));
}

// Killed right after the name look-ups were answered, before the names were saved: the tasks
// come back named by their codes, and the next start asks for their names again.
TEST(KillAndRestart, TasksNamedByTheirCodesAreLookedUpAgain) {
    Disk disk;
    disk.oracle.add_task({"T1", "Task T1", "Y", ""});
    disk.oracle.add_task({"T2", "Task T2", "Y", ""});
    first_settings(disk, [](Project& p) {
        for (const char* code : {"T1", "T2"}) {
            TaskState t;
            t.task_code = code;
            t.task_name = code;  // as discovery names a task before its look-up
            p.task_states.push_back(std::move(t));
        }
    });

    ASSERT_TRUE(killed_at(disk, "task_names.collected", [](Start& s) {
        app::start_task_name_fetch(*s.app, kProjectId);
        s.pump_until([] { return false; }, 10s);
    }));
    const std::size_t asked_before = disk.oracle.requests_to("/setupTasks").size();
    ASSERT_GE(asked_before, 1u);

    Start next(disk, tasks::FakeSleeper::Mode::Instant);
    ASSERT_EQ(find_task(next.project(), "T1")->task_name, "T1") << "the names were saved before the kill";
    ASSERT_TRUE(next.pump_until(
        [&] {
            return find_task(next.project(), "T1")->task_name == "Task T1" &&
                   find_task(next.project(), "T2")->task_name == "Task T2";
        },
        10s))
        << "names: " << find_task(next.project(), "T1")->task_name << ", "
        << find_task(next.project(), "T2")->task_name;
    EXPECT_GT(disk.oracle.requests_to("/setupTasks").size(), asked_before);
    EXPECT_EQ(next.app->settings_manager.settings.task_name_cache.at("T1").size(), 1u);

    // With the names known, a later start asks nothing.
    ASSERT_TRUE(next.app->save_settings_now());
    const std::size_t asked = disk.oracle.requests_to("/setupTasks").size();
    Start third(disk, tasks::FakeSleeper::Mode::Instant);
    EXPECT_TRUE(third.app->jobs.pending_auto_actions.look_up_task_names.empty());
    third.frame();
    EXPECT_TRUE(third.app->jobs.name_fetch_jobs.empty());
    EXPECT_EQ(disk.oracle.requests_to("/setupTasks").size(), asked);
}

// A setup document of project "Q3 rollout": one task, one business object, two rows.
fs::path write_setup_doc(const Disk& disk) {
    const Project project = q3_rollout_project(30, disk.dir.path / "doc_data");
    const fs::path doc = disk.dir.path / "doc.xlsx";
    setup_doc::SetupDocProgress progress;
    EXPECT_TRUE(
        setup_doc::export_setup_doc(project, "", std::nullopt, doc, std::vector<std::string>{"TASK_A"}, {}, progress)
            .has_value());
    return doc;
}

// A setup-document load killed after it filled its data folder, before the frame recorded the
// project: the next start removes the folder, so the next load takes the name again instead of
// "_2"; a folder that a saved project records is kept.
TEST(KillAndRestart, ASetupDocLoadKilledBeforeItsProjectWasRecordedLeavesNoFolder) {
    Disk disk;
    first_settings(disk, [](Project&) {});
    const fs::path doc = write_setup_doc(disk);
    const fs::path root = disk.data_folder("");

    ASSERT_TRUE(killed_at(disk, "", [&](Start& s) {
        app::start_setup_doc_import(*s.app, doc, root);
        // No frame collects the project: the kill comes with the folder filled and nothing saved.
        wait_until("the setup document loaded", [&] { return s.app->jobs.setup_doc_import_slot->ready(); });
        std::raise(SIGKILL);
    }));
    ASSERT_TRUE(fs::exists(disk.data_folder("Q3_rollout") / "TASK_A")) << "the load had not filled its folder";

    Start next(disk, tasks::FakeSleeper::Mode::Instant);
    ASSERT_EQ(next.app->projects.size(), 1u) << "the loaded project was saved before the kill";
    clear_log();
    app::remove_leftovers_at_start(*next.app, next.origin);
    EXPECT_FALSE(fs::exists(disk.data_folder("Q3_rollout")));
    EXPECT_TRUE(log_has("Removed " + disk.data_folder("Q3_rollout").string() + ": a load into it never finished"));

    ASSERT_TRUE(next.load_setup_doc(doc, root));
    ASSERT_EQ(next.app->projects.size(), 2u);
    EXPECT_EQ(next.app->projects[1].export_folder, disk.data_folder("Q3_rollout").string());
    EXPECT_FALSE(fs::exists(disk.data_folder("Q3_rollout_2")));
    ASSERT_TRUE(next.app->save_settings_now());

    Start third(disk, tasks::FakeSleeper::Mode::Instant);
    app::remove_leftovers_at_start(*third.app, third.origin);
    EXPECT_TRUE(fs::exists(disk.data_folder("Q3_rollout") / "TASK_A")) << "a recorded project's folder was removed";

    // A deleted project's folder is the user's data still: it stays.
    third.app->views.project_pending_delete = third.app->projects[1].id;
    app::confirm_project_delete(*third.app);
    ASSERT_TRUE(third.app->save_settings_now());
    Start fourth(disk, tasks::FakeSleeper::Mode::Instant);
    ASSERT_EQ(fourth.app->projects.size(), 1u);
    app::remove_leftovers_at_start(*fourth.app, fourth.origin);
    EXPECT_TRUE(fs::exists(disk.data_folder("Q3_rollout") / "TASK_A")) << "a deleted project's folder was removed";
}

// Killed after the frame took the loaded project, before the save that records it: the folder's
// marker names the project by then, so it is that project's data and stays, though no settings
// record it; the next load of the same document takes a folder of its own.
TEST(KillAndRestart, ASetupDocLoadKilledBeforeTheSaveKeepsTheProjectsFolder) {
    Disk disk;
    first_settings(disk, [](Project&) {});
    const fs::path doc = write_setup_doc(disk);

    ASSERT_TRUE(killed_at(disk, "", [&](Start& s) {
        app::start_setup_doc_import(*s.app, doc, disk.data_folder(""));
        wait_until("the setup document loaded", [&] { return s.app->jobs.setup_doc_import_slot->ready(); });
        app::collect_setup_doc_import(*s.app);  // the project is taken; its save is still to come
        std::raise(SIGKILL);
    }));
    ASSERT_TRUE(fs::exists(disk.data_folder("Q3_rollout") / "TASK_A"));

    Start next(disk, tasks::FakeSleeper::Mode::Instant);
    ASSERT_EQ(next.app->projects.size(), 1u) << "the loaded project was saved before the kill";
    app::remove_leftovers_at_start(*next.app, next.origin);
    EXPECT_TRUE(fs::exists(disk.data_folder("Q3_rollout") / "TASK_A"));

    ASSERT_TRUE(next.load_setup_doc(doc, disk.data_folder("")));
    ASSERT_EQ(next.app->projects.size(), 2u);
    EXPECT_EQ(next.app->projects[1].export_folder, disk.data_folder("Q3_rollout_2").string());
}

// Ends this process (SIGXFSZ) at its first write past `bytes` in a file. The output goes to
// /dev/null first: a log line written to a file would otherwise end it there.
void limit_file_size(rlim_t bytes) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    const rlimit limit{bytes, bytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

// A setup-document export killed while it writes (the file-size limit ends the process at its
// first byte past 2 KiB): the temporary file beside the target is removed at the next start;
// the user's own files beside it, and temporary names that are not this write's, stay.
TEST(KillAndRestart, AnExportKilledMidWriteLeavesNoTemporaryFile) {
    Disk disk;
    first_settings(disk, [](Project& p) {
        TaskState t;
        t.task_code = "T1";
        t.task_name = "Task T1";
        p.task_states.push_back(std::move(t));
        p.setup_doc_tasks = {"T1"};
    });
    const fs::path out = disk.dir.path / "user";
    fs::create_directories(out);
    const std::vector<std::string> kept = {"out.xlsx", "out.xlsx.tmp-notours", "other.xlsx.tmp-1-0", "notes.txt"};
    for (const std::string& name : kept) std::ofstream(out / name) << "user's " << name;

    test::ChildOutcome child = test::run_in_child([&] {
        Start start(disk, tasks::FakeSleeper::Mode::Instant);
        limit_file_size(2048);
        app::start_setup_doc_export(*start.app, kProjectId, out / "out.xlsx", {"T1"});
        std::this_thread::sleep_for(20s);
        return std::string("not killed");
    });
    ASSERT_EQ(child.signal, SIGXFSZ) << child.text;
    std::vector<std::string> temps;
    for (const auto& e : fs::directory_iterator(out))
        if (e.path().filename().string().starts_with("out.xlsx.tmp-") && e.path().filename() != "out.xlsx.tmp-notours")
            temps.push_back(e.path().filename().string());
    ASSERT_EQ(temps.size(), 1u) << "the kill left no temporary file to find";

    Start next(disk, tasks::FakeSleeper::Mode::Instant);
    app::remove_leftovers_at_start(*next.app, next.origin);
    EXPECT_FALSE(fs::exists(out / temps[0]));
    for (const std::string& name : kept) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::exists(out / name));
        std::ifstream in(out / name);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "user's " + name);
    }
    EXPECT_TRUE(fs::is_empty(app::pending_writes_journal()));
}

// A data load killed while its download goes to disk (the file-size limit ends the process in the
// middle of the answer): the next start removes the staging folder it was filling, and the task
// loads afresh.
TEST(KillAndRestart, ADownloadKilledWhileItIsStoredLeavesNoStagingFolder) {
    Disk disk;
    std::mt19937 rng(7);
    std::string noise = "NAME,VALUE\n";
    while (noise.size() < (256u << 10)) noise += std::to_string(rng()) + ",x\n";
    disk.oracle.add_task({"T1", "Task T1", "Y", make_zip({{"T1_HDR.csv", noise}})});
    const fs::path folder = disk.data_folder("Acme");
    fs::create_directories(folder);
    std::ofstream(folder / kFolderMarkerName) << project_marker_text(kProjectId, "2026-12-01 09:00:00");
    first_settings(disk, [&](Project& p) {
        TaskState t;
        t.task_code = "T1";
        t.task_name = "Task T1";
        p.task_states.push_back(std::move(t));
        p.export_folder = folder.string();
    });
    auto staging = [&] {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename().string().starts_with(".T1.new-")) found.push_back(e.path().filename().string());
        return found;
    };

    test::ChildOutcome child = test::run_in_child([&] {
        Start start(disk, tasks::FakeSleeper::Mode::Instant);
        limit_file_size(64u << 10);
        app::load_tasks(*start.app, kProjectId, {"T1"});
        start.pump_until([] { return false; }, 20s);
        return std::string("not killed");
    });
    ASSERT_EQ(child.signal, SIGXFSZ) << child.text;
    ASSERT_EQ(staging().size(), 1u) << "the kill left no staging folder to find";
    EXPECT_FALSE(fs::exists(folder / "T1"));

    Start next(disk, tasks::FakeSleeper::Mode::Instant);
    app::remove_leftovers_at_start(*next.app, next.origin);
    EXPECT_TRUE(staging().empty());
    EXPECT_TRUE(fs::exists(folder / kFolderMarkerName)) << "the project's folder stays";
    app::load_tasks(*next.app, kProjectId, {"T1"});
    ASSERT_TRUE(next.pump_until([&] { return !next.app->jobs.load_job; }));
    EXPECT_EQ(find_task(next.project(), "T1")->load_status, LoadStatus::loaded());
    EXPECT_TRUE(staging().empty());
}

// The data of two saved projects, each in the folder its marker names it by, and of one whose
// id no settings ever reached: ten data files in all.
std::vector<fs::path> project_data_on_disk(const Disk& disk) {
    std::vector<fs::path> files;
    const struct {
        const char* folder;
        std::uint32_t id;
    } projects[] = {{"Acme", kProjectId}, {"Beta", 2}, {"Gamma", 40}};
    for (const auto& p : projects) {
        const fs::path folder = disk.data_folder(p.folder);
        fs::create_directories(folder / "T1");
        std::ofstream(folder / kFolderMarkerName) << project_marker_text(p.id, "2026-12-01 09:00:00");
        for (const char* name : {"T1.csv", "T1.edited.csv", "T1/A.csv"}) {
            std::ofstream(folder / name) << "CODE\n" << p.folder << "\n";
            files.push_back(folder / name);
        }
    }
    std::ofstream(disk.data_folder("Acme") / "T1" / "A.edited.csv") << "CODE\nedited\n";
    files.push_back(disk.data_folder("Acme") / "T1" / "A.edited.csv");
    return files;
}

// With the settings file set aside as damaged, or missing, the program knows no project and
// its counters start at 0: the tidy-up at start then removes nothing at all, neither a
// project's folder nor a folder a load left marked as in progress.
TEST(KillAndRestart, WithoutTheSettingsFileTheTidyUpRemovesNothing) {
    for (const bool damaged : {true, false}) {
        SCOPED_TRACE(damaged ? "damaged settings file" : "no settings file");
        Disk disk;
        const std::vector<fs::path> files = project_data_on_disk(disk);
        ASSERT_EQ(files.size(), 10u);
        fs::create_directories(disk.data_folder("Loading"));
        std::ofstream(disk.data_folder("Loading") / kFolderMarkerName) << kLoadingMarkerText;
        std::ofstream(disk.data_folder("Loading") / "T1.csv") << "CODE\nX\n";
        if (damaged) std::ofstream(disk.settings_path) << "{\"projects\": [";

        Start next(disk, tasks::FakeSleeper::Mode::Instant);
        ASSERT_TRUE(next.app->projects.empty());
        EXPECT_EQ(fs::exists(disk.settings_path), false) << "the damaged file was not set aside";
        app::remove_leftovers_at_start(*next.app, next.origin);
        for (const fs::path& file : files) EXPECT_TRUE(fs::exists(file)) << file;
        EXPECT_TRUE(fs::exists(disk.data_folder("Loading") / "T1.csv"));
        EXPECT_TRUE(log_has("nothing is removed")) << "the skipped tidy-up says why";
    }
}

// The settings file the user left: project "Acme" recording its data folder.
void settings_with_acme_folder(const Disk& disk) {
    first_settings(disk, [&](Project& p) {
        p.export_folder = disk.data_folder("Acme").string();
        TaskState t;
        t.task_code = "T1";
        t.task_name = "Task T1";
        p.task_states.push_back(std::move(t));
    });
}

// A text that deflate cannot shrink much: the ZIP holding it passes any small size limit.
std::string incompressible_csv(std::size_t rows) {
    std::string text = "CODE,VALUE\n";
    std::uint64_t x = 88172645463325252ull;
    for (std::size_t r = 0; r < rows; ++r) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        text += fmt::format("R{},{:016x}\n", r, x);
    }
    return text;
}

// A project ZIP export killed while it writes (the file-size limit ends the process past its
// first 2 KiB): its temporary file beside the target goes at the next start, the user's files
// beside it and the project's folder stay.
TEST(KillAndRestart, AProjectZipExportKilledMidWriteLeavesNoTemporaryFile) {
    Disk disk;
    const std::vector<fs::path> data = project_data_on_disk(disk);
    std::ofstream(disk.data_folder("Acme") / "T1.csv") << incompressible_csv(2000);
    settings_with_acme_folder(disk);
    const fs::path out = disk.dir.path / "user";
    fs::create_directories(out);
    std::ofstream(out / "p.zip") << "user's p.zip";

    test::ChildOutcome child = test::run_in_child([&] {
        Start start(disk, tasks::FakeSleeper::Mode::Instant);
        auto desktop = std::make_shared<FakeDesktop>();
        desktop->answers.push_back(out / "p.zip");
        start.app->desktop = desktop;
        limit_file_size(2048);
        app::export_project_action(*start.app, kProjectId);
        return std::string("not killed");
    });
    ASSERT_EQ(child.signal, SIGXFSZ) << child.text;
    std::vector<fs::path> temps;
    for (const auto& e : fs::directory_iterator(out))
        if (e.path().filename() != "p.zip") temps.push_back(e.path());
    ASSERT_EQ(temps.size(), 1u) << "the kill left no temporary file to find";

    Start next(disk, tasks::FakeSleeper::Mode::Instant);
    app::remove_leftovers_at_start(*next.app, next.origin);
    EXPECT_FALSE(fs::exists(temps[0])) << temps[0];
    std::ifstream kept(out / "p.zip");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "user's p.zip");
    for (const fs::path& file : data) EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_TRUE(fs::is_empty(app::pending_writes_journal()));
}

// A setup-document load killed at its first written byte (a file-size limit of 0): the folder
// it made holds only its marker's temporary file. The next start removes it, so the next load
// takes the name again; the projects' folders stay.
TEST(KillAndRestart, ASetupDocLoadKilledAtOnceLeavesNoFolder) {
    Disk disk;
    const std::vector<fs::path> data = project_data_on_disk(disk);
    settings_with_acme_folder(disk);
    const fs::path doc = write_setup_doc(disk);
    const fs::path root = disk.data_folder("");

    test::ChildOutcome child = test::run_in_child([&] {
        Start start(disk, tasks::FakeSleeper::Mode::Instant);
        limit_file_size(0);
        app::start_setup_doc_import(*start.app, doc, root);
        std::this_thread::sleep_for(20s);
        return std::string("not killed");
    });
    ASSERT_EQ(child.signal, SIGXFSZ) << child.text;
    ASSERT_TRUE(fs::is_directory(disk.data_folder("Q3_rollout")));
    ASSERT_FALSE(fs::exists(disk.data_folder("Q3_rollout") / kFolderMarkerName)) << "the kill came too late";

    Start next(disk, tasks::FakeSleeper::Mode::Instant);
    app::remove_leftovers_at_start(*next.app, next.origin);
    EXPECT_FALSE(fs::exists(disk.data_folder("Q3_rollout")));
    for (const fs::path& file : data) EXPECT_TRUE(fs::exists(file)) << file;

    ASSERT_TRUE(next.load_setup_doc(doc, root));
    ASSERT_EQ(next.app->projects.size(), 2u);
    EXPECT_EQ(next.app->projects[1].export_folder, disk.data_folder("Q3_rollout").string());
}

// A project ZIP import killed while it unpacks (its large table passes the file-size limit):
// its new folder was marked as a load's before anything was written there, so the next start
// removes it; the projects' folders stay.
TEST(KillAndRestart, AProjectZipImportKilledMidWriteLeavesNoFolder) {
    Disk disk;
    const std::vector<fs::path> data = project_data_on_disk(disk);
    settings_with_acme_folder(disk);
    Project zipped;
    zipped.id = 5;
    zipped.name = "Zipped";
    zipped.export_folder = (disk.dir.path / "zipped_data").string();
    TaskState t;
    t.task_code = "T1";
    t.task_name = "Task T1";
    zipped.task_states.push_back(t);
    fs::create_directories(*zipped.export_folder);
    std::ofstream(fs::path(*zipped.export_folder) / "T1.csv") << incompressible_csv(2000);
    const fs::path archive = disk.dir.path / "zipped.zip";
    ASSERT_TRUE(export_project_zip(zipped, archive));

    test::ChildOutcome child = test::run_in_child([&] {
        Start start(disk, tasks::FakeSleeper::Mode::Instant);
        auto desktop = std::make_shared<FakeDesktop>();
        desktop->answers.push_back(archive);
        start.app->desktop = desktop;
        limit_file_size(4096);
        app::import_project_action(*start.app, disk.data_folder(""));
        std::this_thread::sleep_for(20s);
        return std::string("not killed");
    });
    ASSERT_EQ(child.signal, SIGXFSZ) << child.text;
    ASSERT_TRUE(fs::is_directory(disk.data_folder("Zipped")));

    Start next(disk, tasks::FakeSleeper::Mode::Instant);
    clear_log();
    app::remove_leftovers_at_start(*next.app, next.origin);
    EXPECT_FALSE(fs::exists(disk.data_folder("Zipped")));
    EXPECT_TRUE(log_has("a load into it never finished")) << "the log says why the folder went";
    for (const fs::path& file : data) EXPECT_TRUE(fs::exists(file)) << file;
}

// Which names are this program's temporary names for a target.
TEST(KillAndRestart, OnlyOurTemporaryNamesForTheTargetAreRecognised) {
    const struct {
        const char* name;
        bool ours;
    } cases[] = {
        {"out.xlsx.tmp-42-0", true},
        {"out.xlsx.tmp-42-17", true},
        {"out.xlsx.0badcafe.tmp", true},
        {"out.xlsx.tmp-43-0", false},
        {"out.xlsx.tmp-42-", false},
        {"out.xlsx.tmp-42-1x", false},
        {"out.xlsx.0badcafg.tmp", false},
        {"out.xlsx.badcafe.tmp", false},
        {"out.xlsx", false},
        {"other.xlsx.tmp-42-0", false},
        {"xout.xlsx.tmp-42-0", false},
        {"out.xlsx.tmp-42-0.bak", false},
        // A replace's hidden name.
        {".out.xlsx.tmp0123456789abcdef", true},
        {".out.xlsx.tmp0123456789abcde", false},
        {".out.xlsx.tmp0123456789ABCDEF", false},
        {".other.xlsx.tmp0123456789abcdef", false},
        {"out.xlsx.tmp0123456789abcdef", false},
        {".tolvane.tmp0123456789abcdef", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_our_temp_name("out.xlsx", c.name, 42), c.ours) << c.name;
    // Only a target too long for its own hidden name shares the short one.
    EXPECT_TRUE(is_our_temp_name(std::string(240, 'n'), ".tolvane.tmp0123456789abcdef", 42));
}

}  // namespace
}  // namespace tolvane::testing
