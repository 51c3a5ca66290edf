// Task-name look-ups and the Oracle task search against the fake source.
#include "discovery_test_support.h"

namespace tolvane::testing {
namespace {

void add_tasks(Project& p, const std::vector<std::string>& codes) {
    for (const auto& code : codes) p.task_states.push_back(TaskState{.task_code = code, .task_name = code});
}

TEST(TaskNames, AtMostSixInFlightInTheApiLanguage) {
    struct Case {
        std::optional<std::string> api_language;
        std::string sent;
    } cases[] = {{std::nullopt, "en"}, {std::string("fr-FR"), "fr-FR"}};
    for (const Case& c : cases) {
        SourceApp s;
        s.app->api_language = c.api_language;
        std::vector<std::string> codes;
        for (int i = 0; i < 20; ++i) {
            codes.push_back("T" + std::to_string(i));
            s.oracle.add_task({codes.back(), "Name " + std::to_string(i)});
        }
        add_tasks(s.project(), codes);
        // It lands at index 20, behind T0 to T19, and is checked there below: 21 tasks, 20
        // requests, and both T3 rows named.
        add_tasks(s.project(), {"T3"});  // a second task of one code: one request
        ScriptedAnswer slow;
        slow.path_contains = "setupTasks";
        slow.pass_through = true;
        // Holding each answer back makes the requests overlap; if they ended at once, the check
        // for more than one in flight could fail by timing alone.
        slow.delay_ms = 30;
        slow.times = -1;
        s.oracle.script(slow);

        app::start_task_name_fetch(*s.app, kProjectId);
        // Jobs for all 20 codes are listed as soon as the call returns, though no more than six
        // may have a request open: the limit holds back requests, not jobs.
        EXPECT_EQ(s.app->jobs.name_fetch_jobs.size(), 20u);
        ASSERT_TRUE(s.pump([&] { return s.app->jobs.name_fetch_jobs.empty(); }));

        EXPECT_LE(s.oracle.max_requests_in_flight(), 6);
        // The lower bound matters too: fetching one by one would also meet the limit of six.
        EXPECT_GT(s.oracle.max_requests_in_flight(), 1);
        const auto requests = s.oracle.requests_to("setupTasks");
        ASSERT_EQ(requests.size(), 20u);
        for (const auto& r : requests) {
            EXPECT_EQ(r.header("Accept-Language"), c.sent);
            EXPECT_EQ(r.query("finder").rfind("PrimaryKey;TaskCode=T", 0), 0u) << r.target;
        }
        const auto& cache = s.app->settings_manager.settings.task_name_cache;
        // The cache is keyed by code, then by the language sent, so an unset language is stored
        // under en.
        EXPECT_EQ(cache.at("T7").at(c.sent), "Name 7");
        EXPECT_EQ(s.project().task_states[7].task_name, "Name 7");
        EXPECT_EQ(s.project().task_states[20].task_name, "Name 3");
        // Everything is cached: a second call asks nothing.
        app::start_task_name_fetch(*s.app, kProjectId);
        EXPECT_TRUE(s.app->jobs.name_fetch_jobs.empty());
    }
}

TEST(TaskNames, FallbackIsShownButNotCachedAndErrorsOnlyLogged) {
    SourceApp s;
    s.oracle.add_task({"KNOWN", "Known task"});
    // The source knows only KNOWN. GHOST brings a name of its own and NEWCODE an empty one, so the
    // two show what the same missing answer does to each.
    s.project().task_states = {TaskState{.task_code = "KNOWN"},
                               TaskState{.task_code = "GHOST", .task_name = "Ghost from cache"},
                               TaskState{.task_code = "NEWCODE"}};
    app::start_task_name_fetch(*s.app, kProjectId);
    ASSERT_TRUE(s.pump([&] { return s.app->jobs.name_fetch_jobs.empty(); }));

    // A reference, not a copy: the check after the failed round below reads the map as it is then.
    const auto& cache = s.app->settings_manager.settings.task_name_cache;
    EXPECT_EQ(cache.at("KNOWN").at("en"), "Known task");
    EXPECT_FALSE(cache.contains("GHOST"));  // Oracle gave no name: the code stood in
    EXPECT_FALSE(cache.contains("NEWCODE"));
    EXPECT_EQ(s.project().task_states[1].task_name, "Ghost from cache");  // a known name stays
    EXPECT_EQ(s.project().task_states[2].task_name, "NEWCODE");           // an empty one shows the code

    // The codes without a real name are asked again; the cached one is not.
    s.oracle.clear_requests();
    s.oracle.script({"GET", "setupTasks", 401, R"({"title":"Unauthorized"})", "application/json", 0, -1});
    app::start_task_name_fetch(*s.app, kProjectId);
    ASSERT_EQ(s.app->jobs.name_fetch_jobs.size(), 2u);
    app::start_task_name_fetch(*s.app, kProjectId);  // still pending: nothing more starts
    ASSERT_EQ(s.app->jobs.name_fetch_jobs.size(), 2u);
    // A failed job has to leave the list as well, or its code would count as pending and this wait
    // would not end.
    ASSERT_TRUE(s.pump([&] { return s.app->jobs.name_fetch_jobs.empty(); }));
    EXPECT_EQ(s.oracle.requests_to("setupTasks").size(), 2u);
    EXPECT_TRUE(log_has("[WARN] Task name fetch failed for GHOST: HTTP 401 fetching task name for GHOST"));
    EXPECT_FALSE(cache.contains("GHOST"));
    EXPECT_EQ(s.project().task_states[1].task_name, "Ghost from cache");
}

// The job is built by hand with its answer already in the slot, so collect_task_names runs alone,
// with no request and no pumping. The answer is in fr-FR while the app is set to en-US: it is
// worth caching, but on the task it would show a name in the wrong language.
TEST(TaskNames, OtherLanguageOnlyFillsTheCache) {
    SourceApp s;
    s.project().task_states = {TaskState{.task_code = "T1", .task_name = "Old"}};
    auto slot = tasks::make_job_slot<tasks::orchestrator::TaskNameAnswer>();
    slot->put_value({"Nom français", false});
    s.app->api_language = "en-US";
    s.app->jobs.name_fetch_jobs.push_back({"T1", "fr-FR", slot});
    app::collect_task_names(*s.app);
    EXPECT_EQ(s.app->settings_manager.settings.task_name_cache.at("T1").at("fr-FR"), "Nom français");
    EXPECT_EQ(s.project().task_states[0].task_name, "Old");
    EXPECT_TRUE(s.app->jobs.name_fetch_jobs.empty());
}

TEST(TaskSearch, QueryByCodeOrNameAndItsErrors) {
    SourceApp s;
    s.app->api_language = "fr-FR";
    s.oracle.add_task({"GL_SETUP", "General Ledger"});
    s.oracle.add_task({"GLXSETUP", "gl options"});
    s.oracle.add_task({"AP_1", "OBrien terms"});
    // The trimmed gl is looked for in names and finds only GLXSETUP, named gl options; GL_SETUP
    // has those letters in its code alone. The text GL_SETUP is looked for in codes instead.
    // O'Brien loses its apostrophe, which would otherwise end the quoted text of the filter early.
    // On the wire a space is +, a quote %27 and a percent sign %25.
    struct Case {
        const char* text;
        const char* filter;     // the q value Oracle receives
        const char* raw_query;  // as encoded on the wire
        std::vector<std::string> hits;
    } cases[] = {
        {"  gl  ",
         "TaskName LIKE '%gl%'",
         "fields=TaskCode%2CTaskName&onlyData=true&limit=25&q=TaskName+LIKE+%27%25gl%25%27",
         {"GLXSETUP"}},
        {"GL_SETUP",
         "TaskCode LIKE '%GL_SETUP%'",
         "fields=TaskCode%2CTaskName&onlyData=true&limit=25&q=TaskCode+LIKE+%27%25GL_SETUP%25%27",
         {"GL_SETUP"}},
        {"O'Brien",
         "TaskName LIKE '%OBrien%'",
         "fields=TaskCode%2CTaskName&onlyData=true&limit=25&q=TaskName+LIKE+%27%25OBrien%25%27",
         {"AP_1"}},
    };
    for (const Case& c : cases) {
        s.oracle.clear_requests();
        app::start_oracle_task_search(*s.app, kProjectId, c.text);
        std::optional<std::vector<tasks::orchestrator::TaskSearchHit>> hits;
        // The result can be taken once, since taking it empties the slot, so the condition itself
        // has to store what it got.
        ASSERT_TRUE(s.pump([&] { return (hits = app::take_oracle_search_result(*s.app)).has_value(); }));
        std::vector<std::string> codes;
        for (const auto& h : *hits) codes.push_back(h.task_code);
        EXPECT_EQ(codes, c.hits) << c.text;
        EXPECT_FALSE(s.app->jobs.oracle_search_slot);
        const auto requests = s.oracle.requests_to("setupTasks");
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].query("q"), c.filter);
        EXPECT_EQ(requests[0].raw_query(), c.raw_query);
        EXPECT_EQ(requests[0].header("Accept-Language"), "fr-FR");
    }

