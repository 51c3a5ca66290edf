// Every Oracle call against every way its answer can fail: an error status, a wrong password, an
// answer too late, a dropped connection, a body that breaks off, a body that does not read, a
// server that cannot be reached. Each row names the error the caller gets, how many requests
// reached the endpoint (a status poll or a download is asked again after a transient fault, a
// request that starts something never is), and that nothing was asked after it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "oracle/oracle_test_support.h"

namespace tolvane::oracle {
namespace {

using testing::FakeOracle;
using testing::ScriptedAnswer;

// A fresh set of fake service, client and credentials for one test. The members initialise in the
// order they are declared, and that order matters: creds is worked out from fake, and offering_url
// from creds, so neither may move above what it reads.
struct Env {
    FakeOracle fake;
    testing::FastCall call;
    http::Client client;
    ConnectionCredentials creds = testing::credentials_for(fake);
    std::optional<std::string> language = std::string("en-US");
    const std::string package = testing::sample_package();
    // Built once from the fake's address, so a test that later changes creds.base_url leaves this
    // URL pointing at the fake. It contains "/enclosure/FileContent", the piece of path by which
    // kOfferingDownload recognises its request.
    std::string offering_url = creds.base_url +
                               "fscmRestApi/resources/latest/setupOfferingCSVExports/FIN/child/"
                               "SetupOfferingCSVExportProcess/5/child/SetupOfferingCSVExportProcessResult/5/enclosure/"
                               "FileContent";

