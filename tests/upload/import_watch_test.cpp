// The import watch in virtual time: missed checks, the 4-hour limit, and watches taken up again
// after a restart.
#include "upload_world.h"

namespace tolvane::testing {
namespace {

constexpr const char* kTask = "GL_TABLE";

ScriptedAnswer status_answer(int status, int times, int delay_ms = 0) {
    ScriptedAnswer a;
    a.method = "GET";
    a.path_contains = "SetupTaskCSVImportProcess/";  // status checks come before any result fetch
    a.status = status;
    a.body = R"({"title":"Service unavailable"})";
    a.times = times;
    a.delay_ms = delay_ms;
    return a;
}

std::size_t check_count(const FakeOracle& dest) {
    std::size_t n = 0;
    for (auto& r : dest.requests_to("SetupTaskCSVImportProcess/"))
        if (r.path.find("Result") == std::string::npos) ++n;
    return n;
}

TEST(ImportWatch, MissedChecksAreToleratedUntilTenInARow) {
    struct Case {
        const char* name;
        std::vector<ScriptedAnswer> script;
        std::size_t waits;  // of 5 s each
        ImportStatus final_status;
    };
    const std::string ten_failed =
        "Import status could not be checked 10 times in a row \u2014 last failure: HTTP 503 checking task import "
        "status for GL_TABLE";
    const std::vector<Case> cases{
        // Three 503 answers and two time-outs, then Oracle answers: the sixth check sees completion.
        {"5xx and time-outs", {status_answer(503, 3), status_answer(200, 2, 1500)}, 6, ImportStatus::imported()},
        // The import exists on Oracle: its outcome is unknown, never a failure.
        {"ten 503 in a row", {status_answer(503, 10)}, 10, ImportStatus::unconfirmed(ten_failed)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UploadWorld w;
        w.app->jobs.upload_timeouts.standard = 750ms;  // far above a loopback answer, below the delayed ones
        w.table_task(kTask);
        for (const auto& a : c.script) w.dest.script(a);

        app::import_task_to_destination(*w.app, kProject, kTask);
        ASSERT_TRUE(frames_until_idle(*w.app));

        EXPECT_EQ(w.sleeps(), std::vector<std::chrono::milliseconds>(c.waits, 5s));
        EXPECT_EQ(check_count(w.dest), c.waits);
        EXPECT_EQ(w.task(kTask).import_status, c.final_status);
        if (c.final_status.kind == ImportStatus::Kind::Unconfirmed) {
            EXPECT_FALSE(std::filesystem::exists(task_dir_path(w.folder, kTask) / "import_log.txt"));
            EXPECT_EQ(w.app->status_message->text,
                      "GL_TABLE: the import may be running on Oracle \u2014 check it "
                      "before uploading again (" +
                          ten_failed + ")");
            EXPECT_EQ(w.task(kTask).import_process_id, w.dest.imports().at(0).process_id);
            EXPECT_EQ(w.app->status_message->kind, StatusKind::Error);
            EXPECT_TRUE(
                log_contains("status check failed: HTTP 503 checking task import status for GL_TABLE \u2014 "
                             "missed check 10 of 10"));
        } else {
            EXPECT_TRUE(log_contains("missed check 5 of 10"));
        }
    }
}

// A 4xx answer cannot change by asking again: the watch ends at the first one, with its text. The
// import exists on Oracle, so the task is left "may be running", with its ProcessId for the next start.
TEST(ImportWatch, A4xxAnswerEndsTheWatchAtOnce) {
    for (int status : {401, 403, 404}) {
        SCOPED_TRACE(status);
        UploadWorld w;
        w.table_task(kTask);
        w.dest.script(status_answer(status, 1));

        app::import_task_to_destination(*w.app, kProject, kTask);
        ASSERT_TRUE(frames_until_idle(*w.app));

        const std::string text = fmt::format("HTTP {} checking task import status for GL_TABLE", status);
        EXPECT_EQ(w.sleeps(), std::vector<std::chrono::milliseconds>(1, 5s));
        EXPECT_EQ(check_count(w.dest), 1u);
        EXPECT_EQ(w.task(kTask).import_status, ImportStatus::unconfirmed(text));
        EXPECT_EQ(w.task(kTask).import_process_id, w.dest.imports().at(0).process_id);
        EXPECT_EQ(
            w.app->status_message->text,
            "GL_TABLE: the import may be running on Oracle \u2014 check it before uploading again (" + text + ")");
        EXPECT_TRUE(log_contains("Import GL_TABLE: the import may be running on Oracle (" + text + ")"));
    }
}

TEST(ImportWatch, GivesUpAfterFourHoursOfWaitingAndResumesAtTheNextStart) {
    UploadWorld w;
    w.table_task(kTask);
    w.dest.set_import_polls_until_complete(1'000'000);
    app::import_task_to_destination(*w.app, kProject, kTask);
    ASSERT_TRUE(frames_until_idle(*w.app));

    std::vector<std::chrono::milliseconds> schedule;
    schedule.insert(schedule.end(), 24, 5s);
    schedule.insert(schedule.end(), 32, 15s);
    schedule.insert(schedule.end(), 100, 30s);
    schedule.insert(schedule.end(), 180, 60s);
    EXPECT_EQ(w.sleeps(), schedule);
    EXPECT_EQ(check_count(w.dest), 336u);

    const std::int64_t pid = w.dest.imports().at(0).process_id;
    const TaskState& t = w.task(kTask);
    EXPECT_EQ(t.import_status, ImportStatus::importing());
    EXPECT_EQ(t.import_process_id, pid);
    EXPECT_FALSE(std::filesystem::exists(task_dir_path(w.folder, kTask) / "import_log.txt"));
    EXPECT_EQ(w.app->status_message->text,
              "GL_TABLE \u2014 Still running on Oracle after 4 h \u2014 the app stopped watching; it will check again "
              "on next launch");
    EXPECT_EQ(w.app->status_message->kind, StatusKind::Info);

    // The next start watches the same process again, from the 5-s waits.
    w.dest.set_import_polls_until_complete(338);
    w.restart(tasks::FakeSleeper::Mode::Instant);
    EXPECT_EQ(w.app->jobs.pending_import_watches, (std::vector<PendingImportWatch>{{kTask, kProject, pid}}));
    ASSERT_TRUE(frames_until_idle(*w.app));
    EXPECT_EQ(w.sleeps(), (std::vector<std::chrono::milliseconds>{5s, 5s}));
    EXPECT_EQ(w.task(kTask).import_status, ImportStatus::imported());
    EXPECT_EQ(w.dest.imports().size(), 1u);  // watched again, never posted again
}

TEST(ImportWatch, RestartDuringTheWatchResumesIt) {
    UploadWorld w(tasks::FakeSleeper::Mode::Manual);
    w.table_task(kTask);
    w.dest.set_import_polls_until_complete(3);
    app::import_task_to_destination(*w.app, kProject, kTask);

    // The first wait runs; the frame keeps the ProcessId in the task as soon as Oracle gave it.
    ASSERT_TRUE(wait_until("the first poll wait", [&] {
        upload_frame(*w.app);  // records the send, which lets the POST go out
        return w.fx.sleeper->waiting() == 1;
    }));
    upload_frame(*w.app);
    const std::int64_t pid = w.dest.imports().at(0).process_id;
    EXPECT_EQ(w.task(kTask).import_process_id, pid);
    w.fx.clock->advance(5s);
    ASSERT_TRUE(wait_until("one check and the next wait",
                           [&] { return check_count(w.dest) == 1 && w.fx.sleeper->waiting() == 1; }));

    w.restart(tasks::FakeSleeper::Mode::Instant);
    EXPECT_EQ(w.task(kTask).import_status, ImportStatus::importing());
    ASSERT_TRUE(frames_until_idle(*w.app));
    EXPECT_TRUE(log_contains("Resuming import watch for GL_TABLE (ProcessId=" + std::to_string(pid) +
                             ") \u2014 Oracle owns this process"));
    EXPECT_EQ(w.sleeps(), (std::vector<std::chrono::milliseconds>{5s, 5s}));
    EXPECT_EQ(check_count(w.dest), 3u);
    EXPECT_EQ(w.task(kTask).import_status, ImportStatus::imported());
    EXPECT_FALSE(w.task(kTask).import_process_id.has_value());
}

TEST(ImportWatch, UploadInterruptedBeforeItsProcessIdIsMarkedFailed) {
    UploadWorld w(tasks::FakeSleeper::Mode::Manual);
    w.dest.add_task({"GL_PKG", "Package", "Y", make_zip({{"BO.csv", "A\n1\n"}})});
    w.source.add_task(
        {"GL_PKG", "Package", "Y", make_zip({{"BO.csv", "A\n1\n"}, {"ASM_SETUP_CSV_METADATA.xml", "<m/>"}})});
    w.project().mapping_sets = {
        MappingSet{10, "M", {TranscoRule{.id = 100, .priority = 1, .find = "1", .replace = "2"}}}};
    w.load_task("GL_PKG", "FA");
    // An earlier upload's ProcessId must not be watched in place of this one.
    w.task("GL_PKG").import_status = ImportStatus::failed("earlier");
    w.task("GL_PKG").import_process_id = 4242;

    app::import_task_to_destination(*w.app, kProject, "GL_PKG");
    ASSERT_TRUE(wait_until("the pre-export's poll wait",
                           [&] { return w.fx.sleeper->waiting() == 1; }));  // the pre-export's poll wait
    upload_frame(*w.app);
    w.restart(tasks::FakeSleeper::Mode::Instant);

    EXPECT_EQ(w.task("GL_PKG").import_status,
              ImportStatus::failed("Upload interrupted \u2014 the application closed before Oracle reported a result"));
    EXPECT_TRUE(w.app->jobs.pending_import_watches.empty());
    upload_frame(*w.app);
    EXPECT_TRUE(w.app->jobs.import_jobs.empty());
    EXPECT_TRUE(w.dest.imports().empty());  // closing during the pre-export posts nothing
}

}  // namespace
}  // namespace tolvane::testing
