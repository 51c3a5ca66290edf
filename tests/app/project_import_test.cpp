// Importing a project ZIP runs off the frame: the action only starts the job, and the frame's
// collection adds the project or shows why the archive was refused.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <stdexcept>
#include <utility>
#include <thread>

#include "app/poll_jobs.h"
#include "app/mappings/mappings_actions.h"
#include "app/projects/projects_actions.h"
#include "project/records/records_json.h"
#include "support/app_fixture.h"
#include "support/run_until.h"
#include "support/fake_desktop.h"
#include "support/zip_fixture.h"

namespace tolvane::app {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;
namespace fs = std::filesystem;

// Calls poll_jobs over and over until the frame side has emptied project_import_slot, and hands
// back run_until's answer so that a test can ASSERT on it. The default argument is evaluated at
// the call, so a failure is reported against the test's own line and not against this helper.
bool collect_until_done(App& app, std::source_location where = std::source_location::current()) {
    return testing::run_until(
        "the project import collected", [&] { poll_jobs(app); }, [&] { return !app.jobs.project_import_slot; },
        testing::Bound{}, where);
}

// Writes project.json with the program's own writer, one task state per code in the order given.
// Codes are not checked for repeats, so {"T1", "T1"} gives a document that lists the task twice,
// which is what the refusal case needs. Id 9 differs from the counters used below, so an id
// carried over from the archive would show.
std::string project_json(const std::vector<std::string>& task_codes) {
    Project p;
    p.id = 9;
    p.name = "Imported";
    for (const std::string& code : task_codes) {
        TaskState t;
        t.task_code = code;
        p.task_states.push_back(t);
    }
    return project_to_json(p);
}

TEST(ProjectImport, RunsAsAJobAndTheFrameAddsTheProjectOrTheRefusal) {
    // The failure text is both the switch between the two outcomes and the exact status expected.
    struct Case {
        const char* what;
        std::vector<testing::ZipItem> entries;
        std::string failure;  // empty: imported
    } cases[] = {
        {"valid", {{"project.json", project_json({"T1"})}, {"csv/T1.csv", "H\n1\n"}}, ""},
        {"two project.json",
         {{"project.json", project_json({"T1"})}, {"project.json", project_json({"T2"})}},
         "Import failed: the ZIP holds project.json twice"},
        {"task twice",
         {{"project.json", project_json({"T1", "T1"})}},
         "Import failed: project.json lists task T1 twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppFixture fixture;
        auto app = fixture.make();
        // With the counter at 4 and the archive's id at 9, the imported project must come out as 4
        // and leave the counter at 5.
        app->project_id_counter = 4;
        auto desktop = std::make_shared<testing::FakeDesktop>();
        app->desktop = desktop;
        const fs::path zip = fixture.dir.path / "in.zip";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the archive before the import opens it.
        std::ofstream(zip, std::ios::binary) << testing::make_zip(c.entries);
        // Two answers are queued although one dialog is expected: if the second import did ask, it
        // would get a file and the request count would reach 2.
        desktop->answers = {zip, zip};

        import_project_action(*app, fixture.csv_exports);
        // The slot is filled by the action itself and emptied while polling. No poll has run yet,
        // so both checks hold even if the job has already finished.
        EXPECT_TRUE(app->jobs.project_import_slot != nullptr);
        EXPECT_TRUE(app->projects.empty()) << "the frame adds the project, not the action";
        // A second import waits for the first.
        import_project_action(*app, fixture.csv_exports);
        ASSERT_TRUE(app->status_message.has_value());
        EXPECT_EQ(app->status_message->text, app->i18n.t("project.import_running"));
        EXPECT_EQ(desktop->open_requests.size(), 1u) << "no dialog for a refused second import";

        // The outcome replaces the "running" text left by the refused second call, so the status
        // read below belongs to the first import.
        ASSERT_TRUE(collect_until_done(*app));
        ASSERT_TRUE(app->status_message.has_value());
        if (c.failure.empty()) {
            ASSERT_EQ(app->projects.size(), 1u);
            EXPECT_EQ(app->projects[0].id, 4u);
            EXPECT_EQ(app->project_id_counter, 5u);
            EXPECT_EQ(app->projects[0].task_states.size(), 1u);
            EXPECT_EQ(app->status_message->kind, StatusKind::Success);
            EXPECT_TRUE(app->settings_dirty);
            ASSERT_TRUE(app->projects[0].export_folder.has_value());
            // The archive's csv/T1.csv must land directly in the project's export folder, without
            // the csv/ prefix.
            EXPECT_TRUE(fs::exists(fs::path(*app->projects[0].export_folder) / "T1.csv"));
        } else {
            // A refusal leaves nothing behind: no project, no id used up (the counter stays at 4)
            // and no folder named after the project.
            EXPECT_TRUE(app->projects.empty());
            EXPECT_EQ(app->project_id_counter, 4u);
            EXPECT_EQ(app->status_message->kind, StatusKind::Error);
            EXPECT_EQ(app->status_message->text, c.failure);
            EXPECT_FALSE(fs::exists(fixture.csv_exports / "Imported"));
        }
    }
}

// Ids that enter with a project ZIP are given anew from the counters, so that a set or rule made
// afterwards never shares one (deleting it would delete the imported one too); the task and
// business-object set lists follow their sets.
TEST(ProjectImport, MappingIdsAreRenumberedFromTheCounters) {
    Project p;
    p.id = 9;
    p.name = "Imported";
    // Set A has id 1 with rules 1 and 2, set B has id 2 with rule 3. The task's list names B, the
    // business object's list names A, so the two must move to different new ids.
    MappingSet a{1, "A", {}}, b{2, "B", {}};
    for (std::uint32_t id : {1u, 2u}) {
        TranscoRule r;
        r.id = id;
        r.find = "a" + std::to_string(id);
        a.rules.push_back(r);
    }
    TranscoRule r3;
    r3.id = 3;
    r3.find = "b";
    r3.parent_key = "k";
    b.rules.push_back(r3);
    p.mapping_sets = {a, b};
    TaskState t;
    t.task_code = "T1";
    t.enabled_mapping_set_ids = std::vector<std::uint32_t>{2, 7};  // 7 names no set
    BusinessObjectCsv bo;
    bo.bo_code = "BO";
    bo.enabled_mapping_set_ids = std::vector<std::uint32_t>{1};
    t.business_objects.push_back(bo);
    p.task_states.push_back(t);
    const std::string json = project_to_json(p);

    // Counters that will reach the archive's ids, and counters already past them.
    for (const auto& [sets, rules] : {std::pair<std::uint32_t, std::uint32_t>{2, 1}, {40, 400}}) {
        // From counters 2 and 1 the sets become 2 and 3, the rules 1, 2 and 3, and both counters
        // end at 4. Here A's new id equals B's old one, so a list must be translated from old ids
        // in one step: changing 1 to 2 and then 2 to 3 would point A's list at B. From 40 and 400
        // the results are 40 and 41, then 400 to 402.
        SCOPED_TRACE(sets);
        AppFixture fixture;
        auto app = fixture.make();
        auto desktop = std::make_shared<testing::FakeDesktop>();
        app->desktop = desktop;
        app->mapping_set_id_counter = sets;
        app->mapping_rule_id_counter = rules;
        const fs::path zip = fixture.dir.path / "in.zip";
        std::ofstream(zip, std::ios::binary) << testing::make_zip({{"project.json", json}});
        desktop->answers = {zip};
        import_project_action(*app, fixture.csv_exports);
        ASSERT_TRUE(collect_until_done(*app));
        ASSERT_EQ(app->projects.size(), 1u) << app->status_message->text;
        // This reference stays good to the end of the pass because no further project is added;
        // the set added below is seen through it.
        Project& got = app->projects[0];
        ASSERT_EQ(got.mapping_sets.size(), 2u);
        EXPECT_EQ(got.mapping_sets[0].id, sets);
        EXPECT_EQ(got.mapping_sets[1].id, sets + 1);
        EXPECT_EQ(got.mapping_sets[0].rules[0].id, rules);
        EXPECT_EQ(got.mapping_sets[0].rules[1].id, rules + 1);
        EXPECT_EQ(got.mapping_sets[1].rules[0].id, rules + 2);
        // A parent key is text and not an id, so renumbering must leave it as it was.
        EXPECT_EQ(got.mapping_sets[1].rules[0].parent_key, "k");
        // Old id 2 becomes sets + 1, and 7 is dropped: kept as a bare number, it could later match
        // a set made under that id.
        EXPECT_EQ(got.task_states[0].enabled_mapping_set_ids, std::optional(std::vector<std::uint32_t>{sets + 1}));
        EXPECT_EQ(got.task_states[0].business_objects[0].enabled_mapping_set_ids,
                  std::optional(std::vector<std::uint32_t>{sets}));
        EXPECT_EQ(app->mapping_set_id_counter, sets + 2);
        EXPECT_EQ(app->mapping_rule_id_counter, rules + 3);

        // A set made now has an id of its own.
        app->views.mappings_view.new_set_name = "New";
        add_set_from_dialog(*app, got.id);
        ASSERT_EQ(got.mapping_sets.size(), 3u);
        std::set<std::uint32_t> ids;
        for (const MappingSet& set : got.mapping_sets) ids.insert(set.id);
        // std::set folds equal ids together, so a size of 3 proves that the three sets have
        // different ids.
        EXPECT_EQ(ids.size(), 3u);
    }
}

// An import job that throws still answers, and the next import is not refused as running.
TEST(ProjectImport, AJobThatThrowsEndsWithAnErrorAndTheNextImportRuns) {
    AppFixture fixture;
    auto app = fixture.make();
    auto desktop = std::make_shared<testing::FakeDesktop>();
    app->desktop = desktop;
    bool armed = true;
    // The exchange is reached at the named point alone, so the first import throws there and the
    // second passes with armed already false.
    app->jobs.step_hook = [&](std::string_view point) {
        if (point == "project_import.start" && std::exchange(armed, false)) throw std::runtime_error("odd archive");
    };
    const fs::path zip = fixture.dir.path / "in.zip";
    std::ofstream(zip, std::ios::binary) << testing::make_zip({{"project.json", project_json({"T1"})}});
    desktop->answers = {zip, zip};
    import_project_action(*app, fixture.csv_exports);
    ASSERT_TRUE(collect_until_done(*app));
    ASSERT_TRUE(app->status_message.has_value());
    EXPECT_EQ(app->status_message->kind, StatusKind::Error);
    // The exception's own text comes last, after the prefix put on by the job and the one shared
    // by the refusals above.
    EXPECT_EQ(app->status_message->text, "Import failed: Could not import the project: odd archive");
    EXPECT_TRUE(app->projects.empty());

    // This takes the second queued answer. Had the throwing job kept the slot, the call would be
    // refused and no project would arrive.
    import_project_action(*app, fixture.csv_exports);
    ASSERT_TRUE(collect_until_done(*app));
    EXPECT_EQ(app->projects.size(), 1u) << app->status_message->text;
}

}  // namespace
}  // namespace tolvane::app
