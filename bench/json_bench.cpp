// Reading and writing a settings-sized document (~20 MB: projects with many tasks and rows of
// texts) as the settings file is read and saved, versus nlohmann::json parse/dump of the same text.
// BM_JsonRatios reports ours/nlohmann for reading and writing as counters (target: <= 1.0).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings/app_settings.h"

namespace {

using namespace tolvane;

// Builds one synthetic settings record, turns it into JSON text and then into a parsed DOM, and
// times reading and writing that same document with the project's own code and with
// nlohmann::json. The text feeds the readers, while the record and the DOM feed the two writers.
// Whichever benchmark runs first triggers the construction before entering its timed loop, and
// later ones share the result as read-only. Individual benchmarks give each operation's
// throughput; the last one times all four within each pass to give ratios.
std::string word(std::mt19937& rng, int min_len, int max_len) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789abcdefghij";
    std::uniform_int_distribution<int> len(min_len, max_len);
    // Both bounds are inclusive and sizeof counts the closing NUL, so 2 is taken off: 48 bytes
    // give indexes 0 to 46, the last being the final 'j'.
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof alphabet) - 2);
    std::string s;
    int n = len(rng);
    for (int i = 0; i < n; ++i) s.push_back(alphabet[pick(rng)]);
    return s;
}

// Adds whole projects until the estimate reaches the target, so it can overshoot by part of a
// project. With 40 tasks at 19600 bytes a project counts for 784000, and a target of 20971520
// gives 27 projects.
AppSettings make_settings(std::size_t target_bytes) {
    std::mt19937 rng(42);  // fixed seed: the same document every run
    AppSettings settings;
    settings.language = "English";
    std::size_t approx = 0;
    std::uint32_t pid = 0;
    while (approx < target_bytes) {
        Project p;
        p.id = pid++;
        p.name = "Project " + word(rng, 4, 12);
        p.source_connection_id = 1;
        p.created_at = "2026-01-02 03:04:05";
        p.updated_at = "2026-02-03 04:05:06";
        for (int s = 0; s < 3; ++s) {
            MappingSet set{static_cast<std::uint32_t>(s + 10), "Set " + word(rng, 3, 8), {}};
            for (int r = 0; r < 10; ++r) {
                TranscoRule rule;
                rule.id = static_cast<std::uint32_t>(r + 100);
                rule.priority = static_cast<std::uint32_t>(r + 1);
                rule.find = word(rng, 3, 12);
                rule.replace = word(rng, 3, 12);
                if (r % 3 == 0) rule.column_filter = "COL";
                rule.whole_cell = r % 2 == 0;
                // The quotes and the newline must be escaped in JSON, so both readers and writers
                // leave the plain-character path here.
                rule.description = "rule \"" + word(rng, 5, 20) + "\"\n";
                set.rules.push_back(std::move(rule));
            }
            p.mapping_sets.push_back(std::move(set));
        }
        for (int t = 0; t < 40; ++t) {
            TaskState task;
            task.task_code = "TASK_" + word(rng, 6, 14);
            task.task_name = "Manage " + word(rng, 8, 30) + " é";
            task.selected = t % 2 == 0;
            task.export_date = "2026-01-02 03:04:05";
            // Every sixth task carries a failure text with a tab to escape; the others cast 0 to 4
            // to a kind with no text. So t = 5 fails and t = 7 gets kind 1.
            task.import_status = t % 6 == 5 ? ImportStatus::failed("failed: \tbad")
                                            : ImportStatus{static_cast<ImportStatus::Kind>(t % 6), {}};
            task.has_transcoded_data = true;
            task.module = "GL";
            task.sequence = static_cast<std::uint32_t>(t);
            // These match the first two sets built above, whose ids run from 10 to 12; the third
            // stays out of the list.
            task.enabled_mapping_set_ids = std::vector<std::uint32_t>{10, 11};
            // Too large for 32 bits, so the number must be carried as a 64-bit integer.
            task.import_process_id = 123456789012LL + t;
            std::vector<std::string> headers;
            for (int c = 0; c < 12; ++c) headers.push_back("COLUMN_" + word(rng, 3, 10));
            std::vector<std::vector<std::string>> rows;
            for (int r = 0; r < 25; ++r) {
                std::vector<std::string> row;
                for (int c = 0; c < 12; ++c) row.push_back(word(rng, 0, 16));
                rows.push_back(std::move(row));
            }
            // Sizes are taken from rows here and in the index loop below, which must stay ahead of
            // the move into csv_rows.
            task.row_visible = std::vector<bool>(rows.size(), true);
            task.column_widths = std::vector<float>(headers.size(), 120.5f);
            std::vector<std::uint64_t> idx;
            for (std::size_t r = 0; r < rows.size(); ++r) idx.push_back(r);
            // The largest unsigned 64-bit value fits neither a signed 64-bit integer nor a double
            // exactly, so it exercises the full unsigned range.
            idx.back() = UINT64_MAX;
            task.row_source_indices = idx;
            task.csv_headers = headers;
            // Copied before the move on the next line, so the document holds the same rows twice.
            task.csv_rows_raw = rows;
            task.csv_rows = std::move(rows);
            // A fixed estimate that leaves out the mapping sets; the real size is known only once
            // the text is written.
            approx += 19600;  // bytes one such task takes in the indented text
            p.task_states.push_back(std::move(task));
        }
        settings.projects.push_back(std::move(p));
    }
    // Ids run from 0 to pid - 1, so the counter holds the next free one.
    settings.project_id_counter = pid;
    return settings;
}

