// A large task as a user meets it: opened from the task list, saved by the delayed save, left
// with "Back", and loaded from a fake Oracle service on a loopback port. Each measure runs the
// App's frames (app::update, with the panels step preparing the task editor as its screen does,
// without drawing) in a fresh process; this program reads that process's peak memory from
// outside (wait4) and compares it, above what the process held idle, with the CSV size.
//
//   open   1,000,000 rows x 40 (about 376 MB of CSV) and 100,000 rows: the longest frame while
//          the task opens (target <= 100 ms), the peak above idle (target <= 2.5x the CSV), the
//          frame of the delayed save that follows (<= 100 ms), the frame that leaves the editor
//          and what stays resident after it, then the same task opened again (its peak counted
//          afresh);
//   edit   in that reopened task, a burst of keys typed into a cell, one per frame, as the grid's
//          edit field sends them: the longest frame until the grid's writes are done (<= 100 ms),
//          the CPU time of those writes (every thread but the UI thread; <= 2 s on one core),
//          how many writes ran, and the peak above idle meanwhile (the opening's bound); then
//          the delayed save's frame, leaving right after another burst (longest frame while its
//          writes finish), and closing the program with the task open;
//   leave  with no edit, nothing in the task folder may change (files, sizes, times);
//   load   a task of 82 MB of CSV (dense rows of 40 cells, or narrow rows of 8) downloaded and
//          read into the records: peak above idle (target <= 2.5x the CSV) and the longest frame
//          meanwhile.
//
// Each measure runs on one core (bench::one_core) and on all cores. A child runs one measure:
//   --measure=open|load --dir=FOLDER --rows=N | --mb=N --dense|--narrow, and prints one
//   "RESULT {json}" line.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/editor/editor_actions.h"
#include "app/frame.h"
#include "app/editor/grid_actions.h"
#include "app/data_load/launch_data_load.h"
#include "clocks.h"
#include "cores.h"
#include "platform/files/memory_advice.h"
#include "export_server.h"
#include "settings/credential_store.h"
#include "state/app.h"
#include "task_fixture.h"

extern char** environ;

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bench::now_seconds;
using bench::process_cpu_seconds;
using bench::thread_cpu_seconds;

constexpr std::uint32_t kProject = 1;
constexpr const char* kOpenTask = bench::kLargeTask;
constexpr const char* kLoadTask = bench::kLoadTask;

std::size_t status_bytes(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0) return std::stoul(line.substr(n + 1)) * 1024;
    return 0;
}

// --- the measured child ---

struct Child {
    std::shared_ptr<tasks::FakeClock> clock = std::make_shared<tasks::FakeClock>();
    std::unique_ptr<App> app;
    std::string stage = "none";
    bool leave = false;
    double leave_call_s = 0;               // the last leave's own call, inside its frame
    std::function<void(App&)> on_editing;  // the grid's action of this frame, once
    app::FrameSteps steps;

    Child(const fs::path& settings_path, AppSettings settings) {
        auto runtime = std::make_shared<tasks::Runtime>(
            tasks::Runtime::Options{.worker_threads = 16,
                                    .blocking_threads = 8,
                                    .clock = clock,
                                    .sleeper = std::make_shared<tasks::FakeSleeper>(clock)});
        app = std::make_unique<App>(SettingsManager{settings_path, std::move(settings)}, runtime,
                                    derive_credential_key("bench-machine"), I18n(), std::make_shared<log::LogLines>());
        // The task editor's screen, without drawing.
        steps.draw_panels = [this](App& a) {
            if (leave) {
                const double start = now_seconds();
                app::leave_task_editor(a, kProject);
                leave_call_s = now_seconds() - start;
                leave = false;
            } else if (a.views.open_task) {
                switch (app::prepare_task_editor(a, kProject).stage) {
                    case app::EditorFrame::Stage::Opening:
                        stage = "opening";
                        break;
                    case app::EditorFrame::Stage::Loading:
                        stage = "loading";
                        break;
                    case app::EditorFrame::Stage::NoData:
                        stage = "no data";
                        break;
                    case app::EditorFrame::Stage::Editing:
                        stage = "editing";
                        break;
                }
                if (stage == "editing" && on_editing) {
                    on_editing(a);
                    on_editing = nullptr;
                }
            }
        };
    }
    ~Child() { app->runtime->shutdown(); }