    // Gives the fake one exportable task and one offering, so the steps before the one that is to
    // fail can be answered by the fake itself.
    Env() {
        testing::captured_log();
        fake.add_task({"AP_PAY_TERMS", "Manage Payment Terms", "Y", package});
        fake.set_offerings({{{"FeatureCode", "FIN"}, {"FeatureName", "Financials"}}});
        fake.set_offering_package("FIN", package);
    }
};

// Drops the value type of a Result so that calls with different results fit the single Run
// signature. An empty optional means the call succeeded, which the fault test treats as a failure.
template <class T>
std::optional<std::string> error_of(const Result<T, std::string>& r) {
    if (r) return std::nullopt;
    return r.error();
}

using Run = std::function<std::optional<std::string>(Env&, const CallOptions&)>;

// One kind of request and the call that leads to it. The method and path serve twice: they tell
// the fake which request to answer badly, and afterwards pick the same requests out of its record
// to be counted.
struct Endpoint {
    const char* name;
    const char* method;
    const char* path;  // part of the path of the request that is answered badly
    // May make several requests on the way to the one named above; only the matching request is
    // answered by the script.
    Run run;
    // For a request that starts a process: how many the fake started.
    std::function<int(const Env&)> processes;
};

// Runs a whole task export. Four endpoints share this flow, and the method and path of each decide
// which of its steps breaks: the create, the process id look-up, the poll or the download.
const Run kExportTask = [](Env& e, const CallOptions& o) {
    return error_of(export_task(e.client, e.creds, "AP_PAY_TERMS", e.language, o));
};

// The path is the same as for kAreas, because both lists come from one resource and differ in
// their query. The two can share it since each test runs only one of them.
const Endpoint kOfferings{"Offerings", "GET", "/features", [](Env& e, const CallOptions& o) {
                              return error_of(fetch_offerings(e.client, e.creds, e.language, o));
                          }};
const Endpoint kAreas{"FunctionalAreas", "GET", "/features", [](Env& e, const CallOptions& o) {
                          return error_of(fetch_functional_areas(e.client, e.creds, e.language, o));
                      }};
const Endpoint kSearch{"TaskSearch", "GET", "/setupTasks", [](Env& e, const CallOptions& o) {
                           return error_of(search_setup_tasks(e.client, e.creds, "Payment", e.language, o));
                       }};
const Endpoint kTaskName{"TaskName", "GET", "/setupTasks", [](Env& e, const CallOptions& o) {
                             return error_of(fetch_task_name(e.client, e.creds, "AP_PAY_TERMS", e.language, o));
                         }};
const Endpoint kExportability{"Exportability", "GET", "/setupTasks", [](Env& e, const CallOptions& o) {
                                  return error_of(fetch_csv_exportable(e.client, e.creds, "AP_PAY_TERMS", o));
                              }};
// A POST, so the GET requests that follow in the export flow are not taken for it, even where
// their paths contain the same collection name.
const Endpoint kExportCreate{"ExportCreate", "POST", "/setupTaskCSVExports", kExportTask,
                             [](const Env& e) { return e.fake.max_exports_in_flight(); }};
// The path has no slash at the end, so it matches the look-up on the collection itself, before any
// process id is known.
const Endpoint kExportProcessId{"ExportProcessId", "GET", "/child/SetupTaskCSVExportProcess",
                                [](Env& e, const CallOptions& o) {
                                    // With the id left out of the create answer, the export has to
                                    // ask for it in a request of its own. Without this switch that
                                    // request would not be made and the scripted answer would wait
                                    // unused.
                                    e.fake.set_export_create_returns_process_id(false);
                                    return kExportTask(e, o);
                                }};
// The slash at the end keeps this to addresses below the process collection. The bare collection
// look-up of kExportProcessId does not match.
const Endpoint kExportPoll{"ExportPoll", "GET", "/SetupTaskCSVExportProcess/", kExportTask};
const Endpoint kExportDownload{"ExportDownload", "GET", "/enclosure/FileContent", kExportTask};
// The method matters here too: offering_url lies below the same "/setupOfferingCSVExports"
// collection, but it is fetched with GET.
const Endpoint kOfferingCreate{
    "OfferingCreate", "POST", "/setupOfferingCSVExports",
    [](Env& e, const CallOptions& o) {
        return error_of(create_offering_export(e.client, e.creds, e.language, "FIN", std::nullopt, o));
    },
    [](const Env& e) { return e.fake.max_exports_in_flight(); }};
const Endpoint kOfferingCheck{
    "OfferingCheck", "GET", "/SetupOfferingCSVExportProcess/", [](Env& e, const CallOptions& o) {
        // Checks process 5 without creating it first, since the scripted answer stands in for the
        // fake's own state. The same number appears in the log line expected by
        // OfferingCheck_Status500.
        return error_of(check_offering_export_completed(e.client, e.creds, e.language, "FIN", 5, o));
    }};
const Endpoint kOfferingDownload{
    "OfferingDownload", "GET", "/enclosure/FileContent", [](Env& e, const CallOptions& o) {
        // Goes straight to the download with a ready URL, so no create or poll comes before the
        // request under test.
        return error_of(download_offering_csv(e.client, e.creds, e.language, e.offering_url, o));
    }};
// Counts started processes by the imports the fake recorded. The count must still be 0 after a
// failed create, which shows that no second POST got through to the fake's normal handling.
const Endpoint kImportCreate{"ImportCreate", "POST", "/setupTaskCSVImports",
                             [](Env& e, const CallOptions& o) {
                                 return error_of(create_task_import(e.client, e.creds, "AP_PAY_TERMS", std::nullopt,
                                                                    testing::bytes_of(e.package), o));
                             },
                             [](const Env& e) { return static_cast<int>(e.fake.imports().size()); }};
// Unlike the offering check, this one expects a single request even when the answer is late or
// cut: its rows keep the default of one attempt.
const Endpoint kImportCheck{"ImportCheck", "GET", "/SetupTaskCSVImportProcess/", [](Env& e, const CallOptions& o) {
                                return error_of(check_task_import_completed(e.client, e.creds, "AP_PAY_TERMS", 7, o));
                            }};
// This path and that of kImportCheck do not match each other, because the slash comes after
// "ProcessResult" here and after "Process" there.
const Endpoint kImportStatusCode{"ImportStatusCode", "GET", "/SetupTaskCSVImportProcessResult/",
                                 [](Env& e, const CallOptions& o) {
                                     return error_of(fetch_import_status_code(e.client, e.creds, "AP_PAY_TERMS", 7, o));
                                 }};
const Endpoint kImportLog{"ImportLog", "GET", "/enclosure/ProcessLog", [](Env& e, const CallOptions& o) {
                              return error_of(download_import_log(e.client, e.creds, "AP_PAY_TERMS", 7, o));
                          }};
// The report kind is an argument of the call, and the expected errors name the report as
// ProcessResultsReport, not as a log.
const Endpoint kImportReport{
    "ImportReport", "GET", "/enclosure/ProcessResultsReport", [](Env& e, const CallOptions& o) {
        return error_of(download_import_report(e.client, e.creds, "AP_PAY_TERMS", 7, kDetailedReport, o));
    }};

// The first four are played by the fake from a scripted answer. The last three script nothing and
// instead change the password or the base URL. A body that does not parse has no value of its own:
// it is Status with a 200 or 201 and a bad body.
enum class Fault {
    Status,         // the endpoint answers `status` with `body`
    Cut,            // ... and announces more body than it sends, then drops the connection
    Late,           // ... after the caller's time-out
    Dropped,        // the connection dies with the request on the server
    WrongPassword,  // Oracle's own 401
    Unreachable,    // nothing listens on the port
    PlainHttp,      // a host that is not loopback over plain HTTP
};

// Prefix is for errors that end in a reason worded by a lower layer, such as the JSON reader or
// the HTTP client; the test also demands that some reason follows. NotAParseError is for dropped
// connections, where only the kind of error is pinned down.
enum class Match { Exact, Prefix, NotAParseError };

// One row of the table. Rows are filled by position, so a new field belongs at the end with a
// default; anywhere else it would shift the values of the existing rows.
struct FaultCase {
    std::string name;
    // Points at one of the constants above, which live as long as the program, so copying a row is
    // harmless.
    const Endpoint* endpoint;
    Fault fault;
    // Rows whose fault involves no HTTP answer of their own put 0 here.
    int status = 200;
    std::string body;
    Match match = Match::Exact;
    std::string error;
    // Counts the first try as well, so 1 means no repeat. It is 0 where the call fails before a
    // request can arrive.
    int attempts = 1;     // requests that reached the endpoint
    std::string logged;   // a log line of the call holds this ("{url}": the offering download's)
    // Has to be longer than the time-out set by impatient(), or the answer would arrive in time
    // and the row would not test lateness.
    int delay_ms = 1200;  // of a late answer
};

// Marks a body that broke off after the status had arrived. Some calls return it bare, others put
// their own text in front, as in "Search failed: " followed by this.
constexpr const char* kBroken = "Response body could not be read: ";
// Taken from the client's own constant, so a change to the number of attempts carries over to the
// rows.
constexpr int kRetried = kIdempotentAttempts;

// Builds the whole table. Local strings are shared by rows that need the same awkward body, and
// expected texts are derived from them, so body and expectation stay in step.
std::vector<FaultCase> cases() {
    // A complete and valid page with code, name and export flag. In the cut rows only the break
    // can therefore explain the error.
    const std::string task_item = R"({"items":[{"TaskCode":"AP_PAY_TERMS","TaskName":"Manage Payment Terms",)"
                                  R"("CSVExportImportSupportedFlag":"Y"}]})";
    // Longer than the 300 bytes at which the export and import messages are cut. The search row
    // expects all 700 bytes back, which shows that search errors are not shortened.
    const std::string long_detail(700, 'd');
    // The two-byte character fills bytes 300 and 301, so a limit of 300 bytes falls in its middle.
    // The rows expect 299 letters: the split character is dropped whole, which keeps the message
    // valid UTF-8.
    const std::string cut_at_300 = std::string(299, 'x') + "\xC3\xA9" + std::string(50, 'y');
    // The three-byte counterpart: 298 letters plus 3 bytes make 301, one over the limit. Two bytes
    // of the sign would still fit, yet the expected message ends after the 298 letters.
    const std::string euro_at_299 = std::string(298, 'm') + "\xE2\x82\xAC";  // spans bytes 299-301
    // Used in two ways: inside a JSON error, where the detail must win over the package, and as a
    // bare error body, where the message is its first 300 characters. Base64 is plain ASCII, so
    // that cut falls exactly at 300.
    const std::string base64_package = FakeOracle::base64_encode(testing::sample_package());
    using F = Fault;
    using M = Match;
    // Where kRetried appears, the answer was a 5xx, late or cut. A 4xx or unreadable JSON expects
    // one request, since asking again would bring the same answer. The creates expect one at most.
    // The seconds in "Connection timed out (60s)" are part of the text, not a measured time: the
    // late answer is only 1.2 seconds away.
    return {
        // Offerings and functional areas.
        {"FunctionalAreas_Status503", &kAreas, F::Status, 503, "Service Unavailable", M::Exact,
         "HTTP 503 Service Unavailable fetching functional areas"},
        {"Offerings_WrongPassword", &kOfferings, F::WrongPassword, 0, "", M::Exact,
         "HTTP 401 Unauthorized fetching offerings"},
        {"Offerings_Late", &kOfferings, F::Late, 200, R"({"items":[]})", M::Exact, "Connection timed out", 1, "", 1500},
        {"Offerings_Cut", &kOfferings, F::Cut, 200, R"({"items":[],"hasMore":false})", M::Prefix, kBroken},
        {"FunctionalAreas_Unreachable", &kAreas, F::Unreachable, 0, "", M::Exact, "Cannot reach server", 0},
        {"Offerings_PlainHttp", &kOfferings, F::PlainHttp, 0, "", M::Exact,
         "Refusing to send credentials over plain HTTP to acme.example.com", 0},

        // Task look-ups.
        {"TaskSearch_WrongPassword", &kSearch, F::WrongPassword, 0, "", M::Exact,
         "HTTP 401 searching tasks: Unauthorized"},
        {"TaskSearch_Status400WholeMessage", &kSearch, F::Status, 400, R"({"detail":")" + long_detail + "\"}", M::Exact,
         "HTTP 400 searching tasks: " + long_detail},
        {"TaskSearch_Status500", &kSearch, F::Status, 500, "<html>down</html>", M::Exact,
         "HTTP 500 searching tasks: <html>down</html>"},
        {"TaskSearch_Late", &kSearch, F::Late, 200, "{}", M::Prefix, "Search failed: "},
        {"TaskSearch_Cut", &kSearch, F::Cut, 200, task_item, M::Prefix, std::string("Search failed: ") + kBroken},
        {"TaskSearch_CutStatus500", &kSearch, F::Cut, 500, R"({"title":"Down"})", M::Prefix,
         std::string("HTTP 500 searching tasks: ") + kBroken},
        {"TaskName_WrongPassword", &kTaskName, F::WrongPassword, 0, "", M::Exact,
         "HTTP 401 fetching task name for AP_PAY_TERMS"},
        {"TaskName_Unreachable", &kTaskName, F::Unreachable, 0, "", M::Prefix, "Task name fetch failed: ", 0},
        {"TaskName_Cut", &kTaskName, F::Cut, 200, task_item, M::Prefix,
         std::string("Task name fetch failed: ") + kBroken},
        {"Exportability_Cut", &kExportability, F::Cut, 200, task_item, M::Prefix,
         std::string("Exportability fetch failed: ") + kBroken},

        // Task export: create, process id, poll, download.
        {"ExportCreate_Status400MessageCut", &kExportCreate, F::Status, 400,
         nlohmann::json{{"o:errorDetails", {{{"detail", cut_at_300}}}}}.dump(), M::Exact,
         "HTTP 400 Bad Request starting export for AP_PAY_TERMS: " + std::string(299, 'x')},
        {"ExportCreate_MalformedJson", &kExportCreate, F::Status, 201, "<html/>", M::Prefix, "Parse error: "},
        {"ExportCreate_Late", &kExportCreate, F::Late, 201, "{}", M::Exact, "Connection timed out (60s)"},
        {"ExportCreate_Dropped", &kExportCreate, F::Dropped, 0, "", M::NotAParseError, ""},
        {"ExportCreate_Unreachable", &kExportCreate, F::Unreachable, 0, "", M::Prefix, "Cannot reach server: ", 0},
        {"ExportCreate_Cut", &kExportCreate, F::Cut, 201, R"({"SetupTaskCSVExportProcess":[{"ProcessId":42}]})",
         M::Prefix, kBroken},
        {"ExportCreate_CutStatus400", &kExportCreate, F::Cut, 400, R"({"title":"Invalid"})", M::Prefix,
         std::string("HTTP 400 Bad Request starting export for AP_PAY_TERMS: ") + kBroken},
        {"ExportProcessId_Cut", &kExportProcessId, F::Cut, 200, R"({"items":[{"ProcessId":42}]})", M::Prefix,
         std::string("Failed to fetch ProcessId: ") + kBroken},
        {"ExportPoll_Status500", &kExportPoll, F::Status, 500, R"({"title":"boom"})", M::Exact,
         "HTTP 500 Internal Server Error polling export for AP_PAY_TERMS", kRetried},
        {"ExportPoll_MalformedJson", &kExportPoll, F::Status, 200, "not json", M::Prefix, "Parse error polling: "},
        {"ExportPoll_Cut", &kExportPoll, F::Cut, 200, R"({"ProcessCompletedFlag":true})", M::Prefix, kBroken, kRetried},
        {"ExportDownload_Status500", &kExportDownload, F::Status, 500, R"({"title":"Internal error"})", M::Exact,
         "HTTP 500 Internal Server Error downloading export for AP_PAY_TERMS: Internal error", kRetried},
        {"ExportDownload_Status404", &kExportDownload, F::Status, 404, "<html>Not Found</html>", M::Exact,
         "HTTP 404 Not Found downloading export for AP_PAY_TERMS: <html>Not Found</html>"},
        {"ExportDownload_Status400WithAPackage", &kExportDownload, F::Status, 400,
         nlohmann::json{{"FileContent", base64_package}, {"detail", "Export ended in error"}}.dump(), M::Exact,
         "HTTP 400 Bad Request downloading export for AP_PAY_TERMS: Export ended in error"},
        {"ExportDownload_Status409Base64Body", &kExportDownload, F::Status, 409, base64_package, M::Exact,
         "HTTP 409 Conflict downloading export for AP_PAY_TERMS: " + base64_package.substr(0, 300)},
        {"ExportDownload_Status502MessageCut", &kExportDownload, F::Status, 502,
         nlohmann::json{{"o:errorDetails", {{{"detail", cut_at_300}}}}}.dump(), M::Exact,
         "HTTP 502 Bad Gateway downloading export for AP_PAY_TERMS: " + std::string(299, 'x'), kRetried},
        {"ExportDownload_Cut", &kExportDownload, F::Cut, 200, testing::sample_package(), M::Prefix, kBroken, kRetried},

        // Offering export: create, status check, download.
        {"OfferingCreate_Status500", &kOfferingCreate, F::Status, 500, R"({"title":"Internal error"})", M::Exact,
         "HTTP 500 creating offering export FIN: Internal error"},
        {"OfferingCreate_MalformedJson", &kOfferingCreate, F::Status, 201, "not json", M::Prefix, "Parse error: "},
        {"OfferingCreate_Late", &kOfferingCreate, F::Late, 201, "{}", M::Exact, "Connection timed out (60s)"},
        {"OfferingCreate_Dropped", &kOfferingCreate, F::Dropped, 0, "", M::NotAParseError, ""},
        {"OfferingCreate_Unreachable", &kOfferingCreate, F::Unreachable, 0, "", M::Prefix, "Cannot reach server: ", 0},
        {"OfferingCreate_Cut", &kOfferingCreate, F::Cut, 201, R"({"SetupOfferingCSVExportProcess":[{"ProcessId":5}]})",
         M::Prefix, kBroken},
        {"OfferingCheck_Status500", &kOfferingCheck, F::Status, 500, R"({"title":"down"})", M::Exact,
         "HTTP 500 checking process status for FIN", kRetried,
         "[WARN] Check offering export FIN process 5: HTTP 500 \u2014 {\"title\":\"down\"}"},
        {"OfferingCheck_MalformedJson", &kOfferingCheck, F::Status, 200, "<html/>", M::Prefix,
         "JSON parse error checking process status: "},
        {"OfferingCheck_Late", &kOfferingCheck, F::Late, 200, "{}", M::Prefix,
         "Process status check failed: ", kRetried},
        {"OfferingCheck_Cut", &kOfferingCheck, F::Cut, 200, R"({"ProcessCompletedFlag":"Y"})", M::Prefix,
         std::string("Process status check failed: ") + kBroken, kRetried},
        {"OfferingDownload_Late", &kOfferingDownload, F::Late, 200, "x", M::Prefix,
         "Download request failed: ", kRetried, "[WARN] Download offering CSV GET {url}: request error: "},
        {"OfferingDownload_Cut", &kOfferingDownload, F::Cut, 200, testing::sample_package(), M::Prefix,
         std::string("Download request failed: ") + kBroken, kRetried},

        // Task import: create, completion check, status code, log, report.
        {"ImportCreate_Status400", &kImportCreate, F::Status, 400, R"({"title":"Invalid file","status":"400"})",
         M::Exact, "HTTP 400 starting task import AP_PAY_TERMS: Invalid file"},
        {"ImportCreate_Status500MessageCut", &kImportCreate, F::Status, 500, R"({"detail":")" + euro_at_299 + "\"}",
         M::Exact, "HTTP 500 starting task import AP_PAY_TERMS: " + std::string(298, 'm')},
        {"ImportCreate_MalformedJson", &kImportCreate, F::Status, 201, "OK", M::Prefix, "Parse error: "},
        {"ImportCreate_Late", &kImportCreate, F::Late, 201, "{}", M::Exact, "Connection timed out (120s)"},
        {"ImportCreate_Dropped", &kImportCreate, F::Dropped, 0, "", M::NotAParseError, ""},
        {"ImportCreate_Unreachable", &kImportCreate, F::Unreachable, 0, "", M::Prefix, "Cannot reach server: ", 0},
        {"ImportCreate_Cut", &kImportCreate, F::Cut, 201, R"({"SetupTaskCSVImportProcess":[{"ProcessId":7}]})",
         M::Prefix, kBroken},
        {"ImportCreate_CutStatus400", &kImportCreate, F::Cut, 400, R"({"title":"Invalid file"})", M::Prefix,
         std::string("HTTP 400 starting task import AP_PAY_TERMS: ") + kBroken},
        {"ImportCheck_Status404", &kImportCheck, F::Status, 404, "{}", M::Exact,
         "HTTP 404 checking task import status for AP_PAY_TERMS"},
        {"ImportCheck_Late", &kImportCheck, F::Late, 200, "{}", M::Prefix, "Status check failed: "},
        {"ImportCheck_Cut", &kImportCheck, F::Cut, 200, R"({"ProcessCompletedFlag":false})", M::Prefix,
         std::string("Status check failed: ") + kBroken},
        {"ImportStatusCode_Status500", &kImportStatusCode, F::Status, 500, "{}", M::Exact,
         "HTTP 500 fetching StatusCode for AP_PAY_TERMS", kRetried},
        {"ImportStatusCode_Late", &kImportStatusCode, F::Late, 200, "{}", M::Prefix,
         "StatusCode fetch failed: ", kRetried},
        {"ImportStatusCode_Cut", &kImportStatusCode, F::Cut, 200, R"({"StatusCode":"COMPLETED"})", M::Prefix,
         std::string("StatusCode fetch failed: ") + kBroken, kRetried},
        {"ImportLog_Status404", &kImportLog, F::Status, 404, "{}", M::Exact,
         "HTTP 404 downloading task import log for AP_PAY_TERMS"},
        {"ImportLog_Late", &kImportLog, F::Late, 200, "x", M::Prefix, "Log download failed: ", kRetried},
        {"ImportLog_Cut", &kImportLog, F::Cut, 200, "<MESSAGE>Done</MESSAGE>", M::Prefix,
         std::string("Log download failed: ") + kBroken, kRetried},
        {"ImportReport_Status404", &kImportReport, F::Status, 404, "<html>gone</html>", M::Exact,
         "HTTP 404 downloading ProcessResultsReport for AP_PAY_TERMS"},
        {"ImportReport_Late", &kImportReport, F::Late, 200, "x", M::Prefix,
         "ProcessResultsReport fetch failed: ", kRetried},
        {"ImportReport_Cut", &kImportReport, F::Cut, 200, "<html>details</html>", M::Prefix,
         std::string("ProcessResultsReport fetch failed: ") + kBroken, kRetried},
    };
}

