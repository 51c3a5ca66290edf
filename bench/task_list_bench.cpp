// The task list of a project of 2,000 tasks, headless: one whole frame of the panel (filters,
// action bar with its counts, header, the rows in view, the frame's draw lists) must cost under
// 4 ms of CPU on one core. Filtering and sorting run only when their inputs change; the second
// measure shows what such a rebuild costs when it does happen.
//   taskset -c 0 build-bench/bench/task_list_bench     one core
//   build-bench/bench/task_list_bench                  all cores
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include <imgui.h>

#include "app/task_list_actions.h"
#include "settings/credential_store.h"
#include "state/app.h"
#include "ui/fonts.h"
#include "ui/project_editor/task_list.h"
#include "ui/style.h"

namespace {

using namespace tolvane;

Project big_project() {
    Project p;
    p.id = 1;
    p.name = "Bench";
    p.dest_connection_id = 2;
    for (int m = 0; m < 20; ++m) p.offerings.push_back(Offering{"MOD" + std::to_string(m), "Module " + std::to_string(m), {}, "Y", {}});
    for (int i = 0; i < 2000; ++i) {
        TaskState t;
        t.task_code = "TASK_" + std::to_string(i);
        t.task_name = (i % 3 ? "Manage " : "Define ") + std::string("setup item ") + std::to_string((i * 7919) % 2000);
        if (i % 17) t.module = "MOD" + std::to_string(i % 20);
        t.hidden = i % 23 == 0;
        t.has_csv_data = i % 2 == 0;
        t.has_transcoded_data = i % 4 == 0;
        t.selected = i % 5 == 0;
        switch (i % 4) {
        case 0: t.load_status = LoadStatus::loaded(); t.loaded_at = "2026-12-01 10:00:00"; break;
        case 1: t.load_status = LoadStatus::failed("HTTP 500"); break;
        case 2: t.load_status = LoadStatus::loading(); break;
        default: break;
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

    Bench() {
        std::filesystem::create_directories(dir);
        auto runtime = std::make_shared<tasks::Runtime>(tasks::Runtime::Options{.worker_threads = 1, .blocking_threads = 1, .clock = {}, .sleeper = {}});
        app = std::make_unique<App>(SettingsManager{dir / "settings.json", AppSettings{}}, runtime,
                                    derive_credential_key("bench"), I18n(), std::make_shared<log::LogLines>());
        app->projects.push_back(big_project());
        app->open_project = 1;
        app->project_view = ProjectView::Tasks;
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

void BM_TaskListFrame(benchmark::State& state) {
    Bench b;
    b.app->project_view = ProjectView::Tasks;
    b.app->find_project(1)->show_hidden_tasks = true;
    b.frame();  // builds the rows once
    for (auto _ : state) b.frame();
    state.counters["listed"] = static_cast<double>(b.app->task_list_visible_count);
}
BENCHMARK(BM_TaskListFrame)->Unit(benchmark::kMillisecond);

// A frame whose name filter changed: the one frame that rebuilds, sorts and filters.
void BM_TaskListFrameAfterFilterChange(benchmark::State& state) {
    Bench b;
    b.frame();
    bool flip = false;
    for (auto _ : state) {
        b.app->task_name_filter = flip ? "setup" : "item";
        flip = !flip;
        b.frame();
    }
}
BENCHMARK(BM_TaskListFrameAfterFilterChange)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
