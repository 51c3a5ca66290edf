/*
 * Turns log calls into one-line records that go to standard error and into a bounded list in
 * memory. write() drops records above the atomic maximum level and hands the others to the
 * installed logger, whose log() builds the line through format_line and one_line. The list has its
 * own mutex, but the logger pointer is read without a lock, so install_logger must finish before
 * other threads log. Until then records are dropped.
 */
#include "logger/logger.h"

#include "util/time_text.h"

#include <atomic>
#include <cstdio>
#include <ctime>

namespace tolvane::log {
namespace {

std::atomic<int> g_max_level{static_cast<int>(Level::Info)};
std::shared_ptr<MemoryLogger> g_logger;  // set once, before other threads log
std::once_flag g_install_once;

constexpr char kHex[] = "0123456789ABCDEF";

void append_escape(std::string& out, char kind, unsigned value, int digits) {
    out += '\\';
    out += kind;
    // Takes four bits at a time, highest first: 0x1B with 2 digits gives 1 at shift 4, then B at
    // shift 0, so "\x1B".
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

}  // namespace

std::string one_line(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    for (std::size_t i = 0; i < message.size(); ++i) {
        auto c = static_cast<unsigned char>(message[i]);
        // Past the end this gives 0, which matches no continuation byte tested below, so a
        // sequence cut short is copied as it stands.
        auto next = [&](std::size_t k) -> unsigned {
            return i + k < message.size() ? static_cast<unsigned char>(message[i + k]) : 0u;
        };
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            append_escape(out, 'x', c, 2);
        } else if (c == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) {  // U+0080..U+009F, NEL among them
            append_escape(out, 'u', next(1), 4);
            i += 1;
        } else if (c == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {  // U+2028, U+2029
            append_escape(out, 'u', 0x2000u + (next(2) - 0x80u), 4);
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error:
            return "ERROR";
        case Level::Warn:
            return "WARN";
        case Level::Info:
            return "INFO";
        case Level::Debug:
            return "DEBUG";
        case Level::Trace:
            return "TRACE";
    }
    return "INFO";
}

std::string format_line(Level level, std::string_view message) {
    return fmt::format("{} [{}] {}", time_text::local_now(), level_name(level), one_line(message));
}

MemoryLogger::MemoryLogger(std::shared_ptr<LogLines> lines, std::size_t max_lines)
    : m_lines(std::move(lines)), m_max_lines(max_lines) {}

void MemoryLogger::log(Level level, std::string_view /*target*/, std::string_view message) {
    std::string line = format_line(level, message);
    // One write call so lines from several threads do not interleave; failures are ignored.
    std::string out = line + '\n';
    [[maybe_unused]] auto written = std::fwrite(out.data(), 1, out.size(), stderr);
    // Locked only now, so formatting and output do not hold up a reader of the list.
    std::lock_guard lock(m_lines->mutex);
    m_lines->lines.push_back(std::move(line));
    // Each call adds one line, so dropping the oldest one is enough to keep a list within its
    // limit there.
    if (m_lines->lines.size() > m_max_lines) m_lines->lines.pop_front();
}

bool install_logger(std::shared_ptr<MemoryLogger> logger) {
    bool installed = false;
    // The lambda runs inside this call or not at all, so installed stays false on a later call and
    // the first logger is kept.
    std::call_once(g_install_once, [&] {
        g_logger = std::move(logger);
        installed = true;
    });
    return installed;
}

// Relaxed order is enough because no other data is published through the level.
void set_max_level(Level level) { g_max_level.store(static_cast<int>(level), std::memory_order_relaxed); }

Level max_level() { return static_cast<Level>(g_max_level.load(std::memory_order_relaxed)); }

void write(Level level, std::string_view target, std::string_view message) {
    // TLOG has already tested the level to avoid formatting; this test covers direct calls.
    if (!enabled(level)) return;
    if (g_logger) g_logger->log(level, target, message);
}

}  // namespace tolvane::log
