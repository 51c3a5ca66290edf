// Reading Oracle's package ZIP: archives written by Python's zipfile and Info-ZIP's zip (and by
// hand where no tool writes them) must come back byte for byte; damaged or hostile archives
// must fail with a clear error and give nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

#include "project/storage/package.h"
#include "storage/storage_fixtures.h"

namespace tolvane {
namespace {

using test::build_raw_zip;
using test::bytes_of;
using test::RawEntry;
using test::TempDir;

// Deterministic CSV-like text with some non-ASCII and non-UTF-8 bytes, `n` bytes long.
ByteString sample_csv(std::size_t n, unsigned seed) {
    // The sequence of mt19937 is fixed by the C++ standard and is used directly through %, so one
    // seed gives the same bytes on every platform.
    std::mt19937 rng(seed);
    // The text opens with a UTF-8 byte order mark, so a reader that strips it would fail the byte
    // comparison. This head is 29 bytes long; a smaller n returns only its start.
    const std::string head = "\xEF\xBB\xBFNAME,CODE,\"DESC, quoted\"\r\n";
    ByteString out(head.begin(), head.end());
    static const char* words[] = {"Supplier", "Site", "Ledger", "caf\xC3\xA9", "\xFF\xFE", "\"q\"", ",", "\r\n", "\n"};
    while (out.size() < n) {
        // The 9 is the number of entries in words and must change with that array.
        const char* w = words[rng() % 9];
        out.insert(out.end(), w, w + std::strlen(w));
        out.push_back(static_cast<std::uint8_t>('0' + rng() % 10));
    }
    // The last word may overshoot n, so the text is cut back, even inside a multi-byte character.
    out.resize(n);
    return out;
}

// Archive order is lost here, so this serves tests that compare content by stem. Of two files with
// one name only the last would stay.
std::map<std::string, ByteString> as_map(const std::vector<PackageFile>& files) {
    std::map<std::string, ByteString> out;
    for (const auto& f : files) out[f.name] = f.content;
    return out;
}

// Keeps archive order and repeated names, both of which as_map would hide.
std::vector<std::string> names_of(const std::vector<PackageFile>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.name);
    return out;
}

// The archive comes from another program, so a mistake shared by this project's own writer and
// reader cannot hide here. The folder entry and readme.txt must give no file, which leaves five
// CSV and two XML files.
TEST(PackageZip, PythonZipfileEveryMethodReadsBackExactly) {
    TOLVANE_NEED_OUTSIDE_READERS();
    TempDir dir;
    const ByteString supplier = sample_csv(5000, 1);
    const ByteString site = sample_csv(300000, 2);  // bzip2, several blocks' worth of input
    const ByteString stored = sample_csv(777, 3);
    // Ten bytes end inside the header row: the three-byte mark and "NAME,CO".
    const ByteString dotted = sample_csv(10, 4);
    const ByteString meta = bytes_of("<Root><TaskShortName>T</TaskShortName></Root>");
    // The contents reach Python through files in the script's working folder, so bytes such as
    // 0xFF need no escaping in the script text.
    test::write_bytes(dir / "in/supplier", supplier);
    test::write_bytes(dir / "in/site", site);
    test::write_bytes(dir / "in/stored", stored);
    test::write_bytes(dir / "in/dotted", dotted);
    test::write_bytes(dir / "in/meta", meta);
    const auto py = test::run_python(dir.path(), R"(
import zipfile
r = lambda n: open('in/' + n, 'rb').read()
with zipfile.ZipFile('pkg.zip', 'w') as z:
    z.writestr(zipfile.ZipInfo('Data/'), b'')
    z.writestr('Data/Supplier.csv', r('supplier'), compress_type=zipfile.ZIP_DEFLATED)
    z.writestr('Data/SUPPLIER_SITE.CSV', r('site'), compress_type=zipfile.ZIP_BZIP2)
    z.writestr('readme.txt', b'not a business object', compress_type=zipfile.ZIP_STORED)
    z.writestr('Manifest.XML', b'<m/>', compress_type=zipfile.ZIP_STORED)
    z.writestr('Stored.csv', r('stored'), compress_type=zipfile.ZIP_STORED)
    z.writestr('x/a.b.csv', r('dotted'), compress_type=zipfile.ZIP_DEFLATED)
    z.writestr('export/ASM_SETUP_CSV_METADATA.xml', r('meta'), compress_type=zipfile.ZIP_BZIP2)
    with z.open(zipfile.ZipInfo('Zip64.csv'), 'w', force_zip64=True) as f:
        f.write(r('stored'))
)");
    // Stops here with Python's own message, before a missing pkg.zip is read.
    ASSERT_EQ(py.status, 0) << py.output;

    auto files = read_package_zip(test::read_bytes(dir / "pkg.zip"));
    ASSERT_TRUE(files) << files.error();
    // CSV names lose their folder and extension, whatever the case of ".CSV", and are cut at the
    // last dot only: "x/a.b.csv" gives "a.b".
    EXPECT_EQ(names_of(files->csv_files),
              (std::vector<std::string>{"Supplier", "SUPPLIER_SITE", "Stored", "a.b", "Zip64"}));
    EXPECT_EQ(files->csv_files[0].content, supplier);
    EXPECT_EQ(files->csv_files[1].content, site);
    EXPECT_EQ(files->csv_files[2].content, stored);
    EXPECT_EQ(files->csv_files[3].content, dotted);
    EXPECT_EQ(files->csv_files[4].content, stored) << "an entry with Zip64 sizes in its local header";
    // XML names keep folder, extension and case, unlike CSV names, because the metadata file is
    // later found by its full name.
    EXPECT_EQ(names_of(files->xml_files),
              (std::vector<std::string>{"Manifest.XML", "export/ASM_SETUP_CSV_METADATA.xml"}));
    EXPECT_EQ(files->xml_files[1].content, meta);
}

TEST(PackageZip, LargePackageDecompressedInParallelMatchesInput) {
    TOLVANE_NEED_OUTSIDE_READERS();
    // Over the parallel threshold: 12 deflated entries of 600 kB each, written by Python.
    TempDir dir;
    std::map<std::string, ByteString> expected;
    for (int i = 0; i < 12; ++i) {
        const std::string name = "BO_" + std::to_string(i);
        // Size and seed both change with i, from 600000 to 600011 bytes, so content that ended up
        // under another entry's name would be noticed.
        expected[name] = sample_csv(600000 + i, 10 + i);
        test::write_bytes(dir / ("in/" + name), expected[name]);
    }
    const auto py = test::run_python(dir.path(), R"(
import zipfile, os
with zipfile.ZipFile('pkg.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    for n in sorted(os.listdir('in')):
        z.write('in/' + n, 'Data/' + n + '.csv')
)");
    ASSERT_EQ(py.status, 0) << py.output;
    auto files = read_package_zip(test::read_bytes(dir / "pkg.zip"));
    ASSERT_TRUE(files) << files.error();
    // Python sorts the names as text, so "BO_10" comes before "BO_2". The comparison by name does
    // not depend on that order.
    EXPECT_EQ(as_map(files->csv_files), expected);
    // zlib alone, as where libdeflate is not installed.
    auto zlib_only = zip::read_all_entries(test::read_bytes(dir / "pkg.zip"), {}, 8, false);
    ASSERT_FALSE(zlib_only.error);
    // The count must be checked first. The loop below looks only at entries that came back, so a
    // missing one would pass unseen.
    ASSERT_EQ(zlib_only.entries.size(), expected.size());
    // read_all_entries gives full names, so "Data/BO_3.csv" is reduced to "BO_3" to find its
    // input.
    for (const auto& e : zlib_only.entries) EXPECT_EQ(e.content, expected[entry_file_stem(e.name)]) << e.name;
}

TEST(PackageZip, InfoZipArchiveReadsBackExactly) {
    if (!test::have_tool("zip")) GTEST_SKIP() << "zip not installed";
    TempDir dir;
    const ByteString a = sample_csv(200000, 5);
    const ByteString b = sample_csv(3000, 6);
    const ByteString c = sample_csv(90000, 7);
    // Everything to be packed lies under pkg/, and zip runs from inside it, so entry names are
    // relative: "Data/Alpha.csv" and "Gamma.csv".
    test::write_bytes(dir / "pkg/Data/Alpha.csv", a);
    test::write_bytes(dir / "pkg/Data/Beta.csv", b);
    test::write_bytes(dir / "pkg/Gamma.csv", c);
    test::write_text(dir / "pkg/ASM_SETUP_CSV_METADATA.xml", "<x/>");
    const std::string root = dir.path().string();
    // Deflate for Data/, stored for the rest, then bzip2 for one more entry when zip has it.
    auto r = test::run_command("cd '" + root +
                               "/pkg' && zip -q -r ../pkg.zip Data && zip -q -0 ../pkg.zip Gamma.csv "
                               "ASM_SETUP_CSV_METADATA.xml");
    ASSERT_EQ(r.status, 0) << r.output;
    // The three entries that must be there with any build of zip; Delta joins them only when the
    // bzip2 command succeeds.
    std::map<std::string, ByteString> expected{{"Alpha", a}, {"Beta", b}, {"Gamma", c}};
    if (test::run_command("cd '" + root +
                          "/pkg' && cp Data/Alpha.csv Delta.csv && zip -q -Z bzip2 ../pkg.zip Delta.csv")
            .status == 0) {
        // Delta.csv is a copy of Alpha.csv, so the same bytes are expected once from Deflate and
        // once from bzip2.
        expected["Delta"] = a;
    }
    auto files = read_package_zip(test::read_bytes(dir / "pkg.zip"));
    ASSERT_TRUE(files) << files.error();
    // The comparison also fails on an extra file, for example if the entry for the Data/ folder
    // came back as a CSV.
    EXPECT_EQ(as_map(files->csv_files), expected);
    ASSERT_EQ(files->xml_files.size(), 1u);
    EXPECT_EQ(files->xml_files[0].name, "ASM_SETUP_CSV_METADATA.xml");
}

TEST(PackageZip, NonAsciiEntryNamesAreDecoded) {
    TOLVANE_NEED_OUTSIDE_READERS();
    // Python flags UTF-8 names; a name without the flag is code page 437 (0x82 is "é" there).
    TempDir dir;
    const auto py = test::run_python(dir.path(), R"(
import zipfile
with zipfile.ZipFile('py.zip', 'w') as z:
    z.writestr('Donn\u00e9es/Soci\u00e9t\u00e9.csv', b'h\n')
)");
    ASSERT_EQ(py.status, 0) << py.output;
    auto files = read_package_zip(test::read_bytes(dir / "py.zip"));
    ASSERT_TRUE(files) << files.error();
    // The folder name is not ASCII either, but it is cut off with the rest of the path.
    EXPECT_EQ(names_of(files->csv_files), (std::vector<std::string>{"Soci\xC3\xA9t\xC3\xA9"}));

    if (test::have_tool("zip")) {
        test::write_text(dir / "z/Caf\xC3\xA9.csv", "h\n");
        const auto r =
            test::run_command("cd '" + (dir / "z").string() + "' && LC_ALL=C.UTF-8 zip -q ../iz.zip 'Caf\xC3\xA9.csv'");
        ASSERT_EQ(r.status, 0) << r.output;
        // Each of the two bytes of "é" becomes a character of its own: 0xC3 is U+251C and 0xA9 is
        // U+2310 in code page 437. Those two, in UTF-8, are the six bytes expected after "Caf".
        auto iz = read_package_zip(test::read_bytes(dir / "iz.zip"));
        ASSERT_TRUE(iz) << iz.error();
        // This zip build writes raw UTF-8 without flag or extra field: read as code page 437,
        // as the application note says and as Python's zipfile reads it too.
        EXPECT_EQ(names_of(iz->csv_files), (std::vector<std::string>{"Caf\xE2\x94\x9C\xE2\x8C\x90"}));
    }
    // The single byte 0x82 without the flag must come out as the two UTF-8 bytes C3 A9.
    auto cp437 = read_package_zip(build_raw_zip({test::stored_entry("Caf\x82.csv", bytes_of("h\n"))}));
    ASSERT_TRUE(cp437) << cp437.error();
    EXPECT_EQ(names_of(cp437->csv_files), (std::vector<std::string>{"Caf\xC3\xA9"}));
}

TEST(PackageZip, ZstandardEntriesReadBackExactly) {
    // Python's zipfile has no Zstandard, so the archive is assembled here with libzstd.
    const ByteString big = sample_csv(400000, 8);
    // An entry of zero bytes must come back as an empty file and not be dropped.
    const ByteString empty;
    const auto zip = build_raw_zip({test::zstd_entry("Data/Zed.csv", big), test::zstd_entry("Empty.csv", empty),
                                    test::stored_entry("ASM_SETUP_CSV_METADATA.xml", bytes_of("<m/>"))});
    auto files = read_package_zip(zip);
    ASSERT_TRUE(files) << files.error();
    // An assertion, since the lines below index the list and need both files to be there.
    ASSERT_EQ(names_of(files->csv_files), (std::vector<std::string>{"Zed", "Empty"}));
    EXPECT_EQ(files->csv_files[0].content, big);
    EXPECT_TRUE(files->csv_files[1].content.empty());
}

TEST(PackageZip, FileStems) {
    // Expected values: last component ("/" or "\"), cut before the last dot unless it leads.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Data/BusinessUnit.CSV", "BusinessUnit"},
        {"a.b.csv", "a.b"},
        {".csv", ".csv"},
        {"dir\\Sub.csv", "Sub"},
        {"NoDot", "NoDot"},
        {"x/.hidden", ".hidden"},
    };
    // A dot at the start of the last component is no cut: "x/.hidden" stays ".hidden", while
    // "a.b.csv" loses only ".csv".
    for (const auto& [name, stem] : cases) EXPECT_EQ(entry_file_stem(name), stem) << name;
}

// The stem decides, not the full name: "X.csv" and "d/X.CSV" both give X and clash, while an XML
// entry never clashes with a CSV. Stems that differ only in case count as two files.
TEST(PackageZip, EntriesThatWouldLandOnOneFileAreRefused) {
    // Each CSV entry becomes the file "{stem}.csv" of the task folder; a second entry for the same
    // file, or one named like an edited copy, would silently lose data.
    struct Case {
        const char* label;
        std::vector<std::string> names;
        std::string detail;  // empty: the package reads
    };
    const std::vector<Case> cases = {
        {"same stem in two folders",
         {"a/X.csv", "b/X.csv"},
         "entries \"a/X.csv\" and \"b/X.csv\" would both be stored as X.csv"},
        {"same name twice", {"X.csv", "X.csv"}, "entries \"X.csv\" and \"X.csv\" would both be stored as X.csv"},
        {"case of the extension only", {"X.csv", "d/X.CSV"}, "would both be stored as X.csv"},
        {"an edited copy's name", {"X.csv", "X.edited.csv"}, "X.edited.csv, the name of an edited copy"},
        {"stems that differ in case", {"X.csv", "x.csv"}, ""},
        {"a CSV and an XML entry", {"X.csv", "X.xml"}, ""},
    };
    for (const auto& c : cases) {
        std::vector<test::RawEntry> entries;
        // The content is the same everywhere, so only the names can decide the outcome.
        for (const auto& name : c.names) entries.push_back(test::stored_entry(name, bytes_of("h\n")));
        auto files = read_package_zip(build_raw_zip(entries));
        if (c.detail.empty()) {
            // The message is built only when the check fails, so error() is not called on a
            // package that was read.
            EXPECT_TRUE(files) << c.label << ": " << files.error();
            continue;
        }
        ASSERT_FALSE(files) << c.label;
        // rfind from position 0 can match only at the very start, so this checks the prefix.
        EXPECT_EQ(files.error().rfind("ZIP entry error: ", 0), 0u) << c.label << ": " << files.error();
        EXPECT_NE(files.error().find(c.detail), std::string::npos) << c.label << ": " << files.error();
    }
}

TEST(PackageZip, EntriesThatAreNeitherCsvNorXmlAreDroppedWhateverTheirNames) {
    // Their names never become paths, so nothing about them can refuse the package.
    auto control = test::stored_entry("notes\xC2\x85.txt", bytes_of("x"));  // U+0085 flagged UTF-8
    // Flag bit 11 marks the name as UTF-8. Without it C2 85 would be read as two printable
    // characters of code page 437, and the control character would be gone.
    control.flags = 0x0800;
    // The same kinds of name on a CSV entry refuse the package, as the table of bad archives below
    // shows. Here the extension removes them from the result before their path matters.
    const auto zip = build_raw_zip({test::stored_entry("../../outside/readme.txt", bytes_of("x")),
                                    test::stored_entry("/etc/passwd", bytes_of("x")),
                                    test::stored_entry("C:\\boot.ini", bytes_of("x")), control,
                                    test::stored_entry("../meta/Manifest.xml", bytes_of("<m/>")),
                                    test::stored_entry("Data/A.csv", bytes_of("h\n"))});
    auto files = read_package_zip(zip);
    ASSERT_TRUE(files) << files.error();
    EXPECT_EQ(names_of(files->csv_files), (std::vector<std::string>{"A"}));
    // An XML entry is returned under its full name, "../" included; only CSV names are turned into
    // file names.
    EXPECT_EQ(names_of(files->xml_files), (std::vector<std::string>{"../meta/Manifest.xml"}));
}

// One archive that must be refused. make builds it when its turn comes and may use the given
// folder for files. prefix tells the stage that failed, and an empty detail matches any text, so
// then the prefix alone is checked.
struct BadCase {
    const char* label;
    std::function<ByteString(const TempDir&)> make;
    std::string prefix;  // expected start of the error
    std::string detail;  // expected somewhere in the error
    bool made_by_python = false;
};

// body goes inside the "with" block, so each of its lines must start with four spaces. Leaving
// that block makes Python write the directory, which completes the archive. The name is fixed, so
// a folder serves one call.
ByteString python_zip(const TempDir& dir, const std::string& body) {
    const auto r = test::run_python(dir.path(), "import zipfile\nwith zipfile.ZipFile('bad.zip', 'w') as z:\n" + body);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(r.status, 0) << r.output;
    return test::read_bytes(dir / "bad.zip");
}

// The table runs from broken archives through bad entries to bad names. The prefix matters as much
// as the refusal: "ZIP read error" concerns the archive, "ZIP entry error" an entry that is
// refused unopened, and "ZIP read entry error" its sizes or data.
TEST(PackageZip, BadArchivesAreRefusedWithClearErrors) {
    const ByteString content = bytes_of("H1,H2\nv1,v2\n");
    const std::vector<BadCase> cases = {
        {"not a zip", [](const TempDir&) { return bytes_of("this is not a zip archive at all"); },
         "ZIP read error: ", ""},
        {"empty", [](const TempDir&) { return ByteString{}; }, "ZIP read error: ", ""},
        {"truncated",
         [&](const TempDir& d) {
             auto z = python_zip(d, "    z.writestr('A.csv', b'x' * 5000, compress_type=zipfile.ZIP_DEFLATED)\n");
             // The cut removes the directory at the end of the file, so the archive fails as a
             // whole and not at A.csv.
             z.resize(z.size() / 2);
             return z;
         },
         "ZIP read error: ", "", true},
        {"bad CRC",
         [&](const TempDir&) {
             auto e = test::stored_entry("A.csv", content);
             // One flipped bit in the recorded checksum; the 12 bytes of content are unharmed.
             e.crc ^= 1;
             return build_raw_zip({e});
         },
         "ZIP read entry error: ", "CRC"},
        {"damaged deflate data",
         [&](const TempDir& d) {
             auto z = python_zip(
                 d, "    z.writestr('A.csv', bytes(range(256)) * 200, compress_type=zipfile.ZIP_DEFLATED)\n");
             // The local header takes 30 bytes and the name "A.csv" 5, so data starts at offset
             // 35. Bytes 40 to 59 lie inside the Deflate stream, and the header stays readable.
             for (std::size_t i = 40; i < 60; ++i) z[i] ^= 0x5A;
             return z;
         },
         "ZIP read entry error: ", "A.csv", true},
        {"encrypted flag",
         [&](const TempDir&) {
             auto e = test::stored_entry("Secret.csv", content);
             // Only the flag says encrypted. The data is plain, so a reader that ignored the flag
             // would return it without an error.
             e.flags = 1;
             return build_raw_zip({e});
         },
         "ZIP entry error: ", "encrypted"},
        {"unsupported method",
         [&](const TempDir&) {
             auto e = test::stored_entry("L.csv", content);
             // 14 is the number of LZMA in the ZIP format. The data is not LZMA, so the method
             // number alone must refuse the entry.
             e.method = 14;
             return build_raw_zip({e});
         },
         "ZIP entry error: ", "LZMA"},
        {"declared size too small",
         [&](const TempDir&) {
             auto e = test::zstd_entry("S.csv", content);
             // The data unpacks to 12 bytes against 3 declared, so the unpacker must stop at the
             // declared size and report it.
             e.size = 3;
             return build_raw_zip({e});
         },
         "ZIP read entry error: ", "declared size"},
        {"entries sharing one blob",
         [&](const TempDir&) {
             // 60 directory entries over one compressed blob: a few kB that would unpack 60 times.
             std::vector<RawEntry> entries{test::zstd_entry("Bomb0.csv", ByteString(1u << 20, '0'))};
             for (int i = 1; i < 60; ++i) {
                 // A copy, so the reference into the vector is no longer in use when push_back
                 // moves its elements.
                 auto e = entries[0];
                 // The names differ, so the refusal cannot come from the rule against two entries
                 // for one file.
                 e.name = "Bomb" + std::to_string(i) + ".csv";
                 // The record points at the data of entry 0 and adds no copy of it. One MiB stored
                 // once would thus be unpacked 60 times, to 60 MiB.
                 e.same_data_as = 0;
                 entries.push_back(e);
             }
             return build_raw_zip(entries);
         },
         "ZIP read error: ",
         "entries \"Bomb0.csv\" and \"Bomb1.csv\" share stored data; refused as a possible ZIP bomb"},
        {"entry starting inside another's data",
         [&](const TempDir&) {
             // B's local header is hidden inside A's stored bytes.
             const ByteString inner = build_raw_zip({test::stored_entry("B.csv", content)});
             // Keeps B's local header of 30 bytes, its name of 5 and its 12 bytes of content, 47
             // bytes in all, and drops the directory of the inner archive.
             const ByteString inner_entry(inner.begin(),
                                          inner.begin() + 30 + 5 + static_cast<std::ptrdiff_t>(content.size()));
             auto zip = build_raw_zip({test::stored_entry("A.csv", inner_entry)});
             // Point a second directory record at offset 35 (A's data) by rebuilding the directory.
             const auto a = test::stored_entry("A.csv", inner_entry);
             const auto b = test::stored_entry("B.csv", content);
             // Keeps A's header, name and 47 bytes of data and drops the old directory: 30 + 5 +
             // 47 = 82 bytes.
             ByteString out(zip.begin(), zip.begin() + 30 + 5 + static_cast<std::ptrdiff_t>(inner_entry.size()));
             // ZIP numbers are little-endian, so the low byte goes first: 20 is written as 14 00.
             auto p16 = [&](std::uint32_t v) {
                 out.push_back(v & 0xFF);
                 out.push_back((v >> 8) & 0xFF);
             };
             // The low half goes first, so 0x02014b50 becomes the bytes 50 4B 01 02.
             auto p32 = [&](std::uint32_t v) {
                 p16(v & 0xFFFF);
                 p16(v >> 16);
             };
             // Taken before the first record is added, because the end record must give the offset
             // where the directory starts, here 82.
             const auto cd = static_cast<std::uint32_t>(out.size());
             // B's offset is 30 + 5 = 35, the first byte of A's data, where B's local header lies.
             // Each record is correct by itself; only the two ranges together show the overlap.
             for (const auto& [e, offset] : {std::pair{a, 0u}, std::pair{b, 35u}}) {
                 p32(0x02014b50);
                 p16(20);
                 p16(20);
                 p16(0);
                 p16(0);
                 p16(0);
                 p16(0x21);
                 // Checksum and sizes are the true ones, so no other check can refuse the archive
                 // before the overlap is seen.
                 p32(e.crc);
                 p32(static_cast<std::uint32_t>(e.stored.size()));
                 p32(e.size);
                 // The length of the name, five bytes for both "A.csv" and "B.csv". A name of
                 // another length would need another number here.
                 p16(5);
                 p16(0);
                 p16(0);
                 p16(0);
                 p16(0);
                 p32(0);
                 p32(offset);
                 out.insert(out.end(), e.name.begin(), e.name.end());
             }
             // Measured before the end record is written, so it covers the two records alone: 2 *
             // (46 + 5) = 102 bytes.
             const auto cd_size = static_cast<std::uint32_t>(out.size()) - cd;
             p32(0x06054b50);
             p16(0);
             p16(0);
             // The number of entries stands twice in the end record, for this disk and for the
             // whole archive, and both must match the two records above.
             p16(2);
             p16(2);
             p32(cd_size);
             p32(cd);
             p16(0);
             return out;
         },
         "ZIP read error: ", "entries \"A.csv\" and \"B.csv\" share stored data"},
        {"zip bomb by total size",
         [&](const TempDir&) {
             auto e = test::stored_entry("Huge.csv", content);
             // The two declared sizes add up to 8589934560 bytes, a sum that no longer fits in 32
             // bits, while the archive stores only 24 bytes of content.
             e.size = 0xFFFFFFF0u;
             auto f = test::stored_entry("Huge2.csv", content);
             f.size = 0xFFFFFFF0u;
             return build_raw_zip({e, f});
         },
         "ZIP read entry error: ", "ZIP bomb"},
        {"parent folder", [&](const TempDir&) { return build_raw_zip({test::stored_entry("../x.csv", content)}); },
         "ZIP entry error: ", "../x.csv"},
        {"parent folder inside",
         [&](const TempDir&) { return build_raw_zip({test::stored_entry("a/../../x.csv", content)}); },
         "ZIP entry error: ", "outside"},
        {"backslash parent", [&](const TempDir&) { return build_raw_zip({test::stored_entry("..\\x.csv", content)}); },
         "ZIP entry error: ", "outside"},
        {"absolute", [&](const TempDir&) { return build_raw_zip({test::stored_entry("/etc/x.csv", content)}); },
         "ZIP entry error: ", "outside"},
        {"drive", [&](const TempDir&) { return build_raw_zip({test::stored_entry("C:/x.csv", content)}); },
         "ZIP entry error: ", "outside"},
        {"control character",
         [&](const TempDir&) {
             // Flagged UTF-8: an unflagged name is code page 437, where 0x01 is a printable smiley.
             auto e = test::stored_entry("a\xC2\x85.csv", content);  // U+0085, a C1 control
             e.flags = 0x0800;
             return build_raw_zip({e});
         },
         "ZIP entry error: ", "outside"},
        {"stem is ..", [&](const TempDir&) { return build_raw_zip({test::stored_entry("d/...csv", content)}); },
         "ZIP entry error: ", "business object code"},
        {"python path escape",
         [&](const TempDir& d) { return python_zip(d, "    z.writestr('../../evil.csv', b'a,b\\n')\n"); },
         "ZIP entry error: ", "evil.csv", true},
        {"invalid UTF-8 name",
         [&](const TempDir&) {
             auto e = test::stored_entry("\xFF\xFE.csv", content);
             // 0xFF can never occur in UTF-8. Without the flag the same name would be valid code
             // page 437.
             e.flags = 0x0800;
             return build_raw_zip({e});
         },
         "ZIP read error: ", "not valid UTF-8"},
        // Shaped like UTF-8, which libzip takes, but not UTF-8: written to disk, such a file
        // would never be read back.
        {"overlong form in a flagged name",
         [&](const TempDir&) {
             // C0 AF is a two-byte spelling of 0x2F, the slash, which UTF-8 allows only as one
             // byte. A sound entry stands first, so the bad name must refuse the package from
             // second place too.
             auto e = test::stored_entry("Data\xC0\xAF.csv", content);
             e.flags = 0x0800;
             return build_raw_zip({test::stored_entry("A.csv", content), e});
         },
         "ZIP entry error: ", "is marked as UTF-8 but is not valid UTF-8"},
        {"surrogate in a flagged name",
         [&](const TempDir&) {
             // ED A0 80 would decode to U+D800, half of a UTF-16 pair and no character. The entry
             // is an XML file, so this rule covers XML names as well, unlike the rule on paths
             // outside the folder.
             auto e = test::stored_entry("\xED\xA0\x80.xml", content);
             e.flags = 0x0800;
             return build_raw_zip({e});
         },
         "ZIP entry error: ", "is marked as UTF-8 but is not valid UTF-8"},
    };
    for (const auto& c : cases) {
#ifdef _WIN32
        if (c.made_by_python) continue;  // no Python in the Windows test run
#endif
        // A new folder for each case, so a bad.zip from an earlier case cannot be read by a later
        // one.
        TempDir dir;
        const ByteString zip = c.make(dir);
        auto files = read_package_zip(zip);
        ASSERT_FALSE(files) << c.label;
        EXPECT_EQ(files.error().rfind(c.prefix, 0), 0u) << c.label << ": " << files.error();
        // find returns 0 for an empty detail, so cases without one pass here on any text.
        EXPECT_NE(files.error().find(c.detail), std::string::npos) << c.label << ": " << files.error();
    }
}

// The table above sets the flag by hand; here zip really encrypts the entry, and the full error
// text is checked.
TEST(PackageZip, InfoZipEncryptedEntryIsRefused) {
    if (!test::have_tool("zip")) GTEST_SKIP() << "zip not installed";
    TempDir dir;
    test::write_text(dir / "A.csv", "a,b\n1,2\n");
    ASSERT_EQ(test::run_command("cd '" + dir.path().string() + "' && zip -q -P secret enc.zip A.csv").status, 0);
    auto files = read_package_zip(test::read_bytes(dir / "enc.zip"));
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error(), "ZIP entry error: entry \"A.csv\" is encrypted; encrypted packages are not supported");
}

