// The program killed (kill -9) while the grid's writer replaces a table's edited copy and side
// file (a business object's, or the task's own for a task without business objects), after each
// of the grid's operations in turn and at each step of the write: a fresh start on the saved files
// shows exactly the rows of the last write that completed, in the grid, in the files an upload
// reads and in what an upload would send.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <thread>

#include "app/editor/editor_actions.h"
#include "app/editor/grid_actions.h"
#include "app/data_load/polling_data.h"
#include "platform/files/file_replace.h"
#include "project/editor/clipboard_tsv.h"
#include "project/records/mapping_sets.h"
#include "project/records/row_state.h"
#include "project/storage/edited_pair.h"
#include "project/storage/storage.h"
#include "project/storage/task_reload.h"
#include "project/transco/upload_builder.h"
#include "settings/manager.h"
#include "support/app_fixture.h"
#include "support/child_process.h"
#include "support/run_until.h"

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

constexpr std::uint32_t kProject = 1;
constexpr const char* kTask = "T1";
constexpr const char* kBo = "AP_TERMS";
constexpr const char* kSource = "NAME,DAYS\nNet 10,10\nNet 20,20\nNet 30,30\nNet 40,40\n";

// A task downloaded as business objects (its table is one of them, in the task folder), or a
// task whose table is its own (in the project folder).
enum class Kind { BusinessObject, TaskTable };

// What outlives a kill: the configuration folder with the settings file and the project's data.
struct Disk {
    Kind kind = Kind::BusinessObject;
    TempFolder dir;
    fs::path settings_path = dir.path / "Tolvane_settings.json";
    fs::path folder = dir.path / "data";
    fs::path task_dir() const { return folder / kTask; }
    // Where the table's pair lies.
    fs::path pair_dir() const { return kind == Kind::BusinessObject ? task_dir() : folder; }
    std::string pair_stem() const { return kind == Kind::BusinessObject ? kBo : kTask; }
};

// One start of the program over the disk, with the task open in the editor.
struct Start {
    std::unique_ptr<App> app;

    explicit Start(const Disk& disk) {
        auto loaded = load_settings(disk.settings_path);
        EXPECT_TRUE(loaded) << (loaded ? std::string() : fmt_app_error(loaded.error()));
        tasks::Runtime::Options options;
        options.worker_threads = 2;
        options.blocking_threads = 2;
        options.clock = std::make_shared<tasks::FakeClock>();
        auto runtime = std::make_shared<tasks::Runtime>(options);
        app = std::make_unique<App>(loaded ? std::move(loaded->manager) : SettingsManager{disk.settings_path, {}},
                                    runtime, test_credential_key(), I18n(), captured_log());
        app->views.open_project = kProject;
        app->views.open_task = kTask;
        if (disk.kind == Kind::BusinessObject) {
            // The first preparation starts the read of the task's files; the next one, once the
            // read is collected, copies the object into the grid.
            app::prepare_task_editor(*app, kProject);
            run_until(
                "the task's files read", [&] { app::collect_task_open(*app); },
                [&] { return !app->jobs.task_open_job; });
            app::prepare_task_editor(*app, kProject);
        } else {
            // A table task's rows come back through the start's reload from disk.
            EXPECT_TRUE(app->jobs.pending_auto_actions.reload_csvs);
            app::start_pending_csv_reload(*app);
            run_until(
                "the reload from disk", [&] { app::collect_csv_reload(*app); },
                [&] { return !app->jobs.csv_reload_results; });
        }
    }
    ~Start() { app->runtime->shutdown(); }

    TaskState& task() { return *find_task(app->find_project(kProject), kTask); }
    void settle(std::source_location where = std::source_location::current()) {
        run_until(
            "the grid's jobs to end", [&] { app::poll_grid_jobs(*app); }, [&] { return !app::grid_jobs_busy(*app); },
            Bound{}, where);
    }
};

