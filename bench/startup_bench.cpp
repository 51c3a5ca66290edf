// Start-up with a large settings file: 200 projects of 500 tasks each (115 MB as the program
// writes it), and of 200 tasks each (45 MB); every project with an export folder, one task in ten
// with its CSV on disk. Measures the way to the first frame
// without a window: reading and parsing the file, then building the App (projects restored, the
// start-up actions chosen), and a save of the same state.
//
// Target: the App built and ready within 1.5 s. One fresh process per run:
//   taskset -c 0 startup_bench
// The summary also checks that a save writes the file the settings record would give.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>

#include <unistd.h>

#include "i18n/i18n.h"
#include "logger/logger.h"
#include "settings/app_settings.h"
#include "settings/credential_store.h"
#include "settings/manager.h"
#include "state/app.h"
#include "tasks/runtime/runtime.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

constexpr int kProjects = 200;

struct Setup {
    fs::path folder;
    fs::path settings_path;
    std::size_t bytes = 0;
    std::string expected;  // the file as the settings record gives it

    ~Setup() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

AppSettings make_settings(const fs::path& data, int tasks_per_project) {
    std::mt19937 rng(7);
    AppSettings s;
    s.connections.resize(2);
    for (std::uint32_t c = 0; c < 2; ++c) {
        s.connections[c].id = c + 1;
        s.connections[c].name = c == 0 ? "Source" : "Target";
        s.connections[c].url = "https://erp-" + std::to_string(c) + ".example.com";
    }
    s.connection_id_counter = 3;
    const char* modules[] = {"GL", "AP", "AR", "FA", "CM", "PO"};
    for (int p = 0; p < kProjects; ++p) {
        Project project;
        project.id = static_cast<std::uint32_t>(p + 1);
        project.name = "Rollout " + std::to_string(p + 1);
        project.source_connection_id = 1;
        project.dest_connection_id = 2;
        project.created_at = "2026-03-04 05:06:07";
        project.updated_at = "2026-03-05 05:06:07";
        project.export_folder = (data / ("project_" + std::to_string(p + 1))).string();
        for (std::uint32_t m = 0; m < 2; ++m) {
            MappingSet set{project.id * 10 + m, "Set " + std::to_string(m + 1), {}};
            for (std::uint32_t r = 0; r < 10; ++r) {
                TranscoRule rule;
                rule.id = project.id * 100 + m * 10 + r;
                rule.priority = r + 1;
                rule.find = "US" + std::to_string(r);
                rule.replace = "FR" + std::to_string(r);
                set.rules.push_back(std::move(rule));
            }
            project.mapping_sets.push_back(std::move(set));
        }
        for (int t = 0; t < tasks_per_project; ++t) {
            TaskState task;
            task.task_code = "TASK_" + std::to_string(p) + "_" + std::to_string(t);
            task.task_name = "Manage Setup Item " + std::to_string(rng() % 100000);
            task.selected = t % 3 == 0;
            task.export_date = "2026-03-06 07:08:09";
            task.module = modules[t % 6];
            task.functional_area_code = "FA_" + std::to_string(t % 40);
            task.sequence = static_cast<std::uint32_t>(t);
            task.source_env_url = "https://erp-0.example.com";
            task.has_csv_data = t % 10 == 0;
            if (t % 10 == 0) {
                task.load_status = LoadStatus::loaded();
                task.loaded_at = "2026-03-06 07:10:00";
                task.column_widths = std::vector<float>(8, 120.0f);
            }
            project.task_states.push_back(std::move(task));
        }
        s.projects.push_back(std::move(project));
    }
    s.project_id_counter = kProjects + 1;
    // Above every id in use, so that start-up raises none of them.
    s.mapping_set_id_counter = 10 * kProjects + 10;
    s.mapping_rule_id_counter = 100 * kProjects + 100;
    return s;
}

// One settings file per size, made once per process.
const Setup& setup(int tasks_per_project) {
    static std::map<int, std::unique_ptr<Setup>> made;
    std::unique_ptr<Setup>& slot = made[tasks_per_project];
    if (slot) return *slot;
    slot = [&] {
        auto made_one = std::make_unique<Setup>();
        Setup& s = *made_one;
        s.folder = fs::temp_directory_path() /
                   ("tolvane_startup_bench_" + std::to_string(getpid()) + "_" + std::to_string(tasks_per_project));
        fs::create_directories(s.folder);
        s.settings_path = s.folder / "Tolvane_settings.json";
        AppSettings settings = make_settings(s.folder / "data", tasks_per_project);
        // One task in ten has its CSV on disk.
        for (const Project& p : settings.projects) {
            for (const TaskState& t : p.task_states) {
                if (!t.has_csv_data) continue;
                const fs::path dir = fs::path(*p.export_folder) / t.task_code;
                fs::create_directories(dir);
                std::ofstream(dir / "BO_MAIN.csv") << "A,B\n1,2\n";
            }
        }
        s.expected = app_settings_to_json(settings);
        s.bytes = s.expected.size();
        std::ofstream(s.settings_path, std::ios::binary) << s.expected;
        return made_one;
    }();
    return *slot;
}

std::shared_ptr<log::LogLines> log_lines() {
    static const auto lines = std::make_shared<log::LogLines>();
    return lines;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Figures {
    double load = 0, app = 0, first_frame = 0, save = 0, parse = 0;
    bool same_file = false;
    std::size_t bytes = 0;
};
std::map<int, Figures>& all_figures() {
    static std::map<int, Figures> f;
    return f;
}

void BM_StartupToFirstFrame(benchmark::State& state) {
    const int tasks_per_project = static_cast<int>(state.range(0));
    const Setup& s = setup(tasks_per_project);
    Figures& figures = all_figures()[tasks_per_project];
    figures.bytes = s.bytes;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto loaded = load_settings(s.settings_path);
        if (!loaded) {
            state.SkipWithError("settings did not load");
            return;
        }
        const double load = seconds_since(start);
        auto runtime = std::make_shared<tasks::Runtime>();  // as the program starts it
        auto app = std::make_unique<App>(std::move(loaded->manager), runtime, derive_credential_key("bench-machine"),
                                         I18n(), log_lines());
        app->tick();
        const double total = seconds_since(start);
        state.SetIterationTime(total);
        figures.load = load;
        figures.app = total - load;
        figures.first_frame = total;

        // A save of the unchanged state writes what the settings record gives (startup repairs
        // aside: the tasks on disk were already marked loaded).
        state.PauseTiming();
        // The parse alone, on the bytes already in memory.
        {
            const auto parse_start = std::chrono::steady_clock::now();
            auto parsed = deserialize_app_settings(s.expected, json::InputKind::Text);
            figures.parse = seconds_since(parse_start);
            if (!parsed) state.SkipWithError("settings did not parse");
        }
        const auto save_start = std::chrono::steady_clock::now();
        auto saved = app->save_settings_now();
        figures.save = seconds_since(save_start);
        std::ifstream in(s.settings_path, std::ios::binary);
        const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        figures.same_file = saved && written == s.expected;
        std::ofstream(s.settings_path, std::ios::binary) << s.expected;
        app.reset();
        state.ResumeTiming();
    }
    state.counters["settings_MB"] = static_cast<double>(s.bytes) / 1e6;
    state.counters["load_s"] = figures.load;
    state.counters["app_s"] = figures.app;
    state.counters["save_s"] = figures.save;
    state.counters["parse_s"] = figures.parse;
}
BENCHMARK(BM_StartupToFirstFrame)->Arg(500)->Arg(200)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvane

int main(int argc, char** argv) {
    // The logger as the program installs it (its lines go to standard error too).
    tolvane::log::install_logger(std::make_shared<tolvane::log::MemoryLogger>(tolvane::log_lines()));
    tolvane::log::set_max_level(tolvane::log::Level::Info);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& [tasks, f] : tolvane::all_figures()) {
        std::printf("\n== start-up, %.1f MB settings file, %d projects x %d tasks\n",
                    static_cast<double>(f.bytes) / 1e6, tolvane::kProjects, tasks);
        std::printf("read+parse %.0f ms, App built %.0f ms: first frame %.0f ms (target <= 1500 ms): %s\n",
                    1000 * f.load, 1000 * f.app, 1000 * f.first_frame, f.first_frame <= 1.5 ? "met" : "NOT met");
        std::printf("(parse alone %.0f ms) save %.0f ms, file %s\n", 1000 * f.parse, 1000 * f.save,
                    f.same_file ? "as the settings record gives it" : "DIFFERENT");
    }
    return 0;
}
