// Reading and writing a settings-sized document (~20 MB: projects with many tasks and rows of
// texts) with our record reader/writer versus nlohmann::json parse/dump of the same text.
// BM_JsonRatios reports ours/nlohmann for reading and writing as counters (target: <= 1.0).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/json_record.h"

namespace {

using namespace tolvane;

struct BenchStatus {
    std::size_t variant = 0;
    std::string text;
};

struct BenchStatusCodec {
    using type = BenchStatus;
    static const std::vector<std::string_view>& names() {
        static const std::vector<std::string_view> n{"NotExported", "Exporting", "Exported",
                                                     "Importing",   "Imported",  "Error"};
        return n;
    }
    static bool read(json::Reader& r, BenchStatus& v) {
        static const std::vector<bool> with_text{false, false, false, false, false, true};
        return json::read_text_enum(r, names(), with_text, v.variant, v.text);
    }
    static void write(json::Writer& w, const BenchStatus& v) {
        json::write_text_enum(w, names()[v.variant], v.variant == 5 ? &v.text : nullptr);
    }
};

struct BenchRule {
    std::uint32_t id = 0;
    std::uint32_t priority = 0;
    std::string find;
    std::string replace;
    std::optional<std::string> column_filter;
    bool whole_cell = false;
    std::string description;
    bool enabled = true;
};

struct BenchTask {
    std::string task_code;
    std::string task_name;
    bool selected = false;
    std::optional<std::string> export_date;
    BenchStatus import_status;
    std::optional<std::vector<std::string>> csv_headers;
    std::optional<std::vector<std::vector<std::string>>> csv_rows;
    std::optional<std::vector<std::vector<std::string>>> csv_rows_raw;
    bool has_transcoded_data = false;
    std::optional<std::string> module;
    std::optional<std::uint32_t> sequence;
    std::optional<std::vector<std::uint32_t>> enabled_mapping_set_ids;
    std::optional<std::vector<bool>> row_visible;
    std::optional<std::vector<float>> column_widths;
    std::optional<std::vector<std::uint64_t>> row_source_indices;
    std::optional<std::int64_t> import_process_id;
};

struct BenchSet {
    std::uint32_t id = 0;
    std::string name;
    std::vector<BenchRule> rules;
};

struct BenchProject {
    std::uint32_t id = 0;
    std::string name;
    std::optional<std::uint32_t> source_connection_id;
    std::vector<BenchTask> task_states;
    std::string created_at;
    std::string updated_at;
    std::vector<BenchSet> mapping_sets;
    bool data_load_in_progress = false;
};

struct BenchSettings {
    std::string language;
    std::vector<BenchProject> projects;
    std::uint32_t project_id_counter = 0;
};

}  // namespace

template <>
struct tolvane::json::Record<BenchRule> {
    static const RecordSpec<BenchRule>& spec() {
        static const RecordSpec<BenchRule> s("TranscoRule", {
            required<&BenchRule::id>("id"),
            required<&BenchRule::priority>("priority"),
            required<&BenchRule::find>("find"),
            required<&BenchRule::replace>("replace"),
            defaulted<&BenchRule::column_filter>("column_filter"),
            defaulted<&BenchRule::whole_cell>("whole_cell"),
            defaulted<&BenchRule::description>("description"),
            defaulted<&BenchRule::enabled>("enabled", true),
        });
        return s;
    }
};

template <>
struct tolvane::json::Record<BenchTask> {
    static const RecordSpec<BenchTask>& spec() {
        static const RecordSpec<BenchTask> s("TaskState", {
            required<&BenchTask::task_code>("task_code"),
            required<&BenchTask::task_name>("task_name"),
            required<&BenchTask::selected>("selected"),
            optional<&BenchTask::export_date>("export_date"),
            required<&BenchTask::import_status, BenchStatusCodec>("import_status"),
            optional<&BenchTask::csv_headers>("csv_headers"),
            optional<&BenchTask::csv_rows>("csv_rows"),
            optional<&BenchTask::csv_rows_raw>("csv_rows_raw"),
            required<&BenchTask::has_transcoded_data>("has_transcoded_data"),
            defaulted<&BenchTask::module>("module"),
            defaulted<&BenchTask::sequence>("sequence"),
            defaulted<&BenchTask::enabled_mapping_set_ids>("enabled_mapping_set_ids"),
            defaulted<&BenchTask::row_visible>("row_visible"),
            defaulted<&BenchTask::column_widths>("column_widths"),
            defaulted<&BenchTask::row_source_indices, Opt<List<Usize>>>("row_source_indices"),
            defaulted<&BenchTask::import_process_id>("import_process_id"),
        });
        return s;
    }
};

template <>
struct tolvane::json::Record<BenchSet> {
    static const RecordSpec<BenchSet>& spec() {
        static const RecordSpec<BenchSet> s("MappingSet", {
            required<&BenchSet::id>("id"),
            required<&BenchSet::name>("name"),
            defaulted<&BenchSet::rules>("rules"),
        });
        return s;
    }
};

template <>
struct tolvane::json::Record<BenchProject> {
    static const RecordSpec<BenchProject>& spec() {
        static const RecordSpec<BenchProject> s("Project", {
            required<&BenchProject::id>("id"),
            required<&BenchProject::name>("name"),
            optional<&BenchProject::source_connection_id>("source_connection_id"),
            defaulted<&BenchProject::task_states>("task_states"),
            required<&BenchProject::created_at>("created_at"),
            required<&BenchProject::updated_at>("updated_at"),
            defaulted<&BenchProject::mapping_sets>("mapping_sets"),
            defaulted<&BenchProject::data_load_in_progress>("data_load_in_progress"),
        });
        return s;
    }
};

