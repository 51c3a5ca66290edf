/*
 * Gives tests one shared, ordered list of strings, kept as a single object however many sources
 * include it.
 */
#pragma once
// The top-level keys of the settings file, in the order they are written.
#include <string>
#include <vector>

namespace tolvane::testing {

// A vector keeps the order, which a set would lose, so a new key belongs at the position where it
// is written, not simply at the end.
inline const std::vector<std::string> kSettingsFileKeys = {
    "connections",
    "connection_id_counter",
    "source_connection_id",
    "destination_connection_id",
    "language",
    "log_level",
    "bulk_import_concurrency",
    "developer_mode",
    "default_file_path",
    "global_proxy",
    "last_active_tab",
    "last_opened_tab",
    "excel_list_separator",
    "refresh_dff",
    "hidden_tabs",
    "api_language",
    "theme",
    "projects",
    "project_id_counter",
    "mapping_set_id_counter",
    "mapping_rule_id_counter",
    "task_name_cache",
    "env_task_cache",
    "logo_path",
    "setup_doc_color_primary",
    "setup_doc_color_secondary",
    "setup_doc_color_header",
};

}  // namespace tolvane::testing
