// Unpacking a package from disk in pieces must give exactly what reading it whole in memory gives:
// the same files with the same bytes, or the same error with nothing left in the folder, however
// small the pieces and wherever an archive breaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "project/storage/package.h"
#include "project/storage/package_unpack.h"
#include "storage/storage_fixtures.h"
#include "support/zip_fixture.h"
#include "util/text.h"

namespace tolvane {
namespace {

using test::build_raw_zip;
using test::bytes_of;
using test::RawEntry;
using test::TempDir;
namespace fs = std::filesystem;

// Text is added until at least n bytes are there and then cut to exactly n, so the result can stop
// inside a row or between the two bytes of "é". That does no harm, since content is compared as
// bytes. The seed alone decides the text, so each run sees the same data.
ByteString rows(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string text = "CODE,NAME,\"NOTE, quoted\"\r\n";
    while (text.size() < n)
        text += "C" + std::to_string(rng() % 100000) + ",caf\xC3\xA9 " + std::to_string(rng()) + ",\"a\nb\"\r\n";
    text.resize(n);
    return bytes_of(text);
}

// Negative window bits give raw Deflate without the zlib header and trailer, the form a ZIP entry
// of method 8 holds. The checksum and the declared size describe the content before compression.
RawEntry deflate_entry(std::string name, const ByteString& content) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound depends on the settings in z, so it comes after deflateInit2. With that much
    // room one deflate call with Z_FINISH takes the whole input, and total_out then gives the
    // length to keep.
    ByteString out(deflateBound(&z, content.size()) + 16);
    z.next_in = const_cast<Bytef*>(content.data());
    z.avail_in = static_cast<uInt>(content.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return RawEntry{std::move(name), 8, out, test::crc_of(content), static_cast<std::uint32_t>(content.size()), 0};
}

// Every file the folder holds, by name.
std::map<std::string, ByteString> folder_files(const fs::path& folder) {
    std::map<std::string, ByteString> out;
    // Subfolders are not searched. The map sorts by name, so the order in which the system lists
    // the folder does not matter.
    for (const auto& e : fs::directory_iterator(folder)) out[e.path().filename().string()] = test::read_bytes(e.path());
    return out;
}

// What unpacking must leave: each CSV file as "{stem}.csv", and the first metadata-named XML
// entry as the metadata file.
std::map<std::string, ByteString> expected_files(const PackageZipFiles& files) {
    std::map<std::string, ByteString> out;
    // f.name is already the stem without folder or extension: "Data/Supplier.csv" arrives as
    // "Supplier" and is expected as "Supplier.csv".
    for (const auto& f : files.csv_files) out[f.name + ".csv"] = f.content;
    for (const auto& x : files.xml_files) {
        // Only the end of the name counts, in lower case, so "export/asm_setup_csv_metadata.XML"
        // matches. Other XML entries are expected to leave no file.
        if (text::to_lower_ascii(x.name).ends_with("asm_setup_csv_metadata.xml")) {
            out[std::string(kCsvMetadataFileName)] = x.content;
            break;
        }
    }
    return out;
}

TEST(PackageUnpack, GivesWhatReadingTheWholePackageGives) {
    // At 4096 bytes a piece this content needs at least 74 pieces, and at 7 bytes at least 42858,
    // so entries are really split.
    const ByteString big = rows(300000, 1);
    const ByteString small = rows(5000, 2);
    const ByteString meta = bytes_of("<CsvPackage><TaskCode>T</TaskCode></CsvPackage>");
    auto corrupt_crc = [](RawEntry e) {
        // The data stays intact and only the recorded checksum is off by one bit, so the mismatch
        // can show only after the entry's last byte.
        e.crc ^= 1;
        return e;
    };
    // Bytes flipped in the middle of a Deflate stream: found only once pieces of the entry are
    // already written.
    auto broken_midway = [&] {
        RawEntry e = deflate_entry("Data/Broken.csv", big);
        // XOR with a non-zero value is sure to change each of the 32 bytes.
        for (std::size_t i = e.stored.size() / 2; i < e.stored.size() / 2 + 32; ++i) e.stored[i] ^= 0x5A;
        return e;
    };
    auto encrypted = test::stored_entry("Secret.csv", small);
    // Bit 0 of the ZIP flags marks an entry as encrypted. The data itself stays plain, as the flag
    // alone must cause the refusal.
    encrypted.flags = 1;
    auto undersized = test::zstd_entry("Short.csv", small);
    // The entry declares 10 bytes while its data unpacks to 5000.
    undersized.size = 10;
    auto huge = test::stored_entry("Huge.csv", small);
    // This stays below 0xFFFFFFFF, which in ZIP means that the real size stands in a Zip64 field.
    huge.size = 0xFFFFFFF0u;
    const ByteString good_zip = build_raw_zip(
        {test::stored_entry("Data/", {}), deflate_entry("Data/Supplier.csv", big), test::zstd_entry("Site.CSV", small),
         test::stored_entry("Empty.csv", {}), test::stored_entry("readme.txt", bytes_of("not kept")),
         test::stored_entry("Other.xml", bytes_of("<o/>")), deflate_entry("export/asm_setup_csv_metadata.XML", meta),
         test::stored_entry("ASM_SETUP_CSV_METADATA.xml", bytes_of("<second/>"))});
    ByteString cut_zip = good_zip;
    // A ZIP keeps its directory at the end, so the first half has lost it.
    cut_zip.resize(cut_zip.size() / 2);
    struct Case {
        const char* label;
        ByteString zip;
        zip::ZipLimits limits = {};
    };
    // No expected result is listed. What read_package_zip makes of the same bytes is the measure
    // for each case, so a changed error text there changes what is expected here too.
    const Case cases[] = {
        {"a package of every method", good_zip},
        {"written by our own writer",
         bytes_of(testing::make_zip({{"A.csv", test::text_of(big)}, {"B.csv", "h\n1\n"}}))},
        {"without a metadata file", build_raw_zip({test::stored_entry("Only.csv", small)})},
        {"without CSV files", build_raw_zip({test::stored_entry("ASM_SETUP_CSV_METADATA.xml", meta)})},
        {"cut in half", cut_zip},
        {"broken midway through an entry", build_raw_zip({deflate_entry("First.csv", small), broken_midway()})},
        {"checksum of a CSV",
         build_raw_zip({test::stored_entry("A.csv", small), corrupt_crc(test::stored_entry("B.csv", big))})},
        {"checksum of an entry that is not kept",
         build_raw_zip({test::stored_entry("A.csv", small), corrupt_crc(test::stored_entry("notes.txt", small))})},
        {"an entry that cannot be opened after a damaged one",
         build_raw_zip({corrupt_crc(test::stored_entry("A.csv", small)), encrypted})},
        {"an entry that cannot be opened", build_raw_zip({test::stored_entry("A.csv", small), encrypted})},
        {"declared size too small", build_raw_zip({test::stored_entry("A.csv", small), undersized})},
        {"total size of a bomb", build_raw_zip({test::stored_entry("A.csv", small), huge})},
        {"tightened limit", build_raw_zip({test::stored_entry("A.csv", small), test::stored_entry("B.csv", small)}),
         zip::ZipLimits{small.size() + 10, 65535}},
        {"path outside the folder",
         build_raw_zip({test::stored_entry("A.csv", small), test::stored_entry("../x.csv", small)})},
        {"names that land on one file",
         build_raw_zip({test::stored_entry("a/X.csv", small), test::stored_entry("b/X.csv", small)})},
        {"a bad name and a damaged entry", build_raw_zip({test::stored_entry("../x.csv", small), broken_midway()})},
        {"not a ZIP", bytes_of("PK but not an archive")},
        {"empty", {}},
    };
    for (const Case& c : cases) {
        // Read once per case, as the result does not depend on the piece size.
        const auto whole = read_package_zip(c.zip, c.limits);
        for (std::size_t piece : {std::size_t{7}, std::size_t{4096}, kUnpackPiece}) {
            SCOPED_TRACE(std::string(c.label) + ", pieces of " + std::to_string(piece));
            // A new folder for each piece size, so files left by one run cannot hide a file
            // missing from the next.
            TempDir dir;
            // The target folder must exist before the call; the next test shows that a missing one
            // is a storing fault.
            fs::create_directories(dir / "out");
            // The archive lies beside "out" and not in it, or folder_files would count it.
            test::write_bytes(dir / "package.zip", c.zip);
            UnpackOptions options;
            options.limits = c.limits;
            options.piece = piece;
            std::size_t largest = 0;
            options.observe = [&](const std::string&, std::span<const std::uint8_t> p) {
                largest = std::max(largest, p.size());
            };
            const auto unpacked = unpack_package_file(dir / "package.zip", dir / "out", options);
            if (!whole) {
                ASSERT_FALSE(unpacked);
                EXPECT_EQ(unpacked.error().text, whole.error());
                // storing separates a failed write from a fault in the package, and these cases
                // are all faults in the package.
                EXPECT_FALSE(unpacked.error().storing);
                EXPECT_TRUE(folder_files(dir / "out").empty()) << "a refused package leaves nothing";
                continue;
            }
            ASSERT_TRUE(unpacked) << unpacked.error().text;
            std::vector<std::string> names;
            for (const auto& f : whole->csv_files) names.push_back(f.name);
            // Vectors are compared, so the names must also come in archive order; the folder check
            // below cannot see order.
            EXPECT_EQ(unpacked->csv_names, names);
            EXPECT_EQ(folder_files(dir / "out"), expected_files(*whole));
            EXPECT_EQ(unpacked->manifest, expected_files(*whole).contains(std::string(kCsvMetadataFileName)));
            EXPECT_LE(largest, piece) << "no piece larger than asked for";
        }
    }
}

TEST(PackageUnpack, AFileThatCannotBeWrittenIsAStoringFault) {
    TempDir dir;
    test::write_bytes(dir / "package.zip", build_raw_zip({test::stored_entry("A.csv", bytes_of("h\n1\n"))}));
    // The package is good and only the target folder is missing, so any error must come from
    // writing.
    const auto unpacked = unpack_package_file(dir / "package.zip", dir / "missing");
    ASSERT_FALSE(unpacked);
    EXPECT_TRUE(unpacked.error().storing);
    EXPECT_TRUE(unpacked.error().text.starts_with("Cannot write ")) << unpacked.error().text;
    // The unpacker must not create the target folder by itself.
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

}  // namespace
}  // namespace tolvane
