// The grid drawn by OpenGL in a real window under Xvfb, in the dark and the light theme and in
// French, with ticks, an edited cell, a selection and a filter; the pictures go to
// <build>/screenshots for a look by hand. Skipped when Xvfb is not installed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/editor/grid_actions.h"
#include "project/records/row_state.h"
#include "support/app_fixture.h"
#include "support/ui/screenshot_window.h"
#include "ui/project_editor/spreadsheet.h"

// The writer's code, for the whole program, after its declarations above.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace tolvane::ui {
namespace {

namespace fs = std::filesystem;

TEST(GridScreenshot, DarkLightAndFrench) {
    ui_test::ScreenshotWindow shot;
    if (!shot.open(1100, 560, "grid")) GTEST_SKIP() << "Xvfb is not available";
    ASSERT_TRUE(shot.ready());

    testing::AppFixture fixture;
    auto app = fixture.make();
    Project p;
    p.id = 3;
    p.name = "Acme";
    p.export_folder = (fixture.dir.path / "project").string();
    TaskState t;
    t.task_code = "GL_LEDGERS";
    t.csv_headers = std::vector<std::string>{"LedgerName",  "BusinessUnit", "CurrencyCode", "Description", "StartDate",
                                             "Attribute05", "Attribute06",  "Attribute07",  "Attribute08"};
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 40; ++i) {
        rows.push_back({"US Primary Ledger " + std::to_string(i), "BU_US_" + std::to_string(i % 7),
                        i % 3 ? "USD" : "EUR", "Acme Corp North Supply Region West Group",
                        "2024-0" + std::to_string(1 + i % 9) + "-15", "ACCT_C0" + std::to_string(100 + i),
                        i % 2 ? "Y" : "N", "Supplier Site " + std::to_string(i * 37),
                        std::to_string(1000 + i * 13) + ".50"});
    }
    t.csv_rows = CsvRows(rows);
    t.csv_rows_raw = t.csv_rows;
    t.row_source_indices = identity_row_source_indices(rows.size());
    t.row_visible = std::vector<bool>(rows.size(), true);
    t.row_visible->set(2, false);
    t.csv_rows->set_cell(1, 2, "GBP");
    p.task_states.push_back(std::move(t));
    app->projects.push_back(std::move(p));
    app->views.grid.grid_anchor = GridCell{4, 1};
    app->views.grid.grid_selection_end = GridCell{6, 3};
    app->views.grid.grid_cursor = GridCell{6, 3};

    const fs::path shots = fs::path(TOLVANE_BINARY_DIR) / "screenshots";
    fs::create_directories(shots);
    struct Variant {
        const char* file;
        const char* theme;
        const char* language;
    };
    for (const Variant& v : {Variant{"grid-dark.png", "dark", kLanguageEnglish.data()},
                             Variant{"grid-light.png", "light", kLanguageEnglish.data()},
                             Variant{"grid-french.png", "light", kLanguageFrench.data()}}) {
        app->theme = v.theme;
        app->palette = ThemePalette::for_theme(v.theme);
        app->i18n.set_language(v.language);
        shot.draw_frames(
            *app, 60, [&] { show_spreadsheet(*app, 3, "GL_LEDGERS"); },
            [&](int frame) {
                if (frame > 5 && !app::grid_jobs_busy(*app)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
        ASSERT_NO_FATAL_FAILURE(shot.photograph(shots / v.file));
    }
}

}  // namespace
}  // namespace tolvane::ui
