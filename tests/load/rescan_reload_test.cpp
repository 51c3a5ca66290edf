// Mapping rescans and CSV reloads from disk: the workers on the blocking pool and the frame's
// collection of their results.
#include <gtest/gtest.h>

#include <atomic>

#include "http/loopback.h"
#include "load/load_fixture.h"
#include "app/editor/grid_actions.h"
#include "project/storage/edited_pair.h"
#include "settings/manager.h"

namespace tolvane::app {
namespace {

namespace fs = std::filesystem;
using testing::LoadFixture;

MappingSet replacing(const std::string& find) {
    TranscoRule rule;
    rule.id = 100;
    rule.find = find;
    rule.replace = "CHANGED";
    return MappingSet{1, "Set", {rule}};
}

TaskState task_with(const std::string& code, LoadStatus status) {
    TaskState t;
    t.task_code = code;
    t.load_status = std::move(status);
    return t;
}

std::size_t count_log(const std::string& needle) {
    auto lines = testing::log_lines();
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.find(needle) != std::string::npos; }));
}

TEST(Rescan, SetsMappedFlagsOfLoadedTasksAndFollowsOnlyTheLatest) {
    LoadFixture f;
    Project& p = f.project();
    p.mapping_sets = {replacing("FOO")};
    p.task_states = {task_with("A", LoadStatus::loaded()), task_with("B", LoadStatus::loaded()),
                     task_with("DOC", LoadStatus::loaded()), task_with("NEW", LoadStatus::not_loaded())};
    p.task_states[2].is_setup_doc = true;
    p.task_states[2].has_transcoded_data = true;  // a replayed document keeps its own flag
    p.task_states[3].has_transcoded_data = true;
    testing::write_text(f.folder / "A" / "A_BO.csv", "NAME,VALUE\nFOO,1\n");
    testing::write_text(f.folder / "B" / "B_BO.csv", "NAME,VALUE\nBAZ,2\n");
    testing::write_text(f.folder / "DOC" / "DOC_BO.csv", "NAME\nBAZ\n");
    testing::write_text(f.folder / "NEW" / "NEW_BO.csv", "NAME\nBAZ\n");

    start_rescan_mappings(*f.app, LoadFixture::kProject);
    ASSERT_TRUE(f.app->jobs.rescan_progress);
    EXPECT_EQ(f.app->jobs.rescan_progress->progress->counts().total, 2u);
    ASSERT_TRUE(f.drive_until([&] { return !f.app->jobs.rescan_progress; }));
    struct Case {
        const char* code;
        bool mapped;
    } first[] = {{"A", true}, {"B", false}, {"DOC", true}, {"NEW", true}};
    for (const auto& c : first) EXPECT_EQ(f.task(c.code).has_transcoded_data, c.mapped) << c.code;

    // Two rescans one after the other: the first one's results are never applied.
    start_rescan_mappings(*f.app, LoadFixture::kProject);
    f.project().mapping_sets = {replacing("BAZ")};
    start_rescan_mappings(*f.app, LoadFixture::kProject);
    const auto followed = f.app->jobs.rescan_progress->progress;

    // A project with nothing loaded starts nothing and leaves the followed rescan alone.
    Project idle;
    idle.id = 2;
    idle.export_folder = f.folder.string();
    idle.task_states = {task_with("A", LoadStatus::not_loaded())};
    f.app->projects.push_back(idle);
    start_rescan_mappings(*f.app, 2);
    EXPECT_EQ(f.app->jobs.rescan_progress->progress, followed);

    ASSERT_TRUE(f.drive_until([&] { return !f.app->jobs.rescan_progress; }));
    Case second[] = {{"A", false}, {"B", true}, {"DOC", true}, {"NEW", true}};
    for (const auto& c : second) EXPECT_EQ(f.task(c.code).has_transcoded_data, c.mapped) << c.code;
}

