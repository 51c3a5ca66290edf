// The upload ZIP: checked with Info-ZIP's lister and tester and Python's zipfile, so that the
// archive is judged by readers other than our own.
#include <gtest/gtest.h>

#include <sstream>

#include "project/storage/package.h"
#include "project/storage/zip/zip_upload.h"
#include "project/storage/zip/zip_writer.h"
#include "storage/storage_fixtures.h"

namespace tolvane {
namespace {

using test::bytes_of;
using test::TempDir;

// Builds a UTC instant from calendar fields, which std::tm counts from 1900 and from month 0: 2026
// and 12 become 126 and 11. The conversion calls read the fields as UTC, where mktime would apply
// the machine's zone and make the expected stamps depend on where the test runs.
std::chrono::system_clock::time_point utc(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
#ifdef _WIN32
    return std::chrono::system_clock::from_time_t(_mkgmtime(&tm));
#else
    return std::chrono::system_clock::from_time_t(timegm(&tm));
#endif
}

// The entry lines of `unzip -Z -T` (zipinfo, decimal time stamps).
std::vector<std::string> zipinfo_lines(const std::filesystem::path& zip) {
    // The path stands between single quotes for the shell, so it must not contain one itself.
    const auto r = test::run_command("unzip -Z -T '" + zip.string() + "'");
    // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void;
    // callers check the number of lines before they index into them.
    EXPECT_EQ(r.status, 0) << r.output;
    std::vector<std::string> lines;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) {
        // Entry lines begin with their permissions, such as "-rw"; the archive heading and the
        // totals line do not and are dropped.
        if (line.rfind("-rw", 0) == 0) lines.push_back(line);
    }
    return lines;
}

// Splits on runs of white space, so the columns can be indexed whatever their padding. An entry
// name with a space would spread over several words; the names used here have none.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// B is given before A on purpose: the listing must keep the caller's order, with the metadata
// entry last. The third file has no content and must still get an entry.
TEST(UploadZip, LayoutMethodAndTimeStampAsListedByUnzip) {
    if (!test::have_tool("unzip")) GTEST_SKIP() << "unzip not installed";
    TempDir dir;
    const std::vector<UploadCsvFile> files = {{"B", bytes_of("H\nb\n")}, {"A", bytes_of("H\na\n")}, {"Empty", {}}};
    auto zip = build_import_zip_at(files, bytes_of("<meta/>"), utc(2026, 12, 17, 1, 2, 3));
    ASSERT_TRUE(zip) << zip.error();
    test::write_bytes(dir / "up.zip", *zip);

    const auto lines = zipinfo_lines(dir / "up.zip");
    // Must stop the test on a mismatch, since the loop indexes names and sizes by line number.
    ASSERT_EQ(lines.size(), 4u);
    const std::vector<std::string> names = {"B.csv", "A.csv", "Empty.csv", "ASM_SETUP_CSV_METADATA.xml"};
    const std::vector<std::string> sizes = {"4", "4", "0", "7"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto w = words(lines[i]);
        // The eight columns are permissions, version, system, size, type flags, method, time stamp
        // and name. An extra or missing one would shift every index used below.
        ASSERT_EQ(w.size(), 8u) << lines[i];
        EXPECT_EQ(w[3], sizes[i]) << lines[i];
        EXPECT_EQ(w[4], "b-") << "no extra field, no data descriptor: " << lines[i];
        EXPECT_EQ(w[5], "defN") << "Deflate, normal level: " << lines[i];
        // A DOS time stores seconds halved: 3 becomes 1 and is listed as 2, hence 01:02:02 for the
        // 01:02:03 passed in.
        EXPECT_EQ(w[6], "20261217.010202") << "2-second resolution: " << lines[i];
        EXPECT_EQ(w[7], names[i]);
    }
    // The listing only reads the headers; this run unpacks each entry and compares its CRC.
    EXPECT_EQ(test::run_command("unzip -tq '" + (dir / "up.zip").string() + "'").status, 0);

    // Read back by our package reader: contents byte for byte, stems B and A.
    auto back = read_package_zip(*zip);
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->csv_files.size(), 3u);
    EXPECT_EQ(back->csv_files[0], (PackageFile{"B", bytes_of("H\nb\n")}));
    EXPECT_EQ(back->csv_files[1], (PackageFile{"A", bytes_of("H\na\n")}));
    EXPECT_EQ(back->csv_files[2], (PackageFile{"Empty", {}}));
    ASSERT_EQ(back->xml_files.size(), 1u);
    EXPECT_EQ(back->xml_files[0].content, bytes_of("<meta/>"));
}

// With no CSV files at all, the archive still holds the metadata entry and is valid.
TEST(UploadZip, EmptyListDuplicatesAndOutOfRangeTime) {
    if (!test::have_tool("unzip")) GTEST_SKIP() << "unzip not installed";
    TempDir dir;
    auto only_meta = build_import_zip_at({}, bytes_of("<m/>"), utc(1975, 6, 1, 12, 0, 0));
    ASSERT_TRUE(only_meta);
    test::write_bytes(dir / "m.zip", *only_meta);
    auto lines = zipinfo_lines(dir / "m.zip");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(words(lines[0])[6], "19800101.000000") << "before 1980 falls back to the DOS epoch";
    EXPECT_EQ(words(lines[0])[7], "ASM_SETUP_CSV_METADATA.xml");

    // Two files with the same code are both written, neither merged nor refused, and empty
    // metadata still yields a third entry. The DOS year is seven bits counted from 1980, so 2107
    // is the last one it can hold and 2108 is just outside.
    auto dup = build_import_zip_at({{"X", bytes_of("1")}, {"X", bytes_of("2")}}, {}, utc(2108, 1, 1, 0, 0, 0));
    ASSERT_TRUE(dup);
    test::write_bytes(dir / "d.zip", *dup);
    lines = zipinfo_lines(dir / "d.zip");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(words(lines[0])[7], "X.csv");
    EXPECT_EQ(words(lines[1])[7], "X.csv");
    EXPECT_EQ(words(lines[1])[6], "19800101.000000") << "after 2107 falls back to the DOS epoch";
}

