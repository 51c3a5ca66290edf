#pragma once
// One running instance per user: on Linux an exclusive lock on a named file, on Windows the named
// mutex Local\<name> of the user's session. The system drops either when the process ends,
// however it ends, so a crashed instance never blocks the next start.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tolvane::platform {

inline constexpr std::string_view kInstanceLockName = "Tolvane_Setup_v7_D9A1F3B";

class SingleInstanceGuard {
public:
    struct AlreadyRunning {};
    // The lock file could not be created or opened; `message` names the path and the cause.
    struct LockFailed {
        std::string message;
    };
    using Outcome = std::variant<SingleInstanceGuard, AlreadyRunning, LockFailed>;

    // Locks "<name>.lock" in $XDG_RUNTIME_DIR, else in the configuration folder (created 0700),
    // else in the working folder; and also in the configuration folder when that is another
    // folder, so that two runs with different runtime folders never share one configuration.
    // Never blocks. On Windows: the mutex, held until release.
    static Outcome acquire(std::string_view name);
    // Same, in a given folder (used by acquire and by tests); Windows has no folder to use.
    static Outcome acquire_in(const std::filesystem::path& folder, std::string_view name);

    SingleInstanceGuard(SingleInstanceGuard&& other) noexcept;
    SingleInstanceGuard& operator=(SingleInstanceGuard&& other) noexcept;
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;
    ~SingleInstanceGuard();

    // Unlocks and closes; errors are ignored. Called by the destructor.
    void release();
    const std::filesystem::path& path() const { return m_path; }

private:
    SingleInstanceGuard(std::intptr_t fd, std::filesystem::path path) : m_fd(fd), m_path(std::move(path)) {}
    std::intptr_t m_fd = -1;         // a file descriptor, or a HANDLE on Windows
    std::intptr_t m_config_fd = -1;  // the configuration folder's lock, when it is another file
    std::filesystem::path m_path;
};

// The folder acquire() uses for the lock file.
std::filesystem::path instance_lock_dir();

}  // namespace tolvane::platform
