/*
 * Runs JSON texts through the readers and writers of the settings records and compares values,
 * error messages and written text. Both ways pass through small helpers: read hands a text and a
 * reader function to json::read_document, error_of reduces the outcome to a message, and write
 * collects a serializer's output in a fresh json::Writer. Many cases sit in tables of input and
 * expected result, looped over with the input as the failure note. Messages and key order are
 * compared as exact text, so rewording an error or reordering written keys breaks these tests.
 */
#include "settings/connection_json.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tolvane {
namespace {

// A reader fills its second argument and returns a bool. Because it is a plain function pointer, T
// can be named at the call, as in read<Connection>, and the matching deserialize function passed
// as it is.
template <class T>
using Reader = bool (*)(json::Reader&, T&);

template <class T>
Result<T, json::Error> read(std::string_view text, Reader<T> reader) {
    return json::read_document<T>(text, json::InputKind::Text, reader);
}

// An unexpected success comes back as a marker text rather than an empty string, so a failed
// comparison shows plainly that the input was accepted. The result holds the message alone; the
// position is part of text(), which ErrorsCarryTheirPosition checks.
template <class T>
std::string error_of(std::string_view text, Reader<T> reader) {
    auto result = read<T>(text, reader);
    if (result) return "<read fine>";
    return result.error().message;
}

// W is deduced so that one helper serves the serializers of different records; it needs only
// something callable with a value and a json::Writer.
template <class T, class W>
std::string write(const T& value, W writer) {
    json::Writer w;
    writer(value, w);
    return w.take();
}

// A complete auth_method value, spliced into the connection texts below. Passed to fmt::format as
// an argument, its braces are copied untouched; those of the format string itself have to be
// doubled.
constexpr std::string_view kAuth = R"({"BasicAuth": {"username": "u", "encrypted_password": ""}})";

TEST(ConnectionJson, MinimalObjectTakesDefaultsAndWritesAllKeys) {
    auto c =
        read<Connection>(fmt::format(R"({{"id": 7, "name": "Dev", "url": "https://dev/", "auth_method": {}}})", kAuth),
                         deserialize_connection);
    // The assertion ends the test here on a failed read, before c is dereferenced below.
    ASSERT_TRUE(c.has_value()) << c.error().text();
    EXPECT_EQ(c->id, 7u);
    EXPECT_EQ(c->proxy, std::nullopt);
    EXPECT_EQ(c->last_connection_test, std::nullopt);
    EXPECT_FALSE(c->last_test_successful);
    EXPECT_EQ(std::get<BasicAuth>(c->auth_method), (BasicAuth{"u", ""}));
    // Fields absent from the input are still written: the two optionals as null, the flag as
    // false. The expected text also fixes the key order and the absence of white space.
    EXPECT_EQ(write(*c, serialize_connection),
              R"({"id":7,"name":"Dev","url":"https://dev/","auth_method":{"BasicAuth":{"username":"u",)"
              R"("encrypted_password":""}},"proxy":null,"last_connection_test":null,"last_test_successful":false})");
}

TEST(ConnectionJson, RecordErrors) {
    const std::string auth(kAuth);
    struct Case {
        std::string json;
        std::string error;
    };
    // An error in a value that is present wins over fields that are missing: {"id": -1} lacks a
    // name too, yet the range is reported. Among missing fields the first in record order is
    // named, so the text without name and auth_method reports `name`. 4294967296 is 2^32, one past
    // the largest u32. As an array the record needs its first four elements, so three give a
    // length error, while an eighth after the seven fields counts as trailing characters.
    const std::vector<Case> cases = {
        {R"({"id": 1, "name": "n", "auth_method": )" + auth + "}", "missing field `url`"},
        {R"({"id": 1, "url": "u"})", "missing field `name`"},
        {R"({"id": 1, "name": "n", "url": "u", "auth_method": )" + auth + R"(, "last_test_successful": null})",
         "invalid type: null, expected a boolean"},
        {R"({"id": -1})", "invalid value: integer `-1`, expected u32"},
        {R"({"id": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"id": 1.5})", "invalid type: floating point `1.5`, expected u32"},
        {R"({"id": "1"})", "invalid type: string \"1\", expected u32"},
        {R"({"id": 1, "id": 1})", "duplicate field `id`"},
        {R"([1, "n", "u"])", "invalid length 3, expected struct Connection with 7 elements"},
        {R"([1, "n", "u", )" + auth + R"(, null, null, false, 8])", "trailing characters"},
        {R"("conn")", "invalid type: string \"conn\", expected struct Connection"},
        {R"({"id": 1, "name": "n", "url": "u", "auth_method": )" + auth + R"(, "proxy": {}})",
         "missing field `enabled`"},
        {R"({"id": 1, "name": "n", "url": "u", "auth_method": )" + auth + R"(, "proxy": nul})", "expected ident"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of<Connection>(c.json, deserialize_connection), c.error) << c.json;

    // Four positional elements are complete; unknown keys, in any case, are skipped.
    auto positional = read<Connection>(R"([1, "n", "u", )" + auth + "]", deserialize_connection);
    ASSERT_TRUE(positional.has_value()) << positional.error().text();
    // The key "ID" must not reach id, which ends as 1 and not 9. "extra" comes twice, with a
    // nested array and then a number: the duplicate check covers known fields, and skipping has to
    // consume a whole nested value.
    auto skipped = read<Connection>(
        R"({"ID": 9, "extra": [1, {"a": 2}], "id": 1, "name": "n", "url": "u", "extra": 3, "auth_method": )" + auth +
            "}",
        deserialize_connection);
    ASSERT_TRUE(skipped.has_value()) << skipped.error().text();
    EXPECT_EQ(skipped->id, 1u);
}

TEST(ConnectionJson, ErrorsCarryTheirPosition) {
    auto result = read<Connection>("{\n  \"id\": 1,\n  \"id\": 2\n}", deserialize_connection);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), "duplicate field `id` at line 3 column 6");
}

TEST(AuthMethodJson, VariantsAndErrors) {
    struct Good {
        std::string json;
        AuthMethod expected;
    };
    // A variant is an object with one key, the variant's name, whose content may be an object or a
    // positional array. For Sso an absent idp_url and an explicit null give the same value.
    const std::vector<Good> good = {
        {R"({"BasicAuth": {"username": "u", "encrypted_password": ""}})", BasicAuth{"u", ""}},
        {R"({"BasicAuth": ["u", "p"]})", BasicAuth{"u", "p"}},
        {R"({"OAuth2": {"client_id": "c", "encrypted_secret": "s", "token_url": "t"}})", OAuth2{"c", "s", "t"}},
        {R"({"Sso": {}})", Sso{}},
        {R"({"Sso": [null]})", Sso{}},
        {R"({"Sso": {"idp_url": "https://idp"}})", Sso{"https://idp"}},
    };
    // A failed read ends the whole test here, since m is dereferenced next; the loop over the bad
    // texts goes on to the next case after a mismatch.
    for (const auto& g : good) {
        auto m = read<AuthMethod>(g.json, deserialize_auth_method);
        ASSERT_TRUE(m.has_value()) << g.json << ": " << m.error().text();
        EXPECT_EQ(*m, g.expected) << g.json;
    }

    struct Bad {
        std::string json;
        std::string error;
    };
    // Several texts have more than one thing wrong and fix which error comes first. The unclosed
    // {"Sso": [] reports the array's length, because the content is checked before the closing
    // brace is looked for; with {} as content, which is valid, the missing brace is what remains.
    // A second key or a comma after the first variant gives "expected value", as one variant must
    // fill the object.
    const std::vector<Bad> bad = {
        {R"("BasicAuth")", "invalid type: unit variant, expected struct variant"},
        {R"({"basicauth": {}})", "unknown variant `basicauth`, expected one of `BasicAuth`, `OAuth2`, `Sso`"},
        {"null", "expected value"},
        {"{}", "expected value"},
        {R"(["BasicAuth"])", "expected value"},
        {R"({"Sso": {}, "BasicAuth": {}})", "expected value"},
        {R"({"Sso": [])", "invalid length 0, expected struct variant AuthMethod::Sso with 1 element"},
        {R"({"BasicAuth": ["u"]})", "invalid length 1, expected struct variant AuthMethod::BasicAuth with 2 elements"},
        {R"({"BasicAuth": ["u", "p", "x"]})", "trailing characters"},
        {R"({"OAuth2": {"client_id": "c", "encrypted_secret": "s"}})", "missing field `token_url`"},
        {R"({"Sso": {})", "EOF while parsing an object"},
        {"", "EOF while parsing a value"},
        {"{", "EOF while parsing a value"},
        {"true", "expected value"},
        {R"({5: {}})", "invalid type: integer `5`, expected variant identifier"},
        {R"({"Sso" {}})", "expected `:`"},
        {R"({"Sso")", "EOF while parsing an object"},
        {R"({"Sso": {},})", "expected value"},
    };
    for (const auto& b : bad) EXPECT_EQ(error_of<AuthMethod>(b.json, deserialize_auth_method), b.error) << b.json;

    EXPECT_EQ(write(AuthMethod{Sso{}}, serialize_auth_method), R"({"Sso":{"idp_url":null}})");
    EXPECT_EQ(write(AuthMethod{OAuth2{"c", "s", "t"}}, serialize_auth_method),
              R"({"OAuth2":{"client_id":"c","encrypted_secret":"s","token_url":"t"}})");
}

TEST(ProxyConfigJson, ReadsStrictlyAndStaysDisabled) {
    // Two layers are checked: the outer result says that null was read without error, the inner
    // optional that it means no proxy.
    auto none = read<std::optional<ProxyConfig>>("null", deserialize_optional_proxy_config);
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(*none, std::nullopt);

    // The port is text in this record, and a JSON number is refused rather than converted.
    EXPECT_EQ(error_of<ProxyConfig>(
                  R"({"enabled": true, "address": "p", "port": 8080, "username": "", "encrypted_password": ""})",
                  deserialize_proxy_config),
              "invalid type: integer `8080`, expected a string");
    // All five elements are needed here, unlike Connection, whose trailing fields have defaults.
    EXPECT_EQ(error_of<ProxyConfig>(R"([true, "p", "8080", ""])", deserialize_proxy_config),
              "invalid length 4, expected struct ProxyConfig with 5 elements");
    // Anything but null goes on to the record's reader, so the error names ProxyConfig and not an
    // optional.
    EXPECT_EQ(error_of<std::optional<ProxyConfig>>("7", deserialize_optional_proxy_config),
              "invalid type: integer `7`, expected struct ProxyConfig");

    // A proxy the user switched off comes back switched off.
    ProxyConfig off{false, "proxy.corp", "3128", "me", "c3RvcmVk"};
    std::string text = write(off, serialize_proxy_config);
    EXPECT_EQ(
        text,
        R"({"enabled":false,"address":"proxy.corp","port":"3128","username":"me","encrypted_password":"c3RvcmVk"})");
    auto back = read<ProxyConfig>(text, deserialize_proxy_config);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, off);
}

TEST(CachedEnvTaskJson, DefaultsAndErrors) {
    // Only task_code is required. Missing texts become empty strings while the last two fields
    // become nullopt, a difference the written form keeps as "" against null.
    auto task = read<CachedEnvTask>(R"({"task_code": "T1"})", deserialize_cached_env_task);
    ASSERT_TRUE(task.has_value());
    EXPECT_EQ(*task, (CachedEnvTask{"T1", "", "", std::nullopt, std::nullopt}));
    EXPECT_EQ(
        write(*task, serialize_cached_env_task),
        R"({"task_code":"T1","task_name":"","offering_code":"","functional_area_code":null,"csv_exportable":null})");

    auto one = read<CachedEnvTask>(R"(["T2"])", deserialize_cached_env_task);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->task_code, "T2");
    auto null_flag = read<CachedEnvTask>(R"({"task_code": "T", "csv_exportable": null})", deserialize_cached_env_task);
    ASSERT_TRUE(null_flag.has_value());
    EXPECT_EQ(null_flag->csv_exportable, std::nullopt);

