// Answers whose status and headers arrive but whose body breaks off: every call that needs the
// body fails with its own words and the transfer's reason, and goes no further.
#include <gtest/gtest.h>

#include <functional>

#include "oracle/oracle_test_support.h"

namespace tolvane::oracle {
namespace {

using testing::FakeOracle;
using testing::ScriptedAnswer;

// Stands in each expected error right after the call's own prefix; the transfer's reason follows
// it.
constexpr const char* kReason = "Response body could not be read: ";

// Sends all of `body` but announces 64 bytes more, then drops the connection: a client that kept
// the bytes it got would see a complete, valid answer.
ScriptedAnswer broken(std::string method, std::string path, int status, std::string body) {
    // The 28-byte body {"ProcessCompletedFlag":"Y"}, for instance, is announced as 92 bytes, so
    // the client is still owed 64 when the connection drops. The method is set as well as the
    // path, which keeps a POST's answer from being given to a GET on a similar path.
    ScriptedAnswer a;
    a.method = std::move(method);
    a.path_contains = std::move(path);
    a.status = status;
    a.body = std::move(body);
    a.missing_body_bytes = 64;
    return a;
}

// A status poll or a download is asked again after a break: only a break that lasts fails it.
ScriptedAnswer lasting(ScriptedAnswer a) {
    // -1 keeps the break in force for repeated requests. With a break that ran out, the repeat
    // would get the fake's ordinary answer and the call would succeed, which the test counts as a
    // failure.
    a.times = -1;
    return a;
}

// One fake Oracle with a client and the data the calls ask for. The order of the members matters:
// creds is made from fake, and offering_url from creds.base_url, so each must be declared after
// what it reads.
struct Env {
    FakeOracle fake;
    testing::FastCall call;
    http::Client client;
    ConnectionCredentials creds = testing::credentials_for(fake);
    std::optional<std::string> language = std::string("en-US");
    const std::string package = testing::sample_package();
    std::string offering_url = creds.base_url +
                               "fscmRestApi/resources/latest/setupOfferingCSVExports/FIN/child/"
                               "SetupOfferingCSVExportProcess/5/child/SetupOfferingCSVExportProcessResult/5/enclosure/"
                               "FileContent";

