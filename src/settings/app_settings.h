#pragma once
// The settings record: everything kept between runs apart from the project folders. Field order
// is the order of the keys in the file and of the positional JSON form (positions 0 to 26).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "project/records/records.h"
#include "settings/connection.h"
#include "util/json_reader.h"
#include "util/json_writer.h"
#include "util/result.h"

namespace tolvane {

// A value-initialised AppSettings is the default record (used when there is no usable file).
// A key missing from the file takes the same value, except the two mapping counters, which
// then read as 0.
struct AppSettings {
    std::vector<Connection> connections;
    std::uint32_t connection_id_counter = 0;
    std::optional<std::uint32_t> source_connection_id;
    std::optional<std::uint32_t> destination_connection_id;
    std::string language = "English";
    std::uint32_t log_level = 0;
    std::uint32_t bulk_import_concurrency = 1;  // stored as given; the queue clamps to 1..20
    bool developer_mode = false;
    std::optional<std::string> default_file_path;
    std::optional<ProxyConfig> global_proxy;
    std::optional<std::string> last_active_tab;
    std::optional<std::string> last_opened_tab;
    std::optional<std::string> excel_list_separator;
    bool refresh_dff = false;
    std::vector<std::string> hidden_tabs;
    std::optional<std::string> api_language;
    std::string theme = "dark";
    std::vector<Project> projects;
    std::uint32_t project_id_counter = 0;
    std::uint32_t mapping_set_id_counter = 10;
    std::uint32_t mapping_rule_id_counter = 100;
    // task code -> API language -> task name
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> task_name_cache;
    // lower-case host of an environment's URL -> tasks last found there
    std::unordered_map<std::string, std::vector<CachedEnvTask>> env_task_cache;
    std::optional<std::string> logo_path;
    std::string setup_doc_color_primary = "1F3864";
    std::string setup_doc_color_secondary = "2E5395";
    std::string setup_doc_color_header = "D9E1F2";
};

inline constexpr std::size_t kAppSettingsFieldCount = 27;

// Position 0 to 26 of the field whose key equals `key` byte for byte; none: skip the key.
std::optional<std::size_t> app_settings_field_index(std::string_view key);

// Reads one AppSettings at the reader's position ("struct AppSettings").
bool read_app_settings(json::Reader& reader, AppSettings& out);

// One whole document: the record, then only whitespace. `kind` Bytes also checks UTF-8.
Result<AppSettings, json::Error> deserialize_app_settings(std::string_view text,
                                                          json::InputKind kind = json::InputKind::Text);

// All 27 keys in declaration order; absent optional values as null.
void serialize_app_settings(const AppSettings& settings, json::Writer& writer);

// The settings file's content: the indenting form, no final line break.
std::string app_settings_to_json(const AppSettings& settings);

// The same with `projects` in place of settings.projects, each written without its table data
// (the form clone_projects gives), so that the projects need not be copied to be saved.
void serialize_app_settings(const AppSettings& settings, const std::vector<Project>& projects, json::Writer& writer);
std::string app_settings_to_json(const AppSettings& settings, const std::vector<Project>& projects);

}  // namespace tolvane
