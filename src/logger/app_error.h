#pragma once
// The error type that leaves the application core. Each kind carries its cause as text.
#include <string>
#include <string_view>

namespace tolvane {

struct AppError {
    enum class Kind { SettingsIo, SettingsParse, Network, Crypto, Fingerprint };
    Kind kind;
    std::string detail;  // the OS, JSON or HTTP description, or the carried text

    static AppError settings_io(std::string d) { return {Kind::SettingsIo, std::move(d)}; }
    static AppError settings_parse(std::string d) { return {Kind::SettingsParse, std::move(d)}; }
    static AppError network(std::string d) { return {Kind::Network, std::move(d)}; }
    static AppError crypto(std::string d) { return {Kind::Crypto, std::move(d)}; }
    static AppError fingerprint(std::string d) { return {Kind::Fingerprint, std::move(d)}; }
};

// "Settings I/O error: {}", "Settings parse error: {}", "Network error: {}",
// "Cryptography error: {}", "Machine fingerprint error: {}".
std::string fmt_app_error(const AppError& error);

}  // namespace tolvane
