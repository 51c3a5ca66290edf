// A grid paste at the size bound (64 MB of tab-separated text) as the UI thread runs it: the text
// read line by line into a table of 10,000 rows (most lines left out and counted) and into one
// that takes every line. Reports the bytes read per second and the lines pasted.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "project/editor/clipboard_tsv.h"

namespace {

using namespace tolvane;

constexpr std::size_t kColumns = 10;

// Lines of ten 8-character fields, up to `bytes` in all.
std::string tsv_text(std::size_t bytes) {
    std::string text;
    text.reserve(bytes);
    std::size_t n = 0;
    while (text.size() + kColumns * 9 <= bytes) {
        for (std::size_t c = 0; c < kColumns; ++c) {
            if (c > 0) text += '\t';
            std::string field = std::to_string(n++ % 100000000);
            field.resize(8, 'x');
            text += field;
        }
        text += '\n';
    }
    return text;
}

CsvRows table(std::size_t rows) {
    return CsvRows(std::vector<std::vector<std::string>>(rows, std::vector<std::string>(kColumns, "old")));
}

void BM_PasteAtTheBound(benchmark::State& state) {
    const std::string text = tsv_text(editor::kPasteBytesLimit);
    const std::size_t lines = text.size() / (kColumns * 9);
    const std::size_t rows = state.range(0) == 0 ? lines : static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        CsvRows target = table(rows);
        state.ResumeTiming();
        auto out = editor::paste_tsv(target, 0, 0, kColumns, text);
        benchmark::DoNotOptimize(out);
        state.counters["rows_left_out"] = static_cast<double>(out->rows_left_out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PasteAtTheBound)->Arg(10000)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
