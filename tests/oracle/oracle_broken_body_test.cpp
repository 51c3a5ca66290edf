// Answers whose status and headers arrive but whose body breaks off: every call but the task
// export's download goes on with an empty body.
#include <gtest/gtest.h>

#include "oracle/oracle_test_support.h"

namespace tolvane::oracle {
namespace {

using testing::FakeOracle;
using testing::ScriptedAnswer;

// Sends all of `body` but announces 64 bytes more, then drops the connection: a client that kept
// the bytes it got would see a complete, valid answer.
ScriptedAnswer broken(std::string method, std::string path, int status, std::string body) {
    ScriptedAnswer a;
    a.method = std::move(method);
    a.path_contains = std::move(path);
    a.status = status;
    a.body = std::move(body);
    a.missing_body_bytes = 64;
    return a;
}

class BrokenBodyTest : public ::testing::Test {
protected:
    FakeOracle fake;
    testing::FastCall call;
    http::Client client;
    ConnectionCredentials creds = testing::credentials_for(fake);
    std::optional<std::string> english = std::string("en-US");
    const std::string package = testing::sample_package();

    void SetUp() override {
        testing::captured_log();
        fake.add_task({"AP_PAY_TERMS", "Manage Payment Terms", "Y", package});
    }
};

TEST_F(BrokenBodyTest, TaskNameFallsBackToTheCode) {
    fake.script(broken("GET", "/setupTasks", 200, R"({"items":[{"TaskCode":"AP_PAY_TERMS","TaskName":"Manage Payment Terms"}]})"));
    auto name = fetch_task_name(client, creds, "AP_PAY_TERMS", english, call.options);
    ASSERT_TRUE(name) << name.error();
    EXPECT_EQ(*name, "AP_PAY_TERMS");
    EXPECT_EQ(fake.requests_to("/setupTasks").size(), 1u);
}

TEST_F(BrokenBodyTest, TaskExportDownloadFailsWithTheClientsDescription) {
    fake.script(broken("GET", "/enclosure/FileContent", 200, package));
    auto result = export_task(client, creds, "AP_PAY_TERMS", english, call.options);
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().empty());
    EXPECT_EQ(result.error().find("ZIP"), std::string::npos) << result.error();
    EXPECT_EQ(result.error().find("Base64"), std::string::npos) << result.error();
    EXPECT_EQ(fake.requests_to("/enclosure/FileContent").size(), 1u);

    // The same answer in full unpacks.
    fake.script([&] {
        ScriptedAnswer whole = broken("GET", "/enclosure/FileContent", 200, package);
        whole.missing_body_bytes = 0;
        return whole;
    }());
    auto complete = export_task(client, creds, "AP_PAY_TERMS", english, call.options);
    ASSERT_TRUE(complete) << complete.error();
    EXPECT_EQ(complete->csv_files.size(), 2u);
}

TEST_F(BrokenBodyTest, TaskExportCreateFailsInItsParseStep) {
    fake.script(broken("POST", "/setupTaskCSVExports", 201, R"({"SetupTaskCSVExportProcess":[{"ProcessId":42}]})"));
    auto result = export_task(client, creds, "AP_PAY_TERMS", english, call.options);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Parse error: ")) << result.error();
    EXPECT_TRUE(fake.requests_to("/enclosure/FileContent").empty());
    EXPECT_TRUE(fake.requests_to("/SetupTaskCSVExportProcess/42").empty()) << result.error();
}

TEST_F(BrokenBodyTest, OfferingDownloadSeesAnEmptyBody) {
    std::string url = creds.base_url +
                      "fscmRestApi/resources/latest/setupOfferingCSVExports/FIN/child/SetupOfferingCSVExportProcess/5"
                      "/child/SetupOfferingCSVExportProcessResult/5/enclosure/FileContent";
    fake.script(broken("GET", "/enclosure/FileContent", 200, package));
    auto downloaded = download_offering_csv(client, creds, english, url, call.options);
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error(), "HTTP 200 / 0 bytes");
}

TEST_F(BrokenBodyTest, ImportReportDownloadReturnsAnEmptyReport) {
    fake.script(broken("GET", "/enclosure/ProcessResultsReport", 200, "<html>details</html>"));
    auto report = download_import_report(client, creds, "AP_PAY_TERMS", 7, kDetailedReport, call.options);
    ASSERT_TRUE(report) << report.error();
    EXPECT_TRUE(report->empty());
}

}  // namespace
}  // namespace tolvane::oracle
