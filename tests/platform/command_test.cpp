#include "platform/process/command.h"

#include "platform/process/close_signal.h"
#include "platform_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

using namespace tolvane::platform;
using tolvane::test::ScopedEnv;
using tolvane::test::TempFolder;

namespace {
// Unwraps a result for tests that expect success. A failure is recorded without stopping the test,
// and -999 lies outside the 0 to 255 range of real exit codes, so later comparisons fail too.
CommandOutput output_of(const CommandResult& result) {
    if (auto* failure = std::get_if<CommandFailure>(&result)) {
        ADD_FAILURE() << failure->message;
        return CommandOutput{-999, "<failure>"};
    }
    return std::get<CommandOutput>(result);
}
}  // namespace

TEST(RunCommand, ArgumentsReachTheProgramUntouchedAndOutputAndStatusComeBack) {
    // No shell: quotes, blanks and $(...) arrive as written.
    auto out = output_of(run_command({"printf", "%s|%s|%s", "a b", "$(id) ; rm -rf x", "'q'"}));
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.stdout_text, "a b|$(id) ; rm -rf x|'q'");

    EXPECT_EQ(output_of(run_command({"false"})).exit_code, 1);
    auto status = output_of(run_command({"sh", "-c", "echo hidden >&2; echo shown; exit 7"}));
    EXPECT_EQ(status.exit_code, 7);
    EXPECT_EQ(status.stdout_text, "shown\n");  // standard error is not captured
}

TEST(RunCommand, OutputLargerThanThePipeAndItsCap) {
    // A million bytes exceed the usual Linux pipe buffer, so the parent has to read while the
    // child is still writing; waiting for the exit first would leave both stuck.
    auto big = output_of(run_command({"head", "-c", "1000000", "/dev/zero"}));
    EXPECT_EQ(big.stdout_text.size(), 1000000u);
    CommandOptions capped;
    capped.max_output = 1000;
    auto cut = output_of(run_command({"head", "-c", "1000000", "/dev/zero"}, capped));
    // Exit code 0 also shows that the pipe stayed open: with its reading end closed, head would be
    // ended by SIGPIPE.
    EXPECT_EQ(cut.exit_code, 0);  // the child was not blocked by the cap
    EXPECT_EQ(cut.stdout_text.size(), 1000u);
}

TEST(RunCommand, Failures) {
    auto missing = run_command({"tolvane-no-such-program"});
    ASSERT_TRUE(std::holds_alternative<CommandFailure>(missing));
    EXPECT_EQ(std::get<CommandFailure>(missing).kind, CommandFailure::Kind::SpawnFailed);
    EXPECT_TRUE(std::holds_alternative<CommandFailure>(run_command({})));

    // The time limit ends the child and whatever it started that still holds the pipe.
    CommandOptions quick;
    quick.time_limit = std::chrono::milliseconds(300);
    auto start = std::chrono::steady_clock::now();
    // The background sleep inherits the output pipe, so ending just the shell would leave a reader
    // waiting about 20 s for end of file, well past the 5 s bound.
    auto slow = run_command({"sh", "-c", "sleep 20 & sleep 20"}, quick);
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(std::holds_alternative<CommandFailure>(slow));
    EXPECT_EQ(std::get<CommandFailure>(slow).kind, CommandFailure::Kind::TimedOut);
    EXPECT_LT(elapsed, std::chrono::seconds(5));

    // Closing its output does not take a child out of the time limit.
    start = std::chrono::steady_clock::now();
    auto silent = run_command({"sh", "-c", "exec >&-; sleep 20"}, quick);
    elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(std::holds_alternative<CommandFailure>(silent));
    EXPECT_EQ(std::get<CommandFailure>(silent).kind, CommandFailure::Kind::TimedOut);
    EXPECT_LT(elapsed, std::chrono::seconds(5));

    // The shell kills itself, and this has to come back as Signalled, not as an ordinary exit
    // code.
    auto killed = run_command({"sh", "-c", "kill -9 $$"});
    ASSERT_TRUE(std::holds_alternative<CommandFailure>(killed));
    EXPECT_EQ(std::get<CommandFailure>(killed).kind, CommandFailure::Kind::Signalled);
}

TEST(OpenWithDefaultProgram, PassesOneAbsolutePathToXdgOpen) {
    TempFolder tmp;
    auto script = tmp.path / "xdg-open";
    auto record = tmp.path / "args.txt";
    {
        std::ofstream out(script);
        // Prints each argument in brackets on its own line. The rename comes last, so once the
        // record exists it is complete.
        out << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" << record.string() << ".tmp'\n"
            << "mv '" << record.string() << ".tmp' '" << record.string() << "'\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    ScopedEnv path("PATH", (tmp.path.string() + ":/usr/bin:/bin").c_str());

    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(tmp.path);
    // The relative name starts with a dash and could pass for an option; made absolute, it starts
    // with a slash.
    EXPECT_EQ(open_with_default_program("-name with spaces; $(id).csv"), "");
    std::filesystem::current_path(previous);
    // Polls for up to 100 x 50 ms = 5 s, as the script may still be running when the call returns.
    for (int i = 0; i < 100 && !std::filesystem::exists(record); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(record);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(all, "[" + (tmp.path / "-name with spaces; $(id).csv").string() + "]\n");

    ScopedEnv no_path("PATH", (tmp.path / "empty").c_str());
    EXPECT_NE(open_with_default_program("/tmp"), "");
    EXPECT_NE(open_with_default_program(""), "");
}

TEST(CloseSignal, TermAndIntBecomeACloseRequest) {
    install_close_signal_handlers();
    // Has to come before the first raise, as nothing here resets the flag.
    EXPECT_FALSE(close_requested());
    std::raise(SIGTERM);  // would end the test program without the handler
    EXPECT_TRUE(close_requested());
    // The flag is already set, so what this step adds is that SIGINT doesn't end the program
    // either.
    std::raise(SIGINT);
    EXPECT_TRUE(close_requested());
}
