// Offering CSV export over real HTTP against the fake Oracle service.
#include <gtest/gtest.h>

#include "oracle/oracle_test_support.h"

namespace tolvane::oracle {
namespace {

using testing::answer;
using testing::FakeOracle;
using testing::PackageForm;
using testing::ScriptedAnswer;

// Checks an offering export from creation to unpacked package. Each test gets its own fake Oracle,
// client and credentials, and an offering named FIN with a sample package. Creation yields a
// process id and a download URL, the status check takes the id and tells whether the process has
// ended, and the download takes the URL and returns the ZIP bytes, the CSV files and the task
// names. Tests either let the fake play this cycle or script one HTTP answer to reach a refusal or
// an odd body. They then compare results, recorded requests and log lines.
class OfferingExportTest : public ::testing::Test {
protected:
    FakeOracle fake;
    testing::FastCall call;
    http::Client client;
    // Members are initialised in declaration order and this one reads fake, so fake must stay
    // declared above it. The client is declared later than fake too, and is therefore destroyed
    // before the server it talks to.
    ConnectionCredentials creds = testing::credentials_for(fake);
    std::optional<std::string> french = std::string("fr-FR");
    const std::string package = testing::sample_package();

    void SetUp() override {
        testing::captured_log();
        // Only FIN is registered, which is why a create for NOPE is answered with a 404 by the
        // fake itself, without a script.
        fake.set_offering_package("FIN", package);
    }

