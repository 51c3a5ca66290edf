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

// Writes `text` as the settings file at `path`: the temporary file (mode 0600), flushed to disk,
// renamed over `path`, then the folder flushed, creating the folder first when missing. On failure
// the earlier file is untouched. Errors: SettingsParse "the settings were not saved, as they would
// not read back: {}" when load_settings would refuse the text (nothing is written), SettingsIo.
// Touches no shared state, so a save may run on any thread with text made from a snapshot.
Result<void, AppError> write_settings_file(const std::filesystem::path& path, const std::string& text);

struct SettingsManager {
    std::filesystem::path path;
    // Once an App is built from it, `settings.projects` is empty: the App holds the projects.
    AppSettings settings;

    // Writes `settings` (write_settings_file).
    Result<void, AppError> save() const;
    // Writes `settings` with `projects` in place of settings.projects, each without its table
    // data.
    Result<void, AppError> save(const std::vector<Project>& projects) const;
};

// An invalid settings file moved out of the way so that nothing saves over it.
struct SetAsideSettings {
    std::filesystem::path moved_to;  // Tolvane_settings.invalid-<UTC %Y%m%d-%H%M%S>.json beside it
    std::string reason;              // the reader's error text
    std::string message;             // the Error line, also meant for the first frame's status
};

// Where the record of this start came from: the user's file, or defaults because there was no
// file or it was set aside. Only a record read from the file knows the user's projects.
enum class SettingsOrigin { File, Missing, SetAside };

struct SettingsLoad {
    SettingsManager manager;
    std::optional<SetAsideSettings> set_aside;
    SettingsOrigin origin = SettingsOrigin::File;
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
