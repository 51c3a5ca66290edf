// The transcoding engine against the plain rule loop of plain_transcoder.h: three mapping sets of
// 300 rules over 12,500, 50,000 and 200,000 rows of the dense table (40 columns). Each size also
// checks that both give the same rows, originals and trace lines, cell by cell.
//
// Target: the engine at least 10x faster than the plain loop on one core. Run one size per fresh
// process, pinned for the one-core figure:
//   taskset -c 0 transco_peer_bench --benchmark_filter=/12500
// The summary prints the ratio of the best runs and whether the outputs are equal.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <type_traits>

#include <time.h>

#include "clocks.h"
#include "plain_transcoder.h"
#include "platform/process/cpu_count.h"
#include "project/transco/transcoding.h"
#include "table_fixture.h"

namespace tolvane {
namespace {

using bench::process_cpu_seconds;

// Times the transcoding engine and a plain rule loop on the same generated input and checks that
// their outputs agree. Inputs are built once per row count and kept, so both benchmarks of a size
// work on the same table. Each benchmark stores its best times under that row count, and the plain
// loop's one also runs the engine again, untimed, to compare the two outputs. After all the runs
// the summary pairs the times and skips a size for which only one side ran.
struct Input {
    std::vector<std::string> headers;
    CsvRows rows;
    std::vector<MappingSet> sets;
};

// The returned reference stays valid while other sizes are added, because std::map never moves its
// elements. Benchmarks keep it across their whole run. Building happens on the first request for a
// size, before the timed loop.
const Input& input(std::size_t count) {
    static std::map<std::size_t, Input> made;
    auto it = made.find(count);
    if (it == made.end()) {
        bench::PlainTable table = bench::dense_table(count);
        Input in{table.headers, CsvRows(table.rows), bench::mapping_sets()};
        it = made.emplace(count, std::move(in)).first;
    }
    return it->second;
}

// A time of 0 means that the benchmark did not run, which print_summary uses to skip the size.
struct Best {
    double engine = 0, plain = 0;
    double engine_cpu = 0, plain_cpu = 0;
    int equal = -1;  // -1: not checked
    std::string difference;
};
std::map<std::size_t, Best>& best() {
    static std::map<std::size_t, Best> table;
    return table;
}

// Best wall-clock time of the runs; `cpu` gets the best process CPU time (all threads), the
// steadier measure on a shared machine.
template <class Body, class Result = std::invoke_result_t<Body>>
double best_of(benchmark::State& state, double& cpu, Body&& body, Result* last = nullptr) {
    // Starting from infinity lets the first run always become the best so far.
    double fastest = std::numeric_limits<double>::infinity();
    cpu = std::numeric_limits<double>::infinity();
    for (auto _ : state) {
        const double cpu_start = process_cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        auto result = body();
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The best CPU time and the best wall time are kept separately and may come from different
        // runs.
        cpu = std::min(cpu, process_cpu_seconds() - cpu_start);
        // The benchmarks are registered with UseManualTime, so this value is what the library
        // reports.
        state.SetIterationTime(elapsed);
        fastest = std::min(fastest, elapsed);
        state.PauseTiming();
        // Storing the new result also frees the one of the previous run. Both this and the drop
        // below happen after the clocks were read, so freeing large tables does not count.
        if (last != nullptr) {
            *last = std::move(result);
        } else {
            auto drop = std::move(result);
        }
        state.ResumeTiming();
    }
    return fastest;
}

// Empty when equal, else where they first differ.
std::string compare(const TranscodedTable& engine, const bench::PlainResult& plain, const Input& in) {
    const std::size_t n = in.rows.size();
    // The output holds the whole input once per mapping set, one copy after another. With 12,500
    // input rows, output row 30,000 therefore belongs to source row 30,000 % 12,500 = 5,000.
    const std::size_t total = plain.row_begin.size();
    if (engine.rows.size() != total || engine.row_originals.size() != total || engine.rule_trace.size() != total ||
        engine.row_source_indices.size() != total) {
        return "row counts differ";
    }
    std::vector<std::uint32_t> cells;
    for (std::size_t o = 0; o < total; ++o) {
        const RowView source = in.rows[o % n];
        const RowView mapped = engine.rows[o];
        // The notes of all rows lie in one list; row_begin and row_count mark the stretch for this
        // row.
        const bench::PlainNote* notes = plain.notes.data() + plain.row_begin[o];
        const std::size_t count = plain.row_count[o];
        auto where = [&](std::size_t cell) { return " at row " + std::to_string(o) + " cell " + std::to_string(cell); };
        if (engine.row_source_indices[o] != o % n) return "source index" + where(0);
        if (mapped.size() != source.size() || engine.row_originals.width(o) != source.size() ||
            engine.rule_trace.width(o) != source.size()) {
            return "row width" + where(0);
        }
        std::size_t k = 0;
        for (std::size_t c = 0; c < source.size(); ++c) {
            // Walks the cells and the notes side by side, which relies on the notes being in
            // ascending cell order. A cell without a note must still hold its source text.
            const bool noted = k < count && notes[k].cell == c;
            const std::string_view expected = noted ? std::string_view(notes[k].value) : source[c];
            if (mapped[c] != expected) return "value" + where(c);
            if (noted) ++k;
        }
        k = 0;
        bool bad = false;
        engine.row_originals.for_each_noted(o, [&](std::uint32_t cell, std::string_view text) {
            bad = bad || k >= count || notes[k].cell != cell || text != source[cell];
            ++k;
        });
        // The count is checked as well, because notes that the engine left out would never reach
        // the callback.
        if (bad || k != count) return "originals" + where(k < count ? notes[k].cell : 0);
        k = 0;
        engine.rule_trace.for_each_traced(o, [&](std::uint32_t cell, auto ids, const auto& lines) {
            if (bad || k >= count || notes[k].cell != cell || ids.size() != notes[k].lines.size()) {
                bad = true;
                return;
            }
            for (std::size_t j = 0; j < ids.size(); ++j) {
                // The ids of the two sides index separate line tables, so the texts are compared
                // and not the numbers.
                if (lines[ids[j]] != plain.lines[notes[k].lines[j]]) bad = true;
            }
            ++k;
        });
        if (bad || k != count) return "trace lines" + where(k < count ? notes[k].cell : 0);
    }
    return {};
}

void BM_Engine(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const Input& in = input(count);
    // best_of writes the CPU time through a reference into the map, which stays valid because map
    // elements do not move.
    best()[count].engine =
        best_of(state, best()[count].engine_cpu, [&] { return apply_mapping_sets(in.sets, in.headers, in.rows); });
    state.counters["threads"] = platform::usable_cpu_count();
    state.counters["rows"] = static_cast<double>(count);
}

void BM_PlainLoop(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const Input& in = input(count);
    bench::PlainResult plain;
    // Passing `plain` keeps the result of the last run for the comparison below.
    best()[count].plain = best_of(
        state, best()[count].plain_cpu, [&] { return bench::plain_apply(in.sets, in.headers, in.rows); }, &plain);
    state.counters["rows"] = static_cast<double>(count);
    // Outside the timed runs: the two outputs, cell by cell.
    const TranscodedTable engine = apply_mapping_sets(in.sets, in.headers, in.rows);
    // Set in the same call as the plain loop's time, so any size the summary prints has been
    // checked.
    Best& b = best()[count];
    b.difference = compare(engine, plain, in);
    b.equal = b.difference.empty() ? 1 : 0;
    state.counters["changed_cells"] = static_cast<double>(plain.notes.size());
    if (!b.equal) state.SkipWithError(("engine and plain loop differ: " + b.difference).c_str());
}

BENCHMARK(BM_Engine)->Arg(12500)->Arg(50000)->Arg(200000)->Iterations(3)->UseManualTime()->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_PlainLoop)
    ->Arg(12500)
    ->Arg(50000)
    ->Arg(200000)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The verdict uses the wall-clock ratio and needs equal outputs. If the engine takes 40 ms and the
// plain loop 500 ms, the ratio is 12.5x and the target is met. If the engine spent 120 ms of CPU
// time over several threads, the second line shows 4.2x for the same run.
void print_summary() {
    std::printf("\n== transcoding vs plain loop (best of the runs; %u usable cores)\n", platform::usable_cpu_count());
    for (const auto& [count, b] : best()) {
        if (b.engine <= 0 || b.plain <= 0) continue;
        const double ratio = b.plain / b.engine;
        std::printf("%7zu rows: engine %.1f ms, plain loop %.1f ms: %.1fx (target >= 10x), outputs %s: %s\n", count,
                    1000 * b.engine, 1000 * b.plain, ratio,
                    b.equal == 1 ? "equal" : ("DIFFERENT (" + b.difference + ")").c_str(),
                    ratio >= 10 && b.equal == 1 ? "met" : "NOT met");
        std::printf("         CPU time: engine %.1f ms (all threads), plain loop %.1f ms: %.1fx\n", 1000 * b.engine_cpu,
                    1000 * b.plain_cpu, b.plain_cpu / b.engine_cpu);
    }
}

}  // namespace
}  // namespace tolvane

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    tolvane::print_summary();
    return 0;
}
