// The spreadsheet grid on a business object of 1,000,000 rows x 40 columns, each measure in a
// fresh process, on one core (bench::one_core: the last core this program may use, or
// BENCH_ONE_CORE) and on all cores:
//   frame   one grid frame headless (no GL: the ImGui frame and its draw lists), scrolled to the
//           top, the middle and the end, CPU time per frame; also on 10,000 rows, to show it
//           does not grow with the row count. Target < 4 ms.
//   filter  the column filter over every cell (a text found nowhere, the worst case) at 250k,
//           500k and 1M rows, with one thread and with the usable cores: grows linearly. Also a
//           three-letter text on one thread against a plain lower-case-and-search loop (ASCII
//           table, and one row in ten accented): target at least 3x the plain loop.
//   accented  the same against the plain loop on a table with accented text in nine of the forty
//           cells of every row, typed texts with and without accents ("zqé" found nowhere,
//           "rég" in some rows, "QZX"): target at least 3x the plain loop too.
//   diff    the diff model under one mapping set of 300 rules at 250k, 500k and 1M rows, against
//           the mapping run alone: target at most 1.2x transcoding alone.
//   open    reading the table into a task as the editor holds it (source rows, working rows,
//           bytes) and drawing one grid frame: peak memory <= 3x the CSV size.
// Run without arguments: writes the fixture CSV into a temporary folder and runs every measure.
// A child runs one: --measure=NAME --dir=FOLDER [--rows=N], printing one "RESULT {json}" line.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include "clocks.h"
#include "cores.h"
#include "app/editor/grid_actions.h"
#include "platform/process/cpu_count.h"
#include "project/editor/column_filter.h"
#include "project/editor/diff_model.h"
#include "project/records/mapping_sets.h"
#include "project/records/row_state.h"
#include "project/storage/storage.h"
#include "project/transco/transcoding.h"
#include "state/app.h"
#include "util/text.h"
#include "child_measure.h"
#include "table_fixture.h"
#include "ui/fonts.h"
#include "ui/project_editor/spreadsheet.h"

namespace fs = std::filesystem;

// Every allocation of the program is counted, to see what the filter allocates per cell.
namespace {
std::atomic<std::size_t> g_allocations{0};
}  // namespace

