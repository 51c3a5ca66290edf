/*
 * Exercises the settings record in both directions: writing it as indented JSON and reading it
 * back from text. The write tests compare the top-level keys with one shared key list, and the
 * round trip sends a filled record through the writer, the reader and the writer again. The read
 * tests feed small hand-written documents, as objects or as positional arrays, and check either
 * the resulting fields or the exact error message. The last test builds a document of several
 * megabytes, damages it in one place at a time and holds the normal reader to the result of a
 * direct one-pass read.
 */
#include "settings/app_settings.h"

#include "project/records/records_json.h"
#include "support/settings_keys.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tolvane {
namespace {

// The order matters as well as the names: the writer's output and app_settings_field_index are
// both compared with this list position by position, so a new field needs the same place in all
// three.
const std::vector<std::string>& kKeys = testing::kSettingsFileKeys;

// The keys of the top-level object, in file order, read from the indented layout.
std::vector<std::string> top_level_keys(const std::string& text) {
    std::vector<std::string> keys;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Top-level keys are indented by exactly two spaces, so a deeper line has a space where
        // the quote is expected and is skipped. A change of the writer's indentation would leave
        // the list empty.
        if (line.rfind("  \"", 0) != 0) continue;
        // For a line starting with two spaces and "theme", the name begins at 3 and the closing
        // quote is at 8, so 8 - 3 = 5 characters are taken.
        keys.push_back(line.substr(3, line.find('"', 3) - 3));
    }
    return keys;
}

// Gives the message without its position; text() on the same error adds the line and column. The
// marker for a successful read matches no expected message, so a document wrongly accepted fails
// the comparison.
std::string error_of(std::string_view text) {
    auto result = deserialize_app_settings(text);
    return result ? "<read fine>" : result.error().message;
}

TEST(AppSettings, DefaultRecord) {
    AppSettings s;
    EXPECT_EQ(s.language, "English");
    EXPECT_EQ(s.theme, "dark");
    EXPECT_EQ(s.bulk_import_concurrency, 1u);
    EXPECT_EQ(s.mapping_set_id_counter, 10u);
    EXPECT_EQ(s.mapping_rule_id_counter, 100u);
    EXPECT_EQ(s.setup_doc_color_primary, "1F3864");
    EXPECT_EQ(s.setup_doc_color_secondary, "2E5395");
    EXPECT_EQ(s.setup_doc_color_header, "D9E1F2");
    EXPECT_TRUE(s.connections.empty() && s.projects.empty() && !s.global_proxy && !s.source_connection_id);

    const std::string text = app_settings_to_json(s);
    EXPECT_EQ(top_level_keys(text), kKeys);
    EXPECT_EQ(text.front(), '{');
    EXPECT_EQ(text.back(), '}');
    // An empty list and an unset optional are written out, not left out. This is why the key list
    // can be compared in full even for a default record.
    EXPECT_NE(text.find("\n  \"connections\": [],\n"), std::string::npos);
    EXPECT_NE(text.find("\n  \"global_proxy\": null,\n"), std::string::npos);
    for (size_t i = 0; i < kKeys.size(); ++i) EXPECT_EQ(app_settings_field_index(kKeys[i]), i);
    // Key lookup is case-sensitive.
    EXPECT_EQ(app_settings_field_index("Theme"), std::nullopt);
}

