// Task CSV export over real HTTP against the fake Oracle service; waits go through a fake sleeper.
#include <gtest/gtest.h>

#include <thread>

#include "oracle/oracle_test_support.h"
#include "support/run_until.h"

namespace tolvane::oracle {
namespace {

using std::chrono::seconds;
using testing::answer;
using testing::FakeOracle;
using testing::PackageForm;
using testing::ScriptedAnswer;

class ExportTest : public ::testing::Test {
protected:
    FakeOracle fake;
    testing::FastCall call;
    http::Client client;
    // Takes its address from fake, so fake must stay declared above it.
    ConnectionCredentials creds = testing::credentials_for(fake);
    std::optional<std::string> french = std::string("fr-FR");
    // Kept as a member so that the bytes registered in SetUp are the same ones that tests encode
    // or script themselves.
    const std::string package = testing::sample_package();

    void SetUp() override {
        testing::captured_log();
        fake.add_task({"AP_PAY_TERMS", "Manage Payment Terms", "Y", package});
    }

    // Picks the polls out of all recorded requests. The slash after SetupTaskCSVExportProcess
    // leaves out the child resource look-up, whose path ends at that name. The test for
    // "/enclosure/" leaves out the download, whose path begins with the whole poll path.
    std::vector<testing::RecordedRequest> polls() const {
        std::vector<testing::RecordedRequest> out;
        for (auto& r : fake.requests())
            if (r.method == "GET" && r.path.find("/SetupTaskCSVExportProcess/") != std::string::npos &&
                r.path.find("/enclosure/") == std::string::npos)
                out.push_back(r);
        return out;
    }
    std::vector<testing::RecordedRequest> downloads() const { return fake.requests_to("/enclosure/FileContent"); }
};

TEST_F(ExportTest, CreatesPollsDownloadsAndUnpacks) {
    // The first two polls report an unfinished process and the third a finished one, which gives
    // the five requests counted below.
    fake.set_export_polls_until_complete(3);
    // Taken before the export, so the log checks at the end see only lines written by this call.
    std::size_t mark = testing::log_size();
    auto result = export_task(client, creds, "AP_PAY_TERMS", french, call.options);
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(result->csv_files.size(), 2u);
    EXPECT_EQ(result->csv_files[0].name, "AP_TERMS");
    EXPECT_EQ(testing::text_of(result->csv_files[0].content), "TERM_NAME,DAYS\nNet 30,30\n");
    EXPECT_EQ(result->csv_files[1].name, "AP_TERMS_LINES");
    ASSERT_TRUE(result->manifest);
    EXPECT_EQ(testing::text_of(*result->manifest), testing::kMetadataXml);

    auto all = fake.requests();
    ASSERT_EQ(all.size(), 5u);  // create, three polls, download
    const auto& create = all[0];
    EXPECT_EQ(create.method, "POST");
    EXPECT_EQ(create.path, "/fscmRestApi/resources/latest/setupTaskCSVExports");
    EXPECT_EQ(create.body, R"({"SetupTaskCSVExportProcess":[{"TaskCode":"AP_PAY_TERMS"}],"TaskCode":"AP_PAY_TERMS"})");
    // The headers differ by step: the create names the type of its body and sends no Accept, the
    // polls ask for JSON and send no Content-Type, and the download sends no Accept. The language
    // goes with all three.
    EXPECT_EQ(create.header("Content-Type"), "application/vnd.oracle.adf.resourceitem+json");
    EXPECT_FALSE(create.has_header("Accept"));
    EXPECT_EQ(create.header("Accept-Language"), "fr-FR");
    EXPECT_EQ(create.header("REST-Framework-Version"), "2");

    // The id is too large for 32 bits, so a narrower integer anywhere between the create's answer
    // and the URL would change the path and fail here.
    auto pid = std::to_string(300000000001);
    // Request 0 is the create and request 4 the download, which leaves 1 to 3 for the polls.
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(all[i].method, "GET");
        EXPECT_EQ(
            all[i].path,
            "/fscmRestApi/resources/latest/setupTaskCSVExports/AP_PAY_TERMS/child/SetupTaskCSVExportProcess/" + pid);
        EXPECT_EQ(all[i].header("Accept"), "application/json");
        EXPECT_EQ(all[i].header("Accept-Language"), "fr-FR");
        EXPECT_FALSE(all[i].has_header("Content-Type"));
    }
    // The process id stands in the path twice, once for the process and once for its result.
    EXPECT_EQ(all[4].path,
              "/fscmRestApi/resources/latest/setupTaskCSVExports/AP_PAY_TERMS/child/"
              "SetupTaskCSVExportProcess/" +
                  pid + "/child/SetupTaskCSVExportProcessResult/" + pid + "/enclosure/FileContent");
    EXPECT_FALSE(all[4].has_header("Accept"));
    EXPECT_EQ(all[4].header("Accept-Language"), "fr-FR");

