/*
 * Runs a program, collects its standard output through a pipe and reports its exit code or the
 * kind of failure, with separate POSIX and Windows versions. run_command starts the child, closes
 * its own write end, reads until the output ends and then waits for the exit, all against one
 * deadline. A time-out or read error kills the child along with the processes grouped with it
 * before the result is built. open_with_default_program only starts something and does not wait
 * for it.
 */
#include "platform/process/command.h"

#include "platform/files/utf8_path.h"

#include <fmt/format.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace tolvane::platform {

#ifndef _WIN32
namespace {

// The pointers refer to the strings in argv, which must outlive the result and stay unchanged. The
// null entry marks the end for posix_spawnp.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    out.reserve(argv.size() + 1);
    for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

// Spawns with stdin and stderr on /dev/null and stdout on `stdout_fd` (or /dev/null when -1),
// in a process group of its own so a time-out can end its children too.
int spawn(const std::vector<std::string>& argv, int stdout_fd, pid_t* pid) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The copy made at descriptor 1 stays open in the new program, while the close-on-exec pipe
    // descriptor itself does not.
    if (stdout_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Group 0 makes the child's own pid the group id, which is what lets run_command kill the
    // group as -pid.
    posix_spawnattr_setpgroup(&attr, 0);
    // A signal that this program ignores would stay ignored in the child, so these three return to
    // their default action.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // The child would otherwise inherit the calling thread's blocked signals.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // The attributes set above take effect only when their flags are named here.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    auto args = c_argv(argv);
    int rc = posix_spawnp(pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

int wait_child(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return status;
}

}  // namespace

CommandResult run_command(const std::vector<std::string>& argv, CommandOptions options) {
    using Kind = CommandFailure::Kind;
    if (argv.empty() || argv[0].empty()) return CommandFailure{Kind::SpawnFailed, "No program given"};
    int fds[2];
    // Close-on-exec keeps both ends out of children started from other threads; one holding the
    // write end would delay the end of the output.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return CommandFailure{Kind::Io, fmt::format("Cannot create a pipe: {}", std::strerror(errno))};
    pid_t pid = 0;
    // The write end is closed right after this, whether or not the spawn worked: while this
    // process held it, read would never report the end of the output.
    int rc = spawn(argv, fds[1], &pid);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return CommandFailure{Kind::SpawnFailed, fmt::format("Cannot start {}: {}", argv[0], std::strerror(rc))};
    }

    // A steady clock, so that setting the system time does not move the deadline.
    const auto deadline = std::chrono::steady_clock::now() + options.time_limit;
    std::string output;
    bool timed_out = false;
    bool read_error = false;
    char buffer[8192];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd pfd{fds[0], POLLIN, 0};
        // poll takes an int, so long waits are split: a limit of 2,500,000 ms becomes waits of
        // 1,000,000 twice and then about 500,000. A wait that ends with nothing ready goes back to
        // the deadline check.
        int ready = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), 1'000'000)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            read_error = true;
            break;
        }
        if (ready == 0) continue;
        ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            read_error = true;
            break;
        }
        if (n == 0) break;
        // With a maximum of 10 bytes and 8 held, a read of 5 appends 2 and drops 3. The comparison
        // keeps the unsigned subtraction from wrapping.
        std::size_t room = options.max_output > output.size() ? options.max_output - output.size() : 0;
        output.append(buffer, std::min<std::size_t>(room, static_cast<std::size_t>(n)));
    }
    ::close(fds[0]);
    // A child may close its output and still run: the time limit covers its exit too.
    int status = 0;
    bool reaped = false;
    while (!timed_out && !read_error) {
        // WNOHANG returns 0 while the child still runs, so the loop can watch the deadline between
        // short sleeps.
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            reaped = true;
            break;
        }
        if (done < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The negative pid addresses the whole group. The child has not been reaped on this path, so
    // its pid cannot have passed to another process.
    if (timed_out || read_error) ::kill(-pid, SIGKILL);
    if (!reaped) status = wait_child(pid);
    // Tested before the signal case, because a child killed for its time-out would otherwise be
    // reported as ended by SIGKILL.
    if (timed_out)
        return CommandFailure{Kind::TimedOut,
                              fmt::format("{} did not finish within {} ms", argv[0], options.time_limit.count())};
    if (read_error) return CommandFailure{Kind::Io, fmt::format("Cannot read the output of {}", argv[0])};
    if (WIFSIGNALED(status))
        return CommandFailure{Kind::Signalled, fmt::format("{} ended by signal {}", argv[0], WTERMSIG(status))};
    return CommandOutput{WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::move(output)};
}

std::string open_with_default_program(const std::string& path) {
    if (path.empty()) return "No file given";
    // An absolute path can never be taken for an option of xdg-open.
    std::error_code ec;
    std::filesystem::path target = std::filesystem::absolute(path_from_utf8(path), ec);
    if (ec) return fmt::format("Cannot resolve {}: {}", path, ec.message());
    pid_t pid = 0;
    int rc = spawn({"xdg-open", path_to_utf8(target)}, -1, &pid);
    // This covers only the start of xdg-open; whether it managed to open the file is not reported.
    if (rc != 0) return fmt::format("Cannot start xdg-open: {}", std::strerror(rc));
    // Reaped in the background; xdg-open may wait for the program it starts.
    std::thread([pid] { wait_child(pid); }).detach();
    return {};
}

#else