    // A blank text: no hit, no request.
    s.oracle.clear_requests();
    app::start_oracle_task_search(*s.app, kProjectId, "   ");
    std::optional<std::vector<tasks::orchestrator::TaskSearchHit>> none;
    ASSERT_TRUE(s.pump([&] { return (none = app::take_oracle_search_result(*s.app)).has_value(); }));
    // A blank search ends with an empty list, not with no value, so a caller waiting for a result
    // is not left waiting.
    EXPECT_TRUE(none->empty());
    EXPECT_TRUE(s.oracle.requests().empty());

    // Oracle's error title reaches the user after the catalogue text.
    s.oracle.script({"GET", "setupTasks", 404, R"({"title":"Resource setupTasks not found"})"});
    app::start_oracle_task_search(*s.app, kProjectId, "gl");
    // Taking cannot be the wait condition here: it gives no value for a failed search, just as for
    // one still running. The slot is watched instead.
    ASSERT_TRUE(s.pump([&] { return !s.app->jobs.oracle_search_slot || s.app->jobs.oracle_search_slot->ready(); }));
    EXPECT_FALSE(app::take_oracle_search_result(*s.app));
    EXPECT_FALSE(s.app->jobs.oracle_search_slot);
    EXPECT_EQ(s.app->status_message->text,
              "Oracle search failed: HTTP 404 searching tasks: Resource setupTasks not found");
    EXPECT_EQ(s.app->status_message->kind, StatusKind::Error);
}

TEST(TaskSearch, OnlyTheLatestSearchIsTracked) {
    SourceApp s;
    s.oracle.add_task({"AAA", "first"});
    s.oracle.add_task({"BBB", "second"});
    app::start_oracle_task_search(*s.app, kProjectId, "AAA");
    // Kept before the second start replaces the slot, so that the end of the first search can
    // still be waited for.
    auto first = s.app->jobs.oracle_search_slot;
    app::start_oracle_task_search(*s.app, kProjectId, "BBB");
    std::optional<std::vector<tasks::orchestrator::TaskSearchHit>> hits;
    ASSERT_TRUE(s.pump([&] { return (hits = app::take_oracle_search_result(*s.app)).has_value(); }));
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ((*hits)[0], (tasks::orchestrator::TaskSearchHit{"BBB", "second"}));
    // The replaced search still ends, into a slot nobody reads.
    ASSERT_TRUE(s.pump([&] { return first->ready(); }));
    // The late end of the first search must not bring a slot back.
    EXPECT_FALSE(s.app->jobs.oracle_search_slot);
}

}  // namespace
}  // namespace tolvane::testing
