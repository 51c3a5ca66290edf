// The mapping-set menus of the task editor: what a task and its business objects select, what a
// click in either menu stores, the divergence notice with Realign, and the flags refreshed after.
#include "ui/tabs/project_views.h"

#include <gtest/gtest.h>

#include "app/mappings/mapping_menu_actions.h"
#include "task_editor/editor_world.h"

namespace tolvane {
namespace {

using testing::EditorWorld;
using testing::kEditorProject;
using testing::kTaskCode;
using Ids = std::vector<std::uint32_t>;

// Ids rise in list order, so an expected list such as 11, 13 is in set order whatever order the
// input had.
std::vector<MappingSet> three_sets() {
    return {testing::mapping_set(11, "Codes", "a", "b"), testing::mapping_set(12, "Names", "c", "d"),
            testing::mapping_set(13, "Unused", "e", "f")};
}

TEST(SetSelection, ListsFollowSetOrderAndIgnoreUnknownIds) {
    const auto sets = three_sets();
    // 99 belongs to no set and is dropped, and the rest is put in set order: 13, 99, 11 becomes
    // 11, 13.
    EXPECT_EQ(app::filter_set_ids(sets, {13, 99, 11}), (Ids{11, 13}));
    EXPECT_EQ(app::all_set_ids(sets), (Ids{11, 12, 13}));
    // Toggling removes an id that is present and adds one that is absent. The added id takes its
    // place in set order: 11 goes before 13, not after it.
    EXPECT_EQ(app::toggle_set_id(sets, {11, 12, 13}, 12), (Ids{11, 13}));
    EXPECT_EQ(app::toggle_set_id(sets, {13}, 11), (Ids{11, 13}));

    TaskState task;
    // An absent list and an empty one are opposites: without a list the task uses all sets, with
    // an empty list it uses none.
    EXPECT_EQ(app::task_set_selection(sets, task), (Ids{11, 12, 13}));
    task.enabled_mapping_set_ids = Ids{};
    EXPECT_EQ(app::task_set_selection(sets, task), Ids{});

    // An object whose own list selects what the task selects does not diverge.
    BusinessObjectCsv same, other, inherit;
    same.bo_code = "SAME";
    // Reduced to known ids in set order this is 11, 12, which equals the task's selection. INHERIT
    // has no list and so cannot diverge, which leaves only OTHER.
    same.enabled_mapping_set_ids = Ids{12, 11, 99};
    other.bo_code = "OTHER";
    other.enabled_mapping_set_ids = Ids{13};
    inherit.bo_code = "INHERIT";
    EXPECT_EQ(app::diverged_bo_codes({same, other, inherit}, sets, {11, 12}), std::vector<std::string>{"OTHER"});
}

TEST(TaskSetsMenu, UntickingAndTickingASetStoresTheListOrNone) {
    EditorWorld w;
    ASSERT_TRUE(w.open_and_load());
    ASSERT_NE(w.ui.find("3/3"), nullptr);
    // The menu's button is found by its label, the number of selected sets over the total, so the
    // text to click changes with the selection.
    ASSERT_TRUE(w.click("3/3"));
    ASSERT_NE(w.ui.find("All mapping sets"), nullptr) << "the menu is open";
    ASSERT_TRUE(w.click("Names"));
    EXPECT_EQ(w.task().enabled_mapping_set_ids, (std::optional<Ids>(Ids{11, 13})));
    // The menu stays open for the next box.
    ASSERT_TRUE(w.click("Codes"));
    EXPECT_EQ(w.task().enabled_mapping_set_ids, (std::optional<Ids>(Ids{13})));
    // Unticking the last box stores an empty list, not an absent one, which would mean all sets
    // again.
    ASSERT_TRUE(w.click("Unused"));
    EXPECT_EQ(w.task().enabled_mapping_set_ids, (std::optional<Ids>(Ids{})));
    EXPECT_NE(w.ui.find("0/3"), nullptr);
    ASSERT_TRUE(w.click("Codes"));
    ASSERT_TRUE(w.click("Names"));
    ASSERT_TRUE(w.click("Unused"));
    // Every set ticked is stored as "all sets".
    EXPECT_FALSE(w.task().enabled_mapping_set_ids);
    EXPECT_NE(w.ui.find("3/3"), nullptr);
}

TEST(TaskSetsMenu, AChoiceRefreshesTheFlagsAndDropsTheObjectsOwnLists) {
    EditorWorld w;
    ASSERT_TRUE(w.open_and_load());
    ASSERT_TRUE(w.task().has_transcoded_data) << "the Codes set maps US01";
    w.bo("B_LINES")->enabled_mapping_set_ids = Ids{13};
    // A placeholder cache and a cleared dirty flag, so that the checks below can see the choice
    // drop the one and set the other.
    w.app->views.task_list.task_list_cache = std::make_shared<TaskListCache>();
    w.app->settings_dirty = false;
    // Only the set that matches nothing.
    app::apply_task_sets_choice(*w.app, kEditorProject, kTaskCode, Ids{13}, false);
    EXPECT_EQ(w.task().enabled_mapping_set_ids, (std::optional<Ids>(Ids{13})));
    EXPECT_FALSE(w.bo("B_LINES")->enabled_mapping_set_ids);
    // With Codes off no remaining set maps US01, so the flag falls on the object and on the task
    // as well.
    EXPECT_FALSE(w.bo("A_HDR")->has_transcoded_data);
    EXPECT_FALSE(w.task().has_transcoded_data);
    EXPECT_FALSE(w.app->views.task_list.task_list_cache);
    EXPECT_TRUE(w.app->settings_dirty);

    // "All mapping sets" clicked while ticked still drops an object's own list.
    app::apply_task_sets_choice(*w.app, kEditorProject, kTaskCode, std::nullopt, false);
    // Set after the call above, because applying a task choice would have dropped it. The task
    // already uses all sets, so the click changes nothing but this list.
    w.bo("B_LINES")->enabled_mapping_set_ids = Ids{13};
    w.frame();
    ASSERT_TRUE(w.click("3/3"));
    ASSERT_TRUE(w.click("All mapping sets"));
    EXPECT_FALSE(w.bo("B_LINES")->enabled_mapping_set_ids);
    EXPECT_FALSE(w.task().enabled_mapping_set_ids);
    EXPECT_TRUE(w.task().has_transcoded_data);
}

TEST(BoSetsMenu, OwnListsAreMarkedCountedAsDivergingAndRealigned) {
    EditorWorld w;
    ASSERT_TRUE(w.open_and_load());
    const std::string inherit_label = "\xef\x89\xb9 Sets (3/3)";
    ASSERT_TRUE(w.click(inherit_label));
    ASSERT_TRUE(w.click("Codes"));
    // The object had no list, so unticking starts from the selection it inherits, 11, 12, 13, and
    // stores what is left. The star in the label marks a list of its own.
    EXPECT_EQ(w.bo("A_HDR")->enabled_mapping_set_ids, (std::optional<Ids>(Ids{12, 13})));
    EXPECT_NE(w.ui.find("\xef\x89\xb9 Sets (2/3) *"), nullptr);
    EXPECT_EQ(w.named_text("editor.sets_diverged"), "\u26a0 1 business object uses its own sets");
    // Ticked again, the list equals the task's selection: stored as inheriting.
    ASSERT_TRUE(w.click("Codes"));
    EXPECT_FALSE(w.bo("A_HDR")->enabled_mapping_set_ids);
    EXPECT_EQ(w.ui.find_named("editor.sets_diverged"), nullptr);

    // Realign drops every own list (the menu closed first).
    w.close_popup();
    // Written straight into the records, so frames have to run before the notice can count them.
    // Both lists differ from the task's three sets, hence two objects and the plural wording.
    w.bo("A_HDR")->enabled_mapping_set_ids = Ids{13};
    w.bo("B_LINES")->enabled_mapping_set_ids = Ids{11};
    w.app->views.task_list.task_list_cache = std::make_shared<TaskListCache>();
    w.frame(2);
    EXPECT_EQ(w.named_text("editor.sets_diverged"), "\u26a0 2 business objects use their own sets");
    ASSERT_TRUE(w.click("\u21ba Realign"));
    EXPECT_FALSE(w.bo("A_HDR")->enabled_mapping_set_ids);
    EXPECT_FALSE(w.bo("B_LINES")->enabled_mapping_set_ids);
    EXPECT_FALSE(w.app->views.task_list.task_list_cache);
}

TEST(SetsMenus, SetupDocumentTasksShowOnlyTheNoticeAndNoSetsNoMenu) {
    EditorWorld w;
    ASSERT_TRUE(w.open_and_load());
    // For a setup document the locked notice takes the place of both the task's menu and the
    // object's menu.
    w.task().is_setup_doc = true;
    w.frame(2);
    EXPECT_NE(w.named_text("editor.sets_locked").find("Mapping sets disabled"), std::string::npos);
    EXPECT_EQ(w.ui.find("3/3"), nullptr);
    EXPECT_EQ(w.ui.find("\xef\x89\xb9 Sets (3/3)"), nullptr);

    // This world has no mapping sets: neither a 0/0 button nor the locked notice appears, so an
    // empty project is not mistaken for a locked task.
    EditorWorld none(false);
    ASSERT_TRUE(none.open_and_load());
    EXPECT_EQ(none.ui.find("0/0"), nullptr);
    EXPECT_EQ(none.ui.find_named("editor.sets_locked"), nullptr);
    EXPECT_EQ(none.ui.find_named("bo_sets"), nullptr);
}

}  // namespace
}  // namespace tolvane
