#include "settings/machine_fingerprint.h"

#include "logger/logger.h"
#include "settings/credential_constants.h"

#include <openssl/evp.h>
#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace tolvane {
namespace {

constexpr std::string_view kLogTarget = "tolvane_setup::settings::crypto";

using credential_constants::kIdentifierSuffix;

// Command output may hold any bytes; invalid sequences become U+FFFD.
icu::UnicodeString decode_lossy(std::string_view bytes) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())));
}

std::string to_utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

icu::UnicodeString trim_unicode(const icu::UnicodeString& text) {
    int32_t begin = 0;
    int32_t end = text.length();
    while (begin < end) {
        UChar32 c = text.char32At(begin);
        if (!u_isUWhiteSpace(c)) break;
        begin += U16_LENGTH(c);
    }
    while (end > begin) {
        UChar32 c = text.char32At(end - 1);
        if (!u_isUWhiteSpace(c)) break;
        end -= U16_LENGTH(c);
    }
    return icu::UnicodeString(text, begin, end - begin);
}

icu::UnicodeString trim_quotes(const icu::UnicodeString& text) {
    int32_t begin = 0;
    int32_t end = text.length();
    while (begin < end && text.charAt(begin) == u'"') ++begin;
    while (end > begin && text.charAt(end - 1) == u'"') --end;
    return icu::UnicodeString(text, begin, end - begin);
}

// Lines end at "\n" (a "\r" just before it belongs to the end); an empty remainder after the
// last "\n" is no line.
std::vector<icu::UnicodeString> split_lines(const icu::UnicodeString& text) {
    std::vector<icu::UnicodeString> lines;
    int32_t start = 0;
    const int32_t length = text.length();
    while (start < length) {
        int32_t nl = text.indexOf(u'\n', start);
        if (nl < 0) {
            lines.emplace_back(text, start, length - start);
            break;
        }
        int32_t end = nl;
        if (end > start && text.charAt(end - 1) == u'\r') --end;
        lines.emplace_back(text, start, end - start);
        start = nl + 1;
    }
    return lines;
}

std::vector<icu::UnicodeString> split_commas(const icu::UnicodeString& line) {
    std::vector<icu::UnicodeString> fields;
    int32_t start = 0;
    while (true) {
        int32_t comma = line.indexOf(u',', start);
        if (comma < 0) {
            fields.emplace_back(line, start, line.length() - start);
            return fields;
        }
        fields.emplace_back(line, start, comma - start);
        start = comma + 1;
    }
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return data;
}

#ifdef _WIN32
struct CommandOutput {
    std::string out;
    int exit_code = -1;
};

// Runs a fixed command line (no user input reaches it) and captures its standard output.
std::optional<CommandOutput> run_command(const char* command_line) {
    FILE* pipe = ::_popen(command_line, "rb");
    if (!pipe) return std::nullopt;
    CommandOutput result;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    result.exit_code = ::_pclose(pipe);
    return result;
}

std::string windows_adapter_text() {
    auto getmac = run_command("getmac /fo csv /v");
    if (!getmac || getmac->exit_code != 0) return std::string(kUnknownAdapter);
    return parse_getmac_output(getmac->out).value_or(std::string(kUnknownAdapter));
}

std::string windows_cpu_text() {
    // Through the command interpreter a missing program shows as its "not recognized" status.
    constexpr int kCommandNotFound = 9009;
    auto wmic = run_command("wmic cpu get ProcessorId");
    if (wmic && wmic->exit_code != kCommandNotFound) {
        return parse_wmic_output(wmic->out).value_or(std::string(kUnknownCpu));
    }
    LOG_WARN(kLogTarget, "wmic failed ({}), trying fallback", "the command could not be started");
    auto ps = run_command(
        "powershell -NoProfile -Command \"Get-CimInstance -ClassName Win32_Processor | "
        "Select-Object -ExpandProperty ProcessorId\"");
    if (!ps) return std::string(kUnknownCpu);
    return parse_powershell_output(ps->out).value_or(std::string(kUnknownCpu));
}
#endif

}  // namespace

std::optional<std::string> parse_getmac_output(std::string_view output) {
    auto lines = split_lines(decode_lossy(output));
    for (size_t i = 1; i < lines.size(); ++i) {
        auto fields = split_commas(lines[i]);
        if (fields.size() < 4) continue;
        icu::UnicodeString name = trim_unicode(trim_quotes(fields[0]));
        icu::UnicodeString candidate = trim_unicode(trim_quotes(fields[3]));
        if (candidate.isEmpty()) continue;
        icu::UnicodeString lower = name;
        lower.toLower(icu::Locale::getRoot());
        if (lower.indexOf(u"bluetooth") >= 0 || lower.indexOf(u"wan") >= 0) continue;
        candidate.findAndReplace(u"-", u":");
        candidate.toUpper(icu::Locale::getRoot());
        return to_utf8(candidate);
    }
    return std::nullopt;
}

std::optional<std::string> parse_wmic_output(std::string_view output) {
    auto lines = split_lines(decode_lossy(output));
    for (size_t i = 1; i < lines.size(); ++i) {
        icu::UnicodeString line = trim_unicode(lines[i]);
        if (!line.isEmpty()) return to_utf8(line);
    }
    return std::nullopt;
}

std::optional<std::string> parse_powershell_output(std::string_view output) {
    icu::UnicodeString text = trim_unicode(decode_lossy(output));
    if (text.isEmpty()) return std::nullopt;
    return to_utf8(text);
}

std::optional<std::string> read_machine_id(const std::vector<std::filesystem::path>& candidates) {
    for (const auto& path : candidates) {
        auto data = read_file(path);
        if (!data) continue;
        std::string text = to_utf8(trim_unicode(decode_lossy(*data)));
        if (!text.empty()) return text;
    }
    return std::nullopt;
}

std::optional<std::string> parse_cpuinfo_model_name(std::string_view cpuinfo) {
    for (const auto& line : split_lines(decode_lossy(cpuinfo))) {
        int32_t colon = line.indexOf(u':');
        if (colon < 0) continue;
        if (trim_unicode(icu::UnicodeString(line, 0, colon)) != icu::UnicodeString(u"model name")) continue;
        icu::UnicodeString value = trim_unicode(icu::UnicodeString(line, colon + 1));
        if (!value.isEmpty()) return to_utf8(value);
    }
    return std::nullopt;
}

std::string fingerprint_from_texts(std::string_view adapter_text, std::string_view cpu_text) {
    std::string hashed;
    hashed.reserve(adapter_text.size() + 1 + cpu_text.size() + kIdentifierSuffix.size());
    hashed.append(adapter_text).append(":").append(cpu_text).append(kIdentifierSuffix);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digest_len = 0;
    EVP_Digest(hashed.data(), hashed.size(), digest.data(), &digest_len, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * digest_len);
    for (unsigned int i = 0; i < digest_len; ++i) {
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 0x0f]);
    }
    return out;
}

std::string machine_fingerprint() {
#ifdef _WIN32
    return fingerprint_from_texts(windows_adapter_text(), windows_cpu_text());
#else
    std::string adapter = read_machine_id({"/etc/machine-id", "/var/lib/dbus/machine-id"})
                              .value_or(std::string(kUnknownAdapter));
    std::string cpu = std::string(kUnknownCpu);
    if (auto cpuinfo = read_file("/proc/cpuinfo")) {
        if (auto model = parse_cpuinfo_model_name(*cpuinfo)) cpu = *model;
    }
    return fingerprint_from_texts(adapter, cpu);
#endif
}

}  // namespace tolvane
