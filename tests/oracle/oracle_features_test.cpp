// Offerings and functional areas over real HTTP against the fake Oracle service.
#include <gtest/gtest.h>

#include "oracle/oracle_test_support.h"

namespace tolvane::oracle {
namespace {

using testing::FakeOracle;
using testing::ScriptedAnswer;

// Puts the index into both code and name, so a test can tell from any element whether the order
// was kept or a page was lost or repeated. With n = 0 the list is empty.
std::vector<nlohmann::json> numbered_offerings(int n) {
    std::vector<nlohmann::json> out;
    for (int i = 0; i < n; ++i)
        out.push_back({{"FeatureCode", "OFF_" + std::to_string(i)}, {"FeatureName", "Offering " + std::to_string(i)}});
    return out;
}

// A successful answer for the next features request. It fits offerings and functional areas alike,
// as both use this path. The caller may still change the copy it gets, for instance its status,
// before scripting it.
ScriptedAnswer page(std::string body) {
    ScriptedAnswer a;
    a.method = "GET";
    a.path_contains = "/features";
    a.status = 200;
    a.body = std::move(body);
    return a;
}

// Gives each test its own fake, client and credentials. The fake has to be declared before creds,
// which is initialised from it.
class FeaturesTest : public ::testing::Test {
protected:
    FakeOracle fake;
    testing::FastCall call;
    http::Client client;
    ConnectionCredentials creds = testing::credentials_for(fake);
    std::optional<std::string> french = std::string("fr-FR");

    void SetUp() override { testing::captured_log(); }
};

TEST_F(FeaturesTest, PagesThroughEveryOfferingInOrder) {
    // With 200 to a page, 437 offerings make pages of 200, 200 and 37, so the test covers full
    // pages and a shorter last one.
    fake.set_offerings(numbered_offerings(437));
    auto offerings = fetch_offerings(client, creds, french, call.options);
    ASSERT_TRUE(offerings) << offerings.error();
    ASSERT_EQ(offerings->size(), 437u);
    for (int i = 0; i < 437; ++i) EXPECT_EQ((*offerings)[i].FeatureCode, "OFF_" + std::to_string(i));
    EXPECT_EQ((*offerings)[436].FeatureName, "Offering 436");

    auto sent = fake.requests_to("/features");
    // Three requests exactly; this also keeps the index into offsets within its three entries.
    ASSERT_EQ(sent.size(), 3u);
    const char* offsets[] = {"0", "200", "400"};
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const auto& r = sent[i];
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.path, "/fscmRestApi/resources/latest/features");
        // Compares the query as it was sent: spaces become %20, while the quotes and equal signs
        // of the filter stay as they are.
        EXPECT_EQ(
            r.raw_query(),
            std::string("q=FeatureType='OFFERING'%20and%20EnabledFlag='Y'%20and%20ObsoleteFlag='N'&limit=200&offset=") +
                offsets[i]);
        EXPECT_EQ(r.header("Accept"), "application/json");
        EXPECT_EQ(r.header("REST-Framework-Version"), "2");
        EXPECT_EQ(r.header("Accept-Language"), "fr-FR");
        // Basic authentication is the Base64 form of user name, colon and password.
        EXPECT_EQ(r.header("Authorization"), "Basic " + FakeOracle::base64_encode("consultant:s3cret-pass"));
        EXPECT_EQ(r.header("User-Agent"), "TolvaneSetup/7.0.0");
        // A GET without a body has no content to describe, so the header must be absent rather
        // than empty.
        EXPECT_FALSE(r.has_header("Content-Type"));
        EXPECT_TRUE(r.body.empty());
    }
    // The total is logged once for the whole run of pages, not once for each page.
    EXPECT_EQ(testing::log_lines_containing("Total offerings fetched: 437").size(), 1u);
    EXPECT_FALSE(testing::log_lines_containing("Fetching offerings (offset=400): GET " + creds.base_url +
                                               "fscmRestApi/resources/latest/features?q=FeatureType='OFFERING'%20and")
                     .empty());
    EXPECT_FALSE(testing::log_lines_containing("Offerings response (offset=200): HTTP 200 OK \u2014 ").empty());
}

