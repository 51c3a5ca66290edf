// The XLSX reader and writers against openpyxl, each measure in a fresh process, on one core
// (bench::one_core: the last core this program may use, or BENCH_ONE_CORE) and on all its cores:
//   read      a setup document of one sheet of 200,000 rows x 20 shared strings, read into a
//             project: at least 10x openpyxl's read-only mode, peak at most 2x the sheet's XML;
//   read_map  a mapping-set workbook of 100,000 rules (as we write it) read into rules, sheet by
//             sheet as the import reads them (the import itself takes at most 20,000 rules from
//             one file): at least 10x openpyxl's read-only mode;
//   doc       the rows of `read` written as a setup document: at least 5x openpyxl's write-only
//             mode, memory while writing at most the size of the file written;
//   map       a mapping-set workbook of 100,000 rules: the same goals.
// Both sides get their input ready before their clocks start: our rows and rules are made in
// memory first, openpyxl's rows are made as lists first (xlsx_peer.py).
// Run without arguments: writes the fixtures into a temporary folder (XLSX_BENCH_DIR keeps one),
// runs every measure as a child process and prints the summary. A child runs one measure:
// --measure=NAME --dir=FOLDER, and prints one "RESULT {json}" line.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "child_measure.h"
#include "clocks.h"
#include "cores.h"
#include "project/setup_doc/export.h"
#include "project/setup_doc/import.h"
#include "project/setup_doc/mapping_workbook.h"
#include "project/setup_doc/sheets/xlsx_book.h"
#include "project/storage/storage.h"
#include "project/storage/zip/zip_reader.h"
#include "project/xlsx/xlsx_reader.h"

namespace fs = std::filesystem;

namespace tolvane {
namespace {

using bench::best_of;
using bench::now_seconds;
using bench::process_cpu_seconds;
using bench::result_of;
using bench::run_command;

// The sizes reach both sides: run_parent passes them to the openpyxl script for the write
// measures, and measure_read_map fails unless it counts exactly kRules rules. The data block holds
// 200,000 x 20 = 4,000,000 cells. Fixtures already in a folder kept by XLSX_BENCH_DIR are not
// rebuilt when a size changes, so empty that folder after editing these.
constexpr std::size_t kRows = 200'000;
constexpr std::size_t kColumns = 20;
constexpr std::size_t kRules = 100'000;

// The texts xlsx_peer.py writes too.
std::string cell_text(std::size_t row, std::size_t col) {
    // Column 0 is different on each row (row 42 gives KEY-0000042), so it adds 200,000 distinct
    // texts to the workbook.
    if (col == 0) return fmt::format("KEY-{:07}", row);
    // The other columns repeat: 7 and 1000 share no factor, so a column runs through 1000
    // different values before it starts again. Row 3, column 2 gives 21 + 26 = 47, so V2-47; row
    // 203 gives 1421 + 26 = 1447, so V2-447. A change here needs the same change in the script.
    return fmt::format("V{}-{}", col, (row * 7 + col * 13) % 1000);
}

// The names run from H0 to H19; bench_rules uses the same pattern for its column filters.
std::vector<std::string> headers() {
    std::vector<std::string> out;
    for (std::size_t c = 0; c < kColumns; ++c) out.push_back(fmt::format("H{}", c));
    return out;
}

// Builds the whole table in memory. measure_write_doc calls this before it takes its baseline, so
// the table counts neither as time nor as memory of the write.
std::vector<std::vector<std::string>> data_rows() {
    std::vector<std::vector<std::string>> rows(kRows);
    for (std::size_t r = 0; r < kRows; ++r) {
        rows[r].reserve(kColumns);
        for (std::size_t c = 0; c < kColumns; ++c) rows[r].push_back(cell_text(r, c));
    }
    return rows;
}

// Finds one line of the kernel's status text and turns its value into bytes. The field is passed
// with its colon, as in "VmRSS:", and the result is 0 when no line starts with it.
std::uint64_t status_bytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // stoull skips the padding after the colon and stops at the unit. The kernel counts in
        // units of 1024 bytes, so a value of 2048 kB becomes 2,097,152.
        if (line.starts_with(field)) return std::stoull(line.substr(std::string_view(field).size())) * 1024;
    }
    return 0;
}

