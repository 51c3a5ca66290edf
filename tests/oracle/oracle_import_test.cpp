// Task CSV import and its outcome over real HTTP against the fake Oracle service, and a whole
// round from one fake environment into another.
#include <gtest/gtest.h>

#include "oracle/oracle_test_support.h"
#include "project/storage/zip/zip_upload.h"

namespace tolvane::oracle {
namespace {

using testing::answer;
using testing::FakeOracle;
using testing::ScriptedAnswer;

// Shared check for the reads of an import: status, log and reports. It pins the absence of headers
// as well as their values, so a default header added to the client would show up here. The
// expected credentials are those that credentials_for gives for a fake with default settings.
void expect_plain_get(const testing::RecordedRequest& r) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_FALSE(r.has_header("Accept")) << r.path;
    EXPECT_FALSE(r.has_header("Accept-Language")) << r.path;
    EXPECT_FALSE(r.has_header("Content-Type")) << r.path;
    EXPECT_EQ(r.header("REST-Framework-Version"), "2");
    EXPECT_EQ(r.header("Authorization"), "Basic " + FakeOracle::base64_encode("consultant:s3cret-pass"));
}

// Google Test builds a new fixture for each test, so fake service, client and recorded requests do
// not carry over from one test to the next.
class ImportTest : public ::testing::Test {
protected:
    FakeOracle fake;
    testing::FastCall call;
    http::Client client;
    // Built from the fake, so it must stay declared after it: members are initialised in order of
    // declaration.
    ConnectionCredentials creds = testing::credentials_for(fake);
    const std::string zip = testing::sample_package();

    void SetUp() override { testing::captured_log(); }

    // Creates an import and returns its process id. The recorded requests are then cleared, so a
    // test that counts them starts after the POST. The check is an EXPECT because an ASSERT needs
    // a function returning void; on failure the id is 0 and the calling test goes on.
    std::int64_t start_import(const std::string& task = "AP_PAY_TERMS") {
        auto pid = create_task_import(client, creds, task, std::nullopt, testing::bytes_of(zip), call.options);
        EXPECT_TRUE(pid) << (pid ? "" : pid.error());
        fake.clear_requests();
        return pid ? *pid : 0;
    }
    // The process id appears twice, since the process and its result record are addressed by the
    // same number. The task code is fixed, so the path fits imports started with the default task.
    std::string result_path(std::int64_t pid) const {
        std::string p = std::to_string(pid);
        return "/fscmRestApi/resources/latest/setupTaskCSVImports/AP_PAY_TERMS/child/SetupTaskCSVImportProcess/" + p +
               "/child/SetupTaskCSVImportProcessResult/" + p;
    }
};

TEST_F(ImportTest, CreatePostsTheZipAsBase64FileContent) {
    // Taken before the call, so that the log checks below read just the lines this import writes.
    std::size_t mark = testing::log_size();
    auto pid = create_task_import(client, creds, "AP_PAY_TERMS", std::nullopt, testing::bytes_of(zip), call.options);
    ASSERT_TRUE(pid) << pid.error();
    EXPECT_EQ(*pid, 300000000001);
    auto sent = fake.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].path, "/fscmRestApi/resources/latest/setupTaskCSVImports");
    // The body is compared as text, so the order of keys counts. It is alphabetical, as
    // nlohmann::json writes its objects by default. The task code appears twice, once at the top
    // and once beside the file content. No FunctionalAreaCode key is present, because the area was
    // given as nullopt.
    EXPECT_EQ(sent[0].body, R"({"SetupTaskCSVImportProcess":[{"FileContent":")" + FakeOracle::base64_encode(zip) +
                                R"(","TaskCode":"AP_PAY_TERMS"}],"TaskCode":"AP_PAY_TERMS"})");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/vnd.oracle.adf.resourceitem+json");
    EXPECT_FALSE(sent[0].has_header("Accept"));
    EXPECT_FALSE(sent[0].has_header("Accept-Language"));
    EXPECT_EQ(sent[0].header("REST-Framework-Version"), "2");
    auto imports = fake.imports();
    ASSERT_EQ(imports.size(), 1u);
    // The fake's decoded copy must equal the package byte for byte, which shows that the Base64
    // step loses nothing.
    EXPECT_EQ(imports[0].zip, zip);
    EXPECT_FALSE(imports[0].functional_area_code);

    auto lines = testing::log_lines_since(mark);
    // Searches for a part of a line, so text around the message does not matter.
    auto has = [&](const std::string& text) {
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    };
    // The log line names the size of the ZIP, not its content, and writes a missing functional
    // area as None. The base URL ends with its own slash, so the path follows directly.
    EXPECT_TRUE(has("Starting task import: POST " + creds.base_url +
                    "fscmRestApi/resources/latest/setupTaskCSVImports (task=AP_PAY_TERMS, fa=None, zip=" +
                    std::to_string(zip.size()) + " bytes)"));
    EXPECT_TRUE(has("Task import create AP_PAY_TERMS: HTTP 201 Created body={\"SetupTaskCSVImportProcess\""));
    EXPECT_TRUE(has("Task import created: ProcessId=300000000001"));
}

