/*
 * Maps a regular file read-only and ties the mapping's lifetime to a movable object. open checks
 * the file, maps it and closes its handles before returning, so the object owns only the view.
 * Null data with size 0 is the empty state, shared by empty files and moved-from objects, and the
 * assignment and destructor skip unmapping for it.
 */
#include "platform/files/mapped_file.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <utility>

namespace tolvane::platform {

#ifdef _WIN32

namespace {

// Windows needs only the start address; the unused size keeps one signature for the members shared
// by both platforms.
void unmap(void* data, std::size_t) { ::UnmapViewOfFile(data); }

}  // namespace

std::optional<MappedFile> MappedFile::open(const std::filesystem::path& path, bool populate) {
    const HANDLE file =
        ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        ::GetFileType(file) != FILE_TYPE_DISK) {
        ::CloseHandle(file);
        return std::nullopt;
    }
    // The size comes in two 32-bit halves: high 1 and low 5 give 4294967301 bytes.
    const std::uint64_t size64 = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    // Windows refuses to map an empty file, so it is answered here as a success with no bytes, not
    // as a failure.
    if (size64 == 0) {
        ::CloseHandle(file);
        return MappedFile(nullptr, 0);
    }
    // The view keeps the mapping, and the mapping the file, open once their handles are closed.
    const HANDLE mapping = ::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    void* data = mapping != nullptr ? ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
    // Read before the CloseHandle calls, which may overwrite it.
    const DWORD error = ::GetLastError();
    if (mapping != nullptr) ::CloseHandle(mapping);
    ::CloseHandle(file);
    if (data == nullptr) {
        errno = error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_COMMITMENT_LIMIT ? ENOMEM : EIO;
        return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(size64);
    if (populate) {
        WIN32_MEMORY_RANGE_ENTRY range{data, size};
        ::PrefetchVirtualMemory(::GetCurrentProcess(), 1, &range, 0);
    }
    return MappedFile(data, size);
}

#else

namespace {

void unmap(void* data, std::size_t size) { ::munmap(data, size); }

}  // namespace

std::optional<MappedFile> MappedFile::open(const std::filesystem::path& path, bool populate) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // Asks about the open descriptor, not the path, so the check and the mapping concern the same
    // file even if the name is changed meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    // mmap rejects a length of 0.
    if (size == 0) {
        ::close(fd);
        return MappedFile(nullptr, 0);
    }
    // Mapped in one call: the pages are in the page cache, nothing is copied.
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | (populate ? MAP_POPULATE : 0), fd, 0);
    const int error = errno;
    ::close(fd);
    if (data == MAP_FAILED) {
        errno = error;  // ENOMEM tells a caller that memory, not the file, is missing
        return std::nullopt;
    }
    return MappedFile(data, size);
}

#endif

MappedFile::MappedFile(MappedFile&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    // Without this test, assigning an object to itself would unmap the view it is meant to keep.
    if (this != &other) {
        if (m_data != nullptr) unmap(m_data, m_size);
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

MappedFile::~MappedFile() {
    if (m_data != nullptr) unmap(m_data, m_size);
}

}  // namespace tolvane::platform
