/*
 * Turns clock instants into text by reducing them to time_t, splitting that into calendar fields
 * in UTC or local time, and formatting with strftime.
 */
#include "util/time_text.h"

#include <ctime>

namespace tolvane::time_text {

namespace {

std::string format_tm(const std::tm& tm, std::string_view format) {
    // strftime needs a null-terminated format, which a string_view does not promise.
    std::string fmt(format);
    char buf[256];
    // A result that does not fit in the buffer makes strftime return 0, giving an empty string.
    std::size_t len = std::strftime(buf, sizeof buf, fmt.c_str(), &tm);
    return std::string(buf, len);
}

}  // namespace

std::string format_utc(std::chrono::system_clock::time_point when, std::string_view format) {
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return format_tm(tm, format);
}

std::string format_local(std::chrono::system_clock::time_point when, std::string_view format) {
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    localtime_r(&t, &tm);
    return format_tm(tm, format);
}

std::string utc_now() { return format_utc(std::chrono::system_clock::now()); }
std::string local_now() { return format_local(std::chrono::system_clock::now()); }

}  // namespace tolvane::time_text
