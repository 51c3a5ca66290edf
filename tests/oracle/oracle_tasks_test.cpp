// Task search, task names and CSV exportability over real HTTP against the fake Oracle service.
#include <gtest/gtest.h>

#include <thread>

#include "oracle/oracle_test_support.h"

namespace tolvane::oracle {
namespace {

using testing::FakeOracle;
using testing::FakeTask;
using testing::ScriptedAnswer;

// Builds the scripted answers for task look-ups, the requests behind every test here. Search, task
// name and exportability all read the same setupTasks resource with different queries, so one path
// fits all three. The fixture registers four tasks in a fake Oracle, and a test either uses those
// or scripts a body or status the fake would not give by itself. Results are then compared with
// the answer, and the recorded requests with the expected query and headers.
ScriptedAnswer tasks_answer(int status, std::string body) {
    ScriptedAnswer a;
    a.method = "GET";
    a.path_contains = "/setupTasks";
    a.status = status;
    a.body = std::move(body);
    return a;
}

class TaskLookupsTest : public ::testing::Test {
protected:
    FakeOracle fake;
    testing::FastCall call;
    http::Client client;
    // Reads fake while the fixture is being built, so fake has to stay declared first.
    ConnectionCredentials creds = testing::credentials_for(fake);
    std::optional<std::string> english = std::string("en-US");

    void SetUp() override {
        testing::captured_log();
        // The third field is the export flag. The four tasks cover "Y", "N", no flag at all and a
        // lower-case "y", and the last one also has an apostrophe in its name for the search
        // tests.
        fake.add_task({"AP_PAY_TERMS", "Manage Payment Terms", "Y", {}});
        fake.add_task({"GL_LEDGERS", "Manage Ledgers", "N", {}});
        fake.add_task({"ZX_TAX", "Manage Tax Regimes", std::nullopt, {}});
        fake.add_task({"ABC_123", "Something O'Brien", "y", {}});
    }
};

TEST_F(TaskLookupsTest, SearchByCodeSendsTheFormEncodedQuery) {
    // The spaces around the text are trimmed before it is used. This text is looked up in
    // TaskCode, while "Manage" in the next test goes to TaskName.
    auto found = search_setup_tasks(client, creds, "  ABC_123 ", english, call.options);
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0], (TaskCodeName{"ABC_123", "Something O'Brien"}));
    auto sent = fake.requests_to("/setupTasks");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/fscmRestApi/resources/latest/setupTasks");
    // The query is form-encoded: a space becomes +, a quote %27 and the LIKE wildcard %25, so q
    // decodes to TaskCode LIKE '%ABC_123%'.
    EXPECT_EQ(sent[0].raw_query(),
              "fields=TaskCode%2CTaskName&onlyData=true&limit=25&q=TaskCode+LIKE+%27%25ABC_123%25%27");
    EXPECT_FALSE(sent[0].has_header("Accept"));
    EXPECT_FALSE(sent[0].has_header("Content-Type"));
    EXPECT_EQ(sent[0].header("Accept-Language"), "en-US");
    EXPECT_EQ(sent[0].header("REST-Framework-Version"), "2");
}

TEST_F(TaskLookupsTest, SearchByNameStripsApostrophes) {
    auto found = search_setup_tasks(client, creds, "Manage", english, call.options);
    ASSERT_TRUE(found) << found.error();
    // Three of the four names contain "Manage"; "Something O'Brien" does not.
    EXPECT_EQ(found->size(), 3u);

    // Cleared before each search so that index 0 is the request just made.
    fake.clear_requests();
    ASSERT_TRUE(search_setup_tasks(client, creds, "Pay Terms", english, call.options));
    EXPECT_NE(fake.requests_to("/setupTasks")[0].raw_query().find("&q=TaskName+LIKE+%27%25Pay+Terms%25%27"),
              std::string::npos);

    fake.clear_requests();
    auto obrien = search_setup_tasks(client, creds, "O'Brien", english, call.options);
    ASSERT_TRUE(obrien);
    // An apostrophe would end the quoted LIKE text early, so it is removed. The stored name keeps
    // its own, so the pattern need not find it, and only the query is checked.
    EXPECT_EQ(fake.requests_to("/setupTasks")[0].query("q"), "TaskName LIKE '%OBrien%'");

    fake.clear_requests();
    // A lone apostrophe is not blank, so a request is sent, with nothing left between the
    // wildcards.
    ASSERT_TRUE(search_setup_tasks(client, creds, "'", std::nullopt, call.options));
    auto sent = fake.requests_to("/setupTasks");
    EXPECT_EQ(sent[0].query("q"), "TaskName LIKE '%%'");
    EXPECT_FALSE(sent[0].has_header("Accept-Language"));
}