TEST(CsvReload, RestoresTaskRowsByCodeWithTheirEditedCopies) {
    LoadFixture f;
    Project& p = f.project();
    p.mapping_sets = {replacing("c")};
    p.task_states = {task_with("T1", LoadStatus::not_loaded()), task_with("T2", LoadStatus::not_loaded()),
                     task_with("T3", LoadStatus::not_loaded()), task_with("T4", LoadStatus::not_loaded()),
                     task_with("T6", LoadStatus::not_loaded())};
    p.task_states[0].has_csv_data = true;
    p.task_states[1].import_status = ImportStatus::exported();
    p.task_states[2].has_transcoded_data = true;  // its file is missing
    // T4 has no sign of data on disk and is not read.
    p.task_states[4].has_csv_data = true;
    // T7 is a loaded task of business objects: its data is its task folder, not a task-level file.
    p.task_states.push_back(task_with("T7", LoadStatus::loaded()));
    p.task_states.back().has_csv_data = true;
    p.task_states.back().business_objects.push_back(BusinessObjectCsv{});
    testing::write_text(f.folder / "T7.csv", "H\n7\n");
    const std::string t1 = "H1,H2\na,b\nc,d\n";
    testing::write_text(f.folder / "T1.csv", t1);
    testing::write_text(f.folder / "T1.edited.csv", "H1,H2\nx,y\n");
    testing::write_text(f.folder / "T2.csv", "H\n1\n");
    testing::write_text(f.folder / "T4.csv", "H\n4\n");
    testing::write_text(f.folder / "T6.csv", "H\n6\n");

    f.app->jobs.pending_auto_actions.reload_csvs = LoadFixture::kProject;
    start_pending_csv_reload(*f.app);
    EXPECT_FALSE(f.app->jobs.pending_auto_actions.reload_csvs);
    ASSERT_TRUE(f.app->jobs.csv_reload_results && f.app->jobs.csv_reload_progress);
    const auto results = f.app->jobs.csv_reload_results->results;
    const auto progress = f.app->jobs.csv_reload_progress;

    // A second action while a reload is followed is dropped.
    f.app->jobs.pending_auto_actions.reload_csvs = LoadFixture::kProject;
    start_pending_csv_reload(*f.app);
    EXPECT_FALSE(f.app->jobs.pending_auto_actions.reload_csvs);
    EXPECT_EQ(f.app->jobs.csv_reload_results->results, results);

    // Before anything is applied the list is reordered, and T6 gets rows in the editor.
    std::reverse(f.project().task_states.begin(), f.project().task_states.end());
    f.task("T6").csv_rows = CsvRows{{"kept"}};
    ASSERT_TRUE(testing::wait_until("four tasks rescanned", [&] { return progress->snapshot().done == 4; }));
    const auto snap = progress->snapshot();
    EXPECT_EQ(snap.total, 4u);
    EXPECT_EQ(snap.loaded, 3u);  // T3's file is missing
    EXPECT_EQ(snap.current_task, "T6");

    const std::size_t completions = count_log("CSV reload from disk complete for project 1");
    ASSERT_TRUE(f.drive_until([&] { return !f.app->jobs.csv_reload_results; }));
    EXPECT_FALSE(f.app->jobs.csv_reload_progress);
    EXPECT_EQ(count_log("CSV reload from disk complete for project 1") - completions, 1u);

    const TaskState& a = f.task("T1");
    EXPECT_EQ(a.csv_headers, (std::vector<std::string>{"H1", "H2"}));
    EXPECT_EQ(a.csv_rows_raw, (CsvRows{{"a", "b"}, {"c", "d"}}));
    EXPECT_EQ(a.csv_rows, (CsvRows{{"x", "y"}}));
    EXPECT_EQ(a.row_source_indices, (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(a.csv_raw, ByteString(t1.begin(), t1.end()));
    EXPECT_TRUE(a.export_date.has_value());
    EXPECT_TRUE(a.has_csv_data);
    EXPECT_TRUE(a.has_transcoded_data);  // a source row holds "c"
    EXPECT_EQ(f.task("T2").csv_rows, (CsvRows{{"1"}}));
    EXPECT_FALSE(f.task("T2").has_transcoded_data);
    EXPECT_FALSE(f.task("T3").csv_rows.has_value());
    EXPECT_FALSE(f.task("T4").csv_rows.has_value());
    EXPECT_EQ(f.task("T6").csv_rows, (CsvRows{{"kept"}}));
    EXPECT_FALSE(f.task("T6").csv_rows_raw.has_value());
}

// A table task's edited copy comes back at start with the ticks and row map its side file was
// written with, so an unticked row stays unticked; a side file that fits no copy is not used.
TEST(CsvReload, ATableTasksTicksAndRowMapComeBackFromItsSideFile) {
    LoadFixture f;
    Project& p = f.project();
    p.task_states = {task_with("T1", LoadStatus::not_loaded()), task_with("T2", LoadStatus::not_loaded())};
    for (TaskState& t : p.task_states) t.has_csv_data = true;
    testing::write_text(f.folder / "T1.csv", "H\na\nb\nc\n");
    const std::string copy = "H\na\nb\nc\nnew\n";
    ASSERT_TRUE(write_edited_pair(f.folder, "T1", ByteString(copy.begin(), copy.end()), {true, false, true, true},
                                  {0, 1, 2, kNoSourceRow}));
    testing::write_text(f.folder / "T2.csv", "H\na\nb\n");
    testing::write_text(f.folder / "T2.edited.csv", "H\na\nb\n");
    testing::write_text(f.folder / "T2.editmeta.json", R"({"row_source_indices":[0],"row_visible":[false]})");

    f.app->jobs.pending_auto_actions.reload_csvs = LoadFixture::kProject;
    start_pending_csv_reload(*f.app);
    ASSERT_TRUE(f.drive_until([&] { return !f.app->jobs.csv_reload_results; }));
    EXPECT_EQ(f.task("T1").csv_rows, (CsvRows{{"a"}, {"b"}, {"c"}, {"new"}}));
    EXPECT_EQ(f.task("T1").row_visible, (std::vector<bool>{true, false, true, true}));
    EXPECT_EQ(f.task("T1").row_source_indices, (std::vector<std::uint64_t>{0, 1, 2, kNoSourceRow}));
    EXPECT_FALSE(f.task("T2").row_visible.has_value()) << "one entry for two rows";
    EXPECT_EQ(f.task("T2").row_source_indices, (std::vector<std::uint64_t>{0, 1}));
}

// A table task's edited copy that an older program wrote with no side file, its ticks and row
// map in the settings file: the first start carries both into the side file, so the reload at
// start brings the row map back too, and the first edit and the next start keep them.
TEST(CsvReload, ATableTasksListsFromAnOlderSettingsFileOutliveTheFirstEdit) {
    LoadFixture f;
    const std::vector<bool> ticks{true, false, true, false};
    const std::vector<std::uint64_t> sources{2, 0, 1, kNoSourceRow};
    TaskState t = task_with("T1", LoadStatus::not_loaded());
    t.has_csv_data = true;
    t.row_visible = ticks;
    t.row_source_indices = sources;
    f.project().task_states = {t};
    testing::write_text(f.folder / "T1.csv", "H\na\nb\nc\n");
    testing::write_text(f.folder / "T1.edited.csv", "H\nc\na\nb\nnew\n");
    ASSERT_TRUE(f.app->save_settings_now());

    const auto start_and_reload = [&] {
        f.app->runtime->shutdown();
        auto loaded = load_settings(f.fx.settings_path);
        ASSERT_TRUE(loaded) << fmt_app_error(loaded.error());
        f.app = f.fx.make(std::move(loaded->manager.settings));
        ASSERT_EQ(f.app->jobs.pending_auto_actions.reload_csvs, std::optional<std::uint32_t>(LoadFixture::kProject));
        start_pending_csv_reload(*f.app);
        ASSERT_TRUE(f.drive_until([&] { return !f.app->jobs.csv_reload_results; }));
    };
    start_and_reload();
    EXPECT_EQ(f.task("T1").csv_rows, (CsvRows{{"c"}, {"a"}, {"b"}, {"new"}}));
    EXPECT_EQ(f.task("T1").row_visible, ticks);
    EXPECT_EQ(f.task("T1").row_source_indices, sources);

    f.task("T1").csv_rows->set_cell(3, 0, "newer");
    note_table_changed(*f.app, LoadFixture::kProject, "T1");
    ASSERT_TRUE(finish_grid_writes(*f.app));
    ASSERT_TRUE(f.app->save_settings_now());

    start_and_reload();
    EXPECT_EQ(f.task("T1").csv_rows, (CsvRows{{"c"}, {"a"}, {"b"}, {"newer"}}));
    EXPECT_EQ(f.task("T1").row_visible, ticks);
    EXPECT_EQ(f.task("T1").row_source_indices, sources);
}

// Every reading moves the clock by 3 ms, so the 8 ms budget runs out after the third table.
class TickingClock final : public tasks::Clock {
public:
    tasks::SteadyTime now() const override { return tasks::SteadyTime(std::chrono::milliseconds(3 * m_reads++)); }

private:
    mutable std::atomic<long> m_reads{0};
};

TEST(CsvReload, AppliesTablesWithinTheFrameBudget) {
    testing::TempFolder dir;
    auto runtime = std::make_shared<tasks::Runtime>(
        tasks::Runtime::Options{.worker_threads = 2, .blocking_threads = 1, .clock = std::make_shared<TickingClock>()});
    App app(SettingsManager{dir.path / "settings.json", {}}, runtime, testing::test_credential_key(), I18n(),
            testing::captured_log());
    Project p;
    p.id = 3;
    p.export_folder = (dir.path / "data").string();
    for (int i = 0; i < 10; ++i) {
        TaskState t = task_with(testing::task_code(i), LoadStatus::not_loaded());
        t.has_csv_data = true;
        testing::write_text(dir.path / "data" / (t.task_code + ".csv"), "H\n" + std::to_string(i) + "\n");
        p.task_states.push_back(t);
    }
    app.projects.push_back(p);

    start_csv_reload_from_disk(app, 3);
    const auto progress = app.jobs.csv_reload_progress;
    ASSERT_TRUE(testing::wait_until("ten tasks rescanned", [&] { return progress->snapshot().done == 10; }));
    const auto applied = [&] {
        return std::count_if(app.projects[0].task_states.begin(), app.projects[0].task_states.end(),
                             [](const TaskState& t) { return t.csv_rows.has_value(); });
    };
    const std::size_t completions = count_log("CSV reload from disk complete for project 3");
    long before = 0;
    int frames = 0;
    while (app.jobs.csv_reload_results && frames < 20) {
        collect_csv_reload(app);
        ++frames;
        const long now = applied();
        EXPECT_GE(now - before, 1) << "frame " << frames;
        EXPECT_LE(now - before, 3) << "frame " << frames;
        EXPECT_EQ(count_log("CSV reload from disk complete for project 3") - completions,
                  app.jobs.csv_reload_results ? 0u : 1u);
        before = now;
    }
    EXPECT_EQ(applied(), 10);
    EXPECT_GE(frames, 4);
}

}  // namespace
}  // namespace tolvane::app
