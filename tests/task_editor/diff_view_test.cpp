// The diff view of the task editor: the rows mapping and editing changed, per kind, as the mapping
// sets chosen in the menus and the edits typed in the grid change them.
#include "ui/tabs/project_views.h"

#include <gtest/gtest.h>

#include "app/editor/grid_actions.h"
#include "task_editor/editor_world.h"

namespace tolvane {
namespace {

using testing::EditorWorld;
using testing::kEditorProject;
using testing::kTaskCode;

// Labels of the listed rows' status cells, top to bottom.
std::vector<std::string> status_labels(const EditorWorld& w) {
    std::vector<std::string> out;
    for (const ui::ProbeItem& item : w.ui.items())
        if (item.name.starts_with("diff.row ")) out.push_back(item.label);
    return out;
}

struct DiffWorld : EditorWorld {
    // The compare mode on, and frames until the diff of the current table shows.
    bool compare() {
        if (!app->views.editor.compare_mode && !click("\xef\x80\x82 Compare (diff)")) return false;
        return settle();
    }
    bool settle() {
        return frames_until([&] { return !app->jobs.grid_jobs.diff_job && named("diff.summary") != nullptr; });
    }
    void double_click_named(std::string_view name) {
        const ui::ProbeItem* item = named(name);
        ASSERT_NE(item, nullptr) << name;
        ui.move_mouse(item->centre());
        frame();
        for (int i = 0; i < 2; ++i) {
            ui.io().MouseDown[0] = true;
            frame();
            ui.io().MouseDown[0] = false;
            frame();
        }
    }
};

TEST(DiffView, ShowsWhatTheSetsChangeAndFollowsTheMenusAndTheGrid) {
    DiffWorld w;
    ASSERT_TRUE(w.open_and_load());
    ASSERT_TRUE(w.compare());
    EXPECT_TRUE(w.app->views.editor.compare_mode);
    // The row buttons go, the exports stay.
    EXPECT_EQ(w.ui.find_named("row_add"), nullptr);
    EXPECT_NE(w.ui.find_named("export_excel"), nullptr);
    // Codes maps row 1 (US01), Names row 2 (Beta); the third set changes nothing.
    EXPECT_EQ(w.named_text("diff.summary"), "2 Transco  2 total changes | 3 mapping sets");
    EXPECT_EQ(status_labels(w), (std::vector<std::string>{"#1 map", "#2 map"}));
    EXPECT_EQ(w.named_text("diff.cell 0 0"), "DE01");
    EXPECT_EQ(w.named_text("diff.cell 1 1"), "Bravo");

    // Only the Names and Unused sets for the task.
    ASSERT_TRUE(w.click("3/3"));
    ASSERT_TRUE(w.click("Codes"));
    ASSERT_TRUE(w.settle());
    EXPECT_EQ(w.named_text("diff.summary"), "1 Transco  1 total change | 2 mapping sets");
    EXPECT_EQ(status_labels(w), std::vector<std::string>{"#2 map"});
    // No set at all: nothing differs.
    ASSERT_TRUE(w.click("Names"));
    ASSERT_TRUE(w.click("Unused"));
    ASSERT_TRUE(w.settle());
    EXPECT_EQ(w.named_text("diff.summary"), "No differences");
    EXPECT_EQ(w.named_text("diff.notice"), "All rows match \u2014 no changes to display.");

    // Back to the grid: a cell edited by typing, one row unticked.
    w.close_popup();
    ASSERT_TRUE(w.click("\u270f Edit"));
    w.frames_until([&] { return w.named("cell 2 1") != nullptr; });
    w.double_click_named("cell 2 1");
    ASSERT_TRUE(w.app->views.grid.grid_edit_cell);
    // The field opens; the user clicks into it, selects its text and types over it.
    ASSERT_TRUE(w.click_named("cell_edit"));
    w.ui.key_down(ui_test::kKeyA, {.ctrl = true});
    w.frame();
    w.ui.key_up(ui_test::kKeyA);
    w.ui.type("Gamma typed");
    w.frame();
    w.ui.key_down(ui_test::kKeyEnter);
    w.frame();
    w.ui.key_up(ui_test::kKeyEnter);
    w.frame();
    EXPECT_EQ((*w.task().csv_rows)[2][1], "Gamma typed");
    w.task().row_visible = std::vector<bool>{false, true, true};
    app::note_table_changed(*w.app, kEditorProject, kTaskCode);

    ASSERT_TRUE(w.compare());
    EXPECT_EQ(w.named_text("diff.summary"), "1 Manual  1 Deleted  2 total changes | 1 mapping set");
    EXPECT_EQ(status_labels(w), std::vector<std::string>{"#3 mod"});
    EXPECT_EQ(w.named_text("diff_show_deleted"), "Show 1 deleted row variant after mapping");
    ASSERT_TRUE(w.click("Show 1 deleted row variant after mapping"));
    EXPECT_TRUE(w.app->views.editor.diff_show_deleted);
    EXPECT_EQ(status_labels(w), (std::vector<std::string>{"#1 del", "#3 mod"}));
}

TEST(DiffView, NoticesWithoutDataAndTheSetupDocumentHint) {
    DiffWorld w;
    ASSERT_TRUE(w.open_and_load());
    w.app->views.editor.compare_mode = true;
    w.task().csv_rows_raw.reset();
    w.frame(2);
    EXPECT_EQ(w.named_text("diff.notice"), "No data to compare");
    // A replayed setup document has no source rows: every ticked row is to be added.
    w.task().is_setup_doc = true;
    ASSERT_TRUE(w.settle());
    EXPECT_NE(w.named("diff.setup_doc_hint"), nullptr);
    // One copy per set; a copy that no set made different is listed once.
    EXPECT_EQ(status_labels(w), (std::vector<std::string>{"#1 new", "#2 new", "#3 new", "#1 new", "#2 new"}));
}

TEST(DiffView, DraggingAColumnStoresEveryColumnsWidth) {
    DiffWorld w;
    ASSERT_TRUE(w.open_and_load());
    ASSERT_TRUE(w.compare());
    w.task().column_widths.reset();
    w.frame();
    const ui::ProbeItem* handle = w.named("colresize 0");
    ASSERT_NE(handle, nullptr);
    w.ui.move_mouse(handle->centre());
    w.frame();
    w.ui.io().MouseDown[0] = true;
    w.frame();
    w.ui.move_mouse(ImVec2(handle->centre().x + 30, handle->centre().y));
    w.frame();
    w.ui.io().MouseDown[0] = false;
    w.frame();
    ASSERT_TRUE(w.task().column_widths);
    ASSERT_EQ(w.task().column_widths->size(), 2u);
    EXPECT_GT((*w.task().column_widths)[0], (*w.task().column_widths)[1]);
    EXPECT_TRUE(w.app->settings_dirty);
}

}  // namespace
}  // namespace tolvane
