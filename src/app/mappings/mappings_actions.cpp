/*
 * Edits a project's mapping sets and their find-and-replace rules, and moves the sets to and from
 * Excel workbooks. Projects, sets and rules are looked up by id for each action, so an id that no
 * longer exists changes no rule or set. Workbook transfers have two halves: a launcher asks for
 * the path and spawns a job that works without App, and a collect function later takes the result
 * from the job's slot and applies or reports it. New ids come from counters in App, which must
 * stay above the ids in use. Changes to rules go on to after_mapping_change, while renaming or
 * adding an empty set only marks the settings as dirty.
 */
#include "app/mappings/mappings_actions.h"

#include "app/file_jobs.h"
#include "app/job_launch.h"
#include "app/text_bounds.h"
#include "app/projects/workspace_actions.h"
#include "logger/logger.h"
#include "platform/paths.h"
#include "project/records/mapping_sets.h"
#include "project/records/project_ops.h"
#include "project/setup_doc/mapping_workbook.h"
#include "util/text.h"
#include "util/utf8.h"
#include "platform/files/utf8_path.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

namespace tolvane::app {
namespace {

// The pointer leads into project.mapping_sets, so adding or erasing a set can leave it dangling.
// Use it before such a change, or look the set up again.
MappingSet* find_set(Project& project, std::uint32_t set_id) {
    for (auto& set : project.mapping_sets) {
        if (set.id == set_id) return &set;
    }
    return nullptr;
}

MappingSet* find_set(App& app, std::uint32_t project_id, std::uint32_t set_id) {
    Project* project = app.find_project(project_id);
    return project != nullptr ? find_set(*project, set_id) : nullptr;
}

// Points into set.rules, with the same limit: adding, erasing or reordering rules can make it
// dangle or lead to another rule.
TranscoRule* find_rule(MappingSet& set, std::uint32_t rule_id) {
    for (auto& rule : set.rules) {
        if (rule.id == rule_id) return &rule;
    }
    return nullptr;
}

const platform::FileFilter kExcelFilter{"Excel", {"xlsx"}};

// The texts of a rule as typed, in the fields' order: each within kRuleTextMaxBytes, else the
// status names the first one too long.
bool rule_texts_within(App& app, const std::string& find, const std::string& replace, const std::string& column,
                       const std::string& description, const std::string& key, const std::string& parent_key) {
    return texts_within(app,
                        {{"common.input_find", find},
                         {"common.input_replace", replace},
                         {"common.input_column", column},
                         {"common.input_description", description},
                         {"common.input_key", key},
                         {"common.input_parent_key", parent_key}},
                        kRuleTextMaxBytes);
}

}  // namespace

bool convert_legacy_rules(App& app, Project& project) {
    // Converts only when old rules exist and no set does. A second call finds the rules gone and
    // returns false, so it is harmless to repeat.
    if (!project.mapping_sets.empty() || project.transcoding_rules.empty()) return false;
    // The same id the rules went by while they were read as the "Default" set, so that the tasks
    // and business objects that enabled that set by id keep it.
    const MappingSet legacy = effective_mapping_sets(project).front();
    MappingSet set;
    set.id = legacy.id;
    set.name = legacy.name;
    // Keeps the next new id clear of the converted one: with id 4, a counter of 3 becomes 5 and a
    // counter of 9 stays 9.
    app.mapping_set_id_counter = std::max(app.mapping_set_id_counter, legacy.id + 1);
    set.rules = std::move(project.transcoding_rules);
    // A vector that was moved from has no guaranteed content; clearing it makes sure that the old
    // rules do not remain beside the new set.
    project.transcoding_rules.clear();
    project.mapping_sets.push_back(std::move(set));
    app.settings_dirty = true;
    return true;
}

std::vector<MappingSetEntry> build_mapping_set_entries(const Project& project) {
    std::vector<MappingSetEntry> entries;
    entries.reserve(project.mapping_sets.size());
    for (const auto& set : project.mapping_sets) entries.push_back({set.id, set.name});
    return entries;
}

// The stored selection may name a set that has since been removed; that gives null and not some
// other set, so callers must check.
MappingSet* selected_mapping_set(App& app, std::uint32_t project_id) {
    const auto& selected = app.views.mappings_view.selected_mapping_set;
    return selected ? find_set(app, project_id, *selected) : nullptr;
}

std::filesystem::path mappings_default_folder() {
    if (auto docs = platform::documents_dir()) return *docs;
    return ".";
}

std::string mappings_file_name(const std::string& project_name) {
    return fmt::format("{}_mappings.xlsx", text::letters_and_digits(project_name));
}

namespace {

// Export and import share one place: either one blocks both until its result is collected. The
// warning is shown here, so a caller only has to return.
bool mapping_workbook_busy(App& app) {
    if (!app.jobs.file_jobs.mapping_export && !app.jobs.file_jobs.mapping_import) return false;
    app.set_status(app.i18n.t("mappings.excel_busy"), StatusKind::Warning);
    return true;
}

}  // namespace

void export_mappings_excel(App& app, std::uint32_t project_id) {
    const Project* project = app.find_project(project_id);
    if (project == nullptr) return;
    // Asked before the file dialog opens, so the user does not choose a path for an export that
    // cannot start.
    if (mapping_workbook_busy(app)) return;
    // A copy for the job, which runs while the user may go on editing the project's own sets.
    std::vector<MappingSet> sets = project->mapping_sets;
    const std::string proposed = mappings_file_name(project->name);
    if (sets.empty()) {
        app.set_status(app.i18n.t("mappings.no_sets_to_export"), StatusKind::Info);
        return;
    }
    const auto path = app.desktop->save_file(platform::SaveFileRequest{
        app.i18n.t("mappings.export_title"), mappings_default_folder(), proposed, kExcelFilter});
    // No path means that no file was chosen, so nothing starts and the status stays as it was.
    if (!path) return;
    auto slot = tasks::make_job_slot<std::size_t>();
    app.runtime->spawn_blocking(
        [slot, path = *path, sets = std::move(sets), journal = pending_writes_journal()](std::stop_token) {
            run_file_job(*slot, "write the mapping workbook", [&] {
                // Declared outside the inner block because `pending` must end with the write,
                // before the result reaches the slot and can be reported, while the error text is
                // still needed after it.
                std::string error;
                {
                    const PendingWrite pending(journal, path);  // a kill mid-write leaves nothing at the next start
                    error = mapping_workbook::export_mapping_sets_xlsx(path, sets);
                }
                if (error.empty()) {
                    slot->put_value(sets.size());
                } else {
                    slot->put_error(error);
                }
            });
        });
    // From here on mapping_workbook_busy sees the export; collect_mapping_export clears it again.
    app.jobs.file_jobs.mapping_export = MappingExportJob{std::move(slot)};
    app.set_status(app.i18n.t("mappings.exporting"), StatusKind::Info);
}

void import_mappings_excel(App& app, std::uint32_t project_id) {
    if (mapping_workbook_busy(app)) return;
    const auto path = app.desktop->open_file(
        platform::OpenFileRequest{app.i18n.t("mappings.import_title"), mappings_default_folder(), kExcelFilter});
    if (!path) return;
    auto slot = tasks::make_job_slot<MappingImportRead>();
    app.runtime->spawn_blocking([slot, path = *path](std::stop_token) {
        run_file_job(*slot, "read the mapping workbook", [&] {
            // Numbered from 0 here; the frame numbers them from the counters as it adds them.
            std::uint32_t set_counter = 0;
            std::uint32_t rule_counter = 0;
            auto imported = mapping_workbook::import_mapping_sets_xlsx(path, set_counter, rule_counter);
            // A refusal travels as a value and not as an error, because its text has to be
            // translated with App's i18n, which the job does not have. The log gets the plain
            // error text. Other errors go through put_error, and only a clean read delivers sets.
            if (imported.refusal) {
                LOG_WARN("tolvane_setup::app", "Mapping workbook {} refused: {}", platform::path_to_utf8(path),
                         imported.error);
                slot->put_value(MappingImportRead{{}, std::move(imported.refusal)});
            } else if (!imported.error.empty()) {
                slot->put_error(std::move(imported.error));
            } else {
                slot->put_value(MappingImportRead{std::move(imported.sets), std::nullopt});
            }
        });
    });
    // Keeps the project's id and not a pointer, since the project can be removed or moved in
    // memory while the workbook is read. The project is looked up again when the result is
    // collected.
    app.jobs.file_jobs.mapping_import = MappingImportJob{std::move(slot), project_id};
    app.set_status(app.i18n.t("mappings.importing"), StatusKind::Info);
}

namespace {

void collect_mapping_export(App& app) {
    if (!app.jobs.file_jobs.mapping_export) return;
    auto outcome = app.jobs.file_jobs.mapping_export->slot->take();
    // No outcome yet: the job stays in place and is asked again on a later call.
    if (!outcome) return;
    // Frees the place on success and failure alike, so that the next export or import can start.
    // `outcome` is held separately and stays usable.
    app.jobs.file_jobs.mapping_export.reset();
    if (outcome->has_value()) {
        app.set_status(app.i18n.t_count("mappings.exported_n", outcome->value()), StatusKind::Success);
    } else {
        app.set_status(app.i18n.labelled(app.i18n.t("mappings.export_failed"), outcome->error()), StatusKind::Error);
    }
}

void collect_mapping_import(App& app) {
    if (!app.jobs.file_jobs.mapping_import) return;
    auto outcome = app.jobs.file_jobs.mapping_import->slot->take();
    if (!outcome) return;
    // Copied now because the reset below destroys the job that holds it.
    const std::uint32_t project_id = app.jobs.file_jobs.mapping_import->project_id;
    app.jobs.file_jobs.mapping_import.reset();
    if (!outcome->has_value()) {
        app.set_status(app.i18n.labelled(app.i18n.t("mappings.import_failed"), outcome->error()), StatusKind::Error);
        return;
    }
    if (const auto& refusal = outcome->value().refusal) {
        app.set_status(app.i18n.labelled(app.i18n.t("mappings.import_failed"), file_refusal_text(app.i18n, *refusal)),
                       StatusKind::Error);
        return;
    }
    Project* project = app.find_project(project_id);
    // The project was removed while the file was read, so the imported sets are dropped without a
    // message and no ids are used up.
    if (project == nullptr) return;
    std::vector<MappingSet> imported = std::move(outcome->value().sets);
    // Ids in workbook order, each set's rules before the set, from the counters as they are now.
    for (MappingSet& set : imported) {
        // With the rule counter at 20 and the set counter at 5, a workbook of two sets with two
        // rules and one rule gets rules 20 and 21 in set 5 and rule 22 in set 6. The counters end
        // at 23 and 7.
        for (TranscoRule& rule : set.rules) rule.id = app.mapping_rule_id_counter++;
        set.id = app.mapping_set_id_counter++;
    }
    // Taken before the merge, which moves the list away. The message therefore counts the sets
    // read from the workbook, however they were merged.
    const std::size_t count = imported.size();
    mapping_workbook::merge_imported_mapping_sets(project->mapping_sets, std::move(imported));
    // The merge may change which sets the project has, so the earlier selection is not carried
    // over.
    app.views.mappings_view.selected_mapping_set.reset();
    after_mapping_change(app, project_id, true);
    app.set_status(app.i18n.t_count("mappings.imported_n", count), StatusKind::Success);
}

}  // namespace

void collect_mapping_workbook_jobs(App& app) {
    collect_mapping_export(app);
    collect_mapping_import(app);
}

// Changes the rule in memory only, without marking the settings or starting the follow-up;
// save_rules_edit does that once for the whole edit.
void set_rule_enabled(App& app, std::uint32_t project_id, std::uint32_t set_id, std::uint32_t rule_id, bool enabled) {
    if (MappingSet* set = find_set(app, project_id, set_id)) {
        if (TranscoRule* rule = find_rule(*set, rule_id)) rule->enabled = enabled;
    }
}

void write_rule_row(App& app, std::uint32_t project_id, std::uint32_t set_id, const RuleRowEdit& row) {
    MappingSet* set = find_set(app, project_id, set_id);
    if (set == nullptr) return;
    TranscoRule* rule = find_rule(*set, row.rule_id);
    if (rule == nullptr) return;
    // All six texts are checked before the first assignment, so a row is taken over completely or
    // not at all.
    if (!rule_texts_within(app, row.find, row.replace, row.column, row.description, row.key, row.parent_key)) return;
    rule->find = row.find;
    rule->replace = row.replace;
    rule->description = row.description;
    rule->key = row.key;
    rule->parent_key = row.parent_key;
    rule->whole_cell = row.whole_cell;
    // An empty column means that the rule has no column filter, and is stored as none and not as a
    // filter with an empty name.
    if (row.column.empty()) {
        rule->column_filter.reset();
    } else {
        rule->column_filter = row.column;
    }
}

void apply_rule_row_requests(App& app, std::uint32_t project_id, std::uint32_t set_id, const RuleRowRequests& req) {
    if (MappingSet* set = find_set(app, project_id, set_id)) {
        // The requests are carried out in a fixed order, deletion first, so a move works on the
        // list as the deletion left it.
        if (req.delete_rule) delete_rule(set->rules, *req.delete_rule);
        if (req.move_up) move_rule_up(set->rules, *req.move_up);
        if (req.move_down) move_rule_down(set->rules, *req.move_down);
    }
    // One follow-up covers all the requests of the call. It depends only on whether something was
    // asked for, so it also runs when the set is gone.
    if (req.any()) after_mapping_change(app, project_id, false);
}

void start_rules_edit(App& app) { app.views.mappings_view.rules_edit_mode = true; }

// The follow-up that write_rule_row and set_rule_enabled leave out happens here, after the edit
// mode has ended.
void save_rules_edit(App& app, std::uint32_t project_id) {
    app.views.mappings_view.rules_edit_mode = false;
    after_mapping_change(app, project_id, true);
}

void cancel_rules_edit(App& app) { app.views.mappings_view.rules_edit_mode = false; }

std::vector<ParentRuleOption> parent_rule_options(const std::vector<TranscoRule>& rules) {
    std::vector<ParentRuleOption> options;
    for (const auto& rule : rules) {
        // A parent is referred to by its key, so a rule without one cannot be offered. Key "K1"
        // with description "Cities" is shown as "K1 — Cities", and without a description as "K1".
        if (rule.key.empty()) continue;
        options.push_back(
            {rule.key, rule.description.empty() ? rule.key : fmt::format("{} — {}", rule.key, rule.description)});
    }
    return options;
}

namespace {

// Shows or hides the Add Rule form with its Find, Replace and Column fields empty.
void show_rule_form(App& app, bool shown) {
    auto& v = app.views.mappings_view;
    v.rule_form_open = shown;
    v.rule_form_find.clear();
    v.rule_form_replace.clear();
    v.rule_form_column.clear();
}

}  // namespace

void open_rule_form(App& app) { show_rule_form(app, true); }

// show_rule_form empties three fields; the other four are cleared here, so the form is blank when
// it opens again.
void close_rule_form(App& app) {
    show_rule_form(app, false);
    auto& v = app.views.mappings_view;
    v.rule_form_description.clear();
    v.rule_form_key.clear();
    v.rule_form_parent_key.clear();
    v.rule_form_whole_cell = false;
}

void add_rule_from_form(App& app, std::uint32_t project_id) {
    auto& v = app.views.mappings_view;
    MappingSet* set = selected_mapping_set(app, project_id);
    // A refused text keeps the form open with what was typed, so that it can be shortened.
    if (!rule_texts_within(app, v.rule_form_find, v.rule_form_replace, v.rule_form_column, v.rule_form_description,
                           v.rule_form_key, v.rule_form_parent_key))
        return;
    // With no selected set or an empty Find text no rule is added, yet the form still closes
    // below. Only a text that is too long keeps it open.
    if (set != nullptr && !v.rule_form_find.empty()) {
        TranscoRule rule;
        rule.find = v.rule_form_find;
        rule.replace = v.rule_form_replace;
        rule.description = v.rule_form_description;
        rule.key = v.rule_form_key;
        rule.parent_key = v.rule_form_parent_key;
        if (!v.rule_form_column.empty()) rule.column_filter = v.rule_form_column;
        rule.whole_cell = v.rule_form_whole_cell;
        rule.enabled = true;
        rule.id = app.mapping_rule_id_counter++;
        // The new rule goes after the highest priority in use, which need not be the last rule's:
        // priorities 1, 4, 2 give 5, and a set without rules gives 1. Existing priorities are not
        // changed.
        std::uint32_t top = 0;
        for (const auto& r : set->rules) top = std::max(top, r.priority);
        rule.priority = top + 1;
        set->rules.push_back(std::move(rule));
        after_mapping_change(app, project_id, true);
    }
    close_rule_form(app);
}

void start_rename_set(App& app) {
    auto& v = app.views.mappings_view;
    if (!v.selected_mapping_set) return;
    // The id is kept apart from the selection, so confirming renames the set the rename began
    // with, even if another one has been selected since.
    v.renaming_mapping_set = v.selected_mapping_set;
    // Emptied first, so that a name from an earlier rename does not show when the view's entries
    // lack this set.
    v.rename_set_text.clear();
    for (const auto& entry : v.mapping_set_entries) {
        if (entry.id == *v.selected_mapping_set) {
            v.rename_set_text = entry.name;
            break;
        }
    }
}

void confirm_rename_set(App& app, std::uint32_t project_id) {
    auto& v = app.views.mappings_view;
    // Returning before the reset below keeps the rename open with the typed text, so that it can
    // be shortened.
    if (!texts_within(app, {{"common.input_set_name", v.rename_set_text}}, kNameMaxBytes)) return;
    if (v.renaming_mapping_set) {
        if (MappingSet* set = find_set(app, project_id, *v.renaming_mapping_set)) {
            set->name = v.rename_set_text;
            app.settings_dirty = true;
        }
    }
    v.renaming_mapping_set.reset();
}

void cancel_rename_set(App& app) { app.views.mappings_view.renaming_mapping_set.reset(); }

void duplicate_selected_set(App& app, std::uint32_t project_id) {
    auto& v = app.views.mappings_view;
    Project* project = app.find_project(project_id);
    if (project == nullptr || !v.selected_mapping_set) return;
    std::string source_name;
    for (const auto& entry : v.mapping_set_entries) {
        if (entry.id == *v.selected_mapping_set) {
            source_name = entry.name;
            break;
        }
    }
    // The name comes from the view's entries; "Cities" with the copy word "copy" becomes "Cities
    // (copy)". If the entries lack the set, the part before the bracket is empty.
    const std::string name = fmt::format("{} ({})", source_name, app.i18n.t("mappings.copy_word"));
    const auto new_id = duplicate_mapping_set(project->mapping_sets, app.mapping_set_id_counter,
                                              app.mapping_rule_id_counter, *v.selected_mapping_set, name);
    // Without a new id the old selection stays and no follow-up runs.
    if (!new_id) return;
    v.selected_mapping_set = *new_id;
    after_mapping_change(app, project_id, true);
}

void delete_selected_set(App& app, std::uint32_t project_id) {
    auto& v = app.views.mappings_view;
    Project* project = app.find_project(project_id);
    // Refuses to delete the last set, so a project that has sets keeps at least one.
    if (project == nullptr || !v.selected_mapping_set || project->mapping_sets.size() < 2) return;
    // Copied because the selection is overwritten after the deletion. An id that matches no set
    // erases nothing, and the selection still moves to the first set.
    const std::uint32_t id = *v.selected_mapping_set;
    std::erase_if(project->mapping_sets, [&](const MappingSet& s) { return s.id == id; });
    if (project->mapping_sets.empty()) {
        v.selected_mapping_set.reset();
    } else {
        v.selected_mapping_set = project->mapping_sets.front().id;
    }
    after_mapping_change(app, project_id, true);
}

void open_add_set_dialog(App& app) {
    app.views.mappings_view.add_set_dialog_open = true;
    app.views.mappings_view.new_set_name.clear();
}

void close_add_set_dialog(App& app) { app.views.mappings_view.add_set_dialog_open = false; }

// A name made only of spaces counts as empty. The text is decoded before trimming, so bytes that
// are not valid UTF-8 do not reach the trim.
bool can_add_set(const App& app) {
    return !text::trim(utf8::decode_lossy(app.views.mappings_view.new_set_name)).empty();
}

void add_set_from_dialog(App& app, std::uint32_t project_id) {
    auto& v = app.views.mappings_view;
    // A name that is too long leaves the dialog open for correction; on the other paths it closes,
    // even when no set was added.
    if (!texts_within(app, {{"common.input_set_name", v.new_set_name}}, kNameMaxBytes)) return;
    Project* project = app.find_project(project_id);
    if (project != nullptr && can_add_set(app)) {
        MappingSet set;
        set.id = app.mapping_set_id_counter++;
        // Decoded and trimmed just as in can_add_set, so the stored name is the one that was
        // checked and cannot be empty.
        set.name = std::string(text::trim(utf8::decode_lossy(v.new_set_name)));
        project->mapping_sets.push_back(std::move(set));
        // Read from the list because `set` has been moved away by now. A new set has no rules yet,
        // so marking the settings is enough.
        v.selected_mapping_set = project->mapping_sets.back().id;
        app.settings_dirty = true;
    }
    v.add_set_dialog_open = false;
}

// Lists the rules as a tree, depth first, as positions in `rules` with a depth. Take rule 0 with
// key A, rule 1 under A, rule 2 with key B under A, rule 3 under B, and rule 4 under an unknown X:
// the rows are 0, 1, 2, 3, 4 with depths 0, 1, 1, 2, 0.
std::vector<RuleTreeRow> rule_tree_rows(const std::vector<TranscoRule>& rules) {
    std::unordered_map<std::string, std::vector<std::size_t>> children;
    // The keys are registered in a pass of their own, so a child may stand before its parent in
    // the list and still find it.
    for (const auto& rule : rules) {
        if (!rule.key.empty()) children.try_emplace(rule.key);
    }
    std::vector<std::size_t> roots;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        // A rule without a parent key, or with one that no rule carries, becomes a root, so
        // removing a parent does not hide its children.
        const auto it = rules[i].parent_key.empty() ? children.end() : children.find(rules[i].parent_key);
        if (it != children.end()) {
            it->second.push_back(i);
        } else {
            roots.push_back(i);
        }
    }
    std::vector<RuleTreeRow> rows;
    std::vector<bool> drawn(rules.size(), false);
    auto walk = [&](const std::vector<std::size_t>& starts) {
        std::vector<RuleTreeRow> stack;
        // Pushed in reverse because the stack gives back the last one first; the rows then keep
        // the order of the rules. The children below are pushed the same way.
        for (auto it = starts.rbegin(); it != starts.rend(); ++it) stack.push_back({*it, 0});
        while (!stack.empty()) {
            // A copy and not a reference: the entry is popped at once, and later pushes may move
            // the stack's memory.
            const RuleTreeRow top = stack.back();
            stack.pop_back();
            // Ends the walk when parents form a loop. When two rules share a key, the children are
            // listed under whichever is drawn first and skipped under the other.
            if (drawn[top.position]) continue;
            drawn[top.position] = true;
            rows.push_back(top);
            const auto& key = rules[top.position].key;
            if (key.empty()) continue;
            // The key is not empty and was registered in the first pass, so this look-up finds an
            // entry and does not add one.
            const auto& kids = children[key];
            for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, top.depth + 1});
        }
    };
    walk(roots);
    // What no root reached becomes a root of its own, so that every rule is listed.
    for (std::size_t i = 0; i < rules.size(); ++i) {
        // Only rules caught in a loop of parents, or hanging below one, are left by now. If A
        // names B as its parent and B names A, neither is a root; the first in the list is drawn
        // at depth 0 and the other below it at depth 1. Checking `drawn` each time keeps that
        // second one from starting a walk of its own.
        if (!drawn[i]) walk({i});
    }
    return rows;
}

}  // namespace tolvane::app
