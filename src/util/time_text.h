#pragma once
// Time stamps as text, "%Y-%m-%d %H:%M:%S" (no zone suffix).
#include <chrono>
#include <string>
#include <string_view>

namespace tolvane::time_text {

inline constexpr std::string_view kFormat = "%Y-%m-%d %H:%M:%S";

// The current time in UTC / in the local time zone.
std::string utc_now();
std::string local_now();

// A given instant in UTC / local time, with `format` (strftime conversions).
std::string format_utc(std::chrono::system_clock::time_point when, std::string_view format = kFormat);
std::string format_local(std::chrono::system_clock::time_point when, std::string_view format = kFormat);

}  // namespace tolvane::time_text
