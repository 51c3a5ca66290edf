/*
 * Exercises reading and writing of project records by building richly filled values, writing them
 * as JSON and demanding that reading gives back an equal value. full_project nests full_task,
 * which nests full_business_object, so one project carries the awkward values of each level
 * through the object form, the positional form and the settings form. nlohmann's ordered_json acts
 * as a second opinion on the written text and also reshapes it into arrays. Further tests feed
 * hand-written JSON to pin down defaults, key matching, repeated keys and whole-document rules.
 * Each test builds its own values, so none depends on another having run.
 */
#include "project/records/records_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

using namespace tolvane;
using ojson = nlohmann::ordered_json;

namespace {

// A project from JSON text that is already UTF-8, as tests write it.
Result<Project, json::Error> project_from_text(std::string_view text) {
    return json::read_json<Project>(text, json::InputKind::Text);
}

// Fills all thirteen fields of the record, the number the written object is checked for. The
// values sit at the edges of their types: bytes 0 and 255, the largest 32-bit id, and strings with
// quotes, a backslash, a tab and a line break that have to be escaped.
BusinessObjectCsv full_business_object(std::string code) {
    BusinessObjectCsv b;
    b.bo_code = std::move(code);
    b.csv_raw = ByteString{0, 59, 10, 255};
    b.csv_headers = std::vector<std::string>{"Name", "Value"};
    b.csv_rows = CsvRows{{"a", "é \"q\" \\ /"}, {"tab\there", "line\nbreak"}};
    b.csv_rows_raw = CsvRows{{"a", "x"}};
    b.row_originals = std::vector<OriginalsRow>{{std::nullopt, std::string("x")}, {}};
    b.rule_trace = std::vector<TraceRow>{{{}, {"rule 1: x -> y", "rule 2"}}};
    b.has_transcoded_data = true;
    b.has_csv_data = true;
    b.row_visible = std::vector<bool>{true, false};
    // 123.456 has no exact binary form, so the writer must put out enough digits for the reader to
    // land on the same float; a number cut too short would break the equality check.
    b.column_widths = std::vector<float>{80.0f, 123.456f};
    // kNoSourceRow is 18446744073709551615, the largest unsigned 64-bit value. It does not fit a
    // signed 64-bit integer and a double would round it, so it has to travel as an unsigned
    // integer from end to end.
    b.row_source_indices = std::vector<std::uint64_t>{0, kNoSourceRow};
    b.enabled_mapping_set_ids = std::vector<std::uint32_t>{4, 4294967295u};
    return b;
}

// Sets 31 of the 32 fields of a task; the one left out, `import_sent_at`, has a test of its own
// further down. The name holds a control character and the import message holds quotes, to bring
// in escaping.
TaskState full_task() {
    TaskState t;
    t.task_code = "TASK_1";
    t.task_name = "Manage \u0001 things";
    t.selected = true;
    t.export_date = "2024-05-06 07:08:09";
    t.import_status = ImportStatus::failed("Import failed: \"bad\"");
    t.csv_raw = ByteString{0, 255};
    t.csv_headers = std::vector<std::string>{"H"};
    t.csv_rows = CsvRows{{"1"}, {}};
    t.csv_rows_raw = CsvRows{{"1"}};
    t.row_originals = std::vector<OriginalsRow>{{std::nullopt}};
    t.rule_trace = std::vector<TraceRow>{{{"t"}}};
    t.has_transcoded_data = true;
    t.has_csv_data = true;
    t.module = "GL";
    t.functional_area_code = "FA";
    t.business_objects = {full_business_object("BO_A"), full_business_object("BO_B")};
    t.business_objects[1].csv_raw.reset();
    t.load_status = LoadStatus::failed("timeout");
    t.loaded_at = "2024-05-06 07:08:10";
    t.hidden = true;
    t.sequence = 4294967295u;
    t.source_env_url = "https://src.example/";
    t.dest_env_url = "https://dst.example/";
    t.import_date = "2024-05-07 00:00:00";
    t.import_log_severity = 7;
    // Present but empty, which is not the same as absent: it has to be written as [] because null
    // would read back as no list and the projects would no longer be equal.
    t.enabled_mapping_set_ids = std::vector<std::uint32_t>{};
    t.row_visible = std::vector<bool>{false};
    t.column_widths = std::vector<float>{0.1f, 1e20f, -3.5f};
    t.row_source_indices = std::vector<std::uint64_t>{kNoSourceRow};
    t.is_setup_doc = true;
    t.csv_exportable = false;
    t.import_process_id = -1;
    return t;
}

// Gives each of the 25 fields a value, with `import_folder` deliberately empty. The settings test
// relies on the shape of the two tasks: task 0 has business objects and task 1 has none.
Project full_project() {
    Project p;
    p.id = 4294967295u;
    p.name = "Migration ✓";
    p.source_connection_id = 0;
    p.dest_connection_id = 9;
    p.task_states = {full_task(), TaskState{}};
    p.task_states[1].task_code = "PLAIN";
    p.task_states[1].import_status = ImportStatus::imported();
    p.task_states[1].load_status = LoadStatus::loaded();
    TranscoRule rule;
    rule.id = 11;
    rule.priority = 1;
    rule.find = "A";
    rule.replace = "B";
    // An empty filter differs from no filter. This rule keeps the empty string, and the second
    // copy in the mapping set below has it reset, so both have to survive side by side.
    rule.column_filter = "";
    rule.whole_cell = true;
    rule.description = "d";
    rule.key = "k";
    rule.parent_key = "pk";
    rule.enabled = false;
    p.transcoding_rules = {rule};
    p.offerings = {Offering{"OFF", "Offering", "desc", "Y", std::nullopt}};
    p.functional_areas = {FunctionalArea{"FA", std::nullopt, "OFF", "N"}};
    p.created_at = "2024-01-01 00:00:00";
    p.updated_at = "2024-01-02 00:00:00";
    p.export_folder = "/home/u/Documents/proj";
    p.import_folder.reset();
    p.offering_exports_in_progress = {OfferingExportState{"OFF", std::nullopt, 5, "u", "s"}};
    p.task_exports_in_progress = {TaskExportState{"TASK_1", "FA", std::numeric_limits<std::int64_t>::min(), "u", ""}};
    p.data_load_in_progress = true;
    p.task_list_provisional = true;
    p.discovery_exports_in_progress = {DiscoveryExportState{"OFF", "", 9223372036854775807, "", ""}};
    p.discovery_done = {{"OFF", {"T1", "T2"}}, {"OFF|FA", {}}};
    MappingSet set;
    set.id = 3;
    set.name = "Set";
    set.rules = {rule, rule};
    set.rules[1].column_filter.reset();
    p.mapping_sets = {set, MappingSet{4, "Empty", {}}};
    p.transcoding_stale = true;
    p.show_only_parameterized = true;
    p.show_hidden_tasks = true;
    p.show_only_mapped = true;
    p.setup_doc_tasks = {"TASK_1", "PLAIN"};
    p.is_setup_doc = true;
    return p;
}

// Turns the object form of a record into the positional form, leaving maps and
// status values alone.
ojson to_positional(const ojson& record);

ojson value_to_positional(const std::string& key, const ojson& v) {
    // Their values are maps or variants, whose keys are data and not field names. Flattened,
    // {"Error":"timeout"} would become ["timeout"] and lose its variant, and the discovery map
    // would lose its keys.
    if (key == "discovery_done" || key == "import_status" || key == "load_status") return v;
    if (v.is_object()) return to_positional(v);
    if (v.is_array()) {
        ojson out = ojson::array();
        // Only the elements that are objects are records. Numbers, strings and the inner arrays of
        // table rows are copied as they are, which loses nothing because those rows hold no
        // objects.
        for (const auto& e : v) out.push_back(e.is_object() ? to_positional(e) : e);
        return out;
    }
    return v;
}

// Position is the only thing that names a field in the result, so the input must keep the order in
// which it was written. ordered_json does; nlohmann's plain json sorts keys by name and would put
// `created_at` first instead of `id`. Nested records come back here through value_to_positional,
// hence the declaration ahead of both.
ojson to_positional(const ojson& record) {
    ojson out = ojson::array();
    for (const auto& [k, v] : record.items()) out.push_back(value_to_positional(k, v));
    return out;
}

}  // namespace

