// The Mappings view's logic without a window: the rule tree's order, the proposed workbook name,
// the rule-row requests and the rule form's numbering.
#include "app/mappings/mappings_actions.h"

#include <gtest/gtest.h>

#include "project/records/mapping_sets.h"

#include "support/app_fixture.h"

namespace tolvane::app {
namespace {

TranscoRule keyed(std::uint32_t id, std::string key, std::string parent, std::uint32_t priority = 0) {
    TranscoRule r;
    r.id = id;
    r.priority = priority;
    r.find = "f" + std::to_string(id);
    r.key = std::move(key);
    r.parent_key = std::move(parent);
    return r;
}

std::vector<std::pair<std::size_t, std::size_t>> tree(const std::vector<TranscoRule>& rules) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (const auto& row : rule_tree_rows(rules)) out.emplace_back(row.position, row.depth);
    return out;
}

TEST(RuleTree, OrderDepthsAndUnreachedRules) {
    using Rows = std::vector<std::pair<std::size_t, std::size_t>>;
    // Each root followed by its subtree; a missing parent key makes a root.
    EXPECT_EQ(tree({keyed(1, "A", ""), keyed(2, "", "A"), keyed(3, "B", "A"), keyed(4, "", "B"), keyed(5, "", "NONE")}),
              (Rows{{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 0}}));
    // Two rules sharing a key: their children appear once, under the first reached.
    EXPECT_EQ(tree({keyed(1, "K", ""), keyed(2, "K", ""), keyed(3, "", "K")}), (Rows{{0, 0}, {2, 1}, {1, 0}}));
    // Their own parent, or parents in a cycle: listed as roots after the others, nothing hidden.
    EXPECT_EQ(tree({keyed(1, "S", "S"), keyed(2, "A", "B"), keyed(3, "B", "A"), keyed(4, "", "")}),
              (Rows{{3, 0}, {0, 0}, {1, 0}, {2, 1}}));
    EXPECT_TRUE(tree({}).empty());
}

TEST(MappingsFileName, NonAlphanumericsBecomeUnderscores) {
    EXPECT_EQ(mappings_file_name("Plan 2024/Q1"), "Plan_2024_Q1_mappings.xlsx");
    EXPECT_EQ(mappings_file_name("Été-Ω"), "Été_Ω_mappings.xlsx");
    EXPECT_EQ(mappings_file_name(""), "_mappings.xlsx");
}

// Until the Mappings view opens, legacy rules are read as a "Default" set with id 1, and a task
// or business object may have enabled it by that id; the conversion keeps the id, so the set
// stays enabled, and the next new set takes another id.
TEST(ConvertLegacyRules, TheDefaultSetKeepsTheIdItWasEnabledBy) {
    // The counter as settings hold it by default, and one below the legacy id.
    for (std::uint32_t counter : {10u, 0u}) {
        SCOPED_TRACE(counter);
        testing::AppFixture fx;
        auto app = fx.make();
        app->mapping_set_id_counter = counter;
        Project p;
        p.id = 3;
        p.transcoding_rules = {keyed(1, "", "", 1)};
        TaskState t;
        t.task_code = "T";
        t.enabled_mapping_set_ids = std::vector<std::uint32_t>{};
        BusinessObjectCsv bo;
        bo.bo_code = "BO";
        bo.enabled_mapping_set_ids = std::vector<std::uint32_t>{1};
        t.business_objects.push_back(bo);
        p.task_states.push_back(t);
        const std::vector<MappingSet> before = enabled_mapping_sets(p, p.task_states[0], std::string("BO"));
        ASSERT_EQ(before.size(), 1u);

        ASSERT_TRUE(convert_legacy_rules(*app, p));
        ASSERT_EQ(p.mapping_sets.size(), 1u);
        EXPECT_EQ(p.mapping_sets[0].id, before[0].id);
        EXPECT_EQ(p.mapping_sets[0].name, "Default");
        EXPECT_TRUE(p.transcoding_rules.empty());
        const std::vector<MappingSet> after = enabled_mapping_sets(p, p.task_states[0], std::string("BO"));
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after[0].rules.size(), 1u);
        EXPECT_GT(app->mapping_set_id_counter, p.mapping_sets[0].id);
        EXPECT_TRUE(app->settings_dirty);
        // Nothing to convert a second time.
        EXPECT_FALSE(convert_legacy_rules(*app, p));
        app->runtime->shutdown();
    }
}

