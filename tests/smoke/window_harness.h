#pragma once
// Drives the built program on a private X server: the child process, the X server, the widget
// probe's records and clicks at their rectangles (support/window_driver.h), as test fixtures.
// Shared by the tests of this folder.
#include "settings/app_settings.h"
#include "support/window_driver.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tolvane::smoke {

using namespace tolvane::window_driver;
inline const fs::path kBinary = fs::path(TOLVANE_BINARY_DIR) / "src" / "tolvane-setup";

// The screenshots kept beside the build for a look by hand.
inline fs::path screenshots_dir() {
    const fs::path dir = fs::path(TOLVANE_BINARY_DIR) / "screenshots";
    fs::create_directories(dir);
    return dir;
}

// The looks each screen is photographed in: both themes, and French. The tag ends the screenshots' names.
struct Look {
    const char* tag;
    const char* theme;
    const char* language;
    // A label as the look's language shows it.
    const char* text(const char* english, const char* french) const {
        return std::string(language) == "Francais" ? french : english;
    }
};
inline constexpr Look kLooks[] = {
    {"dark", "dark", "English"}, {"light", "light", "English"}, {"fr", "dark", "Francais"}};

// Settings with only the look set, as the Settings page would store it.
inline tolvane::AppSettings look_settings(const std::string& theme, const std::string& language) {
    tolvane::AppSettings s;
    s.theme = theme;
    s.language = language;
    return s;
}

// The environment with `dir` searched first for programs (stand-ins for the dialogs).
inline std::vector<std::string> with_programs_from(std::vector<std::string> env, const fs::path& dir) {
    for (auto& e : env)
        if (e.starts_with("PATH=")) e = "PATH=" + dir.string() + ":/usr/bin:/bin";
    return env;
}

// A stand-in for the file dialogs in `bin`: it answers with `answer`, as a user would.
inline void answer_dialogs_with(const fs::path& bin, const fs::path& answer) {
    write_file(bin / "zenity", "#!/bin/sh\necho '" + answer.string() + "'\n");
    fs::permissions(bin / "zenity", fs::perms::owner_all);
}

// SIGTERM closes the program normally, within 20 s.
inline ::testing::AssertionResult closes_on_sigterm(Process& app) {
    if (::kill(app.pid, SIGTERM) != 0) return ::testing::AssertionFailure() << "SIGTERM could not be sent";
    const auto status = app.wait_for(20s);
    if (status == std::optional<int>(0)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << (status ? "exit status " + std::to_string(*status)
                                                    : std::string("still running 20 s after SIGTERM"));
}

class SmokeTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto xvfb = find_program("Xvfb");
        if (!xvfb) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(fs::exists(kBinary)) << kBinary;

        std::string pattern = (fs::temp_directory_path() / "tolvane-smoke-XXXXXX").string();
        m_root = ::mkdtemp(pattern.data());
        fs::create_directories(m_root / "home");
        fs::create_directories(m_root / "run");
        fs::permissions(m_root / "run", fs::perms::owner_all);

        const std::string failed = m_x.start(*xvfb, m_root);
        ASSERT_TRUE(failed.empty()) << failed;
        m_display = m_x.display;
    }

    void TearDown() override {
        m_x.stop();
        std::error_code ec;
        if (!m_root.empty()) fs::remove_all(m_root, ec);
    }

    std::vector<std::string> app_env() const {
        return {"HOME=" + (m_root / "home").string(),
                "XDG_CONFIG_HOME=" + (m_root / "home" / "config").string(),
                "XDG_RUNTIME_DIR=" + (m_root / "run").string(),
                "DISPLAY=" + m_display,
                "PATH=/usr/bin:/bin",
                "LIBGL_ALWAYS_SOFTWARE=1"};
    }

    Process start_app(const std::string& tag) {
        return spawn({kBinary.string()}, app_env(), out_path(tag), err_path(tag));
    }
    void write_settings(const tolvane::AppSettings& settings) const {
        write_file(settings_path_in(m_root / "home"), tolvane::app_settings_to_json(settings));
    }
    fs::path out_path(const std::string& tag) const { return m_root / (tag + ".out"); }
    fs::path err_path(const std::string& tag) const { return m_root / (tag + ".err"); }

    // Number of distinct colours on the screen, or nullopt when no screenshot could be taken.
    std::optional<long> screen_colours(const fs::path& png) {
        auto shot = run_command({"import", "-display", m_display, "-window", "root", png.string()}, {10s});
        if (!std::holds_alternative<CommandOutput>(shot) || std::get<CommandOutput>(shot).exit_code != 0)
            return std::nullopt;
        auto count = run_command({"convert", png.string(), "-format", "%k", "info:"}, {20s});
        if (!std::holds_alternative<CommandOutput>(count) || std::get<CommandOutput>(count).exit_code != 0)
            return std::nullopt;
        return std::atol(std::get<CommandOutput>(count).stdout_text.c_str());
    }

    // Waits until the window has drawn something on the black screen.
    bool wait_for_window(Process& app, const fs::path& png) {
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline && app.running()) {
            if (auto colours = screen_colours(png); colours && *colours > 1) return true;
            std::this_thread::sleep_for(200ms);
        }
        return false;
    }

    fs::path m_root;
    std::string m_display;
    XServer m_x;
};