TEST(PackageZip, FirstFailingEntryInArchiveOrderDecides) {
    // Entry 1 cannot be opened, but entry 0 fails its checksum first.
    auto bad_crc = test::stored_entry("A.csv", bytes_of("a\n"));
    // Entry 0 fails on its data and entry 1 on its flag. The flag could be seen without reading
    // any data, yet the earlier entry must be the one reported.
    bad_crc.crc ^= 0xFF;
    auto encrypted = test::stored_entry("B.csv", bytes_of("b\n"));
    encrypted.flags = 1;
    auto files = read_package_zip(build_raw_zip({bad_crc, encrypted}));
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error().rfind("ZIP read entry error: CRC error in entry \"A.csv\"", 0), 0u) << files.error();

    // An unreadable entry fails the package even when its name would be dropped.
    auto bad_txt = test::stored_entry("notes.txt", bytes_of("x"));
    bad_txt.crc ^= 1;
    // Were the entry skipped because of its extension, the package would read with A.csv alone and
    // the damage would go unnoticed.
    EXPECT_FALSE(read_package_zip(build_raw_zip({test::stored_entry("A.csv", bytes_of("a\n")), bad_txt})));
}

TEST(PackageZip, LimitsCanBeTightened) {
    const auto zip = build_raw_zip(
        {test::stored_entry("A.csv", ByteString(1000, 'a')), test::stored_entry("B.csv", ByteString(1000, 'b'))});
    zip::ZipLimits limits;
    // Each entry of 1000 bytes fits by itself, but the sum of 2000 does not, so the limit holds
    // for the archive and not for an entry.
    limits.max_total_uncompressed = 1500;
    auto files = read_package_zip(zip, limits);
    ASSERT_FALSE(files);
    EXPECT_NE(files.error().find("ZIP bomb"), std::string::npos);
    // Exactly the sum of both sizes: a total equal to the limit is still accepted.
    limits.max_total_uncompressed = 2000;
    EXPECT_TRUE(read_package_zip(zip, limits));
}

