// One transient fault on a request Oracle can answer again (a status poll, a download) is tried
// again after a back-off on the fake clock; the export itself is created exactly once.
#include <gtest/gtest.h>

#include "load/load_fixture.h"

namespace tolvane::app {
namespace {

using testing::LoadFixture;
using testing::ScriptedAnswer;

enum class Fault { ServerError, Dropped, Cut };

ScriptedAnswer fault_on(const std::string& path, Fault fault) {
    ScriptedAnswer a;
    a.method = "GET";
    a.path_contains = path;
    switch (fault) {
        case Fault::ServerError: a.status = 500; break;
        case Fault::Dropped: a.drop_connection = true; break;
        case Fault::Cut:
            a.status = 200;
            a.body = R"({"ProcessCompletedFlag":)";
            a.missing_body_bytes = 64;
            break;
    }
    return a;
}

const char* name_of(Fault fault) {
    switch (fault) {
        case Fault::ServerError: return "500";
        case Fault::Dropped: return "dropped";
        case Fault::Cut: return "cut body";
    }
    return "";
}

std::size_t posts_to(const testing::FakeOracle& fake, const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : fake.requests_to(path))
        if (r.method == "POST") ++n;
    return n;
}

TEST(TransientFaults, ATaskExportSurvivesOneFaultOnItsPollOrDownload) {
    struct Case {
        const char* step;
        std::string path;  // a status poll ends with the ProcessId; the download with FileContent
    };
    const Case steps[] = {{"poll", "/SetupTaskCSVExportProcess/"}, {"download", "/enclosure/FileContent"}};
    for (const Case& step : steps) {
        for (Fault fault : {Fault::ServerError, Fault::Dropped, Fault::Cut}) {
            SCOPED_TRACE(std::string(step.step) + " " + name_of(fault));
            LoadFixture f;
            const auto codes = f.add_tasks(1);
            f.fake.script(fault_on(step.path, fault));
            load_tasks(*f.app, LoadFixture::kProject, codes);
            ASSERT_TRUE(f.drive_until([&] { return f.load_finished(); }));
            EXPECT_EQ(f.status(), "Loaded 1/1 tasks (0 errors, 0 remaining)");
            EXPECT_EQ(f.task(codes[0]).load_status, LoadStatus::loaded());
            EXPECT_EQ(posts_to(f.fake, "/setupTaskCSVExports"), 1u);
            std::size_t gets = 0;
            for (const auto& r : f.fake.requests_to(step.path))
                if (r.method == "GET" && (step.path != "/SetupTaskCSVExportProcess/" ||
                                          r.path.find("FileContent") == std::string::npos))
                    ++gets;
            EXPECT_GE(gets, 2u) << "the faulty request is sent again";
        }
    }
}

}  // namespace
}  // namespace tolvane::app