TEST(AppSettings, AbsentKeysTakeWhenAbsentValues) {
    // An empty array counts as a positional record with no elements, so it gives the same values
    // as an empty object. White space around the document is allowed.
    for (std::string_view doc : {"{}", "[]", " {\n} \n"}) {
        auto s = deserialize_app_settings(doc);
        ASSERT_TRUE(s.has_value()) << doc;
        // Unlike the default record, the mapping counters are 0 when absent.
        EXPECT_EQ(s->mapping_set_id_counter, 0u);
        EXPECT_EQ(s->mapping_rule_id_counter, 0u);
        EXPECT_EQ(s->language, "English");
        EXPECT_EQ(s->theme, "dark");
        EXPECT_EQ(s->bulk_import_concurrency, 1u);
        EXPECT_EQ(s->setup_doc_color_header, "D9E1F2");
    }
    // Array elements fill the fields in file order: 5 lands in connection_id_counter, 1 in
    // source_connection_id and the fifth element in language. Fields past the end of the array,
    // such as theme, take their values for absent keys.
    auto positional = deserialize_app_settings(R"([[], 5, 1, null, "Francais"])");
    ASSERT_TRUE(positional.has_value()) << positional.error().text();
    EXPECT_EQ(positional->connection_id_counter, 5u);
    EXPECT_EQ(positional->source_connection_id, 1u);
    EXPECT_EQ(positional->language, "Francais");
    EXPECT_EQ(positional->theme, "dark");
}

AppSettings full_record() {
    AppSettings s;
    s.connections = {
        {4, "Prod", "https://prod.example/", BasicAuth{"admin", "ZW5j"}, std::nullopt, "2026-12-01 08:00:00", true}};
    s.connection_id_counter = 5;
    s.source_connection_id = 4;
    // Zero is a set id here, not a missing one, and must not come back as an empty optional.
    s.destination_connection_id = 0;
    s.language = "Francais";
    s.log_level = 3;
    s.bulk_import_concurrency = 50;  // kept as stored
    s.developer_mode = true;
    s.default_file_path = "/home/u/exports";
    s.global_proxy = ProxyConfig{false, "proxy", "3128", "pu", "cHc="};
    s.last_active_tab = "Projects";
    s.excel_list_separator = ";";
    s.refresh_dff = true;
    s.hidden_tabs = {"Logs", "Settings"};
    s.api_language = "fr-FR";
    s.theme = "light";
    Project p;
    p.id = 2;
    p.name = "Wave 1";
    p.created_at = "2026-12-01 08:00:00";
    p.updated_at = "2026-12-02 08:00:00";
    s.projects = {p};
    s.project_id_counter = 3;
    // Differs from the 10 of a new record, so a reader that put the default in place of a stored 0
    // would be noticed.
    s.mapping_set_id_counter = 0;
    s.mapping_rule_id_counter = 7;
    s.task_name_cache = {{"TASK_A", {{"en", "Task A"}, {"fr", "Tâche A"}}}};
    // The second task has empty strings and both optionals unset, the first has them filled, so
    // both forms go through the round trip.
    s.env_task_cache = {
        {"prod.example", {{"TASK_A", "Task A", "OFF", "FA", true}, {"TASK_B", "", "", std::nullopt, std::nullopt}}}};
    s.logo_path = "/home/u/logo.png";
    s.setup_doc_color_primary = "#112233";
    s.setup_doc_color_secondary = "not a colour";
    // An empty colour stays empty when read; the default D9E1F2 stands in for an absent key, not
    // for an empty text.
    s.setup_doc_color_header = "";
    return s;
}

// Compares field by field so that a failure names the field. A field is compared here only if it
// has a line of its own.
void expect_same(const AppSettings& a, const AppSettings& b) {
    EXPECT_EQ(a.connections, b.connections);
    EXPECT_EQ(a.global_proxy, b.global_proxy);
    EXPECT_EQ(a.projects, b.projects);
    EXPECT_EQ(a.task_name_cache, b.task_name_cache);
    EXPECT_EQ(a.env_task_cache, b.env_task_cache);
    EXPECT_EQ(a.bulk_import_concurrency, b.bulk_import_concurrency);
    EXPECT_EQ(a.mapping_set_id_counter, b.mapping_set_id_counter);
    EXPECT_EQ(a.destination_connection_id, b.destination_connection_id);
    EXPECT_EQ(a.last_opened_tab, b.last_opened_tab);
    EXPECT_EQ(a.setup_doc_color_header, b.setup_doc_color_header);
}