TEST(RecordsJson, FullProjectRoundTripsInObjectForm) {
    const Project p = full_project();
    const std::string text = project_to_json(p);

    auto from_bytes = project_from_json_bytes(text);
    ASSERT_TRUE(from_bytes) << from_bytes.error().text();
    EXPECT_EQ(*from_bytes, p);
    auto from_text = project_from_text(text);
    ASSERT_TRUE(from_text) << from_text.error().text();
    EXPECT_EQ(*from_text, p);

    // The compact writer gives the same tree.
    json::Writer compact;
    serialize_project(p, compact);
    auto again = project_from_text(compact.str());
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(*again, p);
}

TEST(RecordsJson, WrittenFormSeenByAnotherParser) {
    const Project p = full_project();
    const std::string text = project_to_json(p);
    EXPECT_EQ(text.front(), '{');
    EXPECT_EQ(text.back(), '}');  // no final line break
    EXPECT_NE(text.find("\n  \"id\": 4294967295,\n"), std::string::npos);

    const ojson doc = ojson::parse(text);
    std::vector<std::string> keys;
    for (const auto& [k, v] : doc.items()) keys.push_back(k);
    // The order matters as much as the names, since arrays are read by index. A field inserted in
    // the middle would shift the meaning of positional input, which is why the loop below also
    // holds project_field_index to this list, from `id` at 0 to `is_setup_doc` at 24.
    const std::vector<std::string> expected_keys = {"id",
                                                    "name",
                                                    "source_connection_id",
                                                    "dest_connection_id",
                                                    "task_states",
                                                    "transcoding_rules",
                                                    "offerings",
                                                    "functional_areas",
                                                    "created_at",
                                                    "updated_at",
                                                    "export_folder",
                                                    "import_folder",
                                                    "offering_exports_in_progress",
                                                    "task_exports_in_progress",
                                                    "data_load_in_progress",
                                                    "task_list_provisional",
                                                    "discovery_exports_in_progress",
                                                    "discovery_done",
                                                    "mapping_sets",
                                                    "transcoding_stale",
                                                    "show_only_parameterized",
                                                    "show_hidden_tasks",
                                                    "show_only_mapped",
                                                    "setup_doc_tasks",
                                                    "is_setup_doc"};
    EXPECT_EQ(keys, expected_keys);
    for (std::size_t i = 0; i < expected_keys.size(); ++i)
        EXPECT_EQ(project_field_index(expected_keys[i]), std::optional<std::size_t>(i));

    const ojson& task = doc["task_states"][0];
    EXPECT_EQ(task.size(), 32u);
    std::size_t pos = 0;
    // pos advances once per key because gtest evaluates its arguments once. Walking the keys in
    // written order shows that the writer and task_state_field_index agree on all 32 positions.
    for (const auto& [k, v] : task.items())
        EXPECT_EQ(task_state_field_index(k), std::optional<std::size_t>(pos++)) << k;
    EXPECT_EQ(task["import_status"], ojson({{"Error", "Import failed: \"bad\""}}));
    EXPECT_EQ(task["load_status"], ojson({{"Error", "timeout"}}));
    EXPECT_EQ(task["csv_raw"], ojson::array({0, 255}));
    EXPECT_EQ(task["import_process_id"], -1);
    EXPECT_EQ(task["row_source_indices"][0].get<std::uint64_t>(), kNoSourceRow);
    EXPECT_NE(text.find("18446744073709551615"), std::string::npos);
    EXPECT_EQ(task["business_objects"][0].size(), 13u);
    EXPECT_TRUE(task["business_objects"][1]["csv_raw"].is_null());
    EXPECT_EQ(doc["task_states"][1]["import_status"], "Imported");
    EXPECT_EQ(doc["task_states"][1]["load_status"], "Loaded");
    EXPECT_TRUE(doc["import_folder"].is_null());
    EXPECT_EQ(doc["transcoding_rules"][0].size(), 10u);
    EXPECT_EQ(doc["offerings"][0]["FunctionalAreaCode"], nullptr);
    // Control characters are escaped in lower-case hex; '/' and UTF-8 go through.
    EXPECT_NE(text.find("Manage \\u0001 things"), std::string::npos);
    EXPECT_NE(text.find("\"Migration ✓\""), std::string::npos);
    EXPECT_NE(text.find("https://src.example/"), std::string::npos);
}

