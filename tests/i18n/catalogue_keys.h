/*
 * Holds two compile-time tables of dotted text keys and no functions: the full ordered list, and a
 * smaller list of keys whose French wording may equal the English. Each entry of the smaller table
 * also stands in the larger one, so renaming or removing a key there means changing both. The
 * views point at string literals, which live as long as the program, so entries can be kept or
 * passed on without copying and are ready before any run-time initialisation. Being inline
 * constexpr, each table is one object shared by the sources that include the header.
 */
#pragma once
// Every catalogue key, in catalogue order. Both catalogues must hold exactly these.
#include <array>
#include <string_view>

namespace tolvane::test {

// The element type is spelled out because literals of different lengths give to_array no common
// type to deduce; the array size follows from the list, so adding a key needs no count. Keys of a
// section stand together, and the section is the part before the first dot: "project.status.error"
// belongs to "project". A text that depends on a count takes two neighbouring entries, as
// "logs.entries.one" and "logs.entries.other", while t_count is given just "logs.entries". Keep
// the comma after every entry: without it, "status.source" and "status.dest" would join into
// "status.sourcestatus.dest", still compile, and leave the array one shorter.
inline constexpr auto kCatalogueKeys = std::to_array<std::string_view>({
    // tabs
    "tabs.connections", "tabs.projects", "tabs.settings", "tabs.logs",
    // main
    "main.title", "main.no_connection", "main.not_assigned", "main.assigned", "main.not_connected",
    "main.connected",
    // connection
    "connection.source_label", "connection.dest_label", "connection.download_from",
    "connection.upload_to", "connection.url", "connection.name", "connection.username",
    "connection.password", "connection.auth_method", "connection.auth_basic",
    "connection.auth_oauth2", "connection.auth_sso", "connection.test_button",
    "connection.save_button", "connection.update", "connection.cancel", "connection.connect",
    "connection.disconnect", "connection.swap", "connection.manage", "connection.new",
    "connection.edit", "connection.delete", "connection.delete_confirm",
    "connection.show_password", "connection.hide_password", "connection.test_success",
    "connection.test_failure", "connection.testing", "connection.no_connections",
    "connection.select_connection", "connection.new_connection", "connection.edit_title",
    "connection.saved_list", "connection.saved", "connection.deleted", "connection.name_duplicate",
    "connection.err_auth_failed", "connection.err_timeout", "connection.err_unreachable",
    "connection.err_url_invalid", "connection.err_url_scheme", "connection.err_url_user_info",
    // settings
    "settings.upload_section", "settings.doc_section", "settings.api_language_hint",
    "settings.proxy_hint", "settings.default_path_hint", "settings.bulk_import_concurrency",
    "settings.bulk_import_concurrency_hint", "settings.bulk_import_sequential",
    "settings.bulk_import_parallel_warning", "settings.title", "settings.language_section",
    "settings.advanced_section", "settings.language", "settings.theme", "settings.theme_dark",
    "settings.theme_light", "settings.english", "settings.french", "settings.log_level",
    "settings.developer_mode", "settings.on", "settings.off", "settings.proxy_section",
    "settings.proxy_enabled", "settings.proxy_address", "settings.proxy_port",
    "settings.proxy_username", "settings.proxy_password", "settings.default_path",
    "settings.browse", "settings.save_settings", "settings.settings_saved",
    "settings.excel_separator", "settings.api_language", "settings.logo_setting",
    "settings.pick_logo", "settings.clear_logo", "settings.no_logo", "settings.doc_colors",
    "settings.doc_color_primary", "settings.doc_color_secondary", "settings.doc_color_header",
    "settings.doc_colors_reset",
    // task
    "task.phase_description", "task.upload_may_be_running", "task.upload_results_pending", "task.upload_again_title", "task.upload_again_confirm", "task.upload_again",
    // project
    "project.title", "project.dashboard", "project.tasks", "project.mappings", "project.new",
    "project.create", "project.delete", "project.name", "project.source", "project.destination",
    "project.task_count", "project.duplicate", "project.duplicated", "project.copy_name",
    "project.setup_doc_source_locked", "project.setup_doc_source_locked_tip", "project.exported",
    "project.imported", "project.errors", "project.has_transco", "project.updated", "project.back",
    "project.load_tasks", "project.export_selected", "project.import_all", "project.no_tasks",
    "project.no_projects", "project.no_csv_data", "project.csv_preview", "project.transco_rules",
    "project.add_rule", "project.edit_rule", "project.save_rule", "project.no_rules",
    "project.rule_find", "project.rule_replace", "project.rule_column", "project.add",
    "project.open_excel", "project.created", "project.status.not_exported",
    "project.status.exporting", "project.status.exported", "project.status.importing",
    "project.status.imported", "project.status.error", "project.filter_name",
    "project.only_parameterized", "project.delete_task", "project.reload_task",
    "project.delete_module_tasks", "project.all_modules", "project.select_all",
    "project.deselect_all", "project.delete_selected", "project.load_all", "project.hide_task",
    "project.restore_task", "project.show_hidden", "project.only_mapped", "project.import_task",
    "project.upload_no_destination", "project.upload_importing", "project.upload_nothing_mapped",
    "project.toggle_setup_doc", "project.add_selected_setup_doc",
    "project.add_selected_setup_doc_hint", "project.added_n_to_setup_doc.one", "project.added_n_to_setup_doc.other", "project.in_setup_doc",
    "project.in_doc_col", "project.add_set", "project.rename_set", "project.delete_set",
    "project.duplicate_set", "project.edit_btn", "project.del_btn", "project.mapping_set",
    "project.rules", "project.set_name", "project.dashboard_title", "project.import_project",
    "project.project_imported", "project.import_failed", "project.import_running", "project.back_short",
    "project.export_project", "project.project_exported", "project.export_failed",
    "project.confirm_delete_title", "project.delete_project_confirm", "project.cannot_undo",
    "project.project_deleted",
    // module
    "module.suppliers", "module.purchase_orders", "module.purchase_requisitions",
    "module.procurement_agents", "module.receipts", "module.agreements", "module.content_zones",
    "module.ap_invoices", "module.payments", "module.invoice_holds", "module.ar_invoices",
    "module.ar_receipts", "module.ar_receipt_applications", "module.sales_orders",
    "module.price_lists", "module.finance", "module.plm", "module.ppm", "module.scm", "module.hcm",
    "module.customers", "module.admin", "module.sql",
    // status
    "status.source", "status.dest",
    // logs
    "logs.title", "logs.clear", "logs.export", "logs.filter", "logs.exported_to", "logs.entries.one", "logs.entries.other",
    // setup_doc
    "setup_doc.generate", "setup_doc.generate_hint", "setup_doc.load", "setup_doc.save_title",
    "setup_doc.load_title", "setup_doc.export_success", "setup_doc.export_failed",
    "setup_doc.import_success", "setup_doc.import_failed", "setup_doc.export_running", "setup_doc.no_selection",
    // common
    "common.close", "common.none",
    // dashboard
    "dashboard.download_offerings", "dashboard.download_offerings_hint",
    "dashboard.upload_to_dest", "dashboard.upload_to_dest_hint", "dashboard.no_eligible_tasks", "dashboard.bulk_import_queued.one", "dashboard.bulk_import_queued.other", "dashboard.load_tasks_per_task",
    "dashboard.load_tasks_per_task_hint", "dashboard.download_offerings_first", "dashboard.discovery_running",
    "dashboard.cancelling_download", "dashboard.loading", "dashboard.discovering", "dashboard.tasks_found.one", "dashboard.tasks_found.other",
    "dashboard.offerings_word", "dashboard.offerings", "dashboard.functional_areas",
    "dashboard.total_tasks", "dashboard.downloaded", "dashboard.mapped", "dashboard.uploaded",
    "dashboard.hidden", "dashboard.may_be_running", "dashboard.tile_hint", "dashboard.import_progress",
    "dashboard.import_results", "dashboard.skipped", "dashboard.log_btn",
    "dashboard.view_import_log", "dashboard.open_exports_folder", "dashboard.created",
    // task_list
    "task_list.oracle_search_failed", "task_list.loading_wait", "task_list.oracle_search_hint",
    "task_list.hide_selected_hint", "task_list.show_btn", "task_list.show_selected_hint", "task_list.hidden_n_tasks.one", "task_list.hidden_n_tasks.other", "task_list.shown_n_tasks.one", "task_list.shown_n_tasks.other", "task_list.load_missing",
    "task_list.load_missing_hint", "task_list.reload_all", "task_list.reload_all_hint",
    "task_list.rescan_mappings", "task_list.rescan_mappings_hint", "task_list.stop_btn",
    "task_list.stop_hint", "task_list.col_task", "task_list.col_uploaded",
    "task_list.col_downloaded", "task_list.status_downloading", "task_list.status_download_error",
    "task_list.status_downloaded", "task_list.status_uploading", "task_list.status_uploaded",
    "task_list.status_upload_failed", "task_list.status_may_be_running", "task_list.open_full_message",
    "task_list.show_import_status", "task_list.no_import_log", "task_list.search_title",
    "task_list.search_no_results", "task_list.in_list", "task_list.add_download",
    "task_list.add_download_hint", "task_list.other_module",
    // editor
    "editor.back_hint", "editor.task_title", "editor.add_to_setup_doc", "editor.upload_btn", "editor.upload_sending", "editor.upload_watching",
    "editor.target_btn", "editor.target_hint", "editor.source_hint", "editor.loading_task_data",
    "editor.no_bo_data", "editor.business_object", "editor.n_with_data", "editor.compare_diff",
    "editor.sets_menu", "editor.all_mapping_sets", "editor.sets_hint", "editor.bo_sets_menu",
    "editor.bo_sets_hint", "editor.sets_inherit", "editor.sets_diverged.one", "editor.sets_diverged.other", "editor.sets_realign",
    "editor.sets_realign_hint", "editor.sets_setup_doc_locked", "editor.add_row",
    "editor.duplicate", "editor.delete_rows_hint", "editor.undo", "editor.undo_hint",
    "editor.loading_csvs_from_disk", "editor.tasks_found", "editor.loading_data",
    "editor.no_data_to_edit", "editor.all_columns", "editor.filter_value_hint", "editor.rows_word",
    "editor.check_filtered_hint", "editor.check_filtered_wait", "editor.revert_hint", "editor.tip_value", "editor.tip_orig",
    "editor.tip_manual_edit", "editor.computing", "editor.edited_copy_failed", "editor.grid_rows", "editor.grid_cols",
    "editor.grid_selected_rows", "editor.grid_selected_cols",
    // diff
    "diff.no_data_to_compare", "diff.no_differences", "diff.setup_doc_inject_hint", "diff.transco",
    "diff.manual", "diff.added", "diff.deleted", "diff.status_col", "diff.all_rows_match", "diff.total_changes.one", "diff.total_changes.other", "diff.mapping_sets_n.one", "diff.mapping_sets_n.other", "diff.show_deleted.one", "diff.show_deleted.other", "diff.before", "diff.after",
    "diff.mapped", "diff.tip_deleted_mapped", "diff.tip_deleted_edited", "diff.tip_new",
    // import_log
    "import_log.success", "import_log.completed_warnings", "import_log.completed_errors",
    "import_log.processed", "import_log.failed", "import_log.warnings_word",
    "import_log.no_detail", "import_log.row_errors", "import_log.skipped_rows",
    "import_log.source_report", "import_log.source_log", "import_log.open_raw_log",
    "import_log.open_raw_log_hint", "import_log.summary_report", "import_log.summary_report_hint",
    "import_log.detailed_report", "import_log.detailed_report_hint",
    // mappings
    "mappings.export_excel", "mappings.export_excel_hint", "mappings.import_excel",
    "mappings.import_excel_hint", "mappings.copy_word", "mappings.tree_view",
    "mappings.tree_view_hint", "mappings.col_hint", "mappings.desc_hint", "mappings.key_hint",
    "mappings.parent_hint", "mappings.whole_cell_hint", "mappings.key_field_hint",
    "mappings.parent_field_hint", "mappings.parent_applies", "mappings.key_badge_hint",
    "mappings.off_badge", "mappings.disabled_badge", "mappings.no_sets_to_export",
    "mappings.export_title", "mappings.exported_n.one", "mappings.exported_n.other", "mappings.export_failed",
    "mappings.import_title", "mappings.imported_n.one", "mappings.imported_n.other", "mappings.import_failed",
    "mappings.description_label", "mappings.description_hint", "mappings.whole_cell_label",
    "mappings.whole_cell_long_hint", "mappings.key_label", "mappings.parent_label",
    "mappings.no_parent_options",
});

// Keys whose French text is the English wording because French uses it too (trade words, codes,
// names). Any other French text equal to its English one was left untranslated.
inline constexpr auto kSameInBothLanguages = std::to_array<std::string_view>({
    "tabs.logs", "main.title", "connection.source_label", "connection.dest_label", "connection.url",
    "connection.auth_basic", "connection.auth_oauth2", "connection.auth_sso", "settings.english",
    "settings.french", "settings.proxy_section", "settings.proxy_port", "project.mappings", "project.source",
    "project.destination", "module.finance", "module.plm", "module.ppm", "module.scm", "module.hcm", "module.sql",
    "status.source", "dashboard.log_btn", "diff.transco", "mappings.col_hint", "mappings.desc_hint",
    "mappings.parent_hint",
});

}  // namespace tolvane::test