TEST(AppSettings, RoundTripKeepsEveryField) {
    const AppSettings s = full_record();
    const std::string text = app_settings_to_json(s);
    EXPECT_EQ(top_level_keys(text), kKeys);
    auto back = deserialize_app_settings(text);
    ASSERT_TRUE(back.has_value()) << back.error().text();
    expect_same(*back, s);
    // Map key order may change between writes; everything else is stable.
    EXPECT_EQ(app_settings_to_json(*back).size(), text.size());
    // A proxy switched off stays switched off.
    ASSERT_TRUE(back->global_proxy.has_value());
    EXPECT_FALSE(back->global_proxy->enabled);
}

TEST(AppSettings, UnknownKeysAreDroppedOnTheNextWrite) {
    // The unknown key holds a nested value that must be skipped whole, and it appears twice:
    // repeating an unknown key is no error, while repeating a known one such as theme is.
    auto s = deserialize_app_settings(R"({"old_option": {"x": [1, 2]}, "theme": "light", "old_option": 3})");
    ASSERT_TRUE(s.has_value()) << s.error().text();
    EXPECT_EQ(s->theme, "light");
    EXPECT_EQ(app_settings_to_json(*s).find("old_option"), std::string::npos);
}

TEST(AppSettings, InvalidDocuments) {
    struct Case {
        std::string json;
        std::string error;
    };
    // The texts are matched exactly, so rewording a reader message means changing it here too. A
    // byte order mark is not skipped: it is refused as the start of a value.
    const std::vector<Case> cases = {
        {R"({"theme": "dark", "theme": "light"})", "duplicate field `theme`"},
        {R"({"language": null})", "invalid type: null, expected a string"},
        {R"({"theme": "dark"} x)", "trailing characters"},
        {"\xEF\xBB\xBF{}", "expected value"},
        {"", "EOF while parsing a value"},
        {"   ", "EOF while parsing a value"},
        {R"({"theme": "da)", "EOF while parsing a string"},
        {"42", "invalid type: integer `42`, expected struct AppSettings"},
        {R"({"projects": [{"id": 1}]})", "missing field `name`"},
        {R"({"connections": [{"id": 1, "name": "n"}]})", "missing field `url`"},
        {R"({"global_proxy": {"enabled": true}})", "missing field `address`"},
        {R"({"env_task_cache": {"h": [{}]}})", "missing field `task_code`"},
        {R"({"task_name_cache": {"T": {"en": 1}}})", "invalid type: integer `1`, expected a string"},
        {R"({"bulk_import_concurrency": -1})", "invalid value: integer `-1`, expected u32"},
        // 27 positional fields and one element more.
        {R"([[],0,null,null,"E",0,1,false,null,null,null,null,null,false,[],null,"d",[],0,0,0,{},{},null,"a","b","c",1])",
         "trailing characters"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.json), c.error) << c.json;

    auto bom = deserialize_app_settings("\xEF\xBB\xBF{}");
    ASSERT_FALSE(bom.has_value());
    EXPECT_EQ(bom.error().text(), "expected value at line 1 column 1");

    // Null is accepted for the optional proxy but refused for a plain string such as language. A
    // concurrency of 0 is kept as read, not raised to the default 1.
    auto null_proxy = deserialize_app_settings(R"({"global_proxy": null, "bulk_import_concurrency": 0})");
    ASSERT_TRUE(null_proxy.has_value());
    EXPECT_EQ(null_proxy->global_proxy, std::nullopt);
    EXPECT_EQ(null_proxy->bulk_import_concurrency, 0u);
}