TEST_F(TaskLookupsTest, SearchWithoutTextOrWithABadBaseSendsNothing) {
    // Text made only of white space is a successful search with no hits, not an error.
    auto blank = search_setup_tasks(client, creds, " \t ", english, call.options);
    ASSERT_TRUE(blank);
    EXPECT_TRUE(blank->empty());
    // A base of "/" gives no usable URL. The search text is not blank here, so the failure comes
    // from building the URL.
    ConnectionCredentials no_url{"/", "consultant", "s3cret-pass"};
    auto bad = search_setup_tasks(client, no_url, "GL", english, call.options);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("Bad search URL: ")) << bad.error();
    // The prefix must be followed by some reason.
    EXPECT_GT(bad.error().size(), std::string("Bad search URL: ").size());
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(TaskLookupsTest, SearchAnswersAreReadLeniently) {
    // Four items give three results: the one without a code is dropped, the one without a name
    // takes its code as the name, and the repeated one is kept, in the order received.
    fake.script(tasks_answer(
        200,
        R"({"items":[{"TaskCode":"B","TaskName":"Bee"},{"TaskName":"no code"},{"TaskCode":"A"},{"TaskCode":"B","TaskName":"Bee"}]})"));
    auto found = search_setup_tasks(client, creds, "X", english, call.options);
    ASSERT_TRUE(found);
    std::vector<TaskCodeName> expected = {{"B", "Bee"}, {"A", "A"}, {"B", "Bee"}};
    EXPECT_EQ(*found, expected);

    // With status 200, a body that is no JSON, has the wrong shape or is empty counts as no hits.
    for (const char* body : {"not json", R"({"items":{}})", "[]", ""}) {
        fake.script(tasks_answer(200, body));
        auto none = search_setup_tasks(client, creds, "X", english, call.options);
        ASSERT_TRUE(none) << body;
        EXPECT_TRUE(none->empty()) << body;
    }
}

TEST_F(TaskLookupsTest, TaskName) {
    auto name = fetch_task_name(client, creds, "AP_PAY_TERMS", english, call.options);
    ASSERT_TRUE(name) << name.error();
    EXPECT_EQ(*name, "Manage Payment Terms");
    auto sent = fake.requests_to("/setupTasks");
    ASSERT_EQ(sent.size(), 1u);
    // Unlike the search, this query keeps its semicolon, equals signs and commas unescaped.
    EXPECT_EQ(sent[0].raw_query(), "finder=PrimaryKey;TaskCode=AP_PAY_TERMS&fields=TaskCode,TaskName&onlyData=true");
    EXPECT_EQ(sent[0].header("Accept-Language"), "en-US");
    EXPECT_FALSE(sent[0].has_header("Accept"));

    // Unknown task: no items, the code is the name.
    auto unknown = fetch_task_name(client, creds, "NOPE", english, call.options);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(*unknown, "NOPE");

    // Any text counts as the name, even an empty one. Null, a number, an empty list or a broken
    // body fall back to the code that was asked for.
    struct Case {
        const char* body;
        const char* expected;
    } cases[] = {
        {R"({"items":[{"TaskName":""}]})", ""},
        {R"({"items":[{"TaskName":null}]})", "CODE"},
        {R"({"items":[{"TaskName":3}]})", "CODE"},
        {R"({"items":[]})", "CODE"},
        {"broken", "CODE"},
    };
    for (const auto& c : cases) {
        fake.script(tasks_answer(200, c.body));
        auto got = fetch_task_name(client, creds, "CODE", english, call.options);
        ASSERT_TRUE(got) << c.body;
        EXPECT_EQ(*got, c.expected) << c.body;
    }
}

TEST_F(TaskLookupsTest, ACodeCannotAddQueryPairs) {
    auto name = fetch_task_name(client, creds, "X&fields=Secret", english, call.options);
    ASSERT_TRUE(name);
    auto sent = fake.requests_to("/setupTasks");
    // The & and = inside the code are escaped, so they stay part of the finder value and the list
    // of fields is unchanged.
    EXPECT_EQ(sent[0].raw_query(),
              "finder=PrimaryKey;TaskCode=X%26fields%3DSecret&fields=TaskCode,TaskName&onlyData=true");
    EXPECT_EQ(sent[0].query("finder"), "PrimaryKey;TaskCode=X&fields=Secret");
}

