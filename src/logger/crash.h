#pragma once
// The crash log. A panic (an uncaught exception, or a call to panic() on a path that must not go
// on) writes one record to standard error and appends it to crash.log in the configuration folder;
// the process then ends with status 101.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace tolvane {

inline constexpr int kPanicExitStatus = 101;

struct PanicLocation {
    std::string file;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
};

// "[YYYY-MM-DD HH:MM:SS] PANIC: panicked at file:line:column:\nmessage\n" (UTC); without a message
// the record is one line ending with the location.
std::string format_crash_record(std::time_t when, const PanicLocation& location,
                                std::optional<std::string_view> message);

// Appends the record to crash.log in `folder` (created 0700; the file 0600, never truncated).
// Failures are ignored: the record then exists on standard error only.
void append_crash_record(const std::filesystem::path& folder, std::string_view record);

// Writes the record to standard error (followed by one more line feed) and appends it to the
// crash log in the configuration folder (the working folder when there is none).
void panic_hook(const PanicLocation& location, std::optional<std::string_view> message);

// Makes uncaught exceptions (on any thread) go through panic_hook and end with status 101.
void install_panic_hook();

// The caller's place in the source, like std::source_location (which clang 14 cannot fill in with
// libstdc++ 12, and the fuzz build uses clang 14).
class SourceLocation {
public:
#if defined(__clang__) && __clang_major__ < 15
    static constexpr SourceLocation current(const char* file = __builtin_FILE(), std::uint32_t line = __builtin_LINE(),
                                            std::uint32_t column = __builtin_COLUMN()) noexcept {
        return SourceLocation(file, line, column);
    }
#else
    static constexpr SourceLocation current(std::source_location where = std::source_location::current()) noexcept {
        return SourceLocation(where.file_name(), where.line(), where.column());
    }
#endif
    constexpr const char* file_name() const noexcept { return m_file; }
    constexpr std::uint32_t line() const noexcept { return m_line; }
    constexpr std::uint32_t column() const noexcept { return m_column; }

private:
    constexpr SourceLocation(const char* file, std::uint32_t line, std::uint32_t column)
        : m_file(file), m_line(line), m_column(column) {}
    const char* m_file;
    std::uint32_t m_line;
    std::uint32_t m_column;
};

// Records the panic and ends the process with status 101. For programming errors and start-up
// failures that must not continue (such as settings that cannot be read).
[[noreturn]] void panic(std::string_view message, SourceLocation where = SourceLocation::current());

}  // namespace tolvane
