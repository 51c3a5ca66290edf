// The pure helpers of the Oracle client: URLs, status texts, Oracle's error bodies, loosely typed
// members, Base64, cutting at character boundaries, log markup and report bodies.
#include <gtest/gtest.h>

#include <random>

#include "oracle/oracle_test_support.h"
#include "util/utf8.h"

namespace tolvane::oracle {
namespace {

using nlohmann::json;

// Pairs keep the order they are given in: the first follows a question mark, the later ones an
// ampersand. In a value a space becomes %20, while quotes and equals signs stay as they are. An
// empty list adds no question mark. The base is joined without adding a slash, so "b/" and "p"
// give "b/p".
TEST(OracleUrls, BuildUrlWithQueryEscapesOnlySpacesOfValues) {
    EXPECT_EQ(build_url_with_query("https://h/", "fscmRestApi/resources/latest/features", {}),
              "https://h/fscmRestApi/resources/latest/features");
    EXPECT_EQ(
        build_url_with_query("https://h/", "features",
                             {{"q", "FeatureType='OFFERING' and EnabledFlag='Y'"}, {"limit", "200"}, {"offset", "0"}}),
        "https://h/features?q=FeatureType='OFFERING'%20and%20EnabledFlag='Y'&limit=200&offset=0");
    // Keys are never escaped.
    EXPECT_EQ(build_url_with_query("b/", "p", {{"a key", "v w"}}), "b/p?a key=v%20w");
}

// Stricter than build_url_with_query, because a code may land inside a path segment. Slashes,
// ampersands, question marks and hash signs are percent-encoded, and so are dots: "../x" becomes
// "%2E%2E%2Fx", which no longer climbs a path. Hyphens and underscores pass. Text outside ASCII is
// encoded byte by byte, so the two UTF-8 bytes C3 A9 give "%C3%A9".
TEST(OracleUrls, CodesCannotLeaveTheirSegmentOrQueryValue) {
    struct Case {
        const char* code;
        const char* encoded;
    } cases[] = {
        {"AP_PAY_TERMS-01", "AP_PAY_TERMS-01"},  // Oracle's codes pass unchanged
        {"300000000001", "300000000001"},
        {"-5", "-5"},
        {"../x", "%2E%2E%2Fx"},
        {"A&q=1", "A%26q%3D1"},
        {"a b?#", "a%20b%3F%23"},
        {"\xC3\xA9", "%C3%A9"},
    };
    for (const auto& c : cases) EXPECT_EQ(encode_code(c.code), c.encoded) << c.code;
}

// Differs from the other two encoders: a space becomes a plus sign, the asterisk and the dot stay,
// and the tilde is encoded. The literal percent signs of a LIKE pattern must become %25, or the
// receiver would read them as the start of an escape.
TEST(OracleUrls, FormEncodingFollowsTheUrlStandard) {
    EXPECT_EQ(form_urlencode("TaskName LIKE '%Pay Terms%'"), "TaskName+LIKE+%27%25Pay+Terms%25%27");
    EXPECT_EQ(form_urlencode("TaskCode,TaskName"), "TaskCode%2CTaskName");
    EXPECT_EQ(form_urlencode("a*b-c.d_e~"), "a*b-c.d_e%7E");
    EXPECT_EQ(form_urlencode("\xC3\xA9"), "%C3%A9");
}

// The short name is the first label of the host, with its case kept; port and path are dropped. A
// doubled scheme is removed as a whole, so the second case still gives "acme". A host starting
// with a dot has an empty first label and gives an empty name. In the last case nothing is
// stripped, so the name ends at the colon after "HTTPS".
TEST(OracleUrls, EnvShortName) {
    struct Case {
        const char* url;
        const char* expected;
    } cases[] = {
        {"https://Acme-Test.fa.us2.oraclecloud.com/", "Acme-Test"},
        {"https://https://acme.example.com:443/x", "acme"},
        {"http://localhost:8080/", "localhost"},
        {"https://.hidden.example.com/", ""},
        {"acme-dev.example.com", "acme-dev"},
        {"HTTPS://acme.example.com", "HTTPS"},  // an upper-case scheme is not a scheme here
    };
    for (const auto& c : cases) EXPECT_EQ(env_short_name(c.url), c.expected) << c.url;
}

// Only scheme, host and port count. Host letters compare without regard to case, the path is
// ignored, and a missing port equals the default of the scheme, which is 443 for https.
TEST(OracleUrls, SameOriginComparesSchemeHostAndPort) {
    EXPECT_TRUE(same_origin("https://acme.example.com/fscm/x/FileContent", "https://ACME.example.com/"));
    EXPECT_TRUE(same_origin("https://acme.example.com:443/x", "https://acme.example.com/"));
    EXPECT_FALSE(same_origin("http://acme.example.com/x", "https://acme.example.com/"));
    EXPECT_FALSE(same_origin("https://acme.example.com:8443/x", "https://acme.example.com/"));
    EXPECT_FALSE(same_origin("https://evil.example.net/x", "https://acme.example.com/"));
    // Text before the @ is user information, so the real host here is the one after it. A plain
    // prefix comparison would take this URL for the expected origin.
    EXPECT_FALSE(same_origin("https://acme.example.com@evil.example.net/x", "https://acme.example.com/"));
    // Text that does not parse as a URL has no origin and must give false rather than an error.
    EXPECT_FALSE(same_origin("not a url", "https://acme.example.com/"));
}

TEST(OracleStatus, ReasonPhrases) {
    EXPECT_EQ(status_with_reason(200), "200 OK");
    EXPECT_EQ(status_with_reason(201), "201 Created");
    EXPECT_EQ(status_with_reason(401), "401 Unauthorized");
    EXPECT_EQ(status_with_reason(404), "404 Not Found");
    EXPECT_EQ(status_with_reason(500), "500 Internal Server Error");
    EXPECT_EQ(status_with_reason(503), "503 Service Unavailable");
    // A code without a known phrase still yields a text, so messages built from it keep the
    // number.
    EXPECT_EQ(status_with_reason(599), "599 <unknown status code>");
    // Both ends of the 2xx range are pinned: 200 and 299 are in, 199 and 300 are out.
    EXPECT_TRUE(is_success(200) && is_success(299));
    EXPECT_FALSE(is_success(199) || is_success(300));
}

// The order of choice is a top-level title, then detail, then the first entry of o:errorDetails,
// where detail goes before title. A title that is not a string is skipped, so the number 5 gives
// way to "Only detail". Inside o:errorDetails a null detail does not fall back to the title: the
// whole body is returned. The raw body is also the answer for an empty list, a top-level array and
// HTML. JSON escapes are decoded, but trailing spaces stay.
TEST(OracleBodies, RestErrorMessage) {
    struct Case {
        const char* body;
        const char* expected;
    } cases[] = {
        {R"({"title":"Bad","detail":"Longer"})", "Bad"},
        {R"({"title":5,"detail":"Only detail"})", "Only detail"},
        {R"({"o:errorDetails":[{"detail":"D1","title":"T1"},{"detail":"D2"}]})", "D1"},
        {R"({"o:errorDetails":[{"title":"T only"}]})", "T only"},
        {R"({"o:errorDetails":[{"detail":null,"title":"T1"}]})",
         R"({"o:errorDetails":[{"detail":null,"title":"T1"}]})"},
        {R"({"o:errorDetails":[]})", R"({"o:errorDetails":[]})"},
        {R"(["title"])", R"(["title"])"},
        {"<html><body>Bad Gateway</body></html>", "<html><body>Bad Gateway</body></html>"},
        {R"({"title":"Caf\u00e9 \"ferm\u00e9\"  "})", "Caf\xC3\xA9 \"ferm\xC3\xA9\"  "},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(rest_error_message(c.body), c.expected) << c.body;
}

// Accepts JSON integers and strings of digits with at most one sign; white space in a string makes
// it fail. The value 9223372036854775808 is one above INT64_MAX and must give no result instead of
// wrapping to a negative number. 7.0 and 1e3 are whole, yet the parser stores them as floating
// point, so they are refused too.
TEST(OracleJson, AsI64) {
    struct Case {
        const char* value;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {"42", 42},
        {R"("42")", 42},
        {R"("+42")", 42},
        {R"("-7")", -7},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {R"("9223372036854775807")", INT64_MAX},
        {R"("-9223372036854775808")", INT64_MIN},
        {R"("9223372036854775808")", std::nullopt},
        {R"(" 42")", std::nullopt},
        {R"("42 ")", std::nullopt},
        {R"("4.2")", std::nullopt},
        {"7.0", std::nullopt},
        {"1e3", std::nullopt},
        {R"("")", std::nullopt},
        {R"("+")", std::nullopt},
        {R"("-")", std::nullopt},
        {R"("+-1")", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"[1]", std::nullopt},
        {R"({"a":1})", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(json_as_i64(json::parse(c.value)), c.expected) << c.value;
}

// Strings count as true for y, yes, true and completed in whatever case, without trimming. The
// string "1" is false although the number 1 is true. 18446744073709551615 is not zero, but it lies
// beyond the signed 64-bit range and gives false, as does the floating-point 1.0.
TEST(OracleJson, AsFlag) {
    struct Case {
        const char* value;
        bool expected;
    } cases[] = {
        {"true", true},
        {"false", false},
        {R"("Y")", true},
        {R"("y")", true},
        {R"("YES")", true},
        {R"("yEs")", true},
        {R"("TRUE")", true},
        {R"("Completed")", true},
        {R"("N")", false},
        {R"("1")", false},
        {R"("COMPLETE")", false},
        {R"(" y")", false},
        {R"("")", false},
        {"1", true},
        {"-1", true},
        {"0", false},
        {"18446744073709551615", false},
        {"1.0", false},
        {"null", false},
        {"[true]", false},
        {R"({"a":true})", false},
    };
    for (const auto& c : cases) EXPECT_EQ(json_as_flag(json::parse(c.value)), c.expected) << c.value;
}

// The limit counts bytes, not characters. When it falls inside a character, the cut moves back to
// the start of that character, so the result can be shorter than the limit.
TEST(OracleText, CutsAtCharacterBoundaries) {
    // 299 ASCII bytes then a two-byte character spanning bytes 300 and 301.
    std::string text(299, 'a');
    text += "\xC3\xA9";
    // The checks below depend on this exact size: a limit of 300 splits the last character and 301
    // just holds it.
    ASSERT_EQ(text.size(), 301u);
    EXPECT_EQ(cut_text(text, 300), std::string(299, 'a'));
    EXPECT_EQ(cut_text(text, 301), text);
    EXPECT_EQ(cut_text("short", 300), "short");
    // A four-byte character is never split.
    EXPECT_EQ(cut_text("ab\xF0\x9F\x98\x80", 5), "ab");
}

// The lengths 0 to 6 pass through each padding form twice or more. The last sample holds a zero
// byte, so its length of 3 is given explicitly; without it the string would end before its first
// byte.
TEST(OracleBase64, RoundTripAndStrictDecoding) {
    for (const std::string& s :
         std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xFF\x10", 3)}) {
        std::string encoded = base64_encode(testing::bytes_of(s));
        auto decoded = base64_decode(encoded);
        ASSERT_TRUE(decoded) << s;
        EXPECT_EQ(testing::text_of(*decoded), s);
    }
    EXPECT_EQ(base64_encode(testing::bytes_of("foobar")), "Zm9vYmFy");
    EXPECT_EQ(base64_encode(testing::bytes_of("fo")), "Zm8=");
    // Rejected: missing padding, white space, line breaks, URL-safe letters, non-canonical bits.
    for (const char* bad : {"Zm8", "Zm8= ", " Zm8=", "Zm9v\nYmFy", "Zm-_", "Zm9=", "Zg==Zg==", "=Zg=", "Zh=="}) {
        // Non-canonical means that the unused low bits of the last letter are not zero. "Zm8=" is
        // "fo"; the letter 9 has the value 61 where 8 has 60, so "Zm9=" sets a bit that belongs to
        // no byte. Accepting it would let two texts stand for the same bytes.
        auto decoded = base64_decode(bad);
        EXPECT_FALSE(decoded) << bad;
    }
    // The input has a valid length of four, so it fails for its letters. Mapping puts a prefix
    // before the error and, as the second call shows, leaves a decoded value untouched.
    auto mapped = map_base64_error(base64_decode("@@@@"));
    ASSERT_FALSE(mapped);
    EXPECT_TRUE(mapped.error().starts_with("Base64 decode error: ")) << mapped.error();
    auto passed = map_base64_error(base64_decode("Zm8="));
    ASSERT_TRUE(passed);
    EXPECT_EQ(testing::text_of(*passed), "fo");
}

// Only the ASCII apostrophe is removed; double quotes and the typographic one, bytes E2 80 99,
// stay. In a search filter the text stands between apostrophes, so one inside it would end the
// literal early.
TEST(OracleTaskHelpers, StripSingleQuotesAndItems) {
    EXPECT_EQ(strip_single_quotes("Manage O'Brien's \"terms\" \xE2\x80\x99"), "Manage OBriens \"terms\" \xE2\x80\x99");
    EXPECT_EQ(strip_single_quotes("'"), "");

    using Pair = std::optional<TaskCodeName>;
    EXPECT_EQ(task_code_name_from_item(json::parse(R"({"TaskCode":"A","TaskName":"Alpha"})")), Pair({"A", "Alpha"}));
    // A missing or non-string name falls back to the code, but an empty name is kept. Without a
    // string code, or when the item is not an object, there is no pair.
    EXPECT_EQ(task_code_name_from_item(json::parse(R"({"TaskCode":"A"})")), Pair({"A", "A"}));
    EXPECT_EQ(task_code_name_from_item(json::parse(R"({"TaskCode":"A","TaskName":7})")), Pair({"A", "A"}));
    EXPECT_EQ(task_code_name_from_item(json::parse(R"({"TaskCode":"A","TaskName":""})")), Pair({"A", ""}));
    EXPECT_EQ(task_code_name_from_item(json::parse(R"({"TaskCode":1,"TaskName":"x"})")), std::nullopt);
    EXPECT_EQ(task_code_name_from_item(json::parse(R"({"TaskName":"x"})")), std::nullopt);
    EXPECT_EQ(task_code_name_from_item(json::parse(R"("A")")), std::nullopt);
}

// After trimming, text made of ASCII capitals, digits and underscores searches by code; a
// lower-case letter, hyphen, space or accented letter turns it into a name search. Blank input
// gives no filter. A lone apostrophe is not blank, so it leaves the pattern '%%' once it is
// stripped.
TEST(OracleTaskHelpers, SearchFilterChoosesCodeOrName) {
    struct Case {
        const char* text;
        std::optional<std::string> filter;
    } cases[] = {
        {"   ", std::nullopt},
        {"", std::nullopt},
        {"  ABC_123 ", "TaskCode LIKE '%ABC_123%'"},
        {"abc", "TaskName LIKE '%abc%'"},
        {"AP-01", "TaskName LIKE '%AP-01%'"},
        {"Manage O'Brien", "TaskName LIKE '%Manage OBrien%'"},
        {"'", "TaskName LIKE '%%'"},
        {"\xC3\x89TAT", "TaskName LIKE '%\xC3\x89TAT%'"},
        {"\xE2\x80\x83GL\xE2\x80\x83", "TaskCode LIKE '%GL%'"},  // Unicode white space trimmed
    };
    for (const auto& c : cases) EXPECT_EQ(task_search_filter(c.text), c.filter) << c.text;
}

TEST(OracleExportHelpers, FileContentAndManifest) {
    // The member is handed back as it stands, still in Base64; decoding is a separate step.
    EXPECT_EQ(file_content_from_json(json::parse(R"({"FileContent":"QUJD"})")), "QUJD");
    EXPECT_EQ(file_content_from_json(json::parse(R"({"FileContent":5})")), std::nullopt);
    EXPECT_EQ(file_content_from_json(json::parse(R"(["FileContent"])")), std::nullopt);
    EXPECT_EQ(file_content_from_json(std::nullopt), std::nullopt);
    EXPECT_EQ(no_csv_files_error(), "Exported ZIP contains no CSV files");

    std::vector<PackageFile> xml = {{"other.xml", testing::bytes_of("o")},
                                    {"pkg/ASM_SETUP_CSV_METADATA.XML", testing::bytes_of("first")},
                                    {"asm_setup_csv_metadata.xml", testing::bytes_of("second")}};
    // The search looks at the file name without its folder and ignores case. Both the second and
    // third entries fit, and the first of them wins; its name comes back with the folder.
    auto manifest = find_package_manifest(xml);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->name, "pkg/ASM_SETUP_CSV_METADATA.XML");
    EXPECT_EQ(testing::text_of(manifest->content), "first");
    EXPECT_FALSE(find_package_manifest({{"ASM_SETUP_CSV_METADATA.xml.bak", {}}}));
}

TEST(OracleMarkup, ToText) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"newline escape", "one\\ntwo", "one\ntwo"},
        {"unicode escape", "caf\\u00e9", "caf\xC3\xA9"},
        {"short unicode escape at end stays", "x\\u12", "x\\u12"},
        {"plus sign in unicode escape", "\\u+041!", "A!"},
        {"three hex digits and a letter", "\\u041g", "\\u041g"},
        {"minus sign in unicode escape", "\\u-041", "\\u-041"},
        {"surrogate stays", "\\ud800z", "\\ud800z"},
        {"escape characters not read again", "\\u00z\\n!", "\\u00z\\n!"},
        {"next escape after a failed one", "\\u00zz\\nX", "\\u00zz\nX"},
        {"unknown escape stays", "a\\xb", "a\\xb"},
        {"trailing backslash", "end\\", "end\\"},
        {"quote slash backslash tab", "\\\"\\/\\\\\\tx", "\"/\\\tx"},
        {"message bullets", "<MESSAGE><NUMBER>JBO-1</NUMBER><TEXT>Bad</TEXT></MESSAGE><MESSAGE>Next</MESSAGE>",
         "\xE2\x80\xA2 JBO-1Bad\n  \xE2\x80\xA2 Next"},
        {"empty tags removed", "<CAUSE/>a<ACTION>b</ACTION><DETAILS/><INCIDENT>c</INCIDENT>", "abc"},
        {"other tags kept", "<message>x</message><NUMBER id=\"1\">y</NUMBER><Foo>",
         "<message>x</message><NUMBER id=\"1\">y<Foo>"},
        {"line ends unified", "a\r\nb\rc\nd", "a\nb\nc\nd"},
        {"five line feeds become two", "a\n\n\n\n\nb", "a\n\nb"},
        {"three become two, two stay", "a\n\n\nb\n\nc", "a\n\nb\n\nc"},
        {"ends trimmed", " \n\t x \n ", "x"},
    };
    // The case name is printed on failure, since the inputs hold control characters that are hard
    // to read.
    for (const auto& c : cases) EXPECT_EQ(oracle_markup_to_text(c.in), c.out) << c.name;
}

