// From a project with nothing to a discovered task list with names, and what stops that chain.
#include "app/data_load/polling_data.h"
#include "discovery_test_support.h"

namespace tolvane::testing {
namespace {

// The test makes one call, start_offerings_load; functional areas, discovery exports and name
// lookups follow on their own while the app is pumped. Only areas whose offering is in the project
// become targets, so the data below leaves two: OFF1|FA1 and OFF1|FA2.
TEST(DiscoveryChain, NewProjectEndsWithDiscoveredNamedTasks) {
    SourceApp s;
    // OFF2 has no functional area, so it is stored as an offering but gives no target and no
    // export.
    s.oracle.set_offerings({offering_item("OFF1"), offering_item("OFF2")});
    // FA3 hangs under an offering the project does not have: no target for it.
    s.oracle.set_functional_areas({area_item("FA1", "OFF1"), area_item("FA2", "OFF1"), area_item("FA3", "OFF9")});
    // Both targets export OFF1 and get the same package: T2 and T1 are found twice, listed once.
    s.oracle.set_offering_package("OFF1", manifest_package({"T2", "T1", "T3"}));
    // Tasks are registered in a different order from the package (T2, T1, T3), so the checks below
    // can tell that the list follows the package and is not sorted by code.
    s.oracle.add_task({"T1", "Manage Payment Terms"});
    s.oracle.add_task({"T2", "Manage Banks"});
    s.oracle.add_task({"T3", "Manage Tax Regimes"});

    app::start_offerings_load(*s.app, kProjectId);
    ASSERT_TRUE(s.pump([&] { return s.idle(); }));

    const Project& p = s.project();
    EXPECT_EQ(p.offerings.size(), 2u);
    // FA3 is still stored with the project, although it yields no target.
    EXPECT_EQ(p.functional_areas.size(), 3u);
    EXPECT_EQ(codes_of(p), (std::vector<std::string>{"T2", "T1", "T3"}));
    const std::vector<std::string> names{"Manage Banks", "Manage Payment Terms", "Manage Tax Regimes"};
    for (std::size_t i = 0; i < p.task_states.size(); ++i) {
        const TaskState& t = p.task_states[i];
        EXPECT_EQ(t.task_name, names[i]);
        EXPECT_EQ(t.module, "OFF1");
        // The target that finished first names the area.
        EXPECT_TRUE(t.functional_area_code == "FA1" || t.functional_area_code == "FA2");
        // Sequence numbers go up in tens from 10 in list order: T2 gets 10, T1 gets 20 and T3 gets
        // 30.
        EXPECT_EQ(t.sequence, (i + 1) * 10);
        // Each looked-up name is also cached under its task code and then its language; at()
        // throws, and so fails the test, if either key is missing.
        EXPECT_EQ(s.app->settings_manager.settings.task_name_cache.at(t.task_code).at("en"), names[i]);
    }
    // Merging duplicates affects only the task list. Each target, keyed as offering|area, still
    // records the full list of codes it found.
    EXPECT_EQ(p.discovery_done.at("OFF1|FA1"), (std::vector<std::string>{"T2", "T1", "T3"}));
    EXPECT_EQ(p.discovery_done.at("OFF1|FA2"), (std::vector<std::string>{"T2", "T1", "T3"}));
    EXPECT_TRUE(p.discovery_exports_in_progress.empty());
    EXPECT_FALSE(p.task_list_provisional);
    EXPECT_TRUE(p.data_load_in_progress);  // new tasks: the data load carries on
    EXPECT_EQ(s.app->views.project_view, ProjectView::Tasks);
    EXPECT_EQ(s.app->settings_manager.settings.env_task_cache.at("127.0.0.1").size(), 3u);

    // Two targets, two exports; each name once, in English as no API language is set.
    std::size_t posts = 0;
    // Adding the bool counts only POST requests, so any other request to the same resource does
    // not distort the number of exports started.
    for (const auto& r : s.oracle.requests_to("setupOfferingCSVExports")) posts += r.method == "POST";
    EXPECT_EQ(posts, 2u);
    // T1, T2 and T3 are each found by both targets, but are looked up once: three requests, not
    // six.
    const auto lookups = s.oracle.requests_to("setupTasks");
    ASSERT_EQ(lookups.size(), 3u);
    for (const auto& r : lookups) EXPECT_EQ(r.header("Accept-Language"), "en");

    ASSERT_TRUE(s.app->status_message);
    EXPECT_EQ(s.app->status_message->text, "Discovered 3 tasks (3 new, 0 errors). Open a task to load its data.");
    EXPECT_EQ(s.app->status_message->kind, StatusKind::Success);
}

// Offerings are fetched page by page, and a failure on a later page fails the whole load instead
// of keeping a partial list.
TEST(DiscoveryChain, UnauthorizedSecondOfferingsPageStopsTheChain) {
    SourceApp s;
    std::vector<nlohmann::json> many;
    // 250 offerings do not fit in one page of 200, which forces a second request at offset 200 for
    // the remaining 50.
    for (int i = 0; i < 250; ++i) many.push_back(offering_item("OFF" + std::to_string(i)));
    s.oracle.set_offerings(many);
    s.oracle.set_functional_areas({area_item("FA1", "OFF1")});
    // Scripted answers are used in the order they are added. This one lets the first request
    // through to the normal answer, so that the 401 below meets the second page and not the first.
    ScriptedAnswer first_page;
    first_page.method = "GET";
    first_page.path_contains = "/features";
    first_page.pass_through = true;
    s.oracle.script(first_page);
    ScriptedAnswer denied{"GET", "/features", 401, R"({"title":"Unauthorized"})"};
    s.oracle.script(denied);

    app::start_offerings_load(*s.app, kProjectId);
    ASSERT_TRUE(s.pump([&] { return s.idle(); }));

    const std::string error = "HTTP 401 Unauthorized fetching offerings";
    ASSERT_TRUE(s.app->status_message);
    EXPECT_EQ(s.app->status_message->text, "Failed to load offerings: " + error);
    EXPECT_EQ(s.app->status_message->kind, StatusKind::Error);
    EXPECT_TRUE(log_has("[WARN] Offerings load failed: " + error));
    // The first page's rows are not kept, and nothing further is asked for.
    EXPECT_TRUE(s.project().offerings.empty());
    EXPECT_TRUE(s.project().functional_areas.empty());
    const auto features = s.oracle.requests_to("features");
    // Exactly two requests also shows that the 401 is not retried. The ASSERT protects the
    // features[1] access below.
    ASSERT_EQ(features.size(), 2u);
    EXPECT_EQ(features[1].query("offset"), "200");
    EXPECT_TRUE(s.oracle.requests_to("setupOfferingCSVExports").empty());
}

TEST(DiscoveryChain, OfferingsWithoutSourceAreStoredWithoutFunctionalAreas) {
    SourceApp s;
    s.oracle.set_offerings({offering_item("OFF1")});
    app::start_offerings_load(*s.app, kProjectId);
    // Added after the launch, so the selection is present when the offerings arrive; storing them
    // is expected to clear it.
    s.project().task_states.push_back(TaskState{.task_code = "T1", .selected = true});
    s.project().source_connection_id.reset();  // removed while the load ran
    // Waits for the offerings slot alone, not for idle, so the checks see the state right after
    // the offerings were stored.
    ASSERT_TRUE(s.pump([&] { return !s.app->jobs.offerings_slot; }));

    EXPECT_EQ(s.project().offerings.size(), 1u);
    EXPECT_FALSE(s.project().task_states[0].selected);
    // Without a source connection the chain ends here: no functional areas job is started and no
    // discovery is left pending.
    EXPECT_FALSE(s.app->jobs.functional_areas_slot);
    EXPECT_FALSE(s.app->jobs.pending_auto_actions.discover);
    EXPECT_EQ(s.app->status_message->text,
              "Loaded 1 offering \u2014 fetching functional areas, then discovering tasks\u2026");
}

TEST(DiscoveryChain, LaunchersRefuseWithoutUsableSource) {
    using Launch = void (*)(App&, std::uint32_t);
    // The three launchers share one signature, so both refusal cases run against each of them: six
    // launches in all.
    const Launch launchers[] = {app::start_offerings_load, app::start_discovery, app::resume_offering_downloads};
    struct Case {
        std::uint32_t project_id;
        bool drop_source;
        const char* error;
    } cases[] = {{99, false, "Project not found"}, {kProjectId, true, "No source connection selected"}};
    for (const Case& c : cases) {
        for (Launch launch : launchers) {
            // A fresh app for each launch ensures that the status message comes from this launcher
            // and not from an earlier one.
            SourceApp s;
            // The offering and the export in progress give the launchers something to work on, so
            // a refusal cannot be put down to an empty project.
            s.project().offerings = {offering("OFF1")};
            s.project().offering_exports_in_progress = {{"OFF1", {}, 5, s.oracle.base_url() + "x", ""}};
            if (c.drop_source) s.project().source_connection_id.reset();
            launch(*s.app, c.project_id);
            ASSERT_TRUE(s.app->status_message);
            EXPECT_EQ(s.app->status_message->text, c.error);
            EXPECT_EQ(s.app->status_message->kind, StatusKind::Error);
            // A refusal must leave no job behind, not just show an error.
            EXPECT_TRUE(s.idle());
        }
    }
    // The prefill stays silent.
    SourceApp s;
    s.project().source_connection_id.reset();
    app::prefill_task_list_for_project(*s.app, kProjectId);
    EXPECT_FALSE(s.app->status_message);
}

TEST(Prefill, FromTheEnvironmentCacheOrOtherProjects) {
    {
        SourceApp s;
        auto& settings = s.app->settings_manager.settings;
        std::vector<CachedEnvTask> cached;
        // T0 to T4 are marked not exportable, T79 exportable, and T5 to T78 have no answer. Odd
        // numbers carry OFF1, even ones an empty offering code.
        for (int i = 0; i < 80; ++i) {
            CachedEnvTask t{"T" + std::to_string(i), "Cached " + std::to_string(i), i % 2 ? "OFF1" : "", {}, {}};
            if (i < 5) t.csv_exportable = false;
            if (i == 79) t.csv_exportable = true;
            cached.push_back(t);
        }
        settings.env_task_cache["127.0.0.1"] = cached;
        // T10 now has a name in both caches; the name cache is expected to win over the "Cached
        // 10" stored with the environment.
        settings.task_name_cache["T10"]["en"] = "From the name cache";
        app::prefill_task_list_for_project(*s.app, kProjectId);

        const Project& p = s.project();
        ASSERT_EQ(p.task_states.size(), 80u);
        std::size_t hidden = 0;
        for (const TaskState& t : p.task_states) {
            if (!t.hidden) continue;
            ++hidden;
            EXPECT_EQ(t.load_status, LoadStatus::failed("Not CSV-exportable (process/tree task)"));
            EXPECT_EQ(t.csv_exportable, false);
        }
        // The count is needed because the loop above checks only hidden rows and would pass if
        // none were hidden.
        EXPECT_EQ(hidden, 5u);
        EXPECT_EQ(p.task_states[10].task_name, "From the name cache");
        EXPECT_EQ(p.task_states[11].task_name, "Cached 11");
        EXPECT_EQ(p.task_states[10].module, std::nullopt);  // empty offering code: none
        EXPECT_EQ(p.task_states[11].module, "OFF1");
        EXPECT_EQ(p.task_states[79].csv_exportable, std::nullopt);  // a cached "yes" is not copied
        EXPECT_TRUE(p.data_load_in_progress);
        // The list stays provisional until discovery confirms it; the full chain in the first test
        // ends with this flag false.
        EXPECT_TRUE(p.task_list_provisional);
        EXPECT_EQ(
            s.app->status_message->text,
            "Task list prefilled (80 tasks) \u2014 downloading data; discovery will confirm this environment's scope");

        // A project that has tasks is left alone.
        s.app->status_message.reset();
        // The message was cleared first, so a second prefill would show up either as a new message
        // or as a changed task count.
        app::prefill_task_list_for_project(*s.app, kProjectId);
        EXPECT_EQ(s.project().task_states.size(), 80u);
        EXPECT_FALSE(s.app->status_message);
    }
    {
        SourceApp s;
        // This app has no environment cache, so the tasks come from other projects. Both hold the
        // same task code under different names: it must be listed once, with the name and module
        // of project 2, which comes first.
        for (std::uint32_t id : {2u, 3u}) {
            Project other;
            other.id = id;
            other.task_states = {TaskState{.task_code = "SHARED",
                                           .task_name = "From " + std::to_string(id),
                                           .module = "OFF" + std::to_string(id)}};
            s.app->projects.push_back(other);
        }
        app::prefill_task_list_for_project(*s.app, kProjectId);
        ASSERT_EQ(s.project().task_states.size(), 1u);
        EXPECT_EQ(s.project().task_states[0].task_name, "From 2");
        EXPECT_EQ(s.project().task_states[0].module, "OFF2");
    }
}

// Pending actions are tried twice: first with each job kind occupied, then with all of them free.
TEST(StartupActions, EachStartsItsJobWhenItsKindIsIdle) {
    SourceApp s;
    s.oracle.set_offerings({offering_item("OFF1")});
    s.oracle.set_offering_package("OFF1", manifest_package({"T1"}, {{"T1.csv", "A\n1\n"}}));
    s.project().offerings = {offering("OFF1")};
    s.project().functional_areas = {area("FA1", "OFF1")};
    s.project().offering_exports_in_progress = {s.started_export("OFF1")};
    auto& pending = s.app->jobs.pending_auto_actions;
    pending.load_offerings = pending.discover = pending.resume_offering_downloads = kProjectId;

    // Busy job kinds: loading offerings and discovering wait; resuming downloads is dropped.
    const auto busy_offerings = tasks::make_job_slot<std::vector<Offering>>();
    // The occupying jobs belong to project 2, while the pending actions are for kProjectId. A job
    // kind is therefore busy for the whole app, not just for one project.
    s.app->jobs.offerings_slot = ProjectJob<std::vector<Offering>>{2, busy_offerings};
    s.app->jobs.discovery_job = tasks::orchestrator::DiscoveryJob{
        2, std::make_shared<tasks::orchestrator::Guarded<tasks::orchestrator::DiscoveryResults>>(), nullptr};
    s.app->jobs.download_job = tasks::orchestrator::DownloadJob{
        2, std::make_shared<tasks::orchestrator::Guarded<tasks::orchestrator::DownloadResults>>(), nullptr, {}};
    app::start_pending_discovery_actions(*s.app);
    EXPECT_EQ(pending.load_offerings, kProjectId);
    EXPECT_EQ(pending.discover, kProjectId);
    EXPECT_FALSE(pending.resume_offering_downloads);
    // The running download job must not be replaced by the one that was asked for.
    EXPECT_EQ(s.app->jobs.download_job->project_id, 2u);
    EXPECT_EQ(s.app->views.project_view, ProjectView::Dashboard);

    s.app->jobs.offerings_slot.reset();
    s.app->jobs.discovery_job.reset();
    s.app->jobs.download_job.reset();
    // The first call dropped this request, so it has to be set again; the other two are still
    // pending from before.
    pending.resume_offering_downloads = kProjectId;
    app::start_pending_discovery_actions(*s.app);
    // Checked before pumping: starting a job clears its request at once, while the job itself
    // still occupies its slot.
    EXPECT_EQ(pending, PendingAutoActions{});
    ASSERT_TRUE(s.app->jobs.offerings_slot);
    EXPECT_EQ(s.app->jobs.offerings_slot->project_id, kProjectId);
    ASSERT_TRUE(s.app->jobs.discovery_job);
    EXPECT_EQ(s.app->jobs.discovery_job->project_id, kProjectId);
    ASSERT_TRUE(s.app->jobs.download_job);
    EXPECT_EQ(s.app->jobs.download_job->project_id, kProjectId);
    EXPECT_EQ(s.app->views.project_view, ProjectView::Tasks);
    EXPECT_TRUE(log_has("Auto-loading offerings for project 1"));
    EXPECT_TRUE(log_has("Auto-resuming offering downloads for project 1"));
    // Lets the started jobs run to their end, after which the request check below can show that
    // the offerings load reached the server.
    ASSERT_TRUE(s.pump([&] { return s.idle(); }));
    EXPECT_FALSE(s.oracle.requests_to("features").empty());
}

// The order of the two calls matters: the download job must already exist when the CSV reload is
// considered, because its presence is what makes the reload drop out.
TEST(StartupActions, CsvReloadIsDroppedWhileDownloadsAreFollowed) {
    SourceApp s;
    s.oracle.set_offering_package("OFF1", manifest_package({"T1"}));
    // The export folder and a task with CSV data give the reload something to read, so it is
    // skipped because of the downloads and not for lack of work.
    s.project().export_folder = s.data_folder().string();
    s.project().offering_exports_in_progress = {s.started_export("OFF1")};
    s.project().task_states = {TaskState{.task_code = "T1", .has_csv_data = true}};
    s.app->jobs.pending_auto_actions.resume_offering_downloads = kProjectId;
    s.app->jobs.pending_auto_actions.reload_csvs = kProjectId;

    app::start_pending_discovery_actions(*s.app);
    app::start_pending_csv_reload(*s.app);
    EXPECT_TRUE(s.app->jobs.download_job);
    EXPECT_FALSE(s.app->jobs.csv_reload_results);
    // The request is cleared, not kept waiting, so the reload does not start later once the
    // downloads end.
    EXPECT_FALSE(s.app->jobs.pending_auto_actions.reload_csvs);
}

}  // namespace
}  // namespace tolvane::testing
