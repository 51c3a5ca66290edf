#pragma once

// The project record tree: plain values, copied deeply and compared field by
// field. Field order is binding: it is the order of the JSON members and of the
// positional JSON form (see records_json.h).

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "project/table/cell_notes.h"
#include "project/table/piece_list.h"
#include "project/table/text_table.h"
#include "util/revision.h"

namespace tolvane {

// Raw file bytes (a CSV file as downloaded).
using ByteString = std::vector<std::uint8_t>;
// One table row as owned texts, one per cell (rows being built, headers).
using CsvRow = std::vector<std::string>;
// The rows of a table, in the compact store: rows read as views of text cells, and copies
// share the cells (see project/table/text_table.h).
using CsvRows = TextTable;

// The per-row lists of a table, one entry per working row (see project/records/row_state.h),
// held in pieces that copies share (see project/table/piece_list.h).
using RowTicks = PieceList<bool>;
using RowSources = PieceList<std::uint64_t>;

// `row_source_indices` entry of a working row that has no source row (an added
// or duplicated row).
inline constexpr std::uint64_t kNoSourceRow = std::numeric_limits<std::uint64_t>::max();

// Width written in place of a stored column width that is not finite, so the
// file stays readable (a null width would be refused when read back). It is the
// width the grid gives a column that has no stored width.
inline constexpr float kDefaultColumnWidth = 240.0f;

// Worst outcome of an import as read from its log; stored in
// `TaskState::import_log_severity` as its numeric value.
enum class ImportLogSeverity : std::uint8_t { Success = 0, Warnings = 1, Errors = 2 };

// Where a task stands between download and upload. `error` is meaningful only
// for `Kind::Error` and `Kind::Unconfirmed` and kept empty otherwise.
// Unconfirmed: the import POST may have reached Oracle but its answer was lost (or the import
// exists and its outcome could not be learned); `error` says why. Such a task is never sent again
// by the bulk queue: the user checks Oracle first.
struct ImportStatus {
    enum class Kind : std::uint8_t { NotExported, Exporting, Exported, Importing, Imported, Error, Unconfirmed };

    Kind kind = Kind::NotExported;
    std::string error;

    static ImportStatus not_exported() { return {Kind::NotExported, {}}; }
    static ImportStatus exporting() { return {Kind::Exporting, {}}; }
    static ImportStatus exported() { return {Kind::Exported, {}}; }
    static ImportStatus importing() { return {Kind::Importing, {}}; }
    static ImportStatus imported() { return {Kind::Imported, {}}; }
    static ImportStatus failed(std::string text) { return {Kind::Error, std::move(text)}; }
    static ImportStatus unconfirmed(std::string text) { return {Kind::Unconfirmed, std::move(text)}; }

    bool is_error() const { return kind == Kind::Error; }
    bool carries_text() const { return kind == Kind::Error || kind == Kind::Unconfirmed; }

    friend bool operator==(const ImportStatus& a, const ImportStatus& b) {
        return a.kind == b.kind && (!a.carries_text() || a.error == b.error);
    }
};

// Where the loading of a task's data stands. `error` as for ImportStatus.
struct LoadStatus {
    enum class Kind : std::uint8_t { NotLoaded, Loading, Loaded, Error };

    Kind kind = Kind::NotLoaded;
    std::string error;

    static LoadStatus not_loaded() { return {Kind::NotLoaded, {}}; }
    static LoadStatus loading() { return {Kind::Loading, {}}; }
    static LoadStatus loaded() { return {Kind::Loaded, {}}; }
    static LoadStatus failed(std::string text) { return {Kind::Error, std::move(text)}; }

    bool is_error() const { return kind == Kind::Error; }

    friend bool operator==(const LoadStatus& a, const LoadStatus& b) {
        return a.kind == b.kind && (a.kind != Kind::Error || a.error == b.error);
    }
};

// One find-and-replace rule.
struct TranscoRule {
    std::uint32_t id = 0;
    std::uint32_t priority = 0;
    std::string find;
    std::string replace;
    std::optional<std::string> column_filter;
    bool whole_cell = false;
    std::string description;
    std::string key;
    std::string parent_key;
    bool enabled = true;

    friend bool operator==(const TranscoRule&, const TranscoRule&) = default;
};

// A named, numbered list of rules, in run order.
struct MappingSet {
    std::uint32_t id = 0;
    std::string name;
    std::vector<TranscoRule> rules;

    friend bool operator==(const MappingSet&, const MappingSet&) = default;
};

// The CSV data of one business object of a task.
struct BusinessObjectCsv {
    std::string bo_code;
    std::optional<ByteString> csv_raw;
    std::optional<std::vector<std::string>> csv_headers;
    std::optional<CsvRows> csv_rows;
    std::optional<CsvRows> csv_rows_raw;
    std::optional<CellOriginals> row_originals;
    std::optional<CellTraces> rule_trace;
    bool has_transcoded_data = false;
    bool has_csv_data = false;
    std::optional<RowTicks> row_visible;
    std::optional<std::vector<float>> column_widths;
    std::optional<RowSources> row_source_indices;
    std::optional<std::vector<std::uint32_t>> enabled_mapping_set_ids;

