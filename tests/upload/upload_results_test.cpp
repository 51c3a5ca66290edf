// What the frame makes of finished uploads: task status and severity, the files in the task
// folder, the status message, and which entries leave the list of running uploads.
#include "upload_world.h"

namespace tolvane::testing {
namespace {

constexpr const char* kTask = "T1";
using Value = tasks::JobSlot<tasks::ImportOutcome>::Outcome;

const std::string kFailedRowsLog =
    "Detail Object: Suppliers. Status: COMPLETED. Status Details: A total of 12 rows were processed. 2 rows of them "
    "failed and 0 rows completed with warnings.";

std::string read_text(const std::filesystem::path& p) { return text_of(read_file_bytes(p)); }

// A running upload of the task, listed as the launcher lists it, whose outcome the test decides.
tasks::ImportJob& add_running_upload(App& app, const std::string& code, std::optional<std::int64_t> pid = {}) {
    tasks::ImportJob job{code,
                         tasks::make_job_slot<tasks::ImportOutcome>(),
                         kProject,
                         std::make_shared<tasks::ProcessIdCell>(),
                         app.jobs.upload_generations->begin(tasks::upload_generation_key(kProject, code)),
                         {}};
    if (pid) job.process_id->set(*pid);
    app.jobs.import_jobs.push_back(std::move(job));
    return app.jobs.import_jobs.back();
}

tasks::ImportOutcome log_missing(std::string failure) {
    tasks::ImportOutcome o;
    o.log_fetched = false;
    o.fetch_failure = std::move(failure);
    return o;
}

tasks::ImportOutcome outcome(std::optional<std::string> status, std::string log,
                             std::optional<std::string> summary = std::nullopt) {
    tasks::ImportOutcome o;
    o.status_code = std::move(status);
    o.process_log = std::move(log);
    if (summary) o.summary_report = ByteString(summary->begin(), summary->end());
    return o;
}

TEST(UploadResults, OutcomesBecomeStatusSeverityFilesAndMessage) {
    const std::string http503 = "HTTP 503 checking task import status for T1";
    const std::string four_hours(tasks::kStillRunningAfter4h);
    const std::string refused = "HTTP 400 starting task import T1: Bad file";
    struct Case {
        const char* name;
        Value value;
        ImportStatus status;
        std::optional<ImportLogSeverity> severity;
        bool keeps_process_id;
        std::string message;
        StatusKind kind;
        std::optional<std::string> log_file;   // none: no file; "old": the earlier upload's log is left
        std::optional<std::int64_t> pid = 55;  // the ProcessId the upload learned, if any
    };
    const std::vector<Case> cases{
        // The status word decides whatever the log says.
        {"warnings word", outcome("COMPLETED_WARNINGS", kFailedRowsLog), ImportStatus::imported(),
         ImportLogSeverity::Warnings, false, "Imported task with warnings: T1", StatusKind::Warning, kFailedRowsLog},
        {"failed rows in the log", outcome(std::nullopt, kFailedRowsLog), ImportStatus::imported(),
         ImportLogSeverity::Errors, false, "Imported task with errors: T1", StatusKind::Error, kFailedRowsLog},
        {"clean log", outcome("SOMETHING_ELSE", "Import completed."), ImportStatus::imported(),
         ImportLogSeverity::Success, false, "Imported task: T1", StatusKind::Success, "Import completed."},
        // Nothing could be read: never a clean import, no error text as the log, and the ProcessId
        // stays so that the next start fetches the log.
        {"log and report unreadable", log_missing("HTTP 500 downloading task import log for T1"),
         ImportStatus::imported(), ImportLogSeverity::Warnings, true,
         "Imported task: T1 \u2014 the import log could not be fetched yet; it will be fetched again at the next "
         "start (HTTP 500 downloading task import log for T1)",
         StatusKind::Warning, std::nullopt},
        // The import exists on Oracle (its ProcessId is known): it may be running, never "failed".
        {"watch failed", Value(unexpected(http503)), ImportStatus::unconfirmed(http503), std::nullopt, true,
         "T1: the import may be running on Oracle \u2014 check it before uploading again (" + http503 + ")",
         StatusKind::Error, "old"},
        {"four hours", Value(unexpected(four_hours)), ImportStatus::importing(), std::nullopt, true,
         "T1 \u2014 " + four_hours, StatusKind::Info, "old"},
        // Oracle refused the POST with a clear answer: nothing was created.
        {"post refused", Value(unexpected(refused)), ImportStatus::failed(refused), ImportLogSeverity::Errors, false,
         "Import failed for T1: " + refused, StatusKind::Error, "Import failed:\n" + refused, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UploadWorld w;
        TaskState& t = w.table_task(kTask);
        t.import_status = ImportStatus::importing();
        // A log of an earlier upload must not pass for this one's.
        ASSERT_TRUE(write_import_log_file(w.folder, kTask, ByteString{'o', 'l', 'd'}));
        tasks::ImportJob& job = add_running_upload(*w.app, kTask, c.pid);
        job.slot->put(c.value);

        upload_frame(*w.app);
        const TaskState& after = w.task(kTask);
        EXPECT_EQ(after.import_status, c.status);
        if (c.severity) {
            EXPECT_EQ(after.import_log_severity, static_cast<std::uint8_t>(*c.severity));
        } else {
            EXPECT_FALSE(after.import_log_severity.has_value());
        }
        EXPECT_EQ(after.import_process_id.has_value(), c.keeps_process_id);
        EXPECT_EQ(after.import_date.has_value(), c.value.has_value());
        EXPECT_EQ(w.app->status_message->text, c.message);
        EXPECT_EQ(w.app->status_message->kind, c.kind);
        const auto log_path = task_dir_path(w.folder, kTask) / "import_log.txt";
        if (c.log_file) {
            EXPECT_EQ(read_text(log_path), *c.log_file);
        } else {
            EXPECT_FALSE(std::filesystem::exists(log_path));
        }
        EXPECT_TRUE(w.app->jobs.import_jobs.empty());
        EXPECT_TRUE(w.app->settings_dirty);
    }
}

TEST(UploadResults, FilesThatCannotBeWrittenAreNamedInTheStatus) {
    UploadWorld w;
    w.table_task(kTask).import_status = ImportStatus::importing();
    // A plain file where the task folder should be.
    std::filesystem::create_directories(w.folder);
    { std::ofstream(task_dir_path(w.folder, kTask)) << "in the way"; }
    add_running_upload(*w.app, kTask).slot->put_value(outcome("COMPLETED", "ok"));

    upload_frame(*w.app);
    EXPECT_EQ(w.task(kTask).import_status, ImportStatus::imported());
    const std::string& text = w.app->status_message->text;
    EXPECT_TRUE(text.starts_with("Imported task: T1 \u2014 ")) << text;
    EXPECT_NE(text.find(task_dir_path(w.folder, kTask).string()), std::string::npos) << text;
    EXPECT_EQ(w.app->status_message->kind, StatusKind::Warning);
}

TEST(UploadResults, EachUploadOfATaskKeepsItsOwnOutcome) {
    UploadWorld w;
    w.table_task(kTask).import_status = ImportStatus::importing();
    tasks::ImportJob& first = add_running_upload(*w.app, kTask, 100);
    auto first_slot = first.slot;
    tasks::ImportJob& second = add_running_upload(*w.app, kTask);
    auto second_slot = second.slot;
    auto second_pid = second.process_id;

    // The earlier upload finishes first: it is logged, and the newer one keeps running and owns
    // the task, whose ProcessId becomes the newer one's.
    first_slot->put_value(outcome("COMPLETED", "first"));
    second_pid->set(200);
    upload_frame(*w.app);
    ASSERT_EQ(w.app->jobs.import_jobs.size(), 1u);
    EXPECT_EQ(w.app->jobs.import_jobs[0].slot, second_slot);
    EXPECT_EQ(w.task(kTask).import_status, ImportStatus::importing());
    EXPECT_EQ(w.task(kTask).import_process_id, 200);
    EXPECT_TRUE(log_contains("Import T1: an earlier upload completed (status_code=COMPLETED)"));

    second_slot->put_value(outcome("COMPLETED_WARNINGS", "second"));
    upload_frame(*w.app);
    EXPECT_TRUE(w.app->jobs.import_jobs.empty());
    EXPECT_EQ(w.task(kTask).import_status, ImportStatus::imported());
    EXPECT_EQ(w.task(kTask).import_log_severity, static_cast<std::uint8_t>(ImportLogSeverity::Warnings));
    EXPECT_EQ(read_text(task_dir_path(w.folder, kTask) / "import_log.txt"), "second");
}

TEST(UploadResults, ResultsForAGoneTaskOnlyLeaveTheList) {
    UploadWorld w;
    add_running_upload(*w.app, "GONE").slot->put_value(outcome("COMPLETED", "x"));
    upload_frame(*w.app);
    EXPECT_TRUE(w.app->jobs.import_jobs.empty());
    EXPECT_FALSE(w.app->status_message.has_value());
    EXPECT_TRUE(w.app->settings_dirty);
}

}  // namespace
}  // namespace tolvane::testing