TEST(PackageZip, LimitsAreCheckedBeforeAnythingIsUnpacked) {
    // Entry A is damaged, so unpacking it first would report its checksum; the declared sizes
    // alone must refuse the archive.
    auto damaged = test::stored_entry("A.csv", ByteString(1000, 'a'));
    damaged.crc ^= 1;
    auto big = test::stored_entry("B.csv", ByteString(10, 'b'));
    // The declared sizes give 1000 + 1500 = 2500, above the limit of 2000, although only 1010
    // bytes are stored.
    big.size = 1500;
    zip::ZipLimits limits;
    limits.max_total_uncompressed = 2000;
    auto files = read_package_zip(build_raw_zip({damaged, big}), limits);
    ASSERT_FALSE(files);
    // The limit of 2000 bytes is shown in whole megabytes, which gives 0 here.
    EXPECT_EQ(files.error(),
              "ZIP read entry error: the archive would unpack to more than 0 MB; refused as a possible ZIP bomb");

    // The count of entries, directories included.
    const auto three = build_raw_zip({test::stored_entry("d/", {}), test::stored_entry("d/A.csv", bytes_of("h\n")),
                                      test::stored_entry("d/B.csv", bytes_of("h\n"))});
    zip::ZipLimits two;
    // The two CSV files alone would fit. The entry for the folder "d/" makes it three.
    two.max_entries = 2;
    auto counted = read_package_zip(three, two);
    ASSERT_FALSE(counted);
    EXPECT_EQ(counted.error(),
              "ZIP read error: the archive holds 3 entries, more than the 2 allowed; refused as a possible ZIP bomb");
    // A count equal to the limit is accepted, like a total size equal to its limit.
    two.max_entries = 3;
    EXPECT_TRUE(read_package_zip(three, two));
}

