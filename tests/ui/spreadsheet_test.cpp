// The spreadsheet grid driven headless through the widget layer: every visible cell recorded as
// shown, edits, ticks, selection, copy and paste, column resizing and the filter, with the edited
// copy and its side file checked on disk through the storage readers.
#include "ui/project_editor/spreadsheet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/editor/grid_actions.h"
#include "project/editor/row_ops.h"
#include "project/records/row_state.h"
#include "project/storage/storage.h"
#include "support/app_fixture.h"
#include "support/run_until.h"
#include "support/ui/harness.h"
#include "ui/style.h"

namespace tolvane::ui {
namespace {

using testing::AppFixture;
using ui_test::Harness;
using Rows = std::vector<std::vector<std::string>>;

constexpr std::uint32_t kId = 7;
constexpr const char* kTask = "TASK_A";

const Rows kRows = {{"1", "one", "Paris"},
                    {"2", "two", "Lyon"},
                    {"3", "three", "Nice"},
                    {"4", "four", "Metz"},
                    {"5", "a rather long text that will never fit in", "Brest"}};

struct GridTest : ::testing::Test {
    AppFixture fixture;
    std::unique_ptr<App> app = fixture.make();
    Harness ui;
    std::filesystem::path folder = fixture.dir.path / "project";
    std::function<void()> draw = [this] { show_spreadsheet(*app, kId, kTask); };

    void SetUp() override {
        Project p;
        p.id = kId;
        p.name = "Acme";
        p.export_folder = folder.string();
        TaskState t;
        t.task_code = kTask;
        t.csv_headers = std::vector<std::string>{"Code", "Name", "City"};
        t.csv_rows = CsvRows(kRows);
        t.csv_rows_raw = t.csv_rows;
        t.row_source_indices = identity_row_source_indices(kRows.size());
        p.task_states.push_back(std::move(t));
        app->projects.push_back(std::move(p));
        std::filesystem::create_directories(folder);
        settle();
    }

    TaskState& task() { return app->projects[0].task_states[0]; }

    // Frames until the grid's jobs are done (they run on real threads).
    void settle(std::source_location where = std::source_location::current()) {
        testing::run_until(
            "the grid's jobs to end", [&] { ui.run(draw); }, [&] { return !app::grid_jobs_busy(*app); },
            testing::Bound{}, where);
        ui.run(draw);
    }

    const ProbeItem& named(const std::string& name) {
        const ProbeItem* item = ui.find_named(name);
        EXPECT_NE(item, nullptr) << name;
        static const ProbeItem none;
        return item ? *item : none;
    }

    ImVec2 cell_centre(std::size_t r, std::size_t c) {
        return named("cell " + std::to_string(r) + " " + std::to_string(c)).centre();
    }

    void click_at(ImVec2 pos, bool shift = false) {
        ui.move_mouse(pos);
        ui.run(draw);
        ui.io().KeyShift = shift;
        ui.io().MouseDown[0] = true;
        ui.run(draw);
        ui.io().MouseDown[0] = false;
        ui.run(draw);
        ui.io().KeyShift = false;
    }

    void press(int key, ui_test::Mods mods = {}) {
        ui.key_down(key, mods);
        ui.run(draw);
        ui.key_up(key);
        ui.run(draw);
    }

