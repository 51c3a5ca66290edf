// The editor's header and toolbar file actions: the grid export opened in the spreadsheet
// program, Target, Source, the setup-document toggle and the upload to the destination.
#include "ui/tabs/project_views.h"

#include <gtest/gtest.h>

#include <chrono>

#include "app/editor/editor_file_actions.h"
#include "app/frame.h"
#include "project/storage/storage.h"
#include "support/world.h"
#include "support/zip_fixture.h"
#include "task_editor/editor_world.h"

namespace tolvane {
namespace {

using testing::EditorWorld;
using testing::kEditorProject;
using testing::kTaskCode;
namespace fs = std::filesystem;

TEST(GridExport, FileNameKeepsLettersAndDigitsOfEveryScript) {
    const auto when = std::chrono::system_clock::now();
    struct Case {
        const char* code;
        const char* stem;
    } cases[] = {{"AB/CD 1", "erp_AB_CD_1_"},
                 {"Caf\u00e9-\u00c9t\u00e9", "erp_Caf\u00e9_\u00c9t\u00e9_"},
                 {"../x", "erp____x_"},
                 {"\u0663\u4e2d.v2", "erp_\u0663\u4e2d_v2_"}};
    for (const Case& c : cases) {
        const std::string name = app::grid_export_file_name(c.code, when);
        EXPECT_TRUE(name.starts_with(c.stem)) << name;
        // "_%Y%m%d_%H%M%S.csv" follows.
        ASSERT_EQ(name.size(), std::string(c.stem).size() + 15 + 4) << name;
        EXPECT_TRUE(name.ends_with(".csv"));
        EXPECT_EQ(name[std::string(c.stem).size() + 8], '_') << name;
    }
}

TEST(GridExport, CellsThatASpreadsheetWouldRunAreShownAsText) {
    for (const char* risky : {"=SUM(A1)", "+1", "-2", "@cmd", "\tx", "\rx"})
        EXPECT_EQ(app::spreadsheet_safe_cell(risky), std::string("'") + risky);
    for (const char* plain : {"", "A=1", "12", " =x", "'quoted"}) EXPECT_EQ(app::spreadsheet_safe_cell(plain), plain);
}

// Starts the grid export, checks that the action only launched it (nothing opened, the status
// says the file is being written), then collects it: the path of the file opened.
std::optional<fs::path> export_grid(EditorWorld& w, const std::optional<fs::path>& documents) {
    const std::size_t opened = w.desktop->opened.size();
    if (!app::start_grid_export(*w.app, kEditorProject, kTaskCode, GridExportOpen::Spreadsheet, documents))
        return std::nullopt;
    EXPECT_EQ(w.desktop->opened.size(), opened);
    EXPECT_EQ(w.status(), "Writing the grid for the spreadsheet program\u2026");
    EXPECT_TRUE(testing::finish_file_jobs(*w.app));
    if (w.desktop->opened.size() != opened + 1) return std::nullopt;
    EXPECT_TRUE(w.status().empty()) << w.status();
    return w.desktop->opened.back();
}

TEST(GridExport, WritesTheTickedMappedRowsAndOpensThem) {
    EditorWorld w;
    ASSERT_TRUE(w.open_and_load());
    const fs::path documents = w.fx.dir.path / "docs";
    // Only the "Codes" set applies to the task; row 3 is unticked, row 2 holds a formula.
    w.task().enabled_mapping_set_ids = std::vector<std::uint32_t>{11};
    w.task().csv_rows->set_cell(1, 1, "=HYPERLINK(\"x\")");
    w.task().row_visible = std::vector<bool>{true, true, false};
    const auto file = export_grid(w, documents);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->parent_path(), documents / "Tolvane");
    EXPECT_TRUE(file->filename().string().starts_with("erp_SUPPLIERS_"));
    EXPECT_EQ(testing::read_text(*file), "CODE,NAME\nDE01,Acme\nUS02,\"'=HYPERLINK(\"\"x\"\")\"\n");
    // The viewing copy only: the table and the task folder keep the text as typed.
    EXPECT_EQ((*w.task().csv_rows)[1][1], "=HYPERLINK(\"x\")");

