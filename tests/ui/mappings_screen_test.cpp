// The Mappings view, driven headless through the widget layer: sets and rules created, edited,
// reordered, switched off and deleted by clicking, each change followed by a rescan whose result
// reaches the task's mapped flag; the Excel export and import through answered file dialogs.
#include "ui/tabs/project_views.h"

#include <gtest/gtest.h>

#include <functional>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/data_load/polling_data.h"
#include "project/setup_doc/mapping_workbook.h"
#include "support/ui/ui_world.h"

namespace tolvane::ui {
namespace {

using testing::AppFixture;
using testing::FakeDesktop;
using testing::TempFolder;
using ui_test::Harness;

constexpr std::uint32_t kId = 3;

struct MappingsApp : testing::UiWorld {
    std::filesystem::path folder = fx.dir.path / "exports";

    // A project whose loaded task T1 has one business-object file on disk holding "FR".
    MappingsApp() {
        app = make_app();
        Project p;
        p.id = kId;
        p.name = "Plan 2024/Q1 é";
        p.export_folder = folder.string();
        TaskState t;
        t.task_code = "T1";
        t.load_status = LoadStatus::loaded();
        p.task_states.push_back(t);
        app->projects.push_back(std::move(p));
        app->views.open_project = kId;
        std::filesystem::create_directories(folder / "T1");
        std::ofstream(folder / "T1" / "T1_BO.csv") << "COUNTRY,NAME\nFR,Paris\n";
    }

