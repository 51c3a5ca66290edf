// Every screen drawn in French, headless: no label, named text or item shows a text of the English
// catalogue. The task, project and connection names are French-neutral so that only the
// program's own wording is judged.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/connections/connections_actions.h"
#include "app/editor/grid_actions.h"
#include "support/ui/english_wording.h"
#include "task_editor/editor_world.h"
#include "ui/fonts.h"

namespace tolvane {
namespace {

using testing::EditorWorld;

// One stop of the tour below: the name labels a failure, and show only puts the app in that state,
// leaving the drawing to the caller.
struct Screen {
    const char* name;
    std::function<void(EditorWorld&)> show;
};

// Labels of the last frame that show English wording, with the catalogue key they show.
std::vector<std::string> english_labels(const EditorWorld& w) {
    const ui_test::EnglishWording english(w.app->i18n);
    std::vector<std::string> found;
    std::set<std::string> seen;
    for (const ui::ProbeItem& item : w.ui.items()) {
        // A label repeated on many rows is judged once, so one untranslated text gives one entry
        // in the failure.
        if (!seen.insert(item.label).second) continue;
        if (auto key = english.key_shown(item.label)) found.push_back("\"" + item.label + "\" (" + *key + ")");
    }
    return found;
}

TEST(FrenchScreens, NoScreenShowsEnglishCatalogueWording) {
    EditorWorld w;
    w.project().name = "Acme";
    w.task().task_name = "Fournisseurs";
    ASSERT_TRUE(w.open_and_load());
    // Set on both sides of the load, so the screens show this name whether or not the load writes
    // the task's own.
    w.task().task_name = "Fournisseurs";
    ASSERT_TRUE(w.app->i18n.set_language("Francais"));
    {
        // The log lines are shared under this mutex. Replacing them gives the Logs screen known
        // text, and the block releases the lock before any frame is drawn.
        std::lock_guard lock(w.app->log_lines->mutex);
        w.app->log_lines->lines.assign({"2026-01-01 10:00:00 INFO x: un", "2026-01-01 10:00:01 WARN x: deux"});
    }

    const auto project_view = [](ProjectView view) {
        // The view is captured by value because the returned function runs after this call has
        // ended.
        return [view](EditorWorld& w) {
            w.app->views.active_tab = MainTab::Projects;
            w.app->views.open_project = testing::kEditorProject;
            // An open task is cleared so that the project's own view is what gets judged.
            w.app->views.open_task.reset();
            w.app->views.project_view = view;
        };
    };
    // The order matters: all entries act on one world, and each starts from the state the previous
    // one left.
    const Screen screens[] = {
        {"projects",
         [](EditorWorld& w) {
             w.app->views.active_tab = MainTab::Projects;
             w.app->views.open_project.reset();
         }},
        {"dashboard", project_view(ProjectView::Dashboard)},
        {"tasks", project_view(ProjectView::Tasks)},
        {"mappings", project_view(ProjectView::Mappings)},
        {"editor grid",
         [](EditorWorld& w) {
             w.app->views.active_tab = MainTab::Projects;
             w.app->views.open_project = testing::kEditorProject;
             w.app->views.project_view = ProjectView::Tasks;
             w.app->views.open_task = testing::kTaskCode;
             w.app->views.editor.compare_mode = false;
         }},
        {"editor diff",
         [](EditorWorld& w) {
             // The tab, project and Tasks view are still those set by the grid entry just before.
             w.app->views.open_task = testing::kTaskCode;
             w.app->views.editor.compare_mode = true;
         }},
        {"connections",
         [](EditorWorld& w) {
             w.app->views.editor.compare_mode = false;
             w.app->views.open_task.reset();
             w.app->views.active_tab = MainTab::Connections;
         }},
        {"connection window", [](EditorWorld& w) { ASSERT_TRUE(app::open_edit_connection(*w.app, 1)); }},
        {"settings",
         [](EditorWorld& w) {
             // The window opened by the previous entry is closed first, so that Settings is judged
             // without it.
             app::close_connection_window(*w.app);
             w.app->views.active_tab = MainTab::Settings;
         }},
        {"logs", [](EditorWorld& w) { w.app->views.active_tab = MainTab::Logs; }},
    };
    for (const Screen& screen : screens) {
        SCOPED_TRACE(screen.name);
        // An ASSERT that fails inside show leaves only that function; the failure is recorded and
        // the loop goes on.
        screen.show(w);
        // Jobs the screen starts (the diff, the filter) settle within a few frames.
        ASSERT_TRUE(w.frames_until([&] { return !app::grid_jobs_busy(*w.app); }, "the grid's jobs to end"));
        w.frame(3);
        // A screen that drew nothing would have no English label either and would pass the next
        // check.
        EXPECT_GT(w.ui.items().size(), 3u) << "the screen drew";
        // Comparing with an empty list makes a failure print each label and its catalogue key.
        EXPECT_EQ(english_labels(w), std::vector<std::string>{});
    }
}

// The diff's status column tags its rows in French, as wide as the French tags need.
TEST(FrenchScreens, TheDiffTagsItsRowsInFrench) {
    EditorWorld w;
    ASSERT_TRUE(w.open_and_load());
    ASSERT_TRUE(w.app->i18n.set_language("Francais"));
    w.app->views.editor.compare_mode = true;
    ASSERT_TRUE(w.frames_until([&] { return !app::grid_jobs_busy(*w.app); }, "the grid's jobs to end"));
    w.frame(3);
    std::vector<std::string> tags;
    for (const ui::ProbeItem& item : w.ui.items()) {
        if (!item.name.starts_with("diff.row ")) continue;
        tags.push_back(item.label);
        // The tag follows the row number, as in "#1 transco", so only the end of the label is
        // compared.
        const bool french = item.label.ends_with(" transco") || item.label.ends_with(" modif.") ||
                            item.label.ends_with(" nouv.") || item.label.ends_with(" suppr.");
        EXPECT_TRUE(french) << item.label;
        // Painted whole within its cell.
        const char* text = item.label.c_str();
        // The text is measured at size 10 on one line, without wrapping, plus 3 of margin: a tag
        // measuring 40 needs an item at least 43 wide.
        EXPECT_GE(item.w, ui::font(ui::TextStyle::Body)->CalcTextSizeA(10.0f, FLT_MAX, 0.0f, text).x + 3.0f) << text;
    }
    // With no diff row the loop checks nothing, so at least one is required.
    EXPECT_FALSE(tags.empty());
}

}  // namespace
}  // namespace tolvane
