/*
 * Lets a test check what was logged and handle files byte for byte. A LogMark stores the length of
 * the one in-memory log shared by the process, then copies out the lines added since, so construct
 * it before the action under test.
 */
#pragma once
// Helpers for the settings tests: a captured process log and private temporary folders.
#include "logger/logger.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace tolvane::testing {

// The process logger is installed once; tests read the lines written after a mark.
inline std::shared_ptr<log::LogLines> captured_log() {
    // Initialized on the first call only, even when threads race; lines logged earlier are not
    // captured.
    static std::shared_ptr<log::LogLines> lines = [] {
        auto l = std::make_shared<log::LogLines>();
        log::install_logger(std::make_shared<log::MemoryLogger>(l));
        log::set_max_level(log::Level::Info);
        return l;
    }();
    return lines;
}

class LogMark {
public:
    LogMark() {
        auto lines = captured_log();
        std::lock_guard lock(lines->mutex);
        m_start = lines->lines.size();
    }
    std::vector<std::string> lines() const {
        auto all = captured_log();
        std::lock_guard lock(all->mutex);
        // The clamp keeps the range valid if the log has shrunk: mark 5 with 3 lines left gives an
        // empty result. The copy is made under the lock.
        return {all->lines.begin() + static_cast<std::ptrdiff_t>(std::min(m_start, all->lines.size())),
                all->lines.end()};
    }
    std::string joined() const {
        std::string out;
        for (const auto& line : lines()) out += line + "\n";
        return out;
    }

private:
    std::size_t m_start = 0;
};

using TempDir = tolvane::testing::TempDir;

inline std::string read_file(const std::filesystem::path& path) {
    // Binary mode keeps CR LF intact; a file that cannot be opened reads as empty.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& path, std::string_view data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

}  // namespace tolvane::testing
