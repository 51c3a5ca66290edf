// One transient fault on a request Oracle can answer again (a status poll, a download) is tried
// again after a back-off on the fake clock; the export itself is created exactly once.
#include <gtest/gtest.h>

#include "support/transient_faults.h"

#include "load/load_fixture.h"

namespace tolvane::app {
namespace {

using testing::LoadFixture;
using testing::ScriptedAnswer;

using testing::Fault;
using testing::fault_on;
using testing::name_of;
using testing::posts_to;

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
