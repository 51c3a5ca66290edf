// The Projects tab and the opened-project header, driven headless over a real App: clicks and
// typing through the harness, then the App, the files and the settings file are checked.
#include "app/projects/projects_actions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "project/setup_doc/export.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "project/storage/zip/project_zip.h"
#include "support/app_fixture.h"
#include "support/fake_desktop.h"
#include "support/run_until.h"
#include "support/ui/harness.h"
#include "ui/icons.h"
#include "ui/style.h"

#include <imgui_internal.h>

namespace tolvane::ui {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;
using testing::FakeDesktop;
using ui_test::Harness;

// Click looks items up by their text, so these constants have to spell the buttons as the tab
// draws them, down to the two spaces after the arrow in the import label.
const std::string kDuplicate = "\xe2\xa7\x89";  // ⧉
const std::string kExport = "\xe2\x86\x91";     // ↑
const std::string kSwap = "\xe2\x87\x84";       // ⇄
const std::string kBack = "\xe2\x86\x90 Back";  // ← Back
const std::string kImport = "\xe2\x86\x93  Import Project";

// Keeps the configuration and Documents folders of the code under test inside the fixture's
// temporary folder.
class EnvScope {
public:
    // Only the pointer to the name is kept, so it must outlive the scope; the string literals used
    // below do.
    EnvScope(const char* name, const fs::path& value) : m_name(name) {
        // The old value is copied into a string because the pointer from getenv may not survive
        // the setenv that follows.
        if (const char* old = std::getenv(name)) m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvScope() {
        // An empty optional means the variable was not set at all, which is different from set to
        // an empty string, so it is removed again rather than restored as empty.
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// The order of the members matters. The temporary folder comes first, then the environment that
// points into it, then the desktop that make_app hands to the App. Destruction runs the other way,
// so the App is gone before HOME and XDG_CONFIG_HOME get their old values back.
struct ProjectsTab : ::testing::Test {
    AppFixture fixture;
    EnvScope home{"HOME", fixture.dir.path / "home"};
    EnvScope config{"XDG_CONFIG_HOME", fixture.dir.path / "config"};
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    std::unique_ptr<App> app = make_app();
    Harness ui;

    // The body runs after every member is built, so the App already exists when Documents is made.
    // The setup document test expects its open dialog to start in this folder.
    ProjectsTab() { fs::create_directories(fixture.dir.path / "home" / "Documents"); }

    // The tests use these ids as plain numbers: 1 is DEV and 2 is PROD. The counter is set to 3 so
    // that the next connection would not reuse either.
    std::unique_ptr<App> make_app() {
        auto a = fixture.make();
        a->desktop = desktop;
        a->connections.push_back(AppFixture::connection(1, "DEV", "https://dev.example.test", "u", "p"));
        a->connections.push_back(AppFixture::connection(2, "PROD", "https://prod.example.test", "u", "p"));
        a->connection_id_counter = 3;
        return a;
    }

    // Puts a project straight into the list, without the form and without setting settings_dirty,
    // so a test can tell whether a later click set it. The reference points into app->projects and
    // may dangle once the list grows or is cleared, which is why the tests read app->projects[i]
    // again after acting.
    Project& add_project(const std::string& name, std::optional<std::uint32_t> source = {},
                         std::optional<std::uint32_t> dest = {}) {
        Project p;
        // The project takes the counter's present value and the counter moves on, so ids stay
        // distinct even after a test clears the list.
        p.id = app->project_id_counter++;
        p.name = name;
        p.source_connection_id = source;
        p.dest_connection_id = dest;
        app->projects.push_back(std::move(p));
        return app->projects.back();
    }

    // The frame before the click lets state that a test has set by hand, or a popup opened by the
    // previous click, be drawn before the label is looked up. A true result does not mean that the
    // click had an effect: a disabled Create button gives true as well.
    bool click(const std::string& label) {
        ui.run_app(*app);
        return ui.click_app(*app, label);
    }

    // No message reads as an empty string, so a comparison fails with readable text instead of
    // dereferencing an empty status_message.
    std::string status() const { return app->status_message ? app->status_message->text : std::string(); }

    // A project import runs as a job; frames go on until it is collected.
    bool run_until_imported(std::source_location where = std::source_location::current()) {
        // The slot empties after a failed import as well as a successful one, so callers still
        // have to check the projects and the status. The default for where is evaluated at the
        // call, so it holds the line of the calling test.
        return testing::run_until(
            "the project import collected", [&] { ui.run_app(*app); }, [&] { return !app->jobs.project_import_slot; },
            testing::Bound{}, where);
    }
};

// The source decides what follows Create. With one, the project opens in Tasks and a load of its
// offerings is queued; without one, the list stays up and shows the new card. Typed names are
// trimmed in both cases.
TEST_F(ProjectsTab, CreateWithAndWithoutSource) {
    struct Case {
        const char* typed;
        std::optional<std::string> source;  // connection chosen in the source chooser
        const char* expected_name;
    } cases[] = {{"  Alpha  ", std::nullopt, "Alpha"}, {"Beta", "DEV", "Beta"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // The case with a source leaves its project open, and the + New Project button belongs to
        // the list, so each case starts by going back there.
        app->views.open_project.reset();
        ASSERT_TRUE(click("+ New Project"));
        ASSERT_TRUE(app->views.new_project_form.open);
        ASSERT_TRUE(click("new_project_name"));
        ui.type(c.typed);
        ui.run_app(*app, 2);
        if (c.source) {
            ASSERT_TRUE(click("new_proj_src"));
            ASSERT_TRUE(click(*c.source));
            // DEV was given id 1 in make_app.
            EXPECT_EQ(app->views.new_project_form.source_connection_id, 1u);
        }
        // Read before the click, because creating a project uses up the counter's present value.
        const std::uint32_t expected_id = app->project_id_counter;
        ASSERT_TRUE(click("Create"));

        const Project* created = app->find_project(expected_id);
        ASSERT_NE(created, nullptr);
        EXPECT_EQ(created->name, c.expected_name);
        EXPECT_EQ(created->source_connection_id, c.source ? std::optional<std::uint32_t>(1) : std::nullopt);
        EXPECT_TRUE(app->settings_dirty);
        EXPECT_EQ(status(), "Project created");
        EXPECT_FALSE(app->views.new_project_form.open);
        EXPECT_TRUE(app->views.new_project_form.name.empty());
        EXPECT_FALSE(app->views.new_project_form.source_connection_id);
        if (c.source) {
            EXPECT_EQ(app->views.open_project, expected_id);
            EXPECT_EQ(app->views.project_view, ProjectView::Tasks);
            EXPECT_EQ(app->jobs.pending_auto_actions.load_offerings, expected_id);
        } else {
            EXPECT_FALSE(app->views.open_project);
            EXPECT_FALSE(app->jobs.pending_auto_actions.load_offerings);
            // One more frame, so that the list is drawn with the project that the click has just
            // added.
            ui.run_app(*app);
            EXPECT_NE(ui.find(c.expected_name), nullptr) << "its card is shown";
        }
    }
}

// The no-break space makes the name non-empty even for a trim that knows only ASCII blanks, so the
// test shows that it counts as blank too.
TEST_F(ProjectsTab, BlankNameKeepsCreateDisabledAndCancelEmptiesTheForm) {
    ASSERT_TRUE(click("+ New Project"));
    // Set by hand so that Cancel has a second field to empty besides the name.
    app->views.new_project_form.dest_connection_id = 2;
    ASSERT_TRUE(click("new_project_name"));
    ui.type(" \xc2\xa0 ");  // a no-break space between two spaces
    ui.run_app(*app, 2);
    EXPECT_EQ(app->views.new_project_form.name, " \xc2\xa0 ");
    // The button is found, hence the true result, but it is disabled: the checks below show that
    // no project was made and that the form stayed open.
    ASSERT_TRUE(click("Create"));
    EXPECT_TRUE(app->projects.empty());
    EXPECT_TRUE(app->views.new_project_form.open);
    EXPECT_FALSE(app->settings_dirty);

    ASSERT_TRUE(click("Cancel"));
    EXPECT_FALSE(app->views.new_project_form.open);
    EXPECT_TRUE(app->views.new_project_form.name.empty());
    EXPECT_FALSE(app->views.new_project_form.dest_connection_id);
}

TEST_F(ProjectsTab, CreateAndDeleteReachTheSettingsFile) {
    // Filling the form directly skips the typing, which has its own test; the click still goes
    // through the real Create button.
    app->views.new_project_form = {.open = true, .name = "Kept", .source_connection_id = {}, .dest_connection_id = {}};
    ASSERT_TRUE(click("Create"));
    app->views.new_project_form = {.open = true, .name = "Gone", .source_connection_id = {}, .dest_connection_id = {}};
    ASSERT_TRUE(click("Create"));
    ASSERT_TRUE(app->save_settings_now());
    std::string saved = fixture.read_settings_file();
    // The quotes are part of the searched text, so the name has to appear as a whole quoted string
    // and not inside a longer one.
    EXPECT_NE(saved.find("\"Kept\""), std::string::npos);
    EXPECT_NE(saved.find("\"Gone\""), std::string::npos);

    // The second card's delete button: the probe finds the first item of a label, so go by id.
    app->views.project_pending_delete = app->projects[1].id;
    // Projects are appended, so projects[1] is Gone. With its id pending, the frame drawn inside
    // click brings up the confirmation that holds this button.
    ASSERT_TRUE(click("Delete"));
    ASSERT_EQ(app->projects.size(), 1u);
    EXPECT_EQ(app->projects[0].name, "Kept");
    EXPECT_EQ(status(), "Project \"Gone\" deleted");
    ASSERT_TRUE(app->save_settings_now());
    saved = fixture.read_settings_file();
    EXPECT_NE(saved.find("\"Kept\""), std::string::npos);
    EXPECT_EQ(saved.find("\"Gone\""), std::string::npos);
}

TEST_F(ProjectsTab, DeleteAsksFirstAndCancelKeepsTheProject) {
    for (bool confirm : {false, true}) {
        SCOPED_TRACE(confirm);
        add_project("Alpha");
        // Cleared so that the flag checked at the end of the pass can only come from this pass.
        app->settings_dirty = false;
        ASSERT_TRUE(click(icon::kTrash));
        ASSERT_EQ(app->views.project_pending_delete, app->projects[0].id);
        EXPECT_EQ(app->projects.size(), 1u) << "nothing removed before the confirmation";
        ASSERT_TRUE(click(confirm ? "Delete" : "Cancel"));
        EXPECT_FALSE(app->views.project_pending_delete);
        EXPECT_EQ(app->projects.empty(), confirm);
        EXPECT_EQ(app->settings_dirty, confirm);
        // The cancelled pass leaves its project behind. Without this the second pass would start
        // with two, and deleting one would not leave the list empty as expected.
        app->projects.clear();
    }
}

TEST_F(ProjectsTab, DuplicateOpensTheCopyInTasksAndNamesTheSource) {
    Project& alpha = add_project("Alpha", 1, 2);
    TaskState task;
    task.task_code = "T1";
    alpha.task_states.push_back(task);
    // A task code that Alpha does not have, left as if from an earlier project; opening the copy
    // has to clear it.
    app->views.open_task = "T9";
    ASSERT_TRUE(click(kDuplicate));

    // The copy is appended, so the reference alpha may dangle from here on and the list is read by
    // index.
    ASSERT_EQ(app->projects.size(), 2u);
    const Project& copy = app->projects[1];
    EXPECT_EQ(copy.name, "Alpha (copy)");
    ASSERT_EQ(copy.task_states.size(), 1u);
    EXPECT_EQ(copy.task_states[0].task_code, "T1");
    EXPECT_EQ(app->views.open_project, copy.id);
    EXPECT_EQ(app->views.project_view, ProjectView::Tasks);
    EXPECT_FALSE(app->views.open_task);
    EXPECT_TRUE(app->settings_dirty);
    EXPECT_EQ(status(), "Project duplicated: Alpha");
}

// Other characters become an underscore one for one, then the date and .zip follow: in Q3/Finance
// EU the slash and the space each turn into one, giving Q3_Finance_EU_20250307.zip. A letter
// outside ASCII is kept whole, not replaced byte by byte.
TEST(ProjectsActions, ExportFileNameKeepsLettersDigitsAndDashes) {
    using namespace std::chrono;
    // One minute before midnight UTC must still give 20250307.
    const auto day = sys_days{year{2025} / March / 7} + hours{23} + minutes{59};
    // The literals with the two-byte letter are split because a hex escape swallows every hex
    // digit that follows it, and the next letter, f, is one.
    const struct {
        const char* name;
        const char* expected;
    } cases[] = {{"Q3/Finance EU", "Q3_Finance_EU_20250307.zip"},
                 {"Pr\xc3\xbc"
                  "fung-1",
                  "Pr\xc3\xbc"
                  "fung-1_20250307.zip"},
                 {"a_b:c", "a_b_c_20250307.zip"}};
    for (const auto& c : cases) EXPECT_EQ(app::export_file_name(c.name, day), c.expected) << c.name;
    // A name too long for a file name is cut, the date kept: 240 + 13 bytes.
    EXPECT_EQ(app::export_file_name(std::string(4096, 'n'), day), std::string(240, 'n') + "_20250307.zip");
}

TEST_F(ProjectsTab, ExportWritesTheChosenFileAndCancelWritesNothing) {
    add_project("Q3 Finance", 1, 2);
    const fs::path target = fixture.dir.path / "out.zip";

    ASSERT_TRUE(click(kExport));  // the dialog is cancelled
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(app->status_message);

    desktop->answers.push_back(target);
    ASSERT_TRUE(click(kExport));
    // The cancelled dialog was recorded too, so there are two requests and the answered one is at
    // index 1.
    ASSERT_EQ(desktop->save_requests.size(), 2u);
    const auto& request = desktop->save_requests[1];
    // The name carries the current date, so the expected value is computed with the present time
    // instead of being written out.
    EXPECT_EQ(request.proposed_name, app::export_file_name("Q3 Finance", std::chrono::system_clock::now()));
    EXPECT_EQ(request.start_folder, fixture.dir.path / "home" / "Documents" / "Tolvane");
    EXPECT_TRUE(fs::is_directory(request.start_folder)) << "made before the dialog opens";
    EXPECT_EQ(request.filter.extensions, std::vector<std::string>{"zip"});
    EXPECT_EQ(status(), "Project exported to " + target.string());
    // Reading the archive back shows that it holds the project, not merely that some file
    // appeared.
    auto read = read_project_zip(target);
    ASSERT_TRUE(read) << read.error().detail;
    EXPECT_EQ(read.value().project.name, "Q3 Finance");

    // A path that cannot be written is reported, not shown as success.
    desktop->answers.push_back(fixture.dir.path / "missing" / "deeper" / "x.zip");
    // The folder missing is made, but deeper becomes a plain file inside it. The target would need
    // deeper as a folder, so it cannot be written even by code that creates parent folders first.
    fs::create_directories(fixture.dir.path / "missing");
    std::ofstream(fixture.dir.path / "missing" / "deeper") << "a file, not a folder";
    ASSERT_TRUE(click(kExport));
    EXPECT_EQ(app->status_message->kind, StatusKind::Error);
    // Finding the prefix at position 0 is a starts-with test; the rest of the message depends on
    // the cause and is only printed.
    EXPECT_EQ(status().rfind("Export failed: ", 0), 0u) << status();
}

TEST_F(ProjectsTab, ImportAddsAProjectInItsOwnFolderWithoutConnections) {
    // An archive of a project named like one already in the list, with connections and a task.
    const fs::path data = fixture.dir.path / "data";
    fs::create_directories(data);
    std::ofstream(data / "T1.csv") << "H\n1\n";
    std::ofstream(data / "T1.edited.csv") << "H\n1\n2\n";
    Project source;
    // Far from the ids the App hands out, so a project that kept its archived id would show up in
    // the check against fresh_id.
    source.id = 77;
    source.name = "Alpha";
    // Both ids also exist in this App, so the empty connections after the import show that they
    // were dropped on purpose and not merely left unmatched.
    source.source_connection_id = 1;
    source.dest_connection_id = 2;
    source.export_folder = data.string();
    TaskState task;
    task.task_code = "T1";
    source.task_states.push_back(task);
    const fs::path zip = fixture.dir.path / "alpha.zip";
    ASSERT_TRUE(export_project_zip(source, zip));

    Project& existing = add_project("Alpha");
    const fs::path root = app::csv_exports_root();
    // An assertion rather than an expectation, so the test stops before it creates folders if the
    // root were not inside the fixture's folder.
    ASSERT_EQ(root, fixture.dir.path / "config" / "tolvane" / "csv_exports");
    fs::create_directories(root / "Alpha");
    // The list already has an Alpha that owns the folder Alpha, so the import has to pick another
    // folder under the same root while keeping the name.
    existing.export_folder = (root / "Alpha").string();
    // The import is expected to take this id and to move the counter on by exactly one; the failed
    // import further down must leave it there.
    const std::uint32_t fresh_id = app->project_id_counter;

    desktop->answers.push_back(zip);
    ASSERT_TRUE(click(kImport));
    ASSERT_EQ(desktop->open_requests.size(), 1u);
    EXPECT_EQ(desktop->open_requests[0].filter.name, "ERP Project");
    ASSERT_TRUE(run_until_imported());
    ASSERT_EQ(app->projects.size(), 2u) << status();
    const Project& imported = app->projects[1];
    EXPECT_EQ(imported.id, fresh_id);
    EXPECT_EQ(app->project_id_counter, fresh_id + 1);
    EXPECT_EQ(imported.name, "Alpha");
    EXPECT_FALSE(imported.source_connection_id);
    EXPECT_FALSE(imported.dest_connection_id);
    ASSERT_TRUE(imported.export_folder);
    EXPECT_NE(fs::path(*imported.export_folder), root / "Alpha") << "never the folder of another project";
    EXPECT_EQ(fs::path(*imported.export_folder).parent_path(), root);
    EXPECT_TRUE(fs::exists(fs::path(*imported.export_folder) / "T1.csv"));
    EXPECT_TRUE(fs::exists(fs::path(*imported.export_folder) / "T1.edited.csv"));
    EXPECT_FALSE(app->views.open_project) << "not opened";
    EXPECT_TRUE(app->settings_dirty);
    EXPECT_EQ(status(), "Project \"Alpha\" imported");

    // A file that is no project archive: an error, and nothing added or counted.
    std::ofstream(fixture.dir.path / "bad.zip") << "not a zip";
    desktop->answers.push_back(fixture.dir.path / "bad.zip");
    ASSERT_TRUE(click(kImport));
    // A failed import empties the slot too, so the same wait serves here.
    ASSERT_TRUE(run_until_imported());
    EXPECT_EQ(app->projects.size(), 2u);
    EXPECT_EQ(app->project_id_counter, fresh_id + 1);
    EXPECT_EQ(app->status_message->kind, StatusKind::Error);
    EXPECT_EQ(status().rfind("Import failed: ", 0), 0u) << status();
}

TEST_F(ProjectsTab, LoadFromSetupDocAddsAProjectInAFolderOfItsOwn) {
    // A document written from a small project.
    Project source;
    // The colon and the space have to survive in the project name but not in the name of its
    // folder.
    source.name = "Doc: 2026";
    source.export_folder = (fixture.dir.path / "data").string();
    TaskState task;
    task.task_code = "TASK_A";
    BusinessObjectCsv bo;
    bo.bo_code = "BO";
    bo.csv_headers = std::vector<std::string>{"K"};
    bo.csv_rows = CsvRows({{"v"}});
    task.business_objects.push_back(bo);
    source.task_states.push_back(task);
    const auto doc = fixture.dir.path / "doc.xlsx";
    setup_doc::SetupDocProgress progress;
    ASSERT_TRUE(setup_doc::export_setup_doc(source, "", std::nullopt, doc, std::nullopt, {}, progress).has_value());

    desktop->answers.push_back(std::nullopt);  // cancelled: nothing happens
    ASSERT_TRUE(click("\xef\x82\x80  Load from setup doc"));
    ASSERT_EQ(desktop->open_requests.size(), 1u);
    EXPECT_EQ(desktop->open_requests[0].title, "Load from setup document");
    EXPECT_EQ(desktop->open_requests[0].start_folder, fixture.dir.path / "home" / "Documents");
    EXPECT_EQ(desktop->open_requests[0].filter.extensions, (std::vector<std::string>{"xlsx"}));
    // No job was started for the cancelled dialog.
    EXPECT_FALSE(app->jobs.setup_doc_import_slot);

    desktop->answers.push_back(doc);
    ASSERT_TRUE(click("\xef\x82\x80  Load from setup doc"));
    // Waits for the project itself and not for the job to end, so a failed import does not satisfy
    // it and the status is printed.
    ASSERT_TRUE(testing::run_until(
        "the setup document's project", [&] { ui.run_app(*app); }, [&] { return !app->projects.empty(); }))
        << status();
    ASSERT_EQ(app->projects.size(), 1u) << status();
    EXPECT_EQ(app->projects[0].name, "Doc: 2026");
    // The colon and the space each become an underscore, so "Doc: 2026" gives Doc__2026 with two
    // of them.
    EXPECT_EQ(app->projects[0].export_folder,
              std::optional((fixture.dir.path / "config" / "tolvane" / "csv_exports" / "Doc__2026").string()));
    EXPECT_EQ(status(), "Project 'Doc: 2026' loaded from setup document");
    ui.run_app(*app);
    EXPECT_NE(ui.find("Doc: 2026"), nullptr) << "its card is shown";
}

// No export runs here. The test makes the slot and the progress itself and so decides when the job
// reports and when it finishes.
TEST_F(ProjectsTab, SetupDocExportProgressRowWhileTheExportIsFollowed) {
    add_project("Alpha");
    add_project("Beta");
    app->views.open_project = app->projects[1].id;
    auto progress = std::make_shared<setup_doc::SetupDocProgress>();
    progress->set("Writing task sheets", 2, 5);
    auto slot = tasks::make_job_slot<std::string>();
    // The job belongs to Alpha while Beta is the open project, so a row shown only for the project
    // being exported would fail the test.
    app->jobs.setup_doc_export_slot = SetupDocExportJob{slot, app->projects[0].id, progress};
    ui.run_app(*app);
    const auto* row = ui.find_named("setup_doc_export_progress");
    ASSERT_NE(row, nullptr) << "shown whichever project is open";
    // The label joins the step text with the two counts: "Writing task sheets", 2 and 5.
    EXPECT_EQ(row->label, "Writing task sheets 2/5");

    // Filling the slot ends the job: the frames that follow collect the path, put it in the status
    // and drop the row.
    slot->put_value("/tmp/x.xlsx");
    ui.run_app(*app, 2);
    EXPECT_EQ(ui.find_named("setup_doc_export_progress"), nullptr);
    EXPECT_EQ(status(), "Setup document exported to /tmp/x.xlsx");
}

TEST_F(ProjectsTab, CardClickOpensTheDashboardAndBackResetsTaskAndFilter) {
    add_project("Alpha", 1, 2);
    // Starts from another view, so the Dashboard seen after the click has to come from opening the
    // card.
    app->views.project_view = ProjectView::Mappings;
    ASSERT_TRUE(click("Alpha"));
    EXPECT_EQ(app->views.open_project, app->projects[0].id);
    EXPECT_EQ(app->views.project_view, ProjectView::Dashboard);
    // Opening a project or switching its view leaves the settings unmarked; going back to the list
    // marks them.
    EXPECT_FALSE(app->settings_dirty);

    ASSERT_TRUE(click("Tasks"));
    EXPECT_EQ(app->views.project_view, ProjectView::Tasks);
    EXPECT_FALSE(app->settings_dirty);

    // Both are set by hand so that Back has something to clear; left in place they would carry
    // over to the next project opened.
    app->views.open_task = "T1";
    app->views.task_list.task_module_filter = "Financials";
    ASSERT_TRUE(click(kBack));
    EXPECT_FALSE(app->views.open_project);
    EXPECT_FALSE(app->views.open_task);
    EXPECT_FALSE(app->views.task_list.task_module_filter);
    EXPECT_TRUE(app->settings_dirty);
    ui.run_app(*app);
    EXPECT_NE(ui.find("+ New Project"), nullptr) << "the list is back";
}

// Source 1 with no destination becomes destination 1 with no source: the empty side is moved
// across like a value. The swap queues no load of offerings.
TEST_F(ProjectsTab, SwapExchangesTheSidesEvenWhenOneIsEmpty) {
    Project& p = add_project("Alpha", 1);
    app->views.open_project = p.id;
    ASSERT_TRUE(click(kSwap));
    EXPECT_FALSE(app->projects[0].source_connection_id);
    EXPECT_EQ(app->projects[0].dest_connection_id, 1u);
    EXPECT_TRUE(app->settings_dirty);
    EXPECT_FALSE(app->jobs.pending_auto_actions.load_offerings);
}

TEST_F(ProjectsTab, ChoosingAConnectionInTheHeader) {
    // Offerings are queued only in the case where the task list is provisional and the source goes
    // from empty to set. Replacing a source, or setting one on a settled list, changes the project
    // without a load, and choosing the present connection again does not even mark the settings.
    struct Case {
        const char* name;
        std::optional<std::uint32_t> source, dest;
        bool provisional;
        const char* chooser;
        const char* entry;
        std::optional<std::uint32_t> expected_source, expected_dest;
        bool dirty, queues_offerings;
    } cases[] = {
        {"destination cleared", 1, 2, false, "proj_dst", "Not assigned", 1, std::nullopt, true, false},
        {"same connection again", 1, 2, false, "proj_dst", "PROD", 1, 2, false, false},
        {"first source of a provisional list", std::nullopt, 2, true, "proj_src", "DEV", 1, 2, true, true},
        {"another source of a provisional list", 2, std::nullopt, true, "proj_src", "DEV", 1, std::nullopt, true,
         false},
        {"first source of a settled list", std::nullopt, std::nullopt, false, "proj_src", "DEV", 1, std::nullopt, true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one App, so what an earlier case left behind is cleared; otherwise its
        // queued load or dirty flag could pass for a result of this one.
        app->projects.clear();
        app->jobs.pending_auto_actions = {};
        app->settings_dirty = false;
        Project& p = add_project("Alpha", c.source, c.dest);
        p.task_list_provisional = c.provisional;
        app->views.open_project = p.id;
        // The first click opens the drop-down, and the frame at the start of the next click draws
        // its entries.
        ASSERT_TRUE(click(c.chooser));
        ASSERT_TRUE(click(c.entry));
        EXPECT_EQ(app->projects[0].source_connection_id, c.expected_source);
        EXPECT_EQ(app->projects[0].dest_connection_id, c.expected_dest);
        EXPECT_EQ(app->settings_dirty, c.dirty);
        EXPECT_EQ(app->jobs.pending_auto_actions.load_offerings.has_value(), c.queues_offerings);
    }
}

// A long name is shortened so that every control of the header stays in the window.
TEST_F(ProjectsTab, LongProjectNameKeepsTheHeaderControlsInTheWindow) {
    const std::string name(200, 'W');
    Project& p = add_project(name, 1, 2);
    app->views.open_project = p.id;
    ui.run_app(*app, 2);
    const ProbeItem* dest = ui.find_named("proj_dst");
    const ProbeItem* shown = ui.find_named("project_name");
    ASSERT_TRUE(dest && shown);
    // The right edge of the destination chooser is its left edge plus its width, and it must not
    // pass the 1280 pixels the test takes as the window's width.
    EXPECT_LE(dest->x + dest->w, 1280.0f);
    EXPECT_TRUE(shown->label.ends_with("\xe2\x80\xa6")) << shown->label;
    // Sizes are in bytes and the ellipsis alone takes three, so a label under 200 bytes that ends
    // in it keeps at most 196 of the 200 letters.
    EXPECT_LT(shown->label.size(), name.size());
    // A short name is shown whole.
    app->projects[0].name = "Alpha";
    ui.run_app(*app);
    EXPECT_EQ(ui.find_named("project_name")->label, "Alpha");
}

// In the light theme the chosen entry of a drop-down keeps the accent fill, also under the
// pointer, so its white text stays readable.
TEST_F(ProjectsTab, ChosenDropDownEntryIsWhiteOnAccentInTheLightTheme) {
    // The theme name and the palette are separate fields, so both are set to keep them in
    // agreement.
    app->theme = "light";
    app->palette = ThemePalette::for_theme("light");
    Project& p = add_project("Alpha", 1, 2);
    app->views.open_project = p.id;
    ASSERT_TRUE(click("proj_src"));
    ui.run_app(*app);
    // DEV is the chosen entry, since the project's source is connection 1.
    const ProbeItem* chosen = ui.find("DEV");
    ASSERT_TRUE(chosen);
    ui.move_mouse(chosen->centre());
    // The pointer has moved since the last frame, so frames are needed before the hovered look is
    // in the draw list.
    ui.run_app(*app, 2);
    ImGuiWindow* popup = nullptr;
    // The drop-down is a popup window of Dear ImGui, reached through its internal window list; if
    // several are active, the last one in the list is taken.
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w->Active && (w->Flags & ImGuiWindowFlags_Popup)) popup = w;
    ASSERT_TRUE(popup);
    const ImU32 accent = to_u32(app->palette.accent());
    const ImU32 white = to_u32(app->palette.text_on_accent());
    bool accent_fill = false, white_text = false;
    // Dear ImGui stores a colour in every vertex, so a match shows that something in the popup is
    // drawn in it. The comparison is exact: a hover shade that replaced the accent would not
    // count.
    for (const ImDrawVert& v : popup->DrawList->VtxBuffer) {
        accent_fill = accent_fill || v.col == accent;
        white_text = white_text || v.col == white;
    }
    EXPECT_TRUE(accent_fill);
    EXPECT_TRUE(white_text);
}

TEST_F(ProjectsTab, SetupDocumentProjectHasItsSourceLocked) {
    Project& p = add_project("Workbook", std::nullopt, 2);
    p.is_setup_doc = true;
    app->views.open_project = p.id;
    ui.run_app(*app, 2);
    EXPECT_EQ(ui.find("proj_src"), nullptr) << "no source chooser";
    ASSERT_NE(ui.find("proj_dst"), nullptr);

    // The swap button is still found, so click gives true, but both sides must stay as they were.
    ASSERT_TRUE(click(kSwap));
    EXPECT_FALSE(app->projects[0].source_connection_id);
    EXPECT_EQ(app->projects[0].dest_connection_id, 2u);
    EXPECT_FALSE(app->settings_dirty);

    // Neither can the logic behind them change the source.
    app::swap_project_connections(*app, p.id);
    // The argument true selects the source side and 1 is DEV. The swap before it would have put 2
    // there, so an empty source shows that both calls were refused.
    app::choose_project_connection(*app, p.id, true, 1);
    EXPECT_FALSE(app->projects[0].source_connection_id);

    // Only the source is locked; the destination can still be changed from PROD to DEV.
    ASSERT_TRUE(click("proj_dst"));
    ASSERT_TRUE(click("DEV"));
    EXPECT_EQ(app->projects[0].dest_connection_id, 1u);
}

TEST(ProjectsActions, CardStatistics) {
    using K = ImportStatus::Kind;
    // Makes a task with the given import state; the transcoded flag stays off unless asked for.
    auto task = [](K kind, bool transcoded = false) {
        TaskState t;
        t.import_status.kind = kind;
        t.has_transcoded_data = transcoded;
        return t;
    };
    Project empty;
    const auto none = app::project_stats(empty);
    // The counts are added up, so one check shows that all three are zero for a project without
    // tasks.
    EXPECT_EQ(none.task_count + none.exported + none.imported, 0u);
    EXPECT_FALSE(none.errors || none.transcoded);

    Project p;
    // One task of each kind listed. The 4 expected as exported matches the tasks that are neither
    // NotExported nor Exporting, while imported counts 1. A single failed task and a single
    // transcoded one are enough to set their flags.
    p.task_states = {task(K::NotExported), task(K::Exporting), task(K::Exported, true),
                     task(K::Importing),   task(K::Imported),  task(K::Error)};
    const auto stats = app::project_stats(p);
    EXPECT_EQ(stats.task_count, 6u);
    EXPECT_EQ(stats.exported, 4u);
    EXPECT_EQ(stats.imported, 1u);
    EXPECT_TRUE(stats.errors);
    EXPECT_TRUE(stats.transcoded);
}

}  // namespace
}  // namespace tolvane::ui
