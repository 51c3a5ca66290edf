#pragma once
// The machine identifier: 64 lower-case hex digits of SHA-256 over an adapter text and a
// processor text. It binds the credential key to this machine; it is never logged or stored.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

inline constexpr std::string_view kUnknownAdapter = "unknown_mac";
inline constexpr std::string_view kUnknownCpu = "unknown_cpu";

// Always yields an identifier: each source falls back to its fixed unknown text.
// Linux: /etc/machine-id (else /var/lib/dbus/machine-id) and the cpuinfo "model name".
// Windows: getmac, then wmic or PowerShell.
std::string machine_fingerprint();

// SHA-256 hex of adapter + ":" + cpu + the fixed identifier suffix.
std::string fingerprint_from_texts(std::string_view adapter_text, std::string_view cpu_text);

// --- Parsers of the Windows command outputs (raw bytes as the command printed them). ---

// `getmac /fo csv /v`: the fourth field of the first data line whose adapter name mentions
// neither "bluetooth" nor "wan", with "-" turned into ":" and upper-cased.
std::optional<std::string> parse_getmac_output(std::string_view output);
// `wmic cpu get ProcessorId`: the first non-blank line after the header, trimmed.
std::optional<std::string> parse_wmic_output(std::string_view output);
// PowerShell's ProcessorId query: the whole output trimmed, when not empty.
std::optional<std::string> parse_powershell_output(std::string_view output);

// --- Linux sources. ---

// The first file of the list that reads and holds non-blank text, trimmed.
std::optional<std::string> read_machine_id(const std::vector<std::filesystem::path>& candidates);
// The value of the first "model name" line of /proc/cpuinfo text, trimmed.
std::optional<std::string> parse_cpuinfo_model_name(std::string_view cpuinfo);

}  // namespace tolvane