// The area comes first because its key sorts before SetupTaskCSVImportProcess. The two bytes of
// "PK" keep the expected body short: they encode to three letters and one padding sign, "UEs=". An
// area that is given and one that is left out differ in the request: nullopt drops the key, while
// an empty string is sent as a value.
TEST_F(ImportTest, CreateWithAFunctionalAreaPutsItFirst) {
    std::size_t mark = testing::log_size();
    ByteString tiny = testing::bytes_of("PK");
    auto pid = create_task_import(client, creds, "T1", std::string("FA_AP"), tiny, call.options);
    ASSERT_TRUE(pid) << pid.error();
    EXPECT_EQ(
        fake.requests()[0].body,
        R"({"FunctionalAreaCode":"FA_AP","SetupTaskCSVImportProcess":[{"FileContent":"UEs=","TaskCode":"T1"}],"TaskCode":"T1"})");
    EXPECT_EQ(fake.imports()[0].functional_area_code, std::optional<std::string>("FA_AP"));
    bool logged = false;
    for (const auto& l : testing::log_lines_since(mark))
        if (l.find("(task=T1, fa=Some(\"FA_AP\"), zip=2 bytes)") != std::string::npos) logged = true;
    EXPECT_TRUE(logged);
    // An empty code given is sent as an empty string.
    fake.clear_requests();
    ASSERT_TRUE(create_task_import(client, creds, "T1", std::string(), tiny, call.options));
    EXPECT_TRUE(fake.requests()[0].body.starts_with(R"({"FunctionalAreaCode":"",)"));
}

// The id is accepted as a number or as text, so "42" gives 42. Status 201 alone is not enough:
// without a usable id there is nothing to poll.
TEST_F(ImportTest, CreateProcessIdForms) {
    fake.script(answer("POST", "/setupTaskCSVImports", 201, R"({"SetupTaskCSVImportProcess":[{"ProcessId":"42"}]})"));
    auto from_text = create_task_import(client, creds, "T1", std::nullopt, testing::bytes_of(zip), call.options);
    ASSERT_TRUE(from_text) << from_text.error();
    EXPECT_EQ(*from_text, 42);

    // An id of zero, an empty list, a missing member and an object in place of the list all end in
    // the same error, which names the task.
    for (const char* body :
         {R"({"SetupTaskCSVImportProcess":[{"ProcessId":0}]})", R"({"SetupTaskCSVImportProcess":[]})",
          R"({"TaskCode":"T1"})", R"({"SetupTaskCSVImportProcess":{"ProcessId":42}})"}) {
        fake.script(answer("POST", "/setupTaskCSVImports", 201, body));
        auto failed = create_task_import(client, creds, "T1", std::nullopt, testing::bytes_of(zip), call.options);
        ASSERT_FALSE(failed) << body;
        EXPECT_EQ(failed.error(), "No ProcessId returned for task import T1");
    }
}