TEST(PackageZip, LargeEntryThatCompressesVeryWellIsRead) {
    // A 33 MiB CSV whose rows are mostly empty columns compresses far beyond 200:1; it is a real
    // package, not a bomb.
    std::string csv = "CODE" + std::string(300, ',') + "NAME\n";
    while (csv.size() < (33u << 20)) csv += "X" + std::to_string(csv.size() % 97) + std::string(300, ',') + "n\n";
    const ByteString content(csv.begin(), csv.end());
    const auto entry = test::zstd_entry("Wide.csv", content);
    // Guards the premise of the test: at a lower ratio a reader that refuses entries by ratio
    // would pass unnoticed. The division is in whole numbers, so the real ratio is at least 201.
    ASSERT_GT(content.size() / entry.stored.size(), 200u);
    auto files = read_package_zip(build_raw_zip({entry}));
    ASSERT_TRUE(files) << files.error();
    ASSERT_EQ(files->csv_files.size(), 1u);
    EXPECT_TRUE(files->csv_files[0].content == content);
}

TEST(PackageZip, Base64Fallback) {
    TOLVANE_NEED_OUTSIDE_READERS();
    // The archive is made here and encoded elsewhere, so the decoder is not tested against an
    // encoder of this project.
    const auto zip = build_raw_zip({test::stored_entry("Data/A.csv", bytes_of("h\nv\n"))});
    // Encoded independently by Python's base64 module.
    TempDir dir;
    test::write_bytes(dir / "pkg.zip", zip);
    // end='' keeps Python from adding a newline, which the decoder refuses, as the first bad text
    // below shows.
    const auto py = test::run_python(
        dir.path(), "import base64\nprint(base64.b64encode(open('pkg.zip','rb').read()).decode(), end='')\n");
    ASSERT_EQ(py.status, 0);
    const std::string b64 = py.output;

    auto files = decode_package_file_content(b64);
    ASSERT_TRUE(files) << files.error();
    ASSERT_EQ(files->size(), 1u);
    EXPECT_EQ((*files)[0], (PackageFile{"A", bytes_of("h\nv\n")}));

    // Decoding is strict. A newline after the text, a space before it, a missing last character
    // and padding in the middle are refused. In "QR==" the R stands for 17, binary 010001, whose
    // last four bits belong to no byte and must be zero; "QQ==" would be right.
    for (const std::string& bad :
         {b64 + "\n", " " + b64, b64.substr(0, b64.size() - 1), std::string("QQ=A"), std::string("QR==")}) {
        auto r = decode_package_file_content(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().rfind("Base64 decode error: ", 0), 0u) << r.error();
    }
    // Valid Base64 of something that is not a ZIP passes the reader's error on.
    auto not_zip = decode_package_file_content("QUJD");
    ASSERT_FALSE(not_zip);
    EXPECT_EQ(not_zip.error().rfind("ZIP read error: ", 0), 0u);
}

