#pragma once
// Reading a whole file from outside the program (settings, project files, archives) into a
// buffer of exactly its size. Only regular files are read: a named pipe would block, a device
// such as /dev/zero would never end, a folder has no content.
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::platform {

struct FileReadFailure {
    int error_code = 0;  // errno of the failed call; 0 when the path is no regular file
    std::string kind;    // what the path is instead ("a named pipe", "a folder", ...); empty for errno
    bool missing() const { return error_code == ENOENT; }
    // "Permission denied (os error 13)", or "it is a named pipe, not a regular file".
    std::string reason() const;
};

// Follows symbolic links. Never blocks on a named pipe. On failure `out` is left empty. Throws
// std::bad_alloc when the buffer cannot be had.
std::optional<FileReadFailure> read_regular_file(const std::filesystem::path& path, std::string& out);
std::optional<FileReadFailure> read_regular_file(const std::filesystem::path& path, std::vector<std::uint8_t>& out);

}  // namespace tolvane::platform
