// A task export's package answer stored on disk and decoded from there in pieces: whatever the
// answer's form or fault, the outcome is the one the whole answer decoded in memory gives, the
// answer and its decoded package do not outlive the call, and a refused answer leaves no file.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <random>

#include <nlohmann/json.hpp>

#include "oracle/oracle_test_support.h"
#include "support/temp_folder.h"
#include "tasks/oracle_api/oracle_export.h"
#include "util/text.h"

namespace tolvane::oracle {
namespace {

namespace fs = std::filesystem;
using testing::FakeOracle;
using testing::PackageForm;

// Keys are bare file names and the bytes are read in binary, so line ends compare exactly. Nothing
// is filtered out: a leftover answer.part or decoded archive turns up as an extra key and fails
// the comparison with expected_files.
std::map<std::string, std::string> folder_files(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        std::ifstream in(e.path(), std::ios::binary);
        out[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
}

// Turns an in-memory decode into the folder it should match: ".csv" is added to each name, and the
// manifest goes under one fixed name. Other XML files of the package are left out, so storing one
// of them would fail the test.
std::map<std::string, std::string> expected_files(const PackageZipFiles& files) {
    std::map<std::string, std::string> out;
    for (const auto& f : files.csv_files) out[f.name + ".csv"] = testing::text_of(f.content);
    if (auto manifest = find_package_manifest(files.xml_files))
        out[std::string(kCsvMetadataFileName)] = testing::text_of(manifest->content);
    return out;
}

// The stream is a temporary, closed at the end of the statement, so the bytes are on disk before
// the caller's next line reads them.
void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(ExportAnswer, DecodedFromDiskAsTheWholeAnswerDecodesInMemory) {
    const std::string package = testing::sample_package();
    // A package whose Base64 holds "/" and "+", to be written with JSON's optional "\/" escape.
    std::mt19937 rng(11);
    // The seed is fixed, so each run builds the same package. Random bytes stay as they are in the
    // ZIP, and 3000 of them become some 4000 Base64 characters, among which "/" turns up many
    // times.
    std::string slashes;
    while (slashes.size() < 3000) slashes += static_cast<char>(rng() % 256);  // does not compress
    const std::string slashed = testing::make_zip({{"S.csv", "H\n" + slashes + "\n"}});
    const std::string b64 = FakeOracle::base64_encode(package);
    std::string escaped = FakeOracle::base64_encode(slashed);
    // The step of 2 passes both the backslash and the slash. In "a/b" the slash is found at 1, the
    // text becomes "a\/b" and the search goes on from 3; a step of 1 would find the same slash
    // again without end.
    for (std::size_t at = 0; (at = escaped.find('/', at)) != std::string::npos; at += 2) escaped.replace(at, 1, "\\/");
    // Without at least one escape the slashed body would be plain Base64 and its case would prove
    // nothing.
    ASSERT_NE(escaped.find("\\/"), std::string::npos);
    std::string cut = package;
    // A ZIP keeps its directory at the end, so the first half alone has lost it.
    cut.resize(cut.size() / 2);
    std::string damaged = package;
    // XOR with a nonzero value is sure to change each of these twenty bytes, while the length
    // stays as it was.
    for (std::size_t i = 40; i < 60; ++i) damaged[i] ^= 0x5A;
    std::string lines;
    for (std::size_t i = 0; i < b64.size(); i += 76) lines += b64.substr(i, 76) + "\r\n";
    // No outcome is listed here, because the loop below takes it from the in-memory decoder; a new
    // body needs no expected value. The body of three zero bytes is given its length, since a bare
    // literal would end at the first zero and become the empty body.
    const std::string bodies[] = {
        package,
        b64,
        " \r\n\t" + b64 + "\n \n",
        lines,
        b64 + "\n\n x",
        "\n{\"FileContent\": \"" + b64 + "\", \"Other\": 1}",
        "{\"FileContent\":\"" + escaped + "\"}",
        "{\"FileContent\":\"\\n " + b64 + "\\t\"}",
        "{\"FileContent\":\"" + b64.substr(0, 40) + "\\n" + b64.substr(40) + "\"}",
        "{\"FileContent\":\"\\u0020" + b64 + "\"}",
        "{\"FileContent\":\"QUJD\",\"FileContent\":\"" + b64 + "\"}",
        "{\"FileContent\":\"" + b64 + "\",\"FileContent\":12}",
        "{\"FileContent\":\"" + b64 + "\"",
        "[\"" + b64 + "\"]",
        R"({"Content":"QUJD"})",
        R"({"FileContent":12})",
        "<html><body>404 Not Found</body></html>",
        "\xC2\xA0" + b64 + "\xE3\x80\x80",
        b64.substr(0, 100) + "\xC3\xA9" + b64.substr(100),
        "{\"FileContent\":\"" + b64 + "\",\"N\":\"caf\xC3\xA9\"}",
        b64.substr(0, b64.size() - 1),
        b64.substr(0, 50) + "*" + b64.substr(51),
        FakeOracle::base64_encode("not a zip at all"),
        FakeOracle::base64_encode(cut),
        FakeOracle::base64_encode(damaged),
        cut,
        damaged,
        testing::make_zip({{"a/BO.csv", "x\n"}, {"b/BO.csv", "y\n"}}),
        testing::make_zip({{"ASM_SETUP_CSV_METADATA.xml", "<x/>"}}),
        std::string("\0\0\0", 3),
        "   \n",
        "",
    };
    for (const std::string& body : bodies) {
        // The yardstick for this body: either the package or the error text that each piece size
        // has to reproduce.
        const auto whole = decode_export_package(body);
        // Pieces of 1 split each JSON escape and each multi-byte character. Pieces of 5 are no
        // multiple of the 4 characters in a Base64 group, so the groups straddle the joins at
        // shifting places.
        for (std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{4096}, kUnpackPiece}) {
            SCOPED_TRACE(::testing::PrintToString(body.substr(0, 60)) + ", pieces of " + std::to_string(piece));
            // A new folder for each body and piece size, so files from one run can't be counted in
            // the next.
            testing::TempDir dir;
            fs::create_directories(dir / "out");
            // The answer lies in the same folder that receives the package, so the checks on the
            // folder's content also show whether the answer was removed.
            write_file(dir / "out" / "answer.part", body);
            const auto unpacked = unpack_export_answer(dir / "out" / "answer.part", dir / "out", piece);
            if (!whole) {
                ASSERT_FALSE(unpacked);
                EXPECT_EQ(unpacked.error().text, whole.error());
                EXPECT_TRUE(folder_files(dir / "out").empty()) << "a refused answer leaves nothing";
                continue;
            }
            ASSERT_TRUE(unpacked) << unpacked.error().text;
            // The map of files is sorted by name and can't show order; this list checks that the
            // names come back in the package's order.
            std::vector<std::string> names;
            for (const auto& f : whole->csv_files) names.push_back(f.name);
            EXPECT_EQ(unpacked->csv_names, names);
            EXPECT_EQ(folder_files(dir / "out"), expected_files(*whole)) << "only the package's files remain";
        }
    }
}

class ExportIntoTest : public ::testing::Test {
protected:
    FakeOracle fake;
    testing::FastCall call;
    http::Client client;
    // Built from fake, which therefore has to be declared above it: members are initialised in the
    // order of their declaration.
    ConnectionCredentials creds = testing::credentials_for(fake);
    std::optional<std::string> language;
    testing::TempDir dir;
    // Counts how often an export asked for its folder, which tells a refusal before that point
    // from one after it.
    int folders_made = 0;