    friend bool operator==(const BusinessObjectCsv&, const BusinessObjectCsv&) = default;
};

// One setup task of a project.
struct TaskState {
    std::string task_code;
    std::string task_name;
    bool selected = false;
    std::optional<std::string> export_date;
    ImportStatus import_status;
    std::optional<ByteString> csv_raw;
    std::optional<std::vector<std::string>> csv_headers;
    std::optional<CsvRows> csv_rows;
    std::optional<CsvRows> csv_rows_raw;
    std::optional<CellOriginals> row_originals;
    std::optional<CellTraces> rule_trace;
    bool has_transcoded_data = false;
    bool has_csv_data = false;
    std::optional<std::string> module;
    std::optional<std::string> functional_area_code;
    std::vector<BusinessObjectCsv> business_objects;
    LoadStatus load_status;
    std::optional<std::string> loaded_at;
    bool hidden = false;
    std::optional<std::uint32_t> sequence;
    std::optional<std::string> source_env_url;
    std::optional<std::string> dest_env_url;
    std::optional<std::string> import_date;
    // Held as read; 0, 1, 2 are the ImportLogSeverity values.
    std::optional<std::uint8_t> import_log_severity;
    std::optional<std::vector<std::uint32_t>> enabled_mapping_set_ids;
    std::optional<RowTicks> row_visible;
    std::optional<std::vector<float>> column_widths;
    std::optional<RowSources> row_source_indices;
    bool is_setup_doc = false;
    std::optional<bool> csv_exportable;
    // Oracle's ProcessId of the task's import, kept until its outcome, log and reports are saved:
    // with `Importing` or `Unconfirmed` the import is watched again at the next start, with
    // `Imported` its log and reports are fetched again.
    std::optional<std::int64_t> import_process_id;
    // Local time at which the import POST was about to be sent, saved before it goes out; cleared
    // with the upload's outcome. A task left Importing with it and no ProcessId may have an import
    // running on Oracle.
    std::optional<std::string> import_sent_at;

    friend bool operator==(const TaskState&, const TaskState&) = default;
};

// A task CSV export started in Oracle and not yet collected.
struct TaskExportState {
    std::string task_code;
    std::optional<std::string> functional_area_code;
    std::int64_t process_id = 0;
    std::string dl_url;
    std::string started_at;

    friend bool operator==(const TaskExportState&, const TaskExportState&) = default;
};

// An offering CSV export started in Oracle and not yet collected. `StartedBy` keeps the exports
// of the offering downloads and those of a task discovery distinct types: they are read by
// different rules and kept in different lists.
template <class StartedBy>
struct OfferingExport {
    std::string offering_code;
    std::optional<std::string> functional_area_code;
    std::int64_t process_id = 0;
    std::string dl_url;
    std::string started_at;

    friend bool operator==(const OfferingExport&, const OfferingExport&) = default;
};

// Started by the offering downloads.
using OfferingExportState = OfferingExport<struct OfferingDownloadExport>;
// Started by a task discovery.
using DiscoveryExportState = OfferingExport<struct DiscoveryExport>;

// An offering row of Oracle's `features` resource. Member names are Oracle's.
struct Offering {
    std::string FeatureCode;
    std::string FeatureName;
    std::optional<std::string> FeatureDescription;
    std::optional<std::string> EnabledFlag;
    std::optional<std::string> FunctionalAreaCode;

    friend bool operator==(const Offering&, const Offering&) = default;
};

// A functional-area row of Oracle's `features` resource.
struct FunctionalArea {
    std::string FeatureCode;
    std::optional<std::string> FeatureName;
    std::optional<std::string> ParentFeatureCode;
    std::optional<std::string> EnabledFlag;

    friend bool operator==(const FunctionalArea&, const FunctionalArea&) = default;
};

// One migration project.
struct Project {
    std::uint32_t id = 0;
    std::string name;
    std::optional<std::uint32_t> source_connection_id;
    std::optional<std::uint32_t> dest_connection_id;
    std::vector<TaskState> task_states;
    // Rule list of projects from before mapping sets; read only through
    // effective_mapping_sets().
    std::vector<TranscoRule> transcoding_rules;
    std::vector<Offering> offerings;
    std::vector<FunctionalArea> functional_areas;
    std::string created_at;
    std::string updated_at;
    std::optional<std::string> export_folder;
    std::optional<std::string> import_folder;
    std::vector<OfferingExportState> offering_exports_in_progress;
    std::vector<TaskExportState> task_exports_in_progress;
    bool data_load_in_progress = false;
    bool task_list_provisional = false;
    std::vector<DiscoveryExportState> discovery_exports_in_progress;
    std::unordered_map<std::string, std::vector<std::string>> discovery_done;
    std::vector<MappingSet> mapping_sets;
    bool transcoding_stale = false;
    bool show_only_parameterized = false;
    bool show_hidden_tasks = false;
    bool show_only_mapped = false;
    std::unordered_set<std::string> setup_doc_tasks;
    bool is_setup_doc = false;
    // Bumped wherever task_states is replaced or gains or loses a task; the task list's sorted
    // index keys on it.
    Revision tasks_revision;

    friend bool operator==(const Project&, const Project&) = default;
};

// The project's task with that code; null when it has none.
TaskState* find_task(Project& project, std::string_view task_code);
const TaskState* find_task(const Project& project, std::string_view task_code);
// The same for a project that may be missing (null then).
TaskState* find_task(Project* project, std::string_view task_code);
const TaskState* find_task(const Project* project, std::string_view task_code);

}  // namespace tolvane
