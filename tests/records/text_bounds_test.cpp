// What a file brings into the records is held to the bounds of typed text: each name and rule
// text at most 4096 bytes (a text exactly at the bound is taken), and one file at most 20,000
// rules and 8 MiB of rule text, all its sets together.
#include "project/records/text_bounds.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tolvane {
namespace {

using Kind = FileTextRefusal::Kind;

// A rule holding these texts and otherwise as a new one (spelt out, not designated: GCC 12 warns
// of every member a designated initializer leaves out).
TranscoRule rule(std::string find, std::string replace = {}, std::string description = {}) {
    TranscoRule r;
    r.find = std::move(find);
    r.replace = std::move(replace);
    r.description = std::move(description);
    return r;
}

Project small_project() {
    Project p;
    p.name = "P";
    TaskState task;
    task.task_code = "T1";
    task.task_name = "Task";
    task.functional_area_code = "FA";
    BusinessObjectCsv bo;
    bo.bo_code = "BO";
    task.business_objects.push_back(bo);
    p.task_states.push_back(task);
    MappingSet set{1, "Default", {}};
    set.rules.push_back(rule("a", "b"));
    set.rules.back().id = 1;
    p.mapping_sets.push_back(set);
    return p;
}

TEST(FileTextBounds, EachNameAndRuleTextOfAProject) {
    const std::string at_bound(kRecordTextMaxBytes, 'x');
    const std::string over(kRecordTextMaxBytes + 1, 'x');
    struct Case {
        const char* what;
        std::function<void(Project&, const std::string&)> set;
        const char* place;
    } cases[] = {
        {"project name", [](Project& p, const std::string& t) { p.name = t; }, "the project name"},
        {"created", [](Project& p, const std::string& t) { p.created_at = t; }, "the project's creation date"},
        {"set name", [](Project& p, const std::string& t) { p.mapping_sets[0].name = t; }, "the name of mapping set '"},
        {"find", [](Project& p, const std::string& t) { p.mapping_sets[0].rules[0].find = t; },
         "mapping set 'Default', rule 1 (Find)"},
        {"column", [](Project& p, const std::string& t) { p.mapping_sets[0].rules[0].column_filter = t; },
         "mapping set 'Default', rule 1 (Column)"},
        {"parent key", [](Project& p, const std::string& t) { p.mapping_sets[0].rules[0].parent_key = t; },
         "mapping set 'Default', rule 1 (Parent)"},
        {"legacy rule", [](Project& p, const std::string& t) { p.transcoding_rules.push_back(rule("", "", t)); },
         "rule 1 (Description)"},
        {"task code", [](Project& p, const std::string& t) { p.task_states[0].task_code = t; }, "a task code"},
        {"task name", [](Project& p, const std::string& t) { p.task_states[0].task_name = t; }, "the name of task T1"},
        {"functional area", [](Project& p, const std::string& t) { p.task_states[0].functional_area_code = t; },
         "the functional area of task T1"},
        {"business object code",
         [](Project& p, const std::string& t) { p.task_states[0].business_objects[0].bo_code = t; },
         "a business object code of task T1"},
    };
    EXPECT_FALSE(file_project_text_refusal(small_project()).has_value());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Project taken = small_project();
        c.set(taken, at_bound);
        EXPECT_FALSE(file_project_text_refusal(taken).has_value());
        Project refused = small_project();
        c.set(refused, over);
        const auto refusal = file_project_text_refusal(refused);
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(refusal->kind, Kind::TextTooLong);
        EXPECT_EQ(refusal->size, kRecordTextMaxBytes + 1);
        EXPECT_NE(refusal->english().find(c.place), std::string::npos) << refusal->english();
        EXPECT_NE(refusal->english().find("holds 4097 bytes, more than the 4096 allowed"), std::string::npos);
    }
}

TEST(FileTextBounds, RulesOfOneFileAllSetsTogether) {
    const std::vector<TranscoRule> half(kFileRulesMax / 2, rule("f"));
    RuleIntake intake;
    EXPECT_FALSE(intake.add("A", half).has_value());
    EXPECT_FALSE(intake.refuse_count(kFileRulesMax / 2).has_value());
    EXPECT_TRUE(intake.refuse_count(kFileRulesMax / 2 + 1).has_value());
    EXPECT_FALSE(intake.add("B", half).has_value());  // exactly the most
    const auto one_more = intake.add("C", {rule("f")});
    ASSERT_TRUE(one_more.has_value());
    EXPECT_EQ(one_more->kind, Kind::TooManyRules);
    EXPECT_EQ(one_more->english(), "the file holds more than 20000 mapping rules");

    // 4,096 bytes in each of two texts of 1,025 rules: 8,396,800 bytes, over 8 MiB only with the
    // last set.
    const std::string big(kRecordTextMaxBytes, 't');
    const std::vector<TranscoRule> heavy(1000, rule(big, big));
    RuleIntake text;
    EXPECT_FALSE(text.add("A", heavy).has_value());
    const auto over = text.add("B", std::vector<TranscoRule>(25, rule(big, big)));
    ASSERT_TRUE(over.has_value());
    EXPECT_EQ(over->kind, Kind::TooMuchRuleText);
    EXPECT_EQ(over->english(), "the file's mapping rules hold more than 8388608 bytes of text");
}

}  // namespace
}  // namespace tolvane
