// The import status of a task read from its folder into the import-log dialog, the dialog's
// verdict, sums and grouping, and an upload from the editor whose log then reads back.
#include "ui/project_editor/import_log_dialog.h"

#include <gtest/gtest.h>

#include <limits>
#include <span>

#include <imgui_internal.h>

#include "app/editor/import_log_actions.h"
#include "project/storage/storage.h"
#include "project/storage/zip/zip_reader.h"
#include "support/world.h"
#include "task_editor/editor_world.h"

namespace tolvane {
namespace {

using testing::EditorWorld;
using testing::kEditorProject;
using testing::kTaskCode;
namespace fs = std::filesystem;

// Takes its arguments in a different order from the struct: messages come last here so that they
// can be left out, but stand before the three counts in ImportReportRow.
ImportReportRow row(std::string name, std::uint32_t processed, std::uint32_t failed, std::uint32_t warnings,
                    std::vector<std::string> messages = {}) {
    // Filled by position, with the second field left empty. The three counts share one type, so
    // swapping two of them would still compile and only show as wrong sums or verdicts.
    return ImportReportRow{std::move(name), "", std::move(messages), processed, failed, warnings};
}

// Wraps ready-made table rows in a report page. The cells a caller passes must follow the header's
// order: object, status, processed, failed, warnings, detail.
std::string summary_html(const std::string& rows) {
    return "<html><body><table><tr><th>Business Object</th><th>Status</th><th>Rows Processed</th>"
           "<th>Rows Failed</th><th>Warnings</th><th>Status Detail</th></tr>" +
           rows + "</table></body></html>";
}

// One line carries counts (Suppliers: 12 processed, 3 failed, 0 warnings) and two sections carry
// row errors. Suppliers repeats the same error, to show that duplicates collapse; Banks has an
// error without message text and no count line, so it can give a group of errors but no summary
// row.
const char* kLog =
    "Detail Object: Suppliers. Status: COMPLETED_ERRORS. Status Details: A total of 12 rows were processed. 3 rows of "
    "them failed and 0 rows completed with warnings.\n"
    "Business object: Suppliers. Status: ERROR\n"
    "Row Identifier: 12. Status: Error. Message Text: Duplicate supplier\n"
    "Row Identifier: 12. Status: Error. Message Text: Duplicate supplier\n"
    "Business object: Banks. Status: ERROR\n"
    "Row Identifier: 7. Status: Error\n";

// Entry names and texts of a ZIP.
std::vector<std::pair<std::string, std::string>> zip_entries(const std::string& bytes) {
    // The span only views the string's bytes, so the string has to outlive this call; the entries
    // are copied into strings of their own below.
    auto read = zip::read_all_entries(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& e : read.entries) out.emplace_back(e.name, std::string(e.content.begin(), e.content.end()));
    return out;
}

struct Folder {
    EditorWorld w;
    // Must stay declared after the world: members are initialised in declaration order, and this
    // path is built from the world's folder.
    fs::path dir = task_dir_path(w.folder, kTaskCode);
    // The read runs as a job: the frame's collection fills the dialog.
    void load() {
        app::load_task_import_status(*w.app, w.project(), kTaskCode, "Manage Suppliers");
        // A fatal assertion in a helper leaves only the helper, not the test that called it. That
        // is why the tests assert that the dialog exists before they dereference it.
        ASSERT_TRUE(testing::finish_file_jobs(*w.app));
    }
};

// The request only starts the read: the dialog opens when the frame collects it, and the status
// says what is going on meanwhile; the "reading" line goes with the outcome.
TEST(ImportStatus, TheFolderIsReadByAJobThatTheFrameCollects) {
    Folder f;
    fs::create_directories(f.dir);
    testing::write_text(f.dir / "import_log.txt", kLog);
    app::load_task_import_status(*f.w.app, f.w.project(), kTaskCode, "Manage Suppliers");
    // These checks have to come before the jobs are finished: the dialog is still absent while the
    // job's slot is already taken.
    EXPECT_FALSE(f.w.app->views.import_log_dialog);
    EXPECT_TRUE(f.w.app->jobs.file_jobs.import_status);
    EXPECT_EQ(f.w.status(), "Reading the import log\u2026");
    ASSERT_TRUE(testing::finish_file_jobs(*f.w.app));
    ASSERT_TRUE(f.w.app->views.import_log_dialog);
    EXPECT_EQ(f.w.app->views.import_log_dialog->task_code, kTaskCode);
    EXPECT_FALSE(f.w.app->status_message);

    // A second request while the first still reads: only the last one counts.
    f.w.app->views.import_log_dialog.reset();
    // Both requests are made before anything is collected, and both read the same file, so the
    // task name is the only thing that tells which of them filled the dialog.
    app::load_task_import_status(*f.w.app, f.w.project(), kTaskCode, "First");
    app::load_task_import_status(*f.w.app, f.w.project(), kTaskCode, "Second");
    ASSERT_TRUE(testing::finish_file_jobs(*f.w.app));
    ASSERT_TRUE(f.w.app->views.import_log_dialog);
    EXPECT_EQ(f.w.app->views.import_log_dialog->task_name, "Second");
}

TEST(ImportStatus, WithoutALogTheUserIsToldAndNothingOpens) {
    Folder f;
    f.load();
    EXPECT_EQ(f.w.status(), "No import log yet \u2014 run an import (\u2b06) for this task first");
    EXPECT_FALSE(f.w.app->views.import_log_dialog);
    // Second case: the project has no export folder at all, so there is no place to look for a
    // log. The old message is cleared first, so that the one checked below can only come from this
    // load.
    f.w.project().export_folder.reset();
    f.w.app->status_message.reset();
    f.load();
    EXPECT_EQ(f.w.app->status_message->kind, StatusKind::Info);
    EXPECT_FALSE(f.w.app->views.import_log_dialog);
}

// An import whose log Oracle has not given yet says so, not that no import was run.
TEST(ImportStatus, ALogStillToBeFetchedIsSaidToBeComing) {
    Folder f;
    // The task counts as imported and has a process id, but no log file is written to its folder.
    // The previous test has the same empty folder without this state, so the state alone changes
    // the message.
    f.w.task().import_status = ImportStatus::imported();
    f.w.task().import_process_id = 300000000001;
    f.load();
    EXPECT_EQ(f.w.status(), "the import log could not be fetched yet; it will be fetched again at the next start");
    EXPECT_FALSE(f.w.app->views.import_log_dialog);
}

TEST(ImportStatus, TheLogAloneGivesTheSummaryAndAReportWithoutRowsIsPassedOver) {
    Folder f;
    testing::write_text(f.dir / "import_log.txt", kLog);
    testing::write_text(f.dir / "import_summary.html", "<html><p>no table</p></html>");
    f.load();
    ASSERT_TRUE(f.w.app->views.import_log_dialog);
    const ImportLogDialog& d = *f.w.app->views.import_log_dialog;
    // The name comes from the request's argument and the paths from the task folder.
    EXPECT_EQ(d.task_name, "Manage Suppliers");
    EXPECT_EQ(d.task_code, kTaskCode);
    EXPECT_EQ(d.log_path, f.dir / "import_log.txt");
    EXPECT_FALSE(d.from_summary_report);
    // The report is passed over as a source of rows, yet its path is kept because the file exists;
    // the detailed report was not written, so its path stays empty.
    EXPECT_EQ(d.summary_report_path, std::optional<fs::path>(f.dir / "import_summary.html"));
    EXPECT_FALSE(d.detailed_report_path);
    ASSERT_EQ(d.summary.rows.size(), 1u);
    EXPECT_EQ(d.summary.rows[0].failed, 3u);
    // The log does hold row errors, but they are not grouped when the summary itself comes from
    // the log. The next test shows the groups filled beside an HTML summary.
    EXPECT_TRUE(d.bo_errors.empty());
}

TEST(ImportStatus, AnHtmlSummaryWinsAndTheLogGivesTheErrorsPerObject) {
    Folder f;
    testing::write_text(f.dir / "import_log.txt", kLog);
    testing::write_text(
        f.dir / "import_summary.html",
        summary_html("<tr><td>SUPPLIERS</td><td>ERROR</td><td>12</td><td>3</td><td>0</td><td>x</td></tr>"));
    testing::write_text(f.dir / "import_report.html", "<html>detail</html>");
    f.load();
    ASSERT_TRUE(f.w.app->views.import_log_dialog);
    const ImportLogDialog& d = *f.w.app->views.import_log_dialog;
    EXPECT_TRUE(d.from_summary_report);
    EXPECT_EQ(d.detailed_report_path, std::optional<fs::path>(f.dir / "import_report.html"));
    // Groups follow the log's order, Suppliers then Banks. The repeated error of row 12 is kept
    // once, and the Banks error, having no message text, is reduced to its row identifier.
    ASSERT_EQ(d.bo_errors.size(), 2u);
    EXPECT_EQ(d.bo_errors[0].messages, std::vector<std::string>{"12 \u2014 Duplicate supplier"});
    EXPECT_EQ(d.bo_errors[1].messages, std::vector<std::string>{"7"});

    // Shown: the object's row takes the group of its name whatever the case, and is open; the
    // Banks group matches no row and is listed under the row-level errors.
    f.w.ui.run_raw([&] { ui::show_import_log_dialog(*f.w.app); }, 2);
    EXPECT_EQ(f.w.named_text("import_log.verdict"), "Completed with errors");
    EXPECT_EQ(f.w.named_text("import_log.totals"), "\u00b7 12 processed \u00b7 3 failed \u00b7 0 warnings");
    EXPECT_EQ(f.w.named_text("import_log.row"), "\u2717  SUPPLIERS \u2014 12 processed, 3 failed, 0 warnings");
    // French takes 0 and 1 as singular.
    ASSERT_TRUE(f.w.app->i18n.set_language("Francais"));
    f.w.ui.run_raw([&] { ui::show_import_log_dialog(*f.w.app); }, 2);
    EXPECT_EQ(f.w.named_text("import_log.totals"),
              "\u00b7 12 trait\u00e9es \u00b7 3 en \u00e9chec \u00b7 0 avertissement");
    // Back to English and drawn again, because the labels collected next are compared with English
    // text.
    ASSERT_TRUE(f.w.app->i18n.set_language("English"));
    f.w.ui.run_raw([&] { ui::show_import_log_dialog(*f.w.app); }, 2);
    std::vector<std::string> lines, groups;
    for (const ui::ProbeItem& item : f.w.ui.items()) {
        if (item.name == "import_log.line") lines.push_back(item.label);
        if (item.name == "import_log.group") groups.push_back(item.label);
    }
    // In drawing order: the row's own detail, then the message of the Suppliers group merged under
    // that row, then the only line of the Banks group. Just the unmatched group gets a heading,
    // with its one message counted in brackets.
    EXPECT_EQ(lines, (std::vector<std::string>{"\u2022 x", "\u2022 12 \u2014 Duplicate supplier", "\u2022 7"}));
    EXPECT_EQ(groups, std::vector<std::string>{"\u2717 Banks (1)"});
    EXPECT_EQ(f.w.named_text("import_log.source"), "Source: Oracle summary report (structured)");

    // The three files open with their programs; Close clears the state.
    const auto draw = [&] { ui::show_import_log_dialog(*f.w.app); };
    ASSERT_TRUE(f.w.click_raw("\xef\x85\x9b Open raw log", draw));
    ASSERT_TRUE(f.w.click_raw("\xef\x82\x80 Summary report", draw));
    ASSERT_TRUE(f.w.click_raw("\xef\x83\xaa Detailed report", draw));
    // The paths are compared in click order, so a button that opened another button's file would
    // fail here.
    EXPECT_EQ(f.w.desktop->opened, (std::vector<fs::path>{f.dir / "import_log.txt", f.dir / "import_summary.html",
                                                          f.dir / "import_report.html"}));
    ASSERT_TRUE(f.w.click_raw("Close", draw));
    EXPECT_FALSE(f.w.app->views.import_log_dialog);
}

TEST(ImportLogDialog, VerdictAndSums) {
    // Skipped rows alone are enough for a warning, even with no summary row; with neither rows nor
    // skipped rows the verdict is success.
    ImportLogSummary skipped_only;
    skipped_only.skipped_rows = {"Sites.csv \u2014 1 row(s) skipped: duplicate key"};
    EXPECT_EQ(app::import_log_verdict(skipped_only), app::ImportVerdict::Warnings);
    EXPECT_EQ(app::import_log_verdict(ImportLogSummary{}), app::ImportVerdict::Success);
    ImportLogSummary warn{{row("A", 2, 0, 1)}, {}};
    EXPECT_EQ(app::import_log_verdict(warn), app::ImportVerdict::Warnings);
    // Object A still has its warning, so this shows that one failed row in any object outranks
    // warnings.
    warn.rows.push_back(row("B", 1, 1, 0));
    EXPECT_EQ(app::import_log_verdict(warn), app::ImportVerdict::Errors);

    // Sums of large counts do not wrap.
    constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
    // Failed adds up to 4294967295 + 1 = 4294967296, which would become 0 in 32 bits; warnings
    // reach the same sum with the operands the other way round.
    ImportLogSummary big{{row("A", kMax, kMax, 1), row("B", kMax, 1, kMax)}, {}};
    const app::ImportLogTotals totals = app::import_log_totals(big);
    EXPECT_EQ(totals.processed, 2ull * kMax);
    EXPECT_EQ(totals.failed, std::uint64_t{kMax} + 1);
    EXPECT_EQ(totals.warnings, std::uint64_t{kMax} + 1);

    // Two groups of one row's name both go under it, in group order.
    ImportLogDialog d;
    d.summary.rows = {row("Suppliers", 1, 1, 0, {"own"})};
    // Groups 0 and 2 match the row whatever their case, so their lines follow the row's own one:
    // own, a, c. Group 1 matches nothing and is reported by its index, not its name.
    d.bo_errors = {{"suppliers", {"a"}}, {"Other", {"b"}}, {"SUPPLIERS", {"c"}}};
    const app::ImportLogLayout layout = app::import_log_layout(d);
    ASSERT_EQ(layout.rows.size(), 1u);
    EXPECT_EQ(layout.rows[0].lines, (std::vector<std::string>{"own", "a", "c"}));
    EXPECT_EQ(layout.unmatched_groups, std::vector<std::size_t>{1});
    // Ignoring case does not mean matching a prefix: the whole name has to agree.
    EXPECT_FALSE(app::same_bo_name("Suppliers", "Supplier"));
}

TEST(ImportLogDialog, AnEmptySummaryPointsToTheRawLogAndTheCrossCloses) {
    Folder f;
    // The log exists but yields no summary row, so the dialog still opens. With nothing counted
    // the verdict is Success, and the no-detail note is what tells this apart from a parsed
    // result.
    testing::write_text(f.dir / "import_log.txt", "nothing to parse\n");
    f.load();
    const auto draw = [&] { ui::show_import_log_dialog(*f.w.app); };
    f.w.ui.run_raw(draw, 2);
    EXPECT_EQ(f.w.named_text("import_log.verdict"), "Success");
    EXPECT_NE(f.w.ui.find_named("import_log.no_detail"), nullptr);
    EXPECT_EQ(f.w.ui.find("Summary report"), nullptr);
    // The title bar's cross.
    ImGuiWindow* window = ImGui::FindWindowByName("Import \u2014 Manage Suppliers###import_log_dialog");
    ASSERT_NE(window, nullptr);
    // The middle of the cross: in from the right edge by the frame padding and half a font size,
    // and down from the top by the same measure.
    const ImVec2 cross(window->Pos.x + window->Size.x - ImGui::GetStyle().FramePadding.x - ImGui::GetFontSize() * 0.5f,
                       window->Pos.y + ImGui::GetStyle().FramePadding.y + ImGui::GetFontSize() * 0.5f);
    // Hover, press and release each need a frame of their own: an ImGui button reacts on release,
    // and only if the press began while the mouse was over it.
    f.w.ui.move_mouse(cross);
    f.w.ui.run_raw(draw);
    f.w.ui.io().MouseDown[0] = true;
    f.w.ui.run_raw(draw);
    f.w.ui.io().MouseDown[0] = false;
    f.w.ui.run_raw(draw);
    EXPECT_FALSE(f.w.app->views.import_log_dialog);
}

// The dialog opens in the middle of the window, not over the project's header at its top-left.
TEST(ImportLogDialog, OpensCentred) {
    Folder f;
    testing::write_text(f.dir / "import_log.txt", kLog);
    f.load();
    f.w.ui.run_raw([&] { ui::show_import_log_dialog(*f.w.app); }, 3);
    // ImGui takes a window's ID from the part starting at ###, so the lookup works without the
    // visible title and the task name in it.
    const ImGuiWindow* window = ImGui::FindWindowByName("###import_log_dialog");
    ASSERT_NE(window, nullptr);
    const ImVec2 middle = ImGui::GetMainViewport()->GetCenter();
    // Pos is the top-left corner, so half the size is added to get the centre; a pixel of slack
    // allows for positions rounded to whole pixels.
    EXPECT_NEAR(window->Pos.x + window->Size.x / 2, middle.x, 1.0f);
    EXPECT_NEAR(window->Pos.y + window->Size.y / 2, middle.y, 1.0f);
}

TEST(EditorUpload, UploadsTheEditedTaskAndItsLogReadsBackInTheDialog) {
    EditorWorld w;
    w.dest.set_import_log(
        "Detail Object: A_HDR. Status: COMPLETED. Status Details: A total of 3 rows were processed. 0 rows of them "
        "failed and 1 rows completed with warnings.\n");
    ASSERT_TRUE(w.open_and_load());
    // No explicit save follows, so the check on the ZIP below passes only if the edit was written
    // before the archive was built.
    w.task().csv_rows->set_cell(2, 1, "Gamma edited");
    ASSERT_TRUE(w.click("\u2b06 Upload"));
    EXPECT_EQ(w.task().import_status.kind, ImportStatus::Kind::Importing) << w.status();
    // Waits for the import to end either way; the next check tells success from failure and prints
    // the error.
    ASSERT_TRUE(w.frames_until([&] { return w.task().import_status.kind != ImportStatus::Kind::Importing; }));
    EXPECT_EQ(w.task().import_status.kind, ImportStatus::Kind::Imported) << w.task().import_status.error;
    ASSERT_EQ(w.dest.imports().size(), 1u);
    // The edit saved before the upload is in what Oracle received.
    const auto entries = zip_entries(w.dest.imports()[0].zip);
    bool found = false;
    // Any entry may hold the row, so no file name is assumed. Searching for the code together with
    // the new name shows that the edit landed in the row of FR01.
    for (const auto& [name, text] : entries) found |= text.find("FR01,Gamma edited") != std::string::npos;
    EXPECT_TRUE(found);

    app::load_task_import_status(*w.app, w.project(), kTaskCode, w.task().task_name);
    // Here the application's own frames collect the read and draw the dialog, where the tests
    // above finish the jobs and draw it directly.
    ASSERT_TRUE(w.frames_until([&] { return w.app->views.import_log_dialog.has_value(); }));
    w.frame(2);
    EXPECT_EQ(w.named_text("import_log.verdict"), "Completed with warnings");
    EXPECT_EQ(w.named_text("import_log.row"), "\u26a0  A_HDR \u2014 3 processed, 0 failed, 1 warning");
}

}  // namespace
}  // namespace tolvane
