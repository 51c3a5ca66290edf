// Each request of the Oracle client runs under the time-out of its own class (30 s look-ups and
// polls, 60 s creates and downloads, 120 s import create): a slow answer to one request fails only
// when that class is short, and passes when every other class is short.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "oracle/oracle_test_support.h"

namespace tolvane::oracle {
namespace {

using testing::FakeOracle;
using testing::ScriptedAnswer;

// Each value stands for one field of the client's time-out settings; with_timeouts maps it to that
// field and decides which limit the field gets.
enum class Class { Standard, Create, Download, ImportCreate };

#ifdef _WIN32
// Under wine, with other programs running, a plain loopback request can take over 300 ms.
constexpr int kDelayMs = 5'000;
// A prompt request still has to finish inside kShort, because the second pass of check_case puts
// the other classes on it and expects success. Lowering it towards the normal loopback time makes
// that pass fail at random.
constexpr std::chrono::milliseconds kShort{2'000};
constexpr std::chrono::milliseconds kLong{15'000};
#else
// The values must keep the order kShort, kDelayMs, kLong with room between them. Here a 900 ms
// answer misses a 300 ms limit and fits an 8000 ms one; with the order broken, one of the two
// passes in check_case would fail.
constexpr int kDelayMs = 900;
constexpr std::chrono::milliseconds kShort{300};
constexpr std::chrono::milliseconds kLong{8000};
#endif

// Gives the class under test one limit and the other three the opposite. With own = Create and
// own_short = true, Create compares true == true and gets kShort, while Standard compares false ==
// true and gets kLong. With own_short = false both comparisons flip, so Create is the only long
// one.
CallOptions with_timeouts(const testing::FastCall& call, Class own, bool own_short) {
    // Copying call.options keeps its fake sleeper, so pauses between attempts cost no real time;
    // the four time-outs are then overwritten.
    CallOptions o = call.options;
    auto pick = [&](Class c) { return (c == own) == own_short ? kShort : kLong; };
    o.timeouts.standard = pick(Class::Standard);
    o.timeouts.create = pick(Class::Create);
    o.timeouts.download = pick(Class::Download);
    o.timeouts.import_create = pick(Class::ImportCreate);
    return o;
}

// One fake server with its client and the ids that follow-up requests need. Member order matters:
// creds is built from fake, so it has to be declared after it.
struct Env {
    FakeOracle fake;
    testing::FastCall call;
    http::Client client;
    ConnectionCredentials creds = testing::credentials_for(fake);
    std::optional<std::string> language = std::string("en-US");
    std::string package = testing::sample_package();
    std::int64_t offering_pid = 0;
    std::string offering_url;
    std::int64_t import_pid = 0;

    Env() {
        // The log is installed inside a function-local static, which C++ initialises once even
        // when several threads build an Env at the same moment.
        testing::captured_log();
        fake.add_task({"AP_PAY_TERMS", "Manage Payment Terms", "Y", package});
        fake.set_offerings({{{"FeatureCode", "FIN"}, {"FeatureName", "Financials"}}});
        fake.set_functional_areas({{{"FeatureCode", "FA_AP"}}});
        fake.set_offering_package("FIN", package);
        fake.set_import_report(std::string(kSummaryReport), "<html><body>Summary</body></html>");
        // Processes the follow-up requests address, made with generous time-outs.
        auto started = create_offering_export(client, creds, language, "FIN", std::nullopt, call.options);
        // ASSERT_TRUE can't be used in a constructor, so a failed start is only recorded, and the
        // pid and URL keep their defaults instead of being read from an empty result.
        EXPECT_TRUE(started);
        if (started) {
            offering_pid = started->process_id;
            offering_url = started->dl_url;
        }
        auto imported =
            create_task_import(client, creds, "AP_PAY_TERMS", std::nullopt, testing::bytes_of(package), call.options);
        EXPECT_TRUE(imported);
        if (imported) import_pid = *imported;
        fake.clear_requests();
    }
};

// Drops the value and keeps the outcome, so that calls with different result types fit the one run
// signature in Case. An empty optional means success.
template <class T>
std::optional<std::string> error_of(const Result<T, std::string>& r) {
    if (r) return std::nullopt;
    return r.error();
}

struct Case {
    const char* name;
    Class own;
    const char* method;
    const char* path_contains;  // the one request answered late
    // Takes the Env by non-const reference because a case may reconfigure the fake before it makes
    // its call.
    std::function<std::optional<std::string>(Env&, const CallOptions&)> run;
    std::string timeout_prefix;  // empty: the HTTP client's own description
};

// Runs a case twice against a late answer: with just its own class short it must fail, with just
// its own class long it must pass. A request under the wrong class shows up in the first pass: if
// the import log ran under Download, it would get 8000 ms there and report no error.
void check_case(const Case& c) {
    for (bool own_short : {true, false}) {
        // A new Env for each pass keeps leftover late answers and changed fake settings out of the
        // next one.
        Env env;
        ScriptedAnswer late;
        late.method = c.method;
        late.path_contains = c.path_contains;
        late.delay_ms = kDelayMs;
        // The second pass expects success, so the late reply has to be the fake's ordinary one; no
        // body is scripted here.
        late.pass_through = true;
        // Polls and downloads are asked again after a time-out: only lasting lateness fails them.
        late.times = kIdempotentAttempts;
        // Scripted after Env has made its own export and import, which could otherwise match the
        // late answer and use it up.
        env.fake.script(late);
        auto error = c.run(env, with_timeouts(env.call, c.own, own_short));
        if (!own_short) {
            EXPECT_FALSE(error) << c.name << ": " << error.value_or("");
            continue;
        }
        // On failure this leaves check_case, so the second pass is skipped and the dereferences
        // below don't touch an empty optional.
        ASSERT_TRUE(error) << c.name;
        if (!c.timeout_prefix.empty()) {
            EXPECT_TRUE(error->starts_with(c.timeout_prefix)) << c.name << ": " << *error;
        } else {
            // The client's own words, with none of ours in front.
            EXPECT_NE(error->find("timed out"), std::string::npos) << c.name << ": " << *error;
            EXPECT_FALSE(error->starts_with("Connection timed out")) << c.name << ": " << *error;
        }
    }
}

// Method and path pick the request that is late, while run makes the whole client call. That is
// why export_task has four rows: one each for its create, child resource, poll and download
// requests.
TEST(OracleTimeouts, EveryRequestUsesTheTimeoutOfItsClass) {
    const Case cases[] = {
        {"offerings", Class::Standard, "GET", "/features",
         [](Env& e, const CallOptions& o) { return error_of(fetch_offerings(e.client, e.creds, e.language, o)); },
         "Connection timed out"},
        {"functional areas", Class::Standard, "GET", "/features",
         [](Env& e, const CallOptions& o) {
             return error_of(fetch_functional_areas(e.client, e.creds, e.language, o));
         },
         "Connection timed out"},
        {"task search", Class::Standard, "GET", "/setupTasks",
         [](Env& e, const CallOptions& o) {
             return error_of(search_setup_tasks(e.client, e.creds, "AP_PAY", e.language, o));
         },
         "Search failed: "},
        {"task name", Class::Standard, "GET", "/setupTasks",
         [](Env& e, const CallOptions& o) {
             return error_of(fetch_task_name(e.client, e.creds, "AP_PAY_TERMS", e.language, o));
         },
         "Task name fetch failed: "},
        {"exportability", Class::Standard, "GET", "/setupTasks",
         [](Env& e, const CallOptions& o) {
             return error_of(fetch_csv_exportable(e.client, e.creds, "AP_PAY_TERMS", o));
         },
         "Exportability fetch failed: "},
        {"task export create", Class::Create, "POST", "/setupTaskCSVExports",
         [](Env& e, const CallOptions& o) {
             // The expected text says 60s although the failing pass runs with kShort, so the
             // number in the message doesn't follow the configured limit.
             return error_of(export_task(e.client, e.creds, "AP_PAY_TERMS", e.language, o));
         },
         "Connection timed out (60s)"},
        {"task export child resource", Class::Standard, "GET", "/SetupTaskCSVExportProcess",
         [](Env& e, const CallOptions& o) {
             // With no process id in the create answer, the client has to fetch it from the child
             // resource, and that fetch is the request delayed here.
             e.fake.set_export_create_returns_process_id(false);
             return error_of(export_task(e.client, e.creds, "AP_PAY_TERMS", e.language, o));
         },
         "Connection timed out fetching ProcessId (30s)"},
        {"task export poll", Class::Standard, "GET", "/SetupTaskCSVExportProcess/",
         [](Env& e, const CallOptions& o) {
             return error_of(export_task(e.client, e.creds, "AP_PAY_TERMS", e.language, o));
         },
         ""},
        {"task export download", Class::Download, "GET", "/enclosure/FileContent",
         [](Env& e, const CallOptions& o) {
             return error_of(export_task(e.client, e.creds, "AP_PAY_TERMS", e.language, o));
         },
         ""},
        {"offering export create", Class::Create, "POST", "/setupOfferingCSVExports",
         [](Env& e, const CallOptions& o) {
             return error_of(create_offering_export(e.client, e.creds, e.language, "FIN", std::nullopt, o));
         },
         "Connection timed out (60s)"},
        {"offering export check", Class::Standard, "GET", "/SetupOfferingCSVExportProcess/",
         [](Env& e, const CallOptions& o) {
             return error_of(check_offering_export_completed(e.client, e.creds, e.language, "FIN", e.offering_pid, o));
         },
         "Process status check failed: "},
        {"offering export download", Class::Download, "GET", "/enclosure/FileContent",
         [](Env& e, const CallOptions& o) {
             // Uses the URL that Env got when it started the export, so no create or poll has to
             // run first.
             return error_of(download_offering_csv(e.client, e.creds, e.language, e.offering_url, o));
         },
         "Download request failed: "},
        {"task import create", Class::ImportCreate, "POST", "/setupTaskCSVImports",
         [](Env& e, const CallOptions& o) {
             return error_of(
                 create_task_import(e.client, e.creds, "AP_PAY_TERMS", std::nullopt, testing::bytes_of(e.package), o));
         },
         "Connection timed out (120s)"},
        {"task import check", Class::Standard, "GET", "/SetupTaskCSVImportProcess/",
         [](Env& e, const CallOptions& o) {
             return error_of(check_task_import_completed(e.client, e.creds, "AP_PAY_TERMS", e.import_pid, o));
         },
         "Status check failed: "},
        {"import status code", Class::Standard, "GET", "/SetupTaskCSVImportProcessResult/",
         [](Env& e, const CallOptions& o) {
             return error_of(fetch_import_status_code(e.client, e.creds, "AP_PAY_TERMS", e.import_pid, o));
         },
         "StatusCode fetch failed: "},
        {"import log", Class::Standard, "GET", "/enclosure/ProcessLog",
         [](Env& e, const CallOptions& o) {
             return error_of(download_import_log(e.client, e.creds, "AP_PAY_TERMS", e.import_pid, o));
         },
         "Log download failed: "},
        {"import report", Class::Download, "GET", "/enclosure/ProcessResultsSummaryReport",
         [](Env& e, const CallOptions& o) {
             // The report belongs to Download while the log above belongs to Standard, although
             // both come from an enclosure path.
             return error_of(
                 download_import_report(e.client, e.creds, "AP_PAY_TERMS", e.import_pid, kSummaryReport, o));
         },
         "ProcessResultsSummaryReport fetch failed: "},
    };
    // Every case has its own fake environment; they run side by side to keep the waits short.
    std::vector<std::thread> runs;
    // Each thread holds a reference into cases, so all of them have to be joined before the array
    // goes out of scope.
    for (const auto& c : cases) runs.emplace_back([&c] { check_case(c); });
    for (auto& t : runs) t.join();
}

}  // namespace
}  // namespace tolvane::oracle