TEST(RecordsJson, FullProjectRoundTripsInPositionalForm) {
    const Project p = full_project();
    const std::string positional = to_positional(ojson::parse(project_to_json(p))).dump(1);
    ASSERT_EQ(positional.front(), '[');
    auto back = project_from_json_bytes(positional);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, p);
}

TEST(RecordsJson, EmptyContainersAndMinimalObjects) {
    // Sets only the four values that the reader insists on. The same p then serves as the expected
    // result for both short inputs, so the defaults of a fresh Project and those of the reader
    // have to agree.
    Project p;
    p.id = 1;
    p.name = "n";
    p.created_at = "c";
    p.updated_at = "u";
    const std::string text = project_to_json(p);
    EXPECT_NE(text.find("\"task_states\": [],"), std::string::npos);
    EXPECT_NE(text.find("\"discovery_done\": {},"), std::string::npos);
    EXPECT_NE(text.find("\"source_connection_id\": null,"), std::string::npos);

    auto minimal = project_from_text(R"({"id":1,"name":"n","created_at":"c","updated_at":"u"})");
    ASSERT_TRUE(minimal) << minimal.error().text();
    EXPECT_EQ(*minimal, p);

    // Ten positional elements are a complete project.
    auto ten = project_from_text(R"([1,"n",null,null,[],[],[],[],"c","u"])");
    // The last element, `updated_at`, has index 9; the 15 fields after it take their defaults.
    ASSERT_TRUE(ten) << ten.error().text();
    EXPECT_EQ(*ten, p);
}

