/*
 * Changes project records in memory: it adds and copies projects and mapping sets, reorders rules
 * and carries the open table between a task and its business object. Copying runs in layers, from
 * the project through its sets down to their rules, and ids are drawn from the caller's counters
 * on the way. Rule moves and deletions end in the same renumbering step. Appending to a list can
 * relocate its elements, so the copying functions read their source completely before they append.
 */
#include "project/records/project_ops.h"

#include "util/time_text.h"

#include <algorithm>
#include <ctime>
#include <unordered_map>
#include <utility>

#include "project/records/mapping_sets.h"

namespace tolvane {

namespace {

// Three rules get the priorities 1, 2 and 3, whatever they held before.
void renumber(std::vector<TranscoRule>& rules) {
    for (std::size_t i = 0; i < rules.size(); ++i) rules[i].priority = static_cast<std::uint32_t>(i + 1);
}

// Returns the value before the step: a counter at 7 gives 7 and then stands at 8.
std::uint32_t take_id(std::uint32_t& counter) { return counter++; }

// A copy of `set` under a fresh id, with fresh rule ids.
MappingSet copy_mapping_set(const MappingSet& set, std::string name, std::uint32_t& mapping_set_id_counter,
                            std::uint32_t& mapping_rule_id_counter) {
    MappingSet copy;
    copy.id = take_id(mapping_set_id_counter);
    copy.name = std::move(name);
    copy.rules = copy_transco_rules(set.rules, mapping_rule_id_counter);
    return copy;
}

// Swaps the rule with its neighbour `step` places away (-1: above, 1: below), if it has one.
void move_rule(std::vector<TranscoRule>& rules, std::uint32_t rule_id, std::ptrdiff_t step) {
    auto it = std::find_if(rules.begin(), rules.end(), [&](const TranscoRule& r) { return r.id == rule_id; });
    if (it == rules.end()) return;
    // The target is signed so that moving the first rule up gives -1, which the range check
    // catches; an unsigned index would wrap.
    const std::ptrdiff_t to = (it - rules.begin()) + step;
    if (to < 0 || to >= static_cast<std::ptrdiff_t>(rules.size())) return;
    // The swap carries the priorities along with the rules, so 1, 2 would read 2, 1 until they are
    // renumbered.
    std::iter_swap(it, rules.begin() + to);
    renumber(rules);
}

// The grid's table fields, which a task and a business object share.
template <class To, class From>
void copy_table_fields(To& to, const From& from) {
    // Serves both directions of the copy, so a table field added to both record types has to be
    // listed here, or neither direction would carry it.
    to.csv_raw = from.csv_raw;
    to.csv_rows = from.csv_rows;
    to.row_originals = from.row_originals;
    to.rule_trace = from.rule_trace;
    to.row_visible = from.row_visible;
    to.column_widths = from.column_widths;
    to.row_source_indices = from.row_source_indices;
}

}  // namespace

std::uint32_t create_project(std::vector<Project>& projects, std::uint32_t& project_id_counter, std::string name) {
    Project project;
    project.id = take_id(project_id_counter);
    project.name = std::move(name);
    project.created_at = time_text::utc_now();
    // Copied from the first stamp rather than read from the clock again, so a new project has two
    // equal times.
    project.updated_at = project.created_at;
    projects.push_back(std::move(project));
    return projects.back().id;
}

std::optional<std::uint32_t> duplicate_project(std::vector<Project>& projects, std::uint32_t& project_id_counter,
                                               std::uint32_t& mapping_set_id_counter,
                                               std::uint32_t& mapping_rule_id_counter, std::uint32_t source_id,
                                               std::string name) {
    // The lookup comes before any id is drawn, which is what leaves the counters untouched when
    // the source does not exist.
    auto source = std::find_if(projects.begin(), projects.end(), [&](const Project& p) { return p.id == source_id; });
    if (source == projects.end()) return std::nullopt;
    // Everything needed from the source is copied before create_project appends to `projects`: the
    // append may move the list's storage, after which `source` would be invalid.
    std::vector<TaskState> tasks = copy_project_tasks(source->task_states);
    // Legacy rules live only in the effective sets; copying `mapping_sets`
    // alone would lose them.
    std::vector<MappingSet> sets =
        copy_mapping_sets(effective_mapping_sets(*source), mapping_set_id_counter, mapping_rule_id_counter);
    std::unordered_set<std::string> setup_doc_tasks = source->setup_doc_tasks;

    // Connections, folders, offerings and running exports are not carried over and keep the
    // defaults of a new project. `transcoding_rules` stays empty as well, since legacy rules have
    // become a set by now.
    const std::uint32_t id = create_project(projects, project_id_counter, std::move(name));
    // Taken only after the append, because an earlier reference into the list could dangle.
    Project& copy = projects.back();
    copy.task_states = std::move(tasks);
    copy.tasks_revision.bump();
    copy.mapping_sets = std::move(sets);
    copy.setup_doc_tasks = std::move(setup_doc_tasks);
    copy.data_load_in_progress = true;
    copy.task_list_provisional = true;
    return id;
}

std::vector<TaskState> copy_project_tasks(const std::vector<TaskState>& tasks) {
    std::vector<TaskState> copies;
    copies.reserve(tasks.size());
    for (const TaskState& task : tasks) {
        // Starts from a default task and names each field to keep, so a field added to TaskState
        // is not copied until it is listed here. The set id lists are left out: they hold ids of
        // the source's sets, and without a list the task uses all the copied sets.
        TaskState copy;
        copy.task_code = task.task_code;
        copy.task_name = task.task_name;
        copy.module = task.module;
        copy.functional_area_code = task.functional_area_code;
        copy.hidden = task.hidden;
        copy.csv_exportable = task.csv_exportable;
        copy.import_status = ImportStatus::not_exported();
        copy.load_status = LoadStatus::not_loaded();
        copies.push_back(std::move(copy));
    }
    return copies;
}

std::vector<MappingSet> copy_mapping_sets(const std::vector<MappingSet>& sets, std::uint32_t& mapping_set_id_counter,
                                          std::uint32_t& mapping_rule_id_counter) {
    std::vector<MappingSet> copies;
    copies.reserve(sets.size());
    for (const MappingSet& set : sets)
        copies.push_back(copy_mapping_set(set, set.name, mapping_set_id_counter, mapping_rule_id_counter));
    return copies;
}

std::vector<TranscoRule> copy_transco_rules(const std::vector<TranscoRule>& rules,
                                            std::uint32_t& mapping_rule_id_counter) {
    std::vector<TranscoRule> copies = rules;
    // Only the id changes; priority, `key` and `parent_key` stay as they were copied.
    for (TranscoRule& rule : copies) rule.id = take_id(mapping_rule_id_counter);
    return copies;
}

std::optional<std::uint32_t> duplicate_mapping_set(std::vector<MappingSet>& sets, std::uint32_t& mapping_set_id_counter,
                                                   std::uint32_t& mapping_rule_id_counter, std::uint32_t source_id,
                                                   std::string name) {
    auto source = std::find_if(sets.begin(), sets.end(), [&](const MappingSet& s) { return s.id == source_id; });
    if (source == sets.end()) return std::nullopt;
    // The copy is complete before the list grows, so `source` is no longer read when the storage
    // may move.
    sets.push_back(copy_mapping_set(*source, std::move(name), mapping_set_id_counter, mapping_rule_id_counter));
    return sets.back().id;
}

// With the set counter at 5, sets 2 and 9 become 5 and 6, and a task list of 9 and 4 becomes just
// 6, because 4 named no set.
void renumber_imported_mapping_ids(Project& project, std::uint32_t& mapping_set_id_counter,
                                   std::uint32_t& mapping_rule_id_counter) {
    // Maps old set ids to new ones. Old and new ranges may overlap, so lists are translated
    // through this map in one pass: with 1 to 2 and 2 to 3, the list 1, 2 becomes 2, 3, whereas
    // replacing ids one after the other would turn the 1 into 3.
    std::unordered_map<std::uint32_t, std::uint32_t> new_set_ids;
    for (MappingSet& set : project.mapping_sets) {
        const std::uint32_t fresh = take_id(mapping_set_id_counter);
        // A file naming two sets by one id: the lists meant the first.
        new_set_ids.try_emplace(set.id, fresh);
        set.id = fresh;
        for (TranscoRule& rule : set.rules) rule.id = take_id(mapping_rule_id_counter);
    }
    for (TranscoRule& rule : project.transcoding_rules) rule.id = take_id(mapping_rule_id_counter);
    // Legacy rules are read as the one set of id 1 while the project has no sets of its own.
    if (project.mapping_sets.empty() && !project.transcoding_rules.empty()) new_set_ids.emplace(1, 1);
    // An absent list stays absent and goes on meaning all sets. A list whose ids are all dropped
    // becomes empty, not absent, so it still selects nothing. The order of the remaining ids is
    // kept.
    auto follow = [&](std::optional<std::vector<std::uint32_t>>& ids) {
        if (!ids) return;
        std::vector<std::uint32_t> kept;
        for (std::uint32_t id : *ids) {
            if (auto it = new_set_ids.find(id); it != new_set_ids.end()) kept.push_back(it->second);
        }
        *ids = std::move(kept);
    };
    for (TaskState& task : project.task_states) {
        follow(task.enabled_mapping_set_ids);
        for (BusinessObjectCsv& bo : task.business_objects) follow(bo.enabled_mapping_set_ids);
    }
}

void move_rule_up(std::vector<TranscoRule>& rules, std::uint32_t rule_id) { move_rule(rules, rule_id, -1); }

void move_rule_down(std::vector<TranscoRule>& rules, std::uint32_t rule_id) { move_rule(rules, rule_id, 1); }

void delete_rule(std::vector<TranscoRule>& rules, std::uint32_t rule_id) {
    std::erase_if(rules, [&](const TranscoRule& r) { return r.id == rule_id; });
    // Closes the gap: deleting the second of three rules leaves the priorities 1 and 2.
    renumber(rules);
}

}  // namespace tolvane

