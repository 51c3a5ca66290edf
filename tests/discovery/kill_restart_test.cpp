// The program killed (kill -9) at named points of a discovery or a data load, in a forked child;
// the next start, from what the child left on disk and on Oracle, takes up its work instead of
// doing it twice or elsewhere.
#include <csignal>

#include "app/launch_data_load.h"
#include "app/polling_data.h"
#include "discovery_test_support.h"
#include "settings/manager.h"
#include "support/child_process.h"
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

    Start(const Disk& disk, tasks::FakeSleeper::Mode mode)
        : sleeper(std::make_shared<tasks::FakeSleeper>(clock, mode)) {
        auto loaded = load_settings(disk.settings_path);
        EXPECT_TRUE(loaded) << (loaded ? std::string() : fmt_app_error(loaded.error()));
        auto runtime = std::make_shared<tasks::Runtime>(tasks::Runtime::Options{
            .worker_threads = 8, .blocking_threads = 2, .clock = clock, .sleeper = sleeper});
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
        app->tick();
    }
    bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
        const auto give_up = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < give_up) {
            frame();
            if (done()) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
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
    disk.oracle.add_task({"T1", "Task T1", "Y", make_zip({{"T1_HDR.csv", "NAME,VALUE\nT1,1\n"},
                                                          {"META/ASM_SETUP_CSV_METADATA.xml", "<CsvPackage/>"}})});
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
        start.app->step_hook = [point](std::string_view reached) {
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
        s.pump_until([&] { return s.sleeper->waiting() == 1 && !s.project().discovery_exports_in_progress.empty() &&
                                  !s.app->settings_dirty && !s.app->settings_save_in_flight(); },
                     3s);
        s.clock->advance(orch::kDiscoveryCheckInterval);
        std::this_thread::sleep_for(20s);
    }));
    ASSERT_EQ(posts_to(disk.oracle, "/setupOfferingCSVExports"), 1u);

    clear_log();
    Start next(disk, tasks::FakeSleeper::Mode::Instant);
    ASSERT_EQ(next.project().discovery_exports_in_progress.size(), 1u) << "the export's handle was not saved";
    ASSERT_TRUE(next.pump_until([&] { return !next.app->discovery_job && !next.app->pending_auto_actions.discover; }));
    EXPECT_EQ(posts_to(disk.oracle, "/setupOfferingCSVExports"), 1u) << "a second offering export was started";
    EXPECT_EQ(codes_of(next.project()), (std::vector<std::string>{"T1", "T2"}));
    EXPECT_TRUE(next.project().discovery_exports_in_progress.empty());
    EXPECT_TRUE(log_has("resuming ProcessId="));
}

// A data load killed while its task export runs on Oracle: the export's handle was saved as soon
// as Oracle named it, so the next start's load polls that export instead of starting another.
TEST(KillAndRestart, ATaskExportIsPolledAgainNotStartedAgain) {
    Disk disk;
    one_task_on_oracle_and_in_the_project(disk);

    ASSERT_TRUE(killed_at(disk, "", [](Start& s) {
        app::load_tasks(*s.app, kProjectId, {"T1"});
        // Frames run while the job waits for its first poll; no time passes on the clock.
        s.pump_until([&] {
            const auto& records = s.project().task_exports_in_progress;
            return s.sleeper->waiting() == 1 && records.size() == 1 && records[0].process_id > 0 &&
                   !s.app->settings_dirty && !s.app->settings_save_in_flight();
        }, 3s);
        std::raise(SIGKILL);
    }));
    ASSERT_EQ(posts_to(disk.oracle, "/setupTaskCSVExports"), 1u);

    Start next(disk, tasks::FakeSleeper::Mode::Instant);
    ASSERT_EQ(next.project().task_exports_in_progress.size(), 1u) << "the export's handle was not saved";
    ASSERT_TRUE(next.pump_until([&] { return !next.app->load_job && !next.app->pending_auto_actions.resume_bulk_load; }));
    EXPECT_EQ(posts_to(disk.oracle, "/setupTaskCSVExports"), 1u) << "a second task export was started";
    EXPECT_EQ(find_task(next.project(), "T1")->load_status, LoadStatus::loaded());
    EXPECT_TRUE(next.project().task_exports_in_progress.empty());
    EXPECT_FALSE(next.project().data_load_in_progress);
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
    ASSERT_TRUE(next.pump_until([&] { return !next.app->load_job; }));
    EXPECT_EQ(next.project().export_folder, disk.data_folder("Acme").string());
    EXPECT_EQ(find_task(next.project(), "T1")->load_status, LoadStatus::loaded());
    EXPECT_FALSE(fs::exists(disk.data_folder("Acme_2")));
    EXPECT_FALSE(fs::is_empty(disk.data_folder("Acme") / "T1"));
}

}  // namespace
}  // namespace tolvane::testing
