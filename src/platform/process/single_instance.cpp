/*
 * Takes a named lock for the life of a guard object, so that a second holder of the same name gets
 * AlreadyRunning. On Linux, acquire locks a file in the folder instance_lock_dir picks, then a
 * second one in the configuration folder, and puts both descriptors into one guard. On Windows,
 * the existence of a named mutex is the signal. The guard owns what it holds: a move leaves -1
 * behind, and release skips -1, so each lock is dropped once.
 */
#include "platform/process/single_instance.h"

#include "platform/paths.h"
#include "platform/files/utf8_path.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tolvane::platform {
namespace fs = std::filesystem;

fs::path instance_lock_dir() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    // An unset or empty variable, or one that names no existing folder, falls through to the
    // configuration folder; the error_code overload keeps a failed lookup from throwing.
    if (runtime && *runtime && fs::is_directory(runtime, ec)) return fs::path(runtime);
    if (auto dir = config_dir()) {
        ensure_private_dir(*dir);
        return *dir;
    }
    return fs::path(".");
}

SingleInstanceGuard::Outcome SingleInstanceGuard::acquire(std::string_view name) {
#ifdef _WIN32
    // The mutex is named in the session's namespace; no folder takes part.
    return acquire_in(fs::path(), name);
#else
    fs::path folder = instance_lock_dir();
    Outcome outcome = acquire_in(folder, name);
    // Points into outcome, so a descriptor stored through it below is part of what is returned.
    auto* guard = std::get_if<SingleInstanceGuard>(&outcome);
    if (guard == nullptr) return outcome;
    // The runtime folder depends on the session; the configuration is what two runs must not share.
    auto config = config_dir();
    std::error_code ec;
    // The same folder must not be locked twice: flock treats a second open of one file as another
    // holder, so this process would report itself as already running.
    if (!config || !ensure_private_dir(*config) || fs::equivalent(*config, folder, ec)) return outcome;
    // If this one is taken, returning it destroys outcome, and that guard's destructor gives the
    // runtime lock back.
    Outcome second = acquire_in(*config, name);
    if (std::holds_alternative<AlreadyRunning>(second)) return second;
    // A configuration folder that takes no lock file leaves the runtime lock alone in charge.
    if (auto* config_guard = std::get_if<SingleInstanceGuard>(&second))
        guard->m_config_fd = std::exchange(config_guard->m_fd, -1);
    return outcome;
#endif
}

#ifndef _WIN32
SingleInstanceGuard::Outcome SingleInstanceGuard::acquire_in(const fs::path& folder, std::string_view name) {
    fs::path path = folder / (std::string(name) + ".lock");
    // O_NOFOLLOW: the lock file lives in a shared-looking folder; never open through a link.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        int err = errno;
        return LockFailed{
            fmt::format("Cannot create the single-instance lock {}: {}", path.string(), std::strerror(err))};
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved before close, which may overwrite errno.
        int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) return AlreadyRunning{};
        return LockFailed{
            fmt::format("Cannot lock the single-instance lock {}: {}", path.string(), std::strerror(err))};
    }
    return SingleInstanceGuard(fd, std::move(path));
}

// The lock file stays on disk. Were it unlinked, one process could hold the old file while another
// locks a new one of the same name.
void SingleInstanceGuard::release() {
    for (std::intptr_t* fd : {&m_fd, &m_config_fd}) {
        if (*fd < 0) continue;
        ::flock(static_cast<int>(*fd), LOCK_UN);
        ::close(static_cast<int>(*fd));
        *fd = -1;
    }
}
#else
SingleInstanceGuard::Outcome SingleInstanceGuard::acquire_in(const fs::path&, std::string_view name) {
    const std::wstring wide = L"Local\\" + path_from_utf8(name).wstring();
    // Whoever holds a handle keeps the name alive; the system closes it when the process ends.
    HANDLE handle = CreateMutexW(nullptr, FALSE, wide.c_str());
    // Read at once, before another call can replace it; CreateMutexW returns a valid handle even
    // when the mutex already existed.
    const DWORD error = GetLastError();
    if (!handle)
        return LockFailed{fmt::format("Cannot create the single-instance mutex Local\\{}: error {}", name, error)};
    if (error == ERROR_ALREADY_EXISTS) {
        CloseHandle(handle);
        return AlreadyRunning{};
    }
    return SingleInstanceGuard(reinterpret_cast<std::intptr_t>(handle), fs::path());
}

void SingleInstanceGuard::release() {
    if (m_fd == -1) return;
    CloseHandle(reinterpret_cast<HANDLE>(m_fd));
    m_fd = -1;
}
#endif

SingleInstanceGuard::SingleInstanceGuard(SingleInstanceGuard&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_config_fd(std::exchange(other.m_config_fd, -1)),
      m_path(std::move(other.m_path)) {}

SingleInstanceGuard& SingleInstanceGuard::operator=(SingleInstanceGuard&& other) noexcept {
    // Without this test, a self-move would release the lock it is meant to keep.
    if (this != &other) {
        release();
        m_fd = std::exchange(other.m_fd, -1);
        m_config_fd = std::exchange(other.m_config_fd, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

SingleInstanceGuard::~SingleInstanceGuard() { release(); }

}  // namespace tolvane::platform
