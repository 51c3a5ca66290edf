// One Oracle fault on each operation of an upload (the import POST, the status poll, the log and
// report downloads), and uploads killed at named points: the import is never posted twice, an
// import Oracle may hold is never reported as failed, and its log is never replaced by an error.
#include <csignal>

#include "project/storage/storage_paths.h"
#include "settings/manager.h"
#ifndef _WIN32
#include "support/child_process.h"
#endif
#include "support/transient_faults.h"
#include "tasks/oracle_api/oracle_import.h"

#include "upload_world.h"

namespace tolvane::testing {
namespace {

constexpr const char* kTask = "GL_TABLE";
const std::string kLog = "<MESSAGE><TEXT>Import completed.</TEXT></MESSAGE>";
const std::string kLogText = "\u2022 Import completed.";
const std::string kMayBeRunning = "the import may be running on Oracle \u2014 check it before uploading again";

std::string read_text(const std::filesystem::path& p) { return text_of(read_file_bytes(p)); }

std::size_t gets_to(const FakeOracle& fake, const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : fake.requests_to(path))
        if (r.method == "GET") ++n;
    return n;
}

std::size_t status_checks(const FakeOracle& fake) {
    std::size_t n = 0;
    for (const auto& r : fake.requests_to("SetupTaskCSVImportProcess/"))
        if (r.method == "GET" && r.path.find("Result") == std::string::npos) ++n;
    return n;
}

enum class Op { Post, StatusPoll, LogDownload, ReportDownload };
enum class Kind { Drop, Cut, Http500, Http401, Slow };

const char* name_of(Op op) {
    switch (op) {
        case Op::Post:
            return "import POST";
        case Op::StatusPoll:
            return "status poll";
        case Op::LogDownload:
            return "log download";
        case Op::ReportDownload:
            return "report download";
    }
    return "";
}

const char* name_of(Kind kind) {
    switch (kind) {
        case Kind::Drop:
            return "dropped";
        case Kind::Cut:
            return "cut body";
        case Kind::Http500:
            return "500";
        case Kind::Http401:
            return "401";
        case Kind::Slow:
            return "slow";
    }
    return "";
}

constexpr auto kTimeout = std::chrono::milliseconds(600);

ScriptedAnswer fault(Op op, Kind kind) {
    ScriptedAnswer a;
    switch (op) {
        case Op::Post:
            a.method = "POST", a.path_contains = "setupTaskCSVImports";
            break;
        // Status checks come before any result fetch.
        case Op::StatusPoll:
            a.method = "GET", a.path_contains = "SetupTaskCSVImportProcess/";
            break;
        case Op::LogDownload:
            a.method = "GET", a.path_contains = "enclosure/ProcessLog";
            break;
        case Op::ReportDownload:
            a.method = "GET", a.path_contains = "enclosure/ProcessResultsSummaryReport";
            break;
    }
    switch (kind) {
        case Kind::Drop:
            a.drop_connection = true;
            break;
        case Kind::Cut:
            a.status = 200;
            a.body = R"({"ProcessId":)";
            a.missing_body_bytes = 64;
            break;
        case Kind::Http500:
            break;
        case Kind::Http401:
            a.status = 401;
            a.body = R"({"title":"Unauthorized"})";
            break;
        case Kind::Slow:
            // Answered normally, but after the client gave up: a POST still creates the import.
            a.delay_ms = 2 * static_cast<int>(kTimeout.count());
            a.pass_through = true;
            break;
    }
    return a;
}

struct Expected {
    ImportStatus status;
    std::string message;      // the status message, whole
    std::size_t imports = 1;  // import processes on Oracle
    bool keeps_process_id = false;
};

Expected expected_end(Op op, Kind kind) {
    const std::string imported = "Imported task: GL_TABLE";
    if (op == Op::Post) {
        // Oracle answered with a complete refusal: nothing was created, a real failure.
        if (kind == Kind::Http500 || kind == Kind::Http401) {
            const std::string text = kind == Kind::Http500 ? "HTTP 500 starting task import GL_TABLE: Internal error"
                                                           : "HTTP 401 starting task import GL_TABLE: Unauthorized";
            return {ImportStatus::failed(text), "Import failed for GL_TABLE: " + text, 0};
        }
        // The answer was lost: Oracle may hold the import.
        std::string reason = kind == Kind::Slow ? "Connection timed out (120s)" : "";
        return {ImportStatus::unconfirmed(reason), "", kind == Kind::Slow ? 1u : 0u};  // message: see the test
    }
    // A refused status check: the import exists, its outcome is unknown.
    if (op == Op::StatusPoll && kind == Kind::Http401) {
        const std::string text = "HTTP 401 checking task import status for GL_TABLE";
        return {ImportStatus::unconfirmed(text), "GL_TABLE: " + kMayBeRunning + " (" + text + ")", 1, true};
    }
    // Every other single fault is asked again: the import ends as it would have.
    return {ImportStatus::imported(), imported, 1};
}

TEST(UploadFaults, OneFaultOnEachOperation) {
    for (Op op : {Op::Post, Op::StatusPoll, Op::LogDownload, Op::ReportDownload}) {
        for (Kind kind : {Kind::Drop, Kind::Cut, Kind::Http500, Kind::Http401, Kind::Slow}) {
            SCOPED_TRACE(std::string(name_of(op)) + ", " + name_of(kind));
            UploadWorld w;
            w.app->jobs.upload_timeouts.standard = w.app->jobs.upload_timeouts.download =
                w.app->jobs.upload_timeouts.import_create = kTimeout;
            w.table_task(kTask);
            w.dest.set_import_log(kLog);
            w.dest.set_import_report("ProcessResultsSummaryReport", "<html>summary</html>");
            w.dest.script(fault(op, kind));

            app::import_task_to_destination(*w.app, kProject, kTask);
            ASSERT_TRUE(frames_until_idle(*w.app));

            const Expected want = expected_end(op, kind);
            const TaskState& t = w.task(kTask);
            // Never posted twice, whatever happened to the first POST's answer.
            EXPECT_EQ(posts_to(w.dest, "setupTaskCSVImports"), 1u);
            EXPECT_TRUE(wait_until(
                "the imports the destination holds", [&] { return w.dest.imports().size() == want.imports; },
                Bound::within(5s)));
            EXPECT_EQ(t.import_status.kind, want.status.kind) << t.import_status.error;
            // A lost answer is named in the transport's own words.
            if (!want.status.error.empty()) {
                EXPECT_EQ(t.import_status, want.status);
            }
            if (t.import_status.kind == ImportStatus::Kind::Unconfirmed) {
                EXPECT_FALSE(t.import_status.error.empty());
                EXPECT_EQ(w.app->status_message->text,
                          "GL_TABLE: " + kMayBeRunning + " (" + t.import_status.error + ")");
            } else {
                EXPECT_EQ(w.app->status_message->text, want.message);
            }
            EXPECT_EQ(t.import_process_id.has_value(), want.keeps_process_id);
            EXPECT_FALSE(t.import_sent_at.has_value() && t.import_status.kind != ImportStatus::Kind::Unconfirmed);
            const auto log_path = task_dir_path(w.folder, kTask) / "import_log.txt";
            if (t.import_status.kind == ImportStatus::Kind::Imported) {
                EXPECT_EQ(t.import_log_severity, static_cast<std::uint8_t>(ImportLogSeverity::Success));
                EXPECT_EQ(read_text(log_path), kLogText);
                EXPECT_EQ(read_text(task_dir_path(w.folder, kTask) / "import_summary.html"), "<html>summary</html>");
                EXPECT_EQ(gets_to(w.dest, "enclosure/ProcessLog"), op == Op::LogDownload ? 2u : 1u);
                EXPECT_EQ(gets_to(w.dest, "enclosure/ProcessResultsSummaryReport"), op == Op::ReportDownload ? 2u : 1u);
            } else if (t.import_status.kind == ImportStatus::Kind::Unconfirmed) {
                EXPECT_FALSE(std::filesystem::exists(log_path));
                // Never queued again: the user checks Oracle first.
                EXPECT_EQ(app::build_bulk_import_queue(*w.app, kProject), 0u);
            }
            // An import that may exist is not watched without its ProcessId.
            if (op == Op::Post) {
                EXPECT_EQ(status_checks(w.dest), 0u);
            }
        }
    }
}

// A log that cannot be fetched during the session: the import is Imported with Warnings, its
// ProcessId kept and no error text written as its log; the next start fetches it.
TEST(UploadFaults, LogStillMissingIsFetchedAtTheNextStart) {
    UploadWorld w;
    w.table_task(kTask);
    w.dest.set_import_log(kLog);
    w.dest.set_import_status_code("COMPLETED");
    ScriptedAnswer refused = fault(Op::LogDownload, Kind::Http401);
    refused.times = 3;  // every round of this session
    w.dest.script(refused);
    // A log of an earlier upload must not pass for this import's.
    ASSERT_TRUE(write_import_log_file(w.folder, kTask, ByteString{'o', 'l', 'd'}));

    app::import_task_to_destination(*w.app, kProject, kTask);
    ASSERT_TRUE(frames_until_idle(*w.app));

    const std::int64_t pid = w.dest.imports().at(0).process_id;
    const std::string reason = "HTTP 401 downloading task import log for GL_TABLE";
    EXPECT_EQ(w.task(kTask).import_status, ImportStatus::imported());
    EXPECT_EQ(w.task(kTask).import_log_severity, static_cast<std::uint8_t>(ImportLogSeverity::Warnings));
    EXPECT_EQ(w.task(kTask).import_process_id, pid);
    const std::string date = w.task(kTask).import_date.value_or("");
    EXPECT_FALSE(date.empty());
    EXPECT_FALSE(std::filesystem::exists(task_dir_path(w.folder, kTask) / "import_log.txt"));
    EXPECT_EQ(w.app->status_message->text,
              "Imported task: GL_TABLE \u2014 the import log could not be fetched yet; it will be fetched again at "
              "the next start (" +
                  reason + ")");
    EXPECT_EQ(w.app->status_message->kind, StatusKind::Warning);
    // Three rounds, the later ones after a back-off.
    EXPECT_EQ(gets_to(w.dest, "enclosure/ProcessLog"), 3u);
    const auto sleeps = w.sleeps();
    EXPECT_EQ(std::vector<std::chrono::milliseconds>(sleeps.end() - 2, sleeps.end()),
              (std::vector<std::chrono::milliseconds>{30s, 120s}));

    // A start whose watch cannot reach the import leaves it imported, its log still to come.
    w.restart(tasks::FakeSleeper::Mode::Instant);
    w.dest.script(fault(Op::StatusPoll, Kind::Http401));
    ASSERT_TRUE(frames_until_idle(*w.app));
    EXPECT_EQ(w.task(kTask).import_status, ImportStatus::imported());
    EXPECT_EQ(w.task(kTask).import_process_id, pid);
    EXPECT_EQ(w.app->status_message->kind, StatusKind::Warning);

    // The next start fetches the results again (the status check first), never posts again.
    w.restart(tasks::FakeSleeper::Mode::Instant);
    EXPECT_EQ(w.app->jobs.pending_import_watches, (std::vector<PendingImportWatch>{{kTask, kProject, pid}}));
    ASSERT_TRUE(frames_until_idle(*w.app));
    EXPECT_EQ(w.task(kTask).import_status, ImportStatus::imported());
    EXPECT_EQ(w.task(kTask).import_log_severity, static_cast<std::uint8_t>(ImportLogSeverity::Success));
    EXPECT_FALSE(w.task(kTask).import_process_id.has_value());
    EXPECT_EQ(w.task(kTask).import_date, date);
    EXPECT_EQ(read_text(task_dir_path(w.folder, kTask) / "import_log.txt"), kLogText);
    EXPECT_EQ(w.app->status_message->text, "Imported task: GL_TABLE");
    EXPECT_EQ(posts_to(w.dest, "setupTaskCSVImports"), 1u);
}

// A task whose files are on disk, as a data load leaves it, with one mapped cell.
void load_package_task(UploadWorld& w) {
    w.dest.add_task({kTask, "Table", "Y", make_zip({{"BO.csv", "A\n1\n"}})});
    w.source.add_task({kTask, "Table", "Y", make_zip({{"BO.csv", "A\n1\n"}, {"ASM_SETUP_CSV_METADATA.xml", "<m/>"}})});
    w.project().mapping_sets = {
        MappingSet{10, "M", {TranscoRule{.id = 100, .priority = 1, .find = "1", .replace = "2"}}}};
    w.load_task(kTask, "FA");
    ASSERT_TRUE(w.task(kTask).has_transcoded_data);
}

// The program killed at named points of an upload; the next start reads the settings file it left.
// Kills forked children at named points (Linux).
#ifndef _WIN32
TEST(UploadKills, TheNextStartKnowsWhetherTheImportMayExist) {
    using K = ImportStatus::Kind;
    struct Case {
        const char* point;
        K at_start;         // the task's status once the settings are restored
        std::size_t posts;  // import POSTs the killed program sent
        bool watched;       // its ProcessId was saved: the next start watches it
    };
    const Case cases[] = {
        // Nothing was sent: a plain interrupted upload, which may be sent again.
        {"upload.before_record", K::Error, 0, false},
        // The send was saved: from here on the import may exist without a ProcessId.
        {"upload.before_post", K::Unconfirmed, 0, false},
        {"upload.after_post", K::Unconfirmed, 1, false},
        {"upload.before_pid_save", K::Unconfirmed, 1, false},
        {"upload.after_pid_save", K::Importing, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.point);
        UploadWorld w;
        load_package_task(w);
        ASSERT_TRUE(w.app->save_settings_now().has_value());
        w.app.reset();  // no worker of ours runs across the fork

        const std::string point = c.point;
        const test::ChildOutcome child = test::run_in_child([&] {
            auto loaded = load_settings(w.fx.settings_path);
            if (!loaded) return std::string("no settings");
            std::unique_ptr<App> app = w.start(loaded->manager.settings);
            app::import_task_to_destination(*app, kProject, kTask, [&](std::string_view reached) {
                if (reached == point) std::raise(SIGKILL);
            });
            if (!app->save_settings_now()) return std::string("not saved");  // as the delayed save would
            frames_until_idle(*app);
            return "not killed: " + (app->status_message ? app->status_message->text : std::string());
        });
        ASSERT_EQ(child.signal, SIGKILL) << child.text;
        EXPECT_EQ(posts_to(w.dest, "setupTaskCSVImports"), c.posts);

        auto loaded = load_settings(w.fx.settings_path);
        ASSERT_TRUE(loaded.has_value());
        w.app = w.start(loaded->manager.settings);
        const TaskState& t = w.task(kTask);
        EXPECT_EQ(t.import_status.kind, c.at_start) << t.import_status.error;
        if (c.at_start == K::Error) {
            EXPECT_EQ(t.import_status.error,
                      "Upload interrupted \u2014 the application closed before Oracle reported a result");
        }
        if (c.at_start == K::Unconfirmed) {
            EXPECT_TRUE(t.import_status.error.starts_with("The application closed while the import was being sent"))
                << t.import_status.error;
        }
        EXPECT_EQ(w.app->jobs.pending_import_watches.size(), c.watched ? 1u : 0u);

        ASSERT_TRUE(frames_until_idle(*w.app));
        // The start never posts; a saved ProcessId is watched to its end.
        EXPECT_EQ(posts_to(w.dest, "setupTaskCSVImports"), c.posts);
        EXPECT_EQ(w.task(kTask).import_status.kind, c.watched ? K::Imported : c.at_start);
        // An import that may be running is left out of the bulk queue...
        EXPECT_EQ(app::build_bulk_import_queue(*w.app, kProject), c.at_start == K::Unconfirmed ? 0u : 1u);
        w.app->jobs.bulk_import_queue.reset();
        if (c.at_start != K::Unconfirmed) {
            // Any other task is uploaded at once when the user asks.
            app::request_task_upload(*w.app, kProject, kTask);
            EXPECT_FALSE(w.app->views.upload_pending_confirmation.has_value());
            EXPECT_EQ(w.app->jobs.import_jobs.size(), 1u);
            ASSERT_TRUE(frames_until_idle(*w.app));
            continue;
        }
        // ...and sent again only by the user's own upload of that task, once confirmed.
        app::request_task_upload(*w.app, kProject, kTask);
        EXPECT_TRUE(w.app->jobs.import_jobs.empty());
        ASSERT_EQ(w.app->views.upload_pending_confirmation, std::make_pair(kProject, std::string(kTask)));
        app::cancel_task_upload(*w.app);
        EXPECT_FALSE(w.app->views.upload_pending_confirmation.has_value());
        EXPECT_TRUE(w.app->jobs.import_jobs.empty());
        app::request_task_upload(*w.app, kProject, kTask);
        app::confirm_task_upload(*w.app);
        EXPECT_FALSE(w.app->views.upload_pending_confirmation.has_value());
        EXPECT_EQ(w.app->jobs.import_jobs.size(), 1u);
        ASSERT_TRUE(frames_until_idle(*w.app));
        EXPECT_EQ(posts_to(w.dest, "setupTaskCSVImports"), c.posts + 1);
        EXPECT_EQ(w.task(kTask).import_status, ImportStatus::imported());
    }
}
#endif

}  // namespace
}  // namespace tolvane::testing