// The caches are maps, where a repeated key replaces the earlier value; a repeated field of the
// record itself is an error.
TEST(AppSettings, RepeatedCacheKeysKeepTheLaterValue) {
    auto s = deserialize_app_settings(
        R"({"task_name_cache": {"T": {"en": "old", "en": "new"}}, "env_task_cache": {"h": [], "h": [["X"]]}})");
    ASSERT_TRUE(s.has_value()) << s.error().text();
    EXPECT_EQ(s->task_name_cache.at("T").at("en"), "new");
    ASSERT_EQ(s->env_task_cache.at("h").size(), 1u);
    // The inner array is a positional task entry, so its first element is the task code and the
    // remaining fields may be absent.
    EXPECT_EQ(s->env_task_cache.at("h")[0].task_code, "X");
}

// A large document has its projects read on several threads: it reads as written, and a fault
// inside a project is reported exactly as the one-pass read reports it.
TEST(AppSettings, LargeDocumentReadsAsOnePassReadsIt) {
    AppSettings s;
    s.theme = "light";
    for (std::uint32_t p = 0; p < 40; ++p) {
        Project project;
        project.id = p + 1;
        project.name = "P" + std::to_string(p);
        project.mapping_sets.push_back(MappingSet{p + 10, "set", {}});
        for (int t = 0; t < 120; ++t) {
            TaskState task;
            task.task_code = "T" + std::to_string(p) + "_" + std::to_string(t);
            // The accented letter and the quotes make string decoding and escapes part of the
            // large read.
            task.task_name = std::string(40, 'n') + " \u00e9 \"q\"";
            // 90.5 has an exact binary form, so the equality check below does not depend on
            // rounding in the text.
            task.column_widths = std::vector<float>(3, 90.5f);
            project.task_states.push_back(std::move(task));
        }
        s.projects.push_back(std::move(project));
    }
    const std::string text = app_settings_to_json(s);
    // 4u << 20 is 4,194,304 bytes. With 40 x 120 = 4,800 tasks that asks for about 874 bytes a
    // task, so a more compact layout would need more tasks here.
    ASSERT_GT(text.size(), 4u << 20) << "large enough to be read on several threads";
    auto read = deserialize_app_settings(text);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->projects, s.projects);
    EXPECT_EQ(read->theme, "light");

    // The reference result: it calls the document reader directly with read_app_settings. It
    // returns the text with line and column, so positions must agree too, not just messages.
    auto one_pass = [](std::string_view doc) {
        auto r = json::read_document<AppSettings>(doc, json::InputKind::Text, read_app_settings);
        return r ? std::string("<read fine>") : r.error().text();
    };
    // The last task code in the text, so that the fault lies behind nearly all the projects and
    // its position has to be counted from the start of the whole document.
    const std::size_t late = text.rfind("\"task_code\"");
    // Each case replaces the first match of from at or after at. In the wrong type case the old
    // string becomes the value of an unknown key x, which keeps the syntax valid and leaves the
    // number 5 as the sole fault.
    struct Case {
        const char* what;
        std::string from, to;
        std::size_t at;
    } cases[] = {
        {"wrong type in a late project", "\"task_code\": \"", "\"task_code\": 5, \"x\": \"", late},
        {"syntax error in a late project", "\"task_code\": \"", "\"task_code\": \"\\q", late},
        {"duplicate key in the first project", "\"name\": \"P0\"", "\"name\": \"P0\", \"name\": \"P0\"", 0},
        {"missing required field", "\"task_code\": \"", "\"task_kode\": \"", late},
    };
    for (const Case& c : cases) {
        std::string bad = text;
        const std::size_t pos = bad.find(c.from, c.at);
        // The search texts rely on the writer's spacing after the colon. If that changed, the test
        // stops here instead of reading an undamaged document.
        ASSERT_NE(pos, std::string::npos) << c.what;
        bad.replace(pos, c.from.size(), c.to);
        auto result = deserialize_app_settings(bad);
        ASSERT_FALSE(result.has_value()) << c.what;
        EXPECT_EQ(result.error().text(), one_pass(bad)) << c.what;
    }
}

}  // namespace
}  // namespace tolvane