// The process's peak from now on (VmHWM) starts again from what it holds.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// --- child measures ---

std::vector<MappingSet> bench_rules();

// The read fixture: the task sheet of a setup document with its texts as shared strings, the
// way spreadsheet programs save.
void make_fixture(const fs::path& dir, nlohmann::json& out) {
    // Exit status 3 stands for a fixture or measure that failed, while run_child returns 2 for a
    // name it does not know.
    auto book = setup_doc::XlsxBook::create(dir / "read.xlsx");
    if (!book) std::exit(3);
    auto sheet = book.value()->add_sheet("BENCH_TASK", false);
    if (!sheet) std::exit(3);
    setup_doc::XlsxSheet& s = sheet.value();
    // The pairs fill rows 0 to 3, with the key in column 0 and the value in column 1. Row 4 stays
    // empty, the business object line is row 5, the headers are row 6 and the data starts at row
    // 7, so adding a pair means moving the fixed row numbers below as well.
    const std::pair<const char*, const char*> head[] = {
        {"TaskCode", "BENCH_TASK"}, {"TaskName", "Benchmark task"}, {"FuncArea", ""}, {"Replayable", "YES"}};
    std::size_t row = 0;
    for (const auto& [key, value] : head) {
        (void)s.write_text(row, 0, key);
        (void)s.write_text(row++, 1, value);
    }
    (void)s.write_text(5, 0, "# BO: BENCH_BO");
    const auto names = headers();
    for (std::size_t c = 0; c < kColumns; ++c) (void)s.write_text(6, c, names[c]);
    // The last row written is 7 + 199,999 = 200,006, counted from 0, which is well within the
    // 1,048,576 rows an XLSX sheet can hold.
    for (std::size_t r = 0; r < kRows; ++r) {
        for (std::size_t c = 0; c < kColumns; ++c) (void)s.write_text(7 + r, c, cell_text(r, c));
    }
    if (!book.value()->save()) std::exit(3);
    // The exporter returns an error text, so an empty one means success.
    if (!mapping_workbook::export_mapping_sets_xlsx(dir / "map_read.xlsx", bench_rules()).empty()) std::exit(3);
    // Making the fixtures is not timed; the zero fills the key that the real measures report.
    out["seconds"] = 0.0;
}

// Both clocks are read before the result is checked, so they cover the import alone. CPU time sums
// over all threads and can therefore be larger than the elapsed time.
void measure_read(const fs::path& dir, nlohmann::json& out) {
    const double start = now_seconds();
    const double cpu = process_cpu_seconds();
    auto imported = setup_doc::import_setup_doc(dir / "read.xlsx");
    out["seconds"] = now_seconds() - start;
    out["cpu_seconds"] = process_cpu_seconds() - cpu;
    // A failed import and one with no task or several tasks both end the child, so a wrong result
    // is not reported as a fast one.
    if (!imported || imported.value().project.task_states.size() != 1) {
        std::fprintf(stderr, "%s\n", imported ? "no task" : imported.error().c_str());
        std::exit(3);
    }
    // at(0) throws when the task has no business object, so no row count is reported for a block
    // that was lost.
    const auto& bo = imported.value().project.task_states[0].business_objects.at(0);
    out["rows"] = bo.csv_rows ? bo.csv_rows->size() : 0;
    benchmark::DoNotOptimize(imported);
}

// Times the write and measures the memory it adds on top of its input. The order matters: the rows
// are built first, then the peak is reset, then the baseline is read, and the clocks start last.
void measure_write_doc(const fs::path& dir, nlohmann::json& out) {
    Project project;
    project.name = "Bench";
    std::vector<setup_doc::SetupDocTask> tasks(1);
    tasks[0].task_code = "BENCH_TASK";
    tasks[0].task_name = "Benchmark task";
    tasks[0].blocks.push_back({"BENCH_BO", headers(), data_rows()});
    setup_doc::SetupDocProgress progress;
    const fs::path target = dir / "doc_ours.xlsx";
    // Building the rows may have pushed the peak above what is held now. Without the reset, that
    // older peak would be charged to the write.
    reset_peak();
    const std::uint64_t before = status_bytes("VmRSS:");
    const double start = now_seconds();
    const double cpu = process_cpu_seconds();
    const Status written = setup_doc::write_setup_doc(project, "", std::nullopt, target, tasks, {}, progress);
    out["seconds"] = now_seconds() - start;
    out["cpu_seconds"] = process_cpu_seconds() - cpu;
    // The difference is what the write needed beyond its input: with 900 MB held before and a peak
    // of 930 MB, it is 30 MB. It is read before anything else can raise the peak.
    out["write_peak_bytes"] = static_cast<double>(status_bytes("VmHWM:") - before);
    if (!written) {
        std::fprintf(stderr, "%s\n", written.error().c_str());
        std::exit(3);
    }
    // Read only after the status check, because file_size throws when the file does not exist.
    out["file_bytes"] = static_cast<double>(fs::file_size(target));
}

