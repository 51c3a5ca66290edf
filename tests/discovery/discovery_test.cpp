// Task discovery: targets, the export limit, the cached package, stored and persisted results, the
// time-out, and the merge into the project's task list.
#include <fstream>

#include "discovery_test_support.h"
#include "support/transient_faults.h"
#include "tasks/orchestrator/discovery.h"

namespace tolvane::testing {
namespace {

namespace orch = tasks::orchestrator;
using Targets = std::vector<orch::DiscoveryTarget>;

// In the first case just FA1 has a parent among the offerings, so it is the one target and OFF2
// gets none of its own. The whole-offering fallback starts when no area matches at all, and "off1"
// does not match "OFF1": codes are compared by case.
TEST(DiscoveryTargets, AreasUnderKnownOfferingsElseWholeOfferings) {
    struct Case {
        const char* name;
        std::vector<Offering> offerings;
        std::vector<FunctionalArea> areas;
        Targets expected;
        bool fallback_warned;
    } cases[] = {
        {"areas under offerings",
         {offering("OFF1"), offering("OFF2")},
         {area("FA1", "OFF1"), area("FA2", "OFF3"), area("FA3", std::nullopt)},
         {{"OFF1", "FA1"}},
         false},
        {"no area matches: every offering whole",
         {offering("OFF1"), offering("OFF2")},
         {area("FA2", "OFF3"), area("FA4", "off1")},
         {{"OFF1", std::nullopt}, {"OFF2", std::nullopt}},
         true},
        {"no offerings", {}, {area("FA1", "OFF1")}, {}, false},
    };
    for (const Case& c : cases) {
        // The log outlives a case, so without this the second case's warning would be counted
        // against the third, which expects none.
        clear_log();
        Project p;
        p.offerings = c.offerings;
        p.functional_areas = c.areas;
        EXPECT_EQ(orch::discovery_targets(p), c.expected) << c.name;
        EXPECT_EQ(log_has("falling back to per-offering discovery"), c.fallback_warned) << c.name;
    }
    // The bar stays when there is no area. These strings are the keys of discovery_done, which the
    // tests below read and fill.
    EXPECT_EQ(orch::discovery_key("OFF1", std::nullopt), "OFF1|");
    EXPECT_EQ(orch::discovery_key("OFF1", "FA1"), "OFF1|FA1");
}

TEST(DiscoveryRun, NeverMoreThanTwentyExportsInFlight) {
    // Under the Manual sleeper a job stays in its wait until the test moves the clock, which holds
    // the exports in flight long enough to count them.
    SourceApp s(tasks::FakeSleeper::Mode::Manual);
    s.oracle.set_offering_package("OFF1", manifest_package({"T1"}));
    s.project().offerings = {offering("OFF1")};
    // One target per area makes 25, five more than the limit.
    for (int i = 0; i < 25; ++i) s.project().functional_areas.push_back(area("FA" + std::to_string(i), "OFF1"));

    app::start_discovery(*s.app, kProjectId);
    // Twenty jobs hold their permits while they wait for their exports; five wait for a permit.
    ASSERT_TRUE(s.wait_sleeping(20));
    EXPECT_EQ(s.oracle.exports_in_flight(), 20);
    // One interval wakes the first twenty. The five that then get permits begin waits of their
    // own, so the pump below goes on advancing the clock; with a single step they would sleep
    // until the bound ran out.
    s.fx.clock->advance(orch::kDiscoveryCheckInterval);
    ASSERT_TRUE(s.pump([&] { return !s.app->jobs.discovery_job; }, "the discovery to end",
                       Bound::within(std::chrono::seconds(20)).advancing(s.fx.clock, orch::kDiscoveryCheckInterval)));
    // The count at one moment was 20; the highest count over the whole run shows that the last
    // five did not start beside the others.
    EXPECT_EQ(s.oracle.max_exports_in_flight(), 20);
    EXPECT_EQ(s.oracle.exports_in_flight(), 0);
    // Results are stored per target but tasks are merged by code: 25 targets that each name T1
    // leave 25 entries and a single task.
    EXPECT_EQ(s.project().discovery_done.size(), 25u);
    EXPECT_EQ(codes_of(s.project()), std::vector<std::string>{"T1"});
}

TEST(DiscoveryRun, CachedPackageServesItsOfferingWithoutRequest) {
    SourceApp s;
    std::vector<std::string> twelve;
    for (int i = 1; i <= 12; ++i) twelve.push_back("C" + std::to_string(i));
    std::filesystem::create_directories(s.data_folder());
    {
        // The inner scope closes the stream, so the package is completely on disk before discovery
        // looks for it. It is found by the offering's code as file name in the project's export
        // folder.
        std::ofstream zip(s.data_folder() / "OFF1.zip", std::ios::binary);
        zip << manifest_package(twelve);
    }
    s.oracle.set_offering_package("OFF2", manifest_package({"X1"}));
    s.project().export_folder = s.data_folder().string();
    s.project().offerings = {offering("OFF1"), offering("OFF2")};  // no areas: whole offerings

    app::start_discovery(*s.app, kProjectId);
    ASSERT_TRUE(s.pump([&] { return !s.app->jobs.discovery_job; }));

    // The offering code can stand in the path or in the body of a request, so both are searched.
    for (const auto& r : s.oracle.requests_to("setupOfferingCSVExports")) {
        EXPECT_EQ(r.path.find("OFF1"), std::string::npos) << r.target;
        EXPECT_EQ(r.body.find("OFF1"), std::string::npos) << r.body;
    }
    EXPECT_EQ(s.project().discovery_done.at("OFF1|"), twelve);
    EXPECT_EQ(s.project().discovery_done.at("OFF2|"), std::vector<std::string>{"X1"});
    // Twelve tasks from the cached package and one from the exported OFF2.
    EXPECT_EQ(s.project().task_states.size(), 13u);
    EXPECT_TRUE(log_has("Discovery OFF1: 12 tasks from cached ZIP"));
}

TEST(DiscoveryRun, StoredResultsServeTargetsAtOnce) {
    SourceApp s;
    Project& p = s.project();
    p.offerings = {offering("OFF1")};
    p.functional_areas = {area("FA1", "OFF1"), area("FA2", "OFF1"), area("FA3", "OFF1")};
    // FA2's empty list is a result too: it means the target was exported and named no task. It
    // therefore counts among the three served targets and is not exported again.
    p.discovery_done = {{"OFF1|FA1", {"A", "B"}}, {"OFF1|FA2", {}}, {"OFF1|FA3", {"B", "C"}}};

    app::start_discovery(*s.app, kProjectId);
    ASSERT_TRUE(s.app->jobs.discovery_job);
    // No frame has run yet, so the run must already be complete when start_discovery returns.
    const auto results = s.app->jobs.discovery_job->results->copy();
    EXPECT_TRUE(results.finished);
    EXPECT_EQ(results.done, 3u);
    // Two codes from FA1, none from FA2 and two from FA3. B is still in here twice; the merge in
    // the frame reduces the list to A, B, C.
    ASSERT_EQ(results.found.size(), 4u);
    // The stored results are bare codes, so a task served from them has no sequence to show.
    for (const auto& d : results.found) EXPECT_FALSE(d.sequence);
    EXPECT_TRUE(log_has("Discovery: 3/3 targets served from persisted results, 0 to export"));

    s.frame();
    EXPECT_FALSE(s.app->jobs.discovery_job);
    EXPECT_EQ(codes_of(s.project()), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_TRUE(s.oracle.requests_to("setupOfferingCSVExports").empty());

    // Forgetting the stored results exports every target again (the job may already be under
    // way: what it asks of Oracle shows it, not how far it got).
    app::rediscover_tasks(*s.app, kProjectId);
    EXPECT_TRUE(s.project().discovery_done.empty());
    ASSERT_TRUE(s.app->jobs.discovery_job);
    // The results are shared with the job and watched directly. No frame runs here, so nothing
    // collects the job while the test waits.
    const auto job_results = s.app->jobs.discovery_job->results;
    ASSERT_TRUE(wait_until("the job to finish", [&] { return job_results->copy().finished; }));
    EXPECT_FALSE(s.oracle.requests_to("setupOfferingCSVExports").empty());
}

TEST(DiscoveryRun, PersistedExportIsResumedOnlyWhenUsable) {
    // The two counts tell the paths apart. A resumed export that is complete needs no POST and no
    // wait; a new one needs one POST and one wait before its first check. In the last row, N
    // failing attempts have N-1 back-offs between them, and the wait before the next check makes
    // N.
    struct Case {
        const char* name;
        bool known_process;  // a ProcessId the source still has, completed
        std::int64_t process_id;
        bool with_url;
        std::size_t posts;
        std::size_t waits;
        int check_failures = 0;  // 500 answers to the first checks
    } cases[] = {
        {"completed persisted export: downloaded at once", true, 0, true, 0, 0},
        {"ProcessId 0: new export without a check", false, 0, true, 1, 1},
        {"negative ProcessId", false, -4, true, 1, 1},
        {"empty download URL", false, 300000000001, false, 1, 1},
        {"process Oracle no longer knows: new export after the check", false, 300000000077, true, 1, 1},
        {"check failing through its retries: the export is polled again, never started twice", true, 0, true, 0,
         // the check's own back-offs, then one wait before the next check
         oracle::kIdempotentAttempts, oracle::kIdempotentAttempts},
    };
    for (const Case& c : cases) {
        SourceApp s;
        s.oracle.set_offering_package("OFF1", manifest_package({"T1"}));
        std::int64_t pid = c.process_id;
        std::string url;
        // The export is really started on the fake source, so that its id and download URL are
        // ones the source will answer for.
        if (c.known_process) {
            const OfferingExportState started = s.started_export("OFF1", "FA1");
            pid = started.process_id;
            url = started.dl_url;
        }
        // A filled URL leaves the ProcessId as the one thing wrong with the record; otherwise the
        // row would be refused for its empty URL instead.
        if (c.with_url && url.empty()) url = s.oracle.base_url() + "stale";
        s.project().offerings = {offering("OFF1")};
        s.project().functional_areas = {area("FA1", "OFF1")};
        s.project().discovery_exports_in_progress = {{"OFF1", "FA1", pid, url, "2024-01-01 00:00:00"}};
        // started_export has already posted once. Without this, that POST would be counted as one
        // made by the discovery.
        s.oracle.clear_requests();
        // The scripted 500s are as many as the attempts of one check, so the first check fails
        // completely and the next one gets the source's real answer.
        if (c.check_failures > 0)
            s.oracle.script(
                {"GET", "SetupOfferingCSVExportProcess/", 500, "{}", "application/json", 0, c.check_failures});

        app::start_discovery(*s.app, kProjectId);
        ASSERT_TRUE(s.pump([&] { return !s.app->jobs.discovery_job; })) << c.name;
        std::size_t posts = 0;
        // Downloads are GETs under the same path, so the method is compared; each POST adds 1.
        for (const auto& r : s.oracle.requests_to("setupOfferingCSVExports")) posts += r.method == "POST";
        EXPECT_EQ(posts, c.posts) << c.name;
        EXPECT_EQ(s.fx.sleeper->sleeps().size(), c.waits) << c.name;
        EXPECT_EQ(codes_of(s.project()), std::vector<std::string>{"T1"}) << c.name;
        // This picks ProcessId 0, the negative one and the empty URL, which are refused from the
        // record alone. The process Oracle no longer knows also ends in one POST, but a check
        // comes before it, so that row is left out.
        if (c.posts == 1 && (c.process_id <= 0 || !c.with_url)) {
            // The first request of the target is the new export, not a check of the old one.
            ASSERT_FALSE(s.oracle.requests().empty());
            EXPECT_EQ(s.oracle.requests().front().method, "POST") << c.name;
        }
    }
}

// Oracle refusing the credentials when asked about the persisted export ends the target with its
// answer: no new export is posted.
TEST(DiscoveryRun, A401OnThePersistedExportStartsNoOther) {
    SourceApp s;
    s.oracle.set_offering_package("OFF1", manifest_package({"T1"}));
    const OfferingExportState started = s.started_export("OFF1", "FA1");
    s.project().offerings = {offering("OFF1")};
    s.project().functional_areas = {area("FA1", "OFF1")};
    s.project().discovery_exports_in_progress = {
        {"OFF1", "FA1", started.process_id, started.dl_url, "2024-01-01 00:00:00"}};
    // Clears away the requests that started the export, so that the count of 1 below covers the
    // discovery alone.
    s.oracle.clear_requests();
    s.oracle.script({"GET", "SetupOfferingCSVExportProcess/", 401, R"({"title":"no"})", "application/json", 0, -1});

    app::start_discovery(*s.app, kProjectId);
    ASSERT_TRUE(s.pump([&] { return !s.app->jobs.discovery_job; }));
    EXPECT_EQ(posts_to(s.oracle, "/setupOfferingCSVExports"), 0u);
    // A 401 is final at the first answer, unlike the 500s of the test above, which are tried
    // again.
    EXPECT_EQ(s.oracle.requests().size(), 1u);
    EXPECT_EQ(s.app->status_message->text, "Discovery found no tasks (1 error) \u2014 existing list kept");
    EXPECT_TRUE(log_has("failed \u2014 HTTP 401 checking process status for OFF1"));
}

TEST(DiscoveryRun, ExportThatNeverCompletesTimesOutAfter180Checks) {
    SourceApp s;
    s.oracle.set_offering_package("OFF1", manifest_package({"T1"}));
    // Far more polls than the 180 checks a target gets, so the export stays unfinished for the
    // whole run.
    s.oracle.set_export_polls_until_complete(1'000'000);
    s.project().offerings = {offering("OFF1")};
    s.project().functional_areas = {area("FA1", "OFF1")};
    // An older task is put in the list so that its survival after the failed run can be seen.
    s.project().task_states = {TaskState{.task_code = "OLD"}};

    app::start_discovery(*s.app, kProjectId);
    ASSERT_TRUE(s.pump([&] { return !s.app->jobs.discovery_job; }));

    const auto sleeps = s.fx.sleeper->sleeps();
    EXPECT_EQ(sleeps.size(), 180u);
    // The waits between checks keep one length; they do not grow like back-offs.
    for (auto d : sleeps) EXPECT_EQ(d, orch::kDiscoveryCheckInterval);
    // Thirty lines over 180 waits is one for every sixth wait. With 30 minutes elapsed in all,
    // that fits a line a minute and a check every ten seconds.
    EXPECT_EQ(log_count("still running on Oracle"), 30u);
    EXPECT_TRUE(log_has("ProcessId=300000000001 still running on Oracle (30 min elapsed)"));
    EXPECT_TRUE(log_has("[WARN] Discovery OFF1 (Some(\"FA1\")): failed \u2014 export OFF1 (Some(\"FA1\")) timed out"));
    // No outcome, no persisted export; the list is kept.
    EXPECT_TRUE(s.project().discovery_done.empty());
    // With the timed-out export's handle gone, a later run has nothing to resume for this target
    // and has to start a new export.
    EXPECT_TRUE(s.project().discovery_exports_in_progress.empty());
    EXPECT_EQ(codes_of(s.project()), std::vector<std::string>{"OLD"});
    EXPECT_EQ(s.app->status_message->text, "Discovery found no tasks (1 error) \u2014 existing list kept");
}

TEST(DiscoveryRun, NoOfferingsIsRefusedAfterThePrefill) {
    SourceApp s;
    // K1 exists in this second project alone, so finding it in the first one proves that the
    // prefill copied it over.
    Project other;
    other.id = 2;
    other.task_states = {TaskState{.task_code = "K1", .task_name = "Known"}};
    s.app->projects.push_back(other);

    app::start_discovery(*s.app, kProjectId);
    // The refusal comes after the prefill and does not undo it. The copied list stays marked
    // provisional, because no discovery has confirmed it.
    EXPECT_FALSE(s.app->jobs.discovery_job);
    EXPECT_EQ(s.app->status_message->text, "No offerings to discover \u2014 load offerings first");
    EXPECT_EQ(codes_of(s.project()), std::vector<std::string>{"K1"});  // prefilled first
    EXPECT_TRUE(s.project().task_list_provisional);
}

// A task of two offerings takes its module and sequence from the first launched target, and the
// list follows the launch order, whichever target finishes first.
TEST(DiscoveryRun, ATaskOfTwoOfferingsFollowsTheLaunchOrderNotTheFinishingOrder) {
    // Each offering is made the slow one in turn, so both finishing orders are tried against the
    // same expected list.
    for (const char* slow : {"OFF1", "OFF2"}) {
        SCOPED_TRACE(slow);
        SourceApp s;
        // SHARED is first in OFF1's manifest and second in OFF2's, giving it sequence 10 or 20.
        // The sequence checked below therefore tells which target won.
        s.oracle.set_offering_package("OFF1", manifest_package({"SHARED", "A1"}));
        s.oracle.set_offering_package("OFF2", manifest_package({"B1", "SHARED"}));
        ScriptedAnswer late;
        late.method = "GET";
        late.path_contains = std::string("/setupOfferingCSVExports/") + slow + "/";
        late.delay_ms = 400;
        // The source's own answer still goes out, just later, so the slow target ends with its
        // normal tasks rather than an error.
        late.pass_through = true;
        late.times = -1;
        s.oracle.script(late);
        s.project().offerings = {offering("OFF1"), offering("OFF2")};  // no areas: whole offerings

        app::start_discovery(*s.app, kProjectId);
        ASSERT_TRUE(s.pump([&] { return !s.app->jobs.discovery_job; }));
        const Project& p = s.project();
        // OFF1 was launched first and gives SHARED and A1; of OFF2's tasks B1 is added, and its
        // SHARED is already there.
        EXPECT_EQ(codes_of(p), (std::vector<std::string>{"SHARED", "A1", "B1"}));
        ASSERT_FALSE(p.task_states.empty());
        EXPECT_EQ(p.task_states[0].module, "OFF1");
        EXPECT_EQ(p.task_states[0].sequence, 10u);
    }
}

// The frame's merge, fed with a run's results.
void give_run(App& app, std::vector<orch::DiscoveredTask> found, std::size_t errors, bool finished = true) {
    // No worker runs behind this job. The results are filled by hand, so collect_discovery meets
    // the run in exactly the wanted state: 1 of 2 targets done when unfinished, 2 of 2 when
    // finished. The error count decides whether a finished run that found tasks is merged as
    // partial or complete.
    auto results = std::make_shared<orch::Guarded<orch::DiscoveryResults>>();
    results->with([&](orch::DiscoveryResults& r) {
        r.found = std::move(found);
        r.errors.assign(errors, "OFF1: failed");
        r.total = 2;
        r.done = finished ? 2 : 1;
        r.finished = finished;
    });
    auto progress = std::make_shared<tasks::JobProgress>(2);
    app.jobs.discovery_job = orch::DiscoveryJob{kProjectId, results, progress};
}

TaskState task(std::string code) {
    TaskState t;
    t.task_code = code;
    // The name differs from the code on purpose: a task named by its own code counts as one whose
    // name is still to be looked up.
    t.task_name = code + " name";
    return t;
}

TEST(DiscoveryMerge, RunningRunIsMirroredIntoTheProject) {
    SourceApp s;
    give_run(*s.app, {}, 0, /*finished=*/false);
    // FA2 is still exporting while FA1, added next, has its outcome. One frame has to carry both
    // kinds of progress into the project.
    s.app->jobs.discovery_export_records =
        orch::make_export_records<DiscoveryExportState>({{"OFF1", "FA2", 42, "u", "2024-01-01 00:00:00"}});
    s.app->jobs.discovery_job->results->with([](orch::DiscoveryResults& r) {
        r.outcomes.push_back({"OFF1", {"A", "B"}, std::string("FA1")});
    });

    app::collect_discovery(*s.app);
    // Mirroring does not end the job; it stays until its results say finished.
    EXPECT_TRUE(s.app->jobs.discovery_job);
    EXPECT_EQ(s.project().discovery_done.at("OFF1|FA1"), (std::vector<std::string>{"A", "B"}));
    ASSERT_EQ(s.project().discovery_exports_in_progress.size(), 1u);
    EXPECT_EQ(s.project().discovery_exports_in_progress[0].process_id, 42);
    // Outcomes are taken out of the shared results as they are stored, so the next frame does not
    // handle them again.
    EXPECT_TRUE(s.app->jobs.discovery_job->results->copy().outcomes.empty());
    // Without the dirty mark the mirrored progress would stay in memory and be lost to a restart.
    EXPECT_TRUE(s.app->settings_dirty);
}

// Closing the program stops a discovery waiting on its export; the export stays named, so that
// the next start polls it again.
TEST(DiscoveryRun, ClosingKeepsTheExportOfATargetStillRunning) {
    // The Manual sleeper holds the job in its wait, so the shutdown is sure to meet an export that
    // is still running.
    SourceApp s(tasks::FakeSleeper::Mode::Manual);
    s.oracle.set_offering_package("OFF1", manifest_package({"T1"}));
    s.project().offerings = {offering("OFF1")};
    s.project().functional_areas = {area("FA1", "OFF1")};
    app::start_discovery(*s.app, kProjectId);
    // This wait also saves the export records, which the job needs before it goes on to its first
    // wait.
    ASSERT_TRUE(s.wait_sleeping(1));
    s.app->runtime->shutdown();
    const std::vector<DiscoveryExportState> left = s.app->jobs.discovery_export_records->snapshot();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].offering_code, "OFF1");
    // The id must be a real one: a record with a ProcessId of 0 or less is not resumed but leads
    // to a new export.
    EXPECT_GT(left[0].process_id, 0);
}

// A job that created its export waits for the frame to save it before it polls; with no frame
// to come (the project is gone, or the program closes) it is let go and polls nothing.
TEST(DiscoveryRun, AJobWaitingForItsExportToBeSavedIsLetGo) {
    enum class End { ProjectGone, Closing };
    for (End end : {End::ProjectGone, End::Closing}) {
        SCOPED_TRACE(end == End::ProjectGone ? "project gone" : "closing");
        SourceApp s(tasks::FakeSleeper::Mode::Manual);
        s.oracle.set_offering_package("OFF1", manifest_package({"T1"}));
        s.project().offerings = {offering("OFF1")};
        s.project().functional_areas = {area("FA1", "OFF1")};
        app::start_discovery(*s.app, kProjectId);
        // wait_until runs no frame, unlike pump and wait_sleeping, so the record appears here but
        // nothing saves it.
        ASSERT_TRUE(wait_until("the export's record",
                               [&] { return !s.app->jobs.discovery_export_records->snapshot().empty(); }));
        ASSERT_EQ(posts_to(s.oracle, "/setupOfferingCSVExports"), 1u);
        // That something does not happen cannot be waited for as a condition, so the job gets 50
        // ms of real time in which a wrong poll would show as a sleeping job.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(s.fx.sleeper->waiting(), 0u) << "the job polls an export that is not saved";

        if (end == End::ProjectGone) {
            // With the project removed there is no place to save the record. collect_discovery has
            // to release the job, which then reaches its wait; otherwise it would stay blocked for
            // good.
            s.app->projects.clear();
            app::collect_discovery(*s.app);
            EXPECT_TRUE(s.wait_sleeping(1)) << "the job still waits for a save that cannot come";
        }
        s.app->runtime->shutdown();  // returns only once every job has ended
    }
}

TEST(DiscoveryMerge, PartialRunKeepsEveryTaskAndAddsTheNewOnes) {
    SourceApp s;
    // E is new to the project and its discovered entry carries no name, so the name expected below
    // can come from this cache.
    s.app->settings_manager.settings.task_name_cache["E"]["en"] = "Entity";
    Project& p = s.project();
    p.task_list_provisional = true;
    p.task_states = {task("A"), task("B"), task("C"), task("D")};
    // A gets data and an area of its own, to show which fields of an existing task the merge
    // overwrites and which it leaves.
    p.task_states[0].csv_raw = ByteString{'x'};
    p.task_states[0].functional_area_code = "FA0";

    // B comes twice, and its first entry wins: area FA1 and sequence 5, not FA2 and 9. The single
    // error makes the run partial, so tasks it did not name must not be removed.
    give_run(
        *s.app,
        {{"B", "OFF1", "FA1", 5}, {"E", "OFF1", "FA1", 7}, {"B", "OFF1", "FA2", 9}, {"A", "OFF2", std::nullopt, {}}},
        1);
    app::collect_discovery(*s.app);

    const Project& q = s.project();
    // Found tasks come first in the order they were found (B, E, A), followed by the unnamed C and
    // D in their old order.
    EXPECT_EQ(codes_of(q), (std::vector<std::string>{"B", "E", "A", "C", "D"}));
    EXPECT_EQ(q.task_states[0].module, "OFF1");
    EXPECT_EQ(q.task_states[0].functional_area_code, "FA1");
    EXPECT_EQ(q.task_states[0].sequence, 5u);
    EXPECT_EQ(q.task_states[1].task_name, "Entity");
    EXPECT_TRUE(q.task_states[1].loaded_at);
    EXPECT_EQ(q.task_states[2].csv_raw, ByteString{'x'});  // reused with its data
    EXPECT_EQ(q.task_states[2].module, "OFF2");
    EXPECT_EQ(q.task_states[2].functional_area_code, "FA0");  // the entry has no area
    // A partial run cannot confirm the list, so it stays provisional, and the shared task cache of
    // the environment is not filled from it either.
    EXPECT_TRUE(q.task_list_provisional);
    EXPECT_TRUE(q.data_load_in_progress);
    EXPECT_TRUE(s.app->settings_manager.settings.env_task_cache.empty());
    EXPECT_FALSE(s.app->jobs.discovery_job);
    // The 4 counts found entries, with B in it twice; the 1 added is E.
    EXPECT_EQ(s.app->status_message->text,
              "Partial discovery (1 error): 4 tasks found, 1 added \u2014 nothing removed. Re-run discovery to "
              "confirm the list.");
    EXPECT_EQ(s.app->status_message->kind, StatusKind::Info);
}

TEST(DiscoveryMerge, CompleteRunDropsOnlyTasksWithoutLocalWork) {
    SourceApp s;
    namespace fs = std::filesystem;
    const fs::path folder = s.data_folder();
    // Two forms of data on disk: a folder named after the task, and an edited table beside it. E
    // is found by the discovery but new to the list; F is in the list but not found.
    fs::create_directories(folder / "E");
    std::ofstream(folder / "E" / "BO.csv") << "A\n1\n";
    std::ofstream(folder / "F.edited.csv") << "A\n2\n";
    Project& p = s.project();
    p.export_folder = folder.string();
    p.task_list_provisional = true;
    p.task_states = {task("A"), task("B"), task("C"), task("D"), task("F"), task("G")};
    p.task_states[2].import_status = ImportStatus::importing();  // an upload is running
    p.task_states[2].import_process_id = 77;

    // No errors and finished, so this run is complete and may remove tasks.
    give_run(*s.app, {{"B", "OFF1", "FA1", {}}, {"E", "OFF1", "FA1", {}}}, 0);
    app::collect_discovery(*s.app);

    const Project& q = s.project();
    // B and E were found. C stays for its running upload and F for its edited file, which are the
    // two tasks the log reports as kept; A, D and G have no local work and go.
    EXPECT_EQ(codes_of(q), (std::vector<std::string>{"B", "E", "C", "F"}));
    EXPECT_EQ(q.task_states[1].load_status, LoadStatus::loaded());  // its data is on disk
    EXPECT_TRUE(q.task_states[1].has_csv_data);
    EXPECT_FALSE(q.task_list_provisional);
    EXPECT_TRUE(q.data_load_in_progress);
    // The cache is keyed by the host of the source connection and takes the whole merged list,
    // kept tasks included.
    EXPECT_EQ(s.app->settings_manager.settings.env_task_cache.at("127.0.0.1").size(), 4u);
    EXPECT_TRUE(log_has("Discovery kept 2 tasks"));
    EXPECT_TRUE(s.app->jobs.rescan_progress);  // the merged list's mapping flags are recomputed
    // E has no cached name here, so the merge starts a look-up for it.
    EXPECT_FALSE(s.app->jobs.name_fetch_jobs.empty());
    // The message counts what the discovery found, B and E, with E new; the two kept tasks are not
    // part of it.
    EXPECT_EQ(s.app->status_message->text, "Discovered 2 tasks (1 new, 0 errors). Open a task to load its data.");
}

TEST(DiscoveryMerge, NothingFoundKeepsTheList) {
    SourceApp s;
    s.project().task_states = {task("A")};
    // A leftover record shows that a finished run clears the exports in progress even when it
    // found nothing.
    s.project().discovery_exports_in_progress = {{"OFF1", {}, 1, "u", ""}};
    give_run(*s.app, {}, 12);
    app::collect_discovery(*s.app);
    EXPECT_EQ(codes_of(s.project()), std::vector<std::string>{"A"});
    EXPECT_TRUE(s.project().discovery_exports_in_progress.empty());
    EXPECT_EQ(s.app->status_message->text, "Discovery found no tasks (12 errors) \u2014 existing list kept");
    // An empty result with errors is shown as an error, while a partial run that found tasks is
    // reported as information.
    EXPECT_EQ(s.app->status_message->kind, StatusKind::Error);
}

TEST(DiscoveryMerge, LocalWorkThatADiscoveryMustKeep) {
    testing::TempFolder dir;
    std::filesystem::create_directories(dir.path / "T");
    // The file holds a header and no rows: its presence is enough to count as local work.
    std::ofstream(dir.path / "T" / "BO.csv") << "A\n";
    struct Case {
        const char* name;
        std::function<void(TaskState&)> make;
        bool keep;
    } cases[] = {
        {"nothing", [](TaskState&) {}, false},
        {"a load that failed", [](TaskState& t) { t.load_status = LoadStatus::failed("x"); }, false},
        {"downloaded data", [](TaskState& t) { t.has_csv_data = true; }, true},
        {"exported", [](TaskState& t) { t.import_status = ImportStatus::exported(); }, true},
        {"uploading", [](TaskState& t) { t.import_status = ImportStatus::importing(); }, true},
        {"business object rows",
         [](TaskState& t) { t.business_objects.push_back({.bo_code = "B", .csv_rows = CsvRows{}}); }, true},
        {"files in the data folder", [](TaskState& t) { t.task_code = "T"; }, true},
    };
    for (const Case& c : cases) {
        TaskState t;
        // No file on disk belongs to X, so the folder cannot be what keeps a task. The last case
        // renames its task to T to match the files. Every case starts from a fresh task, so one
        // trait is tested at a time.
        t.task_code = "X";
        c.make(t);
        EXPECT_EQ(app::task_has_local_work(t, dir.path.string()), c.keep) << c.name;
    }
}

}  // namespace
}  // namespace tolvane::testing
