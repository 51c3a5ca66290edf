// Unpacking a 100 MB Oracle package of 30 business objects and building its upload ZIP, ours
// against Python's zipfile doing the same work in the same run (python3 is spawned once, after
// our timing; both report the best of their repetitions).
// Counters: MB/s of uncompressed CSV for both, and speedup = python time / our time
// (target: >= 2).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "project/storage/package.h"
#include "project/storage/zip/zip_upload.h"
#include "project/storage/zip/zip_writer.h"

namespace {

using namespace tolvane;
namespace fs = std::filesystem;

// The package holds 30 CSV files plus one metadata file. kRepetitions sets both our iteration
// count and the number of rounds in the Python script, so both sides pick their best from equally
// many tries.
constexpr std::size_t kObjects = 30;
constexpr std::size_t kTotalBytes = 100u << 20;
constexpr int kRepetitions = 3;

// CSV text with the mix of an Oracle export: codes, names, dates, amounts, empty cells.
ByteString make_csv(std::size_t bytes, unsigned seed) {
    // The positions matter: 5 and 6 are the currencies and 7 and 8 the flags, and the row code
    // below picks from those pairs by index. New words must not move them, and the 12 in the
    // modulo must follow the size.
    static const char* const words[] = {"Supplier", "Site", "Ledger", "Vision Operations", "Corporate", "USD",
                                        "EUR",      "Y",    "N",      "2024-01-01",        "Standard",  "Active"};
    // The generator has a fixed seed, so the same size and seed give the same text in each run and
    // results can be compared.
    std::mt19937 rng(seed);
    std::string out = "Code,Name,Description,StartDate,Amount,Flag,Parent,Currency\n";
    // The loop stops after the row that reaches the size, so the text may run over by part of a
    // row. A row is far shorter than 256 bytes, so the buffer does not have to grow.
    out.reserve(bytes + 256);
    auto add = [&](const std::string& text) { out.append(text); };
    while (out.size() < bytes) {
        out += 'C';
        add(std::to_string(rng() % 100000));
        out += ',';
        out += words[rng() % 12];
        out += ' ';
        add(std::to_string(rng() % 1000));
        // This field is quoted because it contains a comma.
        out += ",\"";
        out += words[rng() % 12];
        out += ", ";
        out += words[rng() % 12];
        // Month 1 to 9 after the 0 and a day from 10 to 19 always make a real date, such as
        // 2024-03-17.
        out += "\",2024-0";
        add(std::to_string(1 + rng() % 9));
        out += "-1";
        add(std::to_string(rng() % 10));
        out += ',';
        add(std::to_string(rng() % 1000000));
        out += '.';
        add(std::to_string(rng() % 100));
        out += ',';
        out += words[7 + rng() % 2];
        out += ",,";
        out += words[5 + rng() % 2];
        out += '\n';
    }
    return ByteString(out.begin(), out.end());
}

struct Package {
    ByteString zip;
    fs::path file;
    std::size_t csv_bytes = 0;
};

Package make_package() {
    std::vector<ByteString> csvs;
    std::vector<std::string> names;
    Package p;
    for (std::size_t i = 0; i < kObjects; ++i) {
        // Uneven sizes, as in a real task: a few large objects and many small ones.
        const std::size_t share = (i % 5 == 0) ? kTotalBytes / 12 : kTotalBytes / 50;
        csvs.push_back(make_csv(share, static_cast<unsigned>(i)));
        names.push_back("Data/BO_" + std::to_string(i) + ".csv");
        p.csv_bytes += csvs.back().size();
    }
    const std::string meta = "<Root><ObjectType>TASK</ObjectType><TaskShortName>T</TaskShortName></Root>";
    csvs.emplace_back(meta.begin(), meta.end());
    names.push_back("ASM_SETUP_CSV_METADATA.xml");
    std::vector<zip::ZipWriteEntry> entries;
    // Names and contents are paired by index, so both lists must be complete and in the same order
    // here.
    for (std::size_t i = 0; i < csvs.size(); ++i) entries.push_back({names[i], csvs[i]});
    p.zip = zip::write_archive(entries, {}).bytes;
    p.file = fs::temp_directory_path() / ("tolvane_zip_bench_" + std::to_string(::getpid()) + ".zip");
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before Python opens it.
    std::ofstream(p.file, std::ios::binary)
        .write(reinterpret_cast<const char*>(p.zip.data()), static_cast<std::streamsize>(p.zip.size()));
    return p;
}

// Python's best time for the same work, in seconds; negative when python3 cannot run.
double python_seconds(const fs::path& zip) {
    const fs::path script = fs::temp_directory_path() / ("tolvane_zip_bench_" + std::to_string(::getpid()) + ".py");
    // The script reads the package before its clock starts, as ours is already in memory, and
    // prints a single number, which the caller parses.
    std::ofstream(script) << R"(
import io, sys, time, zipfile
data = open(sys.argv[1], 'rb').read()
best = None
for _ in range(int(sys.argv[2])):
    t = time.perf_counter()
    z = zipfile.ZipFile(io.BytesIO(data))
    csv = [(i.filename.rsplit('/', 1)[-1], z.read(i)) for i in z.infolist()
           if i.filename.lower().endswith('.csv')]
    meta = [z.read(i) for i in z.infolist() if i.filename.lower().endswith('.xml')][0]
    out = io.BytesIO()
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED, compresslevel=6) as w:
        for n, c in csv:
            w.writestr(n, c)
        w.writestr('ASM_SETUP_CSV_METADATA.xml', meta)
    elapsed = time.perf_counter() - t
    best = elapsed if best is None else min(best, elapsed)
print(best)
)";
    const std::string cmd = "python3 '" + script.string() + "' '" + zip.string() + "' " + std::to_string(kRepetitions);
    FILE* pipe = popen(cmd.c_str(), "r");
    double seconds = -1;
    if (pipe != nullptr) {
        // If python3 does not start or the script fails, no number arrives and the result stays
        // negative.
        if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1;
        pclose(pipe);
    }
    fs::remove(script);
    return seconds;
}

