// A task load against answers that are too large or never end: the load fails with a clear
// error and the task leaves "Loading", whatever memory is left. Each case runs in a forked child
// held to an address-space budget (RLIMIT_AS), so that a fault ends the child, not the test program.
#include <gtest/gtest.h>
#include <malloc.h>

#include "load/load_fixture.h"
#include "support/child_process.h"
#include "tasks/oracle_api_common.h"

namespace tolvane {
namespace {

using testing::LoadFixture;
using testing::ScriptedAnswer;

TEST(LoadMemoryBounds, OversizedAndEndlessAnswersFailTheTaskWithAClearError) {
    struct Case {
        const char* what;
        const char* path;  // which answer is hostile
        bool endless;
        std::size_t size;  // when not endless
        std::string expected_prefix;
    } cases[] = {
        // A process record is a few hundred bytes of JSON.
        {"endless poll answer", "/child/SetupTaskCSVExportProcess/", true, 0,
         "The answer is larger than 16 MiB and was refused"},
        {"poll answer one byte over", "/child/SetupTaskCSVExportProcess/", false, (16u << 20) + 1,
         "The answer is larger than 16 MiB and was refused"},
        // A package may be large, but not larger than the memory there is.
        {"endless package", "/enclosure/FileContent", true, 0, "Not enough memory to receive the answer ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const test::ChildOutcome child = test::run_in_child(
            [&] {
                // Few threads and one heap for all of them: each thread's own heap would reserve
                // address space that the budget is not meant for.
                ::mallopt(M_ARENA_MAX, 1);
                LoadFixture f(tasks::FakeSleeper::Mode::Instant, 4);
                f.add_task("BIG");
                ScriptedAnswer answer;
                answer.method = "GET";
                answer.path_contains = c.path;
                answer.status = 200;
                answer.times = -1;
                answer.endless = c.endless;
                answer.body = std::string(c.endless ? std::size_t{1} << 20 : c.size, ' ');
                f.fake.script(answer);
                // The budget starts once the servers and workers run: the answer gets 256 MiB.
                const std::size_t budget = test::mapped_bytes() + (std::size_t{256} << 20);
                const rlimit limit{budget, budget};
                ::setrlimit(RLIMIT_AS, &limit);
                app::load_tasks(*f.app, LoadFixture::kProject, {"BIG"});
                const bool finished = f.drive_until([&] { return f.load_finished(); }, std::chrono::seconds(25));
                const LoadStatus status = f.task("BIG").load_status;
                return std::string(finished ? "finished" : "running") + "|" +
                       std::to_string(static_cast<int>(status.kind)) + "|" + status.error;
            },
            std::nullopt, 40);
        ASSERT_TRUE(child.returned) << "signal " << child.signal << (child.timed_out ? " (timed out)" : "");
        const std::string expected = "finished|" + std::to_string(static_cast<int>(LoadStatus::Kind::Error)) + "|";
        ASSERT_TRUE(child.text.starts_with(expected)) << child.text;
        EXPECT_TRUE(child.text.substr(expected.size()).starts_with(c.expected_prefix)) << child.text;
    }
}

// A header line is kept with the project in the settings file: a download whose header line
// passes its bound is refused whole and the task keeps the files it had.
TEST(LoadMemoryBounds, AnOversizedHeaderLineIsRefusedAndTheTaskKeepsItsFiles) {
    LoadFixture f;
    f.add_task("WIDE");
    app::load_task(*f.app, LoadFixture::kProject, "WIDE");
    ASSERT_TRUE(f.drive_until([&] { return f.load_finished(); }));
    ASSERT_EQ(f.task("WIDE").load_status, LoadStatus::loaded());
    const auto before = testing::folder_snapshot(f.folder / "WIDE");
    ASSERT_FALSE(before.empty());

    f.fake.set_task_package("WIDE", testing::make_zip({{"WIDE_HDR.csv", testing::header_csv("WIDE", 2)},
                                                       {"WIDE_NUL.csv", std::string((1u << 20) + 1, '\0') + "\n1\n"}}));
    app::load_task(*f.app, LoadFixture::kProject, "WIDE");
    ASSERT_TRUE(f.drive_until([&] { return f.load_finished(); }));
    EXPECT_EQ(f.task("WIDE").load_status,
              LoadStatus::failed("WIDE_NUL.csv of the download is refused: its header line is longer than 1048576 bytes"))
        << f.task("WIDE").load_status.error;
    EXPECT_EQ(testing::folder_snapshot(f.folder / "WIDE"), before);
}

}  // namespace
}  // namespace tolvane
