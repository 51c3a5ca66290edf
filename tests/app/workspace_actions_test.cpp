/*
 * Checks what a changed mapping does to the app state. Settings are marked dirty whether or not
 * the id names a project, while the project's transcoding flag and the task list's cached rows are
 * touched when it does.
 */
#include <gtest/gtest.h>

#include "app/projects/workspace_actions.h"
#include "support/app_fixture.h"

namespace tolvane {
namespace {

// The second case shows that the stale flag follows the argument, while the cached rows are
// dropped either way.
TEST(AfterMappingChange, MarksDirtyStaleAndDropsTaskListRows) {
    struct Case {
        bool mark_stale;
        bool expect_stale;
    };
    for (Case c : {Case{true, true}, Case{false, false}}) {
        testing::AppFixture fixture;
        auto app = fixture.make();
        Project project;
        project.id = 7;
        project.name = "Alpha";
        app->projects.push_back(project);
        app->views.task_list.task_list_cache = std::make_shared<TaskListCache>();
        app->settings_dirty = false;

        app::after_mapping_change(*app, 7, c.mark_stale);

        EXPECT_TRUE(app->settings_dirty);
        EXPECT_EQ(app->projects[0].transcoding_stale, c.expect_stale);
        EXPECT_EQ(app->views.task_list.task_list_cache, nullptr);
    }
}

TEST(AfterMappingChange, UnknownProjectOnlyMarksDirty) {
    testing::AppFixture fixture;
    auto app = fixture.make();
    // A cache is planted first, since a null pointer could not show that the call left it alone.
    app->views.task_list.task_list_cache = std::make_shared<TaskListCache>();
    app::after_mapping_change(*app, 99, true);
    EXPECT_TRUE(app->settings_dirty);
    EXPECT_NE(app->views.task_list.task_list_cache, nullptr);
}

}  // namespace
}  // namespace tolvane