struct ActionsApp {
    testing::AppFixture fx;
    std::unique_ptr<App> app = fx.make();
    ActionsApp() {
        Project p;
        p.id = 1;
        p.mapping_sets = {MappingSet{5, "S", {keyed(1, "", "", 1), keyed(2, "", "", 2), keyed(3, "", "", 5)}}};
        app->projects.push_back(p);
        app->views.open_project = 1;
        app->views.mappings_view.selected_mapping_set = 5;
    }
    ~ActionsApp() { app->runtime->shutdown(); }
    MappingSet& set() { return app->projects[0].mapping_sets[0]; }
};

TEST(RuleRows, RequestsAndTheFollowUp) {
    ActionsApp a;
    // Moving the first rule up changes nothing but still runs the follow-up.
    apply_rule_row_requests(*a.app, 1, 5, RuleRowRequests{.move_up = 1});
    EXPECT_EQ(a.set().rules[0].id, 1u);
    EXPECT_EQ(a.set().rules[2].priority, 5u);
    EXPECT_TRUE(a.app->settings_dirty);
    EXPECT_FALSE(a.app->projects[0].transcoding_stale);
    a.app->settings_dirty = false;
    apply_rule_row_requests(*a.app, 1, 5, RuleRowRequests{});
    EXPECT_FALSE(a.app->settings_dirty);
    // Delete, then move: priorities follow the positions.
    apply_rule_row_requests(*a.app, 1, 5, RuleRowRequests{.delete_rule = 1, .move_down = 2});
    ASSERT_EQ(a.set().rules.size(), 2u);
    EXPECT_EQ(a.set().rules[0].id, 3u);
    EXPECT_EQ(a.set().rules[0].priority, 1u);
    // An empty column text clears the filter; enabled is left to the checkbox.
    a.set().rules[0].column_filter = "C";
    write_rule_row(*a.app, 1, 5, RuleRowEdit{.rule_id = 3, .find = "", .column = "", .whole_cell = true});
    EXPECT_FALSE(a.set().rules[0].column_filter);
    EXPECT_EQ(a.set().rules[0].find, "");
    EXPECT_TRUE(a.set().rules[0].whole_cell);
}

TEST(RuleForm, NewRuleTakesTheNextPriorityAndTheFormEmpties) {
    ActionsApp a;
    a.app->mapping_rule_id_counter = 77;
    open_rule_form(*a.app);
    auto& v = a.app->views.mappings_view;
    v.rule_form_find = "x";
    v.rule_form_key = "K";
    v.rule_form_whole_cell = true;
    add_rule_from_form(*a.app, 1);
    ASSERT_EQ(a.set().rules.size(), 4u);
    EXPECT_EQ(a.set().rules[3].priority, 6u);
    EXPECT_EQ(a.set().rules[3].id, 77u);
    EXPECT_TRUE(a.set().rules[3].enabled);
    EXPECT_FALSE(a.set().rules[3].column_filter);
    EXPECT_FALSE(v.rule_form_open);
    EXPECT_EQ(v.rule_form_key, "");
    EXPECT_FALSE(v.rule_form_whole_cell);
    // An empty Find adds nothing; the form still closes.
    open_rule_form(*a.app);
    add_rule_from_form(*a.app, 1);
    EXPECT_EQ(a.set().rules.size(), 4u);
    EXPECT_FALSE(v.rule_form_open);
    // Parent options: only rules with a key, shared keys listed twice.
    a.set().rules[0].key = "K";
    a.set().rules[0].description = "first";
    const auto options = parent_rule_options(a.set().rules);
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[0].label, "K — first");
    EXPECT_EQ(options[1].label, "K");
}

}  // namespace
}  // namespace tolvane::app