TEST(RecordsJson, DefaultsOfNestedRecords) {
    auto task = json::read_document<TaskState>(
        R"({"task_code":"T","task_name":"N","selected":false,"import_status":"Exporting","has_transcoded_data":true})",
        json::InputKind::Text, deserialize_task_state);
    ASSERT_TRUE(task) << task.error().text();
    TaskState expected;
    expected.task_code = "T";
    expected.task_name = "N";
    expected.import_status = ImportStatus::exporting();
    expected.has_transcoded_data = true;
    EXPECT_EQ(*task, expected);
    EXPECT_EQ(task->load_status, LoadStatus::not_loaded());

    // Twelve positional elements, element 3 null.
    auto positional =
        json::read_document<TaskState>(R"(["T","N",false,null,"Exporting",null,null,null,null,null,null,true])",
                                       json::InputKind::Bytes, deserialize_task_state);
    ASSERT_TRUE(positional) << positional.error().text();
    EXPECT_EQ(*positional, expected);

    auto rule = json::read_document<TranscoRule>(R"({"id":1,"priority":2,"find":"f","replace":"r"})",
                                                 json::InputKind::Text, deserialize_transco_rule);
    ASSERT_TRUE(rule);
    EXPECT_TRUE(rule->enabled);
    EXPECT_FALSE(rule->whole_cell);
    EXPECT_EQ(rule->column_filter, std::nullopt);
    // Six elements end at `whole_cell`, index 5, so `enabled` is not given and takes its default,
    // which is true, unlike the false that `whole_cell` gets when it is absent.
    auto six =
        json::read_document<TranscoRule>(R"([1,2,"f","r",null,true])", json::InputKind::Text, deserialize_transco_rule);
    ASSERT_TRUE(six);
    EXPECT_TRUE(six->whole_cell);
    EXPECT_TRUE(six->enabled);
    EXPECT_EQ(six->column_filter, std::nullopt);
    auto empty_filter =
        json::read_document<TranscoRule>(R"({"id":1,"priority":2,"find":"f","replace":"r","column_filter":""})",
                                         json::InputKind::Text, deserialize_transco_rule);
    ASSERT_TRUE(empty_filter);
    EXPECT_EQ(empty_filter->column_filter, std::optional<std::string>(""));

    auto set = json::read_document<MappingSet>(R"([3,"x"])", json::InputKind::Text, deserialize_mapping_set);
    ASSERT_TRUE(set);
    EXPECT_EQ(*set, (MappingSet{3, "x", {}}));

    auto discovery = json::read_document<DiscoveryExportState>(
        R"({"offering_code":"O","process_id":-1})", json::InputKind::Text, deserialize_discovery_export_state);
    ASSERT_TRUE(discovery);
    EXPECT_EQ(*discovery, (DiscoveryExportState{"O", std::nullopt, -1, "", ""}));
    auto three = json::read_document<DiscoveryExportState>(R"(["O",null,9223372036854775807])", json::InputKind::Text,
                                                           deserialize_discovery_export_state);
    ASSERT_TRUE(three);
    EXPECT_EQ(three->process_id, 9223372036854775807);

    auto bo = json::read_document<BusinessObjectCsv>(R"(["B",null,null,null,null,null,null,false,true,null,null,null])",
                                                     json::InputKind::Text, deserialize_business_object_csv);
    ASSERT_TRUE(bo) << bo.error().text();
    EXPECT_EQ(bo->bo_code, "B");
    EXPECT_TRUE(bo->has_csv_data);

    auto area = json::read_document<FunctionalArea>(R"({"FeatureCode":"F","FeatureName":null})", json::InputKind::Text,
                                                    deserialize_functional_area);
    ASSERT_TRUE(area);
    EXPECT_EQ(*area, (FunctionalArea{"F", std::nullopt, std::nullopt, std::nullopt}));
}

