// Input as keyboard tools, remote desktops and fast hands send it, against the real program: keys
// pressed and released together, a click at once after start, typing right after a double click
// or after a dialog opens; and the windows that open over the task list, photographed.
#include "window_harness.h"

#include "project/records/records.h"
#include "settings/credential_store.h"
#include "support/fake_oracle.h"

namespace tolvane::smoke {
namespace {

constexpr int kRows = 60;
constexpr int kStrokes = 50;

// A project with one downloaded task whose only business object holds codes c0.. in its first
// column and values v0.. in its second.
tolvane::AppSettings grid_settings(const fs::path& exports, const Look& look) {
    using namespace tolvane;
    std::string rows = "CODE,VALUE\n";
    for (int r = 0; r < kRows; ++r) rows += "c" + std::to_string(r) + ",v" + std::to_string(r) + "\n";
    write_file(exports / "KEYS" / "A_HDR.csv", rows);
    write_file(exports / "KEYS" / "ASM_SETUP_CSV_METADATA.xml", "<?xml version=\"1.0\"?><CsvPackage/>");
    auto s = look_settings(look.theme, look.language);
    Project p;
    p.id = 1;
    p.name = "Keyboard project";
    p.export_folder = exports.string();
    TaskState t;
    t.task_code = "KEYS";
    t.task_name = "Key strokes";
    t.load_status = LoadStatus::loaded();
    p.task_states = {t};
    s.projects = {p};
    s.project_id_counter = 2;
    return s;
}

class InputTest : public WindowTest {
protected:
    fs::path exports() const { return m_root / "exports"; }

    // Started on the grid of the task, opened as a user does.
    Process open_grid(const Look& look) {
        write_settings(grid_settings(exports(), look));
        Process app = start_probed(look.tag);
        EXPECT_TRUE(click_item("Keyboard project"));
        EXPECT_TRUE(click_item(look.text("Tasks", "T\u00e2ches")));
        EXPECT_TRUE(click_item("Key strokes"));
        EXPECT_TRUE(wait_for_named("cell 0 1")) << log();
        return app;
    }

    // No frame for 500 ms: every queued event has been handed over.
    void wait_until_idle() { wait_until_quiet(500ms, 30s); }

    std::string shown(const std::string& name) {
        for (const Rect& r : read_probe(probe_file()))
            if (r.name == name) return r.label;
        return "<not shown>";
    }

    // The label of the named item once it reads `expected` (or what it reads after 10 s).
    std::string wait_for_label(const std::string& name, const std::string& expected) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        std::string now;
        while (std::chrono::steady_clock::now() < deadline) {
            now = shown(name);
            if (now == expected) break;
            std::this_thread::sleep_for(50ms);
        }
        return now;
    }

    // The rows of the business object's edited copy, as written when the program closed.
    std::vector<std::string> edited_rows() { return lines_of(read_file(exports() / "KEYS" / "A_HDR.edited.csv")); }
};

// Fifty times: Left, Ctrl+C, Right, Ctrl+V, then Down or Return, each key pressed and released
// at once as `xdotool key` sends them (12 ms apart, the press and release of a key together, far
// quicker than frames under load). Every key must act: the first column's code lands in the
// second column of each of the fifty rows, and nothing below.
TEST_F(InputTest, EveryKeyPressedAndReleasedAtOnceTakesEffect) {
    Process app = open_grid(kLooks[0]);
    ASSERT_GT(app.pid, 0);
    ASSERT_TRUE(click_named("cell 0 1"));
    wait_until_idle();
    std::vector<std::string> keys = {"key"};
    for (int i = 0; i < kStrokes; ++i)
        for (const char* k : {"Left", "ctrl+c", "Right", "ctrl+v", i % 2 == 0 ? "Down" : "Return"}) keys.push_back(k);
    ASSERT_TRUE(xdotool(keys));
    wait_until_idle();
    ASSERT_TRUE(closes_on_sigterm(app));

    const std::vector<std::string> rows = edited_rows();
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRows + 1)) << log();
    int applied = 0;
    for (int r = 0; r < kRows; ++r) {
        const std::string code = "c" + std::to_string(r);
        const std::string expected = r < kStrokes ? code + "," + code : code + ",v" + std::to_string(r);
        EXPECT_EQ(rows[static_cast<std::size_t>(r) + 1], expected) << "row " << r;
        applied += r < kStrokes && rows[static_cast<std::size_t>(r) + 1] == expected;
    }
    EXPECT_EQ(applied, kStrokes) << "rows whose copy, paste and moves all took effect";
}