// Empty on purpose: the test builds its own Env, and the class only ties the row type to TEST_P.
class OracleFault : public ::testing::TestWithParam<FaultCase> {};

// Sets up the fault, runs the call, then checks four things in turn: the error text, the number of
// requests, that nothing was started, and the log line if the row names one.
TEST_P(OracleFault, EndsTheCallWithItsErrorAfterTheRightNumberOfRequests) {
    const FaultCase& c = GetParam();
    const Endpoint& endpoint = *c.endpoint;
    Env env;
    // A copy, because the Late fault swaps it for shorter time-outs.
    CallOptions options = env.call.options;
    // The pool is what makes this case hard. An HTTP client may quietly resend a request when a
    // reused connection dies, and for a create that could start a second process.
    if (c.fault == Fault::Dropped) {
        // A look-up first leaves an open connection in the pool, as in a running session.
        auto warm = fetch_task_name(env.client, env.creds, "AP_PAY_TERMS", env.language, options);
        ASSERT_TRUE(warm) << warm.error();
        // Takes the warm-up look-up out of the record, so the checks below see only requests made
        // by the call under test.
        env.fake.clear_requests();
    }
    ScriptedAnswer answer;
    answer.method = endpoint.method;
    answer.path_contains = endpoint.path;
    answer.status = c.status;
    answer.body = c.body;
    // Repeats the fault for each expected attempt. With fewer, a repeated request would reach the
    // fake's normal answer and the call would succeed.
    answer.times = c.attempts;
    switch (c.fault) {
        case Fault::Status:
            break;
        case Fault::Cut:
            // The announced length is 64 bytes more than what is sent. The 28-byte body of
            // Offerings_Cut, for example, is announced as 92, so the client still waits for data
            // when the connection closes.
            answer.missing_body_bytes = 64;
            break;
        case Fault::Late:
            answer.delay_ms = c.delay_ms;
            // The normal time-outs run from 30 to 120 seconds; shorter ones let the late rows
            // finish quickly.
            options = env.call.impatient();
            break;
        case Fault::Dropped:
            answer.drop_connection = true;
            break;
        case Fault::WrongPassword:
            // Changed only on the client's side. The fake still expects the password it was set up
            // with and answers with its own 401.
            env.creds.password = "wrong";
            break;
        case Fault::Unreachable:
            // The address stays on loopback, so plain HTTP is allowed and the call fails on
            // connecting rather than on the plain HTTP rule.
            env.creds.base_url = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/";
            break;
        case Fault::PlainHttp:
            // The call must refuse before anything is sent, which is why this row expects 0
            // requests.
            env.creds.base_url = "http://acme.example.com/";
            break;
    }
    // The other faults must not leave a script behind. For WrongPassword it would replace the 401
    // that the fake is meant to produce itself.
    const bool scripted =
        c.fault == Fault::Status || c.fault == Fault::Cut || c.fault == Fault::Late || c.fault == Fault::Dropped;
    if (scripted) env.fake.script(answer);

    // Taken after the set-up, so a matching log line has to come from the call itself.
    const std::size_t mark = testing::log_size();
    const std::optional<std::string> error = endpoint.run(env, options);
    // Stops here on success, since the checks below read the error.
    ASSERT_TRUE(error) << "the fault was taken as a success";
    switch (c.match) {
        case Match::Exact:
            EXPECT_EQ(*error, c.error);
            break;
        case Match::Prefix:
            EXPECT_TRUE(error->starts_with(c.error)) << *error;
            // An error equal to the bare prefix would leave the user without a cause, so at least
            // one more character is required.
            EXPECT_GT(error->size(), c.error.size()) << "the reason is missing: " << *error;
            break;
        case Match::NotAParseError:
            EXPECT_FALSE(error->empty());
            // A lost connection must not be taken for an empty answer, which would then fail in
            // the JSON reader with a misleading text.
            EXPECT_FALSE(error->starts_with("Parse error")) << *error;
            break;
    }

    // Both method and path have to match. In an export flow the fake also records the steps before
    // the faulty one, and those must not be counted.
    std::vector<testing::RecordedRequest> reached;
    for (const auto& r : env.fake.requests())
        if (r.method == endpoint.method && r.path.find(endpoint.path) != std::string::npos) reached.push_back(r);
    // An exact count catches both a missing repeat and one too many.
    EXPECT_EQ(reached.size(), static_cast<std::size_t>(c.attempts));
    // Rows with 0 attempts leave no last request to look at.
    if (c.attempts > 0) {
        // Nothing is asked after the answer that failed.
        const auto sent = env.fake.requests();
        EXPECT_NE(sent.back().path.find(endpoint.path), std::string::npos) << "went on to " << sent.back().path;
    }
    // Set only for the three creates; for the other endpoints the function is empty and tests as
    // false.
    if (endpoint.processes) {
        EXPECT_EQ(endpoint.processes(env), 0) << "a process was started";
        // The waits between attempts go through this sleeper, so an empty record shows that no
        // repeat was even prepared.
        EXPECT_TRUE(env.call.sleeper->sleeps().empty()) << "a request that starts something waited to be sent again";
    }

    if (!c.logged.empty()) {
        std::string wanted = c.logged;
        // The fake's port is not known when the table is built, so the URL is filled in here. The
        // 5 is the length of "{url}".
        if (const auto at = wanted.find("{url}"); at != std::string::npos) wanted.replace(at, 5, env.offering_url);
        bool logged = false;
        for (const auto& line : testing::log_lines_since(mark))
            logged = logged || line.find(wanted) != std::string::npos;
        EXPECT_TRUE(logged) << "no log line holds: " << wanted;
    }
}

