#pragma once

// The one JSON form of the project record tree: used for the settings file's
// "projects" list and for `project.json` in a project ZIP.
//
// Readers take a json::Reader positioned at a value and give true with the
// record filled, or false with the reader's error (message plus line and
// column); nothing of a failed record is kept by the caller. Both object form
// (keys in any order, unknown keys skipped) and positional form (an array in
// declaration order) are accepted.
//
// Writers append every field in declaration order, absent optional values as
// null, status values as "Name" or {"Error": text}.

#include <cstddef>
#include <optional>
#include <string_view>

#include "project/records/records.h"
#include "util/json_reader.h"
#include "util/json_record.h"
#include "util/json_writer.h"
#include "util/result.h"

namespace tolvane {

// Value readers of the two status types: "Name", or {"Name": text} for a kind that carries a
// text. Defined for ImportStatus and LoadStatus only.
template <class Status>
struct StatusCodec {
    using type = Status;
    static bool read(json::Reader& r, type& v);
    static void write(json::Writer& w, const type& v);
};
using ImportStatusCodec = StatusCodec<ImportStatus>;
using LoadStatusCodec = StatusCodec<LoadStatus>;
// A column width: read as any JSON number; a non-finite width is written as
// kDefaultColumnWidth, since a null width would be refused when read back.
struct ColumnWidthCodec {
    using type = float;
    static bool read(json::Reader& r, type& v) { return r.read_f32(v); }
    static void write(json::Writer& w, const type& v);
};

// The tables of a record in their list forms: rows as lists of texts; originals as lists of
// text or null per cell; traces as lists of lists of texts per cell.
struct TextTableCodec {
    using type = TextTable;
    static bool read(json::Reader& r, type& v);
    static void write(json::Writer& w, const type& v);
};
struct CellOriginalsCodec {
    using type = CellOriginals;
    static bool read(json::Reader& r, type& v);
    static void write(json::Writer& w, const type& v);
};
struct CellTracesCodec {
    using type = CellTraces;
    static bool read(json::Reader& r, type& v);
    static void write(json::Writer& w, const type& v);
};

}  // namespace tolvane

namespace tolvane::json {
template <>
struct DefaultCodec<TextTable> {
    using type = TextTableCodec;
};
template <>
struct DefaultCodec<CellOriginals> {
    using type = CellOriginalsCodec;
};
template <>
struct DefaultCodec<CellTraces> {
    using type = CellTracesCodec;
};
}  // namespace tolvane::json

// Record descriptions, so that other records (the settings record) can hold
// these as nested values with the framework's default codecs.
namespace tolvane::json {
template <>
struct Record<Project> {
    static const RecordSpec<Project>& spec();
};
template <>
struct Record<TaskState> {
    static const RecordSpec<TaskState>& spec();
};
template <>
struct Record<BusinessObjectCsv> {
    static const RecordSpec<BusinessObjectCsv>& spec();
};
template <>
struct Record<MappingSet> {
    static const RecordSpec<MappingSet>& spec();
};
template <>
struct Record<TranscoRule> {
    static const RecordSpec<TranscoRule>& spec();
};
template <>
struct Record<TaskExportState> {
    static const RecordSpec<TaskExportState>& spec();
};
template <>
struct Record<OfferingExportState> {
    static const RecordSpec<OfferingExportState>& spec();
};
template <>
struct Record<DiscoveryExportState> {
    static const RecordSpec<DiscoveryExportState>& spec();
};
template <>
struct Record<Offering> {
    static const RecordSpec<Offering>& spec();
};
template <>
struct Record<FunctionalArea> {
    static const RecordSpec<FunctionalArea>& spec();
};
}  // namespace tolvane::json

namespace tolvane {

// --- field tables: position of the field whose key equals `key` byte for
// byte, or none ("skip") for any other key ---
std::optional<std::size_t> project_field_index(std::string_view key);
std::optional<std::size_t> task_state_field_index(std::string_view key);

// --- readers ---
bool deserialize_project(json::Reader& reader, Project& out);
bool deserialize_task_state(json::Reader& reader, TaskState& out);
bool deserialize_business_object_csv(json::Reader& reader, BusinessObjectCsv& out);
bool deserialize_import_status(json::Reader& reader, ImportStatus& out);
bool deserialize_load_status(json::Reader& reader, LoadStatus& out);
bool deserialize_mapping_set(json::Reader& reader, MappingSet& out);
bool deserialize_transco_rule(json::Reader& reader, TranscoRule& out);
bool deserialize_task_export_state(json::Reader& reader, TaskExportState& out);
bool deserialize_offering_export_state(json::Reader& reader, OfferingExportState& out);
bool deserialize_discovery_export_state(json::Reader& reader, DiscoveryExportState& out);
bool deserialize_offering(json::Reader& reader, Offering& out);
bool deserialize_functional_area(json::Reader& reader, FunctionalArea& out);

// One whole `project.json`: whitespace, one project, whitespace, end. Strings
// must be valid UTF-8. The error is the reader's ("{} at line {} column {}"
// through json::Error::text()).
Result<Project, json::Error> project_from_json_bytes(std::string_view bytes);

// --- writers ---
// Appends the project as one JSON value. The writer cannot fail (it builds a
// string), so there is no error to pass back. A non-finite column width is
// written as kDefaultColumnWidth so the document stays readable.
void serialize_project(const Project& project, json::Writer& writer);
// The project as the settings file keeps it: every task and business object with its table data
// (csv_raw, csv_rows, csv_rows_raw, row_originals, rule_trace) written as absent, without copying.
// The per-row lists (row_visible, row_source_indices) of every business object, and of every task
// that has business objects, are written as absent too: the side files beside the edited copies
// keep them. A task without business objects keeps its lists.
void serialize_project_without_table_data(const Project& project, json::Writer& writer);
// True when that form keeps the task's own per-row lists: the task has no business objects.
bool settings_keep_task_row_lists(const TaskState& task);
void serialize_offering(const Offering& offering, json::Writer& writer);
void serialize_functional_area(const FunctionalArea& area, json::Writer& writer);

// `project.json` as written into a project ZIP: the indented form.
std::string project_to_json(const Project& project);

}  // namespace tolvane