// A project card clicked as soon as it shows opens the project, twenty starts out of twenty.
TEST_F(InputTest, ACardClickedAtOnceAfterStartOpensTheProject) {
    int opened = 0;
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE("start " + std::to_string(run));
        write_settings(grid_settings(exports(), kLooks[0]));
        Process app = start_probed("card-" + std::to_string(run));
        ASSERT_GT(app.pid, 0);
        std::optional<Rect> card;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!card && std::chrono::steady_clock::now() < deadline) {
            for (const Rect& r : read_probe(probe_file()))
                if (r.label == "Keyboard project") card = r;
            if (!card) std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(card) << log();
        ASSERT_TRUE(click_card(*card));
        const auto shown_by = std::chrono::steady_clock::now() + 10s;
        bool open = false;
        while (!open && std::chrono::steady_clock::now() < shown_by) {
            for (const Rect& r : read_probe(probe_file())) open = open || r.name == "back";
            if (!open) std::this_thread::sleep_for(50ms);
        }
        opened += open;
        EXPECT_TRUE(open) << "the click was lost";
        ASSERT_TRUE(closes_on_sigterm(app));
    }
    EXPECT_EQ(opened, 20);
}

// A double click opens the cell's field with the keyboard: typed at once, with no click into it.
TEST_F(InputTest, TypingRightAfterADoubleClickGoesIntoTheCell) {
    Process app = open_grid(kLooks[0]);
    ASSERT_GT(app.pid, 0);
    using Command = std::vector<std::string>;
    struct Case {
        const char* what;
        int row;
        std::vector<Command> then;  // xdotool commands right after the double click
        std::string cell;
    };
    const std::vector<Case> cases = {
        {"typing replaces the text", 1, {{"type", "Zed"}, {"key", "Return"}}, "Zed"},
        {"Backspace edits the field", 2, {{"key", "End", "BackSpace", "Return"}}, "v"},
        {"Escape leaves it as it was", 3, {{"type", "zz"}, {"key", "Escape"}}, "v3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string cell = "cell " + std::to_string(c.row) + " 1";
        ASSERT_TRUE(click_named(cell));
        std::this_thread::sleep_for(600ms);  // apart from the double click: real time between clicks
        ASSERT_TRUE(xdotool({"click", "--repeat", "2", "--delay", "60", "1"}));
        for (const Command& command : c.then) ASSERT_TRUE(xdotool(command));
        EXPECT_EQ(wait_for_label(cell, c.cell), c.cell) << log();
        wait_until_idle();
        EXPECT_EQ(shown("cell_edit"), "<not shown>") << "the field closes";
        EXPECT_EQ(shown("cell 0 1"), "v0");
    }
    ASSERT_TRUE(closes_on_sigterm(app));
}

// The name fields of the Add Set, rename and rule dialogs take the keyboard as they open.
TEST_F(InputTest, TheFirstFieldOfADialogTakesWhatIsTypedAtOnce) {
    const fs::path shots = screenshots_dir();
    for (const Look& look : kLooks) {
        SCOPED_TRACE(look.tag);
        write_settings(grid_settings(exports(), look));
        Process app = start_probed(std::string("dialogs-") + look.tag);
        ASSERT_TRUE(click_item("Keyboard project"));
        ASSERT_TRUE(click_named("view_2"));
        ASSERT_TRUE(click_named("add_set"));
        ASSERT_TRUE(xdotool({"type", "Sales"}));
        wait_until_idle();
        ASSERT_NO_FATAL_FAILURE(photograph(shots / (std::string("add-set-typed-") + look.tag + ".png")));
        ASSERT_TRUE(click_named("add_set_confirm"));
        ASSERT_TRUE(click_named("rename_set"));
        ASSERT_TRUE(xdotool({"type", "Retail"}));
        wait_until_idle();
        ASSERT_NO_FATAL_FAILURE(photograph(shots / (std::string("rename-set-typed-") + look.tag + ".png")));
        ASSERT_TRUE(click_named("rename_ok"));
        ASSERT_TRUE(click_named("open_rule_form"));
        ASSERT_TRUE(xdotool({"type", "FR"}));
        wait_until_idle();
        ASSERT_NO_FATAL_FAILURE(photograph(shots / (std::string("rule-form-typed-") + look.tag + ".png")));
        ASSERT_TRUE(click_item(look.text("Replace", "Remplacer")));
        ASSERT_TRUE(xdotool({"type", "France"}));
        ASSERT_TRUE(click_named("add_rule"));
        wait_until_idle();
        ASSERT_TRUE(closes_on_sigterm(app));
        const nlohmann::json saved =
            nlohmann::json::parse(read_file(settings_path_in(m_root / "home")), nullptr, false);
        ASSERT_FALSE(saved.is_discarded());
        const nlohmann::json sets = saved["projects"][0]["mapping_sets"];
        ASSERT_EQ(sets.size(), 1u) << saved["projects"][0].dump();
        EXPECT_EQ(sets[0]["name"], "Retail");
        ASSERT_EQ(sets[0]["rules"].size(), 1u);
        EXPECT_EQ(sets[0]["rules"][0]["find"], "FR");
        EXPECT_EQ(sets[0]["rules"][0]["replace"], "France");
    }
}

// The connection and new-project windows take the keyboard as they open: a name typed at once,
// Tab, then the URL land in their own fields.
TEST_F(InputTest, TheConnectionAndProjectWindowsTakeWhatIsTypedAtOnce) {
    const fs::path shots = screenshots_dir();
    for (const Look& look : kLooks) {
        SCOPED_TRACE(look.tag);
        write_settings(look_settings(look.theme, look.language));
        Process app = start_probed(std::string("new-windows-") + look.tag);
        ASSERT_TRUE(click_item(look.text("Connections", "Connexions")));
        ASSERT_TRUE(click_named("new_connection"));
        ASSERT_TRUE(xdotool({"type", "DEV"}));
        ASSERT_TRUE(xdotool({"key", "Tab"}));
        ASSERT_TRUE(xdotool({"type", "https://dev.example.test"}));
        wait_until_idle();
        ASSERT_NO_FATAL_FAILURE(photograph(shots / (std::string("new-connection-typed-") + look.tag + ".png")));
        ASSERT_TRUE(click_named("save_connection"));
        ASSERT_TRUE(click_item(look.text("Projects", "Projets")));
        ASSERT_TRUE(click_named("new_project"));
        ASSERT_TRUE(xdotool({"type", "Rollout"}));
        wait_until_idle();
        ASSERT_NO_FATAL_FAILURE(photograph(shots / (std::string("new-project-typed-") + look.tag + ".png")));
        ASSERT_TRUE(click_named("create_project"));
        wait_until_idle();
        ASSERT_NO_FATAL_FAILURE(photograph(shots / (std::string("project-card-") + look.tag + ".png")));
        ASSERT_TRUE(closes_on_sigterm(app));
        const nlohmann::json saved =
            nlohmann::json::parse(read_file(settings_path_in(m_root / "home")), nullptr, false);
        ASSERT_FALSE(saved.is_discarded());
        ASSERT_EQ(saved["connections"].size(), 1u) << saved.dump();
        EXPECT_EQ(saved["connections"][0]["name"], "DEV");
        EXPECT_EQ(saved["connections"][0]["url"], "https://dev.example.test/");
        ASSERT_EQ(saved["projects"].size(), 1u) << saved.dump();
        EXPECT_EQ(saved["projects"][0]["name"], "Rollout");
    }
}

// Two rows copied and pasted at the last row: the toast says what was left out. A cell holding
// two lines stays within its row.
TEST_F(InputTest, APasteAtTheLastRowSaysWhatItLeftOut) {
    const fs::path shots = screenshots_dir();
    for (const Look& look : kLooks) {
        SCOPED_TRACE(look.tag);
        write_settings(grid_settings(exports(), look));
        write_file(exports() / "KEYS" / "A_HDR.csv", "CODE,VALUE\nc0,\"first line\nsecond line\"\nc1,v1\nc2,v2\n");
        Process app = start_probed(std::string("paste-") + look.tag);
        ASSERT_TRUE(click_item("Keyboard project"));
        ASSERT_TRUE(click_item(look.text("Tasks", "T\u00e2ches")));
        ASSERT_TRUE(click_item("Key strokes"));
        ASSERT_TRUE(click_named("cell 1 1")) << log();
        ASSERT_TRUE(xdotool({"key", "shift+Down", "ctrl+c"}));
        ASSERT_TRUE(click_named("cell 2 1"));
        ASSERT_TRUE(xdotool({"key", "ctrl+v"}));
        const std::string expected =
            look.text("The paste did not fit the table: 1 row left out",
                      "Le collage ne tenait pas dans le tableau\u00a0: 1 ligne laiss\u00e9e de c\u00f4t\u00e9");
        EXPECT_EQ(wait_for_label("status", expected), expected) << log();
        EXPECT_EQ(wait_for_label("cell 2 1", "v1"), "v1");
        wait_until_idle();
        ASSERT_NO_FATAL_FAILURE(photograph(shots / (std::string("paste-last-row-") + look.tag + ".png")));
        // The change in the diff, its status tag in the look's language.
        ASSERT_TRUE(click_named("mode_compare"));
        ASSERT_TRUE(wait_for_named("diff.row 0")) << log();
        wait_until_idle();
        EXPECT_EQ(shown("diff.row 0"), look.text("#3 mod", "#3 modif."));
        ASSERT_NO_FATAL_FAILURE(photograph(shots / (std::string("paste-diff-") + look.tag + ".png")));
        // The rule form over the Mappings view.
        ASSERT_TRUE(click_named("view_2"));
        ASSERT_TRUE(click_named("add_set"));
        ASSERT_TRUE(xdotool({"type", "Sales"}));
        ASSERT_TRUE(xdotool({"key", "Return"}));
        ASSERT_TRUE(click_named("open_rule_form"));
        wait_until_idle();
        ASSERT_NO_FATAL_FAILURE(photograph(shots / (std::string("rule-form-") + look.tag + ".png")));
        ASSERT_TRUE(closes_on_sigterm(app));
    }
}

// The Oracle task search over the task list and the import-log dialog, in both themes and in
// French: the search window holds its Close button, stays closed once closed and does not come
// back after a task was opened; the dialog opens away from the window's top-left corner.
TEST_F(InputTest, TheSearchWindowAndTheImportLogArePhotographed) {
    tolvane::testing::FakeOracle oracle;
    for (int i = 0; i < 12; ++i) {
        tolvane::testing::FakeTask task;
        task.code = "GL_" + std::to_string(i);
        task.name = "General ledger task " + std::to_string(i);
        oracle.add_task(task);
    }
    const fs::path shots = screenshots_dir();
    for (const Look& look : kLooks) {
        SCOPED_TRACE(look.tag);
        auto s = grid_settings(exports(), look);
        tolvane::Connection source;
        source.id = 1;
        source.name = "Source";
        source.url = oracle.base_url();
        auto password = tolvane::encrypt_credential("s3cret-pass", tolvane::credential_key_at_startup());
        ASSERT_TRUE(password);
        source.auth_method = tolvane::BasicAuth{"consultant", password.value()};
        s.connections = {source};
        s.connection_id_counter = 2;
        s.projects[0].source_connection_id = 1;
        s.projects[0].task_states[0].import_status = tolvane::ImportStatus{tolvane::ImportStatus::Kind::Imported, {}};
        write_settings(s);
        write_file(exports() / "KEYS" / "import_log.txt",
                   "Detail Object: A_HDR. Status: COMPLETED_ERRORS. Status Details: A total of 12 rows were "
                   "processed. 3 rows of them failed and 0 rows completed with warnings.\n"
                   "Business object: A_HDR. Status: ERROR\n"
                   "Row Identifier: 3. Status: Error. Message Text: Bad code\n");
        Process app = start_probed(look.tag);
        ASSERT_GT(app.pid, 0);
        ASSERT_TRUE(click_item("Keyboard project"));
        ASSERT_TRUE(click_item(look.text("Tasks", "T\u00e2ches")));
        ASSERT_TRUE(click_named("tasks.filter"));
        ASSERT_TRUE(xdotool({"type", "General"}));
        ASSERT_TRUE(click_named("tasks.oracle_search"));
        ASSERT_TRUE(wait_for_named("search.name GL_11")) << log();
        wait_until_idle();
        ASSERT_NO_FATAL_FAILURE(photograph(shots / (std::string("oracle-search-") + look.tag + ".png")));
        // Close is inside the window: one click closes it, and it stays closed.
        ASSERT_TRUE(click_named("search.close"));
        wait_until_idle();
        EXPECT_EQ(shown("search.close"), "<not shown>");

        // Searched again, then a task opened and closed: the window does not come back.
        ASSERT_TRUE(click_named("tasks.oracle_search"));
        ASSERT_TRUE(wait_for_named("search.close")) << log();
        ASSERT_TRUE(click_named("tasks.filter_clear"));
        ASSERT_TRUE(click_named("task KEYS open"));
        ASSERT_TRUE(wait_for_named("cell 0 1")) << log();
        ASSERT_TRUE(click_named("editor_back"));
        ASSERT_TRUE(wait_for_named("task KEYS open")) << log();
        wait_until_idle();
        EXPECT_EQ(shown("search.close"), "<not shown>");

        // The import-log dialog, in the middle of the window.
        ASSERT_TRUE(click_named("task KEYS import_result"));
        const auto verdict = wait_for_named("import_log.verdict");
        ASSERT_TRUE(verdict) << log();
        wait_until_idle();
        ASSERT_NO_FATAL_FAILURE(photograph(shots / (std::string("import-log-") + look.tag + ".png")));
        const auto header = wait_for_named("back");
        ASSERT_TRUE(header);
        EXPECT_GT(verdict->y, header->y + header->h) << "the dialog covers the project's header";
        EXPECT_GT(verdict->x, 200) << "the dialog opened at the window's left edge";
        ASSERT_TRUE(closes_on_sigterm(app));
    }
}

}  // namespace
}  // namespace tolvane::smoke
