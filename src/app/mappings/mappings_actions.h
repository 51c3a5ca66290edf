#pragma once
// What the Mappings view does, as plain functions over App: the mapping sets of the open
// project, their rules, the rule form, the set dialogs and the Excel exchange. The screen only
// draws and calls these. Every change to sets or rules ends in after_mapping_change.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "state/app.h"

namespace tolvane::app {

// A project with legacy rules and no set gets the set "Default" (next set id) holding them; the
// legacy list is emptied. True when it converted.
bool convert_legacy_rules(App& app, Project& project);

// One entry per set of the project, in order.
std::vector<MappingSetEntry> build_mapping_set_entries(const Project& project);

// The selected set of the open project, when both exist.
MappingSet* selected_mapping_set(App& app, std::uint32_t project_id);

// The user's Documents folder, or "." when there is none.
std::filesystem::path mappings_default_folder();
// "{}_mappings.xlsx" with every character of the name that is not a letter or digit as "_".
std::string mappings_file_name(const std::string& project_name);

// "Export Excel" and "Import Excel": a file dialog through App::desktop, then a job writes or
// reads the workbook (the Info status says so meanwhile); the outcome is a status set when the
// frame collects it. A cancelled dialog changes nothing and says nothing. While one of the two
// runs, another is refused with a Warning.
void export_mappings_excel(App& app, std::uint32_t project_id);
void import_mappings_excel(App& app, std::uint32_t project_id);

// The frame's collection: the status of a finished export; the sets of a finished import added
// to the project (ids numbered from the counters then, a set of the same name replaced), or its
// error.
void collect_mapping_workbook_jobs(App& app);

// --- Rule table ---

// What the rows of one frame asked for; carried out after the table is drawn.
struct RuleRowRequests {
    std::optional<std::uint32_t> delete_rule;
    std::optional<std::uint32_t> move_up;
    std::optional<std::uint32_t> move_down;
    bool changed = false;
    bool any() const { return delete_rule || move_up || move_down || changed; }
};

// The fields of one edit-mode row as typed.
struct RuleRowEdit {
    std::uint32_t rule_id = 0;
    std::string find, replace, column, description, key, parent_key;
    bool whole_cell = false;
};

// Edit-mode row: its checkbox (written at once) and its text fields (written back while the
// frame's changed flag is set). An empty column text clears the column filter.
void set_rule_enabled(App& app, std::uint32_t project_id, std::uint32_t set_id, std::uint32_t rule_id, bool enabled);
// A row with a text over its bound (text_bounds.h) is refused whole with an Error status.
void write_rule_row(App& app, std::uint32_t project_id, std::uint32_t set_id, const RuleRowEdit& row);
// Delete, then move up, then move down; any request (or a change) runs the follow-up without
// marking the project stale.
void apply_rule_row_requests(App& app, std::uint32_t project_id, std::uint32_t set_id, const RuleRowRequests& req);

// The edit-mode row's buttons.
void start_rules_edit(App& app);
void save_rules_edit(App& app, std::uint32_t project_id);
void cancel_rules_edit(App& app);

// The rule form's parent choices: (key, label) for every rule that has a key, in list order.
struct ParentRuleOption {
    std::string key;
    std::string label;
};
std::vector<ParentRuleOption> parent_rule_options(const std::vector<TranscoRule>& rules);

void open_rule_form(App& app);
// Every way of closing empties the form.
void close_rule_form(App& app);
// "Add": appends the form's rule to the selected set (when Find is not empty), then closes. A text
// over its bound (text_bounds.h) is refused with an Error status and the form stays open.
void add_rule_from_form(App& app, std::uint32_t project_id);

// --- Set actions ---

// A name over its bound (text_bounds.h) is refused with an Error status; the dialog stays.
void start_rename_set(App& app);
void confirm_rename_set(App& app, std::uint32_t project_id);
void cancel_rename_set(App& app);
void duplicate_selected_set(App& app, std::uint32_t project_id);
// Only with two sets or more.
void delete_selected_set(App& app, std::uint32_t project_id);

void open_add_set_dialog(App& app);
void close_add_set_dialog(App& app);
bool can_add_set(const App& app);
void add_set_from_dialog(App& app, std::uint32_t project_id);

// --- Tree view ---

// The rows of the rule tree: each rule's position and depth, roots in list order, each rule
// followed by its subtree, a child under the first rule with its parent key that is reached.
// Rules no root reaches (their own parent, or parents in a cycle) are listed as roots after the
// others, so that no rule is hidden.
struct RuleTreeRow {
    std::size_t position = 0;
    std::size_t depth = 0;
};
std::vector<RuleTreeRow> rule_tree_rows(const std::vector<TranscoRule>& rules);

}  // namespace tolvane::app
