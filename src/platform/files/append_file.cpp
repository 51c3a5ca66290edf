/*
 * Opens a file for appending and writes whole byte runs to its end, through Win32 or POSIX calls.
 * The constructor leaves the handle at -1 when opening fails; append and the destructor both test
 * for that.
 */
#include "platform/files/append_file.h"

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tolvane::platform {

#ifdef _WIN32
AppendFile::AppendFile(const std::filesystem::path& path) {
    // Append access alone: the system places every write at the end of the file.
    HANDLE handle = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) m_handle = reinterpret_cast<std::intptr_t>(handle);
}

AppendFile::~AppendFile() {
    if (is_open()) CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

bool AppendFile::append(std::string_view bytes) {
    if (!is_open()) return false;
    while (!bytes.empty()) {
        DWORD written = 0;
        // WriteFile takes a 32-bit count, so large input goes in pieces of at most 1 GiB: 3 GiB
        // takes at least three writes.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        // Zero bytes written counts as failure, or the loop would never end.
        if (!WriteFile(reinterpret_cast<HANDLE>(m_handle), bytes.data(), chunk, &written, nullptr) || written == 0)
            return false;
        bytes.remove_prefix(written);
    }
    return true;
}
#else
AppendFile::AppendFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) m_handle = fd;
}

AppendFile::~AppendFile() {
    if (is_open()) ::close(static_cast<int>(m_handle));
}

bool AppendFile::append(std::string_view bytes) {
    if (!is_open()) return false;
    while (!bytes.empty()) {
        const ssize_t n = ::write(static_cast<int>(m_handle), bytes.data(), bytes.size());
        // On failure, bytes from earlier rounds stay in the file.
        if (n <= 0) return false;
        // A write may take only part of the bytes; the rest goes in the next round.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}
#endif

}  // namespace tolvane::platform
