#include "ui/frame_times.h"

#include <fcntl.h>
#include <unistd.h>

#ifndef O_CLOEXEC
#define O_CLOEXEC 0  // Windows: no handle is inherited unless asked for
#endif

#include <fmt/format.h>

#include <iterator>

namespace tolvane::ui {

namespace {

long long micros(std::chrono::steady_clock::duration d) {
    return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
}

}  // namespace

FrameTimes::FrameTimes(const char* path) {
    if (path != nullptr && *path != '\0') m_fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

FrameTimes::~FrameTimes() {
    if (m_fd >= 0) ::close(m_fd);
}

void FrameTimes::record(Clock::time_point start, Clock::time_point built, Clock::time_point end) {
    if (m_fd < 0) return;
    char line[80];
    const auto out = fmt::format_to_n(line, sizeof line, "{} {} {}\n", micros(built - start), micros(end - start),
                                      micros(start.time_since_epoch()));
    // A short line in one append; a failed write only loses this record.
    [[maybe_unused]] const ssize_t written = ::write(m_fd, line, static_cast<std::size_t>(out.out - line));
}

}  // namespace tolvane::ui