    // A 10 s wait before each poll, none before the download.
    EXPECT_EQ(call.sleeper->sleeps(), (std::vector<tasks::Millis>{seconds(10), seconds(10), seconds(10)}));

    auto lines = testing::log_lines_since(mark);
    // Looks for the text anywhere in a line, so whatever the log puts in front of the message
    // doesn't matter.
    auto has = [&](const std::string& text) {
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(
        has("Export task AP_PAY_TERMS: POST " + creds.base_url + "fscmRestApi/resources/latest/setupTaskCSVExports"));
    EXPECT_TRUE(has("Export task AP_PAY_TERMS create: HTTP 201 Created \u2014 "));
    EXPECT_TRUE(has("Export task AP_PAY_TERMS: ProcessId=" + pid));
    EXPECT_TRUE(has("Export task AP_PAY_TERMS: completed \u2014 2 business-object CSV files, manifest=true"));
    // The create's answer held an id, so the look-up in the child resource must not have run.
    EXPECT_FALSE(has("child resource"));
}

TEST_F(ExportTest, WithoutAProcessIdTheChildResourceIsAskedAfterTwoSeconds) {
    fake.set_export_create_returns_process_id(false);
    std::size_t mark = testing::log_size();
    auto result = export_task(client, creds, "AP_PAY_TERMS", french, call.options);
    ASSERT_TRUE(result) << result.error();
    auto all = fake.requests();
    // Create, child resource look-up, one poll and download.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[1].path,
              "/fscmRestApi/resources/latest/setupTaskCSVExports/AP_PAY_TERMS/child/SetupTaskCSVExportProcess");
    EXPECT_EQ(all[1].header("Accept"), "application/json");
    EXPECT_EQ(all[1].header("Accept-Language"), "fr-FR");
    // The 2 s wait comes before the look-up and the 10 s wait before the poll; the look-up doesn't
    // replace the poll's own wait.
    EXPECT_EQ(call.sleeper->sleeps(), (std::vector<tasks::Millis>{seconds(2), seconds(10)}));
    EXPECT_FALSE(testing::log_lines_containing(
                     "Export task AP_PAY_TERMS: ProcessId not in POST response, fetching from child resource")
                     .empty());
    EXPECT_FALSE(testing::log_lines_containing("Found ProcessId 300000000001 from child resource for task AP_PAY_TERMS")
                     .empty());
    // Exactly one such line is expected, so a look-up that is logged twice fails too. Matching the
    // end of the line fixes the level and the full URL but leaves open what stands before them.
    int fetching = 0;
    for (const auto& l : testing::log_lines_since(mark))
        if (l.ends_with(
                "[INFO] Fetching export ProcessId: GET " + creds.base_url +
                "fscmRestApi/resources/latest/setupTaskCSVExports/AP_PAY_TERMS/child/SetupTaskCSVExportProcess"))
            ++fetching;
    EXPECT_EQ(fetching, 1);
}

TEST_F(ExportTest, ChildResourceLookUp) {
    // The items are searched first and the top-level id is the fallback. In the first body 0 is
    // passed over, "77" is taken although it is a string, and 5 is not reached. Items that are
    // empty or no array lead to the top level, giving 12 and 13. In the fourth body neither -3 nor
    // 0 counts as an id, so the look-up fails.
    struct Case {
        const char* body;
        std::optional<std::int64_t> pid;
        bool found_line;
    } cases[] = {
        {R"({"items":[{"ProcessId":0},{"ProcessId":"77"},{"ProcessId":5}]})", 77, true},
        {R"({"items":[],"ProcessId":12})", 12, false},
        {R"({"items":{},"ProcessId":"13"})", 13, false},
        {R"({"items":[{"ProcessId":-3}],"ProcessId":0})", std::nullopt, false},
        {R"({})", std::nullopt, false},
    };
    for (const auto& c : cases) {
        fake.script(answer("GET", "/SetupTaskCSVExportProcess", 200, c.body));
        std::size_t mark = testing::log_size();
        // Called directly rather than through export_task, so each body is tried without a create
        // before it or a poll after it.
        auto pid = fetch_export_process_id(client, creds, "T_1", french, call.options);
        if (c.pid) {
            ASSERT_TRUE(pid) << c.body << " " << pid.error();
            EXPECT_EQ(*pid, *c.pid);
        } else {
            ASSERT_FALSE(pid) << c.body;
            EXPECT_EQ(pid.error(), "No ProcessId found in child resource for task T_1");
        }
        // The line is expected only when the id came from the items; an id from the top level is
        // returned without it.
        bool found = false;
        for (const auto& l : testing::log_lines_since(mark))
            if (l.find("Found ProcessId") != std::string::npos) found = true;
        EXPECT_EQ(found, c.found_line) << c.body;
    }
    // The accented letter takes two bytes, so the message has 402 bytes. The expected cut keeps
    // 300 bytes, that is the letter and 298 times "m"; a limit counted in characters would let 301
    // bytes through.
    std::string message = "\xC3\xA9" + std::string(400, 'm');
    fake.script(answer("GET", "/SetupTaskCSVExportProcess", 500, R"({"title":")" + message + "\"}"));
    auto failed = fetch_export_process_id(client, creds, "T_1", french, call.options);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "HTTP 500 Internal Server Error fetching ProcessId for T_1: " + message.substr(0, 300));

    fake.script(answer("GET", "/SetupTaskCSVExportProcess", 200, "{broken"));
    auto broken = fetch_export_process_id(client, creds, "T_1", french, call.options);
    ASSERT_FALSE(broken);
    // Only the opening is compared, because the rest of the text is the parser's own.
    EXPECT_TRUE(broken.error().starts_with("Parse error fetching ProcessId: ")) << broken.error();

    ScriptedAnswer slow = answer("GET", "/SetupTaskCSVExportProcess", 200, "{}");
    // Has to stay longer than the time limit set by impatient(), or the call would get its answer
    // and fail for want of an id instead.
    slow.delay_ms = 1200;
    fake.script(slow);
    auto timed_out = fetch_export_process_id(client, creds, "T_1", french, call.impatient());
    ASSERT_FALSE(timed_out);
    // The 30s are part of a fixed text and don't follow the shorter limit used here.
    EXPECT_EQ(timed_out.error(), "Connection timed out fetching ProcessId (30s)");

    // Nothing listens on this port, so the connection itself fails, which has a text of its own,
    // apart from the timeout. The address ends in a slash because the resource path is appended to
    // it directly.
    ConnectionCredentials nowhere{"http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/", "u", "p"};
    auto unreachable = fetch_export_process_id(client, nowhere, "T_1", french, call.options);
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(unreachable.error().starts_with("Failed to fetch ProcessId: ")) << unreachable.error();
}