// Not inlined, so that the compiler pairs each delete with its new rather than with free.
[[gnu::noinline]] void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tolvane {
namespace {

using bench::now_seconds;
using bench::process_cpu_seconds;
using bench::thread_cpu_seconds;

using bench::peak_rss_bytes;
using bench::result_of;
using bench::run_command;

constexpr std::size_t kRows = 1000000;
constexpr const char* kTask = "TASK_GRID";

// Accented French texts for the accented table.
const std::vector<std::string> kFrenchWords = {
    "Soci\u00e9t\u00e9", "G\u00e9n\u00e9rale", "\u00c9tats",    "Cr\u00e9dit",  "D\u00e9p\u00f4t", "R\u00e9gion",
    "\u00celes",         "For\u00eat",         "Fa\u00e7ade",   "H\u00f4tel",   "\u00c9nergie",    "March\u00e9",
    "Comptabilit\u00e9", "Tr\u00e9sorerie",    "Entrep\u00f4t", "Agr\u00e9ment"};
const std::vector<std::string> kFrenchLedgers = {"Grand livre g\u00e9n\u00e9ral", "Grand livre secondaire",
                                                 "Qu\u00e9bec principal", "\u00c9tablissement de Lyon",
                                                 "Soci\u00e9t\u00e9 m\u00e8re"};

std::string french_text(std::mt19937& rng) {
    std::string text;
    const int words = 2 + static_cast<int>(rng() % 3);
    for (int w = 0; w < words; ++w) {
        if (w != 0) text += ' ';
        text += bench::pick(rng, kFrenchWords);
    }
    return text;
}

// The dense business object's CSV, written row by row (the table is never held as strings). The
// accented one has French texts in its ledger, description and supplier-site columns.
void write_fixture(const fs::path& path, std::size_t rows, bool accented = false) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    std::mt19937 rng(12345);
    const auto headers = bench::headers(40);
    std::string line;
    auto put = [&](const std::vector<std::string>& cells) {
        line.clear();
        for (std::size_t c = 0; c < cells.size(); ++c) {
            if (c) line += ',';
            const std::string& cell = cells[c];
            if (cell.find_first_of(",\"\r\n") == std::string::npos) {
                line += cell;
                continue;
            }
            line += '"';
            for (char ch : cell) {
                line += ch;
                if (ch == '"') line += '"';
            }
            line += '"';
        }
        line += '\n';
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
    };
    put(headers);
    std::vector<std::string> row;
    for (std::size_t r = 0; r < rows; ++r) {
        row.clear();
        row.push_back(std::to_string(100000 + r));
        row.push_back(bench::pick(rng, bench::business_units()));
        row.push_back(bench::pick(rng, accented ? kFrenchLedgers : bench::kLedgers));
        row.push_back(bench::pick(rng, bench::kCurrencies));
        row.push_back(accented ? french_text(rng) : bench::description(rng));
        for (std::size_t c = 5; c < 40; ++c) {
            if (accented && c % 6 == 3)
                row.push_back(fmt::format("D\u00e9p\u00f4t r\u00e9gional n\u00b0 {}", rng() % 5000));
            else
                row.push_back(bench::attribute(rng, c));
        }
        put(row);
    }
}

fs::path csv_path(const fs::path& dir) { return dir / "project" / (std::string(kTask) + ".csv"); }
constexpr const char* kAccentedTask = "TASK_GRID_ACCENTED";
fs::path accented_csv_path(const fs::path& dir) { return dir / "project" / (std::string(kAccentedTask) + ".csv"); }

std::unique_ptr<App> make_app(const fs::path& dir) {
    auto runtime = std::make_shared<tasks::Runtime>();
    return std::make_unique<App>(SettingsManager{dir / "settings.json", AppSettings{}}, runtime,
                                 derive_credential_key("bench"), I18n(), std::make_shared<log::LogLines>());
}

// Reads the task-level file into a task the way the editor holds a table: the bytes, the source
// rows and the working rows (sharing the source rows' cells until edited).
void open_task(App& app, const fs::path& dir, std::size_t keep_rows = 0) {
    auto read = read_csv_file(dir / "project", kTask);
    if (!read) std::exit(3);
    Project p;
    p.id = 1;
    p.name = "Bench";
    p.export_folder = (dir / "project").string();
    TaskState t;
    t.task_code = kTask;
    CsvRows rows = std::move(read->table.csv_rows);
    if (keep_rows != 0 && keep_rows < rows.size()) rows = rows.slice(0, keep_rows);
    t.csv_headers = std::move(read->table.csv_headers);
    t.csv_raw = std::move(read->bytes);
    t.csv_rows_raw = rows;
    t.csv_rows = std::move(rows);
    t.row_source_indices = identity_row_source_indices(t.csv_rows->size());
    t.load_status = LoadStatus::loaded();
    p.task_states.push_back(std::move(t));
    app.projects.push_back(std::move(p));
}

struct Headless {
    ImGuiContext* context;
    Headless() {
        context = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1600, 1000);
        io.DeltaTime = 1.0f / 60.0f;
        ui::install_fonts(io, 1.0f);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
    }
    ~Headless() { ImGui::DestroyContext(context); }

    // One frame with the grid in a full-window window; `scroll_to` moves the grid's scroll area
    // before the frame.
    void frame(App& app, std::optional<float> scroll_to = std::nullopt) {
        if (scroll_to) {
            for (ImGuiWindow* w : context->Windows) {
                if (std::string_view(w->Name).find("csv_edit_grid") != std::string_view::npos) {
                    w->ScrollTarget.y = *scroll_to;
                    w->ScrollTargetCenterRatio.y = 0.0f;
                }
            }
        }
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("##bench", nullptr, ImGuiWindowFlags_NoDecoration);
        ui::show_spreadsheet(app, 1, kTask);
        ImGui::End();
        ImGui::Render();
    }
};

void measure_frame(const fs::path& dir, nlohmann::json& out, std::size_t rows) {
    auto app = make_app(dir);
    open_task(*app, dir, rows);
    Headless ui;
    // Warm up: the first frames build the fonts' glyph caches and the windows.
    for (int i = 0; i < 5; ++i) ui.frame(*app);
    const std::size_t n = app->projects[0].task_states[0].csv_rows->size();
    const float content = static_cast<float>(n) * ui::kGridRowHeight;
    nlohmann::json per;
    double worst = 0;
    for (const auto& [name, y] :
         std::vector<std::pair<const char*, float>>{{"top", 0.0f}, {"middle", content / 2}, {"end", content}}) {
        ui.frame(*app, y);
        ui.frame(*app);
        constexpr int kFrames = 200;
        const double cpu = thread_cpu_seconds();
        for (int i = 0; i < kFrames; ++i) ui.frame(*app);
        const double ms = (thread_cpu_seconds() - cpu) * 1000.0 / kFrames;
        per[name] = ms;
        worst = std::max(worst, ms);
    }
    out["rows"] = n;
    out["frame_ms"] = per;
    out["worst_frame_ms"] = worst;
    out["seconds"] = worst / 1000.0;
}