TEST_F(ImportTest, CompletionCheck) {
    // Two polls until completion means that the first check still answers false and the second one
    // true.
    fake.set_import_polls_until_complete(2);
    std::int64_t pid = start_import();
    auto first = check_task_import_completed(client, creds, "AP_PAY_TERMS", pid, call.options);
    ASSERT_TRUE(first) << first.error();
    EXPECT_FALSE(*first);
    auto second = check_task_import_completed(client, creds, "AP_PAY_TERMS", pid, call.options);
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(*second);
    auto sent = fake.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].path,
              "/fscmRestApi/resources/latest/setupTaskCSVImports/AP_PAY_TERMS/child/"
              "SetupTaskCSVImportProcess/" +
                  std::to_string(pid));
    // The completion check sends no query, unlike the status code request, which limits the
    // fields.
    EXPECT_EQ(sent[0].raw_query(), "");
    expect_plain_get(sent[0]);

    // A record without the flag counts as still running, not as an error. The accepted values
    // match those of json_as_flag, such as "yes" or "completed" in whatever case.
    struct Case {
        const char* body;
        bool completed;
    } cases[] = {
        {R"({"ProcessId":1})", false},
        {R"({"ProcessCompletedFlag":"N"})", false},
        {R"({"ProcessCompletedFlag":true})", true},
        {R"({"ProcessCompletedFlag":"Y"})", true},
        {R"({"ProcessCompletedFlag":"yes"})", true},
        {R"({"ProcessCompletedFlag":"TRUE"})", true},
        {R"({"ProcessCompletedFlag":"completed"})", true},
    };
    for (const auto& c : cases) {
        fake.script(answer("GET", "/SetupTaskCSVImportProcess/", 200, c.body));
        auto done = check_task_import_completed(client, creds, "AP_PAY_TERMS", pid, call.options);
        ASSERT_TRUE(done) << c.body;
        EXPECT_EQ(*done, c.completed) << c.body;
    }
    // An answer that is no process record is a failed check, not "still running": a watch must not
    // poll on garbage until its time limit.
    for (const char* body : {"<html>Signed out</html>", "", "[true]", "null", R"({"ProcessCompletedFlag":)"}) {
        fake.script(answer("GET", "/SetupTaskCSVImportProcess/", 200, body));
        auto unreadable = check_task_import_completed(client, creds, "AP_PAY_TERMS", pid, call.options);
        ASSERT_FALSE(unreadable) << body;
        const std::string prefix = "Unreadable import status for AP_PAY_TERMS: ";
        EXPECT_TRUE(unreadable.error().starts_with(prefix)) << unreadable.error();
        // The message must hold more than the prefix, even for an empty body, so that the reader
        // learns why the answer was unreadable.
        EXPECT_GT(unreadable.error().size(), prefix.size()) << body;
    }
}

// The result has two layers: the outer one tells whether the request worked, the inner one whether
// a status code was present. Callers must check both before they use the text.
TEST_F(ImportTest, StatusCode) {
    std::int64_t pid = start_import();
    fake.set_import_status_code("COMPLETED_WARNINGS");
    auto code = fetch_import_status_code(client, creds, "AP_PAY_TERMS", pid, call.options);
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, std::optional<std::string>("COMPLETED_WARNINGS"));
    auto sent = fake.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, result_path(pid));
    // The query asks for just the one field and leaves out links and other metadata.
    EXPECT_EQ(sent[0].raw_query(), "onlyData=true&fields=StatusCode");
    expect_plain_get(sent[0]);

    fake.set_import_status_code(std::nullopt);
    auto absent = fetch_import_status_code(client, creds, "AP_PAY_TERMS", pid, call.options);
    ASSERT_TRUE(absent);
    // A missing code is a successful call with an empty inner value, so it must not be reported as
    // a failed request.
    EXPECT_EQ(*absent, std::nullopt);

    // A number, a null and a body that is not JSON all count as no code. This is more lenient than
    // the completion check, which turns an unreadable body into an error.
    for (const char* body : {R"({"StatusCode":5})", R"({"StatusCode":null})", "nonsense"}) {
        fake.script(answer("GET", "/SetupTaskCSVImportProcessResult/", 200, body));
        auto none = fetch_import_status_code(client, creds, "AP_PAY_TERMS", pid, call.options);
        ASSERT_TRUE(none) << body;
        EXPECT_EQ(*none, std::nullopt) << body;
    }
    // The code is passed on exactly as received, with its spaces and lower-case letters; comparing
    // it in a normal form is left to the caller.
    fake.script(answer("GET", "/SetupTaskCSVImportProcessResult/", 200, R"({"StatusCode":" completed_errors "})"));
    EXPECT_EQ(*fetch_import_status_code(client, creds, "AP_PAY_TERMS", pid, call.options),
              std::optional<std::string>(" completed_errors "));
}