    void SetUp() override {
        testing::captured_log();
        fake.add_task({"AP_PAY_TERMS", "Manage Payment Terms", "Y", testing::sample_package()});
    }
    // Only counts the request and hands the path back; the folder is not created, so the caller
    // makes it first or leaves it out to provoke a write failure. The function holds this, so the
    // destination must not outlive the fixture.
    PackageDestination into(fs::path folder) {
        PackageDestination destination;
        destination.folder = [this, folder]() -> Result<fs::path, std::string> {
            ++folders_made;
            return folder;
        };
        return destination;
    }
};

TEST_F(ExportIntoTest, EveryFormLeavesThePackagesFilesAsTheInMemoryExportGivesThem) {
    for (PackageForm form : {PackageForm::RawZip, PackageForm::JsonFileContent, PackageForm::Base64Text}) {
        fake.set_package_form(form);
        auto in_memory = export_task(client, creds, "AP_PAY_TERMS", language, call.options);
        ASSERT_TRUE(in_memory) << in_memory.error();
        // One folder for each form, since the comparison below is exact and would trip over files
        // of the form before.
        const fs::path folder = dir / ("form" + std::to_string(static_cast<int>(form)));
        fs::create_directories(folder);
        auto stored = export_task_into(client, creds, "AP_PAY_TERMS", language, call.options, {}, into(folder));
        ASSERT_TRUE(stored) << stored.error();
        std::map<std::string, std::string> expected;
        std::vector<std::string> names;
        for (const auto& f : in_memory->csv_files) {
            expected[f.name + ".csv"] = testing::text_of(f.content);
            names.push_back(f.name);
        }
        // The next line dereferences the manifest, so the test has to stop here if there is none.
        ASSERT_TRUE(in_memory->manifest);
        expected[std::string(kCsvMetadataFileName)] = testing::text_of(*in_memory->manifest);
        EXPECT_EQ(stored->csv_names, names);
        EXPECT_TRUE(stored->manifest);
        EXPECT_EQ(folder_files(folder), expected);
    }
}

// The cases share one folder, and each has to leave it empty for the next check to mean anything.
TEST_F(ExportIntoTest, FailuresKeepTheirTextsAndLeaveNothing) {
    const fs::path folder = dir / "out";
    fs::create_directories(folder);
    // Refused by Oracle: no folder is asked for.
    fake.script(testing::answer("GET", "/enclosure/FileContent", 404, "<html>Not Found</html>"));
    auto refused = export_task_into(client, creds, "AP_PAY_TERMS", language, call.options, {}, into(folder));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "HTTP 404 Not Found downloading export for AP_PAY_TERMS: <html>Not Found</html>");
    // Checked before the cases below, which raise the count through the same fixture.
    EXPECT_EQ(folders_made, 0);

