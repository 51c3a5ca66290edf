// A task loaded from one environment and uploaded to another, through the launcher, the job, the
// watch and the frame's collection.
#include <nlohmann/json.hpp>

#include <functional>

#include "project/storage/storage_paths.h"

#include "upload_world.h"

namespace tolvane::testing {
namespace {

// Runs whole uploads between the two fake Oracle servers of an UploadWorld. A test arranges the
// world, calls import_task_to_destination, which either lists an import job or leaves only an
// error message, and then runs frames until the job list is empty. The checks compare what the
// fakes recorded (requests, archive contents, imports) with the task state, the files on disk, the
// waits of the fake sleeper and the log. Scripted answers and import settings have to be in place
// before the launch, because the job reads them while it runs.
constexpr const char* kTask = "AP_PAY_TERMS";
const std::string kMeta = "<?xml version=\"1.0\"?><CsvPackage><TaskCode>AP_PAY_TERMS</TaskCode></CsvPackage>";

// Builds the byte string that write_bo_edited_csv_file takes from a text literal.
ByteString bytes(std::string_view s) { return ByteString(s.begin(), s.end()); }

std::string read_text(const std::filesystem::path& p) { return text_of(read_file_bytes(p)); }

// Source and destination hold the same task; the destination's copy differs. A rule maps one
// cell of the first object and the user edited another one; the other two objects are unchanged.
void prepare_terms(UploadWorld& w) {
    // The source rows carry T1 and the destination rows D1, so the archive that is posted shows
    // which side each file came from.
    w.source.add_task({kTask, "Payment terms", "Y",
                       make_zip({{"AP_TERMS.csv", "TERM_NAME,DAYS\nNet 30,30\nNet 60,60\n"},
                                 {"AP_TERMS_LINES.csv", "TERM_ID,LINE\nT1,1\n"},
                                 {"AP_TERMS_TL.csv", "TERM_ID,LANG\nT1,US\n"},
                                 {"ASM_SETUP_CSV_METADATA.xml", kMeta}})});
    // EXTRA_BO exists only here, which lets the tests see that an object unknown to the source is
    // not sent back.
    w.dest.add_task({kTask, "Payment terms", "Y",
                     make_zip({{"AP_TERMS.csv", "TERM_NAME,DAYS\nDest,1\n"},
                               {"AP_TERMS_LINES.csv", "TERM_ID,LINE\nD1,1\n"},
                               {"AP_TERMS_TL.csv", "TERM_ID,LANG\nD1,FR\n"},
                               {"EXTRA_BO.csv", "X\n1\n"},
                               {"ASM_SETUP_CSV_METADATA.xml", "<dest/>"}})});
    // With whole_cell, the rule turns the cell "Net 30" into "Net 30 days". The edited cell "Net
    // 90" does not match and stays as it is.
    w.project().mapping_sets = {MappingSet{
        10,
        "Terms",
        {TranscoRule{.id = 100, .priority = 1, .find = "Net 30", .replace = "Net 30 days", .whole_cell = true}}}};
    // Exports from the source and reloads from disk with the project's mapping selection, so the
    // source task and the mapping sets have to exist before this call.
    w.load_task(kTask, "AP_FA");
    // Saved after the load: only the refresh from disk brings it into the upload.
    ASSERT_TRUE(write_bo_edited_csv_file(w.folder, kTask, "AP_TERMS", bytes("TERM_NAME,DAYS\nNet 30,30\nNet 90,60\n")));
    // One flag for each of the two data rows. With both set the object is uploaded; the "nothing
    // ticked" case below rewrites them to false and the launch is refused.
    ASSERT_TRUE(write_edit_meta(w.folder, kTask, "AP_TERMS", {true, true}, {0, 1}));
}

// Keeps only the POSTs to a resource, so that other calls on the same path do not count as started
// uploads.
std::vector<RecordedRequest> posts_to(const FakeOracle& fake, const std::string& resource) {
    std::vector<RecordedRequest> out;
    for (auto& r : fake.requests_to(resource))
        if (r.method == "POST") out.push_back(r);
    return out;
}

// Counts the polls of an import's own status. The slash before the id keeps id 5 from matching a
// path that ends in "/15", and paths with "Result" are fetches of the outcome, not polls.
std::size_t status_checks(const FakeOracle& fake) {
    std::size_t n = 0;
    for (auto& imp : fake.imports())
        for (auto& r : fake.requests_to("SetupTaskCSVImportProcess/"))
            if (r.path.ends_with("/" + std::to_string(imp.process_id)) && r.path.find("Result") == std::string::npos)
                ++n;
    return n;
}

// Relies on ordered_json, which keeps members in the order they were sent. Plain nlohmann::json
// sorts its keys, so a check of the order would prove nothing.
std::vector<std::string> member_names(const nlohmann::ordered_json& object) {
    std::vector<std::string> names;
    for (auto it = object.begin(); it != object.end(); ++it) names.push_back(it.key());
    return names;
}

// The upload ZIP carried by the one import POST, entries in archive order.
std::vector<std::pair<std::string, std::string>> posted_zip(const FakeOracle& dest) {
    // A function that returns a value cannot use ASSERT, so a wrong count is recorded with EXPECT,
    // and the empty case returns before posts[0] is read.
    auto posts = posts_to(dest, "setupTaskCSVImports");
    EXPECT_EQ(posts.size(), 1u);
    if (posts.empty()) return {};
    auto body = nlohmann::ordered_json::parse(posts[0].body);
    auto zip = FakeOracle::base64_decode(body["SetupTaskCSVImportProcess"][0]["FileContent"].get<std::string>());
    EXPECT_TRUE(zip.has_value());
    // Content that does not decode gives an empty list, so the caller's comparison fails without
    // reading an empty optional.
    return zip ? zip_entries(*zip) : std::vector<std::pair<std::string, std::string>>{};
}

TEST(TaskUpload, RoundTripFromSourceToDestination) {
    UploadWorld w;
    prepare_terms(w);
    // The import reports completion at the 25th status check, enough polls to pass from the 5 s
    // waits to the longer one.
    w.dest.set_import_polls_until_complete(25);
    w.dest.set_import_log("<MESSAGE><TEXT>Import completed.</TEXT></MESSAGE>");
    w.dest.set_import_report("ProcessResultsSummaryReport", "<html>summary</html>");
    w.dest.set_import_report("ProcessResultsReport", "<html>detailed</html>");
    // An earlier failed upload left its ProcessId behind.
    w.task(kTask).import_status = ImportStatus::failed("earlier");
    w.task(kTask).import_process_id = 77;
    // Cleared so that the true value checked below can only come from the launch.
    w.app->settings_dirty = false;

    app::import_task_to_destination(*w.app, kProject, kTask);
    // Read before the first frame: the launch itself sets the status, drops the old ProcessId 77
    // and marks the settings for saving, with no result collected yet.
    EXPECT_EQ(w.task(kTask).import_status, ImportStatus::importing());
    EXPECT_FALSE(w.task(kTask).import_process_id.has_value());
    EXPECT_TRUE(w.app->settings_dirty);
    ASSERT_EQ(w.app->jobs.import_jobs.size(), 1u);
    ASSERT_TRUE(frames_until_idle(*w.app));

    // The POST: members in name order, the ZIP with the local object first, the destination's
    // files for the unchanged ones, the metadata last; the unknown destination object left out.
    auto posts = posts_to(w.dest, "setupTaskCSVImports");
    ASSERT_EQ(posts.size(), 1u);
    auto body = nlohmann::ordered_json::parse(posts[0].body);
    EXPECT_EQ(member_names(body),
              (std::vector<std::string>{"FunctionalAreaCode", "SetupTaskCSVImportProcess", "TaskCode"}));
    EXPECT_EQ(member_names(body["SetupTaskCSVImportProcess"][0]),
              (std::vector<std::string>{"FileContent", "TaskCode"}));
    EXPECT_EQ(body["FunctionalAreaCode"], "AP_FA");
    EXPECT_EQ(body["TaskCode"], kTask);
    // The first file is the edited copy with the mapping applied: "Net 30" becomes "Net 30 days",
    // and "Net 90" comes from the edit. The next two hold the destination's D1 rows, so uploading
    // them changes nothing there. The metadata is the source's, not "<dest/>".
    const std::vector<std::pair<std::string, std::string>> expected_zip{
        {"AP_TERMS.csv", "TERM_NAME,DAYS\nNet 30 days,30\nNet 90,60\n"},
        {"AP_TERMS_LINES.csv", "TERM_ID,LINE\nD1,1\n"},
        {"AP_TERMS_TL.csv", "TERM_ID,LANG\nD1,FR\n"},
        {"ASM_SETUP_CSV_METADATA.xml", kMeta}};
    EXPECT_EQ(posted_zip(w.dest), expected_zip);
    EXPECT_TRUE(posts_to(w.source, "setupTaskCSVImports").empty());
    // Four counts the destination's CSV files, EXTRA_BO included, without the metadata file.
    EXPECT_TRUE(log_contains("Import AP_PAY_TERMS: destination pre-export returned 4 BO files"));

    // Virtual time: the pre-export's one poll wait, then 24 waits of 5 s and one of 15 s before
    // the 25th check sees completion.
    std::vector<std::chrono::milliseconds> expected{10s};
    // Each check follows a wait, so 25 checks need 24 waits of 5 s and one of 15 s.
    expected.insert(expected.end(), 24, 5s);
    expected.push_back(15s);
    // load_task uses a sleeper of its own, so the waits of the source export do not appear in this
    // list.
    EXPECT_EQ(w.sleeps(), expected);
    EXPECT_EQ(status_checks(w.dest), 25u);
    // 24 × 5 s + 15 s = 135 s. The 10 s of the pre-export are not part of the time logged for the
    // import.
    EXPECT_TRUE(log_contains("Task import AP_PAY_TERMS (ProcessId=" + std::to_string(w.dest.imports()[0].process_id) +
                             ") completed after ~135s \u2014 fetching result"));

    // Files: the log and reports, and the copy of what was sent.
    const auto dir = task_dir_path(w.folder, kTask);
    EXPECT_EQ(read_text(dir / "import_log.txt"), "\u2022 Import completed.");
    EXPECT_EQ(read_text(dir / "import_summary.html"), "<html>summary</html>");
    EXPECT_EQ(read_text(dir / "import_report.html"), "<html>detailed</html>");
    EXPECT_EQ(read_text(dir / "_import" / "AP_TERMS_LINES.csv"), "TERM_ID,LINE\nD1,1\n");
    EXPECT_EQ(read_text(dir / "_import" / "AP_TERMS.csv"), expected_zip[0].second);

    const TaskState& t = w.task(kTask);
    EXPECT_EQ(t.import_status, ImportStatus::imported());
    // The id is dropped once the result has been read, so a finished import leaves nothing to
    // resume at the next start.
    EXPECT_FALSE(t.import_process_id.has_value());
    EXPECT_TRUE(t.import_date.has_value());
    EXPECT_EQ(t.dest_env_url, w.dest.base_url());
    // The task stores the severity as a plain number, hence the cast.
    EXPECT_EQ(t.import_log_severity, static_cast<std::uint8_t>(ImportLogSeverity::Success));
    ASSERT_TRUE(w.app->status_message.has_value());
    EXPECT_EQ(w.app->status_message->text, "Imported task: AP_PAY_TERMS");
    EXPECT_EQ(w.app->status_message->kind, StatusKind::Success);
}

// An environment that refuses members its documentation does not list refuses
// FunctionalAreaCode: the import is sent once more without it, and the refusal is logged.
TEST(TaskUpload, StrictEnvironmentGetsTheImportWithoutFunctionalAreaCode) {
    UploadWorld w;
    prepare_terms(w);
    // Set after prepare_terms, so the load from the source has already run without the strict
    // check.
    w.source.set_strict_members(true);
    w.dest.set_strict_members(true);

    app::import_task_to_destination(*w.app, kProject, kTask);
    ASSERT_TRUE(frames_until_idle(*w.app));

    auto posts = posts_to(w.dest, "setupTaskCSVImports");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(member_names(nlohmann::ordered_json::parse(posts[0].body)),
              (std::vector<std::string>{"FunctionalAreaCode", "SetupTaskCSVImportProcess", "TaskCode"}));
    EXPECT_EQ(member_names(nlohmann::ordered_json::parse(posts[1].body)),
              (std::vector<std::string>{"SetupTaskCSVImportProcess", "TaskCode"}));
    // Two POSTs but one import: the refused request created nothing, so sending it again makes no
    // duplicate.
    ASSERT_EQ(w.dest.imports().size(), 1u);
    EXPECT_FALSE(w.dest.imports()[0].functional_area_code.has_value());
    EXPECT_EQ(w.task(kTask).import_status, ImportStatus::imported());
    EXPECT_TRUE(log_contains("Task import AP_PAY_TERMS: the destination refused the member FunctionalAreaCode"));

    // Any other refusal is not sent again, and the failure is logged with its reason.
    UploadWorld other;
    // This task has the functional area "FA", so there is a member that could be left out. The
    // single POST shows that sending again depends on what the refusal says.
    other.table_task("GL_TABLE");
    ScriptedAnswer refused;
    refused.method = "POST";
    refused.path_contains = "setupTaskCSVImports";
    refused.status = 400;
    refused.body = R"({"title":"Bad Request","detail":"TaskCode is not valid"})";
    other.dest.script(refused);
    app::import_task_to_destination(*other.app, kProject, "GL_TABLE");
    ASSERT_TRUE(frames_until_idle(*other.app));
    EXPECT_EQ(posts_to(other.dest, "setupTaskCSVImports").size(), 1u);
    EXPECT_TRUE(log_contains("Import failed for GL_TABLE: HTTP 400 starting task import GL_TABLE: Bad Request"));
}

TEST(TaskUpload, FailedPreExportUploadsTheLocalFilesUnchanged) {
    UploadWorld w;
    prepare_terms(w);
    ScriptedAnswer fail;
    fail.method = "POST";
    fail.path_contains = "setupTaskCSVExports";
    // Only the destination's export fails. The task was loaded from the source, which is not
    // affected.
    w.dest.script(fail);

    app::import_task_to_destination(*w.app, kProject, kTask);
    ASSERT_TRUE(frames_until_idle(*w.app));

    // With no destination files to fill in, unchanged objects keep only their header:
    // "TERM_ID,LINE\nT1,1\n" becomes "TERM_ID,LINE\n". The edited object is the same as in the
    // round trip.
    const std::vector<std::pair<std::string, std::string>> expected_zip{
        {"AP_TERMS.csv", "TERM_NAME,DAYS\nNet 30 days,30\nNet 90,60\n"},
        {"AP_TERMS_LINES.csv", "TERM_ID,LINE\n"},
        {"AP_TERMS_TL.csv", "TERM_ID,LANG\n"},
        {"ASM_SETUP_CSV_METADATA.xml", kMeta}};
    EXPECT_EQ(posted_zip(w.dest), expected_zip);
    EXPECT_TRUE(log_contains("Import AP_PAY_TERMS: destination pre-export failed (HTTP 500"));
    EXPECT_TRUE(log_contains("\u2014 importing delta only"));
    EXPECT_EQ(w.task(kTask).import_status, ImportStatus::imported());
}

TEST(TaskUpload, TaskWithoutBusinessObjectsOrFunctionalAreaIsOneMappedCsv) {
    UploadWorld w;
    w.project().mapping_sets = {
        MappingSet{
            10, "A", {TranscoRule{.id = 100, .priority = 1, .find = "one", .replace = "uno", .whole_cell = true}}},
        MappingSet{
            11, "B", {TranscoRule{.id = 101, .priority = 1, .find = "two", .replace = "dos", .whole_cell = true}}}};
    // Passing nullopt replaces the default "FA", which brings up the warning and leaves
    // FunctionalAreaCode out of the request.
    TaskState& t = w.table_task("GL_TABLE", std::nullopt);
    // Both sets match a cell of this table. If set 11 ran too, "two" would become "dos".
    t.enabled_mapping_set_ids = std::vector<std::uint32_t>{10};
    w.dest.set_import_status_code("COMPLETED_ERRORS");

    app::import_task_to_destination(*w.app, kProject, "GL_TABLE");
    // Checked before any frame runs, because collecting the result replaces this message.
    ASSERT_TRUE(w.app->status_message.has_value());
    EXPECT_EQ(w.app->status_message->text,
              "Warning: task GL_TABLE has no functional area code. Import may fail if Oracle requires it.");
    EXPECT_EQ(w.app->status_message->kind, StatusKind::Info);
    EXPECT_TRUE(log_contains("Task GL_TABLE has no functional_area_code \u2014 Oracle may reject the import"));
    ASSERT_TRUE(frames_until_idle(*w.app));

    auto posts = posts_to(w.dest, "setupTaskCSVImports");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(member_names(nlohmann::ordered_json::parse(posts[0].body)),
              (std::vector<std::string>{"SetupTaskCSVImportProcess", "TaskCode"}));
    // Only the enabled set ran; no tick filter, no comparison with the source, no metadata.
    EXPECT_EQ(posted_zip(w.dest), (std::vector<std::pair<std::string, std::string>>{
                                      {"GL_TABLE.csv", "CODE,NAME\nGL_TABLE,uno\nGL_TABLE,two\n"}}));
    EXPECT_TRUE(w.dest.requests_to("setupTaskCSVExports").empty());
    // A single 5 s poll wait. The 10 s of a pre-export are missing because none is made for a task
    // without business objects.
    EXPECT_EQ(w.sleeps(), std::vector<std::chrono::milliseconds>{5s});

    // Oracle completed the import with errors: an Error status and the Errors severity.
    EXPECT_EQ(w.task("GL_TABLE").import_status, ImportStatus::imported());
    // The status is still imported, since Oracle did finish the process; the errors show only in
    // the severity and the message.
    EXPECT_EQ(w.task("GL_TABLE").import_log_severity, static_cast<std::uint8_t>(ImportLogSeverity::Errors));
    EXPECT_EQ(w.app->status_message->text, "Imported task with errors: GL_TABLE");
    EXPECT_EQ(w.app->status_message->kind, StatusKind::Error);
}

TEST(TaskUpload, RefusalsStartNothingAndKeepTheTask) {
    // One refusal: arrange alters the prepared world, project and task are passed to the launch,
    // and status is the exact message expected.
    struct Case {
        const char* name;
        std::function<void(UploadWorld&)> arrange;
        std::uint32_t project;
        std::string task;
        std::string status;
    };
    const std::vector<Case> cases{
        {"unknown project", [](UploadWorld&) {}, 9, kTask, "Project not found"},
        {"no destination", [](UploadWorld& w) { w.project().dest_connection_id.reset(); }, kProject, kTask,
         "No destination connection"},
        {"no password",
         [](UploadWorld& w) { std::get<BasicAuth>(w.app->connections[1].auth_method).encrypted_password.clear(); },
         kProject, kTask,
         "Destination credentials: Failed to decrypt: Cryptography error: No password stored for this connection"},
        {"not mapped", [](UploadWorld& w) { w.project().mapping_sets.clear(); }, kProject, kTask,
         "Task has no mapped data to import"},
        {"nothing ticked",
         [](UploadWorld& w) {
             // ASSERT inside the lambda leaves only the lambda, so the rest of the case would
             // still run after a failed write.
             ASSERT_TRUE(write_edit_meta(w.folder, kTask, "AP_TERMS", {false, false}, {0, 1}));
         },
         kProject, kTask,
         "Nothing to import for task AP_PAY_TERMS \u2014 no row differs from the source (check Compare/Diff)"},
        {"no export folder", [](UploadWorld& w) { w.project().export_folder.reset(); }, kProject, kTask,
         "Task not loaded (no export folder)"},
        {"table without rows", [](UploadWorld& w) { w.table_task("GL_EMPTY").csv_rows->clear(); }, kProject, "GL_EMPTY",
         "Task has no CSV data"},
        {"table code not a file name", [](UploadWorld& w) { w.table_task("GL/../X"); }, kProject, "GL/../X",
         unsafe_component_reason("task code", "GL/../X")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new world for each case, so one arrangement cannot leak into the next.
        UploadWorld w;
        prepare_terms(w);
        c.arrange(w);
        // Reset after arrange, so a true value later could only come from the refused launch.
        w.app->settings_dirty = false;
        app::import_task_to_destination(*w.app, c.project, c.task);
        ASSERT_TRUE(w.app->status_message.has_value());
        EXPECT_EQ(w.app->status_message->text, c.status);
        EXPECT_EQ(w.app->status_message->kind, StatusKind::Error);
        // No frame has run, so an empty list means that the launch added no job, not that one was
        // collected.
        EXPECT_TRUE(w.app->jobs.import_jobs.empty());
        EXPECT_FALSE(w.app->settings_dirty);
        // Covers the prepared task as well as a table added by arrange: a refusal leaves each in
        // its initial status.
        for (const TaskState& t : w.project().task_states) EXPECT_EQ(t.import_status, ImportStatus::not_exported());
    }
}

}  // namespace
}  // namespace tolvane::testing