// Within one file the first code goes with the first name, the second with the second, wherever
// the tags stand.
TEST(PackageZip, TaskNamesArePairedByPosition) {
    // A pairs with "Alpha", which is trimmed; B has no second name and gets no entry.
    const std::string xml1 = "<r><TaskCode>A</TaskCode><TaskCode>B</TaskCode><TaskName> Alpha </TaskName></r>";
    // The empty code still takes the first place, so "Nobody" is paired with it and dropped, and C
    // is left without a name. Skipping empty codes before pairing would wrongly give C that name.
    const std::string xml2 = "<r><TaskCode></TaskCode><TaskName>Nobody</TaskName><TaskCode>C</TaskCode></r>";
    const std::string xml3 = "<r><TaskCode>A</TaskCode><TaskName>Alpha 2</TaskName></r>";
    const auto zip =
        build_raw_zip({test::stored_entry("one.xml", bytes_of(xml1)), test::stored_entry("X.csv", bytes_of("h\n")),
                       test::stored_entry("two.XML", bytes_of(xml2))});
    auto r = task_names_from_package_zip(zip);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->task_names, (std::unordered_map<std::string, std::string>{{"A", "Alpha"}}));
    // The CSV files come back together with the names, so a caller need not unpack the package
    // twice.
    ASSERT_EQ(r->csv_files.size(), 1u);

    // A later pair for the same code wins, across files.
    auto later = task_names_from_package_zip(build_raw_zip(
        {test::stored_entry("one.xml", bytes_of(xml1)), test::stored_entry("three.xml", bytes_of(xml3))}));
    ASSERT_TRUE(later);
    // xml1 gave A the name "Alpha" first; the file later in the archive replaces it.
    EXPECT_EQ(later->task_names.at("A"), "Alpha 2");
    EXPECT_FALSE(task_names_from_package_zip(bytes_of("nope")));
}