// The project as an earlier run saved it: task T1 downloaded (one business object) and never edited.
void first_start(const Disk& disk) {
    fs::create_directories(disk.task_dir());
    const ByteString source(kSource, kSource + std::strlen(kSource));
    if (disk.kind == Kind::BusinessObject) {
        ASSERT_TRUE(write_bo_csv_file(disk.folder, kTask, kBo, source));
    } else {
        ASSERT_TRUE(write_csv_file(disk.folder, kTask, source));
    }
    const std::string metadata = "<?xml version=\"1.0\"?><CsvPackage/>";
    ASSERT_TRUE(write_csv_metadata_xml(disk.folder, kTask, ByteString(metadata.begin(), metadata.end())));
    tasks::Runtime::Options options;
    options.worker_threads = 1;
    options.blocking_threads = 1;
    auto runtime = std::make_shared<tasks::Runtime>(options);
    App app(SettingsManager{disk.settings_path, {}}, runtime, test_credential_key(), I18n(), captured_log());
    Project p;
    p.id = kProject;
    p.name = "Acme";
    p.export_folder = disk.folder.string();
    TaskState t;
    t.task_code = kTask;
    t.load_status = disk.kind == Kind::BusinessObject ? LoadStatus::loaded() : LoadStatus::not_loaded();
    t.has_csv_data = true;
    p.task_states.push_back(std::move(t));
    app.projects.push_back(std::move(p));
    ASSERT_TRUE(app.save_settings_now());
    runtime->shutdown();
}

// The grid's operations, as the toolbar and the grid make them.
struct Operation {
    const char* name;
    std::function<void(App&)> apply;
};

void select_rows(App& app, std::size_t first, std::size_t last) {
    app.views.grid.grid_anchor = GridCell{first, 0};
    app.views.grid.grid_selection_end = GridCell{last, 1};
    app.views.grid.grid_cursor = GridCell{first, 0};
}

TaskState& grid_task(App& app) { return *find_task(app.find_project(kProject), kTask); }

const std::vector<Operation>& operations() {
    static const std::vector<Operation> ops = {
        {"tick",
         [](App& app) {
             TaskState& t = grid_task(app);
             if (!t.row_visible) t.row_visible.emplace(t.csv_rows->size(), true);
             t.row_visible->set(1, !(*t.row_visible)[1]);
             app::note_table_changed(app, kProject, kTask);
         }},
        {"add", [](App& app) { app::add_row(app, kProject, kTask); }},
        {"duplicate",
         [](App& app) {
             select_rows(app, 0, 0);
             app::duplicate_rows(app, kProject, kTask);
         }},
        {"delete",
         [](App& app) {
             select_rows(app, 3, 3);
             app::soft_delete_rows(app, kProject, kTask);
         }},
        {"edit",
         [](App& app) {
             grid_task(app).csv_rows->set_cell(0, 1, "15");
             app::note_table_changed(app, kProject, kTask);
         }},
        {"paste",
         [](App& app) {
             TaskState& t = grid_task(app);
             const auto out = editor::paste_cells(*t.csv_rows, 3, 0, 2, editor::parse_tsv("Net 60\t60\nNet 70\t70"));
             if (out.changed) app::note_table_changed(app, kProject, kTask);
         }},
    };
    return ops;
}

// What the user sees of the table and what leaves the program from it.
struct TableState {
    Rows rows;
    std::vector<bool> ticks;
    std::vector<std::uint64_t> sources;
    std::string upload;  // the upload file's bytes, or the builder's error

    friend bool operator==(const TableState&, const TableState&) = default;
};

std::ostream& operator<<(std::ostream& out, const TableState& s) {
    out << s.rows.size() << " rows, ticks";
    for (bool b : s.ticks) out << (b ? " 1" : " 0");
    for (const auto& r : s.rows) out << " [" << (r.empty() ? "" : r[0]) << "|" << (r.size() > 1 ? r[1] : "") << "]";
    return out << " upload: " << s.upload;
}

std::string upload_of(const TaskState& task, const std::optional<ByteString>& metadata) {
    const Result<UploadPackage> package = build_upload_csvs(task, MappingSetSelection{}, metadata);
    if (!package) return "error: " + package.error();
    std::string out;
    for (const UploadCsvFile& f : package->files)
        out += f.bo_code + ":" + std::string(f.csv_bytes.begin(), f.csv_bytes.end());
    return out;
}