// The plain peer of the filter: each cell lower-cased into a new string (the Unicode way, as the
// filter must), then searched; a row passes at its first cell that holds the text.
std::vector<std::size_t> plain_filter(const CsvRows& rows, const std::string& needle) {
    std::vector<std::size_t> out;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::string_view cell : rows[r]) {
            if (text::to_lower(cell).find(needle) != std::string::npos) {
                out.push_back(r);
                break;
            }
        }
    }
    return out;
}

// The filter and its plain peer on one thread, best of three each; the results must agree. Also
// the allocations of one pass of each (the result list's own are a few).
nlohmann::json filter_against_plain(const CsvRows& table, const std::string& typed) {
    const std::string needle = editor::prepare_filter_text(typed);
    std::size_t before = g_allocations.load();
    const bool ran = editor::filtered_row_indices(std::nullopt, needle, table, table.size(), 1).has_value();
    const std::size_t allocations = g_allocations.load() - before;
    before = g_allocations.load();
    const std::size_t plain_found = plain_filter(table, needle).size();
    const std::size_t plain_allocations = g_allocations.load() - before;
    double best = 1e9, best_plain = 1e9;
    std::size_t found = 0;
    bool equal = true;
    for (int i = 0; i < 3; ++i) {
        double start = process_cpu_seconds();
        auto ours = editor::filtered_row_indices(std::nullopt, needle, table, table.size(), 1);
        best = std::min(best, process_cpu_seconds() - start);
        start = process_cpu_seconds();
        const auto plain = plain_filter(table, needle);
        best_plain = std::min(best_plain, process_cpu_seconds() - start);
        equal = equal && ours && *ours == plain;
        found = plain.size();
    }
    return {{"cpu_seconds", best},
            {"plain_cpu_seconds", best_plain},
            {"times_faster", best_plain / std::max(1e-9, best)},
            {"found", found},
            {"equal", equal && ran && found == plain_found},
            {"allocations", allocations},
            {"plain_allocations", plain_allocations},
            {"cells", table.size() * (table.empty() ? 0 : table[0].size())}};
}

void measure_filter(const fs::path& dir, nlohmann::json& out, std::size_t rows) {
    auto read = read_csv_file(dir / "project", kTask);
    if (!read) std::exit(3);
    const CsvRows table = read->table.csv_rows.slice(0, std::min(rows, read->table.csv_rows.size()));
    const unsigned threads = platform::usable_cpu_count();
    nlohmann::json res;
    for (unsigned t : {1u, threads}) {
        const double start = now_seconds();
        const double cpu = process_cpu_seconds();
        auto found = editor::filtered_row_indices(std::nullopt, editor::prepare_filter_text("NOWHERE TO BE FOUND"),
                                                  table, table.size(), t);
        res[fmt::format("threads_{}", t)] = {{"seconds", now_seconds() - start},
                                             {"cpu_seconds", process_cpu_seconds() - cpu},
                                             {"found", found ? found->size() : 0}};
    }
    const double start = now_seconds();
    auto found = editor::filtered_row_indices(std::nullopt, editor::prepare_filter_text("Supplier Site 42"), table,
                                              table.size(), threads);
    res["some_match"] = {{"seconds", now_seconds() - start}, {"found", found ? found->size() : 0}};
    // Three letters, against the plain loop: found nowhere (every cell read), and in some rows.
    res["three_letters_nowhere"] = filter_against_plain(table, "QZX");
    res["three_letters_some"] = filter_against_plain(table, "E 4");
    // One row in ten with accented text in its description.
    CsvRows accented = table;
    for (std::size_t r = 0; r < accented.size(); r += 10)
        accented.set_cell(r, 4, "Soci\u00e9t\u00e9 G\u00e9n\u00e9rale \u00c9tats");
    res["three_letters_accented"] = filter_against_plain(accented, "QZX");
    out["rows"] = table.size();
    out["filter"] = res;
    out["seconds"] = res[fmt::format("threads_{}", threads)]["seconds"];
}