TEST_F(ExportTest, AProcessIdFromTheCreateIsUsedAsGiven) {
    // A decimal string, and a negative number: no child resource, the id lands in the poll URL.
    struct Case {
        const char* pid_json;
        const char* pid_in_url;
    } cases[] = {{R"("41")", "41"}, {"-5", "-5"}};
    for (const auto& c : cases) {
        // Drops the requests of the case before, so that the count of three and the indexes below
        // belong to this export alone.
        fake.clear_requests();
        fake.script(answer("POST", "/setupTaskCSVExports", 201,
                           std::string(R"({"SetupTaskCSVExportProcess":[{"ProcessId":)") + c.pid_json + "}]}"));
        std::string base = std::string("/SetupTaskCSVExportProcess/") + c.pid_in_url;
        // The longer path keeps this answer for the download: a poll's path ends at the id and
        // can't contain it. Both ids come from the scripted create, so the later steps are
        // scripted as well.
        ScriptedAnswer download = answer("GET", base + "/child/SetupTaskCSVExportProcessResult/", 200, package);
        download.content_type = "application/zip";
        fake.script(download);
        // Complete at the first poll, which makes three requests: create, poll, download.
        fake.script(answer("GET", base, 200, R"({"ProcessCompletedFlag":"Y"})"));
        auto result = export_task(client, creds, "AP_PAY_TERMS", french, call.options);
        ASSERT_TRUE(result) << result.error();
        auto all = fake.requests();
        // A look-up in the child resource would show up here as a fourth request.
        ASSERT_EQ(all.size(), 3u) << c.pid_json;
        EXPECT_TRUE(all[1].path.ends_with(base)) << all[1].path;
        EXPECT_TRUE(all[2].path.ends_with(base + "/child/SetupTaskCSVExportProcessResult/" + c.pid_in_url +
                                          "/enclosure/FileContent"))
            << all[2].path;
    }
    // ProcessId 0 sends the export to the child resource.
    fake.clear_requests();
    fake.script(answer("POST", "/setupTaskCSVExports", 201, R"({"SetupTaskCSVExportProcess":[{"ProcessId":0}]})"));
    fake.script(answer("GET", "/SetupTaskCSVExportProcess", 200, R"({"items":[]})"));
    auto none = export_task(client, creds, "AP_PAY_TERMS", french, call.options);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "No ProcessId found in child resource for task AP_PAY_TERMS");
    // The create and the look-up; without an id there is neither a poll nor a download.
    EXPECT_EQ(fake.requests().size(), 2u);
}