// The table a business object holds (the grid's copy of it, or what reload read).
TableState state_of(const BusinessObjectCsv& bo, const std::optional<ByteString>& metadata) {
    TableState s;
    const std::size_t n = bo.csv_rows ? bo.csv_rows->size() : 0;
    if (bo.csv_rows) s.rows = bo.csv_rows->to_vectors();
    for (std::size_t w = 0; w < n; ++w) s.ticks.push_back(row_is_visible(bo.row_visible, w));
    s.sources = resolved_row_source_indices(bo.row_source_indices, n);
    TaskState holder;
    holder.task_code = kTask;
    holder.business_objects = {bo};
    s.upload = upload_of(holder, metadata);
    return s;
}

// The grid's table as it shows now, with the upload built from those rows.
TableState grid_state(Start& s, const std::optional<ByteString>& metadata) {
    const TaskState& t = s.task();
    BusinessObjectCsv shown;
    shown.bo_code = kBo;
    shown.csv_headers = t.csv_headers;
    shown.csv_rows = t.csv_rows;
    shown.csv_rows_raw = t.csv_rows_raw;
    shown.row_visible = t.row_visible;
    shown.row_source_indices = t.row_source_indices;
    return state_of(shown, metadata);
}

// The states after 0, 1, ... operations, from a run that no kill stopped, and whether each
// operation changed the edited copy's bytes (a tick changes only the side file).
struct Reference {
    std::vector<TableState> states;
    std::vector<bool> copy_changed;
};

Reference reference_run(Kind kind) {
    Reference ref;
    Disk disk;
    disk.kind = kind;
    first_start(disk);
    Start s(disk);
    const auto metadata = read_csv_metadata_xml(disk.folder, kTask);
    ref.states.push_back(grid_state(s, metadata));
    std::string copy;
    for (const Operation& op : operations()) {
        op.apply(*s.app);
        s.settle();
        ref.states.push_back(grid_state(s, metadata));
        std::string now;
        if (auto bytes = read_file_bytes(disk.pair_dir() / (disk.pair_stem() + ".edited.csv")))
            now.assign(bytes->begin(), bytes->end());
        ref.copy_changed.push_back(now != copy);
        copy = now;
    }
    return ref;
}

// Where a child is killed: a named step of the pair write, or the n-th flush of one kind (a file
// flushed before its rename: the temporary file is written, the rename not made; a folder flushed
// after it: the rename made).
struct KillPoint {
    const char* name;
    std::optional<std::string_view> step;
    std::optional<platform::FlushKind> flush;
    int nth = 0;
    // Reached only by a write that replaces the copy (a tick leaves its bytes as they are).
    bool only_when_copy_changes;
    // The write counts as completed there: always, or only when the copy's bytes did not change.
    bool completed_always;
    bool completed_if_copy_unchanged;
};

const KillPoint kPoints[] = {
    {"write started", kPairWriteStarted, std::nullopt, 0, false, false, false},
    {"side file written, not renamed", std::nullopt, platform::FlushKind::File, 1, false, false, false},
    {"side file renamed", std::nullopt, platform::FlushKind::Folder, 1, false, false, true},
    {"side file replaced", kPairSideFileReplaced, std::nullopt, 0, false, false, true},
    {"copy written, not renamed", std::nullopt, platform::FlushKind::File, 2, true, false, false},
    {"copy renamed", std::nullopt, platform::FlushKind::Folder, 2, true, true, true},
    {"copy replaced", kPairCopyReplaced, std::nullopt, 0, false, true, true},
};

// The child's armed flush kill (its own copy of this after the fork).
struct FlushKill {
    platform::FlushKind kind = platform::FlushKind::File;
    int left = 0;
};
FlushKill g_flush_kill;

void kill_at_flush(platform::FlushKind kind, const fs::path&) {
    if (kind == g_flush_kill.kind && --g_flush_kill.left == 0) std::raise(SIGKILL);
}

