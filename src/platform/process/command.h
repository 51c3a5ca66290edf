#pragma once
// Starting a program with an argument vector (never through a shell), reading its standard output
// and exit code within a time limit.
#include <chrono>
#include <cstddef>
#include <string>
#include <variant>
#include <vector>

namespace tolvane::platform {

struct CommandOutput {
    int exit_code = 0;
    std::string stdout_text;
};

struct CommandFailure {
    enum class Kind { SpawnFailed, TimedOut, Signalled, Io };
    Kind kind;
    std::string message;
};

using CommandResult = std::variant<CommandOutput, CommandFailure>;

struct CommandOptions {
    std::chrono::milliseconds time_limit{10'000};
    // Output beyond this is read and dropped so the child never blocks on a full pipe.
    std::size_t max_output = 16u << 20;
};

// Runs argv[0] found on PATH with the given arguments. Standard input is /dev/null and standard
// error is discarded. On time-out the child and its process group are killed (on Windows: the
// job object it was started in).
CommandResult run_command(const std::vector<std::string>& argv, CommandOptions options = {});

// Opens a file or folder with the user's default program (xdg-open; ShellExecuteW on Windows).
// Returns an empty text on success, else the reason it could not be started. Does not wait.
std::string open_with_default_program(const std::string& path);

}  // namespace tolvane::platform