template <>
struct tolvane::json::Record<BenchSettings> {
    static const RecordSpec<BenchSettings>& spec() {
        static const RecordSpec<BenchSettings> s("AppSettings", {
            defaulted<&BenchSettings::language>("language"),
            defaulted<&BenchSettings::projects>("projects"),
            defaulted<&BenchSettings::project_id_counter>("project_id_counter"),
        });
        return s;
    }
};

namespace {

std::string word(std::mt19937& rng, int min_len, int max_len) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789abcdefghij";
    std::uniform_int_distribution<int> len(min_len, max_len);
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof alphabet) - 2);
    std::string s;
    int n = len(rng);
    for (int i = 0; i < n; ++i) s.push_back(alphabet[pick(rng)]);
    return s;
}

BenchSettings make_settings(std::size_t target_bytes) {
    std::mt19937 rng(42);  // fixed seed: the same document every run
    BenchSettings settings;
    settings.language = "English";
    std::size_t approx = 0;
    std::uint32_t pid = 0;
    while (approx < target_bytes) {
        BenchProject p;
        p.id = pid++;
        p.name = "Project " + word(rng, 4, 12);
        p.source_connection_id = 1;
        p.created_at = "2026-01-02 03:04:05";
        p.updated_at = "2026-02-03 04:05:06";
        for (int s = 0; s < 3; ++s) {
            BenchSet set{static_cast<std::uint32_t>(s + 10), "Set " + word(rng, 3, 8), {}};
            for (int r = 0; r < 10; ++r) {
                set.rules.push_back(BenchRule{static_cast<std::uint32_t>(r + 100), static_cast<std::uint32_t>(r + 1),
                                              word(rng, 3, 12), word(rng, 3, 12),
                                              r % 3 ? std::nullopt : std::optional<std::string>("COL"), r % 2 == 0,
                                              "rule \"" + word(rng, 5, 20) + "\"\n", true});
            }
            p.mapping_sets.push_back(std::move(set));
        }
        for (int t = 0; t < 40; ++t) {
            BenchTask task;
            task.task_code = "TASK_" + word(rng, 6, 14);
            task.task_name = "Manage " + word(rng, 8, 30) + " é";
            task.selected = t % 2 == 0;
            task.export_date = "2026-01-02 03:04:05";
            task.import_status = BenchStatus{static_cast<std::size_t>(t % 6), t % 6 == 5 ? "failed: \tbad" : ""};
            task.has_transcoded_data = true;
            task.module = "GL";
            task.sequence = static_cast<std::uint32_t>(t);
            task.enabled_mapping_set_ids = std::vector<std::uint32_t>{10, 11};
            task.import_process_id = 123456789012LL + t;
            std::vector<std::string> headers;
            for (int c = 0; c < 12; ++c) headers.push_back("COLUMN_" + word(rng, 3, 10));
            std::vector<std::vector<std::string>> rows;
            for (int r = 0; r < 25; ++r) {
                std::vector<std::string> row;
                for (int c = 0; c < 12; ++c) row.push_back(word(rng, 0, 16));
                rows.push_back(std::move(row));
            }
            task.row_visible = std::vector<bool>(rows.size(), true);
            task.column_widths = std::vector<float>(headers.size(), 120.5f);
            std::vector<std::uint64_t> idx;
            for (std::size_t r = 0; r < rows.size(); ++r) idx.push_back(r);
            idx.back() = UINT64_MAX;
            task.row_source_indices = idx;
            task.csv_headers = headers;
            task.csv_rows_raw = rows;
            task.csv_rows = std::move(rows);
            approx += 19600;  // bytes one such task takes in the indented text
            p.task_states.push_back(std::move(task));
        }
        settings.projects.push_back(std::move(p));
    }
    settings.project_id_counter = pid;
    return settings;
}

struct Fixture {
    BenchSettings settings;
    std::string text;
    nlohmann::json dom;
};

const Fixture& fixture() {
    static const Fixture f = [] {
        Fixture fx;
        fx.settings = make_settings(20u << 20);
        fx.text = json::write_json(fx.settings, json::Writer::Style::Indented);
        fx.dom = nlohmann::json::parse(fx.text);
        return fx;
    }();
    return f;
}

void BM_ReadRecords(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state) {
        auto r = json::read_json<BenchSettings>(f.text, json::InputKind::Text);
        if (!r) state.SkipWithError(r.error().text().c_str());
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
}

void BM_ReadRecordsFromBytes(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state) {
        auto r = json::read_json<BenchSettings>(f.text, json::InputKind::Bytes);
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
        std::string out = json::write_json(f.settings, json::Writer::Style::Indented);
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
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
}

// Both sides timed in the same run, alternating, so that the ratios share machine conditions.
void BM_JsonRatios(benchmark::State& state) {
    const auto& f = fixture();
    using clock = std::chrono::steady_clock;
    double ours_read = 0, theirs_read = 0, ours_write = 0, theirs_write = 0;
    for (auto _ : state) {
        auto t0 = clock::now();
        auto r = json::read_json<BenchSettings>(f.text, json::InputKind::Text);
        auto t1 = clock::now();
        auto j = nlohmann::json::parse(f.text);
        auto t2 = clock::now();
        std::string a = json::write_json(f.settings, json::Writer::Style::Indented);
        auto t3 = clock::now();
        std::string b = f.dom.dump(2);
        auto t4 = clock::now();
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(j);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        ours_read += std::chrono::duration<double>(t1 - t0).count();
        theirs_read += std::chrono::duration<double>(t2 - t1).count();
        ours_write += std::chrono::duration<double>(t3 - t2).count();
        theirs_write += std::chrono::duration<double>(t4 - t3).count();
    }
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
BENCHMARK(BM_JsonRatios)->Unit(benchmark::kMillisecond)->Iterations(8);

BENCHMARK_MAIN();