TEST(PackageZip, MetadataFileIsParsed) {
    const std::string xml =
        "<Root><ObjectType></ObjectType><ObjectType> TASK </ObjectType><ObjectShortName>OSN</ObjectShortName>"
        "<Sequence>5</Sequence>"
        "<TaskShortName> T1 "
        "</TaskShortName><BusinessObjectShortName>BO1</BusinessObjectShortName><Sequence>10</Sequence>"
        "<TaskShortName>T2</TaskShortName><Sequence>x</Sequence>"
        "<TaskShortName>T1</TaskShortName><Sequence>20</Sequence>"
        "<TaskShortName>T3</TaskShortName><Sequence>+7</Sequence>"
        "<TaskShortName>T4</TaskShortName><Sequence>4294967296</Sequence>"
        "<TaskShortName>T5</TaskShortName><Sequence>-1</Sequence>"
        "<TaskShortName>T6</TaskShortName><Sequence>4294967295</Sequence>"
        "<TaskShortName>T7</TaskShortName>"
        "<BusinessObjectShortName>BO1</BusinessObjectShortName><BusinessObjectShortName>BO2</BusinessObjectShortName>"
        "\xFF</Root>";
    // Two entries bear the metadata name in different case and folder. The first in archive order
    // must be used; the second would give the object type "No".
    const auto zip =
        build_raw_zip({test::stored_entry("readme.txt", bytes_of("x")),
                       test::stored_entry("export/asm_setup_csv_metadata.XML", bytes_of(xml)),
                       test::stored_entry("ASM_SETUP_CSV_METADATA.xml", bytes_of("<ObjectType>No</ObjectType>"))});
    auto meta = parse_csv_package_metadata(zip);
    ASSERT_TRUE(meta);
    // The first ObjectType is empty and is passed over, and the second is trimmed. The stray 0xFF
    // near the end of the text must not stop the parsing.
    EXPECT_EQ(meta->object_type, "TASK");
    EXPECT_EQ(meta->object_short_name, "OSN");
    // T1 occurs twice in the file and is listed once, at its first place. Tasks without a usable
    // sequence are listed too.
    EXPECT_EQ(meta->task_short_names, (std::vector<std::string>{"T1", "T2", "T3", "T4", "T5", "T6", "T7"}));
    EXPECT_EQ(meta->business_object_short_names, (std::vector<std::string>{"BO1", "BO2"}));
    // A sequence belongs to the task name before it, even with other tags between, so the 5 ahead
    // of all tasks is ignored. T1 keeps its first value, 10, and not 20. "+7" is read as 7. "x",
    // "-1" and 4294967296, one above the 32-bit maximum, give no entry, and T7 has none.
    EXPECT_EQ(meta->task_sequences,
              (std::vector<std::pair<std::string, std::uint32_t>>{{"T1", 10}, {"T3", 7}, {"T6", 4294967295u}}));
}

