#pragma once
// Process-wide log facade. Records above the maximum level are dropped before their message is
// formatted; everything else goes to the one installed MemoryLogger.
#include <fmt/format.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);

// Shared list of kept lines; the Logs tab takes the same mutex to read, filter or clear.
struct LogLines {
    std::mutex mutex;
    std::deque<std::string> lines;
};

class MemoryLogger {
public:
    static constexpr std::size_t kMaxLines = 2000;
    explicit MemoryLogger(std::shared_ptr<LogLines> lines, std::size_t max_lines = kMaxLines);
    void log(Level level, std::string_view target, std::string_view message);
    const std::shared_ptr<LogLines>& lines() const { return m_lines; }

private:
    std::shared_ptr<LogLines> m_lines;
    std::size_t m_max_lines;
};

// Installs the process logger once; a second call fails (returns false).
bool install_logger(std::shared_ptr<MemoryLogger> logger);
// Fixed once at start-up, before other threads exist.
void set_max_level(Level level);
Level max_level();
inline bool enabled(Level level) { return static_cast<int>(level) <= static_cast<int>(max_level()); }
void write(Level level, std::string_view target, std::string_view message);

// `message` made one line: line feed, carriage return and tab become "\n", "\r" and "\t", other
// control characters "\xHH" (C0, DEL) or "\uHHHH" (C1, U+2028, U+2029). A code or a text from
// outside can then neither split a record nor forge the start of another.
std::string one_line(std::string_view message);

// "%Y-%m-%d %H:%M:%S [LEVEL] message" in local time, the message made one line.
std::string format_line(Level level, std::string_view message);

}  // namespace tolvane::log

#define TLOG(level, target, ...)                                                                              \
    do {                                                                                                      \
        if (::tolvane::log::enabled(level)) ::tolvane::log::write(level, target, ::fmt::format(__VA_ARGS__)); \
    } while (0)
#define LOG_ERROR(target, ...) TLOG(::tolvane::log::Level::Error, target, __VA_ARGS__)
#define LOG_WARN(target, ...) TLOG(::tolvane::log::Level::Warn, target, __VA_ARGS__)
#define LOG_INFO(target, ...) TLOG(::tolvane::log::Level::Info, target, __VA_ARGS__)
#define LOG_DEBUG(target, ...) TLOG(::tolvane::log::Level::Debug, target, __VA_ARGS__)
#define LOG_TRACE(target, ...) TLOG(::tolvane::log::Level::Trace, target, __VA_ARGS__)
