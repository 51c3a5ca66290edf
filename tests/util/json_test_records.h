/*
 * Defines the sample records the tests parse and print, together with the field tables that drive
 * both directions. A table entry binds a member to its key and says whether it is required,
 * optional or defaulted; the order of entries is also the order of elements in the positional
 * array form and of keys in the output. RunStatus goes through its own codec, which the Doc table
 * names, because it is an enum that may carry text. Equality is defaulted throughout, so tests can
 * compare whole records after a round trip.
 */
#pragma once
// Small records shaped like the application's (required, optional and defaulted fields, nested
// lists of records, a status enum, maps, sets, byte strings) for the reader and writer tests.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "util/json_record.h"

namespace tolvane::testrec {

struct Rule {
    std::uint32_t id = 0;
    std::uint32_t priority = 0;
    std::string find;
    std::string replace;
    std::optional<std::string> column_filter;
    bool whole_cell = false;
    // True here and again in the table, since it is the table's value that an absent key yields.
    bool enabled = true;
    bool operator==(const Rule&) const = default;
};

struct RunStatus {
    // The order matters: both name lists in StatusCodec are indexed by these values, so a new kind
    // has to go into the same place in each.
    enum class Kind { Idle, Running, Done, Error };
    Kind kind = Kind::Idle;
    // Written out only when kind is Error, yet compared always, so leftover text makes two
    // otherwise equal statuses differ.
    std::string error;
    bool operator==(const RunStatus&) const = default;
};

// Pairs a read and a write function for one type, so that a table entry can name it as the codec
// of a field.
struct StatusCodec {
    using type = RunStatus;
    static bool read(json::Reader& r, RunStatus& v);
    static void write(json::Writer& w, const RunStatus& v);
};

struct Doc {
    std::uint32_t id = 0;
    std::string name;
    std::optional<std::uint32_t> source_id;
    std::optional<std::uint32_t> dest_id;
    std::vector<Rule> rules;
    std::string created_at;
    // Starts as Idle in a fresh Doc, but a Doc read without this key gets Done from the table.
    RunStatus status;
    std::set<std::string> tags;
    std::map<std::string, std::vector<std::string>> done;
    bool flag = false;
    std::optional<std::vector<float>> widths;
    std::optional<std::vector<std::uint8_t>> raw;
    std::optional<std::int64_t> process_id;
    std::optional<std::vector<std::uint64_t>> indices;
    std::optional<std::vector<std::vector<std::optional<std::string>>>> originals;
    std::uint8_t severity = 0;
    bool operator==(const Doc&) const = default;
};

}  // namespace tolvane::testrec

// An explicit specialization has to be declared before anything uses it, so both come ahead of the
// definitions.
template <>
struct tolvane::json::Record<tolvane::testrec::Rule> {
    static const RecordSpec<tolvane::testrec::Rule>& spec();
};
template <>
struct tolvane::json::Record<tolvane::testrec::Doc> {
    static const RecordSpec<tolvane::testrec::Doc>& spec();
};

namespace tolvane::testrec {

inline bool StatusCodec::read(json::Reader& r, RunStatus& v) {
    static const std::vector<std::string_view> names{"Idle", "Running", "Done", "Error"};
    // Runs parallel to names; only the last entry, Error, carries text.
    static const std::vector<bool> with_text{false, false, false, true};
    std::size_t index = 0;
    // The text goes straight into v.error, while kind is assigned only after success, so a failed
    // read can leave v half updated.
    if (!json::read_text_enum(r, names, with_text, index, v.error)) return false;
    // Works because names follows the order of Kind: `Done` is index 2 and becomes Kind::Done.
    v.kind = static_cast<RunStatus::Kind>(index);
    return true;
}

// Hands over the text only for Error, giving `{"Error": "boom"}`; for the other kinds the pointer
// is null.
inline void StatusCodec::write(json::Writer& w, const RunStatus& v) {
    static const std::string_view names[] = {"Idle", "Running", "Done", "Error"};
    json::write_text_enum(w, names[static_cast<int>(v.kind)], v.kind == RunStatus::Kind::Error ? &v.error : nullptr);
}

}  // namespace tolvane::testrec

inline const tolvane::json::RecordSpec<tolvane::testrec::Rule>& tolvane::json::Record<tolvane::testrec::Rule>::spec() {
    using tolvane::testrec::Rule;
    // The four required entries come first, so the three defaulted ones can be cut off a
    // positional array.
    static const RecordSpec<Rule> s("Rule", {
                                                required<&Rule::id>("id"),
                                                required<&Rule::priority>("priority"),
                                                required<&Rule::find>("find"),
                                                required<&Rule::replace>("replace"),
                                                defaulted<&Rule::column_filter>("column_filter"),
                                                defaulted<&Rule::whole_cell>("whole_cell"),
                                                defaulted<&Rule::enabled>("enabled", true),
                                            });
    return s;
}

inline const tolvane::json::RecordSpec<tolvane::testrec::Doc>& tolvane::json::Record<tolvane::testrec::Doc>::spec() {
    using namespace tolvane::testrec;
    // created_at at index 5 is required and follows the defaulted rules, so a positional Doc needs
    // at least six elements. Adding or moving an entry changes the output and the error texts,
    // which state 16 elements. indices names its codec so that errors say `usize`.
    static const RecordSpec<Doc> s(
        "Doc", {
                   required<&Doc::id>("id"),                                                              // 0
                   required<&Doc::name>("name"),                                                          // 1
                   optional<&Doc::source_id>("source_id"),                                                // 2
                   optional<&Doc::dest_id>("dest_id"),                                                    // 3
                   defaulted<&Doc::rules>("rules"),                                                       // 4
                   required<&Doc::created_at>("created_at"),                                              // 5
                   defaulted<&Doc::status, StatusCodec>("status", RunStatus{RunStatus::Kind::Done, ""}),  // 6
                   defaulted<&Doc::tags>("tags"),                                                         // 7
                   defaulted<&Doc::done>("done"),                                                         // 8
                   defaulted<&Doc::flag>("flag"),                                                         // 9
                   defaulted<&Doc::widths>("widths"),                                                     // 10
                   defaulted<&Doc::raw>("raw"),                                                           // 11
                   defaulted<&Doc::process_id>("process_id"),                                             // 12
                   defaulted<&Doc::indices, Opt<List<Usize>>>("indices"),                                 // 13
                   defaulted<&Doc::originals>("originals"),                                               // 14
                   defaulted<&Doc::severity>("severity"),                                                 // 15
               });
    return s;
}
