/*
 * Builds a text record of a fatal failure and gets it out before the process ends. Explicit panics
 * and the terminate handler both pass through panic_hook, which formats the record once, prints
 * it, then appends it to the file. The handler first turns the current exception, if there is one,
 * into a location and message. Both callers end with _Exit, so nothing after the hook runs.
 */
#include "logger/crash.h"

#include "platform/paths.h"
#include "util/time_text.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <typeinfo>

#if defined(__GNUC__)
#include <cxxabi.h>
#endif

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tolvane {
namespace fs = std::filesystem;

std::string format_crash_record(std::time_t when, const PanicLocation& location,
                                std::optional<std::string_view> message) {
    const std::string stamp = time_text::format_utc(std::chrono::system_clock::from_time_t(when));
    std::string record =
        fmt::format("[{}] PANIC: panicked at {}:{}:{}", stamp, location.file, location.line, location.column);
    if (message) {
        record += ":\n";
        record += *message;
    }
    record += '\n';
    return record;
}

void append_crash_record(const fs::path& folder, std::string_view record) {
    // An empty folder gives a relative path, so the file lands in the working folder and no
    // directory is created.
    fs::path file = folder.empty() ? fs::path("crash.log") : folder / "crash.log";
    if (!folder.empty()) platform::ensure_private_dir(folder);
#ifndef _WIN32
    // O_APPEND puts each write at the current end of the file, and O_NOFOLLOW makes the open fail
    // when crash.log is a symbolic link. The mode counts only when the file is created.
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    const char* data = record.data();
    std::size_t left = record.size();
    while (left > 0) {
        // write may take fewer bytes than asked, so the loop moves on by n and tries the rest; an
        // error or zero ends it.
        ssize_t n = ::write(fd, data, left);
        if (n <= 0) break;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
#else
    std::FILE* out = ::_wfopen(file.c_str(), L"ab");
    if (!out) return;
    std::fwrite(record.data(), 1, record.size(), out);
    std::fclose(out);
#endif
}

void panic_hook(const PanicLocation& location, std::optional<std::string_view> message) {
    std::string record = format_crash_record(std::time(nullptr), location, message);
    std::string out = record + '\n';
    [[maybe_unused]] auto written = std::fwrite(out.data(), 1, out.size(), stderr);
    // Flushed before the file is touched, so the record is already out if the steps below fail.
    std::fflush(stderr);
    // Asked anew: the hook must not rely on anything start-up prepared.
    append_crash_record(platform::config_dir().value_or(fs::path()), record);
}

namespace {

std::string type_name(const std::type_info& type) {
#if defined(__GNUC__)
    int status = 0;
    // The demangled name is allocated with malloc, so it is copied into a string and released with
    // free, not delete.
    char* readable = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    if (status == 0 && readable) {
        std::string name(readable);
        std::free(readable);
        return name;
    }
#endif
    return type.name();
}

[[noreturn]] void on_terminate() {
    std::optional<std::string> message;
    std::string where = "<uncaught exception>";
    // Null when std::terminate was called with no exception being handled; the message then stays
    // empty.
    if (std::exception_ptr current = std::current_exception()) {
        try {
            // Rethrowing is how the type behind an exception_ptr is reached: a std::exception
            // gives its text and dynamic type, anything else a fixed message.
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            message = e.what();
            where = fmt::format("<uncaught {}>", type_name(typeid(e)));
        } catch (...) {
            message = "unknown exception";
        }
    } else {
        where = "<std::terminate>";
    }
    // A throw site is not known for an exception; line and column stay 0.
    panic_hook(PanicLocation{where, 0, 0}, message);
    // A terminate handler must not return to its caller.
    std::_Exit(kPanicExitStatus);
}

}  // namespace

void install_panic_hook() { std::set_terminate(on_terminate); }

void panic(std::string_view message, SourceLocation where) {
    panic_hook(PanicLocation{where.file_name(), where.line(), where.column()}, message);
    // _Exit: other threads may hold locks that static destructors would need.
    std::_Exit(kPanicExitStatus);
}

}  // namespace tolvane
