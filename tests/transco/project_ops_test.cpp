/*
 * Checks the operations that create and copy projects and mapping sets and that reorder or delete
 * rules, each run on vectors and counters held by the test. Counters are passed by reference and
 * hold the next free id: an operation hands out the current value and leaves the counter one past
 * the last id it used. The copy tests start these counters well away from the source ids, so a
 * fresh id can be told from one that was kept. Small helpers build recognisable rules and reduce a
 * list to its ids or priorities, so one comparison covers both order and numbering.
 */
#include "project/records/project_ops.h"

#include <gtest/gtest.h>

#include <regex>

namespace tolvane {
namespace {

// Find and replace derive from the id, so rule(5, 2) searches "f5" and can still be recognised
// after a copy has given it another id. The remaining fields are filled so that a copy which drops
// one fails the comparison.
TranscoRule rule(std::uint32_t id, std::uint32_t priority) {
    TranscoRule r;
    r.id = id;
    r.priority = priority;
    r.find = "f" + std::to_string(id);
    r.replace = "r" + std::to_string(id);
    r.key = "k";
    r.parent_key = "p";
    r.description = "d";
    r.column_filter = "C";
    r.whole_cell = true;
    return r;
}

// Keeps list order and repeated ids, which the shared-id cases depend on.
std::vector<std::uint32_t> ids(const std::vector<TranscoRule>& rules) {
    std::vector<std::uint32_t> out;
    for (const auto& r : rules) out.push_back(r.id);
    return out;
}

std::vector<std::uint32_t> priorities(const std::vector<TranscoRule>& rules) {
    std::vector<std::uint32_t> out;
    for (const auto& r : rules) out.push_back(r.priority);
    return out;
}

TEST(CreateProject, TakesCounterAndStampsUtcTime) {
    // One project is already present, so the new one must be appended after it.
    std::vector<Project> projects(1);
    std::uint32_t counter = 7;
    EXPECT_EQ(create_project(projects, counter, "New"), 7u);
    EXPECT_EQ(counter, 8u);
    ASSERT_EQ(projects.size(), 2u);
    const Project& p = projects.back();
    EXPECT_EQ(p.name, "New");
    // regex_match has to cover the whole string, so a trailing zone or fraction of a second would
    // fail.
    EXPECT_TRUE(std::regex_match(p.created_at, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << p.created_at;
    EXPECT_EQ(p.created_at, p.updated_at);
    EXPECT_FALSE(p.source_connection_id.has_value());
    EXPECT_FALSE(p.data_load_in_progress);
    EXPECT_TRUE(p.mapping_sets.empty());
}

TEST(DuplicateProject, FreshIdsAndOnlyTheListedParts) {
    Project source;
    source.id = 3;
    source.name = "Src";
    source.source_connection_id = 1;
    source.export_folder = "/x";
    source.show_hidden_tasks = true;
    source.setup_doc_tasks = {"T1"};
    // The priorities 1, 2, 5 have a gap: a copy keeps them as they are, unlike a move or delete,
    // which renumbers.
    source.mapping_sets = {MappingSet{4, "A", {rule(1, 1), rule(2, 2), rule(3, 5)}}, MappingSet{5, "B", {rule(9, 1)}}};
    TaskState task;
    task.task_code = "T1";
    task.task_name = "Task";
    task.hidden = true;
    task.csv_exportable = false;
    task.module = "M";
    // The fields from here on belong to loaded data or to user choices and must not reach the
    // copy. The enabled set id 4 would also name a set that the copy does not have, since its sets
    // are 10 and 11.
    task.selected = true;
    task.has_csv_data = true;
    task.csv_rows = CsvRows{{"x"}};
    task.business_objects.resize(2);
    task.load_status = LoadStatus::loaded();
    task.import_status = ImportStatus::imported();
    task.enabled_mapping_set_ids = std::vector<std::uint32_t>{4};
    source.task_states = {task};
    std::vector<Project> projects = {source};
    std::uint32_t project_counter = 30, set_counter = 10, rule_counter = 20;

    auto id = duplicate_project(projects, project_counter, set_counter, rule_counter, 3, "Copy");
    ASSERT_EQ(id, std::optional<std::uint32_t>(30));
    EXPECT_EQ(project_counter, 31u);
    EXPECT_EQ(set_counter, 12u);
    EXPECT_EQ(rule_counter, 24u);
    const Project& copy = projects.at(1);
    EXPECT_EQ(copy.name, "Copy");
    ASSERT_EQ(copy.mapping_sets.size(), 2u);
    EXPECT_EQ(copy.mapping_sets[0].id, 10u);
    EXPECT_EQ(copy.mapping_sets[1].id, 11u);
    // One rule counter runs through all sets: the first set takes 20 to 22 and the second goes on
    // with 23.
    EXPECT_EQ(ids(copy.mapping_sets[0].rules), (std::vector<std::uint32_t>{20, 21, 22}));
    EXPECT_EQ(ids(copy.mapping_sets[1].rules), (std::vector<std::uint32_t>{23}));
    EXPECT_EQ(priorities(copy.mapping_sets[0].rules), (std::vector<std::uint32_t>{1, 2, 5}));
    // Only the id may differ; key and parent key are texts and stay valid in the copied set.
    TranscoRule expected = rule(1, 1);
    expected.id = 20;
    EXPECT_EQ(copy.mapping_sets[0].rules[0], expected);
    EXPECT_TRUE(copy.data_load_in_progress);
    EXPECT_TRUE(copy.task_list_provisional);
    EXPECT_EQ(copy.setup_doc_tasks, source.setup_doc_tasks);
    EXPECT_FALSE(copy.source_connection_id.has_value());
    EXPECT_FALSE(copy.export_folder.has_value());
    EXPECT_FALSE(copy.show_hidden_tasks);

    ASSERT_EQ(copy.task_states.size(), 1u);
    // Fields not set here must equal their defaults, so the comparison also proves that rows,
    // statuses and selection were left behind.
    TaskState expected_task;
    expected_task.task_code = "T1";
    expected_task.task_name = "Task";
    expected_task.hidden = true;
    expected_task.csv_exportable = false;
    expected_task.module = "M";
    EXPECT_EQ(copy.task_states[0], expected_task);
}

TEST(DuplicateProject, UnknownIdMovesNoCounter) {
    std::vector<Project> projects(1);
    projects[0].id = 1;
    std::uint32_t p = 5, s = 6, r = 7;
    EXPECT_FALSE(duplicate_project(projects, p, s, r, 2, "x").has_value());
    EXPECT_EQ(projects.size(), 1u);
    // The start values add up to 18, so advancing any counter before the lookup fails would show.
    EXPECT_EQ(p + s + r, 18u);
}

// Duplicating copies the effective sets, so legacy rules survive the copy.
TEST(DuplicateProject, CopiesLegacyRulesAsASet) {
    Project legacy;
    legacy.id = 1;
    // The rules sit directly on the project, with no mapping set. The copy gets one set numbered
    // from the set counter, and its own direct list ends up empty, so the rules are not held
    // twice.
    legacy.transcoding_rules = {rule(4, 1), rule(5, 2)};
    std::vector<Project> projects = {legacy};
    std::uint32_t p = 2, s = 40, r = 50;
    ASSERT_TRUE(duplicate_project(projects, p, s, r, 1, "Copy").has_value());
    const Project& copy = projects.back();
    ASSERT_EQ(copy.mapping_sets.size(), 1u);
    EXPECT_EQ(copy.mapping_sets[0].id, 40u);
    EXPECT_EQ(copy.mapping_sets[0].name, "Default");
    EXPECT_EQ(ids(copy.mapping_sets[0].rules), (std::vector<std::uint32_t>{50, 51}));
    EXPECT_EQ(copy.mapping_sets[0].rules[1].find, "f5");
    EXPECT_TRUE(copy.transcoding_rules.empty());
}

TEST(DuplicateMappingSet, AppendsCopyWithFreshIds) {
    std::vector<MappingSet> sets = {MappingSet{1, "A", {rule(1, 1), rule(2, 2)}}};
    std::uint32_t s = 8, r = 30;
    EXPECT_EQ(duplicate_mapping_set(sets, s, r, 1, "A (copy)"), std::optional<std::uint32_t>(8));
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[1].name, "A (copy)");
    EXPECT_EQ(ids(sets[1].rules), (std::vector<std::uint32_t>{30, 31}));
    EXPECT_EQ(s, 9u);
    EXPECT_EQ(r, 32u);
    // This runs after a successful copy, so the counters must stay at 9 and 32.
    EXPECT_FALSE(duplicate_mapping_set(sets, s, r, 99, "x").has_value());
    EXPECT_EQ(s, 9u);
    EXPECT_EQ(r, 32u);
}

TEST(RuleList, MovesAndDeletesRenumber) {
    struct Case {
        std::string name;
        std::vector<TranscoRule> rules;
        // 'u' moves up, 'd' moves down and 'x' deletes.
        char op;
        std::uint32_t id;
        std::vector<std::uint32_t> ids_after;
        std::vector<std::uint32_t> priorities_after;
    };
    // Position in the list decides, not priority: moving id 3 up in 1, 2, 3 gives 1, 3, 2, and
    // only then are priorities rewritten as 1, 2, 3. A move that cannot happen leaves 4, 9 alone,
    // while a delete renumbers even when nothing matched, turning 5, 7 into 1, 2. With a shared
    // id, a move takes the first match and a delete takes them all.
    const std::vector<Case> cases = {
        {"up", {rule(1, 4), rule(2, 9), rule(3, 2)}, 'u', 3, {1, 3, 2}, {1, 2, 3}},
        {"first up unchanged", {rule(1, 4), rule(2, 9)}, 'u', 1, {1, 2}, {4, 9}},
        {"last down unchanged", {rule(1, 4), rule(2, 9)}, 'd', 2, {1, 2}, {4, 9}},
        {"unknown up unchanged", {rule(1, 4), rule(2, 9)}, 'u', 7, {1, 2}, {4, 9}},
        {"down", {rule(1, 4), rule(2, 9), rule(3, 2)}, 'd', 1, {2, 1, 3}, {1, 2, 3}},
        {"up moves first of shared id", {rule(1, 1), rule(2, 2), rule(2, 3)}, 'u', 2, {2, 1, 2}, {1, 2, 3}},
        {"delete", {rule(1, 1), rule(2, 2), rule(3, 3)}, 'x', 2, {1, 3}, {1, 2}},
        {"delete unknown renumbers", {rule(1, 5), rule(2, 7)}, 'x', 9, {1, 2}, {1, 2}},
        {"delete shared id removes both", {rule(2, 1), rule(1, 2), rule(2, 3)}, 'x', 2, {1}, {1}},
    };
    // Taken by value, because the operations change the rules in place.
    for (Case c : cases) {
        if (c.op == 'u') move_rule_up(c.rules, c.id);
        if (c.op == 'd') move_rule_down(c.rules, c.id);
        if (c.op == 'x') delete_rule(c.rules, c.id);
        EXPECT_EQ(ids(c.rules), c.ids_after) << c.name;
        EXPECT_EQ(priorities(c.rules), c.priorities_after) << c.name;
    }
}

}  // namespace
}  // namespace tolvane
