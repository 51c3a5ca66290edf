/*
 * Holds one lock per guard, taken by name, so that a second holder of that name gets
 * AlreadyRunning. On Linux it is an flock on a file in the folder instance_lock_dir picks; on
 * Windows it is a named mutex that the acquiring thread owns. Moving a guard hands the lock over
 * and leaves -1 behind, which makes release and the destructor do nothing.
 */
#include "platform/single_instance.h"

#include "platform/paths.h"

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
    // A value that is empty or names no folder is passed over in favour of the configuration
    // folder.
    if (runtime && *runtime && fs::is_directory(runtime, ec)) return fs::path(runtime);
    if (auto dir = config_dir()) {
        ensure_private_dir(*dir);
        return *dir;
    }
    return fs::path(".");
}

SingleInstanceGuard::Outcome SingleInstanceGuard::acquire(std::string_view name) {
    // The folder matters to the lock file only; the mutex variant ignores it.
    return acquire_in(instance_lock_dir(), name);
}

#ifndef _WIN32
SingleInstanceGuard::Outcome SingleInstanceGuard::acquire_in(const fs::path& folder,
                                                            std::string_view name) {
    fs::path path = folder / (std::string(name) + ".lock");
    // O_NOFOLLOW: the lock file lives in a shared-looking folder; never open through a link.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        int err = errno;
        return LockFailed{fmt::format("Cannot create the single-instance lock {}: {}",
                                      path.string(), std::strerror(err))};
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Kept before close can change errno; the test and the message below both need the flock
        // error.
        int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) return AlreadyRunning{};
        return LockFailed{fmt::format("Cannot lock the single-instance lock {}: {}", path.string(),
                                      std::strerror(err))};
    }
    return SingleInstanceGuard(fd, std::move(path));
}

void SingleInstanceGuard::release() {
    if (m_fd < 0) return;
    ::flock(static_cast<int>(m_fd), LOCK_UN);
    ::close(static_cast<int>(m_fd));
    m_fd = -1;
}
#else
SingleInstanceGuard::Outcome SingleInstanceGuard::acquire_in(const fs::path&, std::string_view name) {
    std::wstring wide = L"Local\\" + fs::path(std::string(name)).wstring();
    // TRUE makes this thread the owner if the mutex is new. If it already existed, the handle is
    // valid but ownership is not granted, so closing it is enough.
    HANDLE handle = CreateMutexW(nullptr, TRUE, wide.c_str());
    if (!handle) return LockFailed{fmt::format("CreateMutexW failed: {}", GetLastError())};
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(handle);
        return AlreadyRunning{};
    }
    return SingleInstanceGuard(reinterpret_cast<std::intptr_t>(handle), fs::path());
}

void SingleInstanceGuard::release() {
    if (m_fd < 0) return;
    HANDLE handle = reinterpret_cast<HANDLE>(m_fd);
    // Succeeds only on the thread that owns the mutex, which is the one that called acquire_in.
    ReleaseMutex(handle);
    CloseHandle(handle);
    m_fd = -1;
}
#endif

SingleInstanceGuard::SingleInstanceGuard(SingleInstanceGuard&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path)) {}

SingleInstanceGuard& SingleInstanceGuard::operator=(SingleInstanceGuard&& other) noexcept {
    if (this != &other) {
        // The lock held so far is dropped before the other guard's is taken over.
        release();
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

SingleInstanceGuard::~SingleInstanceGuard() { release(); }

}  // namespace tolvane::platform
