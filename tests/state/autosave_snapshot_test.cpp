// The delayed save's snapshot: the frame that takes it copies the records, never a task's table
// data, however large the open table is. Counted by the bytes this thread allocates.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <fstream>
#include <new>
#include <sstream>

#include "state/app.h"
#include "support/temp_folder.h"

// The replaced allocation functions below pair with each other: every delete here frees what the
// new here took from malloc.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
// Bytes asked of operator new by the current thread (the save itself runs on another).
thread_local std::size_t t_allocated = 0;
}  // namespace

void* operator new(std::size_t bytes) {
    t_allocated += bytes;
    if (void* p = std::malloc(bytes == 0 ? 1 : bytes)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tolvane {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kRows = 100000;

// A table of kRows rows of four cells, with its raw bytes, as an opened business object holds it.
void fill_table(BusinessObjectCsv& bo) {
    std::vector<std::vector<std::string>> rows;
    rows.reserve(kRows);
    std::string raw = "A,B,C,D\n";
    for (std::size_t r = 0; r < kRows; ++r) {
        rows.push_back({"code" + std::to_string(r), "Vision Operations", "2024-01-01", std::to_string(r * 7)});
        raw += rows.back()[0] + ",Vision Operations,2024-01-01," + rows.back()[3] + "\n";
    }
    bo.csv_raw = ByteString(raw.begin(), raw.end());
    bo.csv_headers = std::vector<std::string>{"A", "B", "C", "D"};
    bo.csv_rows = CsvRows(rows);
    bo.csv_rows_raw = bo.csv_rows;
    bo.has_csv_data = true;
}

TEST(AutosaveSnapshot, CopiesTheRecordsWithoutTheTableData) {
    testing::TempFolder dir;
    auto clock = std::make_shared<tasks::FakeClock>();
    auto runtime = std::make_shared<tasks::Runtime>(
        tasks::Runtime::Options{.worker_threads = 1, .blocking_threads = 1, .clock = clock, .sleeper = nullptr});
    App app(SettingsManager{dir.path / "Tolvane_settings.json", AppSettings{}}, runtime,
            derive_credential_key("test-machine-identifier"), I18n(), std::make_shared<log::LogLines>());

    Project p;
    p.id = 1;
    p.name = "Large";
    TaskState t;
    t.task_code = "T";
    t.task_name = "Large task";
    BusinessObjectCsv bo;
    bo.bo_code = "BO";
    fill_table(bo);
    // The editor's copy of the object in the task-level fields, sharing its rows.
    t.csv_raw = bo.csv_raw;
    t.csv_headers = bo.csv_headers;
    t.csv_rows = bo.csv_rows;
    t.csv_rows_raw = bo.csv_rows_raw;
    t.business_objects = {bo};
    p.task_states = {t};
    app.projects = {p};
    const std::size_t table_bytes = 2 * bo.csv_raw->size() + 4 * kRows * sizeof(RowView);

    app.settings_dirty = true;
    clock->advance(kAutosaveDelay);
    const std::size_t before = t_allocated;
    app.tick();
    const std::size_t allocated = t_allocated - before;
    ASSERT_TRUE(app.settings_save_in_flight()) << "the delayed save started";
    EXPECT_LT(allocated, table_bytes / 50)
        << "the frame copied " << allocated << " bytes for a table of " << table_bytes;
    app.finish_settings_save();

    // The working copy keeps every table; the file holds the records without them.
    const TaskState& kept = app.projects.at(0).task_states.at(0);
    EXPECT_EQ(kept.csv_raw, bo.csv_raw);
    EXPECT_EQ(kept.csv_rows, bo.csv_rows);
    EXPECT_EQ(kept.business_objects.at(0).csv_rows_raw, bo.csv_rows_raw);
    EXPECT_EQ(kept.business_objects.at(0).csv_raw, bo.csv_raw);
    std::ifstream in(dir.path / "Tolvane_settings.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto saved = deserialize_app_settings(text.str());
    ASSERT_TRUE(saved.has_value());
    const TaskState& written = saved->projects.at(0).task_states.at(0);
    EXPECT_EQ(written.task_name, "Large task");
    EXPECT_FALSE(written.csv_raw || written.csv_rows || written.csv_rows_raw);
    EXPECT_EQ(written.business_objects.at(0).csv_headers, bo.csv_headers);
    EXPECT_FALSE(written.business_objects.at(0).csv_rows);
    runtime->shutdown();
}

TEST(AutosaveSnapshot, CloneLeavesTheProjectsAsTheyWere) {
    std::vector<Project> projects(2);
    projects[0].id = 1;
    projects[0].task_states.resize(2);
    projects[0].task_states[0].task_code = "A";
    projects[0].task_states[0].csv_rows = CsvRows{{"a", "1"}};
    projects[0].task_states[0].row_visible = std::vector<bool>{false};
    projects[0].task_states[1].task_code = "B";
    projects[0].task_states[1].business_objects.resize(2);
    projects[0].task_states[1].business_objects[1].bo_code = "BO";
    projects[0].task_states[1].business_objects[1].csv_raw = ByteString{'x'};
    projects[0].task_states[1].business_objects[1].rule_trace = std::vector<TraceRow>{{{"rule"}}};
    projects[1].id = 2;
    const std::vector<Project> before = projects;

    const std::vector<Project> copy = clone_projects(projects);
    EXPECT_EQ(projects, before);
    ASSERT_EQ(copy.size(), 2u);
    EXPECT_EQ(copy[0].task_states[0].task_code, "A");
    EXPECT_FALSE(copy[0].task_states[0].csv_rows);
    EXPECT_EQ(copy[0].task_states[0].row_visible, (std::vector<bool>{false})) << "the ticks are records";
    EXPECT_EQ(copy[0].task_states[1].business_objects[1].bo_code, "BO");
    EXPECT_FALSE(copy[0].task_states[1].business_objects[1].csv_raw);
    EXPECT_FALSE(copy[0].task_states[1].business_objects[1].rule_trace);
    EXPECT_EQ(copy[1].id, 2u);
}

// A business object's ticks and row map are kept by its side file, not by the settings: the
// snapshot leaves them (and the task's view of them) behind, and a task without objects keeps its own.
TEST(AutosaveSnapshot, CopiesNoRowListsOfBusinessObjects) {
    std::vector<Project> projects(1);
    TaskState& with_objects = projects[0].task_states.emplace_back();
    with_objects.task_code = "WITH";
    with_objects.business_objects.resize(2);
    for (BusinessObjectCsv& bo : with_objects.business_objects) {
        bo.bo_code = "BO";
        bo.row_visible = std::vector<bool>(kRows, true);
        bo.row_source_indices = std::vector<std::uint64_t>(kRows, 1);
    }
    with_objects.row_visible = std::vector<bool>(kRows, false);
    with_objects.row_source_indices = std::vector<std::uint64_t>(kRows, 2);
    TaskState& flat = projects[0].task_states.emplace_back();
    flat.task_code = "FLAT";
    flat.row_visible = std::vector<bool>{true, false};
    flat.row_source_indices = std::vector<std::uint64_t>{1, 0};
    const std::vector<Project> before = projects;

    const std::size_t start = t_allocated;
    const std::vector<Project> copy = clone_projects(projects);
    const std::size_t allocated = t_allocated - start;
    EXPECT_EQ(projects, before) << "the lists are put back";
    EXPECT_LT(allocated, kRows * sizeof(std::uint64_t) / 10) << "the copy took " << allocated << " bytes";
    const TaskState& copied = copy.at(0).task_states.at(0);
    EXPECT_FALSE(copied.row_visible || copied.row_source_indices);
    ASSERT_EQ(copied.business_objects.size(), 2u);
    for (const BusinessObjectCsv& bo : copied.business_objects) {
        EXPECT_EQ(bo.bo_code, "BO");
        EXPECT_FALSE(bo.row_visible || bo.row_source_indices);
    }
    EXPECT_EQ(copy[0].task_states.at(1).row_visible, flat.row_visible);
    EXPECT_EQ(copy[0].task_states.at(1).row_source_indices, flat.row_source_indices);
}

// A long task list is copied into the snapshot a share per frame: no frame copies it whole. An
// edit meanwhile marks the next save; a list replaced meanwhile is copied again whole, so that the
// file never mixes two lists.
TEST(AutosaveSnapshot, ALongListIsCopiedAShareOfTasksPerFrame) {
    const std::size_t n = 3 * kSaveTasksPerFrame + 7;
    const std::string long_name(20000, 'n');
    struct Case {
        const char* what;
        std::function<void(Project&)> meanwhile;
        std::size_t saved_tasks;
    } cases[] = {
        {"the first task renamed", [](Project& p) { p.task_states[0].task_name = "renamed"; }, n},
        {"a task added in a new list",
         [](Project& p) {
             std::vector<TaskState> longer = p.task_states;
             longer.emplace_back().task_code = "ADDED";
             p.task_states = std::move(longer);
         },
         n + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempFolder dir;
        auto clock = std::make_shared<tasks::FakeClock>();
        auto runtime = std::make_shared<tasks::Runtime>(
            tasks::Runtime::Options{.worker_threads = 1, .blocking_threads = 1, .clock = clock, .sleeper = nullptr});
        App app(SettingsManager{dir.path / "Tolvane_settings.json", AppSettings{}}, runtime,
                derive_credential_key("test-machine-identifier"), I18n(), std::make_shared<log::LogLines>());
        Project p;
        p.id = 1;
        for (std::size_t i = 0; i < n; ++i) {
            TaskState& t = p.task_states.emplace_back();
            t.task_code = "T" + std::to_string(i);
            t.task_name = long_name;
        }
        app.projects = {p};

        app.settings_dirty = true;
        clock->advance(kAutosaveDelay);
        const std::size_t before = t_allocated;
        app.tick();
        const std::size_t first_frame = t_allocated - before;
        ASSERT_TRUE(app.settings_save_in_flight());
        EXPECT_LT(first_frame, n * long_name.size() / 2) << "the first frame copied " << first_frame << " bytes";
        EXPECT_EQ(app.next_autosave_at(), clock->now()) << "the next share is asked for at once";

        c.meanwhile(app.projects[0]);
        app.settings_dirty = true;
        for (int frame = 0; frame < 6; ++frame) {
            const std::size_t frame_start = t_allocated;
            app.tick();
            if (c.saved_tasks == n) {
                EXPECT_LT(t_allocated - frame_start, n * long_name.size() / 2) << "frame " << frame;
            }
        }
        app.finish_settings_save();
        EXPECT_FALSE(app.settings_save_in_flight());
        EXPECT_TRUE(app.settings_dirty) << "the edit marks the next save";

        std::ifstream in(dir.path / "Tolvane_settings.json", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        auto saved = deserialize_app_settings(text.str());
        ASSERT_TRUE(saved.has_value());
        ASSERT_EQ(saved->projects.at(0).task_states.size(), c.saved_tasks);
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_EQ(saved->projects[0].task_states[i].task_code, "T" + std::to_string(i));
        runtime->shutdown();
    }
}

}  // namespace
}  // namespace tolvane