class WindowTest : public SmokeTest {
protected:
    void SetUp() override {
#ifndef TOLVANE_WIDGET_PROBE
        GTEST_SKIP() << "the program was built without the widget probe";
#endif
        if (!find_program("xdotool")) GTEST_SKIP() << "xdotool is not installed";
        SmokeTest::SetUp();
    }

    std::vector<std::string> probe_env(std::vector<std::string> extra = {}) const {
        auto env = app_env();
        env.push_back("TOLVANE_WIDGET_PROBE=" + probe_file().string());
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }
    fs::path probe_file() const { return m_root / "probe.jsonl"; }

    // Starts the program on a fresh probe file; its output files are named after the tag.
    Process start_probed(const std::string& tag, std::vector<std::string> env) {
        fs::remove(probe_file());
        m_tag = tag;
        return spawn({kBinary.string()}, std::move(env), out_path(tag), err_path(tag));
    }
    Process start_probed(const std::string& tag) { return start_probed(tag, probe_env()); }
    // What the program last started logged.
    std::string log() const { return read_file(err_path(m_tag)); }

    // Waits until the probe file lists the item; its rectangle then. The limit allows for a start
    // on a busy machine.
    std::optional<Rect> wait_for_item(const std::string& label) {
        auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const Rect& r : read_probe(probe_file()))
                if (r.label == label) return r;
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }

    // The same by the item's name (after "##"), which does not change with the language.
    std::optional<Rect> wait_for_named(const std::string& name) {
        auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const Rect& r : read_probe(probe_file()))
                if (r.name == name) return r;
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }

    // Waits until the window has drawn no new frame for `quiet` (at most `limit`): every queued
    // event has been handed over and the screen shows the state the last change settled in.
    void wait_until_quiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        long frame = -1;
        auto since = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < deadline) {
            auto items = read_probe(probe_file());
            const long now = items.empty() ? -1 : items.back().frame;
            if (now != frame) {
                frame = now;
                since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - since > quiet) {
                return;
            }
            std::this_thread::sleep_for(50ms);
        }
    }
    // The same after a step whose outcome shows in no item of its own: no new frame for 300 ms.
    void settle() { wait_until_quiet(300ms, 10s); }

    bool xdotool(std::vector<std::string> args) { return window_driver::xdotool(m_display, std::move(args)); }
    bool click(const Rect& r) { return window_driver::click(m_display, r); }

    // Waits for the item with this label (or name) and clicks its middle.
    ::testing::AssertionResult click_item(const std::string& label) { return click_found(wait_for_item(label), label); }
    ::testing::AssertionResult click_named(const std::string& name) { return click_found(wait_for_named(name), name); }
    ::testing::AssertionResult click_found(const std::optional<Rect>& item, const std::string& what) {
        if (!item) return ::testing::AssertionFailure() << "no item \"" << what << "\" on the screen\n" << log();
        if (!click(*item)) return ::testing::AssertionFailure() << "could not click \"" << what << "\"";
        return ::testing::AssertionSuccess();
    }

    // A click on a project card away from its buttons, which opens the project.
    bool click_card(const Rect& card) { return click(Rect{"", 0, card.x, card.y + card.h - 20, 40, 10, ""}); }

    // A screenshot once the window has drawn no new frame for `quiet`, kept under `file`: it must
    // show more than a blank screen.
    void photograph(const fs::path& file, std::chrono::milliseconds quiet = 0ms) {
        if (quiet > 0ms) wait_until_quiet(quiet, 10s);
        auto colours = screen_colours(file);
        ASSERT_TRUE(colours) << file;
        EXPECT_GT(*colours, 10) << "a blank screen: " << file;
    }

    // The colour of one screen pixel as "srgb(r,g,b)", or empty.
    std::string pixel(const fs::path& png, long x, long y) {
        auto out = run_command({"convert", png.string(), "-format",
                                "%[pixel:p{" + std::to_string(x) + "," + std::to_string(y) + "}]", "info:"},
                               {20s});
        return std::holds_alternative<CommandOutput>(out) ? std::get<CommandOutput>(out).stdout_text : "";
    }

    std::string m_tag;  // of the program last started
};

}  // namespace tolvane::smoke