// One set holds all the rules. make_fixture exports it for read_map and measure_write_map exports
// it under the clock, so both work on the same rules; it is declared above because make_fixture
// comes first.
std::vector<MappingSet> bench_rules() {
    std::vector<MappingSet> sets(1);
    sets[0].id = 1;
    sets[0].name = "Bench";
    sets[0].rules.reserve(kRules);
    for (std::size_t r = 0; r < kRules; ++r) {
        TranscoRule rule;
        // The ids run from 1 to 100,000, so 0 is not used as an id.
        rule.id = static_cast<std::uint32_t>(r + 1);
        rule.find = fmt::format("find-{}", r);
        rule.replace = fmt::format("replace-{}", r);
        // The filters go round the 20 header names: rule index 45 gets H5. The 20 is kColumns
        // written out, so change them together.
        rule.column_filter = fmt::format("H{}", r % 20);
        rule.description = fmt::format("rule {}", r);
        sets[0].rules.push_back(std::move(rule));
    }
    return sets;
}

// The rules of every sheet, read as the import reads a sheet.
void measure_read_map(const fs::path& dir, nlohmann::json& out) {
    // Opening the workbook is inside the clocks, as part of the read.
    const double start = now_seconds();
    const double cpu = process_cpu_seconds();
    std::string error;
    auto reader = xlsx::XlsxReader::open_file(dir / "map_read.xlsx", error);
    std::size_t rules = 0;
    std::uint32_t next_id = 1;
    // A workbook that could not be opened leaves reader empty, so the loop does not run, the count
    // stays 0 and the check after the clocks reports the error.
    for (std::size_t i = 0; reader && i < reader->sheet_names().size(); ++i) {
        // next_id lives outside the loop, so the ids go on from sheet to sheet instead of starting
        // again at 1.
        auto sheet = mapping_workbook::read_mapping_sheet(
            *reader, i, reader->sheet_names()[i], [&] { return next_id++; }, [](std::size_t) { return true; }, error);
        // Stopping at a failed sheet leaves the count short, and the comparison with kRules then
        // ends the child with the error text.
        if (!sheet) break;
        rules += sheet->rules.size();
    }
    out["seconds"] = now_seconds() - start;
    out["cpu_seconds"] = process_cpu_seconds() - cpu;
    if (rules != kRules) {
        std::fprintf(stderr, "read %zu rules: %s\n", rules, error.c_str());
        std::exit(3);
    }
    out["rules"] = rules;
}

// Takes the same steps in the same order as measure_write_doc: input first, then peak reset,
// baseline and clocks. Here success is an empty error text.
void measure_write_map(const fs::path& dir, nlohmann::json& out) {
    const std::vector<MappingSet> sets = bench_rules();
    const fs::path target = dir / "map_ours.xlsx";
    reset_peak();
    const std::uint64_t before = status_bytes("VmRSS:");
    const double start = now_seconds();
    const double cpu = process_cpu_seconds();
    const std::string error = mapping_workbook::export_mapping_sets_xlsx(target, sets);
    out["seconds"] = now_seconds() - start;
    out["cpu_seconds"] = process_cpu_seconds() - cpu;
    out["write_peak_bytes"] = static_cast<double>(status_bytes("VmHWM:") - before);
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(3);
    }
    out["file_bytes"] = static_cast<double>(fs::file_size(target));
}

using Measure = std::function<void(const fs::path&, nlohmann::json&)>;