TEST_F(ExportTest, CompletionFlagValues) {
    // The flag is raw JSON pasted into the record, so true and 1 go in as a boolean and a number,
    // while the quoted values go in as strings.
    struct Case {
        const char* flag;
        bool completes;
    } cases[] = {
        {"true", true},      {R"("Y")", true},         {R"("y")", true}, {R"("yes")", true},
        {R"("TRUE")", true}, {R"("Completed")", true}, {"1", true},      {"false", false},
        {R"("N")", false},   {R"("")", false},         {"null", false},  {"0", false},
    };
    // The export succeeds for each flag, so only the number of polls tells the flags apart: 1 if
    // the scripted record was taken as complete, 2 if the export had to ask again. The scripted
    // path stops at the leading 3 of the fake's ids, so it fits the poll whatever digits follow.
    for (const auto& c : cases) {
        fake.clear_requests();
        // The first poll gets the scripted record; the fake itself completes on the next one.
        fake.script(answer("GET", "/SetupTaskCSVExportProcess/3", 200,
                           std::string(R"({"ProcessCompletedFlag":)") + c.flag + "}"));
        auto result = export_task(client, creds, "AP_PAY_TERMS", french, call.options);
        ASSERT_TRUE(result) << c.flag << ": " << result.error();
        EXPECT_EQ(polls().size(), c.completes ? 1u : 2u) << c.flag;
    }
    // A record without the flag is not complete either.
    fake.clear_requests();
    fake.script(answer("GET", "/SetupTaskCSVExportProcess/3", 200, R"({"ProcessId":1})"));
    // The ProcessId in the poll's record has no say in completion; the second poll is what ends
    // this export.
    ASSERT_TRUE(export_task(client, creds, "AP_PAY_TERMS", french, call.options));
    EXPECT_EQ(polls().size(), 2u);
}

