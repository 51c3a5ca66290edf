/*
 * Turns an AppError into a single text by putting a prefix chosen by its kind before the unchanged
 * detail.
 */
#include "logger/app_error.h"

#include <fmt/format.h>

namespace tolvane {

std::string fmt_app_error(const AppError& error) {
    switch (error.kind) {
        case AppError::Kind::SettingsIo:
            return fmt::format("Settings I/O error: {}", error.detail);
        case AppError::Kind::SettingsParse:
            return fmt::format("Settings parse error: {}", error.detail);
        case AppError::Kind::Network:
            return fmt::format("Network error: {}", error.detail);
        case AppError::Kind::Crypto:
            return fmt::format("Cryptography error: {}", error.detail);
        case AppError::Kind::Fingerprint:
            return fmt::format("Machine fingerprint error: {}", error.detail);
    }
    // Reached only if kind holds a value outside the enumerators; the detail then goes out without
    // a prefix.
    return error.detail;
}

}  // namespace tolvane