TEST(PackageZip, MetadataAbsentCases) {
    // Not a ZIP; no metadata entry; a name continuing after the file name; unopenable entry first.
    EXPECT_FALSE(parse_csv_package_metadata(bytes_of("garbage")));
    EXPECT_FALSE(parse_csv_package_metadata(build_raw_zip({test::stored_entry("A.csv", bytes_of("x"))})));
    // The name must end with the file name, so ".bak" after it rules the entry out.
    EXPECT_FALSE(parse_csv_package_metadata(
        build_raw_zip({test::stored_entry("ASM_SETUP_CSV_METADATA.xml.bak", bytes_of("<ObjectType>T</ObjectType>"))})));
    auto enc = test::stored_entry("A.csv", bytes_of("x"));
    // The metadata entry itself is good, but the reader has to pass the encrypted one before it
    // and gives up there.
    enc.flags = 1;
    EXPECT_FALSE(parse_csv_package_metadata(build_raw_zip(
        {enc, test::stored_entry("ASM_SETUP_CSV_METADATA.xml", bytes_of("<ObjectType>T</ObjectType>"))})));
    auto bad = test::stored_entry("ASM_SETUP_CSV_METADATA.xml", bytes_of("<ObjectType>T</ObjectType>"));
    // The damage is in the metadata entry itself, so text that fails its checksum is not parsed.
    bad.crc ^= 1;
    EXPECT_FALSE(parse_csv_package_metadata(build_raw_zip({bad})));
    // Entries after the metadata file are not read, so their damage does not matter.
    auto later_bad = test::stored_entry("Z.csv", bytes_of("x"));
    later_bad.crc ^= 1;
    auto ok = parse_csv_package_metadata(build_raw_zip(
        {test::stored_entry("ASM_SETUP_CSV_METADATA.xml", bytes_of("<ObjectType>T</ObjectType>")), later_bad}));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->object_type, "T");
}

