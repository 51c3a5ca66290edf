#pragma once
// UTF-8 texts as paths and back. A narrow string given to std::filesystem::path is read in the
// ANSI code page on Windows, which loses accents and CJK text; every UTF-8 text that becomes a
// path (and every path shown or stored as text) goes through these two instead.
#include <filesystem>
#include <string>
#include <string_view>

namespace tolvane::platform {

// The path named by UTF-8 `text` (on Linux, the bytes as they are).
std::filesystem::path path_from_utf8(std::string_view text);

// The path as UTF-8 text (on Linux, the bytes as they are).
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace tolvane::platform
