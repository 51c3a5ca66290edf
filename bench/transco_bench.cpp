// Speed of the CSV dialect, the transcoding engine and the upload/delta
// builders on a large generated business object (200,000 rows x 40 columns,
// about 80 MB of CSV) with three mapping sets of 300 rules each.
//
// Targets checked in the summary printed after the runs:
//   (a) CSV parse + write at least 5x faster than Python's csv module;
//   (b) transcoding at least 10x faster than the plain rule loop, same result;
//   (c) upload and delta builders scale linearly (time ratio within 1.3x of
//       the row ratio at 1x, 4x and 16x rows);
//   (d) the parsed table takes at most 3x the CSV size in memory.

#include <benchmark/benchmark.h>
// The counting operator new/delete below pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <new>
#include <random>
#include <string>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "clocks.h"
#include "table_fixture.h"
#include "project/transco/csv_dialect.h"
#include "project/transco/transcoding.h"
#include "support/reference_transcoder.h"
#include "project/transco/upload_builder.h"

// Live heap bytes, for the memory measure (d).
// Counted only while g_counting is set, so that the timed runs pay nothing.
namespace {
// Measures CSV parsing and writing, transcoding, and the upload and delta builders on one
// generated table, then prints how the results compare with the targets. The benchmarks share a
// fixture built on first use and leave their results in a table keyed by name. The summary,
// printed by main after the runs, looks those names up again, so a key has to be spelled the same
// in both places. A part of the summary is skipped when the measures that guard it are absent. The
// memory measure switches on the counting in operator new and delete around a single parse.
std::atomic<bool> g_counting{false};
std::atomic<std::int64_t> g_live_bytes{0};
}  // namespace

