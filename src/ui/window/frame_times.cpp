#include "ui/window/frame_times.h"

#include <fmt/format.h>

#include <iterator>

namespace tolvane::ui {

namespace {

long long micros(std::chrono::nanoseconds d) {
    return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
}

}  // namespace

FrameTimes::FrameTimes(const char* path) {
    if (path == nullptr || *path == '\0') return;
    // The name comes from the environment, in the system's own encoding, which is what a path
    // made from a narrow string reads on both platforms.
    m_file.emplace(std::filesystem::path(path));
    if (!m_file->is_open()) m_file.reset();
}

void FrameTimes::record(Clock::time_point start, Clock::time_point built, Clock::time_point end,
                        std::chrono::nanoseconds work_cpu) {
    if (!m_file) return;
    char line[100];
    const auto out = fmt::format_to_n(line, sizeof line, "{} {} {} {}\n", micros(built - start), micros(end - start),
                                      micros(start.time_since_epoch()), micros(work_cpu));
    // A short line in one append; a failed write only loses this record.
    m_file->append(std::string_view(line, static_cast<std::size_t>(out.out - line)));
}

}  // namespace tolvane::ui