namespace tolvane {

// The first task with the code wins. The pointer leads into `task_states`, so it must not be kept
// across anything that adds, removes or replaces tasks.
TaskState* find_task(Project& project, std::string_view task_code) {
    for (TaskState& t : project.task_states)
        if (t.task_code == task_code) return &t;
    return nullptr;
}

const TaskState* find_task(const Project& project, std::string_view task_code) {
    // The cast selects the overload for a changeable project; without it this function would call
    // itself forever. That overload only searches, and the result is handed out as const again.
    return find_task(const_cast<Project&>(project), task_code);
}

TaskState* find_task(Project* project, std::string_view task_code) {
    return project == nullptr ? nullptr : find_task(*project, task_code);
}

const TaskState* find_task(const Project* project, std::string_view task_code) {
    return project == nullptr ? nullptr : find_task(*project, task_code);
}

// Only table fields are replaced. `has_csv_data`, `has_transcoded_data` and the task's set id list
// stay as they are, so a caller that needs them to match the object has to set them itself.
void copy_business_object_in(TaskState& task, const BusinessObjectCsv& bo) {
    copy_table_fields(task, bo);
    task.csv_headers = bo.csv_headers;
    task.csv_rows_raw = bo.csv_rows_raw;
}

// Nothing here compares codes, so the caller must pass the object that the task's table came from.
// Absent fields are copied too: a task without rows clears the rows of the object.
void copy_table_to_business_object(BusinessObjectCsv& bo, const TaskState& task) { copy_table_fields(bo, task); }

}  // namespace tolvane
