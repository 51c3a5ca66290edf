/*
 * Maps a regular file read-only and hands the mapping over as a movable owner that unmaps it on
 * destruction. An empty file yields an object with a null pointer and size 0, while a failure
 * yields no object. Null also marks a moved-from object, so the destructor and move assignment
 * test for it before unmapping.
 */
#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tolvane::platform {

std::optional<MappedFile> MappedFile::open(const std::filesystem::path& path, bool populate) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    // mmap rejects a length of zero, so an empty file never reaches it.
    if (size == 0) {
        ::close(fd);
        return MappedFile(nullptr, 0);
    }
    // Mapped in one call: the pages are in the page cache, nothing is copied.
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | (populate ? MAP_POPULATE : 0), fd, 0);
    // Kept because close may change errno; the mapping itself outlives the descriptor.
    const int error = errno;
    ::close(fd);
    if (data == MAP_FAILED) {
        errno = error;  // ENOMEM tells a caller that memory, not the file, is missing
        return std::nullopt;
    }
    return MappedFile(data, size);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        if (m_data != nullptr) ::munmap(m_data, m_size);
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

MappedFile::~MappedFile() {
    if (m_data != nullptr) ::munmap(m_data, m_size);
}

}  // namespace tolvane::platform