// The order of the decision matters: file signatures and HTML pass unchanged, then a JSON member
// named after the report is decoded, then bare Base64 is tried. A body that fits none of these
// comes back as received.
TEST(OracleReports, BodyDecision) {
    const std::string zip = testing::make_zip({{"r.html", "<html/>"}});
    const std::string html = "<html><body>Summary</body></html>";
    const std::string ole2("\xD0\xCF\x11\xE0rest", 8);
    const std::string name(kSummaryReport);
    auto decide = [&](const std::string& body, const std::string& report = std::string(kSummaryReport)) {
        return testing::text_of(decode_import_report(body, report));
    };
    EXPECT_EQ(decide(zip), zip);
    EXPECT_EQ(decide(ole2), ole2);
    EXPECT_EQ(decide("  \n" + html), "  \n" + html);
    // A JSON member of the report's name is decoded whatever it holds.
    EXPECT_EQ(decide(R"({"ProcessResultsSummaryReport":" )" + base64_encode(testing::bytes_of(html)) + R"( "})"), html);
    // Another report's member does not match.
    std::string other = R"({"ProcessResultsReport":")" + base64_encode(testing::bytes_of(html)) + R"("})";
    EXPECT_EQ(decide(other), other);
    // Bare Base64: decoded only when it holds a ZIP or OLE2 file.
    EXPECT_EQ(decide(base64_encode(testing::bytes_of(zip))), zip);
    EXPECT_EQ(decide("\n " + base64_encode(testing::bytes_of(ole2))), ole2);
    std::string b64_html = base64_encode(testing::bytes_of(html));
    // This text decodes well, but to HTML, which has no ZIP or OLE2 signature, so the encoded form
    // is kept.
    EXPECT_EQ(decide(b64_html), b64_html);
    // White space before bare Base64 is accepted, as shown above, but a line feed after it is not,
    // and the body stays encoded.
    std::string trailing = base64_encode(testing::bytes_of(zip)) + "\n";
    EXPECT_EQ(decide(trailing), trailing);
    EXPECT_EQ(decide(""), "");
}