    // One frame; its own work in seconds.
    double frame() {
        const double start = now_seconds();
        app::update(*app, false, steps);
        return now_seconds() - start;
    }
    // Frames, paced as a window would draw them, until `done`; the longest frame.
    template <class Done>
    double frames_until(Done done, double limit_seconds) {
        double longest = 0;
        const double end = now_seconds() + limit_seconds;
        while (now_seconds() < end) {
            longest = std::max(longest, frame());
            if (done()) break;
            std::this_thread::sleep_for(5ms);
        }
        return longest;
    }
    // Frames until the grid's writes are done; the longest, and how many writes started.
    double frames_until_written(int& writes, double limit_seconds) {
        double longest = 0;
        const double end = now_seconds() + limit_seconds;
        while (now_seconds() < end) {
            longest = std::max(longest, frame());
            count_write(writes);
            if (!app::grid_jobs_busy(*app)) break;
            std::this_thread::sleep_for(5ms);
        }
        return longest;
    }
    // Keys typed into one cell, one per frame as the edit field sends them; the longest frame
    // and the writes that started meanwhile.
    double type_keys(std::size_t row, std::size_t column, const std::string& typed, int& writes) {
        double longest = 0;
        for (std::size_t n = 1; n <= typed.size(); ++n) {
            on_editing = [row, column, text = typed.substr(0, n)](App& a) {
                TaskState& task = a.find_project(kProject)->task_states[0];
                if (!task.csv_rows || row >= task.csv_rows->size()) return;
                task.csv_rows->set_cell(row, column, text);
                if (!task.row_visible) task.row_visible.emplace(task.csv_rows->size(), true);
                app::note_table_changed(a, kProject, kOpenTask);
            };
            longest = std::max(longest, frame());
            count_write(writes);
            std::this_thread::sleep_for(5ms);
        }
        return longest;
    }
    // Frames until the resident size stops falling (two readings 50 ms apart within 1 MB), at most
    // `limit_seconds`; that size.
    std::size_t settled_rss(double limit_seconds) {
        std::size_t last = status_bytes("VmRSS:");
        const double end = now_seconds() + limit_seconds;
        while (now_seconds() < end) {
            frame();
            std::this_thread::sleep_for(50ms);
            const std::size_t now = status_bytes("VmRSS:");
            if (now + (1u << 20) >= last) return now;
            last = now;
        }
        return last;
    }
    // A write slot not seen before counts one write. The seen ones are held, so that a new slot
    // never takes an old one's address.
    std::vector<std::shared_ptr<tasks::JobSlot<GridWriteResult>>> seen_writes;
    void count_write(int& writes) {
        const auto& slot = app->jobs.grid_jobs.write_slot;
        if (!slot || (!seen_writes.empty() && seen_writes.back() == slot)) return;
        seen_writes.push_back(slot);
        ++writes;
    }
};

// What the task folder holds: each file's size and time.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> folder_state(const fs::path& folder) {
    std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.is_regular_file(ec))
            files[entry.path().filename().string()] = {entry.file_size(ec), entry.last_write_time(ec)};
    return files;
}