// The array form of new falls back on this one by default, so it is counted too. A zero size is
// raised to 1 because malloc(0) may return null, which the next check would take for exhausted
// memory.
void* operator new(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    if (g_counting.load(std::memory_order_relaxed)) {
        // Adds the size the allocator really set aside, not the size asked for. operator delete
        // asks about the same pointer and so subtracts the same figure. The counter is atomic
        // because allocations can come from several threads at once.
        g_live_bytes.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
    }
    return p;
}
void operator delete(void* p) noexcept {
    if (p == nullptr) return;
    if (g_counting.load(std::memory_order_relaxed)) {
        // The size has to be read before free, since the pointer may not be inspected afterwards.
        g_live_bytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
    }
    std::free(p);
}
// Sends sized deletes through the same path, so that they are counted and end in free, matching
// the malloc in operator new.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace tolvane {
namespace {

using bench::process_cpu_seconds;

using testing::reference_apply;
using testing::reference_transcode;

constexpr std::size_t kRows = 200000;
constexpr std::size_t kColumns = 40;
// Both slice benchmarks must use this same count: print_summary divides one time by the other
// without scaling for rows.
constexpr std::size_t kSliceRows = 10000;

struct Fixture {
    std::vector<std::string> headers;
    CsvRows rows;
    ByteString csv;
    std::vector<MappingSet> sets;
};

// The pool must not be empty, as the remainder is taken by its size. Each call draws exactly one
// number from the generator.
std::string pick(std::mt19937& rng, const std::vector<std::string>& pool) { return pool[rng() % pool.size()]; }

// The pattern is known only at run time, hence fmt::runtime. With "BU_US_{:02}" and 60 it gives
// BU_US_00 up to BU_US_59.
std::vector<std::string> numbered(const char* pattern, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(fmt::format(fmt::runtime(pattern), i));
    return out;
}

const std::vector<std::string> kBusinessUnits = numbered("BU_US_{:02}", 60);
const std::vector<std::string> kLedgers = {"US Primary Ledger", "US Secondary Ledger", "CA Primary Ledger",
                                           "UK Primary Ledger", "Corporate Ledger"};
const std::vector<std::string> kCurrencies = {"USD", "EUR", "GBP", "CAD", "JPY"};
const std::vector<std::string> kCodes = numbered("ACCT_C{:04}", 400);
const std::vector<std::string> kWords = {"Acme", "Corp",   "North", "Supply", "Ledger", "Asset", "Tax",
                                         "Rate", "Region", "West",  "Group",  "Main",   "Plant", "Store"};

std::string description(std::mt19937& rng) {
    std::string text;
    // Two to four words, as the remainder is 0, 1 or 2.
    const int words = 2 + static_cast<int>(rng() % 3);
    for (int w = 0; w < words; ++w) {
        if (w != 0) text += ' ';
        text += pick(rng, kWords);
    }
    // About one text in 20 gets a comma and, independently, one in 100 gets double quotes. These
    // are the characters that CSV has to quote or escape, so the parser and the writer both meet
    // their slower paths.
    if (rng() % 20 == 0) text += ", Inc.";
    if (rng() % 100 == 0) text += " \"draft\"";
    return text;
}

Fixture make_fixture() {
    Fixture f;
    // The fixed seed makes every run of the same program build the same table. Adding or removing
    // a draw anywhere below shifts all the values that come after it.
    std::mt19937 rng(12345);
    f.headers = {"RecordId", "BusinessUnit", "LedgerName", "CurrencyCode", "Description"};
    // Five named columns and then Attribute05 to Attribute39: the number in the name is the column
    // index.
    for (std::size_t c = f.headers.size(); c < kColumns; ++c) f.headers.push_back(fmt::format("Attribute{:02}", c));
    f.rows.reserve(kRows);
    for (std::size_t r = 0; r < kRows; ++r) {
        CsvRow row;
        row.reserve(kColumns);
        // Ids run from 100000 to 299999, so each is unique and six digits long.
        row.push_back(std::to_string(100000 + r));
        row.push_back(pick(rng, kBusinessUnits));
        row.push_back(pick(rng, kLedgers));
        row.push_back(pick(rng, kCurrencies));
        row.push_back(description(rng));
        for (std::size_t c = 5; c < kColumns; ++c) {
            // The kind of value depends on the column alone, so a column stays uniform from top to
            // bottom. Column 5 takes the default branch, column 6 the codes, and column 39 (39 % 6
            // = 3) the supplier sites.
            switch (c % 6) {
                case 0:
                    row.push_back(pick(rng, kCodes));
                    break;
                case 1:
                    row.push_back(rng() % 2 ? "Y" : "N");
                    break;
                case 2:
                    row.push_back(fmt::format("2024-{:02}-{:02}", 1 + rng() % 12, 1 + rng() % 28));
                    break;
                case 3:
                    // One cell in four is empty on average; in the default branch below it is one
                    // in three.
                    row.push_back(rng() % 4 ? fmt::format("Supplier Site {}", rng() % 5000) : "");
                    break;
                case 4:
                    row.push_back(fmt::format("{}.{:02}", rng() % 100000, rng() % 100));
                    break;
                default:
                    row.push_back(rng() % 3 ? pick(rng, kCodes) : "");
                    break;
            }
        }
        f.rows.push_back(std::move(row));
    }
    // The bytes come from the same rows that the write benchmark uses, so parsing and writing are
    // timed on identical data. Without them nothing can be measured, so a failure ends the
    // program.
    auto bytes = rows_to_csv_bytes(f.headers, f.rows);
    if (!bytes) std::abort();
    f.csv = std::move(*bytes);

    f.sets = bench::mapping_sets();
    return f;
}

// Built once, on the first call, and shared read-only from then on. Benchmarks call it before
// their timed loop, so the cost of building falls outside the measures.
const Fixture& fixture() {
    static const Fixture f = make_fixture();
    return f;
}

CsvRows slice(const CsvRows& rows, std::size_t count) { return rows.slice(0, count); }

// Seconds per iteration of each named measure, for the summary.
std::map<std::string, double>& seconds() {
    static std::map<std::string, double> table;
    return table;
}

// Times `body` (wall clock and process CPU time); what it returns is freed outside the timed part, as Python's
// timing leaves its row lists alive too.
template <class Body>
void timed(benchmark::State& state, const std::string& name, Body&& body) {
    double total = 0, cpu_total = 0, first = 0;
    for (auto _ : state) {
        const double cpu_start = process_cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        auto result = body();
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The total is still zero only before the first iteration has been added, which singles
        // out the run that starts without memory warmed by earlier ones.
        if (total == 0) first = elapsed;
        total += elapsed;
        cpu_total += process_cpu_seconds() - cpu_start;
        benchmark::DoNotOptimize(result);
    }
    seconds()[name] = total / static_cast<double>(state.iterations());
    seconds()[name + "_cpu"] = cpu_total / static_cast<double>(state.iterations());
    seconds()[name + "_first"] = first;
}

void BM_CsvParse(benchmark::State& state) {
    const Fixture& f = fixture();
    timed(state, "csv_parse", [&] { return parse_csv_bytes(std::span<const std::uint8_t>(f.csv)); });
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.csv.size()));
    state.counters["MB"] = static_cast<double>(f.csv.size()) / 1e6;
    // The summary needs the size to turn seconds into MB/s.
    seconds()["csv_bytes"] = static_cast<double>(f.csv.size());
}
BENCHMARK(BM_CsvParse)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CsvWrite(benchmark::State& state) {
    const Fixture& f = fixture();
    timed(state, "csv_write", [&] { return rows_to_csv_bytes(f.headers, f.rows); });
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.csv.size()));
}
BENCHMARK(BM_CsvWrite)->Unit(benchmark::kMillisecond)->Iterations(3);