// A status without a message may be read from a bare string or from a key with null, and
// whitespace around the tokens is allowed. In the raw literals `\n` is two characters that the
// JSON reader decodes, while in the expected value it is a real line break. Writing settles on one
// form each: an object for the failure with its message, a bare string for the plain state.
TEST(RecordsJson, StatusValues) {
    struct Case {
        const char* input;
        LoadStatus expected;
    } cases[] = {
        {R"("Loading")", LoadStatus::loading()},
        {R"({"Loaded":null})", LoadStatus::loaded()},
        {R"( { "Error" : "x\ny" } )", LoadStatus::failed("x\ny")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto s = json::read_document<LoadStatus>(c.input, json::InputKind::Text, deserialize_load_status);
        ASSERT_TRUE(s) << s.error().text();
        EXPECT_EQ(*s, c.expected);
    }
    json::Writer w;
    LoadStatusCodec::write(w, LoadStatus::failed("boom"));
    EXPECT_EQ(w.str(), R"({"Error":"boom"})");
    json::Writer w2;
    ImportStatusCodec::write(w2, ImportStatus::not_exported());
    EXPECT_EQ(w2.str(), R"("NotExported")");
}

TEST(RecordsJson, KeysAreExactTextsAndUnknownKeysAreSkipped) {
    // An escaped key that decodes to "id" is that key; "ID" is no key; a skipped
    // value may use what is left of the nesting allowance.
    std::string deep(126, '[');
    // The project object is one level and these arrays add 126, 127 in total. To get past the
    // value, the reader has to follow the brackets down and back up before it looks for the next
    // key.
    deep += std::string(126, ']');
    const std::string doc = R"({"ID":{"a":[1,{"b":null}]},"\u0069d":7,"x":)" + deep +
                            R"(,"x":3,"name":"n","created_at":"c","updated_at":"u"})";
    auto p = project_from_json_bytes(doc);
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ(p->id, 7u);
    EXPECT_EQ(project_field_index("ID"), std::nullopt);
    EXPECT_EQ(project_field_index("is_setup_doc"), std::optional<std::size_t>(24));
    EXPECT_EQ(task_state_field_index("import_process_id"), std::optional<std::size_t>(30));
    EXPECT_EQ(task_state_field_index("Task_code"), std::nullopt);
}

TEST(RecordsJson, MapAndSetValues) {
    auto p = project_from_text(
        R"({"id":1,"name":"n","created_at":"c","updated_at":"u",
            "discovery_done":{"K":["a"],"K":["b","c"]},"setup_doc_tasks":["T","T","U"]})");
    ASSERT_TRUE(p) << p.error().text();
    // In a map the later of two equal keys wins and replaces the list whole; "a" is not merged in.
    // This differs from record fields, where a repeat is an error.
    EXPECT_EQ(p->discovery_done.at("K"), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(p->setup_doc_tasks, (std::unordered_set<std::string>{"T", "U"}));
}

TEST(RecordsJson, WholeDocumentRules) {
    const std::string ok = R"({"id":1,"name":"n","created_at":"c","updated_at":"u"})";
    EXPECT_TRUE(project_from_json_bytes(ok + "\n  \n"));
    // A byte order mark is not skipped like whitespace. Its first byte already fails as the start
    // of a value, hence column 1.
    EXPECT_EQ(project_from_json_bytes("\xEF\xBB\xBF" + ok).error().text(), "expected value at line 1 column 1");
    // C3 opens a two-byte UTF-8 sequence, and 28 is no valid continuation byte, which would lie
    // between 80 and BF. The pair sits in an ordinary literal because raw literals do not process
    // \x escapes.
    auto bad = project_from_json_bytes(R"({"id":1,"name":"n)"
                                       "\xC3\x28"
                                       R"(","created_at":"c","updated_at":"u"})");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "invalid unicode code point");

    // A settings-like list whose second project lacks updated_at fails at that
    // project's closing brace.
    const std::string list = "[\n  " + ok + ",\n  {\"id\":2,\"name\":\"b\",\"created_at\":\"c\"\n  }\n]";
    auto projects = json::read_json<std::vector<Project>>(list, json::InputKind::Text);
    ASSERT_FALSE(projects);
    EXPECT_EQ(projects.error().text(), "missing field `updated_at` at line 4 column 3");
}