    // Builds the URL expected from a create. The process id occurs twice, once for the process and
    // once for its result: 42 gives
    // ".../SetupOfferingCSVExportProcess/42/child/SetupOfferingCSVExportProcessResult/42/enclosure/FileContent".
    // The base URL must end in a slash, since none is added here.
    std::string dl_url(std::int64_t pid) const {
        std::string p = std::to_string(pid);
        return creds.base_url +
               "fscmRestApi/resources/latest/setupOfferingCSVExports/FIN/child/SetupOfferingCSVExportProcess/" + p +
               "/child/SetupOfferingCSVExportProcessResult/" + p + "/enclosure/FileContent";
    }
};

TEST_F(OfferingExportTest, WholeCycle) {
    // With two polls needed, the first check below must say false and the second true.
    fake.set_export_polls_until_complete(2);
    auto started = create_offering_export(client, creds, french, "FIN", std::nullopt, call.options);
    ASSERT_TRUE(started) << started.error();
    // This id does not fit in 32 bits, so it also shows that the number is carried at 64 bits from
    // the JSON answer into the URL.
    EXPECT_EQ(started->process_id, 300000000001);
    EXPECT_EQ(started->dl_url, dl_url(300000000001));

    // Requests are recorded in order: index 0 is the create, 1 and 2 are the two checks, and the
    // last is the download.
    auto create = fake.requests().at(0);
    EXPECT_EQ(create.method, "POST");
    EXPECT_EQ(create.path, "/fscmRestApi/resources/latest/setupOfferingCSVExports");
    EXPECT_EQ(create.body, R"({"OfferingCode":"FIN","SetupOfferingCSVExportProcess":[{"OfferingCode":"FIN"}]})");
    EXPECT_EQ(create.header("Content-Type"), "application/vnd.oracle.adf.resourceitem+json");
    EXPECT_FALSE(create.has_header("Accept"));
    EXPECT_EQ(create.header("Accept-Language"), "fr-FR");
    EXPECT_EQ(create.header("REST-Framework-Version"), "2");
    EXPECT_FALSE(testing::log_lines_containing("[INFO] Creating offering export: POST " + creds.base_url +
                                               "fscmRestApi/resources/latest/setupOfferingCSVExports")
                     .empty());
    // Only the start of the line is matched; what follows the dash is left open.
    EXPECT_FALSE(testing::log_lines_containing("Offering export create FIN: HTTP 201 Created \u2014 ").empty());
    EXPECT_FALSE(testing::log_lines_containing("Offering export created: ProcessId=300000000001").empty());

    auto first = check_offering_export_completed(client, creds, french, "FIN", started->process_id, call.options);
    ASSERT_TRUE(first) << first.error();
    EXPECT_FALSE(*first);
    auto second = check_offering_export_completed(client, creds, french, "FIN", started->process_id, call.options);
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(*second);
    // The first of the two checks. Unlike the create and the download, a check does send an Accept
    // header.
    auto check = fake.requests().at(1);
    EXPECT_EQ(
        check.path,
        "/fscmRestApi/resources/latest/setupOfferingCSVExports/FIN/child/SetupOfferingCSVExportProcess/300000000001");
    EXPECT_EQ(check.header("Accept"), "application/json");
    EXPECT_EQ(check.header("Accept-Language"), "fr-FR");
    // The line shows both signs of completion, the flag as PCF and the status word as SC, so a log
    // tells which of them ended the wait.
    EXPECT_FALSE(
        testing::log_lines_containing("check_offering_export_completed FIN: completed=true (PCF=\"Y\", SC=true)")
            .empty());

    auto downloaded = download_offering_csv(client, creds, french, started->dl_url, call.options);
    ASSERT_TRUE(downloaded) << downloaded.error();
    ASSERT_EQ(downloaded->csv_files.size(), 2u);
    EXPECT_EQ(downloaded->csv_files[0].name, "AP_TERMS");
    EXPECT_EQ(downloaded->task_names.at("AP_PAY_TERMS"), "Manage Payment Terms");
    // The ZIP is handed on byte for byte as well as unpacked, so a caller can store the original
    // package.
    EXPECT_EQ(testing::text_of(downloaded->zip), package);
    auto get = fake.requests().back();
    EXPECT_FALSE(get.has_header("Accept"));
    EXPECT_EQ(get.header("Accept-Language"), "fr-FR");
    EXPECT_EQ(get.header("REST-Framework-Version"), "2");
}

TEST_F(OfferingExportTest, CreateBodyWithAFunctionalArea) {
    auto started = create_offering_export(client, creds, std::nullopt, "FIN", std::string("FA_AP"), call.options);
    ASSERT_TRUE(started) << started.error();
    auto create = fake.requests().at(0);
    // The body is compared as text, so the order of the keys and the lack of spaces count too. The
    // area is an extra key at the top level; the nested process entry stays as it is without one.
    EXPECT_EQ(
        create.body,
        R"({"FunctionalAreaCode":"FA_AP","OfferingCode":"FIN","SetupOfferingCSVExportProcess":[{"OfferingCode":"FIN"}]})");
    EXPECT_FALSE(create.has_header("Accept-Language"));
}

TEST_F(OfferingExportTest, CreateProcessIdForms) {
    // An id sent as a JSON string is accepted like a number, and the download URL is built from
    // the parsed value.
    fake.script(
        answer("POST", "/setupOfferingCSVExports", 201, R"({"SetupOfferingCSVExportProcess":[{"ProcessId":"42"}]})"));
    auto started = create_offering_export(client, creds, french, "FIN", std::nullopt, call.options);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(started->process_id, 42);
    EXPECT_EQ(started->dl_url, dl_url(42));

    // A 201 alone is not success. Zero, an empty list, a missing list and a text that is no whole
    // number all count as no id. The last body has a usable 7, but in the second entry: only the
    // first entry is read.
    for (const char* body :
         {R"({"SetupOfferingCSVExportProcess":[{"ProcessId":0}]})", R"({"SetupOfferingCSVExportProcess":[]})",
          R"({"OfferingCode":"FIN"})", R"({"SetupOfferingCSVExportProcess":[{"ProcessId":"4.2"}]})",
          R"({"SetupOfferingCSVExportProcess":[{},{"ProcessId":7}]})"}) {
        fake.script(answer("POST", "/setupOfferingCSVExports", 201, body));
        auto failed = create_offering_export(client, creds, french, "FIN", std::nullopt, call.options);
        ASSERT_FALSE(failed) << body;
        EXPECT_EQ(failed.error(), "No ProcessId returned for offering FIN");
    }
}

TEST_F(OfferingExportTest, CreateRefusalsAreCutAndLogged) {
    // The log also holds lines from before this point, so the search is limited to what is written
    // after the mark; otherwise an earlier warning could satisfy it.
    std::size_t mark = testing::log_size();
    auto unknown = create_offering_export(client, creds, french, "NOPE", std::nullopt, call.options);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "HTTP 404 creating offering export NOPE: Offering NOPE was not found.");
    bool warned = false;
    for (const auto& l : testing::log_lines_since(mark))
        if (l.find("[WARN] Offering export create NOPE: HTTP 404 \u2014 Offering NOPE was not found.") !=
            std::string::npos)
            warned = true;
    EXPECT_TRUE(warned);

    // The message is cut to 300 bytes in the error and 400 in the Warn line.
    std::string message(450, 'w');
    // 450 characters exceed both limits, so each cut shows: 150 are lost from the error and 50
    // from the log line.
    fake.script(answer("POST", "/setupOfferingCSVExports", 400, R"({"title":")" + message + "\"}"));
    // The mark is taken again so that the warning about NOPE is left out of the second search.
    mark = testing::log_size();
    auto cut = create_offering_export(client, creds, french, "FIN", std::nullopt, call.options);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), "HTTP 400 creating offering export FIN: " + std::string(300, 'w'));
    warned = false;
    // Matching the dash together with the end of the line pins the length: with 399 or 401 letters
    // the dash would not stand right before the last 400.
    for (const auto& l : testing::log_lines_since(mark))
        if (l.ends_with("HTTP 400 \u2014 " + std::string(400, 'w'))) warned = true;
    EXPECT_TRUE(warned);
}