    // A broken archive: the package's own error.
    std::string cut = testing::sample_package();
    cut.resize(cut.size() / 2);
    fake.script(testing::answer("GET", "/enclosure/FileContent", 200, cut));
    auto broken = export_task_into(client, creds, "AP_PAY_TERMS", language, call.options, {}, into(folder));
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("ZIP read error: ")) << broken.error();
    EXPECT_TRUE(folder_files(folder).empty());

    // A package without CSV files leaves no metadata file behind either.
    fake.script(testing::answer("GET", "/enclosure/FileContent", 200,
                                testing::make_zip({{"ASM_SETUP_CSV_METADATA.xml", "<x/>"}})));
    auto empty = export_task_into(client, creds, "AP_PAY_TERMS", language, call.options, {}, into(folder));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), no_csv_files_error());
    EXPECT_TRUE(folder_files(folder).empty());

    // The folder given cannot take files: the answer is not stored.
    auto unwritable =
        export_task_into(client, creds, "AP_PAY_TERMS", language, call.options, {}, into(dir / "no such folder"));
    // No answer is scripted for this export, so the fake serves its registered package and the
    // failure comes from the folder, which was not created.
    ASSERT_FALSE(unwritable);
    EXPECT_TRUE(
        unwritable.error().starts_with("Task AP_PAY_TERMS was not stored, its previous data is kept: Cannot write "))
        << unwritable.error();

    // The folder cannot be made: its own error stands.
    PackageDestination failing;
    failing.folder = []() -> Result<fs::path, std::string> {
        return unexpected(std::string("Cannot create folder X: denied"));
    };
    auto unmade = export_task_into(client, creds, "AP_PAY_TERMS", language, call.options, {}, failing);
    ASSERT_FALSE(unmade);
    // Passed on as it stands, without the "was not stored" opening that a failed write gets.
    EXPECT_EQ(unmade.error(), "Cannot create folder X: denied");
}

}  // namespace
}  // namespace tolvane::oracle