// Python's csv module on the same bytes, timed inside Python.
void BM_PythonCsv(benchmark::State& state) {
    const Fixture& f = fixture();
    // The process id keeps two benchmark runs on one machine from overwriting each other's file.
    const std::string path = fmt::format("/tmp/transco_bench_{}.csv", static_cast<long>(getpid()));
    {
        // The inner scope closes the stream, which flushes the last bytes to disk before Python
        // opens the file.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(f.csv.data()), static_cast<std::streamsize>(f.csv.size()));
    }
    const std::string command = fmt::format("python3 '{}/bench/transco_csv.py' '{}'", TOLVANE_SOURCE_DIR, path);
    for (auto _ : state) {
        FILE* pipe = popen(command.c_str(), "r");
        std::string output;
        char buffer[512];
        while (pipe != nullptr && fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
        // The output is read to its end before pclose, which waits for the script and returns its
        // status. Leaving by break instead of return still reaches the removal of the temporary
        // file.
        if (pipe == nullptr || pclose(pipe) != 0) {
            state.SkipWithError("python3 csv run failed");
            break;
        }
        // Exceptions are turned off for the parse, so output that is not JSON comes back as a
        // discarded value and is reported as a skipped run.
        const auto json = nlohmann::json::parse(output, nullptr, false);
        if (json.is_discarded()) {
            state.SkipWithError("python3 gave no timing");
            break;
        }
        // The script times its own parse and write, so the start of the interpreter is not held
        // against Python. The time the library prints for this benchmark does include it.
        seconds()["py_parse"] = json.at("parse_s").get<double>();
        seconds()["py_write"] = json.at("write_s").get<double>();
        state.counters["py_parse_s"] = seconds()["py_parse"];
        state.counters["py_write_s"] = seconds()["py_write"];
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_PythonCsv)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TranscodeAllRows(benchmark::State& state) {
    const Fixture& f = fixture();
    timed(state, "transcode_full", [&] { return apply_mapping_sets(f.sets, f.headers, f.rows); });
    // Every set is applied to every cell: 200,000 rows x 40 columns x 3 sets make 24 million
    // cells. The rate must be computed after timed, which fills in the seconds.
    const double cells = static_cast<double>(kRows * kColumns * f.sets.size());
    state.counters["cells_per_s"] = cells / seconds()["transcode_full"];
}
BENCHMARK(BM_TranscodeAllRows)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TranscodeSlice(benchmark::State& state) {
    const Fixture& f = fixture();
    const CsvRows rows = slice(f.rows, kSliceRows);
    timed(state, "transcode_slice", [&] { return apply_mapping_sets(f.sets, f.headers, rows); });
    state.counters["cells_per_s"] =
        static_cast<double>(kSliceRows * kColumns * f.sets.size()) / seconds()["transcode_slice"];
}
BENCHMARK(BM_TranscodeSlice)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TranscodeSlicePlainLoop(benchmark::State& state) {
    const Fixture& f = fixture();
    const CsvRows rows = slice(f.rows, kSliceRows);
    timed(state, "transcode_plain", [&] { return reference_apply(f.sets, f.headers, rows); });
    // The timed results are gone by now, so both engines run once more, untimed, to be compared.
    const TranscodedTable plain = reference_apply(f.sets, f.headers, rows);
    state.counters["cells_per_s"] =
        static_cast<double>(kSliceRows * kColumns * f.sets.size()) / seconds()["transcode_plain"];
    const TranscodedTable fast = apply_mapping_sets(f.sets, f.headers, rows);
    std::size_t traced = 0;
    for (std::size_t r = 0; r < fast.rule_trace.size(); ++r) {
        // Counts the cells that carry a rule trace, which shows how much work the rules really did
        // on this slice.
        fast.rule_trace.for_each_traced(r, [&](std::uint32_t, auto, const auto&) { ++traced; });
    }
    state.counters["traced_cells"] = static_cast<double>(traced);
    const bool equal = fast == plain;
    // Kept for the summary, where a fast engine with a different result does not meet target (b).
    seconds()["transcode_equal"] = equal ? 1 : 0;
    if (!equal) state.SkipWithError("indexed engine and plain loop differ");
}
BENCHMARK(BM_TranscodeSlicePlainLoop)->Unit(benchmark::kMillisecond)->Iterations(1);

// A business object of `count` rows: edits on every 20th row, an added row
// every 50th, every 30th row unticked.
BusinessObjectCsv business_object(std::size_t count) {
    const Fixture& f = fixture();
    BusinessObjectCsv bo;
    bo.bo_code = "BENCH_BO";
    bo.csv_headers = f.headers;
    bo.csv_rows_raw = slice(f.rows, count);
    CsvRows working;
    std::vector<std::uint64_t> sources;
    std::vector<bool> visible;
    for (std::size_t i = 0; i < count; ++i) {
        working.push_back(f.rows[i]);
        // The row is addressed from the end because added rows shift the positions: the one added
        // after row 0 sits at index 1, which moves source row 1 to index 2.
        if (i % 20 == 0) working.set_cell(working.size() - 1, 5, "edited");
        sources.push_back(i);
        visible.push_back(i % 30 != 0);
        if (i % 50 == 0) {
            working.push_back(f.rows[i]);
            working.set_cell(working.size() - 1, 0, "new");
            sources.push_back(kNoSourceRow);
            // An added row is ticked even when the row it was copied from is not, as happens for
            // row 0.
            visible.push_back(true);
        }
    }
    bo.csv_rows = std::move(working);
    bo.row_source_indices = std::move(sources);
    bo.row_visible = std::move(visible);
    return bo;
}

void BM_UploadCsvs(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    TaskState task;
    task.task_code = "BENCH";
    task.business_objects.push_back(business_object(count));
    // Made once, before the timing starts, so that only the builder itself is measured.
    const MappingSetSelection selection(fixture().sets, task);
    const std::optional<ByteString> metadata = ByteString{'<', 'x', '/', '>'};
    std::size_t bytes = 0;
    // The row count is part of the key, and print_summary asks for upload_12500, upload_50000 and
    // upload_200000 literally. A change to the registered sizes has to be made there too.
    timed(state, fmt::format("upload_{}", count), [&] {
        auto package = build_upload_csvs(task, selection, metadata);
        if (!package) std::abort();
        bytes = package->files[0].csv_bytes.size();
        return package;
    });
    state.counters["rows"] = static_cast<double>(count);
    state.counters["upload_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_UploadCsvs)->Unit(benchmark::kMillisecond)->Arg(12500)->Arg(50000)->Arg(200000)->Iterations(2);

void BM_DeltaRows(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const BusinessObjectCsv bo = business_object(count);
    std::size_t delta = 0;
    timed(state, fmt::format("delta_{}", count), [&] {
        auto rows = transcoded_delta_rows(bo, fixture().sets);
        delta = rows.rows.size();
        return rows;
    });
    state.counters["rows"] = static_cast<double>(count);
    state.counters["delta_rows"] = static_cast<double>(delta);
}
BENCHMARK(BM_DeltaRows)->Unit(benchmark::kMillisecond)->Arg(12500)->Arg(50000)->Arg(200000)->Iterations(2);

// The second figure of statm is the resident size in pages, so 1,000 pages of 4,096 bytes give
// 4,096,000. The result is 0 when the file cannot be opened or read.
long rss_bytes() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

void BM_ParsedTableMemory(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        // Counting starts before the baseline is read and stops while the table is still alive.
        // The table is freed later, uncounted, so the counter does not return to its old value,
        // and only the difference from `before` has a meaning.
        g_counting = true;
        const std::int64_t before = g_live_bytes.load();
        const long rss_before = rss_bytes();
        auto table = parse_csv_bytes(std::span<const std::uint8_t>(f.csv));
        // Cell arenas take their blocks from malloc directly, past the counting operator new.
        const std::int64_t held =
            g_live_bytes.load() - before + static_cast<std::int64_t>(table ? table->csv_rows.arena_bytes() : 0);
        g_counting = false;
        const long rss_after = rss_bytes();
        benchmark::DoNotOptimize(table);
        const double ratio = static_cast<double>(held) / static_cast<double>(f.csv.size());
        seconds()["memory_ratio"] = ratio;
        state.counters["heap_MB"] = static_cast<double>(held) / 1e6;
        // The resident size is shown for comparison only; the verdict rests on the counted heap
        // bytes.
        state.counters["rss_delta_MB"] = static_cast<double>(rss_after - rss_before) / 1e6;
        state.counters["x_csv_size"] = ratio;
    }
}
BENCHMARK(BM_ParsedTableMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

void print_summary() {
    auto& s = seconds();
    // Looks before reading, because the map's index operator would insert a zero for each name
    // asked for.
    auto get = [&](const std::string& name) { return s.count(name) ? s[name] : 0.0; };
    auto verdict = [](bool ok) { return ok ? "met" : "NOT met"; };
    std::printf("\n== transco summary\n");
    if (get("csv_parse") > 0 && get("py_parse") > 0) {
        const double parse = get("py_parse") / get("csv_parse");
        const double write = get("py_write") / get("csv_write");
        const double both = (get("py_parse") + get("py_write")) / (get("csv_parse") + get("csv_write"));
        // Parse and write must each reach 5x; the combined figure is only printed.
        std::printf("(a) CSV vs Python csv: parse %.1fx, write %.1fx, together %.1fx (target >= 5x): %s\n", parse,
                    write, both, verdict(parse >= 5 && write >= 5));
        std::printf("    parse %.0f MB/s, write %.0f MB/s (means of %s); first parse alone %.1fx Python\n",
                    get("csv_bytes") / 1e6 / get("csv_parse"), get("csv_bytes") / 1e6 / get("csv_write"),
                    "all iterations", get("py_parse") / get("csv_parse_first"));
    }
    if (get("transcode_slice") > 0 && get("transcode_plain") > 0) {
        const double ratio = get("transcode_plain") / get("transcode_slice");
        std::printf("(b) transcoding vs plain rule loop: %.1fx, results %s (target >= 10x): %s\n", ratio,
                    get("transcode_equal") == 1 ? "equal" : "DIFFERENT",
                    verdict(ratio >= 10 && get("transcode_equal") == 1));
    }
    // The builders run on one thread: their CPU time is the steadier measure
    // on a shared machine; the wall-clock ratios are printed beside it.
    for (const char* what : {"upload", "delta"}) {
        const double base = get(fmt::format("{}_12500_cpu", what));
        const double wall_base = get(fmt::format("{}_12500", what));
        if (base <= 0 || wall_base <= 0) continue;
        // With 10 ms at 12,500 rows, 50 ms at 50,000 gives 5.0, within 4 x 1.3 = 5.2, while 210 ms
        // at 200,000 gives 21.0, just over 16 x 1.3 = 20.8.
        const double x4 = get(fmt::format("{}_50000_cpu", what)) / base;
        const double x16 = get(fmt::format("{}_200000_cpu", what)) / base;
        std::printf(
            "(c) %s: CPU time ratio %.2f at 4x rows, %.2f at 16x rows (wall %.2f, %.2f; target <= %.1f and %.1f): %s\n",
            what, x4, x16, get(fmt::format("{}_50000", what)) / wall_base,
            get(fmt::format("{}_200000", what)) / wall_base, 4 * 1.3, 16 * 1.3,
            verdict(x4 <= 4 * 1.3 && x16 <= 16 * 1.3));
        std::printf("    %s at 200,000 rows: %.0f ms\n", what, 1000 * get(fmt::format("{}_200000", what)));
    }
    if (get("memory_ratio") > 0) {
        std::printf("(d) parsed table heap: %.2fx the CSV size (target <= 3x): %s\n", get("memory_ratio"),
                    verdict(get("memory_ratio") <= 3));
    }
}

}  // namespace
}  // namespace tolvane

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Has to follow the runs, which fill the table it reads. The verdicts are only printed and do
    // not change the exit code.
    tolvane::print_summary();
    return 0;
}
