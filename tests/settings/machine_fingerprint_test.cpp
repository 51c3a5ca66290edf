/*
 * Checks how a machine identifier is built: parsers pull an adapter address and a processor name
 * out of command output or Linux files, and fingerprint_from_texts hashes the two with a fixed
 * suffix. The parsers are fed literal text, so their cases run without the commands, and a source
 * with nothing usable gives nullopt. Much of what is pinned looks odd but has to stay, since the
 * credential key is derived from this identifier and a different parse would give a different key.
 */
#include "settings/machine_fingerprint.h"

#include "platform/crypto.h"
#include "settings/credential_constants.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tolvane {
namespace {

// What `getmac /fo csv /v` prints: header, then one line per adapter (CRLF line ends).
constexpr std::string_view kGetmacHeader =
    "\"Connection Name\",\"Network Adapter\",\"Physical Address\",\"Transport Name\"\r\n";

// The body goes after kGetmacHeader; an expected nullopt means that no line qualified.
struct GetmacCase {
    const char* what;
    std::string body;
    std::optional<std::string> expected;
};

TEST(GetmacParsing, PicksFourthFieldOfFirstQualifyingAdapter) {
    // Lines are split at every comma before quotes are considered. "Ethernet, onboard" therefore
    // takes up two fields, and the fourth is the "00-11" of the third column, giving 00:11. The
    // fourth field is not checked for the shape of an address: it is trimmed, upper-cased and its
    // dashes become colons, so "Media disconnected" passes and ends the search before the Wi-Fi
    // line.
    const std::vector<GetmacCase> cases = {
        {"dashes become colons, upper case",
         "\"Ethernet\",\"Intel(R) Ethernet\",\"00-11-22-33-44-55\",\"aa-bb-cc\"\r\n", "AA:BB:CC"},
        {"bluetooth and WAN adapters are passed over, whatever their case",
         "\"Bluetooth Network Connection\",\"BT\",\"x\",\"11-11\"\r\n"
         "\"Mobile WAN\",\"modem\",\"x\",\"22-22\"\r\n",
         std::nullopt},
        {"a line of three fields is passed over", "\"Ethernet\",\"a\",\"b\"\r\n\"Wi-Fi\",\"c\",\"d\",\"e-f\"\r\n",
         "E:F"},
        {"a status text in the fourth field still wins",
         "\"Ethernet\",\"Intel\",\"00-11\",\"Media disconnected\"\r\n\"Wi-Fi\",\"x\",\"y\",\"\\Device\\Tcpip\"\r\n",
         "MEDIA DISCONNECTED"},
        {"an empty candidate is passed over", "\"Ethernet\",\"a\",\"b\",\"\"\r\n\"Eth 2\",\"a\",\"b\",\" 0a-0b \"\r\n",
         "0A:0B"},
        {"commas inside quotes split too", "\"Ethernet, onboard\",\"Intel\",\"00-11\",\"ab-cd\"\r\n", "00:11"},
        {"\"wan\" anywhere in the name counts (Swan)", "\"Swan lake\",\"a\",\"b\",\"c\"\n", std::nullopt},
        {"final line without a line break counts", "\"Ethernet\",\"a\",\"b\",\"dd-ee\"", "DD:EE"},
        {"only a header", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_getmac_output(std::string(kGetmacHeader) + c.body), c.expected) << c.what;
    }
    EXPECT_EQ(parse_getmac_output(""), std::nullopt);
    // The header is dropped whatever it holds, even when it looks like data.
    EXPECT_EQ(parse_getmac_output("\"Ethernet\",\"a\",\"b\",\"11-22\"\r\n"), std::nullopt);
}

TEST(GetmacParsing, InvalidUtf8BecomesReplacementCharacter) {
    // The byte ff can never occur in UTF-8. It is replaced by U+FFFD, the three bytes EF BF BD,
    // which upper-casing leaves alone while the letters around it change.
    auto text = parse_getmac_output(std::string(kGetmacHeader) + "\"Eth\",\"a\",\"b\",\"a\xff-b\"\r\n");
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "A\xEF\xBF\xBD:B");
}