    Project& project() { return *app->find_project(kId); }
    MappingSet& set(std::size_t i) { return project().mapping_sets.at(i); }
    // The screen alone, then its requests, as the frame applies them after the panels.
    void draw(int frames = 1) {
        ui.run(
            [&] {
                show_project_mappings(*app);
                app->views.requests.apply(*app);
            },
            frames);
    }
    bool click(std::string_view label) {
        return ui.click(label, [&] {
            show_project_mappings(*app);
            app->views.requests.apply(*app);
        });
    }
    // The n-th item of the last frame recorded under `name`, clicked.
    bool click_named(std::string_view name, std::size_t n = 0) {
        auto locate = [&]() -> const ProbeItem* {
            std::size_t seen = 0;
            for (const auto& item : ui.items()) {
                if (item.name == name && seen++ == n) return &item;
            }
            return nullptr;
        };
        const ProbeItem* item = locate();
        if (item == nullptr) return false;
        ui.move_mouse(item->centre());
        draw();
        if (!(item = locate())) return false;
        ui.move_mouse(item->centre());
        ui.io().MouseDown[0] = true;
        draw();
        ui.io().MouseDown[0] = false;
        draw(2);  // the release, then a frame that shows its outcome
        return true;
    }
    // Clicks a text field and types into it.
    bool type_into(std::string_view name, std::string_view text, std::size_t n = 0) {
        if (!click_named(name, n)) return false;
        ui.type(text);
        draw(2);
        return true;
    }
    std::size_t count_named(std::string_view name) {
        return static_cast<std::size_t>(
            std::count_if(ui.items().begin(), ui.items().end(), [&](const ProbeItem& i) { return i.name == name; }));
    }
    // Runs the frame's collection of the rescan until it has ended.
    bool finish_rescan(std::source_location where = std::source_location::current()) {
        return testing::run_until(
            "the rescan to end", [&] { app::collect_rescan(*app); }, [&] { return !app->jobs.rescan_progress; },
            testing::Bound::within(std::chrono::seconds(20)), where);
    }
    bool mapped() { return project().task_states.at(0).has_transcoded_data; }
};

TEST(MappingsScreen, SetsAndRulesManagedByClickingAndEachChangeRescans) {
    MappingsApp m;
    m.app->mapping_set_id_counter = 20;
    m.app->mapping_rule_id_counter = 200;
    m.draw();
    // No set yet: the toolbar and the note only.
    ASSERT_NE(m.ui.find_named("no_rules"), nullptr);
    EXPECT_EQ(m.ui.find_named("rename_set"), nullptr);
    EXPECT_EQ(m.ui.find_named("edit_rules"), nullptr);

    // Add Set: blank names cannot be added; the name is trimmed.
    ASSERT_TRUE(m.click_named("add_set"));
    ASSERT_TRUE(m.type_into("Set name", "   "));
    ASSERT_TRUE(m.click_named("add_set_confirm"));
    EXPECT_TRUE(m.project().mapping_sets.empty());
    ASSERT_TRUE(m.type_into("Set name", "Sales  "));
    ASSERT_TRUE(m.click_named("add_set_confirm"));
    ASSERT_EQ(m.project().mapping_sets.size(), 1u);
    EXPECT_EQ(m.set(0).name, "Sales");
    EXPECT_EQ(m.set(0).id, 20u);
    EXPECT_EQ(m.app->views.mappings_view.selected_mapping_set, std::optional<std::uint32_t>(20));
    EXPECT_FALSE(m.app->views.mappings_view.add_set_dialog_open);
    EXPECT_FALSE(m.app->jobs.rescan_progress);  // an empty set changes no data

    // Add Rule through the form: each field is found under the label the user reads.
    ASSERT_TRUE(m.click_named("open_rule_form"));
    for (const char* label : {"Find", "Replace", "Column (blank=all)", "Description (optional)",
                              "Key (optional — needed to be referenced as a parent)",
                              "Parent rule (this rule applies only where the parent matched)"}) {
        EXPECT_NE(m.ui.find(label), nullptr) << label;
    }
    ASSERT_TRUE(m.type_into("Find", "FR"));
    ASSERT_TRUE(m.type_into("Replace", "France"));
    ASSERT_TRUE(m.type_into("Column (blank=all)", "COUNTRY"));
    ASSERT_TRUE(m.type_into("Key (optional — needed to be referenced as a parent)", "K"));
    EXPECT_FALSE(m.mapped());
    EXPECT_EQ(m.app->views.mappings_view.rule_form_find, "FR");
    EXPECT_EQ(m.app->views.mappings_view.rule_form_replace, "France");
    ASSERT_TRUE(m.click_named("add_rule"));
    ASSERT_EQ(m.set(0).rules.size(), 1u);
    const TranscoRule& added = m.set(0).rules[0];
    EXPECT_EQ(added.find, "FR");
    EXPECT_EQ(added.replace, "France");
    EXPECT_EQ(added.column_filter, std::optional<std::string>("COUNTRY"));
    EXPECT_EQ(added.key, "K");
    EXPECT_EQ(added.id, 200u);
    EXPECT_EQ(added.priority, 1u);
    EXPECT_FALSE(m.app->views.mappings_view.rule_form_open);
    EXPECT_TRUE(m.project().transcoding_stale);
    ASSERT_TRUE(m.app->jobs.rescan_progress);
    ASSERT_TRUE(m.finish_rescan());
    EXPECT_TRUE(m.mapped());  // the rescan read the task's file with the new rule

    // The form opens empty again; a second rule whose parent is chosen from the list.
    ASSERT_TRUE(m.click_named("open_rule_form"));
    EXPECT_EQ(m.app->views.mappings_view.rule_form_key, "");
    ASSERT_TRUE(m.type_into("Find", "Lyon"));
    ASSERT_TRUE(m.type_into("Replace", "LYON"));
    ASSERT_TRUE(m.click("Parent rule (this rule applies only where the parent matched)"));
    ASSERT_TRUE(m.click("K"));
    EXPECT_EQ(m.app->views.mappings_view.rule_form_parent_key, "K");
    ASSERT_TRUE(m.click_named("add_rule"));
    ASSERT_EQ(m.set(0).rules.size(), 2u);
    EXPECT_EQ(m.set(0).rules[1].parent_key, "K");
    EXPECT_EQ(m.set(0).rules[1].priority, 2u);
    ASSERT_TRUE(m.finish_rescan());

    // Edit mode: untick the first rule, clear its column, move the second up, save.
    ASSERT_TRUE(m.click_named("edit_rules"));
    ASSERT_EQ(m.count_named("enabled"), 2u);
    ASSERT_TRUE(m.click_named("enabled", 0));
    EXPECT_FALSE(m.set(0).rules[0].enabled);
    ASSERT_TRUE(m.click_named("column", 0));
    m.ui.key_down(ui_test::kKeyA, {.ctrl = true});
    m.draw();
    m.ui.key_up(ui_test::kKeyA);
    m.ui.key_down(ui_test::kKeyBackspace);
    m.draw();
    m.ui.key_up(ui_test::kKeyBackspace);
    m.draw();
    EXPECT_FALSE(m.set(0).rules[0].column_filter);
    ASSERT_TRUE(m.click_named("up", 1));
    EXPECT_EQ(m.set(0).rules[0].find, "Lyon");
    EXPECT_EQ(m.set(0).rules[1].find, "FR");
    EXPECT_EQ(m.set(0).rules[0].priority, 1u);
    m.project().transcoding_stale = false;
    ASSERT_TRUE(m.click_named("save_rules"));
    EXPECT_FALSE(m.app->views.mappings_view.rules_edit_mode);
    EXPECT_TRUE(m.project().transcoding_stale);
    ASSERT_TRUE(m.finish_rescan());
    // FR is off and no cell holds "Lyon": nothing maps now.
    EXPECT_FALSE(m.mapped());
    m.draw();
    EXPECT_NE(m.ui.find_named("rule_off"), nullptr);

    // Rename, duplicate, delete the set.
    ASSERT_TRUE(m.click_named("rename_set"));
    EXPECT_EQ(m.app->views.mappings_view.rename_set_text, "Sales");
    ASSERT_TRUE(m.type_into("rename_set_text", " EU"));
    ASSERT_TRUE(m.click_named("rename_ok"));
    EXPECT_EQ(m.set(0).name, "Sales EU");
    EXPECT_FALSE(m.app->views.mappings_view.renaming_mapping_set);
    EXPECT_EQ(m.ui.find_named("delete_set"), nullptr);  // one set: no delete
    ASSERT_TRUE(m.click_named("duplicate_set"));
    ASSERT_EQ(m.project().mapping_sets.size(), 2u);
    EXPECT_EQ(m.set(1).name, "Sales EU (copy)");
    EXPECT_EQ(m.app->views.mappings_view.selected_mapping_set, std::optional<std::uint32_t>(m.set(1).id));
    EXPECT_NE(m.set(1).rules[0].id, m.set(0).rules[0].id);
    EXPECT_EQ(m.set(1).rules[0].find, m.set(0).rules[0].find);
    ASSERT_TRUE(m.finish_rescan());
    ASSERT_TRUE(m.click_named("delete_set"));
    ASSERT_EQ(m.project().mapping_sets.size(), 1u);
    EXPECT_EQ(m.set(0).name, "Sales EU");
    EXPECT_EQ(m.app->views.mappings_view.selected_mapping_set, std::optional<std::uint32_t>(m.set(0).id));
    ASSERT_TRUE(m.finish_rescan());

    // Back in edit mode: tick FR again (rescan maps again), then delete both rules.
    ASSERT_TRUE(m.click_named("edit_rules"));
    ASSERT_TRUE(m.click_named("enabled", 1));
    EXPECT_TRUE(m.set(0).rules[1].enabled);
    ASSERT_TRUE(m.finish_rescan());
    EXPECT_TRUE(m.mapped());
    ASSERT_TRUE(m.click_named("delete", 1));
    ASSERT_TRUE(m.click_named("delete", 0));
    EXPECT_TRUE(m.set(0).rules.empty());
    ASSERT_TRUE(m.finish_rescan());
    EXPECT_FALSE(m.mapped());
    m.draw();
    EXPECT_NE(m.ui.find_named("no_rules"), nullptr);
}

// The name field of each dialog takes the keyboard when it opens: the user types at once, and
// the name shown is replaced.
TEST(MappingsScreen, TheFirstFieldOfEachDialogTakesTheKeyboard) {
    struct Case {
        const char* opener;
        std::function<std::string&(App&)> field;
    };
    const std::vector<Case> cases = {
        {"add_set", [](App& a) -> std::string& { return a.views.mappings_view.new_set_name; }},
        {"rename_set", [](App& a) -> std::string& { return a.views.mappings_view.rename_set_text; }},
        {"open_rule_form", [](App& a) -> std::string& { return a.views.mappings_view.rule_form_find; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opener);
        MappingsApp m;
        m.project().mapping_sets = {MappingSet{1, "Sales", {}}};
        m.app->views.mappings_view.selected_mapping_set = 1;
        m.draw();
        ASSERT_TRUE(m.click_named(c.opener));
        c.field(*m.app) = "old";
        m.draw(2);  // the frames the window's input queue leaves after a click
        m.ui.type("Typed");
        m.draw(2);
        EXPECT_EQ(c.field(*m.app), "Typed");
    }
}

// Enter in the one field of Add Set and of the rename row does what the button beside it does.
TEST(MappingsScreen, EnterInAOneFieldDialogSubmits) {
    struct Case {
        const char* opener;
        const char* typed;
        std::vector<std::string> names;  // the sets afterwards
    };
    const std::vector<Case> cases = {
        {"add_set", "Purchasing", {"Sales", "Purchasing"}},
        {"rename_set", "Revenue", {"Revenue"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opener);
        MappingsApp m;
        m.project().mapping_sets = {MappingSet{1, "Sales", {}}};
        m.app->mapping_set_id_counter = 2;
        m.app->views.mappings_view.selected_mapping_set = 1;
        m.draw();
        ASSERT_TRUE(m.click_named(c.opener));
        m.draw(2);
        m.ui.type(c.typed);
        m.draw();
        m.ui.key_down(ui_test::kKeyEnter);
        m.draw();
        m.ui.key_up(ui_test::kKeyEnter);
        m.draw(2);
        std::vector<std::string> names;
        for (const MappingSet& set : m.project().mapping_sets) names.push_back(set.name);
        EXPECT_EQ(names, c.names);
        EXPECT_FALSE(m.app->views.mappings_view.add_set_dialog_open);
        EXPECT_FALSE(m.app->views.mappings_view.renaming_mapping_set);
    }
}

// The set keeps the id 1 it was read under before (tasks may have enabled it by that id); the
// counter moves on only past it.
TEST(MappingsScreen, LegacyRulesBecomeTheDefaultSetOnFirstDrawing) {
    MappingsApp m;
    m.app->mapping_set_id_counter = 42;
    TranscoRule a, b;
    a.id = 1;
    a.find = "A";
    b.id = 2;
    b.find = "B";
    m.project().transcoding_rules = {a, b};
    m.draw();
    ASSERT_EQ(m.project().mapping_sets.size(), 1u);
    EXPECT_EQ(m.set(0).name, "Default");
    EXPECT_EQ(m.set(0).id, 1u);
    EXPECT_EQ(m.app->mapping_set_id_counter, 42u);
    EXPECT_EQ(m.set(0).rules, (std::vector<TranscoRule>{a, b}));
    EXPECT_TRUE(m.project().transcoding_rules.empty());
    EXPECT_TRUE(m.app->settings_dirty);
    EXPECT_FALSE(m.app->jobs.rescan_progress);
    EXPECT_EQ(m.app->views.mappings_view.selected_mapping_set, std::optional<std::uint32_t>(1));
}

TEST(MappingsScreen, TreeViewListsEveryRuleEvenInACycle) {
    MappingsApp m;
    auto rule = [](std::uint32_t id, std::string find, std::string key, std::string parent) {
        TranscoRule r;
        r.id = id;
        r.find = std::move(find);
        r.replace = "x";
        r.key = std::move(key);
        r.parent_key = std::move(parent);
        return r;
    };
    m.project().mapping_sets = {
        MappingSet{1,
                   "S",
                   {rule(1, "child", "", "P"), rule(2, "parent", "P", ""), rule(3, "loopA", "LA", "LB"),
                    rule(4, "loopB", "LB", "LA"), rule(5, "self", "S", "S"), rule(6, "orphan", "", "NOPE")}}};
    m.draw();
    ASSERT_TRUE(m.click_named("tree_view"));
    std::vector<std::string> shown;
    for (const auto& item : m.ui.items()) {
        if (item.name == "tree_rule") shown.push_back(item.label);
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"parent → x", "child → x", "orphan → x", "loopA → x", "loopB → x",
                                               "self → x"}));
}

TEST(MappingsScreen, ExcelExportAndImportThroughTheFileDialogs) {
    MappingsApp m;
    TempFolder dir;
    m.app->mapping_set_id_counter = 30;
    m.app->mapping_rule_id_counter = 300;
    TranscoRule r;
    r.id = 1;
    r.find = "FR";
    r.replace = "France";
    m.project().mapping_sets = {MappingSet{1, "Countries", {r}}, MappingSet{2, "A/B", {r}}};
    m.draw();

    // A cancelled dialog says nothing.
    ASSERT_TRUE(m.click_named("export_excel"));
    ASSERT_EQ(m.desktop->save_requests.size(), 1u);
    EXPECT_EQ(m.desktop->save_requests[0].proposed_name, "Plan_2024_Q1_é_mappings.xlsx");
    EXPECT_EQ(m.desktop->save_requests[0].filter.extensions, std::vector<std::string>{"xlsx"});
    EXPECT_TRUE(m.status().empty());

    const auto path = dir.path / "m.xlsx";
    m.desktop->answers.push_back(path);
    ASSERT_TRUE(m.click_named("export_excel"));
    // The click only starts the job; the frame that collects it tells the outcome.
    EXPECT_EQ(m.status(), "Writing the mapping sets to Excel\u2026");
    EXPECT_TRUE(m.app->jobs.file_jobs.mapping_export);
    ASSERT_TRUE(testing::finish_file_jobs(*m.app));
    EXPECT_EQ(m.status(), "Exported 2 mapping sets to Excel");
    ASSERT_TRUE(std::filesystem::exists(path));

    // Change the rule of one set in the file, then import: Countries keeps its id with the new
    // rules, A_B (the sheet name the export gives A/B) brings A/B its rules, New is appended.
    std::vector<MappingSet> changed = {MappingSet{0, "Countries", {r, r}}, MappingSet{0, "A_B", {}},
                                       MappingSet{0, "New", {r}}};
    changed[0].rules[1].find = "DE";
    ASSERT_EQ(mapping_workbook::export_mapping_sets_xlsx(path, changed), "");
    m.desktop->answers.push_back(path);
    m.app->views.mappings_view.selected_mapping_set = 2;
    ASSERT_TRUE(m.click_named("import_excel"));
    EXPECT_EQ(m.status(), "Reading mapping sets from Excel\u2026");
    EXPECT_EQ(m.project().mapping_sets.size(), 2u);
    // Ids are numbered when the sets are added: a set made while the file was read keeps its own.
    m.project().mapping_sets.push_back(MappingSet{m.app->mapping_set_id_counter++, "Made meanwhile", {}});
    ASSERT_TRUE(testing::finish_file_jobs(*m.app));
    m.draw();
    EXPECT_EQ(m.status(), "Imported 3 mapping sets from Excel");
    ASSERT_EQ(m.project().mapping_sets[2].name, "Made meanwhile");
    m.project().mapping_sets.erase(m.project().mapping_sets.begin() + 2);
    auto& sets = m.project().mapping_sets;
    ASSERT_EQ(sets.size(), 3u);
    EXPECT_EQ(sets[0].id, 1u);
    ASSERT_EQ(sets[0].rules.size(), 2u);
    EXPECT_EQ(sets[0].rules[1].find, "DE");
    EXPECT_EQ(sets[1].name, "A/B");
    EXPECT_EQ(sets[1].id, 2u);
    EXPECT_TRUE(sets[1].rules.empty());
    EXPECT_EQ(sets[2].name, "New");
    EXPECT_EQ(sets[2].id, 33u);
    EXPECT_EQ(m.app->mapping_set_id_counter, 34u);
    EXPECT_EQ(m.app->mapping_rule_id_counter, 303u);
    EXPECT_EQ(m.app->views.mappings_view.selected_mapping_set,
              std::optional<std::uint32_t>(1));  // the next frame's first
    EXPECT_TRUE(m.project().transcoding_stale);

    // A bad workbook: an error, nothing changed, counters kept.
    std::ofstream(dir.path / "bad.xlsx") << "not a workbook";
    m.desktop->answers.push_back(dir.path / "bad.xlsx");
    const auto before = m.project().mapping_sets;
    ASSERT_TRUE(m.click_named("import_excel"));
    ASSERT_TRUE(testing::finish_file_jobs(*m.app));
    EXPECT_TRUE(m.status().starts_with("Excel import failed: Failed to open Excel: ")) << m.status();
    EXPECT_EQ(m.app->status_message->kind, StatusKind::Error);
    EXPECT_EQ(m.project().mapping_sets, before);
    EXPECT_EQ(m.app->mapping_set_id_counter, 34u);

    // An export that fails names the reason.
    m.desktop->answers.push_back(dir.path / "no_such_folder" / "x.xlsx");
    ASSERT_TRUE(m.click_named("export_excel"));
    ASSERT_TRUE(testing::finish_file_jobs(*m.app));
    EXPECT_TRUE(m.status().starts_with("Excel export failed: Failed to save Excel")) << m.status();
}

}  // namespace
}  // namespace tolvane::ui

