// One fault on each Oracle operation of the download side, in turn: a task export (its POST,
// status poll and package download) in a data load, and an offering export (the same three) in a
// discovery. A request Oracle can answer again (a GET) survives one transient fault (a dropped
// connection, a cut body, a 500, a time-out) after a back-off on the fake clock; a 401 ends the
// work at once with Oracle's answer named; a POST is never sent twice, even when its answer was
// lost and Oracle may have started the export.
#include <gtest/gtest.h>

#include "support/transient_faults.h"

#include "discovery/discovery_test_support.h"
#include "load/load_fixture.h"

namespace tolvane::app {
namespace {

using testing::LoadFixture;
using testing::ScriptedAnswer;
using testing::SourceApp;

using testing::Fault;
using testing::fault_on;
using testing::posts_to;

enum class Op { TaskPost, TaskPoll, TaskDownload, OfferingPost, OfferingPoll, OfferingDownload };
enum class Kind { Dropped, Cut, ServerError, Unauthorized, Slow };

#ifdef _WIN32
// Under wine a plain loopback request now and then takes over half a second to be answered.
constexpr int kSlowMs = 6'000;
constexpr std::chrono::milliseconds kShort{2'000};
#else
constexpr int kSlowMs = 1'500;
constexpr std::chrono::milliseconds kShort{500};
#endif
// Short enough that the slow answer times out, long enough for every other answer.
const oracle::OracleTimeouts kShortTimeouts{kShort, kShort, kShort, kShort};

bool is_post(Op op) { return op == Op::TaskPost || op == Op::OfferingPost; }

// The path the faulty request goes to; a status poll is the first request to its path.
std::string path_of(Op op) {
    switch (op) {
        case Op::TaskPost:
            return "/setupTaskCSVExports";
        case Op::TaskPoll:
            return "/SetupTaskCSVExportProcess/";
        case Op::OfferingPost:
            return "/setupOfferingCSVExports";
        case Op::OfferingPoll:
            return "/SetupOfferingCSVExportProcess/";
        case Op::TaskDownload:
        case Op::OfferingDownload:
            return "/enclosure/FileContent";
    }
    return "";
}

ScriptedAnswer fault(Op op, Kind kind) {
    ScriptedAnswer a;
    switch (kind) {
        case Kind::Dropped:
            a = fault_on(path_of(op), Fault::Dropped);
            break;
        case Kind::Cut:
            a = fault_on(path_of(op), Fault::Cut);
            if (is_post(op)) {
                a.status = 201;
                a.body = R"({"ProcessId":)";
            }
            break;
        case Kind::ServerError:
            a = fault_on(path_of(op), Fault::ServerError);
            break;
        case Kind::Unauthorized:
            a.path_contains = path_of(op);
            a.status = 401;
            a.body = R"({"title":"Unauthorized"})";
            break;
        case Kind::Slow:
            a.path_contains = path_of(op);
            a.delay_ms = kSlowMs;
            a.pass_through = true;  // Oracle does the work; only its answer comes too late
            break;
    }
    a.method = is_post(op) ? "POST" : "GET";
    return a;
}

// Requests of the operation's kind sent to its path (a poll's count leaves the download out).
std::size_t sent(const testing::FakeOracle& fake, Op op) {
    std::size_t n = 0;
    for (const auto& r : fake.requests_to(path_of(op))) {
        if (r.method != (is_post(op) ? "POST" : "GET")) continue;
        if ((op == Op::TaskPoll || op == Op::OfferingPoll) && r.path.find("FileContent") != std::string::npos) continue;
        ++n;
    }
    return n;
}

struct Case {
    Op op;
    Kind kind;
    // The text the work failed with; empty: it succeeds.
    std::string error;
};

const char* name_of(Op op) {
    constexpr const char* names[] = {"task export POST",     "task export poll",     "task export download",
                                     "offering export POST", "offering export poll", "offering export download"};
    return names[static_cast<int>(op)];
}
const char* name_of(Kind kind) {
    constexpr const char* names[] = {"dropped", "cut body", "500", "401", "slow"};
    return names[static_cast<int>(kind)];
}

// What a failed operation says, by the start of its text.
void expect_error(const std::string& got, const std::string& expected) {
    EXPECT_TRUE(got.starts_with(expected)) << "got: " << got << "\nexpected: " << expected << "...";
}

void run_task_case(const Case& c) {
    LoadFixture f;
    f.app->jobs.source_timeouts = kShortTimeouts;
    const auto codes = f.add_tasks(1);
    f.fake.script(fault(c.op, c.kind));
    load_tasks(*f.app, LoadFixture::kProject, codes);
    ASSERT_TRUE(f.drive_until([&] { return f.load_finished(); }));
    const TaskState& task = f.task(codes[0]);
    if (c.error.empty()) {
        EXPECT_EQ(task.load_status, LoadStatus::loaded());
        EXPECT_EQ(f.status(), "Loaded 1/1 task (0 errors, 0 remaining)");
        if (!is_post(c.op)) {
            EXPECT_GE(sent(f.fake, c.op), 2u) << "the faulty request is sent again";
        }
    } else {
        ASSERT_EQ(task.load_status.kind, LoadStatus::Kind::Error);
        expect_error(task.load_status.error, c.error);
        EXPECT_EQ(f.status(), "Loaded 0/1 task (1 error, 0 remaining)");
        EXPECT_EQ(f.status_kind(), StatusKind::Error);
        EXPECT_EQ(sent(f.fake, c.op), 1u) << "a refused or unanswered request is not sent again";
    }
    EXPECT_EQ(posts_to(f.fake, "/setupTaskCSVExports"), 1u);
    EXPECT_TRUE(f.project().task_exports_in_progress.empty());
}

void run_offering_case(const Case& c) {
    SourceApp s;
    s.app->jobs.source_timeouts = kShortTimeouts;
    s.oracle.set_offering_package("FIN", testing::manifest_package({"T1"}));
    s.project().offerings = {testing::offering("FIN")};
    s.project().functional_areas = {testing::area("FIN_AP", "FIN")};
    s.oracle.script(fault(c.op, c.kind));
    start_discovery(*s.app, testing::kProjectId);
    ASSERT_TRUE(s.pump([&] { return s.idle(); }));
    if (c.error.empty()) {
        EXPECT_EQ(testing::codes_of(s.project()), std::vector<std::string>{"T1"});
        if (!is_post(c.op)) {
            EXPECT_GE(sent(s.oracle, c.op), 2u) << "the faulty request is sent again";
        }
    } else {
        EXPECT_TRUE(s.project().task_states.empty());
        ASSERT_TRUE(s.app->status_message);
        EXPECT_EQ(s.app->status_message->text, "Discovery found no tasks (1 error) \u2014 existing list kept");
        EXPECT_EQ(s.app->status_message->kind, StatusKind::Error);
        std::string reason;
        const std::string lead = "Discovery FIN (Some(\"FIN_AP\")): failed \u2014 ";
        for (const auto& line : testing::log_lines())
            if (auto at = line.find(lead); at != std::string::npos) reason = line.substr(at + lead.size());
        expect_error(reason, c.error);
        EXPECT_EQ(sent(s.oracle, c.op), 1u) << "a refused or unanswered request is not sent again";
    }
    EXPECT_EQ(posts_to(s.oracle, "/setupOfferingCSVExports"), 1u);
    EXPECT_TRUE(s.project().discovery_exports_in_progress.empty());
}

TEST(TransientFaults, OneFaultOnEachDownloadSideOperation) {
    const std::string t = "TASK_01";
    const Case cases[] = {
        {Op::TaskPost, Kind::Dropped, "Empty reply from server"},
        {Op::TaskPost, Kind::Cut, "Response body could not be read: transfer closed"},
        {Op::TaskPost, Kind::ServerError, "HTTP 500 Internal Server Error starting export for " + t},
        {Op::TaskPost, Kind::Unauthorized, "HTTP 401 Unauthorized starting export for " + t},
        {Op::TaskPost, Kind::Slow, "Connection timed out (60s)"},
        {Op::TaskPoll, Kind::Dropped, ""},
        {Op::TaskPoll, Kind::Cut, ""},
        {Op::TaskPoll, Kind::ServerError, ""},
        {Op::TaskPoll, Kind::Unauthorized, "HTTP 401 Unauthorized polling export for " + t},
        {Op::TaskPoll, Kind::Slow, ""},
        {Op::TaskDownload, Kind::Dropped, ""},
        {Op::TaskDownload, Kind::Cut, ""},
        {Op::TaskDownload, Kind::ServerError, ""},
        {Op::TaskDownload, Kind::Unauthorized, "HTTP 401 Unauthorized downloading export for " + t},
        {Op::TaskDownload, Kind::Slow, ""},
        {Op::OfferingPost, Kind::Dropped, "Empty reply from server"},
        {Op::OfferingPost, Kind::Cut, "Response body could not be read: transfer closed"},
        {Op::OfferingPost, Kind::ServerError, "HTTP 500 creating offering export FIN"},
        {Op::OfferingPost, Kind::Unauthorized, "HTTP 401 creating offering export FIN"},
        {Op::OfferingPost, Kind::Slow, "Connection timed out (60s)"},
        {Op::OfferingPoll, Kind::Dropped, ""},
        {Op::OfferingPoll, Kind::Cut, ""},
        {Op::OfferingPoll, Kind::ServerError, ""},
        {Op::OfferingPoll, Kind::Unauthorized, "HTTP 401 checking process status for FIN"},
        {Op::OfferingPoll, Kind::Slow, ""},
        {Op::OfferingDownload, Kind::Dropped, ""},
        {Op::OfferingDownload, Kind::Cut, ""},
        {Op::OfferingDownload, Kind::ServerError, ""},
        {Op::OfferingDownload, Kind::Unauthorized, "HTTP 401 / "},
        {Op::OfferingDownload, Kind::Slow, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(name_of(c.op)) + ", " + name_of(c.kind));
        testing::clear_log();
        if (c.op == Op::TaskPost || c.op == Op::TaskPoll || c.op == Op::TaskDownload) {
            run_task_case(c);
        } else {
            run_offering_case(c);
        }
    }
}

}  // namespace
}  // namespace tolvane::app