// Typing into a cell of the open task, leaving after an edit, closing with the task open.
void measure_edit(Child& c, const fs::path& project, std::size_t rows, nlohmann::json& out) {
    const std::size_t row = rows / 2 + 17, column = 4;
    std::ofstream("/proc/self/clear_refs") << "5";
    int writes = 0;
    const double cpu0 = process_cpu_seconds() - thread_cpu_seconds();
    const double start = now_seconds();
    double longest = c.type_keys(row, column, "Revised text", writes);
    out["edit_burst_s"] = now_seconds() - start;
    longest = std::max(longest, c.frames_until_written(writes, 600));
    out["edit_written_s"] = now_seconds() - start;
    out["edit_write_cpu_s"] = process_cpu_seconds() - thread_cpu_seconds() - cpu0;
    out["edit_writes"] = writes;
    out["edit_longest_frame_s"] = longest;
    out["edit_peak_bytes"] = status_bytes("VmHWM:");
    out["edit_written"] = fs::exists(project / kOpenTask / "BO_MAIN.edited.csv");
    // The delayed save the edits asked for.
    c.clock->advance(kAutosaveDelay + 1s);
    out["edit_autosave_frame_s"] = c.frame();
    c.app->finish_settings_save();

    // Another burst, then straight back to the task list while its writes still run.
    writes = 0;
    double leave_longest = c.type_keys(row + 1, column, "Again", writes);
    c.leave = true;
    out["leave_edited_frame_s"] = c.frame();
    out["leave_edited_call_s"] = c.leave_call_s;
    leave_longest = std::max(leave_longest, c.frames_until_written(writes, 600));
    c.clock->advance(kAutosaveDelay + 1s);
    leave_longest = std::max(leave_longest, c.frame());
    c.app->finish_settings_save();
    out["leave_edited_longest_frame_s"] = leave_longest;
    out["leave_edited_writes"] = writes;
    // The left tables are freed by a background job: frames until the process's memory settles.
    out["left_edited_rss_bytes"] = c.settled_rss(2.0);
    // What the allocator keeps from what the program holds.
    ::malloc_trim(0);
    out["left_edited_trimmed_rss_bytes"] = status_bytes("VmRSS:");

    // Opened again (the edited copy now), one key, then the program closes with the task open.
    c.stage = "none";
    c.app->views.open_task = kOpenTask;
    c.frames_until([&] { return c.stage == "editing"; }, 600);
    writes = 0;
    c.type_keys(row + 2, column, "Z", writes);
    c.frames_until_written(writes, 600);
    // The close frame's parts: the table put back into its record, the writes finished, then the frame.
    double part = now_seconds();
    app::save_open_business_object(*c.app, kProject, kOpenTask);
    out["close_put_back_s"] = now_seconds() - part;
    part = now_seconds();
    app::finish_grid_writes(*c.app);
    out["close_writes_s"] = now_seconds() - part;
    part = now_seconds();
    out["close_settings_saved"] = c.app->save_settings_now().has_value();
    out["close_settings_save_s"] = now_seconds() - part;
    out["close_settings_bytes"] = fs::file_size(c.app->settings_manager.path);
    const double close_start = now_seconds();
    app::update(*c.app, true, c.steps);
    out["close_frame_s"] = now_seconds() - close_start;
    c.app->finish_settings_save();
}