TEST_F(FeaturesTest, FunctionalAreasUseTheirFilterAndNoLanguageWhenUnset) {
    // One area has a null name and the other has no name member at all. Both must be read as an
    // empty optional.
    fake.set_functional_areas({{{"FeatureCode", "FA_1"}, {"FeatureName", nullptr}, {"ParentFeatureCode", "OFF_1"}},
                               {{"FeatureCode", "FA_2"}, {"EnabledFlag", "Y"}}});
    // The counts below start here, so lines logged earlier cannot add to them.
    std::size_t mark = testing::log_size();
    auto areas = fetch_functional_areas(client, creds, std::nullopt, call.options);
    ASSERT_TRUE(areas) << areas.error();
    ASSERT_EQ(areas->size(), 2u);
    EXPECT_EQ((*areas)[0], (FunctionalArea{"FA_1", std::nullopt, "OFF_1", std::nullopt}));
    EXPECT_EQ((*areas)[1], (FunctionalArea{"FA_2", std::nullopt, std::nullopt, "Y"}));
    auto sent = fake.requests_to("/features");
    ASSERT_EQ(sent.size(), 1u);
    // query() gives the decoded value, so the filter shows plain spaces here, unlike the raw query
    // in the paging test.
    EXPECT_EQ(sent[0].query("q"), "FeatureType='FUNCTIONAL_AREA' and EnabledFlag='Y' and ObsoleteFlag='N'");
    // Without a language the header is left out altogether, not sent with an empty value.
    EXPECT_FALSE(sent[0].has_header("Accept-Language"));
    EXPECT_EQ(testing::log_lines_containing("Total functional areas fetched: 2").size(), 1u);
    // Counts lines instead of only finding one, because a single page must log its request and its
    // response once each.
    auto logged = [&](const std::string& text) {
        int n = 0;
        for (const auto& l : testing::log_lines_since(mark))
            if (l.find(text) != std::string::npos) ++n;
        return n;
    };
    EXPECT_EQ(logged("[INFO] Fetching functional areas (offset=0): GET " + creds.base_url +
                     "fscmRestApi/resources/latest/features?q=FeatureType='FUNCTIONAL_AREA'%20and"),
              1);
    EXPECT_EQ(logged("[INFO] Functional areas response (offset=0): HTTP 200 OK \u2014 "), 1);
}

TEST_F(FeaturesTest, PagingStopsAndGoesOnAsHasMoreAndItemsSay) {
    // An empty first page stops at once, whatever hasMore says.
    fake.script(page(R"({"items":[],"count":0,"hasMore":true})"));
    auto empty = fetch_offerings(client, creds, french, call.options);
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(fake.requests_to("/features").size(), 1u);

    // A full page without hasMore is the last one.
    fake.clear_requests();
    // 200 items equal the page limit. A reader that went by the size of the page would ask for
    // another one at offset 200.
    nlohmann::json full = {{"items", numbered_offerings(200)}};
    fake.script(page(full.dump()));
    auto one_page = fetch_offerings(client, creds, french, call.options);
    ASSERT_TRUE(one_page);
    EXPECT_EQ(one_page->size(), 200u);
    EXPECT_EQ(fake.requests_to("/features").size(), 1u);

    // hasMore null stops too; count plays no part: 0 with items and hasMore true goes on.
    fake.clear_requests();
    // One item with hasMore true leads to a second request, although the page is far from full and
    // its count is 0.
    fake.script(page(R"({"items":[{"FeatureCode":"A","FeatureName":"a"}],"count":0,"hasMore":true})"));
    fake.script(page(R"({"items":[{"FeatureCode":"B","FeatureName":"b"}],"hasMore":null})"));
    auto two = fetch_offerings(client, creds, french, call.options);
    ASSERT_TRUE(two) << two.error();
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ((*two)[1].FeatureCode, "B");
    auto sent = fake.requests_to("/features");
    ASSERT_EQ(sent.size(), 2u);
    // The offset moves on by the page limit, not by the items received: the first page held one
    // item, yet the next request starts at 200.
    EXPECT_EQ(sent[1].query("offset"), "200");
}

