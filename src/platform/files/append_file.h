#pragma once
// A file that only grows: every append goes at its end in one write, so records written by two
// runs, or by a run that is killed, never overwrite one another. The handle is not inherited by
// the programs this one starts.
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace tolvane::platform {

class AppendFile {
public:
    // Opens `path` for appending, created (0600 on Linux) when missing; is_open() is false when
    // that fails, for a folder for instance.
    explicit AppendFile(const std::filesystem::path& path);
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;
    ~AppendFile();

    bool is_open() const { return m_handle != -1; }
    // False when the bytes could not all be written.
    bool append(std::string_view bytes);

private:
    std::intptr_t m_handle = -1;  // a file descriptor, or a HANDLE on Windows
};

}  // namespace tolvane::platform
