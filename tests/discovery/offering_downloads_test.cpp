// Resumed offering downloads: the schedule in virtual time, failures, Cancel, and how the frame
// applies the downloaded tables.
#include <fstream>

#include "app/data_load/launch_data_load.h"
#include "discovery_test_support.h"
#include "project/transco/csv_dialect.h"
#include "tasks/orchestrator/offering_downloads.h"

namespace tolvane::testing {
namespace {

namespace orch = tasks::orchestrator;
using std::chrono::milliseconds;

// Both functions are pure in their arguments here, so exact values can be pinned without a clock:
// the index spreads the loops apart, and the failure count lengthens the waits.
TEST(DownloadSchedule, StaggerAndRetryDelays) {
    // (i x 1731 + 727) mod 8000.
    const std::pair<std::uint64_t, long> stagger[] = {{0, 727}, {1, 2458}, {2, 4189}, {3, 5920}, {4, 7651}, {5, 1382}};
    for (auto [index, ms] : stagger) EXPECT_EQ(orch::download_stagger(index), milliseconds(ms)) << index;

    // Each expected wait is a base plus a jitter proportional to it, 6% for index 0 and 14 points
    // more for each further index in this table. So {4, 1} is 30 000 + 20% = 36 000, and {5, 0} is
    // 35 000 + 6% = 37 100. The base stays at 10 s up to three failures, jumps to 30 s at four,
    // then grows by 5 s per failure in the rows below.
    struct Case {
        std::uint32_t failures;
        std::uint64_t index;
        long ms;
    } delays[] = {
        {0, 0, 10'600}, {0, 1, 12'000}, {0, 2, 13'400}, {0, 3, 14'799},  // the jitter comes out just below 4 800 in
                                                                         // double precision and is truncated
        {3, 0, 10'600}, {4, 0, 31'800}, {4, 1, 36'000}, {5, 0, 37'100}, {6, 0, 42'400},
    };
    for (const Case& c : delays)
        EXPECT_EQ(orch::download_retry_delay(c.failures, c.index), milliseconds(c.ms)) << c.failures << "/" << c.index;
    // Huge counts saturate instead of wrapping.
    EXPECT_GT(orch::download_retry_delay(UINT32_MAX, UINT64_MAX), orch::download_retry_delay(UINT32_MAX, 0));
}

// One loop run on the test thread with its own recording sleeper.
struct LoopHarness {
    // Must stay declared before the sleeper, whose initializer reads this fixture's clock.
    SourceApp s;
    std::shared_ptr<tasks::FakeSleeper> sleeper = std::make_shared<tasks::FakeSleeper>(s.fx.clock);
    orch::DownloadRun run;

    LoopHarness() {
        run.source = orch::SourceAccess{http::Client(), s.credentials(), std::nullopt, sleeper, {}};
        run.folder = s.fx.dir.path / "data";
        run.results = std::make_shared<orch::Guarded<orch::DownloadResults>>();
        // The harness runs a single loop, so a total of one lets that loop's end mark the whole
        // run as finished.
        run.results->with([](orch::DownloadResults& r) { r.total = 1; });
        run.progress = std::make_shared<tasks::JobProgress>(1);
        run.cancel = tasks::make_cancel_flag();
        run.generations = std::make_shared<tasks::Generations>();
        run.generation_key = "k";
        // The ticket ties the run to the current generation of its key. Calling begin again with
        // the same key makes this run the older one, which the superseded test relies on.
        run.ticket = run.generations->begin("k");
    }
};

// The wait comes before the attempt, so the number of sleeps is the stagger plus one per attempt,
// and each wait reflects the failures counted up to then. In the first case attempts 1 to 5 fail
// to download, the waits before attempts 5 and 6 are 31 800 and 37 100, attempt 6 succeeds and
// resets the count, and attempt 7 finds the export complete.
TEST(DownloadLoop, BackOffFollowsConsecutiveFailures) {
    struct Case {
        const char* name;
        int failed_checks;
        int failed_downloads;
        int polls_until_complete;
        std::vector<long> sleeps;
    } cases[] = {
        // Five failed downloads: 10 s until the fourth, then 30 s and 35 s plus jitter; a good
        // download brings the next wait back to 10 s.
        {"downloads fail five times", 0, 5, 7, {727, 10'600, 10'600, 10'600, 10'600, 31'800, 37'100, 10'600}},
        // A failed check and a failed download in one attempt count as two failures.
        {"check and download fail together", 2, 2, 2, {727, 10'600, 10'600, 31'800, 10'600}},
    };
    const std::string csv = "TERM,DAYS\nNet 30,30\n";
    for (const Case& c : cases) {
        LoopHarness h;
        h.s.oracle.set_offering_package("OFF1", manifest_package({"AP_TERMS"}, {{"AP_TERMS.csv", csv}}));
        h.s.oracle.set_export_polls_until_complete(c.polls_until_complete);
        const OfferingExportState record = h.s.started_export("OFF1");
        // The download path extends the check path, so its script comes first.
        if (c.failed_downloads > 0)
            h.s.oracle.script({"GET", "/enclosure/FileContent", 500, "{}", "application/json", 0,
                               c.failed_downloads * oracle::kIdempotentAttempts});
        if (c.failed_checks > 0)
            h.s.oracle.script({"GET", "SetupOfferingCSVExportProcess/", 500, "{}", "application/json", 0,
                               c.failed_checks * oracle::kIdempotentAttempts});

        // Index 0 fixes the 727 ms stagger and the 6% jitter that the expected lists are built on.
        // The call returns only when the loop has ended, so the results can be read straight
        // afterwards.
        orch::offering_download_loop(h.run, record, 0, {});

        std::vector<long> sleeps;
        // Each failure here lasts through a call's own attempts; their short back-offs are not the loop's.
        for (auto d : h.sleeper->sleeps()) {
            const long ms = static_cast<long>(d.count());
            // The two ranges drop the short back-offs between a call's own attempts. Index 0
            // matters here as well: its 727 ms stagger lies outside both ranges, while the 2 458
            // ms stagger of index 1 would be filtered out by mistake.
            if ((ms >= 1'000 && ms <= 1'500) || (ms >= 2'000 && ms <= 3'000)) continue;
            sleeps.push_back(ms);
        }
        EXPECT_EQ(sleeps, c.sleeps) << c.name;
        const orch::DownloadResults r = h.run.results->copy();
        EXPECT_TRUE(r.finished) << c.name;
        EXPECT_TRUE(r.errors.empty()) << c.name;
        EXPECT_EQ(r.finished_offerings, std::vector<std::string>{"OFF1"}) << c.name;
        ASSERT_EQ(r.tasks.size(), 1u) << c.name;
        EXPECT_EQ(r.tasks[0].task_code, "AP_TERMS");
        EXPECT_EQ(r.tasks[0].offering_code, "OFF1");
        // The header line is kept apart, so only the data row of the two CSV lines appears here.
        EXPECT_EQ(r.tasks[0].csv_rows, (CsvRows{{"Net 30", "30"}}));
        // The package lies in the data folder; the task's file is the frame's to write, once the
        // user's edits are set aside.
        EXPECT_TRUE(std::filesystem::exists(h.run.folder / "OFF1.zip")) << c.name;
        EXPECT_FALSE(std::filesystem::exists(h.run.folder / "AP_TERMS.csv")) << c.name;
        const auto progress = h.run.progress->snapshot();
        EXPECT_EQ(progress.done, 1u);
        EXPECT_EQ(progress.label, "OFF1");
        EXPECT_EQ(progress.found, 1u);
    }
}

// The process never reports completion, yet the package can be downloaded at every attempt, so the
// loop has a table to keep when it gives up. The limit is a number of attempts: at index 2 each
// wait is 13 400 ms, and 180 of them add up to 2 412 s of virtual time.
TEST(DownloadLoop, GivesUpAfter180AttemptsKeepingWhatItGot) {
    LoopHarness h;
    h.s.oracle.set_offering_package("OFF1", manifest_package({"T"}, {{"T.csv", "A\n1\n"}}));
    h.s.oracle.set_export_polls_until_complete(1'000'000);
    const OfferingExportState record = h.s.started_export("OFF1");

    orch::offering_download_loop(h.run, record, 2, {});

    EXPECT_EQ(h.sleeper->sleeps().size(), 181u);  // the stagger, then one wait per attempt
    const orch::DownloadResults r = h.run.results->copy();
    EXPECT_EQ(r.errors, std::vector<std::string>{"OFF1: timed out after 180 attempts (30 min)"});
    // The same package is fetched again and again, but the table is held once, not once per
    // attempt.
    EXPECT_EQ(r.tasks.size(), 1u);
    EXPECT_TRUE(r.finished);
    // One line for the first attempt and one for each multiple of ten up to 180: 1 + 18 = 19.
    EXPECT_EQ(log_count("OFF1 attempt "), 19u);  // attempts 1, 10, 20 ... 180
}

// Oracle refusing the credentials ends the loop at once with its answer, on the check or on the
// download; asking again for half an hour would not change it.
TEST(DownloadLoop, A401EndsTheLoopAtOnce) {
    for (const char* path : {"SetupOfferingCSVExportProcess/", "/enclosure/FileContent"}) {
        SCOPED_TRACE(path);
        LoopHarness h;
        h.s.oracle.set_offering_package("OFF1", manifest_package({"T"}, {{"T.csv", "A\n1\n"}}));
        const OfferingExportState record = h.s.started_export("OFF1");
        // Starting the export made requests of its own; they are dropped so that the count at the
        // end covers the loop alone.
        h.s.oracle.clear_requests();
        // The download path extends the check path: a refused check refuses both.
        h.s.oracle.script({"GET", path, 401, R"({"title":"Unauthorized"})", "application/json", 0, -1});

        orch::offering_download_loop(h.run, record, 0, {});

        const orch::DownloadResults r = h.run.results->copy();
        ASSERT_EQ(r.errors.size(), 1u);
        // The two messages tell which call was refused. The 24 bytes are the length of the
        // scripted body, {"title":"Unauthorized"}, so changing that body changes the expected
        // text.
        EXPECT_EQ(r.errors[0], std::string(path).starts_with("/enclosure")
                                   ? "OFF1: HTTP 401 / 24 bytes"
                                   : "OFF1: HTTP 401 checking process status for OFF1");
        // A refused offering yields no table but is still listed as finished, and the run still
        // ends.
        EXPECT_TRUE(r.tasks.empty());
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.finished_offerings, std::vector<std::string>{"OFF1"});
        // Unlike the 500 answers of the back-off test, a 401 is not repeated within the call, so
        // two requests are the most one attempt can make.
        EXPECT_LE(h.s.oracle.requests().size(), 2u) << "one check and at most one download";
    }
}

TEST(DownloadLoop, SupersededResumeWritesNothing) {
    LoopHarness h;
    h.s.oracle.set_offering_package("OFF1", manifest_package({"T"}, {{"T.csv", "A\n1\n"}}));
    const OfferingExportState record = h.s.started_export("OFF1");
    // Beginning the same key again outdates the ticket taken in the harness before the loop even
    // starts.
    h.run.generations->begin("k");  // a newer resume of the same project

    orch::offering_download_loop(h.run, record, 0, {});
    EXPECT_TRUE(h.run.results->copy().tasks.empty());
    EXPECT_FALSE(std::filesystem::exists(h.run.folder / "T.csv"));
    // The outdated loop must still report its end, although it publishes nothing; a reader waiting
    // for finished would otherwise wait forever.
    EXPECT_TRUE(h.run.results->copy().finished);
}

// A project with exports in progress, resumed through the launcher.
struct Resume {
    SourceApp s;
    // The exports are pushed in the order OFF1, OFF2, OFF3, which gives their loops the indexes 0,
    // 1 and 2 and so the staggers 727, 2 458 and 4 189 ms. With the default of one poll, each loop
    // is done after its first attempt.
    explicit Resume(tasks::FakeSleeper::Mode mode, int polls_until_complete = 1) : s(mode) {
        s.oracle.set_export_polls_until_complete(polls_until_complete);
        const char* offerings[] = {"OFF1", "OFF2", "OFF3"};
        for (const char* code : offerings) {
            const std::string task = std::string("T_") + code;
            s.oracle.set_offering_package(code, manifest_package({task}, {{task + ".csv", "H\nv\n"}}));
            s.project().offering_exports_in_progress.push_back(s.started_export(code));
        }
        // Forget the requests that started the exports, so that process_requests counts only what
        // the resumed loops send.
        s.oracle.clear_requests();
    }
    // Counts downloads as well as status checks, because the download path contains the process
    // path. One full attempt by each of the three loops therefore gives six.
    std::size_t process_requests() const { return s.oracle.requests_to("SetupOfferingCSVExportProcess").size(); }
};

TEST(ResumedDownloads, LoopsStartStaggeredAndEndInTasks) {
    Resume r(tasks::FakeSleeper::Mode::Instant);
    app::resume_offering_downloads(*r.s.app, kProjectId);
    EXPECT_EQ(r.s.app->status_message->text, "Resuming 3 offering downloads...");
    // The loops only fill the shared results; pumping frames is what applies them to the project
    // and finally clears the job.
    ASSERT_TRUE(r.s.pump([&] { return !r.s.app->jobs.download_job; }));

    std::vector<long> sleeps;
    for (auto d : r.s.fx.sleeper->sleeps()) sleeps.push_back(static_cast<long>(d.count()));
    // The three loops run side by side, so the order in which their sleeps are recorded is not
    // fixed. Sorted, the list is the three staggers followed by the first waits for indexes 0, 1
    // and 2.
    std::sort(sleeps.begin(), sleeps.end());
    EXPECT_EQ(sleeps, (std::vector<long>{727, 2458, 4189, 10'600, 12'000, 13'400}));

    const Project& p = r.s.project();
    std::vector<std::string> codes = codes_of(p);
    std::sort(codes.begin(), codes.end());  // in the order the downloads finished
    EXPECT_EQ(codes, (std::vector<std::string>{"T_OFF1", "T_OFF2", "T_OFF3"}));
    for (const TaskState& t : p.task_states) {
        EXPECT_EQ(t.import_status.kind, ImportStatus::Kind::Exported);
        EXPECT_EQ(t.csv_rows, (CsvRows{{"v"}}));
        // Recovers the offering code from the task code: "T_OFF1" cut at position 3 is "FF1", and
        // the leading "O" makes it "OFF1".
        EXPECT_EQ(t.module, "O" + t.task_code.substr(3));
    }
    EXPECT_TRUE(p.offering_exports_in_progress.empty());
    EXPECT_EQ(p.export_folder, r.s.data_folder().string());
    EXPECT_FALSE(r.s.app->jobs.download_cancel);
    EXPECT_FALSE(r.s.app->jobs.download_export_records);
    EXPECT_EQ(r.s.app->status_message->text, "3 tasks loaded");
    EXPECT_FALSE(r.s.app->jobs.name_fetch_jobs.empty());  // names of the new tasks are asked for
}

// Manual mode holds every loop in its sleep until the test moves the clock, so Cancel can be
// raised at a known point. The six requests of the second case are one check and one download from
// each of the three loops during attempt 1.
TEST(ResumedDownloads, CancelStopsEachLoopAtItsNextCheck) {
    struct Case {
        const char* name;
        bool run_before_cancel;  // one attempt made before Cancel
        std::uint32_t stopped_at;
        std::size_t requests;  // status checks and downloads made before stopping
    } cases[] = {
        {"raised during the stagger: stops before the first wait", false, 1, 0},
        {"raised during the second wait: stops after it", true, 2, 6},
    };
    for (const Case& c : cases) {
        // The log is shared between the cases, and the counts below must not include lines from
        // the case before.
        clear_log();
        Resume r(tasks::FakeSleeper::Mode::Manual, 1'000'000);
        app::resume_offering_downloads(*r.s.app, kProjectId);
        // Three loops asleep and three sleeps recorded in all: each is in its stagger. Waiting for
        // this before moving the clock makes sure that no loop is still on its way into the sleep.
        ASSERT_TRUE(r.s.wait_sleeping(3, 3));
        if (c.run_before_cancel) {
            r.s.fx.clock->advance(milliseconds(8'000));  // past every stagger
            ASSERT_TRUE(r.s.wait_sleeping(3, 6));
            // The first waits are 10 600, 12 000 and 13 400 ms, so 14 000 ends all three. The nine
            // sleeps expected next are three staggers, three first waits and three second waits.
            r.s.fx.clock->advance(milliseconds(14'000));  // past every first wait
            ASSERT_TRUE(r.s.wait_sleeping(3, 9));
        }
        EXPECT_EQ(r.process_requests(), c.requests) << c.name;
        const std::size_t sleeps_before = r.s.fx.sleeper->sleeps().size();
        EXPECT_TRUE(app::cancel_offering_downloads(*r.s.app));
        EXPECT_EQ(r.s.app->status_message->text, "Cancelling download...");
        // Longer than any stagger or wait still pending. The loops have to wake before they can
        // see the cancel flag.
        r.s.fx.clock->advance(milliseconds(60'000));
        ASSERT_TRUE(r.s.pump([&] { return !r.s.app->jobs.download_job; })) << c.name;

        EXPECT_EQ(r.process_requests(), c.requests) << c.name;
        EXPECT_EQ(r.s.fx.sleeper->sleeps().size(), sleeps_before) << c.name;  // no loop waits again
        EXPECT_EQ(log_count("cancelled by user at attempt " + std::to_string(c.stopped_at)), 3u) << c.name;
        EXPECT_TRUE(log_has("All 3 resumed offerings completed")) << c.name;
        EXPECT_FALSE(log_has("timed out")) << c.name;
        // Cancelling gives the exports up: they leave the list just as completed ones do, so
        // nothing remains to be resumed.
        EXPECT_TRUE(r.s.project().offering_exports_in_progress.empty()) << c.name;
        EXPECT_FALSE(r.s.app->jobs.download_cancel) << c.name;
        // With the job gone there is no flag left to raise, and the call reports that by returning
        // false.
        EXPECT_FALSE(app::cancel_offering_downloads(*r.s.app)) << c.name;
    }
}

// The frame's side, fed with downloaded entries.
void give_downloads(App& app, std::vector<orch::DownloadedTask> tasks, const std::string& folder) {
    // Builds a job that has already ended, without any loop behind it, so
    // collect_offering_downloads can be called directly and its effect checked after a single
    // frame. Tests that need the job to outlive that frame set finished back to false.
    auto results = std::make_shared<orch::Guarded<orch::DownloadResults>>();
    results->with([&](orch::DownloadResults& r) {
        r.publish(std::move(tasks));
        r.total = r.done = 1;
        r.finished = true;
        r.finished_offerings = {"OFF1"};
    });
    app.jobs.download_job = orch::DownloadJob{.project_id = kProjectId, .results = results, .folder = folder};
}

orch::DownloadedTask downloaded(const std::string& code, const std::string& csv) {
    // Fills both the raw bytes and the parsed table, as the frame compares the former and the
    // project holds the latter. The text must be valid CSV, since the parse result is used without
    // a check.
    orch::DownloadedTask d{code, code + " from package", "OFF1", ByteString(csv.begin(), csv.end())};
    auto table = parse_csv_bytes(csv);
    d.csv_headers = table->csv_headers;
    d.csv_rows = table->csv_rows;
    return d;
}

std::string read_text(const std::filesystem::path& path) {
    // Binary mode keeps line endings as written, so the comparison is byte for byte. A missing
    // file reads as an empty string; comparing with non-empty text therefore also proves that the
    // file exists.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The decision to replace rests on the bytes, not on their number: "A\n1\n" and "A\n2\n" are both
// four bytes long. Equal data leaves status, functional area and disk untouched.
TEST(ResumedDownloadsApply, SameLengthIsNotSameData) {
    struct Case {
        const char* name;
        std::string held;
        std::string downloaded;
        bool replaced;
    } cases[] = {
        {"equal bytes: unchanged", "A\n1\n", "A\n1\n", false},
        {"same length, other bytes: replaced", "A\n1\n", "A\n2\n", true},
    };
    for (const Case& c : cases) {
        SourceApp s;
        const auto folder = s.data_folder();
        std::filesystem::create_directories(folder);
        TaskState t;
        t.task_code = "T1";
        t.task_name = "Kept name";
        t.csv_raw = ByteString(c.held.begin(), c.held.end());
        s.project().task_states = {t};
        // The area is linked to the offering the download came from, so a replaced task can pick
        // up FA7 through OFF1.
        s.project().functional_areas = {area("FA7", "OFF1")};
        give_downloads(*s.app, {downloaded("T1", c.downloaded)}, folder.string());

        app::collect_offering_downloads(*s.app);
        const TaskState& after = s.project().task_states.at(0);
        EXPECT_EQ(after.csv_raw, ByteString(c.downloaded.begin(), c.downloaded.end())) << c.name;
        EXPECT_EQ(after.import_status.kind == ImportStatus::Kind::Exported, c.replaced) << c.name;
        EXPECT_EQ(after.functional_area_code == std::optional<std::string>("FA7"), c.replaced) << c.name;
        EXPECT_EQ(std::filesystem::exists(folder / "T1.csv"), c.replaced) << c.name;
        // The download carries the name "T1 from package", but a name the project already has wins
        // over it.
        EXPECT_EQ(after.task_name, "Kept name") << c.name;
        EXPECT_FALSE(s.app->jobs.download_job) << c.name;
        // An unchanged table counts as loaded too, so the message is the same in both cases.
        EXPECT_EQ(s.app->status_message->text, "1 task loaded") << c.name;
    }
}

TEST(ResumedDownloadsApply, EditedCopyIsSetAsideBeforeReplacement) {
    SourceApp s;
    const auto folder = s.data_folder();
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "T1.edited.csv", std::ios::binary) << "A\nmy edit\n";
    TaskState t;
    t.task_code = "T1";
    // Differs from the downloaded bytes, which is what makes this a replacement and so requires
    // the edit to be set aside.
    t.csv_raw = ByteString{'o', 'l', 'd'};
    s.project().task_states = {t};
    give_downloads(*s.app, {downloaded("T1", "A\nnew\n"), downloaded("T2", "B\nx\n")}, folder.string());
    // Keeps the job open, so that the closing "tasks loaded" message does not overwrite the notice
    // about the moved edits, which is checked below.
    s.app->jobs.download_job->results->with([](orch::DownloadResults& r) { r.finished = false; });

    app::collect_offering_downloads(*s.app);

    EXPECT_FALSE(std::filesystem::exists(folder / "T1.edited.csv"));
    EXPECT_EQ(read_text(folder / "T1.csv"), "A\nnew\n");
    std::vector<std::filesystem::path> kept;
    for (const auto& entry : std::filesystem::directory_iterator(folder / ".previous")) kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u);
    // A prefix test: rfind starting at position 0 can match only at the beginning. The rest of the
    // folder name is left open.
    EXPECT_EQ(kept[0].filename().string().rfind("T1-", 0), 0u);
    EXPECT_EQ(read_text(kept[0] / "T1.edited.csv"), "A\nmy edit\n");
    EXPECT_TRUE(log_has("[WARN] Resumed download replaces the data of T1: the earlier edits were moved to " +
                        kept[0].string()));
    // The new task has no earlier work: it is only added.
    ASSERT_EQ(codes_of(s.project()), (std::vector<std::string>{"T1", "T2"}));
    EXPECT_EQ(s.project().task_states[1].task_name, "T2 from package");
    ASSERT_TRUE(s.app->status_message);
    EXPECT_NE(s.app->status_message->text.find(kept[0].string()), std::string::npos);
    EXPECT_EQ(s.app->status_message->kind, StatusKind::Info);
    EXPECT_TRUE(s.app->jobs.download_job);  // not finished yet
}

// The results are marked finished from the start, yet the job must survive the first frame because
// two errors are still unread. Frame one takes OFF0 to OFF9 and shows the last of them; frame two
// takes OFF10 and OFF11 and then closes the job.
TEST(ResumedDownloadsApply, ErrorsAreShownTenPerFrame) {
    SourceApp s;
    give_downloads(*s.app, {}, s.data_folder().string());
    s.app->jobs.download_job->results->with([](orch::DownloadResults& r) {
        for (int i = 0; i < 12; ++i)
            r.errors.push_back("OFF" + std::to_string(i) + ": timed out after 180 attempts (30 min)");
    });
    app::collect_offering_downloads(*s.app);
    EXPECT_EQ(s.app->status_message->text, "Load error: OFF9: timed out after 180 attempts (30 min)");
    EXPECT_TRUE(s.app->jobs.download_job);
    app::collect_offering_downloads(*s.app);
    EXPECT_EQ(s.app->status_message->text, "0 tasks loaded");
    EXPECT_EQ(s.app->status_message->kind, StatusKind::Error) << "every offering timed out";
    // Each error is logged once across both frames, even though the status line shows only the
    // latest.
    EXPECT_EQ(log_count("[WARN] Task load error: OFF"), 12u);
}

// A newer download of a file the frame already applied replaces its entry where it stands: the
// frame, which takes entries by task code, misses none of the others.
TEST(ResumedDownloadsApply, ANewerDownloadNeverHidesAnotherTable) {
    SourceApp s;
    const auto folder = s.data_folder();
    std::filesystem::create_directories(folder);
    give_downloads(*s.app, {downloaded("T1", "A\nfirst\n")}, folder.string());
    // Without this the first collect would close the job, and the second publish below would have
    // no results to write to.
    s.app->jobs.download_job->results->with([](orch::DownloadResults& r) { r.finished = false; });
    app::collect_offering_downloads(*s.app);
    ASSERT_EQ(codes_of(s.project()), std::vector<std::string>{"T1"});

    s.app->jobs.download_job->results->with([](orch::DownloadResults& r) {
        // T1 keeps its place at the front and T2 is added behind it, whatever their order in this
        // call. A reader that only remembered having taken one entry would then miss the new T1
        // data.
        r.publish({downloaded("T2", "B\nx\n"), downloaded("T1", "A\nsecond\n")});
        r.finished = true;
    });
    app::collect_offering_downloads(*s.app);
    ASSERT_EQ(codes_of(s.project()), (std::vector<std::string>{"T1", "T2"}));
    EXPECT_EQ(read_text(folder / "T1.csv"), "A\nsecond\n");
    EXPECT_EQ(read_text(folder / "T2.csv"), "B\nx\n");
    EXPECT_FALSE(s.app->jobs.download_job);
    // T1 was applied twice but is counted once.
    EXPECT_EQ(s.app->status_message->text, "2 tasks loaded");
    EXPECT_EQ(s.app->status_message->kind, StatusKind::Success);
}

// The downloads write only into the folder of the project they belong to, and the task files
// only once the user's edits are safe: a refused set-aside leaves the old files as they were.
TEST(ResumedDownloads, WriteOnlyTheirProjectsFolderAndNeverBesideAnEdit) {
    Resume r(tasks::FakeSleeper::Mode::Instant);
    const auto folder = r.s.data_folder();
    std::filesystem::create_directories(folder);
    r.s.project().export_folder = folder.string();
    std::ofstream(folder / "T_OFF1.edited.csv", std::ios::binary) << "H\nmine\n";
    // An ordinary file under this name keeps the set-aside folder from being created, which forces
    // the refusal for T_OFF1. The other two tasks have no edits and need no such folder.
    std::ofstream(folder / ".previous") << "a file where the set-aside folder would go";
    // Another project whose data load starts after the resume.
    Project other;
    other.id = kProjectId + 1;
    other.name = "Other";
    other.source_connection_id = kSourceId;
    TaskState waiting;
    waiting.task_code = "W1";
    other.task_states = {waiting};
    r.s.app->projects.push_back(other);

    app::resume_offering_downloads(*r.s.app, kProjectId);
    // The second project's load runs while the downloads are under way, so any mix-up over the
    // current folder would show as files in the wrong place.
    app::start_task_load_batch(*r.s.app, kProjectId + 1, std::nullopt);
    ASSERT_TRUE(r.s.app->jobs.load_job);
    ASSERT_TRUE(r.s.pump([&] { return !r.s.app->jobs.download_job; }));

    const auto other_folder = r.s.fx.dir.path / "tolvane" / "csv_exports" / "Other";
    for (const char* code : {"T_OFF2", "T_OFF3"}) {
        EXPECT_EQ(read_text(folder / (std::string(code) + ".csv")), "H\nv\n") << code;
        EXPECT_FALSE(std::filesystem::exists(other_folder / (std::string(code) + ".csv"))) << code;
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "T_OFF1.csv")) << "the new source beside the old edit";
    EXPECT_EQ(read_text(folder / "T_OFF1.edited.csv"), "H\nmine\n");
    std::vector<std::string> codes = codes_of(r.s.project());
    std::sort(codes.begin(), codes.end());  // in the order the downloads finished
    // T_OFF1 is left out of the project as well as off the disk, so the two stay in step.
    EXPECT_EQ(codes, (std::vector<std::string>{"T_OFF2", "T_OFF3"}));
    EXPECT_NE(r.s.app->status_message->kind, StatusKind::Success);
    // The pump waited only for the downloads; the other project's load may still be running and
    // has to stop before the fixture is destroyed.
    r.s.app->runtime->shutdown();
}

}  // namespace
}  // namespace tolvane::testing
