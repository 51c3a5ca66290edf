#include "settings/manager.h"

#include "logger/logger.h"
#include "platform/files/file_read.h"
#include "platform/files/file_replace.h"
#include "platform/paths.h"
#include "util/time_text.h"
#include "util/utf8.h"
#include "platform/files/utf8_path.h"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>
#include <system_error>

#ifdef _WIN32
#include <fstream>
#include <iterator>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tolvane {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "tolvane_setup::settings::manager";
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

std::string os_error_text(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

// The whole file, which must be a regular file: a named pipe would hang start-up and a link to a
// device such as /dev/zero would be read until memory runs out.
Result<std::string, std::string> read_whole_file(const fs::path& path) {
    std::string data;
    try {
        if (auto failure = platform::read_regular_file(path, data)) {
            if (!failure->kind.empty())
                return unexpected(
                    fmt::format("{} is {}, not a regular file", platform::path_to_utf8(path), failure->kind));
            return unexpected(os_error_text(failure->error_code));
        }
    } catch (const std::bad_alloc&) {
        return unexpected(fmt::format("not enough memory to read {}", platform::path_to_utf8(path)));
    }
    return data;
}

// A failure to query counts as not existing.
bool path_exists(const fs::path& path) {
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    return !ec && fs::exists(status);
}

// Any entry at all, a dangling link included: a rename would replace it.
bool name_taken(const fs::path& path) {
    std::error_code ec;
    fs::file_status status = fs::symlink_status(path, ec);
    return !ec && fs::exists(status);
}

fs::path set_aside_target(const fs::path& path) {
    const std::string stem = platform::path_to_utf8(path.stem());
    const std::string stamp = time_text::format_utc(std::chrono::system_clock::now(), "%Y%m%d-%H%M%S");
    fs::path target = path.parent_path() / platform::path_from_utf8(fmt::format("{}.invalid-{}.json", stem, stamp));
    // Never replace an earlier set-aside file of the same second.
    for (int n = 2; name_taken(target) && n < 1000; ++n) {
        target = path.parent_path() / platform::path_from_utf8(fmt::format("{}.invalid-{}-{}.json", stem, stamp, n));
    }
    return target;
}

// The key whose value holds byte `offset` of a JSON text, for an error that says where.
std::string key_before(std::string_view text, std::size_t offset) {
    const std::size_t colon = text.rfind("\":", offset);
    if (colon == std::string_view::npos) return {};
    const std::size_t open = text.rfind('"', colon == 0 ? 0 : colon - 1);
    if (open == std::string_view::npos || open >= colon) return {};
    const std::string_view key = text.substr(open + 1, colon - open - 1);
    return utf8::is_valid(key) ? std::string(key) : utf8::decode_lossy(key);
}

// Why the reader would refuse `text`, so that a save never writes a file that the next start
// sets aside with every project in it.
std::optional<std::string> unreadable_reason(const std::string& text) {
    if (const std::size_t valid = utf8::valid_prefix_length(text); valid != text.size()) {
        const std::string key = key_before(text, valid);
        if (key.empty()) return fmt::format("a text is not UTF-8 (byte {})", valid);
        return fmt::format("the text of \"{}\" is not UTF-8 (byte {})", key, valid);
    }
    try {
        if (auto parsed = deserialize_app_settings(text, json::InputKind::Text); !parsed) return parsed.error().text();
    } catch (const std::bad_alloc&) {
        return std::string("not enough memory to check them");
    }
    return std::nullopt;
}

}  // namespace

fs::path settings_file_path() {
    if (auto dir = platform::config_dir()) return *dir / platform::path_from_utf8(kSettingsFileName);
    return platform::path_from_utf8(kSettingsFileName);
}

fs::path settings_temp_path(const fs::path& path) {
    fs::path temp = path;
    temp.replace_extension("tmp.json");
    return temp;
}

