#pragma once
// The large tasks the task benchmarks open and load, written once into a folder kept between runs
// (same seed, same bytes): a task folder whose one business object holds N dense rows of 40 cells
// (1,000,000 rows make about 376 MB of CSV), and export packages of about N MB of dense or narrow
// (8 cells) rows for the load from a fake Oracle service.
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "project/storage/zip/zip_writer.h"
#include "table_fixture.h"

namespace tolvane::bench {

inline constexpr const char* kLargeTask = "BIG_TASK";
inline constexpr const char* kLoadTask = "LOAD_TASK";
inline constexpr const char* kTaskObject = "BO_MAIN";  // the one business object of both tasks
inline constexpr std::size_t kDenseColumns = 40;

// Where the fixtures are kept between runs.
inline std::filesystem::path task_fixture_dir() {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tolvane_task_open_bench";
    std::filesystem::create_directories(dir);
    return dir;
}

// One CSV record of the dense business object, row by row (the fixture's generator, streamed).
inline std::string dense_record(std::mt19937& rng, std::size_t r) {
    std::vector<std::string> row;
    row.reserve(kDenseColumns);
    row.push_back(std::to_string(100000 + r));
    row.push_back(pick(rng, business_units()));
    row.push_back(pick(rng, kLedgers));
    row.push_back(pick(rng, kCurrencies));
    row.push_back(description(rng));
    for (std::size_t c = 5; c < kDenseColumns; ++c) row.push_back(attribute(rng, c));
    PlainTable one{{}, {std::move(row)}};
    std::string text = csv_text(one);
    return text.substr(1);  // the empty header record's line break
}

// Writes `rows` rows (with their header) to `path` once; gives the file's size.
inline std::size_t dense_csv_file(const std::filesystem::path& path, std::size_t rows) {
    namespace fs = std::filesystem;
    if (fs::exists(path)) return fs::file_size(path);
    fs::create_directories(path.parent_path());
    const fs::path temp = path.string() + ".part";
    {
        std::ofstream out(temp, std::ios::binary);
        std::string header;
        for (const std::string& h : headers(kDenseColumns)) header += (header.empty() ? "" : ",") + h;
        out << header << '\n';
        std::mt19937 rng(12345);
        std::string chunk;
        for (std::size_t r = 0; r < rows; ++r) {
            chunk += dense_record(rng, r);
            if (chunk.size() > (8u << 20)) {
                out << chunk;
                chunk.clear();
            }
        }
        out << chunk;
    }
    fs::rename(temp, path);
    return fs::file_size(path);
}

// Short rows of eight cells (about 65 bytes), where what each row costs beside its text weighs
// most: codes, names, dates, amounts, empty cells.
inline std::size_t narrow_csv_file(const std::filesystem::path& path, std::size_t bytes) {
    if (std::filesystem::exists(path)) return std::filesystem::file_size(path);
    const std::string out = narrow_csv_text(bytes, 7);
    std::ofstream(path, std::ios::binary) << out;
    return out.size();
}

// The large task's folder, holding its business object of `rows` dense rows.
inline std::filesystem::path large_task_folder(std::size_t rows) {
    return task_fixture_dir() / fmt::format("open_{}", rows) / kLargeTask;
}
// Writes that business object once; gives its CSV size.
inline std::size_t large_task_fixture(std::size_t rows) {
    return dense_csv_file(large_task_folder(rows) / (std::string(kTaskObject) + ".csv"), rows);
}

// The export package of the load task: one business object of about `mb` MB of dense (40 cells)
// or narrow (8 cells) rows.
inline std::filesystem::path load_package_path(std::size_t mb, bool narrow) {
    return task_fixture_dir() / fmt::format("load_{}{}.zip", mb, narrow ? "_narrow" : "");
}
// Writes that package once; gives its business object's CSV size.
inline std::size_t load_package_fixture(std::size_t mb, bool narrow) {
    namespace fs = std::filesystem;
    const fs::path zip = load_package_path(mb, narrow);
    fs::path csv = zip;
    csv.replace_extension(".csv");
    const std::size_t csv_bytes = narrow ? narrow_csv_file(csv, mb * 1000000) : dense_csv_file(csv, mb * 1000000 / 376);
    if (!fs::exists(zip)) {
        std::ifstream in(csv, std::ios::binary);
        ByteString bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string meta =
            fmt::format("<?xml version=\"1.0\"?><CsvPackage><TaskCode>{}</TaskCode></CsvPackage>", kLoadTask);
        const ByteString meta_bytes(meta.begin(), meta.end());
        std::vector<zip::ZipWriteEntry> entries{zip::ZipWriteEntry{std::string(kTaskObject) + ".csv", bytes},
                                                zip::ZipWriteEntry{"ASM_SETUP_CSV_METADATA.xml", meta_bytes}};
        auto written = zip::write_archive(entries, {});
        const fs::path temp = zip.string() + ".part";
        std::ofstream(temp, std::ios::binary)
            .write(reinterpret_cast<const char*>(written.bytes.data()),
                   static_cast<std::streamsize>(written.bytes.size()));
        fs::rename(temp, zip);
    }
    return csv_bytes;
}

// The load measures: 82 MB of dense or narrow rows, on one core and on all cores, run once.
inline void load_args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"mb", "narrow", "one_core"});
    for (long narrow : {0L, 1L})
        for (long one_core : {1L, 0L}) b->Args({82, narrow, one_core});
    b->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
}

}  // namespace tolvane::bench
