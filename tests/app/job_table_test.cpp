// The table of job kinds: each kind's check reads its own record, and "is a job running" follows
// the kinds marked as redrawing.
#include "app/job_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string_view>

#include "app/file_jobs.h"
#include "app/frame.h"
#include "app/editor/grid_actions.h"
#include "support/app_fixture.h"

namespace tolvane::app {
namespace {

using testing::AppFixture;

TEST(JobTable, EachKindOnceWithItsStepAndCheck) {
    std::set<std::string_view> names;
    for (const JobKind& kind : job_table()) {
        EXPECT_TRUE(names.insert(kind.name).second) << kind.name;
        EXPECT_NE(kind.step, nullptr) << kind.name;
        EXPECT_NE(kind.busy, nullptr) << kind.name;
    }
    EXPECT_EQ(find_job_kind("no such kind"), nullptr);
    EXPECT_FALSE(job_busy(*AppFixture().make(), "no such kind"));
}

// A new App runs nothing. A record set makes its kind busy; the window redraws by itself only for
// a kind whose progress is on screen.
TEST(JobTable, AKindIsBusyWhileItsRecordIsSet) {
    const struct Case {
        const char* kind;
        std::function<void(App&)> start;
        bool redraws;
    } cases[] = {
        {"connection_test",
         [](App& a) { a.jobs.connection_test_slot = tasks::make_job_slot<tasks::ConnectionTestPassed>(); }, true},
        {"project_import", [](App& a) { a.jobs.project_import_slot = tasks::make_job_slot<Project>(); }, false},
        {"import_watches",
         [](App& a) {
             a.jobs.pending_import_watches.push_back({"T1", 1, 7});
         },
         false},
        {"start_up_csv_reload", [](App& a) { a.jobs.pending_auto_actions.reload_csvs = 1; }, false},
        {"bulk_import_queue",
         [](App& a) {
             a.jobs.bulk_import_queue = BulkImportQueue{1, {"T1"}};
         },
         false},
        {"file_jobs", [](App& a) { a.jobs.file_jobs.mapping_export = MappingExportJob{}; }, true},
        {"grid",
         [](App& a) {
             a.jobs.grid_jobs.pending_writes.push_back({1, "T1", std::nullopt});
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        AppFixture fixture;
        auto app = fixture.make();
        for (const JobKind& kind : job_table()) EXPECT_FALSE(kind.busy(*app)) << kind.name;
        EXPECT_FALSE(jobs_running(*app));
        c.start(*app);
        EXPECT_TRUE(job_busy(*app, c.kind));
        EXPECT_EQ(jobs_running(*app), c.redraws);
        EXPECT_EQ(grid_jobs_busy(*app), std::string_view(c.kind) == "grid");
        EXPECT_EQ(file_jobs_running(*app), std::string_view(c.kind) == "file_jobs");
    }
}

}  // namespace
}  // namespace tolvane::app