TEST_F(ExportTest, SixtyPollsWithoutCompletionGiveUpWithoutDownloading) {
    // Far above the limit of 60 polls, so the process stays unfinished for the whole test.
    fake.set_export_polls_until_complete(1000);
    auto result = export_task(client, creds, "AP_PAY_TERMS", french, call.options);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Export task AP_PAY_TERMS timed out after 60 attempts (10 min)");
    EXPECT_EQ(polls().size(), 60u);
    EXPECT_TRUE(downloads().empty());
    auto sleeps = call.sleeper->sleeps();
    // Sixty waits of 10 s make the 10 minutes named in the error. There is one wait before each
    // poll and none after the last.
    EXPECT_EQ(sleeps, std::vector<tasks::Millis>(60, seconds(10)));
}

TEST_F(ExportTest, StoppingTheJobEndsTheWait) {
    auto clock = std::make_shared<tasks::FakeClock>();
    // In manual mode a wait lasts until the test moves the clock on, so the test can hold the job
    // inside a wait for as long as it needs.
    auto manual = std::make_shared<tasks::FakeSleeper>(clock, tasks::FakeSleeper::Mode::Manual);
    std::stop_source stop;
    // A copy, so that the fixture's own options keep their sleeper and stop token.
    CallOptions options = call.options;
    options.sleeper = manual;
    options.stop = stop.get_token();
    fake.set_export_polls_until_complete(1000);
    // Written by the job's thread and read only after join, which is why it needs no lock. Being
    // optional, it can also show that the export did return.
    std::optional<Result<TaskExportPackage, std::string>> outcome;
    // The export blocks in its waits, so it needs a thread of its own while the test moves the
    // clock and asks for the stop.
    std::thread job([&] { outcome = export_task(client, creds, "AP_PAY_TERMS", french, options); });
    // Let the first poll through, then stop the job during its second wait.
    EXPECT_TRUE(testing::wait_until("the first wait", [&] { return manual->waiting() == 1; }));
    clock->advance(seconds(10));
    // The waiting count alone is not enough: right after the clock moves it may still be 1 from
    // the first wait. With one poll recorded as well, the job must be in its second wait.
    EXPECT_TRUE(testing::wait_until("one poll and the second wait",
                                    [&] { return polls().size() == 1 && manual->waiting() == 1; }));
    // The clock is not moved again, so only the stop can end this wait; if it did not, join would
    // hang.
    stop.request_stop();
    job.join();
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error(), "Export task AP_PAY_TERMS cancelled");
    // Still the one poll from before the stop: the export left its wait without asking Oracle
    // again.
    EXPECT_EQ(polls().size(), 1u);
    EXPECT_TRUE(downloads().empty());
}