// Runs the operations up to `op` in a child, with the kill armed for the write of `op`; gives
// whether it died.
bool run_killed(const Disk& disk, std::size_t op, const KillPoint& point) {
    const test::ChildOutcome child = test::run_in_child([&] {
        Start s(disk);
        for (std::size_t k = 0; k < op; ++k) {
            operations()[k].apply(*s.app);
            s.settle();
        }
        if (point.step) {
            const std::string_view step = *point.step;
            s.app->jobs.step_hook = [step](std::string_view reached) {
                if (reached == step) std::raise(SIGKILL);
            };
        } else {
            g_flush_kill = FlushKill{*point.flush, point.nth};
            platform::set_flush_observer(&kill_at_flush);
        }
        operations()[op].apply(*s.app);
        s.settle();
        return std::string("not killed");
    });
    EXPECT_TRUE(child.signal == SIGKILL || child.text == "not killed") << child.signal << " " << child.text;
    return child.signal == SIGKILL;
}

std::vector<std::string> temporary_files(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (platform::is_replace_temp_name(e.path().filename().string())) names.push_back(e.path().filename().string());
    return names;
}

// What the files hold as reload reads them, with the upload built from them.
TableState files_state(const Disk& disk, const std::optional<ByteString>& metadata) {
    if (disk.kind == Kind::BusinessObject) {
        TaskState reread;
        reread.task_code = kTask;
        EXPECT_TRUE(reload_task_from_disk(reread, disk.folder, {}));
        EXPECT_EQ(reread.business_objects.size(), 1u);
        if (reread.business_objects.size() != 1) return {};
        TableState s = state_of(reread.business_objects[0], metadata);
        EXPECT_EQ(upload_of(reread, metadata), s.upload) << "the task's upload is its object's";
        return s;
    }
    Project project;
    project.export_folder = disk.folder.string();
    TaskState t;
    t.task_code = kTask;
    project.task_states.push_back(std::move(t));
    EXPECT_TRUE(reload_project_csvs(project));
    const TaskState& read = project.task_states[0];
    BusinessObjectCsv table;
    table.bo_code = kBo;
    table.csv_headers = read.csv_headers;
    table.csv_rows = read.csv_rows;
    table.csv_rows_raw = read.csv_rows_raw;
    table.row_visible = read.row_visible;
    table.row_source_indices = read.row_source_indices;
    return state_of(table, metadata);
}

void kill_at_each_step(Kind kind) {
    const Reference ref = reference_run(kind);
    ASSERT_EQ(ref.states.size(), operations().size() + 1);
    for (std::size_t k = 1; k < ref.states.size(); ++k)
        ASSERT_NE(ref.states[k], ref.states[k - 1]) << operations()[k - 1].name << " changed nothing";

    for (std::size_t op = 0; op < operations().size(); ++op) {
        for (const KillPoint& point : kPoints) {
            SCOPED_TRACE(std::string(operations()[op].name) + ", killed at " + point.name);
            Disk disk;
            disk.kind = kind;
            first_start(disk);
            const bool killed = run_killed(disk, op, point);
            const bool reached = !point.only_when_copy_changes || ref.copy_changed[op];
            ASSERT_EQ(killed, reached);
            const bool completed =
                !killed || point.completed_always || (point.completed_if_copy_unchanged && !ref.copy_changed[op]);
            const TableState& expected = ref.states[completed ? op + 1 : op];

            Start next(disk);
            const auto metadata = read_csv_metadata_xml(disk.folder, kTask);
            EXPECT_EQ(grid_state(next, metadata), expected) << "the grid";
            // The rows, ticks and row map, and the upload built from them.
            EXPECT_EQ(files_state(disk, metadata), expected) << "the files reload and upload read";

            // The start removed the temporary files the kill left.
            EXPECT_EQ(temporary_files(disk.pair_dir()), std::vector<std::string>{});
        }
    }
}

TEST(GridKill, ARestartShowsTheLastCompletedWriteOfABusinessObject) { kill_at_each_step(Kind::BusinessObject); }

TEST(GridKill, ARestartShowsTheLastCompletedWriteOfATasksOwnTable) { kill_at_each_step(Kind::TaskTable); }

}  // namespace
}  // namespace tolvane::testing
