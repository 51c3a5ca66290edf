// A task load against answers that are too large or never end: the load fails with a clear
// error and the task leaves "Loading", whatever memory is left. Each case runs in a forked child
// held to an address-space budget (RLIMIT_AS), so that a fault ends the child, not the test program.
#include <gtest/gtest.h>
#include <malloc.h>

#include <csignal>
#include <fstream>
#include <functional>

#include "load/load_fixture.h"
#include "support/child_process.h"
#include "support/temp_folder.h"
#include "support/zip_fixture.h"
#include "tasks/oracle_api/oracle_api_common.h"
#include "tasks/oracle_api/oracle_export.h"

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
        // A package goes to disk as it arrives: one that never ends is stopped by the disk (here a
        // file-size limit), never by memory.
        {"endless package", "/enclosure/FileContent", true, 0,
         "Task BIG was not stored, its previous data is kept: Cannot write "},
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
                // The disk's end, made small: a write past it fails (EFBIG) instead of a signal.
                ::signal(SIGXFSZ, SIG_IGN);
                const rlimit file_size{std::size_t{64} << 20, std::size_t{64} << 20};
                ::setrlimit(RLIMIT_FSIZE, &file_size);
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

// The download is decoded and unpacked from disk a piece at a time: a package whose CSV file is
// larger than all the memory the process may take is stored whole, and what it takes does not grow
// with the package. Decoded in memory, the same answer runs out.
TEST(LoadMemoryBounds, APackageLargerThanTheMemoryBudgetIsUnpackedFromDisk) {
    struct Form {
        const char* what;
        std::function<std::string(const std::string&)> wrap;
    } forms[] = {
        {"bare Base64", [](const std::string& zip) { return testing::FakeOracle::base64_encode(zip); }},
        {"JSON FileContent",
         [](const std::string& zip) {
             return "{\"FileContent\":\"" + testing::FakeOracle::base64_encode(zip) + "\"}";
         }},
        {"raw ZIP", [](const std::string& zip) { return zip; }},
    };
    for (std::size_t mb : {std::size_t{64}, std::size_t{128}}) {
        // Rows that compress well, so that the answer itself stays small.
        std::string csv = "CODE,NAME,NOTE\n";
        for (std::size_t r = 0; csv.size() < (mb << 20); ++r) csv += "C" + std::to_string(r % 1000) + ",Name,Note\n";
        const std::size_t csv_size = csv.size();
        const std::string zip = testing::make_zip({{"Data/BIG.csv", csv}, {"ASM_SETUP_CSV_METADATA.xml", "<m/>"}});
        csv = std::string();
        for (const Form& form : forms) {
            SCOPED_TRACE(std::string(form.what) + ", " + std::to_string(mb) + " MB");
            testing::TempDir dir;
            const std::string answer = form.wrap(zip);
            std::ofstream(dir / "answer.part", std::ios::binary)
                .write(answer.data(), static_cast<std::streamsize>(answer.size()));
            const test::ChildOutcome child = test::run_in_child(
                [&] {
                    ::mallopt(M_ARENA_MAX, 1);
                    auto unpacked = oracle::unpack_export_answer(dir / "answer.part", dir.path());
                    if (!unpacked) return "failed: " + unpacked.error().text;
                    const auto stored = std::filesystem::file_size(dir / "BIG.csv");
                    // The same answer decoded whole needs the whole file in memory.
                    auto whole = oracle::decode_export_package(answer);
                    return std::to_string(stored) + "|" + (whole ? std::string("held") : whole.error());
                },
                std::size_t{40} << 20, 60);
            ASSERT_TRUE(child.returned) << "signal " << child.signal << (child.timed_out ? " (timed out)" : "");
            EXPECT_EQ(child.text.substr(0, child.text.find('|')), std::to_string(csv_size)) << child.text;
            EXPECT_NE(child.text.find("|Not enough memory"), std::string::npos)
                << "the budget is below the package: " << child.text;
        }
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
    EXPECT_EQ(
        f.task("WIDE").load_status,
        LoadStatus::failed("WIDE_NUL.csv of the download is refused: its header line is longer than 1048576 bytes"))
        << f.task("WIDE").load_status.error;
    EXPECT_EQ(testing::folder_snapshot(f.folder / "WIDE"), before);
}

}  // namespace
}  // namespace tolvane
