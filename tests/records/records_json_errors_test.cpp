/*
 * Checks the exact error text, line and column included, that the record deserializers give for
 * malformed or incomplete JSON. A table pairs a Kind with an input and the message it must yield;
 * the single test walks the table, read_error turns the Kind into a deserializer, and error_of
 * runs it over the input and flattens the outcome to a string. Each row is read once as text and
 * once as bytes, and both runs are held to the same string. Rows share no state, so their order is
 * free.
 */
#include "project/records/records_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

using namespace tolvane;
using Reader = json::Reader;

namespace {

// The deserializers take different record types, so their function pointers have no common type
// and cannot sit in one table column. A row stores this tag instead, and read_error maps it back.
// A new enumerator needs its own case there; without one the row gets the fallback text and fails.
enum class Kind {
    project,
    task,
    business_object,
    // The two status kinds are kept apart because their variant names differ: an unknown name is
    // answered with the full list, seven names for the import status and four for the load status.
    import_status,
    load_status,
    mapping_set,
    rule,
    // These three records overlap in field names but not in what they demand. An object with just
    // `offering_code` and `process_id` is refused as an offering export for want of `dl_url`,
    // while the discovery reader gets by without that field.
    task_export,
    offering_export,
    discovery_export,
    offering,
    functional_area,
};

// T is deduced from the function pointer, so a caller passes just the deserializer and the record
// type follows. The pointer must have exactly the shape bool(Reader&, T&). The record that was
// read is thrown away, since only the error matters here.
template <class T>
std::string error_of(std::string_view input, json::InputKind kind, bool (*read)(Reader&, T&)) {
    // read_document covers the whole input, not just the first value. A complete project followed
    // by a second object is refused at column 55: the first object takes 53 bytes, the space is
    // byte 54, and the next brace is the offending one.
    auto result = json::read_document<T>(input, kind, read);
    // No row expects "OK", so input that is accepted by mistake shows up as a mismatch instead of
    // passing unseen. The test on result also keeps error() from being called after a successful
    // read.
    return result ? std::string("OK") : result.error().text();
}

std::string read_error(Kind k, std::string_view input, json::InputKind kind) {
    switch (k) {
        // In the positional form the number in an `invalid length` message is the index of the
        // first absent element that the reader insists on, not the count of elements given.
        // `[1,"n",null,null]` has four elements, yet the message says 8: indexes 4 to 7 are lists
        // that may be left off, and index 8, `created_at`, may not. `[1,"n"]` already fails at
        // index 2, as the connection ids have to be present in an array.
        case Kind::project:
            return error_of(input, kind, deserialize_project);
        // When several required fields are absent, the first in record order is named: with both
        // `task_name` and `has_transcoded_data` missing, the message speaks of `task_name`. An
        // array of eleven elements still fails, because `has_transcoded_data` sits at index 11 and
        // has no default.
        case Kind::task:
            return error_of(input, kind, deserialize_task_state);
        case Kind::business_object:
            return error_of(input, kind, deserialize_business_object_csv);
        // A status is either a bare string or an object with a single key.
        // `{"Loaded":null,"Error":"x"}` is therefore refused at column 15, the comma after the
        // first pair, and `{"Error"}` at column 9, where a colon has to stand. `Error` carries a
        // message and so cannot be given as a bare string.
        case Kind::import_status:
            return error_of(input, kind, deserialize_import_status);
        case Kind::load_status:
            return error_of(input, kind, deserialize_load_status);
        // Leaving a list off and giving null for it are different things: `[3,"x"]` reads as a set
        // with no rules, but null in place of `rules` is a type error in both the object and the
        // positional form.
        case Kind::mapping_set:
            return error_of(input, kind, deserialize_mapping_set);
        // An error inside a nested rule keeps its position in the whole document. The project
        // whose third mapping set holds a rule without `replace` reports column 169, the closing
        // brace of that rule. Key names match by case, so `Find` does not stand in for `find`.
        case Kind::rule:
            return error_of(input, kind, deserialize_transco_rule);
        case Kind::task_export:
            return error_of(input, kind, deserialize_task_export_state);
        case Kind::offering_export:
            return error_of(input, kind, deserialize_offering_export_state);
        // `["O"]` is reported as length 2: index 1, `functional_area_code`, may be left off, while
        // index 2, `process_id`, may not. The process id is a signed 64-bit number, so
        // 9223372036854775808, one above the largest, is out of range; `5.0` is refused by type,
        // though its value is whole.
        case Kind::discovery_export:
            return error_of(input, kind, deserialize_discovery_export_state);
        case Kind::offering:
            return error_of(input, kind, deserialize_offering);
        // Too many elements are reported at the first surplus one. A functional area has four, so
        // in `["A",null,null,null,1,2]` the error sits on the `1` at column 21, not on the `2` or
        // the closing bracket.
        case Kind::functional_area:
            return error_of(input, kind, deserialize_functional_area);
    }
    // Reached only for a value that is not one of the enumerators, for example from a cast.
    // Returning text keeps the function from running off its end, which would be undefined
    // behaviour, and this text matches no expected message.
    return "unreachable";
}

struct ErrorCase {
    const char* what;
    Kind reader;
    const char* input;
    // Compared in full, so a change in wording or in position fails the row. For a repeated key
    // the position is the end of the second key, before its value is looked at: in
    // `{"id":1,"name":"a","name":"a"` that is column 25, and the equal values do not excuse the
    // repeat.
    const char* expected;
};

// Expected texts are the reader's own messages. Positions: an error found after
// a value was read sits just after that value (the repeated key, the wrong
// value, the closing brace or bracket); a syntax error sits at the offending
// byte.
const ErrorCase kErrorCases[] = {
    {"empty project.json object", Kind::project, "{}", "missing field `id` at line 1 column 2"},
    {"repeated name", Kind::project,
     "{\"id\":1,\"name\":\"a\",\"name\":\"a\",\"created_at\":\"c\",\"updated_at\":\"u\"}",
     "duplicate field `name` at line 1 column 25"},
    {"id -1", Kind::project, "{\"id\":-1,\"name\":\"n\"}",
     "invalid value: integer `-1`, expected u32 at line 1 column 8"},
    {"id 2^32", Kind::project, "{\"id\":4294967296}",
     "invalid value: integer `4294967296`, expected u32 at line 1 column 16"},
    {"id 3.0", Kind::project, "{\"id\":3.0}", "invalid type: floating point `3.0`, expected u32 at line 1 column 9"},
    {"id as digits", Kind::project, "{\"id\":\"12\"}", "invalid type: string \"12\", expected u32 at line 1 column 10"},
    {"task_states null", Kind::project,
     "{\"id\":1,\"name\":\"n\",\"created_at\":\"c\",\"updated_at\":\"u\",\"task_states\":null}",
     "invalid type: null, expected a sequence at line 1 column 71"},
    {"data_load_in_progress null", Kind::project,
     "{\"id\":1,\"name\":\"n\",\"created_at\":\"c\",\"updated_at\":\"u\",\"data_load_in_progress\":null}",
     "invalid type: null, expected a boolean at line 1 column 81"},
    {"positional empty", Kind::project, "[]",
     "invalid length 0, expected struct Project with 25 elements at line 1 column 2"},
    {"positional two", Kind::project, "[1,\"n\"]",
     "invalid length 2, expected struct Project with 25 elements at line 1 column 7"},
    {"positional four names 8", Kind::project, "[1,\"n\",null,null]",
     "invalid length 8, expected struct Project with 25 elements at line 1 column 17"},
    {"positional 26", Kind::project,
     "[1,\"n\",null,null,[],[],[],[],\"c\",\"u\",null,null,[],[],false,false,[],{},[],false,false,false,false,[],false,"
     "1]",
     "trailing characters at line 1 column 108"},
    {"second document", Kind::project, "{\"id\":1,\"name\":\"n\",\"created_at\":\"c\",\"updated_at\":\"u\"} {}",
     "trailing characters at line 1 column 55"},
    {"string in place of project", Kind::project, "\"x\"",
     "invalid type: string \"x\", expected struct Project at line 1 column 3"},
    {"end of input", Kind::project, "  ", "EOF while parsing a value at line 1 column 2"},
    {"trailing comma", Kind::project,
     "[1,\"n\",null,null,[],[],[],[],\"c\",\"u\",null,null,[],[],false,false,[],{},[],false,false,false,false,[],false,"
     "]",
     "trailing comma at line 1 column 108"},
    {"nested rule in third set", Kind::project,
     "{\"id\":1,\"name\":\"n\",\"created_at\":\"c\",\"updated_at\":\"u\",\"mapping_sets\":[{\"id\":1,\"name\":\"a\"},{"
     "\"id\":2,\"name\":\"b\"},{\"id\":3,\"name\":\"c\",\"rules\":[{\"id\":1,\"priority\":1,\"find\":\"f\"}]}]}",
     "missing field `replace` at line 1 column 169"},
    {"task empty object", Kind::task, "{}", "missing field `task_code` at line 1 column 2"},
    {"task without import_status", Kind::task,
     "{\"task_code\":\"T\",\"task_name\":\"N\",\"selected\":true,\"has_transcoded_data\":false}",
     "missing field `import_status` at line 1 column 77"},
    {"task without name and flag", Kind::task, "{\"task_code\":\"T\",\"selected\":true,\"import_status\":\"Exported\"}",
     "missing field `task_name` at line 1 column 60"},
    {"export_date twice", Kind::task, "{\"export_date\":null,\"export_date\":null}",
     "duplicate field `export_date` at line 1 column 33"},
    {"task positional empty", Kind::task, "[]",
     "invalid length 0, expected struct TaskState with 32 elements at line 1 column 2"},
    {"task positional 11", Kind::task, "[\"T\",\"N\",true,null,\"NotExported\",null,null,null,null,null,null]",
     "invalid length 11, expected struct TaskState with 32 elements at line 1 column 63"},
    {"task positional 4", Kind::task, "[\"T\",\"N\",true,null]",
     "invalid length 4, expected struct TaskState with 32 elements at line 1 column 19"},
    {"task null", Kind::task, "null", "invalid type: null, expected struct TaskState at line 1 column 4"},
    {"csv_raw string", Kind::task,
     "{\"task_code\":\"T\",\"task_name\":\"N\",\"selected\":true,\"import_status\":\"NotExported\",\"has_transcoded_"
     "data\":false,\"csv_raw\":\"ab\"}",
     "invalid type: string \"ab\", expected a sequence at line 1 column 121"},
    {"csv_raw 256", Kind::task,
     "{\"task_code\":\"T\",\"task_name\":\"N\",\"selected\":true,\"import_status\":\"NotExported\",\"has_transcoded_"
     "data\":false,\"csv_raw\":[59,256]}",
     "invalid value: integer `256`, expected u8 at line 1 column 124"},
    {"row_source_indices -1", Kind::task,
     "{\"task_code\":\"T\",\"task_name\":\"N\",\"selected\":true,\"import_status\":\"NotExported\",\"has_transcoded_"
     "data\":false,\"row_source_indices\":[-1]}",
     "invalid value: integer `-1`, expected usize at line 1 column 131"},
    {"severity 256", Kind::task,
     "{\"task_code\":\"T\",\"task_name\":\"N\",\"selected\":true,\"import_status\":\"NotExported\",\"has_transcoded_"
     "data\":false,\"import_log_severity\":256}",
     "invalid value: integer `256`, expected u8 at line 1 column 132"},
    {"null width", Kind::task,
     "{\"task_code\":\"T\",\"task_name\":\"N\",\"selected\":true,\"import_status\":\"NotExported\",\"has_transcoded_"
     "data\":false,\"column_widths\":[1,null]}",
     "invalid type: null, expected f32 at line 1 column 130"},
    {"sequence -1", Kind::task,
     "{\"task_code\":\"T\",\"task_name\":\"N\",\"selected\":true,\"import_status\":\"NotExported\",\"has_transcoded_"
     "data\":false,\"sequence\":-1}",
     "invalid value: integer `-1`, expected u32 at line 1 column 120"},
    {"has_csv_data null", Kind::task,
     "{\"task_code\":\"T\",\"task_name\":\"N\",\"selected\":true,\"import_status\":\"NotExported\",\"has_transcoded_"
     "data\":false,\"has_csv_data\":null}",
     "invalid type: null, expected a boolean at line 1 column 126"},
    {"business_objects null", Kind::task,
     "{\"task_code\":\"T\",\"task_name\":\"N\",\"selected\":true,\"import_status\":\"NotExported\",\"has_transcoded_"
     "data\":false,\"business_objects\":null}",
     "invalid type: null, expected a sequence at line 1 column 130"},
    {"bare Error status", Kind::task,
     "{\"task_code\":\"T\",\"task_name\":\"N\",\"selected\":true,\"import_status\":\"Error\"}",
     "invalid type: unit variant, expected newtype variant at line 1 column 72"},
    {"status: null", Kind::import_status, "null", "expected value at line 1 column 1"},
    {"status: end of input", Kind::import_status, " ", "EOF while parsing a value at line 1 column 1"},
    {"status: unknown", Kind::import_status, "\"Bogus\"",
     "unknown variant `Bogus`, expected one of `NotExported`, `Exporting`, `Exported`, `Importing`, `Imported`, "
     "`Error`, `Unconfirmed` at line 1 column 7"},
    {"status: unknown key", Kind::load_status, "{\"Done\":null}",
     "unknown variant `Done`, expected one of `NotLoaded`, `Loading`, `Loaded`, `Error` at line 1 column 7"},
    {"status: bare Error in object", Kind::load_status, "\"Error\"",
     "invalid type: unit variant, expected newtype variant at line 1 column 7"},
    {"status: second key", Kind::load_status, "{\"Loaded\":null,\"Error\":\"x\"}",
     "expected value at line 1 column 15"},
    {"status: unit with value", Kind::load_status, "{\"Loaded\":1}",
     "invalid type: integer `1`, expected unit at line 1 column 11"},
    {"status: Error with number", Kind::import_status, "{\"Error\":5}",
     "invalid type: integer `5`, expected a string at line 1 column 10"},
    {"status: key not a string", Kind::import_status, "{1:null}",
     "invalid type: integer `1`, expected variant identifier at line 1 column 2"},
    {"status: missing colon", Kind::import_status, "{\"Error\"}", "expected `:` at line 1 column 9"},
    {"status: object cut", Kind::import_status, "{\"Error\":\"x\"", "EOF while parsing an object at line 1 column 12"},
    {"set of one element", Kind::mapping_set, "[3]",
     "invalid length 1, expected struct MappingSet with 3 elements at line 1 column 3"},
    {"set empty object", Kind::mapping_set, "{}", "missing field `id` at line 1 column 2"},
    {"set rules null", Kind::mapping_set, "{\"id\":1,\"name\":\"a\",\"rules\":null}",
     "invalid type: null, expected a sequence at line 1 column 31"},
    {"set rules null positional", Kind::mapping_set, "[1,\"a\",null]",
     "invalid type: null, expected a sequence at line 1 column 11"},
    {"set of four", Kind::mapping_set, "[1,\"a\",[],1]", "trailing characters at line 1 column 11"},
    {"set as number", Kind::mapping_set, "7",
     "invalid type: integer `7`, expected struct MappingSet at line 1 column 1"},
    {"rule without find and replace", Kind::rule, "{\"id\":1,\"priority\":1}",
     "missing field `find` at line 1 column 21"},
    {"rule without id and find", Kind::rule, "{\"priority\":1,\"replace\":\"r\"}",
     "missing field `id` at line 1 column 28"},
    {"capital Find", Kind::rule, "{\"id\":1,\"priority\":1,\"Find\":\"f\",\"replace\":\"r\"}",
     "missing field `find` at line 1 column 46"},
    {"column_filter twice", Kind::rule, "{\"column_filter\":null,\"column_filter\":\"x\"}",
     "duplicate field `column_filter` at line 1 column 37"},
    {"priority 2^32", Kind::rule, "{\"priority\":4294967296}",
     "invalid value: integer `4294967296`, expected u32 at line 1 column 22"},
    {"priority -1", Kind::rule, "{\"priority\":-1}", "invalid value: integer `-1`, expected u32 at line 1 column 14"},
    {"priority 1.0", Kind::rule, "{\"priority\":1.0}",
     "invalid type: floating point `1.0`, expected u32 at line 1 column 15"},
    {"enabled null", Kind::rule, "{\"enabled\":null}", "invalid type: null, expected a boolean at line 1 column 15"},
    {"positional rule of three", Kind::rule, "[1,1,\"f\"]",
     "invalid length 3, expected struct TranscoRule with 10 elements at line 1 column 9"},
    {"rule as string", Kind::rule, "\"r\"",
     "invalid type: string \"r\", expected struct TranscoRule at line 1 column 3"},
    {"discovery object read as offering export", Kind::offering_export, "{\"offering_code\":\"O\",\"process_id\":1}",
     "missing field `dl_url` at line 1 column 36"},
    {"task export of four", Kind::task_export, "[\"T\",null,1,\"u\"]",
     "invalid length 4, expected struct TaskExportState with 5 elements at line 1 column 16"},
    {"task export only process_id", Kind::task_export, "{\"process_id\":1}",
     "missing field `task_code` at line 1 column 16"},
    {"task export code and start", Kind::task_export, "{\"task_code\":\"T\",\"started_at\":\"s\"}",
     "missing field `process_id` at line 1 column 34"},
    {"offering export with task_code", Kind::offering_export,
     "{\"task_code\":\"T\",\"process_id\":1,\"dl_url\":\"u\",\"started_at\":\"s\"}",
     "missing field `offering_code` at line 1 column 62"},
    {"process_id 2^63", Kind::task_export, "{\"process_id\":9223372036854775808}",
     "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 33"},
    {"process_id 5.0", Kind::task_export, "{\"process_id\":5.0}",
     "invalid type: floating point `5.0`, expected i64 at line 1 column 17"},
    {"process_id string", Kind::discovery_export, "{\"process_id\":\"5\"}",
     "invalid type: string \"5\", expected i64 at line 1 column 17"},
    {"discovery of one", Kind::discovery_export, "[\"O\"]",
     "invalid length 2, expected struct DiscoveryExportState with 5 elements at line 1 column 5"},
    {"discovery empty", Kind::discovery_export, "[]",
     "invalid length 0, expected struct DiscoveryExportState with 5 elements at line 1 column 2"},
    {"discovery of six", Kind::discovery_export, "[\"O\",null,1,\"u\",\"s\",\"x\"]",
     "trailing characters at line 1 column 21"},
    {"functional_area_code twice", Kind::discovery_export,
     "{\"functional_area_code\":null,\"functional_area_code\":\"F\"}",
     "duplicate field `functional_area_code` at line 1 column 51"},
    {"export record as bool", Kind::offering_export, "true",
     "invalid type: boolean `true`, expected struct OfferingExportState at line 1 column 4"},
    {"offering without name", Kind::offering, "{\"FeatureCode\":\"A\",\"Extra\":{\"x\":[1,2]}}",
     "missing field `FeatureName` at line 1 column 39"},
    {"offering positional of one", Kind::offering, "[\"A\"]",
     "invalid length 1, expected struct Offering with 5 elements at line 1 column 5"},
    {"offering as number", Kind::offering, "3",
     "invalid type: integer `3`, expected struct Offering at line 1 column 1"},
    {"offering code twice", Kind::offering, "{\"FeatureCode\":\"A\",\"FeatureCode\":\"A\"}",
     "duplicate field `FeatureCode` at line 1 column 32"},
    {"functional area positional empty", Kind::functional_area, "[]",
     "invalid length 0, expected struct FunctionalArea with 4 elements at line 1 column 2"},
    {"functional area as array of six", Kind::functional_area, "[\"A\",null,null,null,1,2]",
     "trailing characters at line 1 column 21"},
    {"business object without has_csv_data", Kind::business_object, "{\"bo_code\":\"B\",\"has_transcoded_data\":true}",
     "missing field `has_csv_data` at line 1 column 42"},
    {"business object positional of one", Kind::business_object, "[\"B\"]",
     "invalid length 1, expected struct BusinessObjectCsv with 13 elements at line 1 column 5"},
    {"business object positional of nine", Kind::business_object, "[\"B\",null,null,null,null,null,null,true,false]",
     "invalid length 9, expected struct BusinessObjectCsv with 13 elements at line 1 column 46"},
    // The array must reach row_source_indices; only enabled_mapping_set_ids may be left off.
    {"business object positional of ten", Kind::business_object,
     "[\"B\",null,null,null,null,null,null,true,false,null]",
     "invalid length 10, expected struct BusinessObjectCsv with 13 elements at line 1 column 51"},
    {"business object positional of eleven", Kind::business_object,
     "[\"B\",null,null,null,null,null,null,true,false,null,null]",
     "invalid length 11, expected struct BusinessObjectCsv with 13 elements at line 1 column 56"},
    {"business object as map value", Kind::business_object, "[[]]",
     "invalid type: sequence, expected a string at line 1 column 1"},

};

}  // namespace

// One test covers the whole table, so a failing row is found by its trace and not by a test name.
// EXPECT rather than ASSERT lets the loop go on, and one run lists each row that has drifted.
TEST(RecordsJsonErrors, TableOfMessagesAndPositionsForTextAndBytes) {
    for (const auto& c : kErrorCases) {
        // The trace lives until the end of this pass through the loop, so both checks below print
        // the row's label and input. The std::string around the label is needed, as two char
        // pointers cannot be joined with +.
        SCOPED_TRACE(std::string(c.what) + ": " + c.input);
        EXPECT_EQ(read_error(c.reader, c.input, json::InputKind::Text), c.expected);
        EXPECT_EQ(read_error(c.reader, c.input, json::InputKind::Bytes), c.expected);
    }
}