TEST(RecordsJson, NonFiniteColumnWidthsAreWrittenAsTheDefaultWidth) {
    Project p = full_project();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // JSON has no token for NaN or infinity, and null is no way out, since the reader refuses null
    // as a width. The finite 90.5 in the middle shows that just the elements that cannot be
    // written are replaced.
    p.task_states[0].column_widths = std::vector<float>{nan, 90.5f, -inf};
    p.task_states[0].business_objects[0].column_widths = std::vector<float>{inf};

    const std::string text = project_to_json(p);
    // The grid's width for a column without a stored width.
    EXPECT_NE(text.find("\n        240.0,\n"), std::string::npos) << text;
    auto back = project_from_json_bytes(text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back->task_states[0].column_widths,
              (std::vector<float>{kDefaultColumnWidth, 90.5f, kDefaultColumnWidth}));
    EXPECT_EQ(back->task_states[0].business_objects[0].column_widths, (std::vector<float>{kDefaultColumnWidth}));
    // Everything else survives unchanged.
    back->task_states[0].column_widths = p.task_states[0].column_widths = std::nullopt;
    back->task_states[0].business_objects[0].column_widths = p.task_states[0].business_objects[0].column_widths =
        std::nullopt;
    // Works only because the widths were cleared on both sides: p held a NaN, which is unequal
    // even to itself, and infinities that came back as the default width.
    EXPECT_EQ(*back, p);
}

