/*
 * Finds the user's configuration and documents folders from environment variables or Windows known
 * folders, and creates private folders. config_dir answers with the override first, if one is set,
 * and otherwise builds the path anew at each call. On POSIX systems it shares xdg_config_home with
 * documents_dir, which looks there for user-dirs.dirs.
 */
#include "platform/paths.h"

#include "platform/files/utf8_path.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>

#include <cerrno>

#ifdef _WIN32
#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
#else
#include <sys/stat.h>
#endif

namespace tolvane::platform {
namespace fs = std::filesystem;

namespace {
#ifdef _WIN32
// A known folder of the current user, none when the system cannot give it.
std::optional<fs::path> known_folder(REFKNOWNFOLDERID id) {
    PWSTR raw = nullptr;
    const HRESULT hr = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
    std::optional<fs::path> folder;
    // The path copies the text before raw is freed. The free runs after a failure too, as
    // CoTaskMemFree accepts null.
    if (SUCCEEDED(hr) && raw != nullptr && *raw != L'\0') folder = fs::path(raw);
    ::CoTaskMemFree(raw);
    return folder;
}
#endif

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

// Guards config_override, which is read and replaced only under this lock.
std::mutex override_mutex;
std::optional<fs::path> config_override;

// An empty path means that neither variable is set; both callers test for it.
fs::path xdg_config_home() {
    if (auto x = env("XDG_CONFIG_HOME")) return path_from_utf8(*x);
    if (auto h = env("HOME")) return path_from_utf8(*h) / ".config";
    return {};
}
}  // namespace

void override_config_dir(std::optional<fs::path> dir) {
    std::lock_guard lock(override_mutex);
    config_override = std::move(dir);
}

std::optional<fs::path> config_dir() {
    {
        std::lock_guard lock(override_mutex);
        // The override is returned as given, with no "tolvane" appended.
        if (config_override) return config_override;
    }
#ifdef _WIN32
    auto roaming = known_folder(FOLDERID_RoamingAppData);
    if (!roaming) return std::nullopt;
    return *roaming / "tolvane" / "Tolvane" / "config";
#endif
    fs::path base = xdg_config_home();
    if (base.empty()) return std::nullopt;
    return base / "tolvane";
}

bool ensure_private_dir(const fs::path& dir, std::error_code& error) {
    error.clear();
    if (fs::is_directory(dir, error)) return true;
    // The probe may leave an error for a folder that is merely missing, which is no failure here.
    error.clear();
#ifdef _WIN32
    fs::create_directories(dir, error);
    return !error;
#else
    // mkdir makes one level only. For ~/.cache/tolvane/messages the missing parents get the usual
    // mode, and just "messages" gets 0700.
    const fs::path parent = dir.parent_path();
    if (!parent.empty()) {
        fs::create_directories(parent, error);
        if (error) return false;
    }
    if (::mkdir(dir.c_str(), 0700) != 0) {
        const int code = errno;
        // Made meanwhile by someone else: theirs, mode and all.
        if (code == EEXIST && fs::is_directory(dir, error)) return true;
        // EEXIST at this point means that something other than a folder holds the name, so ENOTDIR
        // is reported.
        error = std::error_code(code == EEXIST ? ENOTDIR : code, std::generic_category());
        return false;
    }
    // The umask may have taken bits away; the folder is ours, so its mode is set exactly.
    ::chmod(dir.c_str(), 0700);
    return true;
#endif
}

bool ensure_private_dir(const fs::path& dir) {
    std::error_code ignored;
    return ensure_private_dir(dir, ignored);
}

std::optional<fs::path> documents_dir() {
#ifdef _WIN32
    return known_folder(FOLDERID_Documents);
#endif
    auto home = env("HOME");
    fs::path base = xdg_config_home();
    if (!base.empty()) {
        // If the file cannot be opened, the loop ends at once and the fallbacks below apply.
        std::ifstream in(base / "user-dirs.dirs");
        std::string line;
        while (std::getline(in, line)) {
            const std::string key = "XDG_DOCUMENTS_DIR=";
            if (line.rfind(key, 0) != 0) continue;
            std::string value = line.substr(key.size());
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            // With HOME=/home/u, the value "$HOME/Papers" loses its quotes above, then its first
            // five characters, and becomes /home/u/Papers.
            if (value.rfind("$HOME", 0) == 0 && home) value = *home + value.substr(5);
            if (!value.empty()) return path_from_utf8(value);
        }
    }
    if (!home) return std::nullopt;
    std::error_code ec;
    fs::path docs = path_from_utf8(*home) / "Documents";
    if (fs::is_directory(docs, ec)) return docs;
    return path_from_utf8(*home);
}

}  // namespace tolvane::platform