struct Fixture {
    AppSettings settings;
    std::string text;
    nlohmann::json dom;
};

const Fixture& fixture() {
    // A function-local static is initialised once, on the first call, and lives until the program
    // exits.
    static const Fixture f = [] {
        Fixture fx;
        fx.settings = make_settings(20u << 20);
        fx.text = app_settings_to_json(fx.settings);
        // Parsed from the text just written, so the DOM holds the same content as the record.
        fx.dom = nlohmann::json::parse(fx.text);
        return fx;
    }();
    return f;
}

void BM_ReadRecords(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state) {
        auto r = deserialize_app_settings(f.text, json::InputKind::Text);
        if (!r) state.SkipWithError(r.error().text().c_str());
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
}

// Differs from BM_ReadRecords only in the input kind, so the gap between their times is the cost
// of that choice.
void BM_ReadRecordsFromBytes(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state) {
        auto r = deserialize_app_settings(f.text, json::InputKind::Bytes);
        if (!r) state.SkipWithError(r.error().text().c_str());
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
}

void BM_NlohmannParse(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state) {
        auto j = nlohmann::json::parse(f.text);
        benchmark::DoNotOptimize(j);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
}

void BM_WriteRecords(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state) {
        // The string is created and freed inside the loop, so allocation and release count towards
        // the time.
        std::string out = app_settings_to_json(f.settings);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
}

void BM_NlohmannDump(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state) {
        std::string out = f.dom.dump(2);
        benchmark::DoNotOptimize(out);
    }
    // Uses the size of the fixture's text rather than of the dump's own output, which keeps the
    // rates of both writers on one scale.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
}

// Both sides timed in the same run, alternating, so that the ratios share machine conditions.
void BM_JsonRatios(benchmark::State& state) {
    const auto& f = fixture();
    using clock = std::chrono::steady_clock;
    double ours_read = 0, theirs_read = 0, ours_write = 0, theirs_write = 0;
    for (auto _ : state) {
        auto t0 = clock::now();
        auto r = deserialize_app_settings(f.text, json::InputKind::Text);
        auto t1 = clock::now();
        auto j = nlohmann::json::parse(f.text);
        auto t2 = clock::now();
        std::string a = app_settings_to_json(f.settings);
        auto t3 = clock::now();
        std::string b = f.dom.dump(2);
        auto t4 = clock::now();
        // The results are consumed after the last clock reading and freed at the end of the pass,
        // so releasing them falls in none of the four intervals.
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(j);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        ours_read += std::chrono::duration<double>(t1 - t0).count();
        theirs_read += std::chrono::duration<double>(t2 - t1).count();
        ours_write += std::chrono::duration<double>(t3 - t2).count();
        theirs_write += std::chrono::duration<double>(t4 - t3).count();
    }
    // A ratio of summed times, not a mean of per-pass ratios, so slow passes weigh more: 0.1 and
    // 0.1 s against 0.1 and 0.3 s gives 0.5, not 0.67.
    state.counters["read_ratio"] = ours_read / theirs_read;
    state.counters["write_ratio"] = ours_write / theirs_write;
    state.counters["doc_MB"] = static_cast<double>(f.text.size()) / (1 << 20);
}

}  // namespace

BENCHMARK(BM_ReadRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRecordsFromBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);
// The count is fixed at 8 passes instead of being chosen by the library. The reported time covers
// a whole pass of four operations; the comparison is in the counters.
BENCHMARK(BM_JsonRatios)->Unit(benchmark::kMillisecond)->Iterations(8);

BENCHMARK_MAIN();