TEST_F(ExportTest, PackageForms) {
    // The fake serves the same package in three wrappings, so each form has to give the same two
    // CSV files.
    fake.set_package_form(PackageForm::JsonFileContent);
    auto json_form = export_task(client, creds, "AP_PAY_TERMS", french, call.options);
    ASSERT_TRUE(json_form) << json_form.error();
    EXPECT_EQ(json_form->csv_files.size(), 2u);
    EXPECT_TRUE(json_form->manifest);

    fake.set_package_form(PackageForm::Base64Text);
    auto base64_form = export_task(client, creds, "AP_PAY_TERMS", french, call.options);
    ASSERT_TRUE(base64_form) << base64_form.error();
    EXPECT_EQ(base64_form->csv_files.size(), 2u);

    fake.set_package_form(PackageForm::RawZip);
    auto raw_form = export_task(client, creds, "AP_PAY_TERMS", french, call.options);
    ASSERT_TRUE(raw_form) << raw_form.error();
    EXPECT_EQ(raw_form->csv_files.size(), 2u);

    std::string b64 = FakeOracle::base64_encode(package);
    struct Case {
        std::string body;
        std::string error_prefix;  // empty: success
    } cases[] = {
        {" \r\n\t" + b64 + "\n \n", ""},
        {"\n{\"FileContent\": \"" + b64 + "\", \"Other\": 1}", ""},
        {[&] {
             // Line breaks inside the Base64 text are refused, unlike the white space around it in
             // the first case, although each line on its own would decode.
             std::string lines;
             for (std::size_t i = 0; i < b64.size(); i += 76) lines += b64.substr(i, 76) + "\r\n";
             return lines;
         }(),
         "Base64 decode error: "},
        {R"({"Content":"QUJD"})", "Base64 decode error: "},
        {R"({"FileContent":12})", "Base64 decode error: "},
        {"<html><body>404 Not Found</body></html>", "Base64 decode error: "},
        {FakeOracle::base64_encode("not a zip at all"), "ZIP read error: "},
        // A ZIP that is refused for what it holds reports why, not a Base64 error.
        {testing::make_zip({{"a/BO.csv", "x\n"}, {"b/BO.csv", "y\n"}}), "ZIP entry error: "},
    };
    // Each body is served as the download of a full export, so the errors are checked as the
    // caller of export_task sees them.
    for (const auto& c : cases) {
        ScriptedAnswer download = answer("GET", "/enclosure/FileContent", 200, c.body);
        fake.script(download);
        auto result = export_task(client, creds, "AP_PAY_TERMS", french, call.options);
        // An empty prefix has to be handled apart, since every text starts with the empty string
        // and the check below would accept any error.
        if (c.error_prefix.empty()) {
            ASSERT_TRUE(result) << c.body.substr(0, 40) << ": " << result.error();
            EXPECT_EQ(result->csv_files.size(), 2u);
        } else {
            ASSERT_FALSE(result) << c.body.substr(0, 40);
            EXPECT_TRUE(result.error().starts_with(c.error_prefix)) << result.error();
        }
    }
}

TEST_F(ExportTest, PackagesWithoutCsvOrWithoutManifest) {
    // The archive itself is sound and holds a manifest, yet without a CSV file the export counts
    // as failed.
    ScriptedAnswer xml_only =
        answer("GET", "/enclosure/FileContent", 200, testing::make_zip({{"ASM_SETUP_CSV_METADATA.xml", "<x/>"}}));
    xml_only.content_type = "application/zip";
    fake.script(xml_only);
    auto empty = export_task(client, creds, "AP_PAY_TERMS", french, call.options);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "Exported ZIP contains no CSV files");

    ScriptedAnswer csv_only =
        answer("GET", "/enclosure/FileContent", 200, testing::make_zip({{"BO.csv", "A\n1\n"}, {"other.xml", "<x/>"}}));
    csv_only.content_type = "application/zip";
    fake.script(csv_only);
    auto plain = export_task(client, creds, "AP_PAY_TERMS", french, call.options);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(plain->csv_files.size(), 1u);
    // An XML file of another name is not taken for the manifest, and a missing manifest doesn't
    // fail the export.
    EXPECT_FALSE(plain->manifest);
    EXPECT_FALSE(testing::log_lines_containing("1 business-object CSV files, manifest=false").empty());
}

TEST_F(ExportTest, AnUnknownTaskIsRefusedWithOraclesMessageAndNoWait) {
    auto unknown = export_task(client, creds, "NOPE", french, call.options);
    ASSERT_FALSE(unknown);
    // After the status comes the message from the service's answer, here naming the task.
    EXPECT_EQ(unknown.error(), "HTTP 404 Not Found starting export for NOPE: Task NOPE was not found.");

    // The refusal comes with the create, before the first 10 s wait, so nothing was slept.
    EXPECT_TRUE(call.sleeper->sleeps().empty());
}

}  // namespace
}  // namespace tolvane::oracle