TEST_F(FeaturesTest, DuplicatesAndUnknownMembersAreKeptAndSkipped) {
    // The second item is an array, which is read by position: code first, then name. The unknown
    // members Links, FeatureType and links must be passed over without an error.
    fake.script(page(R"({"items":[
        {"FeatureCode":"A","FeatureName":"One","FeatureType":"OFFERING","Links":[{"rel":"self"}]},
        ["A","Two"],
        {"FeatureCode":"C","FeatureName":"Three","FeatureDescription":null,"EnabledFlag":"Y","FunctionalAreaCode":"FA"}
      ],"links":[],"hasMore":false})"));
    auto offerings = fetch_offerings(client, creds, french, call.options);
    ASSERT_TRUE(offerings) << offerings.error();
    // Both items with code A stay in the result; nothing is merged by code.
    ASSERT_EQ(offerings->size(), 3u);
    EXPECT_EQ((*offerings)[0], (Offering{"A", "One", std::nullopt, std::nullopt, std::nullopt}));
    // The array gave only two of the five elements, and the other three come out empty. An array
    // with one element is refused, as the next test shows, because the name is required.
    EXPECT_EQ((*offerings)[1], (Offering{"A", "Two", std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ((*offerings)[2], (Offering{"C", "Three", std::nullopt, "Y", "FA"}));
}

TEST_F(FeaturesTest, BadPagesFailWithTheReadersTexts) {
    // Pairs a bad body with a piece of the reader's message. Among them are a missing or repeated
    // member, arrays that are too short and wrong types. A count of 3000000000 fails because the
    // largest 32-bit signed value is 2147483647.
    struct Case {
        const char* body;
        const char* contains;
    } cases[] = {
        {"{}", "missing field `items`"},
        {R"({"items":[{"FeatureCode":"A","FeatureName":null}]})", "invalid type: null, expected a string"},
        {R"({"items":[{"FeatureName":"x"}]})", "missing field `FeatureCode`"},
        {R"({"items":[["A"]]})", "invalid length 1, expected struct Offering with 5 elements"},
        {R"([[],1])", "invalid length 2, expected struct FeatureCollection with 3 elements"},
        {R"({"items":[],"count":3000000000})", "expected i32"},
        {R"({"items":[],"hasMore":"Y"})", "expected a boolean"},
        {R"({"items":{}})", "expected a sequence"},
        {R"({"items":[],"items":[]})", "duplicate field `items`"},
        {"", "EOF while parsing a value"},
        {"<html>oops</html>", "expected value"},
    };
    // Each round scripts one page and uses it up with one call, so no answer is left over for the
    // next body.
    for (const auto& c : cases) {
        fake.script(page(c.body));
        auto result = fetch_offerings(client, creds, french, call.options);
        ASSERT_FALSE(result) << c.body;
        EXPECT_TRUE(result.error().starts_with("Failed to parse offerings: ")) << result.error();
        EXPECT_NE(result.error().find(c.contains), std::string::npos) << result.error();
        // The bodies are short enough to be repeated whole. For the empty body the error ends in
        // "(body: )".
        EXPECT_TRUE(result.error().ends_with(std::string(" (body: ") + c.body + ")")) << result.error();
    }

    // Functional areas: the error alone, and a null name is fine there.
    fake.script(page(R"({"items":[{"FeatureName":"x"}]})"));
    auto areas = fetch_functional_areas(client, creds, french, call.options);
    ASSERT_FALSE(areas);
    EXPECT_TRUE(areas.error().starts_with("Failed to parse functional areas: missing field `FeatureCode`"))
        << areas.error();
    // The body is quoted for offerings only, so the text must not turn up here.
    EXPECT_EQ(areas.error().find("(body:"), std::string::npos);
}

TEST_F(FeaturesTest, ParseErrorShowsOnlyTheFirst500BytesOfTheBody) {
    // The number in FeatureCode causes the failure, and the padding only adds length. The body has
    // 36 + 700 + 2 = 738 bytes, so the quoted part is the first 36 and then 464 of the letters.
    std::string body = R"({"items":[{"FeatureCode":1}],"pad":")" + std::string(700, 'x') + "\"}";
    fake.script(page(body));
    auto result = fetch_offerings(client, creds, french, call.options);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().ends_with("(body: " + body.substr(0, 500) + ")")) << result.error();
}

TEST_F(FeaturesTest, AStatusFailureLogsTheFirst500BytesOfTheBody) {
    std::string long_body = R"({"title":")" + std::string(588, 'e') + "\"}";
    // 10 bytes before the letters, 588 letters and 2 after them. The check makes sure the body
    // really is longer than the 500 bytes that are logged.
    ASSERT_EQ(long_body.size(), 600u);
    ScriptedAnswer fail = page(long_body);
    fail.status = 500;
    fake.script(fail);
    std::size_t mark = testing::log_size();
    auto result = fetch_offerings(client, creds, french, call.options);
    ASSERT_FALSE(result);
    // The caller's error holds the status alone; the body goes to the log only.
    EXPECT_EQ(result.error(), "HTTP 500 Internal Server Error fetching offerings");
    bool logged = false;
    for (const auto& line : testing::log_lines_since(mark))
        if (line.find("[ERROR] Offerings HTTP 500 Internal Server Error: body=") != std::string::npos) {
            logged = true;
            // The line must end right at the cut, with no mark or further text after the 500
            // bytes.
            EXPECT_TRUE(line.ends_with("body=" + long_body.substr(0, 500))) << line;
        }
    EXPECT_TRUE(logged);
}

