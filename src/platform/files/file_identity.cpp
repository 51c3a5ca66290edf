/*
 * Asks the system for a file's volume, file number, size and two times, and packs them into a
 * FileIdentity that can be compared. Windows reads them through a briefly opened handle, other
 * systems through a single stat call. Both bring the times to nanoseconds since 1970.
 */
#include "platform/files/file_identity.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace tolvane::platform {

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
#ifdef _WIN32
    // Attributes only, shared every way: the file may be open elsewhere, even being replaced.
    const HANDLE handle =
        ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    // Two queries, because the first structure has no change time. The outcome is stored so that
    // the handle is closed before any return.
    const bool read = ::GetFileInformationByHandle(handle, &info) != 0 &&
                      ::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) != 0;
    ::CloseHandle(handle);
    if (!read) return std::nullopt;
    // FILETIME counts 100 ns steps from 1601.
    constexpr std::int64_t kFrom1601To1970 = 116444736000000000;
    // One step past the 1970 mark, 116444736000000001, gives 100 ns.
    const auto since_1970 = [](std::int64_t ticks) { return (ticks - kFrom1601To1970) * 100; };
    // The halves are joined after widening, as a 32-bit value cannot be shifted by 32: high 1 and
    // low 5 give 4294967301.
    const auto ticks = static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                                 info.ftLastWriteTime.dwLowDateTime);
    return FileIdentity{info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
                        (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow, since_1970(ticks),
                        since_1970(basic.ChangeTime.QuadPart)};
#else
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    // Seconds are widened before multiplying, so a narrow time type cannot overflow: 2 s and 5 ns
    // give 2000000005.
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                        static_cast<std::uint64_t>(st.st_size),
                        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                        static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
#endif
}

}  // namespace tolvane::platform