void measure_accented(const fs::path& dir, nlohmann::json& out, std::size_t rows) {
    auto read = read_csv_file(dir / "project", kAccentedTask);
    if (!read) std::exit(3);
    const CsvRows table = read->table.csv_rows.slice(0, std::min(rows, read->table.csv_rows.size()));
    nlohmann::json res;
    res["accented_nowhere"] = filter_against_plain(table, "zq\u00e9");
    res["accented_some"] = filter_against_plain(table, "r\u00e9g");
    res["capital_accented_some"] = filter_against_plain(table, "D\u00c9P\u00d4T R\u00c9GIONAL N\u00b0 42");
    res["ascii_nowhere"] = filter_against_plain(table, "QZX");
    out["rows"] = table.size();
    out["filter"] = res;
}

void measure_diff(const fs::path& dir, nlohmann::json& out, std::size_t rows) {
    auto read = read_csv_file(dir / "project", kTask);
    if (!read) std::exit(3);
    const CsvRows source = read->table.csv_rows.slice(0, std::min(rows, read->table.csv_rows.size()));
    CsvRows working = source;
    // A few hand edits, an unticked row per thousand, an added row.
    for (std::size_t r = 0; r < working.size(); r += 997) working.set_cell(r, 4, "edited by hand");
    std::vector<bool> visible(working.size(), true);
    for (std::size_t r = 0; r < visible.size(); r += 1000) visible[r] = false;
    std::vector<std::uint64_t> sources = identity_row_source_indices(working.size());
    const std::vector<MappingSet> sets = {bench::mapping_sets()[0]};
    // The mapping run alone (transcoding), and the diff model over it; best of three each.
    double map_best = 1e9, map_cpu = 1e9, diff_best = 1e9, diff_cpu = 1e9;
    std::size_t listed = 0;
    for (int i = 0; i < 3; ++i) {
        double start = now_seconds();
        double cpu = process_cpu_seconds();
        benchmark::DoNotOptimize(apply_mapping_sets(sets, read->table.csv_headers, working));
        map_best = std::min(map_best, now_seconds() - start);
        map_cpu = std::min(map_cpu, process_cpu_seconds() - cpu);
        start = now_seconds();
        cpu = process_cpu_seconds();
        const editor::DiffModel model =
            editor::build_diff_model(working, source, read->table.csv_headers, visible, sources, sets);
        diff_best = std::min(diff_best, now_seconds() - start);
        diff_cpu = std::min(diff_cpu, process_cpu_seconds() - cpu);
        listed = model.rows.size();
    }
    out["map_seconds"] = map_best;
    out["map_cpu_seconds"] = map_cpu;
    out["seconds"] = diff_best;
    out["cpu_seconds"] = diff_cpu;
    out["diff_over_map"] = diff_best / std::max(1e-9, map_best);
    out["rows"] = working.size();
    out["listed"] = listed;
}

void measure_open(const fs::path& dir, nlohmann::json& out, std::size_t) {
    auto app = make_app(dir);
    const double start = now_seconds();
    open_task(*app, dir);
    Headless ui;
    ui.frame(*app);
    ui.frame(*app);
    out["seconds"] = now_seconds() - start;
    out["rows"] = app->projects[0].task_states[0].csv_rows->size();
    out["csv_bytes"] = static_cast<double>(fs::file_size(csv_path(dir)));
}

using Measure = void (*)(const fs::path&, nlohmann::json&, std::size_t);

Measure measure_of(const std::string& name) {
    if (name == "frame") return measure_frame;
    if (name == "filter") return measure_filter;
    if (name == "accented") return measure_accented;
    if (name == "diff") return measure_diff;
    if (name == "open") return measure_open;
    return nullptr;
}

int run_child(const std::string& name, const fs::path& dir, std::size_t rows, int argc, char** argv) {
    Measure m = measure_of(name);
    if (m == nullptr) return 2;
    return bench::run_measure_once(name, argc, argv, [&](nlohmann::json& out) { m(dir, out, rows); });
}