TEST_F(OfferingExportTest, CompletionFromFlagOrStatusWord) {
    // Either sign is enough: a flag of "Y", or a finished status word, even when the flag says
    // "N". The word is compared exactly, so lower case, mixed case and a leading space all fail.
    // Only the first result counts, hence RUNNING followed by COMPLETED is not done. A missing or
    // non-text status means not completed yet, not an error.
    struct Case {
        const char* record;
        bool completed;
    } cases[] = {
        {R"({"ProcessCompletedFlag":"Y"})", true},
        {R"({"ProcessCompletedFlag":"N","SetupOfferingCSVExportProcessResult":[{"StatusCode":"COMPLETED_ERRORS"}]})",
         true},
        {R"({"SetupOfferingCSVExportProcessResult":[{"StatusCode":"COMPLETED"}]})", true},
        {R"({"SetupOfferingCSVExportProcessResult":[{"StatusCode":"completed"}]})", false},
        {R"({"SetupOfferingCSVExportProcessResult":[{"StatusCode":"Completed_Warnings"}]})", false},
        {R"({"SetupOfferingCSVExportProcessResult":[{"StatusCode":" COMPLETED"}]})", false},
        {R"({"SetupOfferingCSVExportProcessResult":[{"StatusCode":"RUNNING"},{"StatusCode":"COMPLETED"}]})", false},
        {R"({"SetupOfferingCSVExportProcessResult":[]})", false},
        {R"({"SetupOfferingCSVExportProcessResult":[{"StatusCode":1}]})", false},
        {R"({})", false},
    };
    for (const auto& c : cases) {
        // The scripted path ends in the same id, 9, that is passed to the check.
        fake.script(answer("GET", "/SetupOfferingCSVExportProcess/9", 200, c.record));
        auto done = check_offering_export_completed(client, creds, french, "FIN", 9, call.options);
        ASSERT_TRUE(done) << c.record << done.error();
        EXPECT_EQ(*done, c.completed) << c.record;
    }
    // This line comes from the record that has a COMPLETED status and no flag at all; an absent
    // flag is logged as None, without quotes.
    EXPECT_FALSE(
        testing::log_lines_containing("check_offering_export_completed FIN: completed=true (PCF=None, SC=true)")
            .empty());
}

TEST_F(OfferingExportTest, DownloadForms) {
    // One create serves the whole test. The URL stays the same while the form of the answer
    // changes, and no status check is needed before the fake hands out the package.
    auto started = create_offering_export(client, creds, french, "FIN", std::nullopt, call.options);
    ASSERT_TRUE(started);

    fake.set_package_form(PackageForm::JsonFileContent);
    auto json_form = download_offering_csv(client, creds, french, started->dl_url, call.options);
    ASSERT_TRUE(json_form) << json_form.error();
    EXPECT_EQ(json_form->csv_files.size(), 2u);
    EXPECT_EQ(json_form->task_names.at("AP_PAY_TERMS"), "Manage Payment Terms");
    // Whatever the form, the package is kept as its ZIP bytes.
    EXPECT_EQ(testing::text_of(json_form->zip), package);

    fake.set_package_form(PackageForm::Base64Text);
    auto b64_form = download_offering_csv(client, creds, french, started->dl_url, call.options);
    ASSERT_TRUE(b64_form) << b64_form.error();
    EXPECT_EQ(b64_form->csv_files.size(), 2u);
    EXPECT_EQ(testing::text_of(b64_form->zip), package);
    EXPECT_EQ(b64_form->task_names.at("AP_PAY_TERMS"), "Manage Payment Terms");

    // Base64 is not trimmed here: a final line break fails.
    fake.script(answer("GET", "/enclosure/FileContent", 200, FakeOracle::base64_encode(package) + "\n"));
    // The same text without the line break was accepted just above, so that one byte makes the
    // difference.
    auto trailing = download_offering_csv(client, creds, french, started->dl_url, call.options);
    ASSERT_FALSE(trailing);
    EXPECT_TRUE(trailing.error().starts_with("Base64 decode error: ")) << trailing.error();

    // A ZIP refused for what it holds reports why, not a Base64 error.
    fake.script(
        answer("GET", "/enclosure/FileContent", 200, testing::make_zip({{"a/BO.csv", "x\n"}, {"b/BO.csv", "y\n"}})));
    // Both entries are called BO.csv, in different folders. The archive itself can be read, so the
    // failure must keep the ZIP reason.
    auto refused = download_offering_csv(client, creds, french, started->dl_url, call.options);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("ZIP entry error: ")) << refused.error();

    // A readable package without CSV entries is no error here (the content does not compress, so
    // that the archive passes the 200-byte check).
    std::string noise;
    // A small generator with a fixed seed, so the text is the same on every run. Unsigned
    // arithmetic wraps on overflow by definition, and each round turns the upper bits into one
    // letter from a to z until there are 300.
    for (unsigned x = 12345; noise.size() < 300;) {
        x = x * 1103515245u + 12345u;
        noise += static_cast<char>('a' + (x >> 16) % 26);
    }
    ScriptedAnswer xml_only =
        answer("GET", "/enclosure/FileContent", 200, testing::make_zip({{"ASM_SETUP_CSV_METADATA.xml", noise}}));
    fake.script(xml_only);
    auto empty = download_offering_csv(client, creds, french, started->dl_url, call.options);
    ASSERT_TRUE(empty) << empty.error();
    // Success does not promise any CSV file, so a caller that needs one has to check the list.
    EXPECT_TRUE(empty->csv_files.empty());
}

