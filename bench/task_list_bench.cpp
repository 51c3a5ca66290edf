// The task list of a project of 2,000 and of 10,000 tasks, headless: one whole frame of the panel
// (filters, action bar with its counts, header, the rows in view, the frame's draw lists) must
// cost under 4 ms of CPU on one core, also while the user types into the name filter. Sorting
// runs only when the tasks change; the rows for a new filter text are built a share per frame.
// The measures: a frame with nothing changed; a frame whose name filter changed (typing, a key
// every frame); the worst frame of a filter change followed until its rows are whole.
//   taskset -c 0 build-bench/bench/task_list_bench     one core
//   build-bench/bench/task_list_bench                  all cores
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>

#include <imgui.h>

#include "app/projects/task_list_actions.h"
#include "settings/credential_store.h"
#include "state/app.h"
#include "ui/fonts.h"
#include "ui/project_editor/task_list.h"
#include "ui/style.h"

namespace {

using namespace tolvane;

Project big_project(int task_count) {
    Project p;
    p.id = 1;
    p.name = "Bench";
    p.dest_connection_id = 2;
    for (int m = 0; m < 20; ++m)
        p.offerings.push_back(Offering{"MOD" + std::to_string(m), "Module " + std::to_string(m), {}, "Y", {}});
    for (int i = 0; i < task_count; ++i) {
        TaskState t;
        t.task_code = "TASK_" + std::to_string(i);
        t.task_name =
            (i % 3 ? "Manage " : "Define ") + std::string("setup item ") + std::to_string((i * 7919) % task_count);
        if (i % 17) t.module = "MOD" + std::to_string(i % 20);
        t.hidden = i % 23 == 0;
        t.has_csv_data = i % 2 == 0;
        t.has_transcoded_data = i % 4 == 0;
        t.selected = i % 5 == 0;
        switch (i % 4) {
            case 0:
                t.load_status = LoadStatus::loaded();
                t.loaded_at = "2026-12-01 10:00:00";
                break;
            case 1:
                t.load_status = LoadStatus::failed("HTTP 500");
                break;
            case 2:
                t.load_status = LoadStatus::loading();
                break;
            default:
                break;
        }
        t.source_env_url = "https://dev-fa.example.com";
        if (i % 6 == 0) {
            t.import_status = ImportStatus::imported();
            t.import_date = "2026-12-02 11:00:00";
        }
        if (i % 11 == 0) p.setup_doc_tasks.insert(t.task_code);
        p.task_states.push_back(std::move(t));
    }
    return p;
}

struct Bench {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "tolvane_task_list_bench";
    std::unique_ptr<App> app;
    ImGuiContext* context = nullptr;

    explicit Bench(int task_count) {
        std::filesystem::create_directories(dir);
        auto runtime = std::make_shared<tasks::Runtime>(
            tasks::Runtime::Options{.worker_threads = 1, .blocking_threads = 1, .clock = {}, .sleeper = {}});
        app = std::make_unique<App>(SettingsManager{dir / "settings.json", AppSettings{}}, runtime,
                                    derive_credential_key("bench"), I18n(), std::make_shared<log::LogLines>());
        app->projects.push_back(big_project(task_count));
        app->views.open_project = 1;
        app->views.project_view = ProjectView::Tasks;
        context = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1440, 900);
        io.DeltaTime = 1.0f / 60.0f;
        ui::install_fonts(io, 1.0f);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
    }
    ~Bench() {
        ImGui::DestroyContext(context);
        app->runtime->shutdown();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    void frame() {
        ui::apply_style(*app);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("##bench", nullptr, ImGuiWindowFlags_NoDecoration);
        ui::show_task_list(*app);
        ImGui::End();
        ImGui::Render();
    }
};

double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void BM_TaskListFrame(benchmark::State& state) {
    Bench b(static_cast<int>(state.range(0)));
    b.app->views.project_view = ProjectView::Tasks;
    b.app->find_project(1)->show_hidden_tasks = true;
    b.frame();  // builds the rows once
    for (auto _ : state) b.frame();
    state.counters["listed"] = static_cast<double>(b.app->views.task_list.task_list_visible_count);
}
BENCHMARK(BM_TaskListFrame)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Typing: each frame's name filter differs from the last frame's, as with a key every frame.
void BM_TaskListFrameWhileTyping(benchmark::State& state) {
    Bench b(static_cast<int>(state.range(0)));
    b.frame();
    static const char* const kTyped[] = {"s",       "se",       "set",       "setu",       "setup",     "setup ",
                                         "setup i", "setup it", "setup ite", "setup item", "setup ite", "setup it",
                                         "setup i", "setup ",   "setup",     "setu",       "set",       "se"};
    std::size_t key = 0;
    for (auto _ : state) {
        b.app->views.task_list.task_name_filter = kTyped[key++ % std::size(kTyped)];
        b.frame();
    }
}
BENCHMARK(BM_TaskListFrameWhileTyping)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);

// One filter change followed frame by frame until its rows are on screen: the frames it took and
// the worst frame's CPU time (the target: under 4 ms).
void BM_TaskListFilterChangeUntilShown(benchmark::State& state) {
    Bench b(static_cast<int>(state.range(0)));
    b.frame();
    bool flip = false;
    double worst = 0;
    double frames = 0;
    std::size_t changes = 0;
    for (auto _ : state) {
        b.app->views.task_list.task_name_filter = flip ? "setup" : "item";
        flip = !flip;
        const auto* before = b.app->views.task_list.task_list_cache.get();
        do {
            const double start = thread_cpu_ms();
            b.frame();
            worst = std::max(worst, thread_cpu_ms() - start);
            ++frames;
        } while (b.app->views.task_list.task_list_cache.get() == before);
        ++changes;
    }
    state.counters["worst_frame_ms"] = worst;
    state.counters["frames_per_change"] = frames / static_cast<double>(std::max<std::size_t>(1, changes));
}
BENCHMARK(BM_TaskListFilterChangeUntilShown)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The sort of the tasks, which runs when the tasks change (not while typing).
void BM_TaskListIndexBuild(benchmark::State& state) {
    const Project p = big_project(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(app::build_task_list_index(p));
}
BENCHMARK(BM_TaskListIndexBuild)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
