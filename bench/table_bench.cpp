// Memory and speed of the table store on a dense and a sparse business object, each measure in
// a fresh process (so that peak memory is the measure's own), on one core (bench::one_core) and on
// all cores. Python's csv module runs the same way for the parse comparison.
//
// Run without arguments: writes the fixtures into a temporary folder, runs every measure as a
// child process of this program and prints the summary against the targets:
//   load   a task from disk (raw bytes, raw rows, working rows): peak <= 3x the CSV size;
//   map    three mapping sets of 300 rules on the dense table: peak <= 4x the CSV size;
//   plain  mapping at least 10x faster than the plain rule loop on one core, results equal;
//   parse  CSV file to rows at least 5x faster than Python's csv module on one core.
// A child runs one measure: --measure=NAME --dir=FOLDER, and prints one "RESULT {json}" line.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "clocks.h"
#include "cores.h"
#include "project/records/mapping_sets.h"
#include "project/storage/storage.h"
#include "project/storage/task_reload.h"
#include "project/transco/csv_dialect.h"
#include "project/transco/transcoding.h"
#include "support/reference_transcoder.h"
#include "child_measure.h"
#include "table_fixture.h"

namespace fs = std::filesystem;

namespace tolvane {
namespace {

using bench::best_of;
using bench::now_seconds;
using bench::process_cpu_seconds;

using bench::peak_rss_bytes;
using bench::result_of;
using bench::run_command;

// Size of the slice that measure_plain cuts from the dense table. That measure accepts exactly
// this many parsed rows, so the value has to stay within the row count of the dense fixture.
constexpr std::size_t kPlainRows = 10000;
// A task code doubles as the name of the task's folder, so csv_path and the task_code set in
// measure_load both take it from these constants. If they differed, the reload would look for a
// folder that was not written.
constexpr const char* kDenseTask = "TASK_DENSE";
constexpr const char* kSparseTask = "TASK_SPARSE";

// Holds the fixture layout in one place, for example dir/project/TASK_DENSE/DENSE_BO.csv.
// write_fixtures writes to this path and the measures read from it, while measure_load hands
// dir/project to the reload as its root, so the project level must stay in step with that call.
fs::path csv_path(const fs::path& dir, bool dense) {
    return dir / "project" / (dense ? kDenseTask : kSparseTask) / (dense ? "DENSE_BO.csv" : "SPARSE_BO.csv");
}

// Ends the process with status 2 when the file cannot be read, so callers need no check. The bytes
// are moved out of the optional because a second copy of a fixture would count towards the peak
// memory of the measure.
ByteString file_bytes(const fs::path& path) {
    auto bytes = read_file_bytes(path);
    if (!bytes) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(2);
    }
    return std::move(*bytes);
}

// --- child measures: each fills `out` ---

using Measure = std::function<void(const fs::path&, nlohmann::json&)>;

// Times the read from disk together with the parse, since both happen inside read_csv_table_at.
// Wall and CPU time are both taken before the result is checked, and a failed parse ends the child
// with status 3.
void measure_parse(const fs::path& dir, nlohmann::json& out, bool dense) {
    const double start = now_seconds();
    const double cpu = process_cpu_seconds();
    auto table = read_csv_table_at(csv_path(dir, dense));
    out["seconds"] = now_seconds() - start;
    out["cpu_seconds"] = process_cpu_seconds() - cpu;
    if (!table) std::exit(3);
    out["rows"] = table->csv_rows.size();
    benchmark::DoNotOptimize(table);
}

// The mapping sets and their selection are built before the clocks start, so their cost stays out
// of the load time. The task begins with nothing but its code, and the reload fills in the rest
// from the folder of that name.
void measure_load(const fs::path& dir, nlohmann::json& out, bool dense) {
    TaskState task;
    task.task_code = dense ? kDenseTask : kSparseTask;
    const MappingSetSelection selection(bench::mapping_sets(), task);
    const double start = now_seconds();
    const double cpu = process_cpu_seconds();
    const Status loaded = reload_task_from_disk(task, dir / "project", selection);
    out["seconds"] = now_seconds() - start;
    out["cpu_seconds"] = process_cpu_seconds() - cpu;
    // A load counts only if it gave exactly one business object with rows in it. The size test has
    // to come before the access to element 0, which would be invalid on an empty list.
    if (!loaded || task.business_objects.size() != 1 || !task.business_objects[0].csv_rows) std::exit(3);
    out["rows"] = task.business_objects[0].csv_rows->size();
    benchmark::DoNotOptimize(task);
}

// Only the mapping is timed, but the peak memory belongs to the whole process and so includes
// reading and parsing the file.
void measure_map(const fs::path& dir, nlohmann::json& out) {
    std::optional<CsvTable> table;
    {
        // The raw bytes live only in this block, so they are released before the mapping starts
        // and do not sit beside the parsed and mapped tables.
        ByteString bytes = file_bytes(csv_path(dir, true));
        table = parse_csv_bytes(std::span<const std::uint8_t>(bytes));
    }
    if (!table) std::exit(3);
    const std::vector<MappingSet> sets = bench::mapping_sets();
    const double start = now_seconds();
    const double cpu = process_cpu_seconds();
    TranscodedTable mapped = apply_mapping_sets(sets, table->csv_headers, table->csv_rows);
    out["seconds"] = now_seconds() - start;
    out["cpu_seconds"] = process_cpu_seconds() - cpu;
    out["rows"] = mapped.rows.size();
    benchmark::DoNotOptimize(mapped);
}

// The first kPlainRows rows of the dense table, mapped by the engine (best of three) and by the
// plain rule loop.
void measure_plain(const fs::path& dir, nlohmann::json& out) {
    const ByteString bytes = file_bytes(csv_path(dir, true));
    std::size_t end = 0;
    // Moves end to just past the line break of the last wanted record: 10,001 line breaks for the
    // header and 10,000 rows. Counting raw line breaks works because the generated cells contain
    // none; a quoted line break would cut the slice short, which the row count check below would
    // catch.
    for (std::size_t lines = 0; end < bytes.size() && lines < kPlainRows + 1; ++end) lines += bytes[end] == '\n';
    auto table = parse_csv_bytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), end));
    if (!table || table->csv_rows.size() != kPlainRows) std::exit(3);
    const std::vector<MappingSet> sets = bench::mapping_sets();
    // Start values far above any real run, so the first pass replaces them. Wall and CPU minimums
    // are kept apart and may come from different passes.
    double best = 1e9, best_cpu = 1e9;
    for (int i = 0; i < 3; ++i) {
        const double start = now_seconds();
        const double cpu = process_cpu_seconds();
        TranscodedTable fast = apply_mapping_sets(sets, table->csv_headers, table->csv_rows);
        best = std::min(best, now_seconds() - start);
        best_cpu = std::min(best_cpu, process_cpu_seconds() - cpu);
        benchmark::DoNotOptimize(fast);
    }
    const double start = now_seconds();
    const double cpu = process_cpu_seconds();
    // The reference loop runs once, on the same sets and rows as the engine, and its result is the
    // standard that the engine's output is compared with.
    TranscodedTable plain = testing::reference_apply(sets, table->csv_headers, table->csv_rows);
    const double plain_seconds = now_seconds() - start;
    out["plain_cpu_seconds"] = process_cpu_seconds() - cpu;
    out["cpu_seconds"] = best_cpu;
    // The timed results went out of scope with their loop, so one more untimed run supplies the
    // table for the comparison.
    const TranscodedTable fast = apply_mapping_sets(sets, table->csv_headers, table->csv_rows);
    out["seconds"] = best;
    out["plain_seconds"] = plain_seconds;
    out["equal"] = fast == plain;
}