    Env() {
        testing::captured_log();
        // The task and offering codes must match those the calls below pass, so that the steps
        // before the broken one get ordinary answers: an export's creation has to succeed before
        // its poll or download can break.
        fake.add_task({"AP_PAY_TERMS", "Manage Payment Terms", "Y", package});
        fake.set_offerings({{{"FeatureCode", "FIN"}, {"FeatureName", "Financials"}}});
        fake.set_offering_package("FIN", package);
    }
};

// Reduces results of different value types to one form, so that every call fits the same
// std::function in the table. nullopt means the call succeeded; the value itself is dropped.
template <class T>
std::optional<std::string> error_of(const Result<T, std::string>& r) {
    if (r) return std::nullopt;
    return r.error();
}

struct Case {
    const char* name;
    // Its path_contains is used twice: by the fake to choose the request that breaks, and after
    // the run to check where the last request went.
    ScriptedAnswer answer;
    // Gets the Env by reference, so a case can change the fake's behaviour before it makes its
    // call.
    std::function<std::optional<std::string>(Env&)> run;
    std::string prefix;  // of the error, before the reason
};

TEST(BrokenBody, IsAnErrorWithTheReasonForEveryCallThatReadsIt) {
    // Complete JSON with the very task the calls ask for, so a parser given these bytes would find
    // its answer and only the break can cause the error.
    const std::string task_item = R"({"items":[{"TaskCode":"AP_PAY_TERMS","TaskName":"Manage Payment Terms",)"
                                  R"("CSVExportImportSupportedFlag":"Y"}]})";
    // Refused answers are here too: with a 400 or 500 the body would hold Oracle's explanation, so
    // the HTTP status stays in the prefix and the read failure takes the explanation's place.
    // Cases wrapped in lasting() are those whose request is repeated after a break.
    const Case cases[] = {
        {"offerings", broken("GET", "/features", 200, R"({"items":[],"hasMore":false})"),
         [](Env& e) { return error_of(fetch_offerings(e.client, e.creds, e.language, e.call.options)); }, ""},
        {"search", broken("GET", "/setupTasks", 200, task_item),
         [](Env& e) { return error_of(search_setup_tasks(e.client, e.creds, "Payment", e.language, e.call.options)); },
         "Search failed: "},
        {"search refused", broken("GET", "/setupTasks", 500, R"({"title":"Down"})"),
         [](Env& e) { return error_of(search_setup_tasks(e.client, e.creds, "Payment", e.language, e.call.options)); },
         "HTTP 500 searching tasks: "},
        {"task name", broken("GET", "/setupTasks", 200, task_item),
         [](Env& e) {
             return error_of(fetch_task_name(e.client, e.creds, "AP_PAY_TERMS", e.language, e.call.options));
         },
         "Task name fetch failed: "},
        {"exportability", broken("GET", "/setupTasks", 200, task_item),
         [](Env& e) { return error_of(fetch_csv_exportable(e.client, e.creds, "AP_PAY_TERMS", e.call.options)); },
         "Exportability fetch failed: "},
        {"export create",
         broken("POST", "/setupTaskCSVExports", 201, R"({"SetupTaskCSVExportProcess":[{"ProcessId":42}]})"),
         [](Env& e) { return error_of(export_task(e.client, e.creds, "AP_PAY_TERMS", e.language, e.call.options)); },
         ""},
        {"export create refused", broken("POST", "/setupTaskCSVExports", 400, R"({"title":"Invalid"})"),
         [](Env& e) { return error_of(export_task(e.client, e.creds, "AP_PAY_TERMS", e.language, e.call.options)); },
         "HTTP 400 Bad Request starting export for AP_PAY_TERMS: "},
        {"export process id", broken("GET", "/child/SetupTaskCSVExportProcess", 200, R"({"items":[{"ProcessId":42}]})"),
         [](Env& e) {
             // Makes the create answer come without a process id, so export_task has to ask for it
             // with a separate GET, the request this case breaks.
             e.fake.set_export_create_returns_process_id(false);
             return error_of(export_task(e.client, e.creds, "AP_PAY_TERMS", e.language, e.call.options));
         },
         "Failed to fetch ProcessId: "},
        {"export poll", lasting(broken("GET", "/SetupTaskCSVExportProcess/", 200, R"({"ProcessCompletedFlag":true})")),
         [](Env& e) { return error_of(export_task(e.client, e.creds, "AP_PAY_TERMS", e.language, e.call.options)); },
         ""},
        {"export download", lasting(broken("GET", "/enclosure/FileContent", 200, testing::sample_package())),
         [](Env& e) { return error_of(export_task(e.client, e.creds, "AP_PAY_TERMS", e.language, e.call.options)); },
         ""},
        {"offering create",
         broken("POST", "/setupOfferingCSVExports", 201, R"({"SetupOfferingCSVExportProcess":[{"ProcessId":5}]})"),
         [](Env& e) {
             return error_of(
                 create_offering_export(e.client, e.creds, e.language, "FIN", std::nullopt, e.call.options));
         },
         ""},
        {"offering check", lasting(broken("GET", "/SetupOfferingCSVExportProcess/", 200, R"({"ProcessCompletedFlag":"Y"})")),
         [](Env& e) {
             return error_of(check_offering_export_completed(e.client, e.creds, e.language, "FIN", 5, e.call.options));
         },
         "Process status check failed: "},
        {"offering download", lasting(broken("GET", "/enclosure/FileContent", 200, testing::sample_package())),
         [](Env& e) {
             // Starts straight from the URL prepared in Env, with no export created or polled
             // first.
             return error_of(download_offering_csv(e.client, e.creds, e.language, e.offering_url, e.call.options));
         },
         "Download request failed: "},
        {"import create",
         broken("POST", "/setupTaskCSVImports", 201, R"({"SetupTaskCSVImportProcess":[{"ProcessId":7}]})"),
         [](Env& e) {
             return error_of(create_task_import(e.client, e.creds, "AP_PAY_TERMS", std::nullopt,
                                                testing::bytes_of(e.package), e.call.options));
         },
         ""},
        {"import create refused", broken("POST", "/setupTaskCSVImports", 400, R"({"title":"Invalid file"})"),
         [](Env& e) {
             return error_of(create_task_import(e.client, e.creds, "AP_PAY_TERMS", std::nullopt,
                                                testing::bytes_of(e.package), e.call.options));
         },
         "HTTP 400 starting task import AP_PAY_TERMS: "},
        {"import check", broken("GET", "/SetupTaskCSVImportProcess/", 200, R"({"ProcessCompletedFlag":false})"),
         [](Env& e) {
             return error_of(check_task_import_completed(e.client, e.creds, "AP_PAY_TERMS", 7, e.call.options));
         },
         "Status check failed: "},
        {"import status code", lasting(broken("GET", "/SetupTaskCSVImportProcessResult/", 200, R"({"StatusCode":"COMPLETED"})")),
         [](Env& e) {
             return error_of(fetch_import_status_code(e.client, e.creds, "AP_PAY_TERMS", 7, e.call.options));
         },
         "StatusCode fetch failed: "},
        {"import log", lasting(broken("GET", "/enclosure/ProcessLog", 200, "<MESSAGE>Done</MESSAGE>")),
         [](Env& e) { return error_of(download_import_log(e.client, e.creds, "AP_PAY_TERMS", 7, e.call.options)); },
         "Log download failed: "},
        {"import report", lasting(broken("GET", "/enclosure/ProcessResultsReport", 200, "<html>details</html>")),
         [](Env& e) {
             return error_of(
                 download_import_report(e.client, e.creds, "AP_PAY_TERMS", 7, kDetailedReport, e.call.options));
         },
         "ProcessResultsReport fetch failed: "},
    };
    for (const Case& c : cases) {
        // A new Env for each case keeps scripted answers, recorded requests and changed settings
        // from reaching the next one.
        Env env;
        env.fake.script(c.answer);
        std::optional<std::string> error = c.run(env);
        if (!error) {
            ADD_FAILURE() << c.name << ": a broken answer was taken as a success";
            // There is no error to dereference below, but the remaining cases still run.
            continue;
        }
        // For "search" this gives "Search failed: Response body could not be read: "; with an
        // empty prefix the error must begin with kReason itself.
        const std::string expected = c.prefix + kReason;
        EXPECT_TRUE(error->starts_with(expected)) << c.name << ": " << *error;
        // The transfer's own words are not compared, only required to be there.
        EXPECT_GT(error->size(), expected.size()) << c.name << ": the reason is missing";
        // Nothing is asked after the answer that broke off.
        auto sent = env.fake.requests();
        // Must stop here when nothing was sent, since back() on an empty list is undefined.
        ASSERT_FALSE(sent.empty()) << c.name;
        // Only the last request is compared, so repeats to the same path after a lasting break are
        // accepted.
        EXPECT_NE(sent.back().path.find(c.answer.path_contains), std::string::npos)
            << c.name << ": went on to " << sent.back().path;
    }
}

// The same answers whole are read: the failures above come from the break, not from the bodies.
TEST(BrokenBody, TheSameAnswersWholeSucceed) {
    Env env;
    ScriptedAnswer whole = broken("GET", "/setupTasks", 200,
                                  R"({"items":[{"TaskCode":"AP_PAY_TERMS","TaskName":"Manage Payment Terms"}]})");
    // Takes away the one thing that made the answer broken; status, headers and body stay as
    // broken() set them.
    whole.missing_body_bytes = 0;
    env.fake.script(whole);
    auto name = fetch_task_name(env.client, env.creds, "AP_PAY_TERMS", env.language, env.call.options);
    ASSERT_TRUE(name) << name.error();
    EXPECT_EQ(*name, "Manage Payment Terms");

    whole = broken("GET", "/enclosure/FileContent", 200, env.package);
    whole.missing_body_bytes = 0;
    env.fake.script(whole);
    // Only the download is scripted; the create and the poll before it are answered from the task
    // that Env added.
    auto complete = export_task(env.client, env.creds, "AP_PAY_TERMS", env.language, env.call.options);
    ASSERT_TRUE(complete) << complete.error();
    // The count follows from the contents of testing::sample_package() and has to change with
    // them.
    EXPECT_EQ(complete->csv_files.size(), 2u);
}

}  // namespace
}  // namespace tolvane::oracle