// The package is made before the loop and the Python run comes after it, so neither falls into our
// times.
void BM_UnpackAndBuildUpload(benchmark::State& state) {
    const Package package = make_package();
    double best = 1e30;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto files = read_package_zip(package.zip);
        if (!files) {
            state.SkipWithError(files.error().c_str());
            break;
        }
        std::vector<UploadCsvFile> upload;
        upload.reserve(files->csv_files.size());
        // Names and contents are moved out of files, which spares a copy of the unpacked CSV text;
        // only the XML is still read from it afterwards.
        for (auto& f : files->csv_files) upload.push_back({std::move(f.name), std::move(f.content)});
        auto zip = build_import_zip(upload, files->xml_files.at(0).content);
        if (!zip) {
            state.SkipWithError(zip.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(zip->data());
        // The clock is read before files, upload and zip are destroyed, so freeing them is not
        // counted.
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(elapsed);
        best = std::min(best, elapsed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * package.csv_bytes));
    const double mb = static_cast<double>(package.csv_bytes) / 1e6;
    state.counters["ours_MBps"] = mb / best;
    const double py = python_seconds(package.file);
    fs::remove(package.file);
    if (py > 0) {
        state.counters["python_MBps"] = mb / py;
        // With our best at 0.8 s and Python's at 2.0 s the speedup is 2.5. Both Python counters
        // are left out when it gave no time.
        state.counters["speedup"] = py / best;
    }
    state.counters["package_MB"] = static_cast<double>(package.zip.size()) / 1e6;
}
// With a fixed iteration count the library needs no trial runs to find one; each of those would
// build the package and run Python again.
BENCHMARK(BM_UnpackAndBuildUpload)->Iterations(kRepetitions)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