int measure_open(const fs::path& dir, std::size_t rows) {
    const fs::path project = dir / fmt::format("open_{}", rows);
    AppSettings settings;
    Project p;
    p.id = kProject;
    p.name = "Large";
    p.export_folder = project.string();
    TaskState t;
    t.task_code = kOpenTask;
    t.task_name = "Large task";
    t.load_status = LoadStatus::loaded();
    t.has_csv_data = true;
    BusinessObjectCsv bo;  // as the settings keep it: no rows
    bo.bo_code = "BO_MAIN";
    bo.has_csv_data = true;
    t.business_objects = {bo};
    p.task_states = {t};
    settings.projects = {p};
    settings.project_id_counter = 2;
    const fs::path settings_path = dir / fmt::format("settings_{}.json", ::getpid());
    nlohmann::json out;
    {
        Child c(settings_path, std::move(settings));
        c.frame();
        out["baseline_bytes"] = status_bytes("VmRSS:");
        c.app->views.open_project = kProject;
        c.app->views.project_view = ProjectView::Tasks;
        c.app->views.open_task = kOpenTask;
        const double start = now_seconds();
        out["longest_open_frame_s"] = c.frames_until([&] { return c.stage == "editing"; }, 600);
        out["open_s"] = now_seconds() - start;
        out["opened"] = c.stage == "editing" && c.app->find_project(kProject)->task_states[0].csv_rows.has_value();
        out["open_rss_bytes"] = status_bytes("VmRSS:");
        out["open_peak_bytes"] = status_bytes("VmHWM:");  // the whole process's peak so far
        // The delayed save that the opening asked for.
        c.clock->advance(kAutosaveDelay + 1s);
        out["autosave_frame_s"] = c.frame();
        c.app->finish_settings_save();
        const auto before_leave = folder_state(project / kOpenTask);
        c.leave = true;
        out["leave_frame_s"] = c.frame();
        out["after_leave_longest_frame_s"] = c.frames_until([] { return false; }, 0.3);
        c.app->finish_settings_save();
        out["left_rss_bytes"] = c.settled_rss(2.0);
        out["leave_unchanged_wrote"] = folder_state(project / kOpenTask) != before_leave;

        // Opened again: the peak counted afresh.
        std::ofstream("/proc/self/clear_refs") << "5";
        c.stage = "none";
        c.app->views.open_task = kOpenTask;
        out["longest_reopen_frame_s"] = c.frames_until([&] { return c.stage == "editing"; }, 600);
        out["reopened"] = c.stage == "editing";
        out["reopen_peak_bytes"] = status_bytes("VmHWM:");
        out["reopen_rss_bytes"] = status_bytes("VmRSS:");
        if (c.stage == "editing") measure_edit(c, project, rows, out);
    }
    fs::remove(settings_path);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(project / kOpenTask, ec))
        if (entry.path().filename().string().find(".edited.") != std::string::npos ||
            entry.path().extension() == ".json")
            fs::remove(entry.path(), ec);
    std::printf("RESULT %s\n", out.dump().c_str());
    return 0;
}

int measure_load(const fs::path& dir, std::size_t mb, bool narrow) {
    const fs::path package = bench::load_package_path(mb, narrow);
    httplib::Server server;
    bench::serve_export_package(server, kLoadTask, package);
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });

    const fs::path folder = dir / fmt::format("load_project_{}", ::getpid());
    AppSettings settings;
    Connection source;
    source.id = 1;
    source.name = "Source";
    source.url = fmt::format("http://127.0.0.1:{}/", port);
    source.auth_method =
        BasicAuth{"consultant", encrypt_credential("s3cret", derive_credential_key("bench-machine")).value()};
    settings.connections = {source};
    settings.connection_id_counter = 2;
    Project p;
    p.id = kProject;
    p.name = "Load";
    p.source_connection_id = 1;
    p.export_folder = folder.string();
    TaskState t;
    t.task_code = kLoadTask;
    t.task_name = "Loaded task";
    p.task_states = {t};
    settings.projects = {p};
    settings.project_id_counter = 2;
    const fs::path settings_path = dir / fmt::format("settings_{}.json", ::getpid());
    nlohmann::json out;
    {
        Child c(settings_path, std::move(settings));
        c.frame();
        out["baseline_bytes"] = status_bytes("VmRSS:");
        const double start = now_seconds();
        app::load_task(*c.app, kProject, kLoadTask);
        const TaskState& task = c.app->find_project(kProject)->task_states[0];
        out["longest_load_frame_s"] = c.frames_until(
            [&] { return !c.app->jobs.load_job && task.load_status.kind != LoadStatus::Kind::Loading; }, 600);
        out["load_s"] = now_seconds() - start;
        out["loaded"] = task.load_status.kind == LoadStatus::Kind::Loaded && !task.business_objects.empty() &&
                        task.business_objects[0].csv_rows.has_value();
        out["error"] = task.load_status.error;
        out["held_rss_bytes"] = status_bytes("VmRSS:");
    }
    server.stop();
    serving.join();
    fs::remove(settings_path);
    fs::remove_all(folder);
    std::printf("RESULT %s\n", out.dump().c_str());
    return 0;
}

