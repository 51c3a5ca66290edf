// Peak memory of one task load, from the first byte of the download to the rows in the records:
// a fresh process serves an Oracle package from disk on a loopback port, runs the task's load job
// (export, poll, download, unpack, store, read back) and then puts the rows into the task record as
// the frame does. Its peak resident size above what it held before the load is compared with the
// package's unpacked CSV size.
// Counters: csv_mb (unpacked CSV), peak_mb (peak RSS growth), ratio = peak / csv (target: <= 3).
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "export_server.h"
#include "platform/files/memory_advice.h"
#include "project/records/mapping_sets.h"
#include "project/storage/task_reload.h"
#include "project/storage/zip/zip_writer.h"
#include "tasks/orchestrator/data_load.h"
#include "table_fixture.h"
#include "tasks/runtime/runtime.h"

extern char** environ;

namespace {

using namespace tolvane;
namespace fs = std::filesystem;

constexpr std::size_t kObjects = 20;

// Writes the package once per size; gives its path and the unpacked CSV size.
std::pair<fs::path, std::size_t> package_file(std::size_t total) {
    const fs::path path = fs::temp_directory_path() / ("tolvane_load_bench_" + std::to_string(total >> 20) + ".zip");
    std::vector<std::string> csvs;
    std::size_t csv_bytes = 0;
    for (std::size_t i = 0; i < kObjects; ++i) {
        csvs.push_back(bench::narrow_csv_text(total / kObjects, static_cast<unsigned>(i)));
        csv_bytes += csvs.back().size();
    }
    if (!fs::exists(path)) {
        std::vector<ByteString> contents;
        std::vector<zip::ZipWriteEntry> entries;
        contents.reserve(kObjects + 1);
        for (std::size_t i = 0; i < kObjects; ++i) {
            contents.emplace_back(csvs[i].begin(), csvs[i].end());
            csvs[i] = std::string();
        }
        const std::string meta = "<?xml version=\"1.0\"?><CsvPackage><TaskCode>BENCH</TaskCode></CsvPackage>";
        contents.emplace_back(meta.begin(), meta.end());
        for (std::size_t i = 0; i < kObjects; ++i)
            entries.push_back(zip::ZipWriteEntry{"BO_" + std::to_string(i) + ".csv", contents[i]});
        entries.push_back(zip::ZipWriteEntry{"ASM_SETUP_CSV_METADATA.xml", contents.back()});
        auto written = zip::write_archive(entries, {});
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(written.bytes.data()),
                   static_cast<std::streamsize>(written.bytes.size()));
    }
    return {path, csv_bytes};
}

std::size_t status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(in, line)) {
        if (line.compare(0, n, field) == 0) return std::stoul(line.substr(n + 1));
    }
    return 0;
}

// The measured process: prints "<baseline bytes> <peak bytes> <error>".
int measure(const fs::path& package) {
    httplib::Server server;
    bench::serve_export_package(server, "BENCH", package);
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });

    const fs::path folder = fs::temp_directory_path() / ("tolvane_load_bench_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    tasks::TaskLoadInputs in;
    in.task_code = "BENCH";
    in.credentials = ConnectionCredentials{"http://127.0.0.1:" + std::to_string(port) + "/", "u", "p"};
    in.folder = folder.string();
    in.client = http::Client::build({});
    in.sleeper = std::make_shared<tasks::FakeSleeper>(std::make_shared<tasks::FakeClock>());
    tasks::LoadShared shared{std::make_shared<tasks::LoadBatch>(1),  std::make_shared<tasks::TaskExportRecords>(),
                             std::make_shared<tasks::JobProgress>(), std::make_shared<tasks::CancelFlag>(),
                             std::make_shared<tasks::Generations>(), std::make_shared<std::mutex>()};
    in.ticket = shared.generations->begin(tasks::task_folder_key(in.folder, in.task_code));

    const std::size_t baseline = status_kib("VmRSS:") * 1024;
    std::string error;
    std::size_t job_peak = 0, job_left = 0, held = 0;
    {
        // On a thread of its own, as on the runtime's workers: what its heap keeps counts too.
        std::thread([&] { tasks::task_load_job(in, shared, {}); }).join();
        job_peak = status_kib("VmHWM:") * 1024;
        job_left = status_kib("VmRSS:") * 1024;
        auto outcome = shared.batch->take_next();
        if (!outcome || !outcome->outcome) {
            error = outcome ? outcome->outcome.error() : "no outcome";
        } else {
            // The job read the stored files back; the frame swaps them into the task.
            TaskState task;
            task.task_code = "BENCH";
            if (outcome->business_objects) take_task_business_objects(task, std::move(*outcome->business_objects));
            if (task.business_objects.empty()) error = "nothing read back";
            held = status_kib("VmRSS:") * 1024;  // the task's rows, as the records keep them
        }
    }
    const std::size_t peak = status_kib("VmHWM:") * 1024;
    server.stop();
    serving.join();
    fs::remove_all(folder);
    std::fprintf(stderr, "job peak %zu MB, left after job %zu MB, load peak %zu MB, held %zu MB (above baseline)\n",
                 (job_peak - baseline) >> 20, (job_left - baseline) >> 20, (peak - baseline) >> 20,
                 (held - baseline) >> 20);
    std::printf("%zu %zu %s\n", baseline, peak, error.c_str());
    return error.empty() ? 0 : 1;
}

void BM_TaskLoadPeakMemory(benchmark::State& state) {
    const auto [path, csv_bytes] = package_file(static_cast<std::size_t>(state.range(0)) << 20);
    double peak_growth = 0;
    for (auto _ : state) {
        // A fresh process per measure: nothing freed earlier can hide in its heap.
        int fds[2];
        if (::pipe(fds) != 0) return state.SkipWithError("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::string self = fs::read_symlink("/proc/self/exe").string();
        std::string arg = "--measure=" + path.string();
        char* argv[] = {self.data(), arg.data(), nullptr};
        pid_t pid = 0;
        const int spawned = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        std::string out;
        char buf[512];
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
        ::close(fds[0]);
        int status = 0;
        if (spawned == 0) ::waitpid(pid, &status, 0);
        std::size_t baseline = 0, peak = 0;
        char error[400] = {0};
        if (spawned != 0 || std::sscanf(out.c_str(), "%zu %zu %399[^\n]", &baseline, &peak, error) < 2 ||
            error[0] != '\0')
            return state.SkipWithError(("measure failed: " + out).c_str());
        peak_growth = static_cast<double>(peak - baseline);
    }
    state.counters["csv_mb"] = static_cast<double>(csv_bytes) / (1 << 20);
    state.counters["peak_mb"] = peak_growth / (1 << 20);
    state.counters["ratio"] = peak_growth / static_cast<double>(csv_bytes);
}
BENCHMARK(BM_TaskLoadPeakMemory)->Arg(100)->Arg(400)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // The heap as the program sets it up, so that the measure sees what ships.
    tolvane::platform::configure_heap();
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--measure=", 10) == 0) return measure(argv[i] + 10);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
