#pragma once
// Each measure runs in a fresh child process (so its peak memory is its own); the child prints
// one "RESULT {json}" line and the parent reads it back.
#include <sys/resource.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::bench {

inline double peak_rss_bytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

// The child's side: runs `measure` once as a Google Benchmark named `name`, then prints what it
// wrote into the result, with the process's peak memory.
inline int run_measure_once(const std::string& name, int argc, char** argv,
                            const std::function<void(nlohmann::json&)>& measure) {
    nlohmann::json out;
    benchmark::RegisterBenchmark(name.c_str(),
                                 [&](benchmark::State& state) {
                                     for (auto _ : state) measure(out);
                                     state.counters["peak_MB"] = peak_rss_bytes() / 1e6;
                                 })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    out["peak_bytes"] = peak_rss_bytes();
    std::printf("RESULT %s\n", out.dump().c_str());
    return 0;
}

// The parent's side: the standard output of a shell command it built itself.
inline std::string run_command(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    pclose(pipe);
    return output;
}

// The child's RESULT line, or null when it printed none.
inline nlohmann::json result_of(const std::string& output) {
    const std::size_t at = output.rfind("RESULT ");
    if (at == std::string::npos) return nlohmann::json();
    return nlohmann::json::parse(output.substr(at + 7, output.find('\n', at) - at - 7), nullptr, false);
}

// The fastest of `runs` results of `run` that name their "seconds" (with the rest of what that
// run measured); null when none did.
template <class Run>
nlohmann::json best_of(int runs, Run&& run) {
    nlohmann::json best;
    for (int i = 0; i < runs; ++i) {
        nlohmann::json json = run();
        if (!json.is_object() || !json.contains("seconds")) continue;
        if (!best.is_object() || json["seconds"].get<double>() < best["seconds"].get<double>()) best = std::move(json);
    }
    return best;
}

// The main of a benchmark whose measures run in children: started with --measure=NAME (and
// --dir=FOLDER) it is a child and runs `child(name, dir, argc, argv)`, Google Benchmark seeing
// only its own flags; otherwise it is the parent and runs `parent()`.
template <class Child, class Parent>
int child_measure_main(int argc, char** argv, Child&& child, Parent&& parent) {
    std::string measure;
    std::string dir;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--measure=")) measure = arg.substr(10);
        if (arg.starts_with("--dir=")) dir = arg.substr(6);
    }
    if (measure.empty()) return parent();
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!arg.starts_with("--measure=") && !arg.starts_with("--dir=")) rest.push_back(argv[i]);
    }
    return child(measure, dir, static_cast<int>(rest.size()), rest.data());
}

}  // namespace tolvane::bench
