/*
 * Turns project records into JSON and back. A record type has one static spec, a table that ties
 * JSON keys to struct members, and reading, writing and field lookup work from that same table, so
 * a field added there takes part in each of them. Values with a shape of their own, such as
 * statuses, text tables and per-cell notes, pass through codecs. A project can be written whole or
 * without its table data; the second form walks project, tasks and business objects itself and
 * puts null where the bulky fields would be. Reading signals failure by returning false up through
 * the nested callbacks.
 */
#include "project/records/records_json.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace tolvane {

namespace {

using json::defaulted;
using json::List;
using json::Opt;
using json::optional;
using json::required;

// Position in this list is the numeric value of ImportStatus::Kind, because StatusCodec casts
// between the two. Reordering either the enum or the list alone would silently give statuses the
// wrong names.
const std::vector<std::string_view> kImportStatusNames = {"NotExported", "Exporting", "Exported",   "Importing",
                                                          "Imported",    "Error",     "Unconfirmed"};
// Runs parallel to the names above and needs one entry for each: positions 5 and 6, Error and
// Unconfirmed, are the ones that carry a text.
const std::vector<bool> kImportStatusText = {false, false, false, false, false, true, true};
// Tied to LoadStatus::Kind by position in the same way, so Error has to stay at index 3 for its
// text flag to apply.
const std::vector<std::string_view> kLoadStatusNames = {"NotLoaded", "Loading", "Loaded", "Error"};
const std::vector<bool> kLoadStatusText = {false, false, false, true};

// A per-row list, written as the array it reads as.
template <class C>
struct Pieces {
    using type = PieceList<typename C::type>;
    // Appends straight into v after clearing it, so a failure midway returns false with the
    // entries read so far still in v.
    static bool read(json::Reader& r, type& v) {
        v.clear();
        return r.read_array("a sequence", [&v](json::Reader& rr) {
            // Declared inside the callback so that each element starts from a value-initialised
            // entry and nothing carries over from the one before.
            typename C::type entry{};
            if (!C::read(rr, entry)) return false;
            v.push_back(entry);
            return true;
        });
    }
    static void write(json::Writer& w, const type& v) {
        w.begin_array();
        // Pieces are flattened into one array: pieces {a, b} and {c} come out as [a, b, c]. Where
        // one piece ends and the next begins is not recorded in the JSON.
        for (std::size_t k = 0; k < v.piece_count(); ++k)
            for (const auto& e : v.piece(k)) C::write(w, e);
        w.end_array();
    }
};

using Widths = Opt<List<ColumnWidthCodec>>;
using Ticks = Opt<Pieces<json::Bool>>;
using SourceIndices = Opt<Pieces<json::Usize>>;

// Shared body of the record readers further down; T alone selects the spec. On failure
// fix_position runs before false is returned, the same step StatusCodec::read takes, so both kinds
// of reader finish a failed read alike.
template <class T>
bool read_with_spec(json::Reader& r, T& out) {
    if (!json::read_record(r, json::Record<T>::spec(), out)) {
        r.fix_position();
        return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Codecs.

namespace {

// The variant names of a status kind, in kind order, and which of them carry a text.
struct StatusNames {
    // These are references, so they must bind to objects that outlive the struct, as the
    // namespace-level lists do. Building a StatusNames from temporary vectors would leave it
    // dangling.
    const std::vector<std::string_view>& names;
    const std::vector<bool>& carries_text;
};
// The pointer only picks the overload by its type and is not dereferenced. Another status type
// needs an overload of its own here before StatusCodec can serve it.
StatusNames names_of(const ImportStatus*) { return {kImportStatusNames, kImportStatusText}; }
StatusNames names_of(const LoadStatus*) { return {kLoadStatusNames, kLoadStatusText}; }

// A per-cell note list read row by row in its list form, each row through `RowCodec`.
template <class RowCodec, class Notes>
bool read_note_rows(json::Reader& r, Notes& v) {
    // Starting from empty notes keeps rows of an earlier value from mixing with the ones about to
    // be read.
    v = Notes();
    // One buffer serves all rows, so RowCodec::read has to replace what the previous row left in
    // it.
    typename RowCodec::type row;
    return r.read_array("a sequence", [&](json::Reader& rr) {
        if (!RowCodec::read(rr, row)) return false;
        // Reached only when the whole row was read, so a row that fails halfway is not added,
        // while the rows before it remain in v.
        v.push_row(row);
        return true;
    });
}

}  // namespace

// Looks the variant up by name and turns its list position into the kind. v is assigned only after
// the lookup succeeds, so a failed read leaves the caller's status as it was.
template <class Status>
bool StatusCodec<Status>::read(json::Reader& r, type& v) {
    const StatusNames forms = names_of(&v);
    std::size_t index = 0;
    std::string text;
    if (!json::read_text_enum(r, forms.names, forms.carries_text, index, text)) {
        r.fix_position();
        return false;
    }
    // The cast is sound only while the name list follows the enum order: "Importing" is found at
    // index 3 and becomes the kind with value 3.
    v.kind = static_cast<typename Status::Kind>(index);
    // Kinds without a text get an empty error, so a status object that is reused does not keep an
    // old message. "Error" as an import status has index 5, whose flag is true, and takes the
    // text; "Imported" has index 4 and clears it.
    v.error = forms.carries_text[index] ? std::move(text) : std::string();
    return true;
}

// Reverse of read: the kind indexes both lists. There is no range check, so the kind must be one
// of the listed values.
template <class Status>
void StatusCodec<Status>::write(json::Writer& w, const type& v) {
    const StatusNames forms = names_of(&v);
    const auto index = static_cast<std::size_t>(v.kind);
    // The pointer is passed by kind and not by content. An Error with an empty message still hands
    // over its empty string, while a message left on a kind that carries none is not passed on.
    json::write_text_enum(w, forms.names[index], forms.carries_text[index] ? &v.error : nullptr);
}

// The member templates are defined in this source file, so other translation units rely on these
// explicit instantiations to link. A further status type needs a line of its own.
template struct StatusCodec<ImportStatus>;
template struct StatusCodec<LoadStatus>;

// JSON has no form for NaN or infinity, so such a width is written as the default one and the
// output stays parseable.
void ColumnWidthCodec::write(json::Writer& w, const type& v) { w.value(std::isfinite(v) ? v : kDefaultColumnWidth); }

// Copies the cell texts into one arena and gives the table a view per row, instead of allocating a
// string per cell. Rows may differ in length, since nothing here compares them. On failure v keeps
// the rows completed before the bad one.
bool TextTableCodec::read(json::Reader& r, type& v) {
    v.clear();
    auto arena = std::make_shared<TableArena>();
    // The rows pushed below are views into the arena, so the table must hold a share of it;
    // otherwise they would dangle once this function returns.
    v.share_storage(arena);
    return r.read_array("a sequence", [&](json::Reader& row_reader) {
        const bool read = row_reader.read_array("a sequence", [&](json::Reader& cell_reader) {
            std::string_view text;
            if (!cell_reader.read_string_view(text)) return false;
            // The three steps belong together: get space for the cell, fill it, then commit the
            // same size. The text is copied at once, so the table does not depend on the view the
            // reader handed out.
            char* out = arena->cell_space(text.size());
            // An empty view may have a null data pointer, which memcpy does not accept even for
            // zero bytes, hence the test.
            if (!text.empty()) std::memcpy(out, text.data(), text.size());
            // Empty cells are committed too, which keeps the columns aligned: ["a", "", "b"]
            // commits sizes 1, 0 and 1 and yields three cells.
            arena->commit_cell(text.size());
            return true;
        });
        if (!read) {
            // Cells committed before the failure belong to a row that will not be finished, so
            // they are dropped from the arena and cannot end up in a later row.
            arena->discard_row();
            return false;
        }
        // Ends the group of cells committed since the previous row and stores the resulting view;
        // a row with no cells still gets its entry, so row numbers hold.
        v.push_view(arena->end_row());
        return true;
    });
}

// Mirrors the read: one inner array per row, with as many cells as that row has and no padding. An
// empty table becomes [].
void TextTableCodec::write(json::Writer& w, const type& v) {
    w.begin_array();
    for (const RowView& row : v) {
        w.begin_array();
        for (std::string_view cell : row) w.value(cell);
        w.end_array();
    }
    w.end_array();
}

// Each row is a list of optional strings, where null marks a cell that has no original text.
bool CellOriginalsCodec::read(json::Reader& r, type& v) { return read_note_rows<List<Opt<json::Str>>>(r, v); }

// Writes a dense list from a lookup per cell, using each row's own width. A row of width 3 with a
// text only in column 1 becomes [null, "x", null], so positions survive the round trip.
void CellOriginalsCodec::write(json::Writer& w, const type& v) {
    w.begin_array();
    for (std::size_t r = 0; r < v.size(); ++r) {
        w.begin_array();
        for (std::size_t c = 0; c < v.width(r); ++c) {
            // Tests whether a text is present, not whether it is empty: a stored empty string is
            // written as "" and stays distinct from null.
            if (auto text = v.find(r, c)) {
                w.value(*text);
            } else {
                w.null();
            }
        }
        w.end_array();
    }
    w.end_array();
}

// Three levels deep: rows, then cells, then the lines of a cell.
bool CellTracesCodec::read(json::Reader& r, type& v) { return read_note_rows<List<List<json::Str>>>(r, v); }

// A cell without lines is written as an empty array, not as null as in CellOriginalsCodec, because
// the reader expects a list for each cell.
void CellTracesCodec::write(json::Writer& w, const type& v) {
    w.begin_array();
    for (std::size_t r = 0; r < v.size(); ++r) {
        w.begin_array();
        for (const TraceCell& cell : v[r]) {
            w.begin_array();
            for (const std::string& line : cell) w.value(std::string_view(line));
            w.end_array();
        }
        w.end_array();
    }
    w.end_array();
}

}  // namespace tolvane

// -------------------------------------------------------------------------------------------------
// Record descriptions, fields in declaration order.

namespace tolvane::json {

const RecordSpec<TranscoRule>& Record<TranscoRule>::spec() {
    // A function-local static is built once, on first use, and that initialisation is thread-safe.
    // Later calls return the same object, so the reference stays valid for the callers. The other
    // specs below work alike.
    static const RecordSpec<TranscoRule> s("TranscoRule", {
                                                              required<&TranscoRule::id>("id"),
                                                              required<&TranscoRule::priority>("priority"),
                                                              required<&TranscoRule::find>("find"),
                                                              required<&TranscoRule::replace>("replace"),
                                                              defaulted<&TranscoRule::column_filter>("column_filter"),
                                                              defaulted<&TranscoRule::whole_cell>("whole_cell"),
                                                              defaulted<&TranscoRule::description>("description"),
                                                              defaulted<&TranscoRule::key>("key"),
                                                              defaulted<&TranscoRule::parent_key>("parent_key"),
                                                              defaulted<&TranscoRule::enabled>("enabled", true),
                                                          });
    return s;
}

// Rules are defaulted, so a set stored with only its id and name can still be read.
const RecordSpec<MappingSet>& Record<MappingSet>::spec() {
    static const RecordSpec<MappingSet> s("MappingSet", {
                                                            required<&MappingSet::id>("id"),
                                                            required<&MappingSet::name>("name"),
                                                            defaulted<&MappingSet::rules>("rules"),
                                                        });
    return s;
}

// The table and row-list keys here are compared as plain strings by is_table_data and is_row_list.
// Renaming one means changing it there as well, or the field would be written in full in the form
// without table data.
const RecordSpec<BusinessObjectCsv>& Record<BusinessObjectCsv>::spec() {
    using B = BusinessObjectCsv;
    // The last three optional fields name their codecs because the member type alone does not say
    // how to write them: row lists are flattened from pieces, and widths go through the
    // finite-number check.
    static const RecordSpec<B> s("BusinessObjectCsv",
                                 {
                                     required<&B::bo_code>("bo_code"),
                                     optional<&B::csv_raw>("csv_raw"),
                                     optional<&B::csv_headers>("csv_headers"),
                                     optional<&B::csv_rows>("csv_rows"),
                                     optional<&B::csv_rows_raw>("csv_rows_raw"),
                                     optional<&B::row_originals>("row_originals"),
                                     optional<&B::rule_trace>("rule_trace"),
                                     required<&B::has_transcoded_data>("has_transcoded_data"),
                                     required<&B::has_csv_data>("has_csv_data"),
                                     optional<&B::row_visible, Ticks>("row_visible"),
                                     optional<&B::column_widths, Widths>("column_widths"),
                                     optional<&B::row_source_indices, SourceIndices>("row_source_indices"),
                                     defaulted<&B::enabled_mapping_set_ids>("enabled_mapping_set_ids"),
                                 });
    return s;
}

// The order of entries matters beyond the output, because task_state_field_index looks keys up in
// this table: inserting a field in the middle shifts the index of those after it. Some rules
// differ from BusinessObjectCsv for the same key; has_csv_data is required there and defaulted
// here.
const RecordSpec<TaskState>& Record<TaskState>::spec() {
    using T = TaskState;
    static const RecordSpec<T> s(
        "TaskState", {
                         required<&T::task_code>("task_code"),
                         required<&T::task_name>("task_name"),
                         required<&T::selected>("selected"),
                         optional<&T::export_date>("export_date"),
                         required<&T::import_status, ImportStatusCodec>("import_status"),
                         optional<&T::csv_raw>("csv_raw"),
                         optional<&T::csv_headers>("csv_headers"),
                         optional<&T::csv_rows>("csv_rows"),
                         optional<&T::csv_rows_raw>("csv_rows_raw"),
                         optional<&T::row_originals>("row_originals"),
                         optional<&T::rule_trace>("rule_trace"),
                         required<&T::has_transcoded_data>("has_transcoded_data"),
                         defaulted<&T::has_csv_data>("has_csv_data"),
                         defaulted<&T::module>("module"),
                         defaulted<&T::functional_area_code>("functional_area_code"),
                         defaulted<&T::business_objects>("business_objects"),
                         defaulted<&T::load_status, LoadStatusCodec>("load_status", LoadStatus::not_loaded()),
                         defaulted<&T::loaded_at>("loaded_at"),
                         defaulted<&T::hidden>("hidden"),
                         defaulted<&T::sequence>("sequence"),
                         defaulted<&T::source_env_url>("source_env_url"),
                         defaulted<&T::dest_env_url>("dest_env_url"),
                         defaulted<&T::import_date>("import_date"),
                         defaulted<&T::import_log_severity>("import_log_severity"),
                         defaulted<&T::enabled_mapping_set_ids>("enabled_mapping_set_ids"),
                         defaulted<&T::row_visible, Ticks>("row_visible"),
                         defaulted<&T::column_widths, Widths>("column_widths"),
                         defaulted<&T::row_source_indices, SourceIndices>("row_source_indices"),
                         defaulted<&T::is_setup_doc>("is_setup_doc"),
                         defaulted<&T::csv_exportable>("csv_exportable"),
                         defaulted<&T::import_process_id>("import_process_id"),
                         defaulted<&T::import_sent_at>("import_sent_at"),
                     });
    return s;
}

// The area code is the one field listed as optional; the rest are required, so an entry lacking
// its process id or start time does not read.
const RecordSpec<TaskExportState>& Record<TaskExportState>::spec() {
    using E = TaskExportState;
    static const RecordSpec<E> s("TaskExportState", {
                                                        required<&E::task_code>("task_code"),
                                                        optional<&E::functional_area_code>("functional_area_code"),
                                                        required<&E::process_id>("process_id"),
                                                        required<&E::dl_url>("dl_url"),
                                                        required<&E::started_at>("started_at"),
                                                    });
    return s;
}

// Same shape as TaskExportState, but identified by offering_code in place of task_code.
const RecordSpec<OfferingExportState>& Record<OfferingExportState>::spec() {
    using E = OfferingExportState;
    static const RecordSpec<E> s("OfferingExportState", {
                                                            required<&E::offering_code>("offering_code"),
                                                            optional<&E::functional_area_code>("functional_area_code"),
                                                            required<&E::process_id>("process_id"),
                                                            required<&E::dl_url>("dl_url"),
                                                            required<&E::started_at>("started_at"),
                                                        });
    return s;
}

// Looser than the two export states above: the offering code and process id are enough, and the
// link and start time may be missing.
const RecordSpec<DiscoveryExportState>& Record<DiscoveryExportState>::spec() {
    using E = DiscoveryExportState;
    static const RecordSpec<E> s("DiscoveryExportState",
                                 {
                                     required<&E::offering_code>("offering_code"),
                                     defaulted<&E::functional_area_code>("functional_area_code"),
                                     required<&E::process_id>("process_id"),
                                     defaulted<&E::dl_url>("dl_url"),
                                     defaulted<&E::started_at>("started_at"),
                                 });
    return s;
}

// These keys are capitalised, unlike the snake_case of the other records. They are the stored
// spelling, so changing them to match the rest would stop existing data from being read.
const RecordSpec<Offering>& Record<Offering>::spec() {
    static const RecordSpec<Offering> s("Offering", {
                                                        required<&Offering::FeatureCode>("FeatureCode"),
                                                        required<&Offering::FeatureName>("FeatureName"),
                                                        defaulted<&Offering::FeatureDescription>("FeatureDescription"),
                                                        defaulted<&Offering::EnabledFlag>("EnabledFlag"),
                                                        defaulted<&Offering::FunctionalAreaCode>("FunctionalAreaCode"),
                                                    });
    return s;
}

// Only the code is required here; the name is defaulted, whereas Offering requires both.
const RecordSpec<FunctionalArea>& Record<FunctionalArea>::spec() {
    static const RecordSpec<FunctionalArea> s("FunctionalArea",
                                              {
                                                  required<&FunctionalArea::FeatureCode>("FeatureCode"),
                                                  defaulted<&FunctionalArea::FeatureName>("FeatureName"),
                                                  defaulted<&FunctionalArea::ParentFeatureCode>("ParentFeatureCode"),
                                                  defaulted<&FunctionalArea::EnabledFlag>("EnabledFlag"),
                                              });
    return s;
}

// Root of the stored tree. The key "task_states" is also matched by name in
// serialize_project_without_table_data, so a rename must be made in both places.
const RecordSpec<Project>& Record<Project>::spec() {
    using P = Project;
    static const RecordSpec<P> s("Project",
                                 {
                                     required<&P::id>("id"),
                                     required<&P::name>("name"),
                                     optional<&P::source_connection_id>("source_connection_id"),
                                     optional<&P::dest_connection_id>("dest_connection_id"),
                                     defaulted<&P::task_states>("task_states"),
                                     defaulted<&P::transcoding_rules>("transcoding_rules"),
                                     defaulted<&P::offerings>("offerings"),
                                     defaulted<&P::functional_areas>("functional_areas"),
                                     required<&P::created_at>("created_at"),
                                     required<&P::updated_at>("updated_at"),
                                     defaulted<&P::export_folder>("export_folder"),
                                     defaulted<&P::import_folder>("import_folder"),
                                     defaulted<&P::offering_exports_in_progress>("offering_exports_in_progress"),
                                     defaulted<&P::task_exports_in_progress>("task_exports_in_progress"),
                                     defaulted<&P::data_load_in_progress>("data_load_in_progress"),
                                     defaulted<&P::task_list_provisional>("task_list_provisional"),
                                     defaulted<&P::discovery_exports_in_progress>("discovery_exports_in_progress"),
                                     defaulted<&P::discovery_done>("discovery_done"),
                                     defaulted<&P::mapping_sets>("mapping_sets"),
                                     defaulted<&P::transcoding_stale>("transcoding_stale"),
                                     defaulted<&P::show_only_parameterized>("show_only_parameterized"),
                                     defaulted<&P::show_hidden_tasks>("show_hidden_tasks"),
                                     defaulted<&P::show_only_mapped>("show_only_mapped"),
                                     defaulted<&P::setup_doc_tasks>("setup_doc_tasks"),
                                     defaulted<&P::is_setup_doc>("is_setup_doc"),
                                 });
    return s;
}

}  // namespace tolvane::json

namespace tolvane {

namespace {
// The sign is tested before the cast, since a negative result converted to size_t would wrap to a
// huge index and look like a valid one.
std::optional<std::size_t> index_in(int found) {
    if (found < 0) return std::nullopt;
    return static_cast<std::size_t>(found);
}
}  // namespace

// Gives the position of a key in the Project table, so "id" is 0 and "name" is 1; an unknown key
// gives nullopt.
std::optional<std::size_t> project_field_index(std::string_view key) {
    return index_in(json::Record<Project>::spec().find(key));
}

// Counts within the TaskState table, where "import_status" is 4. The result is not comparable with
// an index from project_field_index, as the two tables are separate.
std::optional<std::size_t> task_state_field_index(std::string_view key) {
    return index_in(json::Record<TaskState>::spec().find(key));
}

// ---------------------------------------------------------------------------------------------
// Readers.

bool deserialize_project(json::Reader& r, Project& out) { return read_with_spec(r, out); }
bool deserialize_task_state(json::Reader& r, TaskState& out) { return read_with_spec(r, out); }
bool deserialize_business_object_csv(json::Reader& r, BusinessObjectCsv& out) { return read_with_spec(r, out); }
// The two status readers call their codec directly, since a status has no spec. The codec runs
// fix_position itself on failure, so they need no wrapper.
bool deserialize_import_status(json::Reader& r, ImportStatus& out) { return ImportStatusCodec::read(r, out); }
bool deserialize_load_status(json::Reader& r, LoadStatus& out) { return LoadStatusCodec::read(r, out); }
bool deserialize_mapping_set(json::Reader& r, MappingSet& out) { return read_with_spec(r, out); }
bool deserialize_transco_rule(json::Reader& r, TranscoRule& out) { return read_with_spec(r, out); }
bool deserialize_task_export_state(json::Reader& r, TaskExportState& out) { return read_with_spec(r, out); }
bool deserialize_offering_export_state(json::Reader& r, OfferingExportState& out) { return read_with_spec(r, out); }
bool deserialize_discovery_export_state(json::Reader& r, DiscoveryExportState& out) { return read_with_spec(r, out); }
bool deserialize_offering(json::Reader& r, Offering& out) { return read_with_spec(r, out); }
bool deserialize_functional_area(json::Reader& r, FunctionalArea& out) { return read_with_spec(r, out); }

// Takes the complete text and returns either the project or the error in one Result, where the
// readers above use a caller's Reader, a bool and an out parameter.
Result<Project, json::Error> project_from_json_bytes(std::string_view bytes) {
    return json::read_json<Project>(bytes, json::InputKind::Bytes);
}

// ---------------------------------------------------------------------------------------------
// Writers.

void serialize_project(const Project& v, json::Writer& w) { json::write_record(w, json::Record<Project>::spec(), v); }
namespace {

// Exact key match, used for tasks and business objects alike because both specs spell these keys
// the same way. csv_headers is not among them, so the headers stay in the reduced output.
bool is_table_data(std::string_view key) {
    return key == "csv_raw" || key == "csv_rows" || key == "csv_rows_raw" || key == "row_originals" ||
           key == "rule_trace";
}

// One entry per row: a business object's are kept in its side file beside its edited copy, and a
// reload takes them from there.
bool is_row_list(std::string_view key) { return key == "row_visible" || key == "row_source_indices"; }

// Writes the record field by field; `special(key)` writes a field's value itself and returns
// true, or leaves it to the record's own codec.
template <class T, class Special>
void write_record_with(json::Writer& w, const json::RecordSpec<T>& spec, const T& value, Special&& special) {
    w.begin_object();
    for (const auto& field : spec.fields()) {
        // The key is already out when special runs. It must therefore write exactly one value
        // before returning true and nothing before returning false; a mismatch would leave a key
        // without a value or with two.
        w.key(field.key);
        if (!special(field.key)) field.write(w, value);
    }
    w.end_object();
}

// Drops row lists as well as table data, with no condition, unlike the task version below. Other
// fields, column_widths among them, are written as usual.
void write_bo_without_table_data(const BusinessObjectCsv& bo, json::Writer& w) {
    write_record_with(w, json::Record<BusinessObjectCsv>::spec(), bo, [&](std::string_view key) {
        if (!is_table_data(key) && !is_row_list(key)) return false;
        // Null instead of a skipped field keeps the set of keys the same as in the full form.
        w.null();
        return true;
    });
}

void write_task_without_table_data(const TaskState& task, json::Writer& w) {
    // Decided once per task. A task with two business objects gets true here and writes
    // row_visible as null; a task with none gets false and writes its ticks in full.
    const bool lists_in_side_files = !settings_keep_task_row_lists(task);
    write_record_with(w, json::Record<TaskState>::spec(), task, [&](std::string_view key) {
        if (is_table_data(key) || (lists_in_side_files && is_row_list(key))) {
            w.null();
            return true;
        }
        // Business objects are intercepted so that each is reduced too. Left to the field's own
        // codec, they would bring their complete tables back into the output.
        if (key != "business_objects") return false;
        w.begin_array();
        for (const BusinessObjectCsv& bo : task.business_objects) write_bo_without_table_data(bo, w);
        w.end_array();
        return true;
    });
}

}  // namespace

// Lies outside the anonymous namespace so that other code can apply the same test. Code that
// stores these lists elsewhere has to agree with it, or a list would be kept twice or not at all.
bool settings_keep_task_row_lists(const TaskState& task) {
    // With business objects, the task's own lists only mirror the one the editor shows; without,
    // they are the table's only ticks (older folders have no side file for it).
    return task.business_objects.empty();
}

// Only the task list is handled specially; other project fields are written by their own codecs. A
// project without tasks still writes an empty array. Reading this form back gives tasks whose
// table fields are unset, so it cannot replace the full form.
void serialize_project_without_table_data(const Project& v, json::Writer& w) {
    write_record_with(w, json::Record<Project>::spec(), v, [&](std::string_view key) {
        if (key != "task_states") return false;
        w.begin_array();
        for (const TaskState& task : v.task_states) write_task_without_table_data(task, w);
        w.end_array();
        return true;
    });
}
void serialize_offering(const Offering& v, json::Writer& w) {
    json::write_record(w, json::Record<Offering>::spec(), v);
}
void serialize_functional_area(const FunctionalArea& v, json::Writer& w) {
    json::write_record(w, json::Record<FunctionalArea>::spec(), v);
}

// Uses the full writer, table data included, so the string grows with the size of the tables. The
// text is taken only after the outermost object has been closed.
std::string project_to_json(const Project& project) {
    json::Writer w(json::Writer::Style::Indented);
    serialize_project(project, w);
    return w.take();
}

}  // namespace tolvane