// An import that may be running on Oracle, and the moment its POST was about to be sent, survive a
// save; a file written before either existed still reads.
TEST(RecordsJson, UnconfirmedImportAndSendTimeRoundTrip) {
    TaskState t;
    t.task_code = "T";
    t.task_name = "N";
    t.import_status = ImportStatus::unconfirmed("Connection timed out (120s)");
    t.import_sent_at = "2026-12-17 13:40:00";
    t.import_process_id = 42;
    Project p;
    p.id = 3;
    p.name = "P";
    p.task_states = {t};
    const std::string text = project_to_json(p);
    const auto doc = ojson::parse(text);
    EXPECT_EQ(doc["task_states"][0]["import_status"], ojson({{"Unconfirmed", "Connection timed out (120s)"}}));
    EXPECT_EQ(doc["task_states"][0]["import_sent_at"], "2026-12-17 13:40:00");
    auto back = project_from_text(text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, p);

    auto old = json::read_document<TaskState>(
        R"({"task_code":"T","task_name":"N","selected":false,"import_status":"Importing","has_transcoded_data":true,)"
        R"("import_process_id":7})",
        json::InputKind::Text, deserialize_task_state);
    ASSERT_TRUE(old) << old.error().text();
    EXPECT_EQ(old->import_status, ImportStatus::importing());
    EXPECT_FALSE(old->import_sent_at.has_value());
}

// The settings form leaves out the tables and, where a side file keeps them, the per-row lists;
// the project ZIP's full form keeps everything.
TEST(RecordsJson, SettingsFormLeavesTheRowListsOfBusinessObjectsToTheirSideFiles) {
    Project p = full_project();
    TaskState& flat = p.task_states[1];
    // The settings form treats a task by whether it has business objects. This one must have none,
    // so that its row lists are expected to stay; with objects, the checks below would look for
    // the wrong outcome.
    ASSERT_TRUE(flat.business_objects.empty());
    flat.row_visible = std::vector<bool>{true, false};
    flat.row_source_indices = std::vector<std::uint64_t>{1, kNoSourceRow};

    json::Writer w;
    serialize_project_without_table_data(p, w);
    const ojson settings = ojson::parse(w.str());
    const ojson full = ojson::parse(project_to_json(p));

    const ojson& with_objects = settings["task_states"][0];
    for (const char* key : {"row_visible", "row_source_indices"}) {
        EXPECT_TRUE(with_objects[key].is_null()) << key;
        for (const ojson& bo : with_objects["business_objects"]) EXPECT_TRUE(bo[key].is_null()) << key;
        EXPECT_EQ(settings["task_states"][1][key], full["task_states"][1][key])
            << "a task without objects keeps " << key;
        // The full form is checked as well, so a null in the settings form is known to come from
        // that form and not from a fixture that had no value to begin with.
        EXPECT_FALSE(full["task_states"][0][key].is_null()) << key;
        EXPECT_FALSE(full["task_states"][0]["business_objects"][0][key].is_null()) << key;
    }
    EXPECT_EQ(settings["task_states"][1]["row_visible"], ojson({true, false}));

    // Read back: the project without its tables and those lists, and nothing else lost.
    auto back = project_from_text(w.str());
    ASSERT_TRUE(back) << back.error().text();
    // The expected value is built by clearing what the form drops. What is not cleared, such as
    // headers, column widths and mapping set ids, therefore has to survive, and a further field
    // that the form began to drop would fail the comparison.
    Project expected = p;
    for (TaskState& t : expected.task_states) {
        t.csv_raw.reset();
        t.csv_rows.reset();
        t.csv_rows_raw.reset();
        t.row_originals.reset();
        t.rule_trace.reset();
        for (BusinessObjectCsv& bo : t.business_objects) {
            bo.csv_raw.reset();
            bo.csv_rows.reset();
            bo.csv_rows_raw.reset();
            bo.row_originals.reset();
            bo.rule_trace.reset();
            bo.row_visible.reset();
            bo.row_source_indices.reset();
        }
    }
    // Task 0 alone loses its own row lists, because it has business objects; task 1 keeps the two
    // that were set at the start of the test.
    expected.task_states[0].row_visible.reset();
    expected.task_states[0].row_source_indices.reset();
    EXPECT_EQ(*back, expected);
}
