#pragma once
// Runs a piece of a test in a forked child, for faults that would otherwise take the test
// program down with them: a read that never ends, or memory running out. The child may be held
// to a memory budget (an address-space limit above what it maps already) and to a time limit,
// which only stops a child that hangs; no outcome depends on timing.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace tolvane::test {

struct ChildOutcome {
    bool returned = false;   // the body returned normally; `text` is what it gave
    bool timed_out = false;  // stopped by the time limit
    int signal = 0;          // the signal that ended it otherwise (SIGABRT: an uncaught exception)
    std::string text;
};

// Bytes of address space the process maps now.
inline std::size_t mapped_bytes() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    unsigned long pages = 0;
    const int got = std::fscanf(f, "%lu", &pages);
    std::fclose(f);
    return got == 1 ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

// `body` runs in the child; its result is handed back. With `memory_headroom`, the child may
// map only that many bytes more than the parent maps at the call.
inline ChildOutcome run_in_child(const std::function<std::string()>& body,
                                 std::optional<std::size_t> memory_headroom = std::nullopt,
                                 unsigned time_limit_seconds = 30) {
    ChildOutcome outcome;
    int fds[2];
    if (::pipe(fds) != 0) return outcome;
    const std::size_t mapped = mapped_bytes();
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return outcome;
    }
    if (pid == 0) {
        ::close(fds[0]);
        if (memory_headroom) {
            const rlimit limit{mapped + *memory_headroom, mapped + *memory_headroom};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        ::alarm(time_limit_seconds);
        std::string text = body();
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);  // no destructors or test-framework teardown in the child
    }
    ::close(fds[1]);
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        outcome.text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
        outcome.returned = WEXITSTATUS(status) == 0;
    } else if (WIFSIGNALED(status)) {
        outcome.signal = WTERMSIG(status);
        outcome.timed_out = outcome.signal == SIGALRM;
    }
    return outcome;
}

}  // namespace tolvane::test