TEST_F(FeaturesTest, AFailureOnALaterPageDropsEveryEarlierPage) {
    // 450 offerings need pages of 200, 200 and 50, so a third request is certain to be made.
    fake.set_offerings(numbered_offerings(450));
    ScriptedAnswer third;
    third.path_contains = "/features";
    third.status = 502;
    third.body = "bad gateway";
    // The first two pages pass through; the third fails.
    ScriptedAnswer pass;
    pass.path_contains = "/features";
    pass.pass_through = true;
    // Lets the fake answer offsets 0 and 200 itself. The order of the two script calls matters:
    // were the failing answer first, the very first page would fail.
    pass.times = 2;
    fake.script(pass);
    fake.script(third);
    auto result = fetch_offerings(client, creds, french, call.options);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "HTTP 502 Bad Gateway fetching offerings");
    // The 502 is not asked for again: two good pages and one failure make three requests.
    EXPECT_EQ(fake.requests_to("/features").size(), 3u);
}

TEST_F(FeaturesTest, NoLogLineCarriesThePassword) {
    fake.set_offerings(numbered_offerings(3));
    ASSERT_TRUE(fetch_offerings(client, creds, french, call.options));
    EXPECT_TRUE(testing::log_lines_containing("s3cret-pass").empty());
    // Base64 is no protection, as it can be decoded at once, so the encoded form must stay out of
    // the log just like the password.
    EXPECT_TRUE(testing::log_lines_containing(FakeOracle::base64_encode("consultant:s3cret-pass")).empty());
}

TEST(OracleRequestShape, HeadersInOraclesOrder) {
    // Only built into a request and not sent, so the host is never contacted.
    ConnectionCredentials creds{"https://acme.example.com/", "u", "p"};
    std::optional<std::string> language = std::string("en-US");
    // Both flags are true and a language is given, which brings out the full set of headers.
    auto post = make_request(creds,
                             {http::Method::Post, "https://acme.example.com/x", true, true, &language,
                              std::chrono::milliseconds(60000), "{}"},
                             {});
    // There is no Authorization among the four. The credentials travel beside the headers in the
    // request, as checked at the end of this part.
    ASSERT_EQ(post.headers.size(), 4u);
    EXPECT_EQ(post.headers[0].name, "Accept");
    EXPECT_EQ(post.headers[0].value, "application/json");
    EXPECT_EQ(post.headers[1].name, "Content-Type");
    EXPECT_EQ(post.headers[1].value, "application/vnd.oracle.adf.resourceitem+json");
    EXPECT_EQ(post.headers[2].name, "REST-Framework-Version");
    EXPECT_EQ(post.headers[2].value, "2");
    EXPECT_EQ(post.headers[3].name, "Accept-Language");
    EXPECT_EQ(post.headers[3].value, "en-US");
    EXPECT_EQ(post.timeout, std::chrono::milliseconds(60000));
    ASSERT_TRUE(post.credentials);
    EXPECT_EQ(post.credentials->username, "u");

    // With both flags false and no language, Accept, Content-Type and Accept-Language all
    // disappear, and only the framework version remains.
    auto get =
        make_request(creds, {http::Method::Get, "u", false, false, nullptr, std::chrono::milliseconds(30000), {}}, {});
    ASSERT_EQ(get.headers.size(), 1u);
    EXPECT_EQ(get.headers[0].name, "REST-Framework-Version");
}

// The error texts for late creates name these same values: 60 seconds for exports and 120 for the
// task import. Changing a number here without the text would make the message wrong.
TEST(OracleDefaults, TimeoutsOfTheTable) {
    OracleTimeouts t;
    EXPECT_EQ(t.standard, std::chrono::seconds(30));
    EXPECT_EQ(t.create, std::chrono::seconds(60));
    EXPECT_EQ(t.download, std::chrono::seconds(60));
    EXPECT_EQ(t.import_create, std::chrono::seconds(120));
}

}  // namespace
}  // namespace tolvane::oracle