TEST(OracleBase64, SeededRoundTrips) {
    std::mt19937 rng(20261217);  // fixed seed: failures reproduce
    for (int round = 0; round < 500; ++round) {
        ByteString bytes(rng() % 64);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        std::string encoded = base64_encode(bytes);
        auto decoded = base64_decode(encoded);
        ASSERT_TRUE(decoded) << round;
        ASSERT_EQ(*decoded, bytes) << round;
        // An empty encoding has no letter to damage, and the remainder by a size of zero below
        // would be undefined.
        if (!encoded.empty()) {
            std::string broken = encoded;
            // The exclamation mark is outside the Base64 alphabet, so decoding must fail wherever
            // it lands, padding included.
            broken[rng() % broken.size()] = '!';
            EXPECT_FALSE(base64_decode(broken)) << round;
        }
    }
}

TEST(OracleMarkup, ArbitraryInputGivesValidText) {
    std::mt19937 rng(7);
    // The pieces can join into whole or broken escapes and tags. The byte FF and the cut-off pair
    // E2 82 are invalid UTF-8, so the output check also covers repair of bad input.
    const std::string alphabet[] = {"\\", "u",         "n",          "r",        "0",  "F",  "+",
                                    "-",  "<MESSAGE>", "</MESSAGE>", "<TEXT/>",  "\r", "\n", "\r\n",
                                    " ",  "\xC3\xA9",  "\xFF",       "\xE2\x82", "x"};
    for (int round = 0; round < 300; ++round) {
        std::string text;
        // The count is drawn once, when the loop starts, and gives 0 to 39 pieces.
        for (int i = rng() % 40; i > 0; --i) text += alphabet[rng() % std::size(alphabet)];
        std::string out = oracle_markup_to_text(text);
        EXPECT_TRUE(utf8::is_valid(out)) << round;
        // The limit of two line feeds in a row must hold for the final text, whether the breaks
        // came from escapes, line ends or message tags.
        EXPECT_EQ(out.find("\n\n\n"), std::string::npos) << round;
    }
}

}  // namespace
}  // namespace tolvane::oracle
