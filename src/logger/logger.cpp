#include "logger/logger.h"

#include <atomic>
#include <cstdio>
#include <ctime>

namespace tolvane::log {
namespace {

std::atomic<int> g_max_level{static_cast<int>(Level::Info)};
std::shared_ptr<MemoryLogger> g_logger;  // set once, before other threads log
std::once_flag g_install_once;

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    return "INFO";
}

std::string format_line(Level level, std::string_view message) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    return fmt::format("{} [{}] {}", stamp, level_name(level), message);
}

MemoryLogger::MemoryLogger(std::shared_ptr<LogLines> lines, std::size_t max_lines)
    : m_lines(std::move(lines)), m_max_lines(max_lines) {}

void MemoryLogger::log(Level level, std::string_view /*target*/, std::string_view message) {
    std::string line = format_line(level, message);
    // One write call so lines from several threads do not interleave; failures are ignored.
    std::string out = line + '\n';
    [[maybe_unused]] auto written = std::fwrite(out.data(), 1, out.size(), stderr);
    std::lock_guard lock(m_lines->mutex);
    m_lines->lines.push_back(std::move(line));
    if (m_lines->lines.size() > m_max_lines) m_lines->lines.pop_front();
}

bool install_logger(std::shared_ptr<MemoryLogger> logger) {
    bool installed = false;
    std::call_once(g_install_once, [&] {
        g_logger = std::move(logger);
        installed = true;
    });
    return installed;
}

void set_max_level(Level level) { g_max_level.store(static_cast<int>(level), std::memory_order_relaxed); }

Level max_level() { return static_cast<Level>(g_max_level.load(std::memory_order_relaxed)); }

void write(Level level, std::string_view target, std::string_view message) {
    if (!enabled(level)) return;
    if (g_logger) g_logger->log(level, target, message);
}

}  // namespace tolvane::log
