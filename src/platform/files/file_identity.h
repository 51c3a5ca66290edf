#pragma once
// Which version of a file a path names: a file replaced by another (a rename over it) has a new
// identity even when its size and modification time are the same.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace tolvane::platform {

struct FileIdentity {
    std::uint64_t volume = 0;  // device; the volume serial number on Windows
    std::uint64_t file = 0;    // inode; the file index on Windows
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;  // last write, nanoseconds since 1970 (100 ns steps on Windows)
    // Last change of content or attributes, in the same units. A write in place may set the old
    // modification time back; this one only the system sets.
    std::int64_t change_ns = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// None when the path names nothing or cannot be read.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

}  // namespace tolvane::platform