int run_parent() {
    const char* kept = std::getenv("GRID_BENCH_DIR");
    const fs::path dir = kept ? fs::path(kept) : fs::temp_directory_path() / fmt::format("grid_bench_{}", getpid());
    if (!fs::exists(csv_path(dir))) write_fixture(csv_path(dir), kRows);
    if (!fs::exists(accented_csv_path(dir))) write_fixture(accented_csv_path(dir), kRows, true);
    const double csv_size = static_cast<double>(fs::file_size(csv_path(dir)));
    std::printf("grid fixture: %zu rows x 40 columns, %.1f MB of CSV\n", kRows, csv_size / 1e6);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::vector<std::pair<std::string, std::string>> cores = {
        {"one core", fmt::format("taskset -c {} ", bench::one_core())}, {"all cores", ""}};
    // GRID_BENCH_ONLY names the one measure to run.
    const char* only = std::getenv("GRID_BENCH_ONLY");
    const std::vector<std::pair<std::string, std::vector<std::size_t>>> plan = {{"frame", {10000, kRows}},
                                                                                {"filter", {250000, 500000, kRows}},
                                                                                {"accented", {kRows}},
                                                                                {"diff", {250000, 500000, kRows}},
                                                                                {"open", {kRows}}};
    for (const auto& [name, sizes] : plan) {
        if (only != nullptr && name != only) continue;
        for (std::size_t rows : sizes) {
            for (const auto& [label, prefix] : cores) {
                const std::string command = fmt::format("{}'{}' --measure={} --dir='{}' --rows={} 2>&1", prefix, self,
                                                        name, dir.string(), rows);
                nlohmann::json json = result_of(run_command(command));
                std::string verdict;
                if (name == "frame" && json.is_object())
                    verdict = json["worst_frame_ms"].get<double>() < 4.0 ? "  (target < 4 ms: met)"
                                                                         : "  (target < 4 ms: NOT met)";
                if (name == "diff" && json.is_object()) {
                    const double ratio = json["diff_over_map"].get<double>();
                    verdict = fmt::format("  diff {:.2f}x transcoding alone (target <= 1.2x: {})", ratio,
                                          ratio <= 1.2 ? "met" : "NOT met");
                }
                if (name == "filter" && json.is_object()) {
                    const double ratio = json["filter"]["three_letters_nowhere"]["times_faster"].get<double>();
                    const auto& accented = json["filter"]["three_letters_accented"];
                    const double per_cell =
                        accented["allocations"].get<double>() / std::max(1.0, accented["cells"].get<double>());
                    verdict = fmt::format(
                        "  three letters {:.1f}x the plain loop on one thread (target >= 3x: {}); "
                        "accented table: {:.1f}x, {} allocations ({:.4f} per cell; plain loop {})",
                        ratio, ratio >= 3 ? "met" : "NOT met", accented["times_faster"].get<double>(),
                        accented["allocations"].get<std::size_t>(), per_cell,
                        accented["plain_allocations"].get<std::size_t>());
                }
                if (name == "accented" && json.is_object()) {
                    for (const char* which :
                         {"accented_nowhere", "accented_some", "capital_accented_some", "ascii_nowhere"}) {
                        const auto& r = json["filter"][which];
                        const double ratio = r["times_faster"].get<double>();
                        verdict += fmt::format(
                            "\n    {:<22} {:.1f}x the plain loop on one thread, {} rows found, results {} "
                            "(target >= 3x: {})",
                            which, ratio, r["found"].get<std::size_t>(), r["equal"].get<bool>() ? "equal" : "DIFFERENT",
                            ratio >= 3 ? "met" : "NOT met");
                    }
                }
                if (name == "open" && json.is_object()) {
                    const double ratio = json["peak_bytes"].get<double>() / csv_size;
                    verdict =
                        fmt::format("  peak {:.2f}x the CSV (target <= 3x: {})", ratio, ratio <= 3 ? "met" : "NOT met");
                }
                std::printf("%-6s %8zu rows %-9s %s%s\n", name.c_str(), rows, label.c_str(), json.dump().c_str(),
                            verdict.c_str());
                std::fflush(stdout);
            }
        }
    }
    if (!kept) fs::remove_all(dir);
    return 0;
}

}  // namespace
}  // namespace tolvane

int main(int argc, char** argv) {
    std::string measure, dir;
    std::size_t rows = tolvane::kRows;
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--measure="))
            measure = arg.substr(10);
        else if (arg.starts_with("--dir="))
            dir = arg.substr(6);
        else if (arg.starts_with("--rows="))
            rows = std::stoull(std::string(arg.substr(7)));
        else
            rest.push_back(argv[i]);
    }
    if (!measure.empty()) {
        int count = static_cast<int>(rest.size());
        return tolvane::run_child(measure, dir, rows, count, rest.data());
    }
    return tolvane::run_parent();
}
