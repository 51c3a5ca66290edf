#pragma once
// The frame-time record, for measuring the program from outside: off unless the environment
// variable TOLVANE_FRAME_TIMES names a file. After each frame one line is appended to it:
//   <work µs> <total µs> <start µs> <work CPU µs>
// work: from the frame's start (after the wait for events) to the end of the toolkit's render data,
// that is input, the app's update and the screens' building; total: up to the end of the driver's
// draw and the buffer swap; start: the frame's start on the steady clock (CLOCK_MONOTONIC), so
// that a reader can place each frame beside its own clock; work CPU: the processor time the
// window thread spent on that work, which leaves out the time other work held its core.
#include "platform/files/append_file.h"

#include <chrono>
#include <optional>

namespace tolvane::ui {

class FrameTimes {
public:
    using Clock = std::chrono::steady_clock;

    // Records into `path` (appended, created when missing); nothing when it is null or empty or
    // the file cannot be opened.
    explicit FrameTimes(const char* path);
    FrameTimes(const FrameTimes&) = delete;
    FrameTimes& operator=(const FrameTimes&) = delete;

    bool on() const { return m_file.has_value(); }
    // One frame: one short line, written at once so that a kill loses nothing already drawn.
    void record(Clock::time_point start, Clock::time_point built, Clock::time_point end,
                std::chrono::nanoseconds work_cpu);

private:
    std::optional<platform::AppendFile> m_file;
};

}  // namespace tolvane::ui