namespace {

// One argument quoted as the C runtime's command-line parser reads it back.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    // An argument without blanks or quotes goes in unchanged. An empty one needs its quotes, or it
    // would vanish from the line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    // Counts the backslashes held back until the next character shows whether they must double. In
    // x\"y one is pending at the quote, so three are written before it, giving x\\\"y.
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes double only before a quote.
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

// Owns one Windows handle and cannot be copied, so it is closed once. Both failure values, null
// and INVALID_HANDLE_VALUE, are skipped, and close leaves null behind so that the destructor has
// nothing left to do.
struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE handle) : h(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { close(); }
    void close() {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
        h = nullptr;
    }
};

// Has to run before another system call replaces the last error.
std::string last_error_text() { return fmt::format("error {}", ::GetLastError()); }

}  // namespace

CommandResult run_command(const std::vector<std::string>& argv, CommandOptions options) {
    using Kind = CommandFailure::Kind;
    if (argv.empty() || argv[0].empty()) return CommandFailure{Kind::SpawnFailed, "No program given"};
    std::wstring line;
    for (const std::string& arg : argv) {
        if (!line.empty()) line += L' ';
        append_quoted(line, path_from_utf8(arg).wstring());
    }

    // Handles made with these attributes can be inherited, as the child's standard handles must
    // be. The read end is taken out again below, since it is for this process alone.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle read_end, write_end;
    if (!::CreatePipe(&read_end.h, &write_end.h, &inherit, 0))
        return CommandFailure{Kind::Io, fmt::format("Cannot create a pipe: {}", last_error_text())};
    ::SetHandleInformation(read_end.h, HANDLE_FLAG_INHERIT, 0);
    Handle null_device(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                     OPEN_EXISTING, 0, nullptr));

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_device.h;
    startup.hStdOutput = write_end.h;
    startup.hStdError = null_device.h;
    PROCESS_INFORMATION process{};
    // Started suspended inside a job, so that a time-out ends whatever it started too.
    Handle job(::CreateJobObjectW(nullptr, nullptr));
    // CreateProcessW may write into the command line, so it gets the string's own buffer. With no
    // application name given, the program is taken from the first argument and searched for.
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr,
                          nullptr, &startup, &process)) {
        return CommandFailure{Kind::SpawnFailed, fmt::format("Cannot start {}: {}", argv[0], last_error_text())};
    }
    Handle process_handle(process.hProcess), thread_handle(process.hThread);
    // Assigned before the thread resumes, so that nothing the child starts can fall outside the
    // job. Without a job, a time-out can end only the child itself.
    if (job.h != nullptr) ::AssignProcessToJobObject(job.h, process.hProcess);
    ::ResumeThread(process.hThread);
    // While this process kept its write end, the pipe would never be reported as broken and the
    // loop below would run to the deadline.
    write_end.close();

    const auto deadline = std::chrono::steady_clock::now() + options.time_limit;
    auto left_ms = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    };
    std::string output;
    bool timed_out = false;
    bool read_error = false;
    char buffer[8192];
    for (;;) {
        if (left_ms() <= 0) {
            timed_out = true;
            break;
        }
        // Peeking first keeps the time limit in force, since ReadFile on an empty pipe would block
        // until data came.
        DWORD available = 0;
        if (!::PeekNamedPipe(read_end.h, nullptr, 0, nullptr, &available, nullptr)) {
            // Every writer has closed its end: the output is complete.
            if (::GetLastError() != ERROR_BROKEN_PIPE) read_error = true;
            break;
        }
        if (available == 0) {
            ::Sleep(5);
            continue;
        }
        DWORD n = 0;
        if (!::ReadFile(read_end.h, buffer, std::min<DWORD>(available, sizeof buffer), &n, nullptr)) {
            if (::GetLastError() != ERROR_BROKEN_PIPE) read_error = true;
            break;
        }
        std::size_t room = options.max_output > output.size() ? options.max_output - output.size() : 0;
        output.append(buffer, std::min<std::size_t>(room, n));
    }
    // A child may close its output and still run: the time limit covers its exit too.
    if (!timed_out && !read_error) {
        // INFINITE is a special value meaning no limit, so the wait is capped one below it.
        const long long left = left_ms();
        if (left <= 0 || ::WaitForSingleObject(process.hProcess, static_cast<DWORD>(std::min<long long>(
                                                                     left, INFINITE - 1))) != WAIT_OBJECT_0)
            timed_out = true;
    }
    // Ending the job takes the child's descendants too; the direct call covers the case where
    // there is no job. The wait lets the process be gone before this returns.
    if (timed_out || read_error) {
        if (job.h != nullptr) ::TerminateJobObject(job.h, 1);
        ::TerminateProcess(process.hProcess, 1);
        ::WaitForSingleObject(process.hProcess, INFINITE);
    }
    if (timed_out)
        return CommandFailure{Kind::TimedOut,
                              fmt::format("{} did not finish within {} ms", argv[0], options.time_limit.count())};
    if (read_error) return CommandFailure{Kind::Io, fmt::format("Cannot read the output of {}", argv[0])};
    DWORD exit_code = 0;
    if (!::GetExitCodeProcess(process.hProcess, &exit_code)) return CommandFailure{Kind::Io, last_error_text()};
    return CommandOutput{static_cast<int>(exit_code), std::move(output)};
}

std::string open_with_default_program(const std::string& path) {
    std::wstring wide = path_from_utf8(path).wstring();
    // The program may be reached through a shell extension, which needs COM on this thread.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    auto rc =
        reinterpret_cast<intptr_t>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // Only a successful CoInitializeEx may be balanced; it fails if the thread already uses
    // another COM mode.
    if (SUCCEEDED(com)) ::CoUninitialize();
    // ShellExecuteW signals success by a value above 32.
    if (rc <= 32) return fmt::format("Cannot open {}: error {}", path, rc);
    return {};
}

#endif

}  // namespace tolvane::platform
