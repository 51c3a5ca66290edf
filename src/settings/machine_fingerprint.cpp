/*
 * Builds the machine identifier by hashing an adapter text and a processor text.
 * machine_fingerprint gathers them from command output on Windows and from files elsewhere, passes
 * the raw bytes through the parsers, and puts a fixed text in place of a source that gives
 * nothing. The parsers work only on what they are given and do not touch the system. The
 * credential key comes from this identifier, so any change in how a text is chosen, trimmed or
 * cased makes passwords stored before it unreadable.
 */
#include "settings/machine_fingerprint.h"

#include "logger/logger.h"
#include "platform/process/command.h"
#include "platform/crypto.h"
#include "settings/credential_constants.h"
#include "util/text.h"
#include "util/utf8.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <iterator>
#include <variant>

namespace tolvane {
namespace {

constexpr std::string_view kLogTarget = "tolvane_setup::settings::crypto";

using credential_constants::kIdentifierSuffix;

// Command output may hold any bytes; invalid sequences become U+FFFD.
std::string decode_lossy(std::string_view bytes) {
    return utf8::is_valid(bytes) ? std::string(bytes) : utf8::decode_lossy(bytes);
}

// Returns a view into the caller's text, so that text must outlive the result.
std::string_view trim_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return text;
}

// Lines end at "\n" (a "\r" just before it belongs to the end); an empty remainder after the
// last "\n" is no line.
std::vector<std::string_view> split_lines(std::string_view text) {
    // The rest relies on split giving at least one part, even for an empty text, since back()
    // needs one.
    std::vector<std::string_view> lines = text::split(text, '\n');
    // Every part but the last ended at a "\n"; the last is what follows the last "\n".
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].ends_with('\r')) lines[i].remove_suffix(1);
    }
    // "a\r\nb\r\n" splits into "a\r", "b\r" and "", and ends up as "a" and "b". Without a final
    // "\n" the last part is kept as it is.
    if (lines.back().empty()) lines.pop_back();
    return lines;
}

// Reads to the end of the stream rather than asking for the size first, since files under /proc
// report a size of zero. An empty file gives an empty text, not none; the callers reject blank
// content themselves.
std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return data;
}

#ifdef _WIN32
// The identifier's commands are fixed argument vectors (no user input, no shell), each within
// a time limit so that a hung tool cannot hold the start-up.
constexpr std::chrono::seconds kCommandTimeLimit{10};

// A command that ran but ended with a non-zero exit code can still come back as output, so a
// caller that cares must look at exit_code.
std::optional<platform::CommandOutput> run_fixed(const std::vector<std::string>& argv) {
    auto result = platform::run_command(argv, platform::CommandOptions{.time_limit = kCommandTimeLimit});
    if (auto* output = std::get_if<platform::CommandOutput>(&result)) return std::move(*output);
    LOG_WARN(kLogTarget, "{}", std::get<platform::CommandFailure>(result).message);
    return std::nullopt;
}

// A command that did not run, a non-zero exit code and output without a usable row all lead to the
// same fixed text.
std::string windows_adapter_text() {
    auto getmac = run_fixed({"getmac", "/fo", "csv", "/v"});
    if (!getmac || getmac->exit_code != 0) return std::string(kUnknownAdapter);
    return parse_getmac_output(getmac->stdout_text).value_or(std::string(kUnknownAdapter));
}

// PowerShell is tried only when wmic gives no output object at all. If wmic ran but printed no
// identifier, the unknown text is used at once; falling back there too would change the
// identifier, and so the key, on such machines.
std::string windows_cpu_text() {
    if (auto wmic = run_fixed({"wmic", "cpu", "get", "ProcessorId"})) {
        return parse_wmic_output(wmic->stdout_text).value_or(std::string(kUnknownCpu));
    }
    LOG_WARN(kLogTarget, "wmic failed ({}), trying fallback", "the command could not be started");
    auto ps = run_fixed({"powershell", "-NoProfile", "-Command",
                         "Get-CimInstance -ClassName Win32_Processor | Select-Object -ExpandProperty ProcessorId"});
    if (!ps) return std::string(kUnknownCpu);
    return parse_powershell_output(ps->stdout_text).value_or(std::string(kUnknownCpu));
}
#endif

}  // namespace