TEST(UploadZip, LargePackageIsValidForPythonZipfile) {
    TOLVANE_NEED_OUTSIDE_READERS();
    // Large enough to be compressed in pieces on several threads; Python checks every CRC and
    // the contents must match what went in.
    TempDir dir;
    std::vector<UploadCsvFile> files;
    std::mt19937 rng(42);
    // Sizes grow from 700,000 bytes for BO0 to 5,200,000 for BO5, each exceeded by less than one
    // cell. The expected file is written from the same buffer that goes into the archive, so
    // nothing depends on which values the generator gives.
    for (int i = 0; i < 6; ++i) {
        ByteString csv;
        const std::size_t n = 700000 + 900000 * i;
        csv.reserve(n);
        while (csv.size() < n) {
            const std::string cell = "Value" + std::to_string(rng() % 5000) + (rng() % 7 == 0 ? "\n" : ",");
            csv.insert(csv.end(), cell.begin(), cell.end());
        }
        files.push_back({"BO" + std::to_string(i), csv});
        // Named like the archive entry, because the Python script opens 'expected/' plus the
        // entry's name.
        test::write_bytes(dir / ("expected/BO" + std::to_string(i) + ".csv"), csv);
    }
    test::write_text(dir / "expected/ASM_SETUP_CSV_METADATA.xml", "<meta/>");
    auto zip = build_import_zip(files, bytes_of("<meta/>"));
    ASSERT_TRUE(zip) << zip.error();
    test::write_bytes(dir / "up.zip", *zip);
    // The same entries through the zlib writer (used where libdeflate is not installed).
    std::vector<zip::ZipWriteEntry> entries;
    for (const auto& f : files) entries.push_back({f.bo_code + ".csv", f.csv_bytes});
    const ByteString meta = bytes_of("<meta/>");
    entries.push_back({"ASM_SETUP_CSV_METADATA.xml", meta});
    zip::ZipWriteOptions zlib_only;
    zlib_only.use_fast_deflate = false;
    auto pieces = zip::write_archive(entries, zlib_only);
    ASSERT_FALSE(pieces.error);
    // Both archives go through one script. Its text is constant, so the archive to open is passed
    // in a small file called name in the script's working folder; up.zip is on disk already and
    // pieces.zip is written here.
    for (const std::string name : {"up.zip", "pieces.zip"}) {
        SCOPED_TRACE(name);
        if (name == "pieces.zip") test::write_bytes(dir / name, pieces.bytes);
        test::write_text(dir / "name", name);
        const auto py = test::run_python(dir.path(), R"(
import zipfile, sys
z = zipfile.ZipFile(open('name').read())
assert z.testzip() is None
names = [i.filename for i in z.infolist()]
assert names == ['BO0.csv','BO1.csv','BO2.csv','BO3.csv','BO4.csv','BO5.csv','ASM_SETUP_CSV_METADATA.xml'], names
for i in z.infolist():
    assert i.compress_type == zipfile.ZIP_DEFLATED
    assert z.read(i) == open('expected/' + i.filename, 'rb').read(), i.filename
assert len({i.date_time for i in z.infolist()}) == 1
print('ok')
)");
        EXPECT_EQ(py.status, 0) << py.output;
        // The script prints ok as its last step, so this also shows that it ran to the end.
        EXPECT_EQ(py.output, "ok\n");
    }
}

// Splitting the work over threads must not leave a trace in the output. The input is 3 MiB of the
// letters a to f from a fixed seed, and each compressor is compared only with itself, as the two
// need not agree on the bytes.
TEST(UploadZip, SameBytesWhateverTheThreadCount) {
    std::vector<zip::ZipWriteEntry> entries;
    ByteString big(3u << 20);
    std::mt19937 rng(7);
    for (auto& b : big) b = static_cast<std::uint8_t>('a' + rng() % 6);
    entries.push_back({"big.csv", big});
    for (const bool fast : {false, true}) {
        zip::ZipWriteOptions one;
        one.max_threads = 1;
        one.use_fast_deflate = fast;
        // Copied from the single-thread options so that the thread count is the only difference.
        zip::ZipWriteOptions many = one;
        many.max_threads = 8;
        const auto a = zip::write_archive(entries, one);
        const auto b = zip::write_archive(entries, many);
        ASSERT_FALSE(a.error);
        ASSERT_FALSE(b.error);
        EXPECT_EQ(a.bytes, b.bytes) << "libdeflate: " << fast;
        auto back = zip::read_all_entries(a.bytes, {}, 4, fast);
        ASSERT_FALSE(back.error) << back.error->description;
        EXPECT_EQ(back.entries.at(0).content, big);
    }
}

// The codes cover a parent path, a separator, an empty name, the parent folder alone, a
// drive-style colon and a control character. Each must fail as a whole call, with an error that
// starts with the fixed prefix.
TEST(UploadZip, UnsafeBusinessObjectCodeIsRefused) {
    for (const std::string& code : std::vector<std::string>{"../evil", "a/b", "", "..", "C:x", "a\x01"}) {
        auto zip = build_import_zip({{code, bytes_of("x")}}, {});
        ASSERT_FALSE(zip) << code;
        EXPECT_EQ(zip.error().rfind("ZIP write error: ", 0), 0u) << zip.error();
    }
}

}  // namespace
}  // namespace tolvane
