#include "settings/app_settings.h"

#include "project/records/records_json.h"
#include "settings/connection_json.h"
#include "util/json_record.h"

namespace tolvane {
namespace {

struct ProjectCodec {
    using type = Project;
    static bool read(json::Reader& r, type& v) { return deserialize_project(r, v); }
    static void write(json::Writer& w, const type& v) { serialize_project(v, w); }
};

using json::defaulted;

const json::RecordSpec<AppSettings>& app_settings_spec() {
    // Every field may be left out; the mapping counters then read as 0, unlike the default record.
    static const json::RecordSpec<AppSettings> spec(
        "AppSettings",
        {
            defaulted<&AppSettings::connections>("connections"),
            defaulted<&AppSettings::connection_id_counter>("connection_id_counter"),
            defaulted<&AppSettings::source_connection_id>("source_connection_id"),
            defaulted<&AppSettings::destination_connection_id>("destination_connection_id"),
            defaulted<&AppSettings::language>("language", "English"),
            defaulted<&AppSettings::log_level>("log_level"),
            defaulted<&AppSettings::bulk_import_concurrency>("bulk_import_concurrency", 1),
            defaulted<&AppSettings::developer_mode>("developer_mode"),
            defaulted<&AppSettings::default_file_path>("default_file_path"),
            defaulted<&AppSettings::global_proxy>("global_proxy"),
            defaulted<&AppSettings::last_active_tab>("last_active_tab"),
            defaulted<&AppSettings::last_opened_tab>("last_opened_tab"),
            defaulted<&AppSettings::excel_list_separator>("excel_list_separator"),
            defaulted<&AppSettings::refresh_dff>("refresh_dff"),
            defaulted<&AppSettings::hidden_tabs>("hidden_tabs"),
            defaulted<&AppSettings::api_language>("api_language"),
            defaulted<&AppSettings::theme>("theme", "dark"),
            defaulted<&AppSettings::projects, json::List<ProjectCodec>>("projects"),
            defaulted<&AppSettings::project_id_counter>("project_id_counter"),
            defaulted<&AppSettings::mapping_set_id_counter>("mapping_set_id_counter", 0),
            defaulted<&AppSettings::mapping_rule_id_counter>("mapping_rule_id_counter", 0),
            defaulted<&AppSettings::task_name_cache>("task_name_cache"),
            defaulted<&AppSettings::env_task_cache>("env_task_cache"),
            defaulted<&AppSettings::logo_path>("logo_path"),
            defaulted<&AppSettings::setup_doc_color_primary>("setup_doc_color_primary", "1F3864"),
            defaulted<&AppSettings::setup_doc_color_secondary>("setup_doc_color_secondary", "2E5395"),
            defaulted<&AppSettings::setup_doc_color_header>("setup_doc_color_header", "D9E1F2"),
        });
    return spec;
}

}  // namespace

std::optional<std::size_t> app_settings_field_index(std::string_view key) {
    int i = app_settings_spec().find(key);
    if (i < 0) return std::nullopt;
    return static_cast<std::size_t>(i);
}

bool read_app_settings(json::Reader& reader, AppSettings& out) {
    return json::read_record(reader, app_settings_spec(), out);
}

Result<AppSettings, json::Error> deserialize_app_settings(std::string_view text, json::InputKind kind) {
    return json::read_document<AppSettings>(text, kind, read_app_settings);
}

void serialize_app_settings(const AppSettings& settings, json::Writer& writer) {
    json::write_record(writer, app_settings_spec(), settings);
}

std::string app_settings_to_json(const AppSettings& settings) {
    json::Writer writer(json::Writer::Style::Indented);
    serialize_app_settings(settings, writer);
    return writer.take();
}

}  // namespace tolvane