// The row name becomes part of the test name. GoogleTest accepts only letters, digits and
// underscores there and needs each name to be different.
INSTANTIATE_TEST_SUITE_P(EveryEndpoint, OracleFault, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// The same answers whole are read: the failures of cut bodies come from the break, not from the
// bodies.
TEST(OracleFaults, CutAnswersSentWholeAreRead) {
    Env env;
    ScriptedAnswer whole;
    whole.method = "GET";
    whole.path_contains = "/setupTasks";
    whole.status = 200;
    // Has the same shape as the page in the cut look-up rows, but arrives complete.
    whole.body = R"({"items":[{"TaskCode":"AP_PAY_TERMS","TaskName":"Manage Payment Terms"}]})";
    env.fake.script(whole);
    auto name = fetch_task_name(env.client, env.creds, "AP_PAY_TERMS", env.language, env.call.options);
    ASSERT_TRUE(name) << name.error();
    EXPECT_EQ(*name, "Manage Payment Terms");

    // Reuses the answer with a new path and body; method GET and status 200 carry over. Only the
    // download is scripted, while the create and the poll are answered by the fake.
    whole.path_contains = "/enclosure/FileContent";
    whole.body = env.package;
    env.fake.script(whole);
    auto complete = export_task(env.client, env.creds, "AP_PAY_TERMS", env.language, env.call.options);
    ASSERT_TRUE(complete) << complete.error();
    // The sample package unpacks to two CSV files, so the body was read through to its contents.
    EXPECT_EQ(complete->csv_files.size(), 2u);
}

// Look-ups keep using the pooled connection: only the requests that start something pay for a
// fresh one.
TEST(OracleFaults, LookUpsShareTheirConnection) {
    // The client is created once and kept for all three look-ups; a new client each time would
    // have no pooled connection to reuse.
    Env env;
    for (int i = 0; i < 3; ++i) {
        auto name = fetch_task_name(env.client, env.creds, "AP_PAY_TERMS", env.language, env.call.options);
        ASSERT_TRUE(name) << name.error();
    }
    auto looked_up = env.fake.requests_to("/setupTasks");
    // Must hold before the entries are indexed below.
    ASSERT_EQ(looked_up.size(), 3u);
    // The remote port is the client's end of the connection as the fake sees it. A new connection
    // would normally come from another port, so equal ports on the first and third request mean
    // that one connection served both.
    EXPECT_EQ(looked_up[0].remote_port, looked_up[2].remote_port);
}

}  // namespace
}  // namespace tolvane::oracle
