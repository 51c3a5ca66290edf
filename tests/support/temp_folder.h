#pragma once
// A private folder for one test, made with mkdtemp so parallel test programs never share one, and
// removed with everything in it (read-only parts included) when the test ends.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace tolvane::testing {

struct TempFolder {
    std::filesystem::path path;

    explicit TempFolder(std::string_view prefix = "tolvane-test") {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::filesystem::filesystem_error("mkdtemp", std::error_code(errno, std::generic_category()));
        path = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec))
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ec);
        }
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::filesystem::path operator/(std::string_view name) const { return path / name; }
};

// The same, for fixtures that read the folder through `path()`.
class TempDir {
public:
    explicit TempDir(std::string_view prefix = "tolvane-test") : m_folder(prefix) {}
    const std::filesystem::path& path() const { return m_folder.path; }
    std::filesystem::path operator/(std::string_view name) const { return m_folder / name; }

private:
    TempFolder m_folder;
};

}  // namespace tolvane::testing
