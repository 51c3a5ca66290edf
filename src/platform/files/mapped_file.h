#pragma once
// A whole file mapped read-only, for reading it once without copying it into fresh memory.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tolvane::platform {

class MappedFile {
public:
    // None when the file cannot be opened or is not a regular file, or cannot be mapped (errno
    // then tells why: ENOMEM when the address space is short).
    // `populate`: all pages read in at once (one call, for a file read whole); without it each
    // page is read when first touched (for a reader that gives pages back as it goes).
    static std::optional<MappedFile> open(const std::filesystem::path& path, bool populate = true);

    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    std::string_view bytes() const { return {static_cast<const char*>(m_data), m_size}; }

private:
    MappedFile(void* data, std::size_t size) : m_data(data), m_size(size) {}

    void* m_data = nullptr;
    std::size_t m_size = 0;
};

}  // namespace tolvane::platform