TEST_F(TaskLookupsTest, Exportability) {
    auto yes = fetch_csv_exportable(client, creds, "AP_PAY_TERMS", call.options);
    ASSERT_TRUE(yes) << yes.error();
    // Two layers: the outer result fails when the request does, and the inner value is empty when
    // Oracle gives no usable flag.
    EXPECT_EQ(*yes, std::optional<bool>(true));
    auto sent = fake.requests_to("/setupTasks");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].raw_query(),
              "finder=PrimaryKey;TaskCode=AP_PAY_TERMS&fields=TaskCode,CSVExportImportSupportedFlag&onlyData=true");
    EXPECT_FALSE(sent[0].has_header("Accept-Language"));
    EXPECT_FALSE(sent[0].has_header("Accept"));

    // Letter case is ignored, so "y" is true. A task without the flag and an unknown task both
    // give no value rather than false.
    EXPECT_EQ(*fetch_csv_exportable(client, creds, "GL_LEDGERS", call.options), std::optional<bool>(false));
    EXPECT_EQ(*fetch_csv_exportable(client, creds, "ABC_123", call.options), std::optional<bool>(true));
    EXPECT_EQ(*fetch_csv_exportable(client, creds, "ZX_TAX", call.options), std::nullopt);
    EXPECT_EQ(*fetch_csv_exportable(client, creds, "MISSING", call.options), std::nullopt);

    // Each flag is raw JSON. Any text other than the letter itself is false, and it is not
    // trimmed, so " Y " is false too. Values that are not text leave the answer unknown.
    struct Case {
        const char* flag;
        std::optional<bool> expected;
    } cases[] = {
        {R"("Yes")", false},    {R"("")", false},       {R"(" Y ")", false},
        {"null", std::nullopt}, {"true", std::nullopt}, {"1", std::nullopt},
    };
    for (const auto& c : cases) {
        fake.script(tasks_answer(200, std::string(R"({"items":[{"CSVExportImportSupportedFlag":)") + c.flag + "}]}"));
        auto got = fetch_csv_exportable(client, creds, "T", call.options);
        ASSERT_TRUE(got) << c.flag;
        EXPECT_EQ(*got, c.expected) << c.flag;
    }

    fake.script(tasks_answer(404, R"({"title":"gone"})"));
    auto missing = fetch_csv_exportable(client, creds, "T", call.options);
    ASSERT_FALSE(missing);
    // The error names the status and the task, and leaves out the title from the body.
    EXPECT_EQ(missing.error(), "HTTP 404 fetching exportability for T");

    ScriptedAnswer slow = tasks_answer(200, "{}");
    // The delay outlasts the short limits of impatient(). The body would be read as an unknown
    // flag, so the failure can only come from the wait.
    slow.delay_ms = 1200;
    fake.script(slow);
    auto timed_out = fetch_csv_exportable(client, creds, "T", call.impatient());
    ASSERT_FALSE(timed_out);
    EXPECT_TRUE(timed_out.error().starts_with("Exportability fetch failed: ")) << timed_out.error();
}

TEST_F(TaskLookupsTest, LookUpsRunInParallelOnOneSharedClient) {
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"AP_PAY_TERMS", "Manage Payment Terms"}, {"GL_LEDGERS", "Manage Ledgers"}, {"ZX_TAX", "Manage Tax Regimes"},
        {"ABC_123", "Something O'Brien"},         {"UNKNOWN_1", "UNKNOWN_1"},       {"UNKNOWN_2", "UNKNOWN_2"}};
    // Sized before any thread starts. Each job writes only its own element, so no lock is needed.
    std::vector<std::optional<Result<std::string, std::string>>> results(expected.size());
    {
        // A jthread joins when it is destroyed, so the end of this block waits for every job
        // before the results are read.
        std::vector<std::jthread> jobs;
        for (std::size_t i = 0; i < expected.size(); ++i)
            jobs.emplace_back([&, i] {
                http::Client copy = client;  // each job gets a clone sharing the pool
                results[i] = fetch_task_name(copy, creds, expected[i].first, english, call.options);
            });
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The first test shows that the job stored something, the second that its look-up
        // succeeded.
        ASSERT_TRUE(results[i] && *results[i]) << expected[i].first;
        EXPECT_EQ(**results[i], expected[i].second);
    }
    // One request per look-up: none is lost, repeated or shared between jobs.
    EXPECT_EQ(fake.requests_to("/setupTasks").size(), expected.size());
}

}  // namespace
}  // namespace tolvane::oracle