TEST(ProcessorParsing, WmicAndPowershellOutputs) {
    // The line ends here are CR CR LF, so the stray CR has to be trimmed along with the spaces.
    // The first line is the column title and the first later line with content wins, as the ABC
    // and DEF case shows.
    EXPECT_EQ(parse_wmic_output("ProcessorId       \r\r\nBFEBFBFF000906EA  \r\r\n\r\r\n"), "BFEBFBFF000906EA");
    EXPECT_EQ(parse_wmic_output("ProcessorId\r\n   \r\n\r\n"), std::nullopt);
    EXPECT_EQ(parse_wmic_output("ProcessorId\r\n\r\nABC\r\nDEF\r\n"), "ABC");
    EXPECT_EQ(parse_wmic_output(""), std::nullopt);
    // This output has no title line, so nothing is dropped and the whole text is trimmed.
    EXPECT_EQ(parse_powershell_output("  BFEBFBFF000906EA\r\n"), "BFEBFBFF000906EA");
    // Several lines stay one text.
    EXPECT_EQ(parse_powershell_output("\nA1\r\nB2\r\n"), "A1\r\nB2");
    EXPECT_EQ(parse_powershell_output(" \r\n\t"), std::nullopt);
}

TEST(LinuxSources, MachineIdFallsBackAlongTheList) {
    namespace fs = std::filesystem;
    // The process id keeps test programs running at the same time out of each other's folder.
    fs::path dir = fs::temp_directory_path() / ("tolvane_fp_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The unnamed streams are destroyed at the end of their statements, which flushes and closes
    // the files before they are read below.
    std::ofstream(dir / "blank") << "  \n";
    std::ofstream(dir / "second") << "0123456789abcdef0123456789abcdef\n";
    // A file that is missing and one with only white space both pass the search on to the next
    // path; the line break after the id is trimmed.
    EXPECT_EQ(read_machine_id({dir / "missing", dir / "blank", dir / "second"}), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(read_machine_id({dir / "missing", dir / "blank"}), std::nullopt);
    fs::remove_all(dir);
}

TEST(LinuxSources, CpuinfoModelName) {
    // The "model" line comes first and must not be taken for "model name". Of the two processors,
    // the first one's name is used.
    constexpr std::string_view cpuinfo =
        "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel\t\t: 85\n"
        "model name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\nprocessor\t: 1\n"
        "model name\t: Other\n";
    EXPECT_EQ(parse_cpuinfo_model_name(cpuinfo), "Intel(R) Xeon(R) CPU @ 2.20GHz");
    EXPECT_EQ(parse_cpuinfo_model_name("processor : 0\nHardware : BCM2835\n"), std::nullopt);
}

// Two digits per byte with a leading zero, so 5 becomes "05" and a digest has 64 characters.
std::string sha256_hex(std::string_view text) {
    std::string hex;
    for (const std::uint8_t byte : platform::crypto::sha256(platform::crypto::bytes_of(text))) {
        hex += fmt::format("{:02x}", byte);
    }
    return hex;
}

TEST(MachineFingerprint, HashesAdapterCpuAndSuffix) {
    const std::string suffix(credential_constants::kIdentifierSuffix);
    // With no source available every machine gets the same identifier.
    EXPECT_EQ(fingerprint_from_texts(kUnknownAdapter, kUnknownCpu), sha256_hex("unknown_mac:unknown_cpu" + suffix));
    // A colon joins the two texts, although the address holds colons itself.
    EXPECT_EQ(fingerprint_from_texts("AA:BB", "BFEBFBFF000906EA"), sha256_hex("AA:BB:BFEBFBFF000906EA" + suffix));
    // Computed outside this program (Python's hashlib): the identifier, and with it every stored
    // password's key, does not depend on the crypto library of the build.
    EXPECT_EQ(fingerprint_from_texts("AA:BB:CC", "CPU-1"),
              "f965aaf3701bf41ef214b7a2e7fed27c2d52068b6794c6aceab5c90a1bd115d1");

    // Reads the real machine, so the value cannot be known here. What can be checked is its form,
    // 64 lower-case hex digits, and that a second call gives the same text.
    std::string live = machine_fingerprint();
    ASSERT_EQ(live.size(), 64u);
    EXPECT_EQ(live.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(live, machine_fingerprint());
}

}  // namespace
}  // namespace tolvane