TEST_F(OfferingExportTest, DownloadStatusAndSize) {
    // No export is created here because every answer is scripted, but the URL must still lie on
    // the source's own origin or the download would be refused before any request.
    std::string url = dl_url(5);
    // One byte under the limit: the body is refused for its size although the status is 200.
    fake.script(answer("GET", "/enclosure/FileContent", 200, std::string(199, 'A')));
    std::size_t mark = testing::log_size();
    auto small = download_offering_csv(client, creds, french, url, call.options);
    ASSERT_FALSE(small);
    EXPECT_EQ(small.error(), "HTTP 200 / 199 bytes");
    bool warned = false;
    // The returned error has only status and size; the start of the body goes to the log.
    for (const auto& l : testing::log_lines_since(mark))
        if (l.find("[WARN] Download offering CSV: HTTP 200 / 199 bytes \u2014 AAAA") != std::string::npos)
            warned = true;
    EXPECT_TRUE(warned);

    // 200 bytes pass the size check and go on to decoding.
    fake.script(answer("GET", "/enclosure/FileContent", 200, std::string(200, '*')));
    // An asterisk is not in the Base64 alphabet, so a decoding error proves that the size check
    // was passed.
    auto big_enough = download_offering_csv(client, creds, french, url, call.options);
    ASSERT_FALSE(big_enough);
    EXPECT_TRUE(big_enough.error().starts_with("Base64 decode error: ")) << big_enough.error();

    // The page is 6 + 400 + 7 = 413 bytes, well over the limit, so it is the status that fails
    // here. The page's text stays out of the error.
    std::string page = "<html>" + std::string(400, 'n') + "</html>";
    fake.script(answer("GET", "/enclosure/FileContent", 404, page));
    auto missing = download_offering_csv(client, creds, french, url, call.options);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "HTTP 404 / " + std::to_string(page.size()) + " bytes");
}

TEST_F(OfferingExportTest, AStoredUrlOfAnotherOriginIsNeverRequested) {
    // This second server holds the same package, so a request that did slip through would be
    // recorded here.
    FakeOracle elsewhere;
    elsewhere.set_offering_package("FIN", package);
    std::string path =
        "fscmRestApi/resources/latest/setupOfferingCSVExports/FIN/child/SetupOfferingCSVExportProcess/1/"
        "child/SetupOfferingCSVExportProcessResult/1/enclosure/FileContent";
    struct Case {
        std::string url;
        std::string host;
    } cases[] = {
        {elsewhere.base_url() + path, "127.0.0.1"},                                      // another port
        {"http://localhost:" + std::to_string(fake.port()) + "/" + path, "localhost"},   // another host
        {"https://127.0.0.1:" + std::to_string(fake.port()) + "/" + path, "127.0.0.1"},  // another scheme
        {"http://evil.example.net/" + path, "evil.example.net"},
    };
    for (const auto& c : cases) {
        auto refused = download_offering_csv(client, creds, french, c.url, call.options);
        ASSERT_FALSE(refused) << c.url;
        EXPECT_EQ(refused.error(),
                  "Refusing to download the offering package from " + c.host + ": not the source environment");
    }
    // This must come before the create below, which adds a request to fake. Empty lists show that
    // the refusal happens before anything is sent.
    EXPECT_TRUE(elsewhere.requests().empty());
    EXPECT_TRUE(fake.requests().empty());

    // The same origin written with another letter case of the scheme is the source.
    auto started = create_offering_export(client, creds, french, "FIN", std::nullopt, call.options);
    ASSERT_TRUE(started);
    ASSERT_TRUE(started->dl_url.starts_with("http://"));
    std::string same = "HTTP://" + started->dl_url.substr(7);
    auto allowed = download_offering_csv(client, creds, french, same, call.options);
    ASSERT_TRUE(allowed) << allowed.error();
    EXPECT_EQ(allowed->csv_files.size(), 2u);
}

}  // namespace
}  // namespace tolvane::oracle