// --- the parent ---

fs::path fixture_dir() { return bench::task_fixture_dir(); }

struct ChildRun {
    nlohmann::json result;
    double peak_bytes = 0;  // the child's peak resident size, as the kernel kept it
    std::string output;
};

// Runs this program as a measured child, on one core alone or on every core it may use.
ChildRun run_child(const std::vector<std::string>& args, bool one_core) {
    std::vector<std::string> argv;
    if (one_core) argv = {"/usr/bin/taskset", "-c", std::to_string(bench::one_core())};
    argv.push_back(fs::read_symlink("/proc/self/exe").string());
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    int fds[2];
    ChildRun run;
    if (::pipe(fds) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) run.output.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    if (spawned != 0) return run;
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    run.peak_bytes = static_cast<double>(usage.ru_maxrss) * 1024.0;
    const std::size_t at = run.output.rfind("RESULT ");
    if (at != std::string::npos)
        run.result =
            nlohmann::json::parse(run.output.substr(at + 7, run.output.find('\n', at) - at - 7), nullptr, false);
    return run;
}

void BM_OpenLargeTask(benchmark::State& state) {
    const auto rows = static_cast<std::size_t>(state.range(0));
    const bool one_core = state.range(1) != 0;
    const std::size_t csv_bytes = bench::large_task_fixture(rows);
    ChildRun run;
    for (auto _ : state) {
        run = run_child({"--measure=open", "--dir=" + fixture_dir().string(), "--rows=" + std::to_string(rows)},
                        one_core);
    }
    const nlohmann::json& r = run.result;
    if (!r.is_object() || !r.value("opened", false)) return state.SkipWithError(("open failed: " + run.output).c_str());
    const double baseline = r["baseline_bytes"].get<double>();
    const double csv = static_cast<double>(csv_bytes);
    state.counters["csv_MB"] = csv / 1e6;
    state.counters["open_s"] = r["open_s"].get<double>();
    state.counters["open_frame_ms"] = 1000 * r["longest_open_frame_s"].get<double>();
    // The opening's peak, and the whole run's (leaving included) as the kernel kept it.
    state.counters["open_peak_x"] = (r["open_peak_bytes"].get<double>() - baseline) / csv;
    state.counters["peak_x"] = (run.peak_bytes - baseline) / csv;
    state.counters["opened_x"] = (r["open_rss_bytes"].get<double>() - baseline) / csv;
    state.counters["autosave_ms"] = 1000 * r["autosave_frame_s"].get<double>();
    state.counters["leave_ms"] = 1000 * r["leave_frame_s"].get<double>();
    state.counters["left_MB"] = (r["left_rss_bytes"].get<double>() - baseline) / 1e6;
    if (r.value("reopened", false)) {
        state.counters["reopen_frame_ms"] = 1000 * r["longest_reopen_frame_s"].get<double>();
        state.counters["reopen_peak_x"] = (r["reopen_peak_bytes"].get<double>() - baseline) / csv;
        state.counters["reopened_x"] = (r["reopen_rss_bytes"].get<double>() - baseline) / csv;
    }
    state.counters["leave_wrote"] = r.value("leave_unchanged_wrote", true) ? 1 : 0;
    if (r.contains("edit_longest_frame_s")) {
        state.counters["edit_frame_ms"] = 1000 * r["edit_longest_frame_s"].get<double>();
        state.counters["edit_write_cpu_s"] = r["edit_write_cpu_s"].get<double>();
        state.counters["edit_writes"] = r["edit_writes"].get<double>();
        state.counters["edit_written_s"] = r["edit_written_s"].get<double>();
        state.counters["edit_peak_x"] = (r["edit_peak_bytes"].get<double>() - baseline) / csv;
        state.counters["edit_autosave_ms"] = 1000 * r["edit_autosave_frame_s"].get<double>();
        state.counters["leave_edited_ms"] = 1000 * r["leave_edited_frame_s"].get<double>();
        state.counters["after_leave_edited_ms"] = 1000 * r["leave_edited_longest_frame_s"].get<double>();
        state.counters["left_edited_MB"] = (r["left_edited_rss_bytes"].get<double>() - baseline) / 1e6;
        state.counters["left_edited_trim_MB"] = (r["left_edited_trimmed_rss_bytes"].get<double>() - baseline) / 1e6;
        state.counters["close_put_back_ms"] = 1000 * r["close_put_back_s"].get<double>();
        state.counters["close_writes_ms"] = 1000 * r["close_writes_s"].get<double>();
        state.counters["close_save_ms"] = 1000 * r["close_settings_save_s"].get<double>();
        state.counters["settings_MB"] = r["close_settings_bytes"].get<double>() / 1e6;
        state.counters["close_ms"] = 1000 * r["close_frame_s"].get<double>();
        state.counters["leave_edited_call_ms"] = 1000 * r["leave_edited_call_s"].get<double>();
    }
}
BENCHMARK(BM_OpenLargeTask)
    ->ArgNames({"rows", "one_core"})
    ->Args({100000, 1})
    ->Args({100000, 0})
    ->Args({1000000, 1})
    ->Args({1000000, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void BM_LoadTaskFromOracle(benchmark::State& state) {
    const auto mb = static_cast<std::size_t>(state.range(0));
    const bool narrow = state.range(1) != 0;
    const bool one_core = state.range(2) != 0;
    const std::size_t csv_bytes = bench::load_package_fixture(mb, narrow);
    ChildRun run;
    for (auto _ : state) {
        run = run_child({"--measure=load", "--dir=" + fixture_dir().string(), "--mb=" + std::to_string(mb),
                         narrow ? "--narrow" : "--dense"},
                        one_core);
    }
    const nlohmann::json& r = run.result;
    if (!r.is_object() || !r.value("loaded", false)) return state.SkipWithError(("load failed: " + run.output).c_str());
    const double baseline = r["baseline_bytes"].get<double>();
    const double csv = static_cast<double>(csv_bytes);
    state.counters["csv_MB"] = csv / 1e6;
    state.counters["load_s"] = r["load_s"].get<double>();
    state.counters["load_frame_ms"] = 1000 * r["longest_load_frame_s"].get<double>();
    state.counters["peak_x"] = (run.peak_bytes - baseline) / csv;
    state.counters["held_x"] = (r["held_rss_bytes"].get<double>() - baseline) / csv;
}
BENCHMARK(BM_LoadTaskFromOracle)->Apply(bench::load_args);

}  // namespace
}  // namespace tolvane

int main(int argc, char** argv) {
    // The heap as the program sets it up, so that the measures see what ships.
    tolvane::platform::configure_heap();
    std::string measure, dir;
    std::size_t rows = 0, mb = 0;
    bool narrow = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--measure="))
            measure = arg.substr(10);
        else if (arg.starts_with("--dir="))
            dir = arg.substr(6);
        else if (arg.starts_with("--rows="))
            rows = std::stoull(std::string(arg.substr(7)));
        else if (arg.starts_with("--mb="))
            mb = std::stoull(std::string(arg.substr(5)));
        else if (arg == "--narrow")
            narrow = true;
    }
    if (measure == "open") return tolvane::measure_open(dir, rows);
    if (measure == "load") return tolvane::measure_load(dir, mb, narrow);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