namespace tolvane::ui {
namespace {

// One rename slot for the whole view: selecting another set hides the row, selecting the set
// again shows it with the text typed so far; Cancel keeps the name, OK takes an empty one.
TEST(MappingsScreen, RenameRowFollowsTheSelectedSet) {
    MappingsApp m;
    m.project().mapping_sets = {MappingSet{1, "One", {}}, MappingSet{2, "Two", {}}};
    m.draw();
    ASSERT_TRUE(m.click_named("rename_set"));
    ASSERT_TRUE(m.type_into("rename_set_text", "X"));
    ASSERT_TRUE(m.click("Two"));
    EXPECT_EQ(m.ui.find_named("rename_set_text"), nullptr);
    ASSERT_TRUE(m.click("One"));
    EXPECT_NE(m.ui.find_named("rename_set_text"), nullptr);
    EXPECT_EQ(m.app->views.mappings_view.rename_set_text, "OneX");
    ASSERT_TRUE(m.click_named("rename_cancel"));
    EXPECT_EQ(m.set(0).name, "One");
    ASSERT_TRUE(m.click_named("rename_set"));
    // The field has the keyboard with the name selected: Backspace empties it.
    m.draw(2);
    m.ui.key_down(ui_test::kKeyBackspace);
    m.draw();
    m.ui.key_up(ui_test::kKeyBackspace);
    m.draw();
    EXPECT_EQ(m.app->views.mappings_view.rename_set_text, "");
    ASSERT_TRUE(m.click_named("rename_ok"));
    EXPECT_EQ(m.set(0).name, "");
    EXPECT_FALSE(m.app->jobs.rescan_progress);  // a rename changes no data
}

}  // namespace
}  // namespace tolvane::ui
