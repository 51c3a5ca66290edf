#pragma once
// A private folder for one test, made with mkdtemp (on Windows: a name from the process id, a
// counter and a random number, created until one is new) so parallel test programs never share
// one, and removed with everything in it (read-only parts included) when the test ends.
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <system_error>
#include <string>
#include <string_view>
#ifdef _WIN32
#include <process.h>
#endif

namespace tolvane::testing {

struct TempFolder {
    std::filesystem::path path;

    explicit TempFolder(std::string_view prefix = "tolvane-test") {
#ifdef _WIN32
        static std::atomic<unsigned> counter{0};
        const auto base = std::filesystem::temp_directory_path();
        for (int attempt = 0;; ++attempt) {
            const std::string name = std::string(prefix) + "-" + std::to_string(::_getpid()) + "-" +
                                     std::to_string(counter++) + "-" + std::to_string(std::random_device{}() % 1000000);
            std::error_code ec;
            // create_directory answers false, with no error, for a folder that exists already.
            if (std::filesystem::create_directory(base / name, ec)) {
                path = base / name;
                return;
            }
            if (attempt >= 100)
                throw std::filesystem::filesystem_error("create_directory", base / name,
                                                        ec ? ec : std::make_error_code(std::errc::file_exists));
        }
#else
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::filesystem::filesystem_error("mkdtemp", std::error_code(errno, std::generic_category()));
        path = pattern;
#endif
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