// The keys are used in several places: as the --measure value, as the name of a result and as the
// key into peers in run_parent, where a missing one throws. The map is sorted, so the measures run
// as read, read_map, write_doc, write_map. "make" is left out because the parent loops over this
// table and must not time it.
const std::map<std::string, Measure>& measures() {
    static const std::map<std::string, Measure> table = {
        {"read", measure_read},
        {"read_map", measure_read_map},
        {"write_doc", measure_write_doc},
        {"write_map", measure_write_map},
    };
    return table;
}

int run_child(const std::string& name, const fs::path& dir, int argc, char** argv) {
    if (name == "make")
        return bench::run_measure_once(name, argc, argv, [&](nlohmann::json& o) { make_fixture(dir, o); });
    auto it = measures().find(name);
    if (it == measures().end()) {
        std::fprintf(stderr, "unknown measure %s\n", name.c_str());
        return 2;
    }
    return bench::run_measure_once(name, argc, argv, [&](nlohmann::json& out) { it->second(dir, out); });
}

// --- the parent ---

// Unpacked size of the workbook's worksheet parts.
double sheet_xml_bytes(const fs::path& file) {
    // A file that cannot be read or opened as an archive counts as 0 bytes; the summary guards its
    // division against that.
    auto bytes = read_file_bytes(file);
    if (!bytes) return 0;
    zip::ZipReadError error;
    auto archive = zip::ZipArchive::open(*bytes, error);
    if (!archive) return 0;
    double total = 0;
    for (std::size_t i = 0; i < archive->size(); ++i) {
        // The prefix leaves out the other parts, such as the shared strings, so the memory target
        // is measured against the sheets alone.
        if (auto info = archive->entry(i, error); info && info->name.starts_with("xl/worksheets/")) total += info->size;
    }
    return total;
}