Result<void, AppError> write_settings_file(const fs::path& path, const std::string& text) {
    if (auto reason = unreadable_reason(text)) {
        return unexpected(AppError::settings_parse(
            fmt::format("the settings were not saved, as they would not read back: {}", *reason)));
    }
    const fs::path folder = path.parent_path();
    if (!folder.empty()) {
        // Only a folder made here gets mode 0700; an existing one keeps the mode its owner chose.
        std::error_code ec;
        if (!platform::ensure_private_dir(folder, ec)) {
            return unexpected(AppError::settings_io(
                fmt::format("cannot create folder {}: {}", platform::path_to_utf8(folder), ec.message())));
        }
    }
    const fs::path temp = settings_temp_path(path);
    platform::ReplaceOptions options;
    options.temp_path = temp;
    options.mode = 0600;
    options.create_folder = false;
    if (auto failed = platform::replace_file(path, text, options)) {
        using Step = platform::ReplaceFailure::Step;
        switch (failed->step) {
            case Step::Rename:
                return unexpected(
                    AppError::settings_io(fmt::format("cannot replace {}: {}", platform::path_to_utf8(path),
                                                      std::generic_category().message(failed->error_code))));
            case Step::FlushFolder:
                return unexpected(AppError::settings_io(
                    fmt::format("{} is written, but not yet flushed to disk: cannot flush folder {}: {}",
                                platform::path_to_utf8(path), platform::path_to_utf8(failed->path), failed->reason())));
            default:
                return unexpected(AppError::settings_io(
                    fmt::format("cannot write {}: {}", platform::path_to_utf8(temp), failed->reason())));
        }
    }
    LOG_DEBUG(kLogTarget, "Settings saved to {}", platform::path_to_utf8(path));
    return {};
}

Result<void, AppError> SettingsManager::save() const {
    return write_settings_file(path, app_settings_to_json(settings));
}

Result<void, AppError> SettingsManager::save(const std::vector<Project>& projects) const {
    return write_settings_file(path, app_settings_to_json(settings, projects));
}

Result<SettingsLoad, AppError> load_settings(const fs::path& path) {
    SettingsLoad load{SettingsManager{path, AppSettings{}}, std::nullopt};
    if (!path_exists(path)) {
        LOG_INFO(kLogTarget, "No settings file found, starting fresh");
        load.origin = SettingsOrigin::Missing;
        return load;
    }
    auto bytes = read_whole_file(path);
    if (!bytes) return unexpected(AppError::settings_io(bytes.error()));
    // Some editors write a byte-order mark in front of UTF-8 text; the document starts after it.
    // Only the parse skips it: a file set aside keeps its bytes as they were.
    std::string_view text = *bytes;
    if (text.starts_with(kUtf8ByteOrderMark)) text.remove_prefix(kUtf8ByteOrderMark.size());

    std::string reason;
    if (std::size_t valid = utf8::valid_prefix_length(text); valid != text.size()) {
        reason = fmt::format("the file is not UTF-8 text (invalid byte at offset {})",
                             valid + (bytes->size() - text.size()));
    } else if (auto parsed = deserialize_app_settings(text, json::InputKind::Text); parsed) {
        load.manager.settings = std::move(parsed).value();
        return load;
    } else {
        reason = parsed.error().text();
    }

    // Keep the unreadable content: nothing may ever save over it.
    const fs::path target = set_aside_target(path);
    std::error_code ec;
    fs::rename(path, target, ec);
    if (ec) {
        return unexpected(
            AppError::settings_io(fmt::format("the settings file is not valid ({}) and cannot be set aside as {}: {}",
                                              reason, platform::path_to_utf8(target), ec.message())));
    }
    std::string message =
        fmt::format("Settings file was not valid and was set aside as {}: {}", platform::path_to_utf8(target), reason);
    LOG_ERROR(kLogTarget, "{}", message);
    load.set_aside = SetAsideSettings{target, std::move(reason), std::move(message)};
    load.origin = SettingsOrigin::SetAside;
    return load;
}

Result<SettingsLoad, AppError> load_settings_at_startup() {
    fs::path path = settings_file_path();
    LOG_INFO(kLogTarget, "Settings path: {}", platform::path_to_utf8(path));
    return load_settings(path);
}

}  // namespace tolvane