    // Without a Documents folder the file goes to the working folder; with no tick list every
    // row is written; without headers the columns are named.
    w.task().row_visible.reset();
    w.task().csv_headers.reset();
    w.task().enabled_mapping_set_ids = std::vector<std::uint32_t>{};
    const fs::path cwd = fs::current_path();
    fs::current_path(w.fx.dir.path);
    const auto here = export_grid(w, std::nullopt);
    fs::current_path(cwd);
    ASSERT_TRUE(here);
    EXPECT_EQ(here->parent_path(), fs::path("."));
    EXPECT_EQ(testing::read_text(w.fx.dir.path / here->filename()),
              "Col 0,Col 1\nUS01,Acme\nUS02,\"'=HYPERLINK(\"\"x\"\")\"\nFR01,Gamma\n");

    // No working rows: nothing is started, written or opened.
    w.task().csv_rows.reset();
    EXPECT_FALSE(app::start_grid_export(*w.app, kEditorProject, kTaskCode, GridExportOpen::Spreadsheet, documents));
    EXPECT_FALSE(w.app->jobs.file_jobs.grid_export);
}

// The job writes what the table held when it was asked for: changes made meanwhile are not in
// the file, and a second export is refused until the first is collected.
TEST(GridExport, TheJobWritesTheTableAsItWasAskedFor) {
    EditorWorld w;
    ASSERT_TRUE(w.open_and_load());
    const fs::path documents = w.fx.dir.path / "docs";
    w.task().enabled_mapping_set_ids = std::vector<std::uint32_t>{};
    ASSERT_TRUE(app::start_grid_export(*w.app, kEditorProject, kTaskCode, GridExportOpen::DefaultProgram, documents));
    w.task().csv_rows->set_cell(0, 1, "changed meanwhile");
    w.task().row_visible = std::vector<bool>{false, false, false};
    EXPECT_FALSE(app::start_grid_export(*w.app, kEditorProject, kTaskCode, GridExportOpen::Spreadsheet, documents));
    EXPECT_EQ(w.app->status_message->kind, StatusKind::Warning);
    ASSERT_TRUE(testing::finish_file_jobs(*w.app));
    ASSERT_EQ(w.desktop->opened.size(), 1u);
    EXPECT_EQ(testing::read_text(w.desktop->opened[0]), "CODE,NAME\nUS01,Acme\nUS02,Beta\nFR01,Gamma\n");
}

// A folder that cannot be made: nothing opens and the window goes on.
TEST(GridExport, AFileThatCannotBeWrittenOpensNothing) {
    EditorWorld w;
    ASSERT_TRUE(w.open_and_load());
    const fs::path blocked = w.fx.dir.path / "blocked";
    testing::write_text(blocked, "a file where the folder would be");
    ASSERT_TRUE(app::start_grid_export(*w.app, kEditorProject, kTaskCode, GridExportOpen::Spreadsheet, blocked));
    ASSERT_TRUE(testing::finish_file_jobs(*w.app));
    EXPECT_TRUE(w.desktop->opened.empty());
    EXPECT_FALSE(w.app->jobs.file_jobs.grid_export);
}

TEST(GridExport, TheToolbarButtonsOpenTheExportedFile) {
    EditorWorld w;
    ASSERT_TRUE(w.open_and_load());
    ::setenv("XDG_CONFIG_HOME", (w.fx.dir.path / "config").c_str(), 1);
    ::setenv("HOME", w.fx.dir.path.c_str(), 1);
    fs::create_directories(w.fx.dir.path / "Documents");
    ASSERT_TRUE(w.click("\xef\x82\x80 Excel"));
    ASSERT_TRUE(w.frames_until([&] { return w.desktop->opened.size() == 1; }));
    EXPECT_EQ(w.desktop->opened[0].parent_path(), w.fx.dir.path / "Documents" / "Tolvane");
    EXPECT_EQ(fs::path(w.desktop->opened[0]).extension(), ".csv");
    ASSERT_TRUE(w.click("\xef\x81\x84 Edit"));
    ASSERT_TRUE(w.frames_until([&] { return w.desktop->opened.size() == 2; }));
}

TEST(TargetFiles, WritesTheUploadPackageAfterSavingTheOpenObjectAndOpensIt) {
    EditorWorld w;
    ASSERT_TRUE(w.open_and_load());
    // A hand edit not yet saved: Target must include it.
    w.task().csv_rows->set_cell(2, 1, "Gamma edited");
    ASSERT_TRUE(w.click("\xef\x82\x93 Target"));
    const fs::path import_dir = task_dir_path(w.folder, kTaskCode) / "_import";
    ASSERT_TRUE(w.frames_until([&] { return !w.desktop->opened.empty(); })) << w.status();
    ASSERT_EQ(w.desktop->opened, std::vector<fs::path>{import_dir}) << w.status();
    // Rows the mapping changed or that were edited, once each per set.
    const std::string hdr = testing::read_text(import_dir / "A_HDR.csv");
    EXPECT_NE(hdr.find("DE01,Acme"), std::string::npos) << hdr;
    EXPECT_NE(hdr.find("FR01,Gamma edited"), std::string::npos) << hdr;
    EXPECT_NE(hdr.find("US02,Bravo"), std::string::npos) << hdr;
    EXPECT_TRUE(fs::exists(import_dir / "ASM_SETUP_CSV_METADATA.xml"));
}

// The action saves and launches; the folder is opened by the frame that collects the job, and a
// second Target meanwhile is refused.
TEST(TargetFiles, TheActionOnlyLaunchesTheJob) {
    EditorWorld w;
    ASSERT_TRUE(w.open_and_load());
    app::write_target_files(*w.app, kEditorProject, kTaskCode);
    EXPECT_TRUE(w.desktop->opened.empty());
    EXPECT_TRUE(w.app->jobs.file_jobs.target_files);
    EXPECT_EQ(w.status(), "Writing the target files\u2026");
    // While it runs the window draws on by itself, without input.
    EXPECT_TRUE(app::jobs_running(*w.app));
    app::write_target_files(*w.app, kEditorProject, kTaskCode);
    EXPECT_EQ(w.app->status_message->kind, StatusKind::Warning);
    ASSERT_TRUE(testing::finish_file_jobs(*w.app));
    EXPECT_EQ(w.desktop->opened, std::vector<fs::path>{task_dir_path(w.folder, kTaskCode) / "_import"});
    EXPECT_TRUE(fs::exists(task_dir_path(w.folder, kTaskCode) / "_import" / "A_HDR.csv"));
}

TEST(TargetFiles, ErrorsAreShownAndNothingIsWritten) {
    EditorWorld w(false);
    ASSERT_TRUE(w.open_and_load());
    // No set, no edit: no row differs.
    app::write_target_files(*w.app, kEditorProject, kTaskCode);
    ASSERT_TRUE(testing::finish_file_jobs(*w.app));
    EXPECT_NE(w.status().find("no row differs from the source"), std::string::npos) << w.status();
    EXPECT_EQ(w.app->status_message->kind, StatusKind::Error);
    EXPECT_FALSE(fs::exists(task_dir_path(w.folder, kTaskCode) / "_import"));
    EXPECT_TRUE(w.desktop->opened.empty());

    w.project().export_folder.reset();
    app::write_target_files(*w.app, kEditorProject, kTaskCode);
    EXPECT_EQ(w.status(), "No export folder for this project yet \u2014 load the task first");
    EXPECT_EQ(w.app->status_message->kind, StatusKind::Error);
    EXPECT_FALSE(w.app->jobs.file_jobs.target_files);
}

TEST(SourceFolder, CreatesAMissingTaskFolderAndOpensIt) {
    EditorWorld w;
    w.task().task_code = "NEW_TASK";
    app::open_export_folder(*w.app, kEditorProject, "NEW_TASK");
    const fs::path dir = task_dir_path(w.folder, "NEW_TASK");
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(w.desktop->opened, std::vector<fs::path>{dir});
    // A code that is not one folder name opens nothing.
    app::open_export_folder(*w.app, kEditorProject, "../escape");
    EXPECT_EQ(w.desktop->opened.size(), 1u);
    EXPECT_FALSE(fs::exists(w.folder.parent_path() / "escape"));
}

TEST(SetupDocToggle, AddsAndRemovesTheTask) {
    EditorWorld w;
    ASSERT_TRUE(w.open_and_load());
    // Clean, with the autosave's delay counted from now: the load's last save came before its
    // polls moved the clock on.
    ASSERT_TRUE(w.app->save_settings_now());
    ASSERT_TRUE(w.click("\xef\x82\x8d Add to setup doc"));
    EXPECT_TRUE(w.project().setup_doc_tasks.contains(kTaskCode));
    EXPECT_TRUE(w.app->settings_dirty);
    ASSERT_TRUE(w.click("\xef\x82\x8d In setup doc"));
    EXPECT_FALSE(w.project().setup_doc_tasks.contains(kTaskCode));
}

TEST(UploadButton, EnabledOnlyForAMappedTaskWithADestinationThatIsNotUploading) {
    EditorWorld w;
    TaskState& t = w.task();
    t.has_transcoded_data = true;
    EXPECT_TRUE(app::upload_button_enabled(*w.app, kEditorProject, kTaskCode));
    t.import_status = ImportStatus::importing();
    EXPECT_FALSE(app::upload_button_enabled(*w.app, kEditorProject, kTaskCode));
    t.import_status = ImportStatus::imported();
    t.has_transcoded_data = false;
    EXPECT_FALSE(app::upload_button_enabled(*w.app, kEditorProject, kTaskCode));
    t.is_setup_doc = true;
    EXPECT_TRUE(app::upload_button_enabled(*w.app, kEditorProject, kTaskCode));
    w.project().dest_connection_id.reset();
    EXPECT_FALSE(app::upload_button_enabled(*w.app, kEditorProject, kTaskCode));
}

// A disabled Upload says why on hover, in both languages; an enabled one says what it does.
TEST(UploadButton, TheHoverTextGivesTheReasonItIsDisabled) {
    struct Case {
        const char* what;
        bool destination, importing, mapped;
        const char* en;
        const char* fr;
    } cases[] = {
        {"allowed", true, false, true, "Upload task to destination", "Envoyer la t\u00e2che vers la destination"},
        {"no destination", false, false, true, "Upload needs a destination: choose one in the project header",
         "L'envoi demande une destination : choisissez-en une dans l'en-t\u00eate du projet"},
        {"importing", true, true, true, "An upload of this task is running: wait for its import to end",
         "Un envoi de cette t\u00e2che est en cours : attendez la fin de son import"},
        {"hand edits only", true, false, false,
         "Nothing to upload yet: the edited rows go up once a mapping set changes a cell of the task",
         "Rien \u00e0 envoyer pour l'instant : les lignes modifi\u00e9es partent d\u00e8s qu'un jeu de mapping change "
         "une "
         "cellule de la t\u00e2che"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EditorWorld w;
        TaskState& t = w.task();
        t.has_transcoded_data = c.mapped;
        if (c.importing) t.import_status = ImportStatus::importing();
        if (!c.destination) w.project().dest_connection_id.reset();
        EXPECT_EQ(app::upload_button_enabled(*w.app, kEditorProject, kTaskCode), std::string(c.what) == "allowed");
        EXPECT_EQ(app::upload_button_hint(*w.app, kEditorProject, kTaskCode), c.en);
        ASSERT_TRUE(w.app->i18n.set_language("Francais"));
        EXPECT_EQ(app::upload_button_hint(*w.app, kEditorProject, kTaskCode), c.fr);
    }
}

// The editor shows its upload as the task list does, and where a running one stands: sent or
// being prepared, then its import watched on Oracle under the ProcessId.
TEST(UploadButton, TheEditorShowsTheUploadsStateAndWhereItStands) {
    EditorWorld w;
    w.open_task();
    w.frame(2);
    EXPECT_EQ(w.named("editor.upload_state"), nullptr) << "nothing before any upload";
    EXPECT_FALSE(app::editor_upload_state(*w.app, kEditorProject, kTaskCode));

    w.task().import_status = ImportStatus::importing();
    tasks::ImportJob job;
    job.task_code = kTaskCode;
    job.project_id = kEditorProject;
    job.slot = tasks::make_job_slot<tasks::ImportOutcome>();
    job.process_id = std::make_shared<tasks::ProcessIdCell>();
    w.app->jobs.import_jobs.push_back(job);
    w.frame();
    EXPECT_EQ(w.named_text("editor.upload_state"), "\u23f3 uploading\u2026 \u00b7 preparing and sending the upload");
    job.process_id->set(77);
    w.frame();
    EXPECT_EQ(w.named_text("editor.upload_state"), "\u23f3 uploading\u2026 \u00b7 import 77 running on Oracle");
    ASSERT_TRUE(w.app->i18n.set_language("Francais"));
    w.frame();
    EXPECT_EQ(w.named_text("editor.upload_state"),
              "\u23f3 " + w.app->i18n.t("task_list.status_uploading") + " \u00b7 import 77 en cours sur Oracle");
    ASSERT_TRUE(w.app->i18n.set_language("English"));

    w.app->jobs.import_jobs.clear();
    w.task().import_status = ImportStatus::failed("HTTP 500");
    const auto failed = app::editor_upload_state(*w.app, kEditorProject, kTaskCode);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->text, "\u2717 upload failed");
    EXPECT_EQ(failed->tone, app::CellTone::Error);
    EXPECT_EQ(failed->message, std::optional<std::string>("HTTP 500"));
}

}  // namespace
}  // namespace tolvane