// The names here are the values of --measure and also the keys the summary looks up, so renaming
// one means changing run_parent too. The map is sorted, so the parent runs the measures by name,
// from load_dense to plain_slice, not in the order written.
const std::map<std::string, Measure>& measures() {
    static const std::map<std::string, Measure> table = {
        {"parse_dense", [](const fs::path& d, nlohmann::json& o) { measure_parse(d, o, true); }},
        {"parse_sparse", [](const fs::path& d, nlohmann::json& o) { measure_parse(d, o, false); }},
        {"load_dense", [](const fs::path& d, nlohmann::json& o) { measure_load(d, o, true); }},
        {"load_sparse", [](const fs::path& d, nlohmann::json& o) { measure_load(d, o, false); }},
        {"map_dense", measure_map},
        {"plain_slice", measure_plain},
    };
    return table;
}

// Looks the name up before anything is measured and returns 2 for an unknown one. The lambda joins
// the fixture folder to the chosen measure, so the shared runner only has to supply the JSON
// object to fill.
int run_child(const std::string& name, const fs::path& dir, int argc, char** argv) {
    auto it = measures().find(name);
    if (it == measures().end()) {
        std::fprintf(stderr, "unknown measure %s\n", name.c_str());
        return 2;
    }
    return bench::run_measure_once(name, argc, argv, [&](nlohmann::json& out) { it->second(dir, out); });
}