TEST(PackageZip, XmlTagTextsIsPlainTextSearch) {
    // Only the exact "<a>" opens, so the tag with an attribute is passed over. Blank text is
    // trimmed but kept as an empty string, and the last tag, never closed, gives nothing.
    EXPECT_EQ(xml_tag_texts("<a>1</a><a x=\"y\">2</a><a> </a><a>3", "a"), (std::vector<std::string>{"1", ""}));
    // Text runs from the first opening tag to the nearest closing one, so nesting is not
    // understood; "out" has no opening tag left.
    EXPECT_EQ(xml_tag_texts("<a><a>in</a>out</a>", "a"), (std::vector<std::string>{"<a>in"}));
    EXPECT_EQ(xml_tag_texts("<A>1</A>", "a"), (std::vector<std::string>{}));
    // The first occurrence of each text keeps its place, and empty texts are dropped.
    EXPECT_EQ(unique_texts({"b", "", "a", "b", "a"}), (std::vector<std::string>{"b", "a"}));
}

TEST(PackageZip, LossyUtf8ReplacesEachBadSequence) {
    // Expected values follow the maximal-subpart rule of Unicode (as Python's errors='replace').
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ok \xC3\xA9", "ok \xC3\xA9"},
        {"\xFF", "\xEF\xBF\xBD"},
        {"\xE2\x82", "\xEF\xBF\xBD"},
        {"\xE2\x82x", "\xEF\xBF\xBDx"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    // E2 82 is the valid start of a longer character, so both bytes together become one U+FFFD,
    // and the x after them survives. ED cannot be followed by A0, so each of those three bytes is
    // replaced alone, as are C0 and AF.
    for (const auto& [in, out] : cases) EXPECT_EQ(utf8_lossy(bytes_of(in)), out);
}

}  // namespace
}  // namespace tolvane
