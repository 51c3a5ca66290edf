#pragma once
// The settings file: where it lies, loading it once at start-up and saving it atomically.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "logger/app_error.h"
#include "settings/app_settings.h"
#include "util/result.h"

namespace tolvane {

inline constexpr std::string_view kSettingsFileName = "Tolvane_settings.json";

// The configuration folder joined with the file name; the bare file name (working folder) when
// the platform gives no configuration folder.
std::filesystem::path settings_file_path();

// Temporary file of a save: the extension replaced by "tmp.json" (Tolvane_settings.tmp.json).
std::filesystem::path settings_temp_path(const std::filesystem::path& path);

struct SettingsManager {
    std::filesystem::path path;
    AppSettings settings;

    // Writes the temporary file (mode 0600), flushes it to disk, renames it over `path` and
    // flushes the folder, creating the folder first when missing. On failure the earlier file
    // is untouched. Errors: SettingsIo.
    Result<void, AppError> save() const;
};

// An invalid settings file moved out of the way so that nothing saves over it.
struct SetAsideSettings {
    std::filesystem::path moved_to;  // Tolvane_settings.invalid-<UTC %Y%m%d-%H%M%S>.json beside it
    std::string reason;              // the reader's error text
    std::string message;             // the Error line, also meant for the first frame's status
};

struct SettingsLoad {
    SettingsManager manager;
    std::optional<SetAsideSettings> set_aside;
};

// Loads `path`:
//  - missing: Info "No settings file found, starting fresh", default record;
//  - not a valid settings document (bad JSON, wrong type, duplicate key, bad nested record, not
//    UTF-8): renamed to the set-aside name, Error line "Settings file was not valid and was set
//    aside as {}: {}", default record, `set_aside` filled;
//  - cannot be read at all (I/O error), or an invalid file that cannot be moved aside: SettingsIo.
//    The caller logs "Could not load settings: {}" and stops the program, leaving the file as is.
Result<SettingsLoad, AppError> load_settings(const std::filesystem::path& path);

// The start-up step: logs "Settings path: {}" and loads settings_file_path().
Result<SettingsLoad, AppError> load_settings_at_startup();

}  // namespace tolvane