// --- parent ---

// Runs on a shared machine vary; each measure runs a few times in fresh processes and the
// fastest run counts (its peak memory with it).
constexpr int kRuns = 3;

// Writes a fixture only if its file is absent. In a kept folder the old file is therefore used
// again even after the generator has changed, until that file is deleted.
void write_fixtures(const fs::path& dir, std::map<std::string, double>& sizes) {
    for (bool dense : {true, false}) {
        const fs::path path = csv_path(dir, dense);
        fs::create_directories(path.parent_path());
        if (!fs::exists(path)) {
            const std::string text = bench::csv_text(dense ? bench::dense_table() : bench::sparse_table());
            // The stream is a temporary that closes at the end of this statement, so the data is
            // flushed before file_size reads the length below.
            std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
        }
        // The size on disk is the divisor of the memory ratios in the summary.
        sizes[dense ? "dense" : "sparse"] = static_cast<double>(fs::file_size(path));
    }
}

int run_parent() {
    // With TABLE_BENCH_DIR set, the fixtures stay in that folder for later runs. Otherwise the
    // folder name carries the process id, so parallel runs do not share files.
    const char* kept = std::getenv("TABLE_BENCH_DIR");
    const fs::path dir =
        kept != nullptr ? fs::path(kept) : fs::temp_directory_path() / fmt::format("table_bench_{}", getpid());
    std::map<std::string, double> sizes;
    write_fixtures(dir, sizes);
    // The resolved path of the running program, so that the children are this same binary whatever
    // the current folder or PATH.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::printf("dense CSV %.1f MB, sparse CSV %.1f MB\n", sizes["dense"] / 1e6, sizes["sparse"] / 1e6);

    // results[measure][cores]
    std::map<std::string, std::map<std::string, nlohmann::json>> results;
    // Each label goes with a command prefix: taskset pins the child to one core, and an empty
    // prefix leaves all of them available. The label is also the second key of results, and the
    // summary compares it with "one core" to decide where a speed target applies.
    const std::vector<std::pair<std::string, std::string>> cores = {
        {"one core", fmt::format("taskset -c {} ", bench::one_core())}, {"all cores", ""}};
    for (const auto& [name, measure] : measures()) {
        for (const auto& [label, prefix] : cores) {
            // Error output is merged into the captured text, from which result_of takes the
            // child's result.
            const std::string command =
                fmt::format("{}'{}' --measure={} --dir='{}' 2>&1", prefix, self, name, dir.string());
            results[name][label] = best_of(kRuns, [&] { return result_of(run_command(command)); });
            std::printf("%-13s %-9s %s\n", name.c_str(), label.c_str(), results[name][label].dump().c_str());
            // Shows each line as soon as its measure ends, even when the output goes to a pipe or
            // a file.
            std::fflush(stdout);
        }
    }
    for (const auto& [label, prefix] : cores) {
        for (bool dense : {true, false}) {
            // Standard error is not merged in here, because the whole captured output is parsed as
            // JSON and an extra line would spoil it.
            const std::string command = fmt::format("{}python3 '{}/bench/table_csv.py' '{}'", prefix,
                                                    TOLVANE_SOURCE_DIR, csv_path(dir, dense).string());
            // The last argument turns parse exceptions off, so output that is not JSON gives a
            // discarded value instead of ending the benchmark.
            const auto json =
                best_of(kRuns, [&] { return nlohmann::json::parse(run_command(command), nullptr, false); });
            results[dense ? "python_dense" : "python_sparse"][label] = json;
            std::printf("%-13s %-9s %s\n", dense ? "python_dense" : "python_sparse", label.c_str(),
                        json.dump().c_str());
        }
    }

    // Gives 0.0 when the entry is not an object, lacks the key or holds something other than a
    // number. Looking up an unknown name inserts a null entry, which the is_object test covers.
    auto num = [&](const std::string& m, const std::string& c, const char* key) {
        const nlohmann::json& j = results[m][c];
        return j.is_object() && j.contains(key) && j[key].is_number() ? j[key].get<double>() : 0.0;
    };
    auto verdict = [](bool ok) { return ok ? "met" : "NOT met"; };
    std::printf("\n== table summary (peak = process peak RSS)\n");
    for (const auto& [label, prefix] : cores) {
        std::printf("-- %s\n", label.c_str());
        for (const char* which : {"dense", "sparse"}) {
            // For example, a peak of 210 MB on a 75 MB CSV is 2.80x and meets the target; exactly
            // 3x still does.
            const double ratio = num(fmt::format("load_{}", which), label, "peak_bytes") / sizes[which];
            std::printf("load %-6s: %.2f s, peak %.0f MB = %.2fx the CSV (target <= 3x): %s\n", which,
                        num(fmt::format("load_{}", which), label, "seconds"),
                        num(fmt::format("load_{}", which), label, "peak_bytes") / 1e6, ratio, verdict(ratio <= 3));
        }
        const double map_ratio = num("map_dense", label, "peak_bytes") / sizes["dense"];
        std::printf("map dense  : %.2f s, peak %.0f MB = %.2fx the CSV (target <= 4x): %s\n",
                    num("map_dense", label, "seconds"), num("map_dense", label, "peak_bytes") / 1e6, map_ratio,
                    verdict(map_ratio <= 4));
        // Plain time over engine time: 6 s against 0.5 s is 12x. The floor of 1e-9 keeps the
        // division defined when the engine time is zero.
        const double plain =
            num("plain_slice", label, "plain_seconds") / std::max(1e-9, num("plain_slice", label, "seconds"));
        const double plain_cpu =
            num("plain_slice", label, "plain_cpu_seconds") / std::max(1e-9, num("plain_slice", label, "cpu_seconds"));
        // A result without this field counts as different, so equality has to be reported to be
        // believed.
        const bool equal = results["plain_slice"][label].value("equal", false);
        // The verdict needs both the speed and equal results, and it is printed for the one-core
        // rows only; with all cores the figures stand without a verdict.
        std::printf(
            "plain loop : %.1fx slower than the engine on %zu rows (CPU time %.1fx), results %s (target >= 10x on "
            "one core)%s\n",
            plain, kPlainRows, plain_cpu, equal ? "equal" : "DIFFERENT",
            label == "one core" ? (plain >= 10 && equal ? ": met" : ": NOT met") : "");
        for (const char* which : {"dense", "sparse"}) {
            const double ours = num(fmt::format("parse_{}", which), label, "seconds");
            const double python = num(fmt::format("python_{}", which), label, "seconds");
            // Python's time over ours, so larger is better: 2.4 s against 0.4 s is 6x. Only this
            // wall-clock figure decides the verdict; the CPU ratio is printed for information.
            const double speedup = python / std::max(1e-9, ours);
            const double cpu_speedup = num(fmt::format("python_{}", which), label, "cpu_seconds") /
                                       std::max(1e-9, num(fmt::format("parse_{}", which), label, "cpu_seconds"));
            std::printf("parse %-6s: %.3f s, Python %.3f s: %.1fx (CPU time %.1fx) (target >= 5x on one core)%s\n",
                        which, ours, python, speedup, cpu_speedup,
                        label == "one core" ? (speedup >= 5 ? ": met" : ": NOT met") : "");
        }
    }
    // Removes only the folder this run made for itself; one named by the environment variable is
    // left in place.
    if (kept == nullptr) fs::remove_all(dir);
    return 0;
}

}  // namespace
}  // namespace tolvane

int main(int argc, char** argv) {
    return tolvane::bench::child_measure_main(argc, argv, tolvane::run_child, tolvane::run_parent);
}