TEST_F(ImportTest, LogIsTurnedIntoText) {
    std::int64_t pid = start_import();
    fake.set_import_log(
        "<MESSAGE><NUMBER>FUN-1</NUMBER><TEXT>Row 2 rejected\\nbad value</TEXT></MESSAGE>\r\n\r\n\r\n"
        "<MESSAGE><TEXT>Caf\\u00e9 done</TEXT></MESSAGE>");
    auto text = download_import_log(client, creds, "AP_PAY_TERMS", pid, call.options);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "\xE2\x80\xA2 FUN-1Row 2 rejected\nbad value\n\n  \xE2\x80\xA2 Caf\xC3\xA9 done");
    auto sent = fake.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, result_path(pid) + "/enclosure/ProcessLog");
    expect_plain_get(sent[0]);
}

// The same page is served in two forms, the summary as plain HTML and the detailed report as
// Base64 in a JSON member named after the report. Both must arrive as the same bytes.
TEST_F(ImportTest, Reports) {
    std::int64_t pid = start_import();
    const std::string html = "<html><body><table><tr><td>AP_TERMS</td></tr></table></body></html>";
    fake.set_import_report("ProcessResultsSummaryReport", html);
    fake.set_import_report("ProcessResultsReport",
                           nlohmann::json{{"ProcessResultsReport", FakeOracle::base64_encode(html)}}.dump());
    auto summary = download_import_report(client, creds, "AP_PAY_TERMS", pid, kSummaryReport, call.options);
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(testing::text_of(*summary), html);
    auto detailed = download_import_report(client, creds, "AP_PAY_TERMS", pid, kDetailedReport, call.options);
    ASSERT_TRUE(detailed) << detailed.error();
    EXPECT_EQ(testing::text_of(*detailed), html);
    auto sent = fake.requests();
    ASSERT_EQ(sent.size(), 2u);
    // The report name passed in is the last part of the path, and the same name selects the JSON
    // member when the body is decoded.
    EXPECT_EQ(sent[0].path, result_path(pid) + "/enclosure/ProcessResultsSummaryReport");
    EXPECT_EQ(sent[1].path, result_path(pid) + "/enclosure/ProcessResultsReport");
    expect_plain_get(sent[0]);

    // An empty body with status 200 is a valid, empty report and not an error.
    fake.script(answer("GET", "/enclosure/ProcessResultsReport", 200, ""));
    auto empty = download_import_report(client, creds, "AP_PAY_TERMS", pid, kDetailedReport, call.options);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

// Export a task from one environment, build its upload ZIP, import it into another, follow the
// import to its end and read its outcome.
TEST(OracleRoundTrip, ExportFromSourceImportIntoDestination) {
    testing::captured_log();
    FakeOracle source;
    // Its credentials differ from those of the source, so a request sent with the wrong pair would
    // be visible in the headers checked at the end.
    FakeOracle destination("dest-user", "dest-pass");
    const std::string package = testing::sample_package();
    source.add_task({"AP_PAY_TERMS", "Manage Payment Terms", "Y", package});
    // Exports and imports are followed differently: export_task waits for completion within one
    // call, while the import is polled by the loop below.
    source.set_export_polls_until_complete(2);
    destination.set_import_polls_until_complete(3);
    destination.set_import_status_code("COMPLETED_WARNINGS");
    destination.set_import_log("<MESSAGE><TEXT>2 rows imported</TEXT></MESSAGE>");
    destination.set_import_report("ProcessResultsSummaryReport", "<html>summary</html>");
    destination.set_import_report("ProcessResultsReport", "<html>details</html>");

    testing::FastCall call;
    http::Client client;
    auto source_creds = testing::credentials_for(source);
    ConnectionCredentials destination_creds{destination.base_url(), "dest-user", "dest-pass"};

    auto exported = export_task(client, source_creds, "AP_PAY_TERMS", std::string("en-US"), call.options);
    ASSERT_TRUE(exported) << exported.error();
    // The manifest is optional in the export result, but the upload ZIP is built from it, so the
    // test stops here when it is missing.
    ASSERT_TRUE(exported->manifest);

    std::vector<UploadCsvFile> files;
    // Carries over name and content of each CSV file in order, which the comparisons by index
    // further down rely on.
    for (const auto& f : exported->csv_files) files.push_back({f.name, f.content});
    auto upload = build_import_zip(files, *exported->manifest);
    ASSERT_TRUE(upload) << upload.error();

    auto pid = create_task_import(client, destination_creds, "AP_PAY_TERMS", std::nullopt, *upload, call.options);
    ASSERT_TRUE(pid) << pid.error();
    int checks = 0;
    // The counter rises after each check, the last one included. With three polls set, the first
    // two answer false and the third true, so it ends at 3.
    for (bool done = false; !done; ++checks) {
        // Ends the test if the import never completes, instead of looping forever.
        ASSERT_LT(checks, 10);
        auto completed = check_task_import_completed(client, destination_creds, "AP_PAY_TERMS", *pid, call.options);
        ASSERT_TRUE(completed) << completed.error();
        done = *completed;
    }
    EXPECT_EQ(checks, 3);
    auto log_text = download_import_log(client, destination_creds, "AP_PAY_TERMS", *pid, call.options);
    auto status = fetch_import_status_code(client, destination_creds, "AP_PAY_TERMS", *pid, call.options);
    auto summary =
        download_import_report(client, destination_creds, "AP_PAY_TERMS", *pid, kSummaryReport, call.options);
    auto details =
        download_import_report(client, destination_creds, "AP_PAY_TERMS", *pid, kDetailedReport, call.options);
    // All four results are checked before the first is read, because reading the value of a failed
    // one is not allowed.
    ASSERT_TRUE(log_text && status && summary && details);
    EXPECT_EQ(*log_text, "\xE2\x80\xA2 2 rows imported");
    EXPECT_EQ(*status, std::optional<std::string>("COMPLETED_WARNINGS"));
    EXPECT_EQ(testing::text_of(*summary), "<html>summary</html>");
    EXPECT_EQ(testing::text_of(*details), "<html>details</html>");

    // What the destination received unpacks to the source's business objects and metadata.
    auto imports = destination.imports();
    ASSERT_EQ(imports.size(), 1u);
    EXPECT_EQ(imports[0].task_code, "AP_PAY_TERMS");
    // The upload is a newly built archive, so it is unpacked and compared by content instead of
    // byte for byte with the source package.
    auto received = read_package_zip(testing::bytes_of(imports[0].zip));
    ASSERT_TRUE(received) << received.error();
    ASSERT_EQ(received->csv_files.size(), 2u);
    EXPECT_EQ(received->csv_files[0].name, "AP_TERMS");
    EXPECT_EQ(received->csv_files[0].content, exported->csv_files[0].content);
    EXPECT_EQ(received->csv_files[1].content, exported->csv_files[1].content);
    auto manifest = find_package_manifest(received->xml_files);
    ASSERT_TRUE(manifest);
    // The manifest must survive export, packing and upload unchanged, since it travels beside the
    // CSV files as the metadata of the package.
    EXPECT_EQ(manifest->content, *exported->manifest);

    // Each environment saw only its own credentials, and only its own requests.
    for (const auto& r : source.requests())
        EXPECT_EQ(r.header("Authorization"), "Basic " + FakeOracle::base64_encode("consultant:s3cret-pass"));
    for (const auto& r : destination.requests())
        EXPECT_EQ(r.header("Authorization"), "Basic " + FakeOracle::base64_encode("dest-user:dest-pass"));
    // The direction is pinned as well: the source must receive no import and the destination no
    // export.
    EXPECT_EQ(source.requests_to("setupTaskCSVImports").size(), 0u);
    EXPECT_EQ(destination.requests_to("setupTaskCSVExports").size(), 0u);
    // The log captured over the whole round must not hold the destination's password in plain
    // text.
    EXPECT_TRUE(testing::log_lines_containing("dest-pass").empty());
}

}  // namespace
}  // namespace tolvane::oracle