// Starts at index 1 to pass over the header, and the order of the rows decides which one counts. A
// fourth field of "ab-cd" comes back as "AB:CD".
std::optional<std::string> parse_getmac_output(std::string_view output) {
    const std::string text = decode_lossy(output);
    auto lines = split_lines(text);
    for (size_t i = 1; i < lines.size(); ++i) {
        auto fields = text::split(lines[i], ',');
        // Guards the access to fields[3] below; blank lines drop out here too.
        if (fields.size() < 4) continue;
        const std::string_view name = text::trim(trim_quotes(fields[0]));
        std::string candidate(text::trim(trim_quotes(fields[3])));
        if (candidate.empty()) continue;
        // Lower-cased only for the comparison, so "Bluetooth" and "BLUETOOTH" are both passed
        // over.
        const std::string lower = text::to_lower(name);
        if (lower.find("bluetooth") != std::string::npos || lower.find("wan") != std::string::npos) continue;
        std::replace(candidate.begin(), candidate.end(), '-', ':');
        return text::to_upper(candidate);
    }
    return std::nullopt;
}

// "ProcessorId\n\nABC \n" gives "ABC". With several processors only the first value counts.
std::optional<std::string> parse_wmic_output(std::string_view output) {
    const std::string text = decode_lossy(output);
    auto lines = split_lines(text);
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = text::trim(lines[i]);
        if (!line.empty()) return std::string(line);
    }
    return std::nullopt;
}

// There is no header to skip, because -ExpandProperty prints bare values. If several lines are
// printed, the breaks between them stay in the result.
std::optional<std::string> parse_powershell_output(std::string_view output) {
    const std::string text = decode_lossy(output);
    const std::string_view trimmed = text::trim(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// A file that cannot be read and one that is blank are treated alike: the next candidate is tried,
// so the order of the list is the order of preference.
std::optional<std::string> read_machine_id(const std::vector<std::filesystem::path>& candidates) {
    for (const auto& path : candidates) {
        auto data = read_file(path);
        if (!data) continue;
        const std::string text = decode_lossy(*data);
        const std::string_view trimmed = text::trim(text);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return std::nullopt;
}

std::optional<std::string> parse_cpuinfo_model_name(std::string_view cpuinfo) {
    const std::string text = decode_lossy(cpuinfo);
    for (const std::string_view line : split_lines(text)) {
        // Only the first colon separates key and value, so later ones stay in the value: "model
        // name : X 3:1" gives "X 3:1".
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (text::trim(line.substr(0, colon)) != "model name") continue;
        const std::string_view value = text::trim(line.substr(colon + 1));
        // A "model name" line without a value does not end the search.
        if (!value.empty()) return std::string(value);
    }
    return std::nullopt;
}

// For "a" and "b" the hashed text is "a:b" followed by the suffix. The two arguments are not
// interchangeable: swapping them gives another identifier.
std::string fingerprint_from_texts(std::string_view adapter_text, std::string_view cpu_text) {
    std::string hashed;
    hashed.reserve(adapter_text.size() + 1 + cpu_text.size() + kIdentifierSuffix.size());
    hashed.append(adapter_text).append(":").append(cpu_text).append(kIdentifierSuffix);
    const auto digest = platform::crypto::sha256(platform::crypto::bytes_of(hashed));
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * digest.size());
    // Each byte gives two digits, high half first: 0x3f becomes "3" then "f". The 32 bytes of the
    // digest make 64 digits.
    for (const std::uint8_t byte : digest) {
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0x0f]);
    }
    return out;
}

std::string machine_fingerprint() {
#ifdef _WIN32
    return fingerprint_from_texts(windows_adapter_text(), windows_cpu_text());
#else
    // Here the adapter text is the machine id; no network adapter is read on this branch.
    std::string adapter =
        read_machine_id({"/etc/machine-id", "/var/lib/dbus/machine-id"}).value_or(std::string(kUnknownAdapter));
    // Stays the unknown text when the file cannot be read or has no model name, as on many ARM
    // systems.
    std::string cpu = std::string(kUnknownCpu);
    if (auto cpuinfo = read_file("/proc/cpuinfo")) {
        if (auto model = parse_cpuinfo_model_name(*cpuinfo)) cpu = *model;
    }
    return fingerprint_from_texts(adapter, cpu);
#endif
}

}  // namespace tolvane
