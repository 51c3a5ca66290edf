#pragma once
// Drives the built program from outside, as a user's hands would: the program as a child process,
// a private X server, the widget probe's records and clicks at their rectangles with xdotool.
// Shared by the window tests (tests/smoke) and the window benchmarks (bench/window_bench.cpp);
// it needs no test framework.
#include "platform/process/command.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tolvane::window_driver {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tolvane::platform::CommandOutput;
using tolvane::platform::run_command;

inline std::optional<fs::path> find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        fs::path candidate = fs::path(dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

inline void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline fs::path settings_path_in(const fs::path& home) { return home / "config" / "tolvane" / "Tolvane_settings.json"; }

// A child process with its own environment and output files.
// Owns the child: it is killed and reaped when the Process goes away still running.
struct Process {
    pid_t pid = -1;
    std::optional<int> status;  // exit status once reaped; -1 when ended by a signal
    rusage usage{};             // what the kernel counted for it, once reaped

    Process() = default;
    Process(Process&& other) noexcept : pid(std::exchange(other.pid, -1)), status(other.status), usage(other.usage) {}
    Process& operator=(Process&& other) noexcept {
        std::swap(pid, other.pid);
        std::swap(status, other.status);
        std::swap(usage, other.usage);
        return *this;
    }

    bool running() {
        if (status) return false;
        int raw = 0;
        if (::wait4(pid, &raw, WNOHANG, &usage) == pid) status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return !status;
    }
    // Waits up to `limit`; kills the process when it has not ended by then.
    std::optional<int> wait_for(std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (running()) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
                return std::nullopt;
            }
            std::this_thread::sleep_for(20ms);
        }
        return status;
    }
    ~Process() {
        if (pid > 0 && running()) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

inline Process spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& out,
                     const fs::path& err, int extra_fd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (extra_fd >= 0) posix_spawn_file_actions_adddup2(&actions, extra_fd, 3);
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    Process process;
    int rc = posix_spawn(&process.pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) process.pid = -1;
    return process;
}

// A private X server on a display of its own.
struct XServer {
    Process process;
    std::string display;  // ":N" once started

    // Starts Xvfb, its output in `logs`; an empty text once it accepts clients, else why not.
    // Xvfb chooses a free display itself and writes its number on fd 3 once it accepts clients,
    // so parallel runs never collide. It is not reset when the last client leaves: a program
    // started again at once would find no display while the server resets.
    std::string start(const fs::path& xvfb, const fs::path& logs) {
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0) return "no pipe for Xvfb";
        process = spawn(
            {xvfb.string(), "-displayfd", "3", "-screen", "0", "1600x1000x24", "-br", "-nolisten", "tcp", "-noreset"},
            {"PATH=/usr/bin:/bin"}, logs / "xvfb.out", logs / "xvfb.err", pipe_fds[1]);
        ::close(pipe_fds[1]);
        if (process.pid <= 0) {
            ::close(pipe_fds[0]);
            return "Xvfb could not be started";
        }
        std::string number;
        pollfd pfd{pipe_fds[0], POLLIN, 0};
        while (::poll(&pfd, 1, 20000) > 0) {
            char c;
            if (::read(pipe_fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        ::close(pipe_fds[0]);
        if (number.empty()) return "Xvfb gave no display: " + read_file(logs / "xvfb.err");
        display = ":" + number;
        return {};
    }
    void stop() {
        if (process.pid > 0 && process.running()) {
            ::kill(process.pid, SIGTERM);
            process.wait_for(5s);
        }
    }
};

struct Rect {
    std::string label;
    long frame = 0, x = 0, y = 0, w = 0, h = 0;
    std::string name;
};

// The items of the last frame the program wrote to its probe file.
inline std::vector<Rect> read_probe(const fs::path& file) {
    std::vector<Rect> items;
    for (const std::string& line : lines_of(read_file(file))) {
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded()) return {};
        items.push_back({j.value("label", ""), j.value("frame", 0L), j.value("x", 0L), j.value("y", 0L),
                         j.value("w", 0L), j.value("h", 0L), j.value("name", "")});
    }
    return items;
}

// xdotool on `display` (it takes its display from the environment only).
inline bool xdotool(const std::string& display, std::vector<std::string> args) {
    ::setenv("DISPLAY", display.c_str(), 1);
    args.insert(args.begin(), "xdotool");
    auto result = run_command(args, {10s});
    return std::holds_alternative<CommandOutput>(result) && std::get<CommandOutput>(result).exit_code == 0;
}

// A click in the middle of `r`, in the program's window.
inline bool click(const std::string& display, const Rect& r) {
    ::setenv("DISPLAY", display.c_str(), 1);
    auto found = run_command({"xdotool", "search", "--name", "Tolvane Setup"}, {10s});
    if (!std::holds_alternative<CommandOutput>(found)) return false;
    auto windows = lines_of(std::get<CommandOutput>(found).stdout_text);
    if (windows.empty()) return false;
    return xdotool(display, {"mousemove", "--window", windows.front(), std::to_string(r.x + r.w / 2),
                             std::to_string(r.y + r.h / 2), "click", "1"});
}

}  // namespace tolvane::window_driver