int run_parent() {
    const char* kept = std::getenv("XLSX_BENCH_DIR");
    const fs::path dir =
        kept != nullptr ? fs::path(kept) : fs::temp_directory_path() / fmt::format("xlsx_bench_{}", getpid());
    fs::create_directories(dir);
    // The children must run this same program, and the link gives its full path whatever the
    // current folder is.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // One missing fixture is enough to make both again. This happens in a child process, so the
    // parent does not hold the memory it takes.
    if (!fs::exists(dir / "read.xlsx") || !fs::exists(dir / "map_read.xlsx")) {
        (void)run_command(fmt::format("'{}' --measure=make --dir='{}' 2>&1", self, dir.string()));
    }
    const double xml = sheet_xml_bytes(dir / "read.xlsx");
    std::printf("read fixture: %.1f MB file, %.1f MB of sheet XML\n", fs::file_size(dir / "read.xlsx") / 1e6,
                xml / 1e6);
    const char* runs_text = std::getenv("XLSX_BENCH_RUNS");
    // At least one run is made: atoi gives 0 for a text that is not a number, and max raises that
    // to 1.
    const int runs = runs_text != nullptr ? std::max(1, std::atoi(runs_text)) : 2;

    std::map<std::string, std::map<std::string, nlohmann::json>> results;
    // The second text is put in front of the command: taskset ties the process to one core, and an
    // empty prefix leaves it free to use them all.
    const std::vector<std::pair<std::string, std::string>> cores = {
        {"one core", fmt::format("taskset -c {} ", bench::one_core())}, {"all cores", ""}};
    const std::string peer = fmt::format("/usr/bin/python3 '{}/bench/xlsx_peer.py'", TOLVANE_SOURCE_DIR);
    // Both read measures use the script's read command and differ only in the workbook.
    const std::map<std::string, std::string> peers = {
        {"read", fmt::format("{} read '{}'", peer, (dir / "read.xlsx").string())},
        {"read_map", fmt::format("{} read '{}'", peer, (dir / "map_read.xlsx").string())},
        {"write_doc", fmt::format("{} write-doc '{}' {} {}", peer, (dir / "doc_peer.xlsx").string(), kRows, kColumns)},
        {"write_map", fmt::format("{} write-map '{}' {}", peer, (dir / "map_peer.xlsx").string(), kRules)},
    };
    for (const auto& [name, measure] : measures()) {
        for (const auto& [label, prefix] : cores) {
            const std::string command =
                fmt::format("{}'{}' --measure={} --dir='{}' 2>&1", prefix, self, name, dir.string());
            // Ours and the peer run one after the other under the same prefix, so they do not
            // compete for the cores.
            results[name][label] = best_of(runs, [&] { return result_of(run_command(command)); });
            std::printf("%-10s %-9s ours     %s\n", name.c_str(), label.c_str(), results[name][label].dump().c_str());
            const std::string peer_command = prefix + peers.at(name) + " 2>&1";
            results["peer_" + name][label] = best_of(runs, [&] { return result_of(run_command(peer_command)); });
            std::printf("%-10s %-9s openpyxl %s\n", name.c_str(), label.c_str(),
                        results["peer_" + name][label].dump().c_str());
            std::fflush(stdout);
        }
    }

    // Gives 0.0 when a result is not an object or lacks a numeric value for the key, so the
    // summary can be printed without exceptions from the JSON library.
    auto num = [&](const std::string& m, const std::string& c, const char* key) {
        const nlohmann::json& j = results[m][c];
        return j.is_object() && j.contains(key) && j[key].is_number() ? j[key].get<double>() : 0.0;
    };
    auto verdict = [](bool ok) { return ok ? "met" : "NOT met"; };
    std::printf("\n== xlsx summary\n");
    for (const auto& [label, prefix] : cores) {
        std::printf("-- %s\n", label.c_str());
        // Speed is the peer's time divided by ours: 50 s against 4 s is 12.5x, which meets a
        // target of 10x. The lower bound keeps the divisor above zero.
        const double read_speed = num("peer_read", label, "seconds") / std::max(1e-9, num("read", label, "seconds"));
        const double read_peak = num("read", label, "peak_bytes") / std::max(1.0, xml);
        std::printf(
            "read      : %.2f s (CPU %.2f s), openpyxl %.2f s: %.1fx (target >= 10x): %s; peak %.0f MB = %.2fx "
            "the sheet XML (target <= 2x): %s; openpyxl peak %.0f MB\n",
            num("read", label, "seconds"), num("read", label, "cpu_seconds"), num("peer_read", label, "seconds"),
            read_speed, verdict(read_speed >= 10), num("read", label, "peak_bytes") / 1e6, read_peak,
            verdict(read_peak <= 2), num("peer_read", label, "peak_bytes") / 1e6);
        const double map_speed =
            num("peer_read_map", label, "seconds") / std::max(1e-9, num("read_map", label, "seconds"));
        std::printf(
            "read_map  : %.2f s (CPU %.2f s), openpyxl %.2f s: %.1fx (target >= 10x): %s; peak %.0f MB, "
            "openpyxl peak %.0f MB\n",
            num("read_map", label, "seconds"), num("read_map", label, "cpu_seconds"),
            num("peer_read_map", label, "seconds"), map_speed, verdict(map_speed >= 10),
            num("read_map", label, "peak_bytes") / 1e6, num("peer_read_map", label, "peak_bytes") / 1e6);
        for (const char* which : {"write_doc", "write_map"}) {
            const std::string peer_name = std::string("peer_") + which;
            const double speed = num(peer_name, label, "seconds") / std::max(1e-9, num(which, label, "seconds"));
            const double file = num(which, label, "file_bytes");
            const double memory = num(which, label, "write_peak_bytes");
            std::printf(
                "%-10s: %.2f s (CPU %.2f s), openpyxl %.2f s: %.1fx (target >= 5x): %s; memory while writing "
                "%.1f MB, file %.1f MB (target memory <= file): %s; openpyxl +%.1f MB, file %.1f MB\n",
                which, num(which, label, "seconds"), num(which, label, "cpu_seconds"), num(peer_name, label, "seconds"),
                speed, verdict(speed >= 5), memory / 1e6, file / 1e6, verdict(memory <= file),
                num(peer_name, label, "write_peak_bytes") / 1e6, num(peer_name, label, "file_bytes") / 1e6);
        }
    }
    // Only the folder named after this process is removed; one given through XLSX_BENCH_DIR stays,
    // and the next run reuses its fixtures.
    if (kept == nullptr) fs::remove_all(dir);
    return 0;
}

}  // namespace
}  // namespace tolvane

int main(int argc, char** argv) {
    return tolvane::bench::child_measure_main(argc, argv, tolvane::run_child, tolvane::run_parent);
}