    std::string file(const std::string& name) {
        auto bytes = read_file_bytes(folder / name);
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    }
};

TEST_F(GridTest, RecordsEveryVisibleCellAsShownAndTheCounts) {
    EXPECT_EQ(named("cell 0 1").label, "one");
    EXPECT_EQ(named("cell 2 2").label, "Nice");
    // 41 characters in a 240-point column (room for 36): the first 35 and an ellipsis.
    EXPECT_EQ(named("cell 4 1").label, "a rather long text that will never \xe2\x80\xa6");
    EXPECT_EQ(named("grid.footer").label, "5 rows x 3 cols");
    EXPECT_EQ(named("filter.count").label, "5/5 rows");
    ASSERT_TRUE(app->i18n.set_language("Francais"));
    ui.run(draw);
    EXPECT_EQ(named("grid.footer").label, "5 lignes x 3 colonnes");
}

TEST_F(GridTest, AnEditedCellIsWrittenWithItsSideFileAndReverts) {
    // Double click opens the cell's field; the user clicks into it and types.
    const ImVec2 at = cell_centre(1, 1);
    ui.move_mouse(at);
    ui.run(draw);
    for (int i = 0; i < 2; ++i) {
        ui.io().MouseDown[0] = true;
        ui.run(draw);
        ui.io().MouseDown[0] = false;
        ui.run(draw);
    }
    ASSERT_TRUE(app->views.grid.grid_edit_cell);
    EXPECT_EQ(*app->views.grid.grid_edit_cell, (GridCell{1, 1}));
    const ProbeItem* field = ui.find_named("cell_edit");
    ASSERT_NE(field, nullptr);
    click_at(field->centre());
    press(ui_test::kKeyEnd);
    ui.type("X");
    ui.run(draw);
    EXPECT_EQ((*task().csv_rows)[1][1], "twoX");
    // Clicking another cell closes the field.
    click_at(cell_centre(0, 0));
    EXPECT_FALSE(app->views.grid.grid_edit_cell);
    settle();
    EXPECT_EQ(
        file("TASK_A.edited.csv"),
        "Code,Name,City\n1,one,Paris\n2,twoX,Lyon\n3,three,Nice\n4,four,Metz\n5,a rather long text that will never "
        "fit in,Brest\n");
    auto meta = read_task_edit_meta(folder, kTask);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->row_visible, std::vector<bool>(5, true));
    EXPECT_EQ(meta->row_source_indices, (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(app->settings_dirty);
    // The rows live in the copy on disk, not a second time in memory as CSV bytes.
    EXPECT_FALSE(task().csv_raw);

    // The row's revert button puts the source value back.
    const ProbeItem* revert = ui.find_named("revert 1");
    ASSERT_NE(revert, nullptr);
    click_at(revert->centre());
    EXPECT_EQ((*task().csv_rows)[1][1], "two");
    ui.run(draw);
    EXPECT_EQ(ui.find_named("revert 1"), nullptr);
}

TEST_F(GridTest, TickAndUntickKeepAllRowsOnDiskAndTheTicksInTheSideFile) {
    const ProbeItem* tick = ui.find_named("tick 2");
    ASSERT_NE(tick, nullptr);
    click_at(tick->centre());
    ASSERT_TRUE(task().row_visible);
    EXPECT_EQ(*task().row_visible, (std::vector<bool>{true, true, false, true, true}));
    settle();
    EXPECT_NE(file("TASK_A.edited.csv").find("3,three,Nice"), std::string::npos);
    EXPECT_EQ(read_task_edit_meta(folder, kTask)->row_visible, (std::vector<bool>{true, true, false, true, true}));
    click_at(ui.find_named("tick 2")->centre());
    EXPECT_EQ(*task().row_visible, std::vector<bool>(5, true));
    settle();
    EXPECT_EQ(read_task_edit_meta(folder, kTask)->row_visible, std::vector<bool>(5, true));
}

TEST_F(GridTest, CheckAllFollowsTheFilter) {
    app->views.grid.grid_filter_text = "  T ";  // "two", "three", "a rather long text", "Metz"
    settle();
    EXPECT_EQ(named("filter.count").label, "4/5 rows");
    EXPECT_EQ(ui.find_named("cell 0 1"), nullptr);
    click_at(ui.find_named("check_all")->centre());
    EXPECT_EQ(*task().row_visible, (std::vector<bool>{true, false, false, false, false}));
}

// While the filter's rows for the text just typed are not in, the header box would act on the
// rows of the old result (here every row): it waits, and acts on the filter's rows once they are.
TEST_F(GridTest, CheckAllWaitsForTheRowsOfTheCurrentFilterText) {
    // Both blocking workers held: the filter's job cannot run until released.
    std::promise<void> release;
    std::shared_future<void> held = release.get_future().share();
    for (int i = 0; i < 2; ++i) app->runtime->spawn_blocking([held](std::stop_token) { held.wait(); });
    app->views.grid.grid_filter_text = "two";
    ui.run(draw);
    EXPECT_NE(named("filter.count").label.find("computing"), std::string::npos);
    click_at(ui.find_named("check_all")->centre());
    EXPECT_TRUE(!task().row_visible || *task().row_visible == std::vector<bool>(5, true));
    release.set_value();
    settle();
    EXPECT_EQ(named("filter.count").label, "1/5 rows");
    click_at(ui.find_named("check_all")->centre());
    EXPECT_EQ(*task().row_visible, (std::vector<bool>{true, false, true, true, true}));
}

TEST_F(GridTest, SelectARangeCopyAndPaste) {
    click_at(cell_centre(0, 0));
    click_at(cell_centre(2, 1), true);
    EXPECT_EQ(named("grid.selection").label, "| 3r x 2c selected");
    press(ui_test::kKeyC, {.ctrl = true});
    EXPECT_EQ(ui.clipboard, "1\tone\n2\ttwo\n3\tthree\n");

    // Shift+Down from one cell extends the selection by a row.
    click_at(cell_centre(3, 1));
    press(ui_test::kKeyDown, {.shift = true});
    EXPECT_EQ(named("grid.selection").label, "| 2r x 1c selected");

    // Later than a double click, which would open the cell's field for the paste.
    ui.run(draw, 30);
    click_at(cell_centre(3, 1));
    ui.clipboard = "A\tB\r\nC\tD\tdropped\r\nE\r\n";
    press(ui_test::kKeyV, {.ctrl = true});
    EXPECT_EQ(task().csv_rows->to_vectors()[3], (std::vector<std::string>{"4", "A", "B"}));
    EXPECT_EQ(task().csv_rows->to_vectors()[4], (std::vector<std::string>{"5", "C", "D"}));
    EXPECT_EQ(*app->views.grid.grid_anchor, (GridCell{3, 1}));
    EXPECT_EQ(*app->views.grid.grid_selection_end, (GridCell{4, 2}));
    settle();
    EXPECT_NE(file("TASK_A.edited.csv").find("5,C,D"), std::string::npos);

    // Delete clears the selection.
    press(ui_test::kKeyDelete);
    EXPECT_EQ(task().csv_rows->to_vectors()[4], (std::vector<std::string>{"5", "", ""}));
}

// A double click opens the cell's field with the keyboard and its text selected: what is typed
// goes into the field at once, without a click into it.
TEST_F(GridTest, ADoubleClickedCellTakesTheKeyboard) {
    struct Step {
        const char* text = nullptr;  // typed
        int key = 0;                 // else pressed
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::string cell;  // row 1, column 1 ("two") afterwards
        bool open;         // the field still shown
    };
    const std::vector<Case> cases = {
        {"typing replaces the selected text", {{"Zed"}}, "Zed", true},
        {"Backspace edits the field", {{nullptr, ui_test::kKeyEnd}, {nullptr, ui_test::kKeyBackspace}}, "tw", true},
        {"Escape closes it unchanged", {{"zz"}, {nullptr, ui_test::kKeyEscape}}, "two", false},
        {"Return keeps what was typed", {{"Q"}, {nullptr, ui_test::kKeyEnter}}, "Q", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        task().csv_rows->set_cell(1, 1, "two");
        app->views.grid.grid_edit_cell.reset();
        ui.run(draw, 30);  // apart from the last case's clicks
        ui.move_mouse(cell_centre(1, 1));
        ui.run(draw);
        for (int i = 0; i < 2; ++i) {
            ui.io().MouseDown[0] = true;
            ui.run(draw);
            ui.io().MouseDown[0] = false;
            ui.run(draw);
        }
        ui.run(draw);
        ASSERT_TRUE(app->views.grid.grid_edit_cell);
        for (const Step& step : c.steps) {
            if (step.text) {
                ui.type(step.text);
                ui.run(draw);
            } else {
                press(step.key);
            }
        }
        EXPECT_EQ((*task().csv_rows)[1][1], c.cell);
        EXPECT_EQ(app->views.grid.grid_edit_cell.has_value(), c.open);
        EXPECT_EQ((*task().csv_rows)[0][1], "one") << "no other cell changes";
    }
    settle();
}

// An edited row's revert button lies within its own column, between the tick and the first cell.
TEST_F(GridTest, TheRevertButtonFitsItsColumn) {
    task().csv_rows->set_cell(1, 1, "changed");
    // In the program's style, whose buttons have wide padding.
    ui.run(
        [&] {
            apply_style(*app);
            draw();
        },
        2);
    const ProbeItem& revert = named("revert 1");
    const ProbeItem& tick = named("tick 1");
    const ProbeItem& first_cell = named("cell 1 0");
    EXPECT_GE(revert.x, tick.x + tick.w);
    EXPECT_LE(revert.x + revert.w, first_cell.x) << "the button covers the first cell";
    EXPECT_GE(revert.y, first_cell.y);
    EXPECT_LE(revert.y + revert.h, first_cell.y + first_cell.h);
    task().csv_rows->set_cell(1, 1, "two");
    settle();
}

TEST_F(GridTest, KeysActOnlyWhileNoTextFieldHasFocus) {
    click_at(cell_centre(1, 1));
    click_at(ui.find_named("csv_filter_text")->centre());
    ui.type("w");
    ui.run(draw);
    press(ui_test::kKeyBackspace);
    EXPECT_EQ(app->views.grid.grid_filter_text, "");
    EXPECT_EQ((*task().csv_rows)[1][1], "two");
}

TEST_F(GridTest, ResizingAColumnStoresEveryWidth) {
    const ProbeItem* handle = ui.find_named("colresize 1");
    ASSERT_NE(handle, nullptr);
    const float before = auto_column_widths(std::nullopt, *task().csv_headers, *task().csv_rows)[1];
    ui.move_mouse(handle->centre());
    ui.run(draw);
    ui.io().MouseDown[0] = true;
    ui.run(draw);
    ui.move_mouse(ImVec2(handle->centre().x + 50, handle->centre().y));
    ui.run(draw);
    ui.io().MouseDown[0] = false;
    ui.run(draw);
    ASSERT_TRUE(task().column_widths);
    ASSERT_EQ(task().column_widths->size(), 3u);
    EXPECT_FLOAT_EQ((*task().column_widths)[1], before + 50);
    // Dragging far left stops at the narrowest width.
    ui.move_mouse(ui.find_named("colresize 1")->centre());
    ui.run(draw);
    ui.io().MouseDown[0] = true;
    ui.run(draw);
    ui.move_mouse(ImVec2(0, ui.find_named("colresize 1")->centre().y));
    ui.run(draw);
    ui.io().MouseDown[0] = false;
    ui.run(draw);
    EXPECT_FLOAT_EQ((*task().column_widths)[1], 56.0f);
}

TEST_F(GridTest, EmptyStates) {
    task().csv_rows.reset();
    ui.run(draw);
    EXPECT_EQ(named("grid.empty").label, "No data to edit. Export tasks first.");
    task().load_status = LoadStatus::loading();
    ui.run(draw);
    EXPECT_EQ(named("grid.empty").label, "Loading data...");
}

}  // namespace
}  // namespace tolvane::ui