    // A default for a missing field does not make null acceptable: task_name refuses it, whereas
    // csv_exportable, being optional, takes it.
    EXPECT_EQ(error_of<CachedEnvTask>(R"({"task_code": "T", "task_name": null})", deserialize_cached_env_task),
              "invalid type: null, expected a string");
    EXPECT_EQ(error_of<CachedEnvTask>("[]", deserialize_cached_env_task),
              "invalid length 0, expected struct CachedEnvTask with 5 elements");
    EXPECT_EQ(error_of<std::vector<CachedEnvTask>>(R"({"task_code": "T"})", deserialize_cached_env_task_list),
              "invalid type: map, expected a sequence");
    EXPECT_EQ(error_of<std::vector<CachedEnvTask>>(R"([{"task_code": "T"},])", deserialize_cached_env_task_list),
              "trailing comma");
}

TEST(ConnectionJson, ListsKeepOrderThroughAWriteAndARead) {
    // The entries are sorted neither by id (3, 1, 2) nor by name, so a reader that sorted them
    // would fail. Together they cover the three authentication variants, a proxy present and
    // absent, and a test time set and unset.
    std::vector<Connection> list = {
        {3, "Zeta", "https://z/", BasicAuth{"zu", "enc"}, ProxyConfig{false, "p", "", "", ""}, "2026-01-01 10:00:00",
         true},
        {1, "Alpha", "https://a/", OAuth2{"c", "s", "t"}, std::nullopt, std::nullopt, false},
        {2, "Mid", "https://m/", Sso{"https://idp/"}, std::nullopt, std::nullopt, false},
    };
    // The array is put together from the single-record serializer, then read with the list reader,
    // so the two must agree on the form of one element.
    json::Writer w;
    w.begin_array();
    for (const auto& c : list) serialize_connection(c, w);
    w.end_array();
    auto back = read<std::vector<Connection>>(w.str(), deserialize_connection_list);
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_EQ(*back, list);
}

}  // namespace
}  // namespace tolvane
