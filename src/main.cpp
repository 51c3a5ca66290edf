// Start-up and shut-down of Tolvane Setup. Nothing is written to standard output: every line goes
// to standard error through the logger or the crash hook.
#include "app/frame.h"
#include "app/job_launch.h"
#include "app/connections/launch_connection_test.h"
#include "app/setup_docs/setup_doc_actions.h"
#include "logger/crash.h"
#include "logger/logger.h"
#include "platform/process/close_signal.h"
#include "platform/files/memory_advice.h"
#include "platform/process/single_instance.h"
#include "ui/icon.h"
#include "ui/window/app_frame.h"
#include "ui/window/main_window.h"
#include "settings/credential_store.h"
#include "settings/manager.h"
#include "state/app.h"

#include <fmt/format.h>
#include <system_error>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace tolvane {
namespace {

constexpr const char* kTarget = "tolvane_setup";
constexpr const char* kAppName = "Tolvane Setup";
constexpr const char* kVersion = "7.0.0";
// Background jobs yield to the window's thread when they share a core with it.
constexpr int kBackgroundNice = 10;

// What main hands back when it fails; printed as "Error: {}" and ends with status 1.
struct MainError {
    std::string description;
};

#ifdef TOLVANE_WIDGET_PROBE
// Test builds only: the background waits (export polls, the import watch's checks) shortened by
// the factor in TOLVANE_PROBE_TIME_SCALE, so a run clicked through under a test takes seconds.
class ScaledSleeper final : public tasks::Sleeper {
public:
    explicit ScaledSleeper(long divisor) : m_divisor(divisor) {}
    bool sleep_for(tasks::Millis duration, std::stop_token stop) override {
        return m_real.sleep_for(duration / m_divisor, std::move(stop));
    }

private:
    long m_divisor;
    tasks::RealSleeper m_real;
};

tasks::Runtime::Options runtime_options() {
    tasks::Runtime::Options options;
    options.background_nice = kBackgroundNice;
    if (const char* scale = std::getenv("TOLVANE_PROBE_TIME_SCALE"); scale && std::atol(scale) > 1)
        options.sleeper = std::make_shared<ScaledSleeper>(std::atol(scale));
    return options;
}
#else
tasks::Runtime::Options runtime_options() {
    tasks::Runtime::Options options;
    options.background_nice = kBackgroundNice;
    return options;
}
#endif

std::optional<MainError> run() {
    // 1. Crash hook first, so a failure while the logger is installed is still recorded.
    install_panic_hook();

    // 2. In-memory logger, level fixed at Info.
    auto log_lines = std::make_shared<log::LogLines>();
    if (!log::install_logger(std::make_shared<log::MemoryLogger>(log_lines)))
        return MainError{"a logger is already installed"};
    log::set_max_level(log::Level::Info);

    // 3. One instance per user.
    auto guard_outcome = platform::SingleInstanceGuard::acquire(platform::kInstanceLockName);
    if (std::holds_alternative<platform::SingleInstanceGuard::AlreadyRunning>(guard_outcome)) {
        std::fputs("Another instance of the application is already running.\n", stderr);
        std::fflush(stderr);
        std::_Exit(1);
    }
    if (auto* failed = std::get_if<platform::SingleInstanceGuard::LockFailed>(&guard_outcome)) {
        std::fprintf(stderr, "%s\n", failed->message.c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
    // Held until run() returns; the kernel also drops it if the process dies.
    auto guard = std::move(std::get<platform::SingleInstanceGuard>(guard_outcome));
    // From here SIGTERM and SIGINT close the program normally, even before the window opens.
    platform::install_close_signal_handlers();

    // 4.
    LOG_INFO(kTarget, "Starting {} v{}", kAppName, kVersion);

    // 5. Settings. Only a file that cannot be read at all stops the program: writing over it
    // could lose it. An invalid one has been set aside and is reported on the first frame.
    auto loaded = load_settings_at_startup();
    if (!loaded) {
        const std::string text = fmt_app_error(loaded.error());
        LOG_ERROR(kTarget, "Could not load settings: {}", text);
        panic(fmt::format("FATAL: Cannot initialize settings system: {}", text));
    }

    // 6-7. The machine-bound key that protects stored passwords.
    CredentialKey key = credential_key_at_startup();

    // 8. The background runtime.
    std::shared_ptr<tasks::Runtime> runtime;
    try {
        runtime = std::make_shared<tasks::Runtime>(runtime_options());
    } catch (const std::system_error& error) {
        return MainError{fmt::format("cannot start the background runtime: {}", error.what())};
    }

    // 9. UI texts (embedded catalogues).
    I18n texts;

    // 10. Window options.
    ui::WindowOptions options;
    options.title = kAppName;
    options.min_width = 1024;
    options.min_height = 700;
    options.maximized = true;
    options.icon = ui::load_window_icon();

    // 11.
    App app(std::move(loaded->manager), runtime, std::move(key), std::move(texts), log_lines);
    if (loaded->set_aside) app.set_status(loaded->set_aside->message, StatusKind::Error);
    // Held by this single instance and before any job: nothing of this run is half-done yet.
    app::remove_leftovers_at_start(app, loaded->origin);
    options.next_wake = [&app] { return app::next_wake(app); };
#ifdef TOLVANE_WIDGET_PROBE
    // Test builds only: a connection test started at once, so UI tests can watch a job's result
    // reach the window without any input.
    if (const char* url = std::getenv("TOLVANE_PROBE_CONNECTION_TEST"); url && *url) {
        app.views.connection_form.url = url;
        const char* user = std::getenv("TOLVANE_PROBE_CONNECTION_USER");
        const char* password = std::getenv("TOLVANE_PROBE_CONNECTION_PASSWORD");
        app.views.connection_form.username = user ? user : "";
        app.views.connection_form.password = password ? password : "";
        app::start_connection_test(app);
    }
    // The same for a setup-document export of the first project, shown opened.
    if (const char* target = std::getenv("TOLVANE_PROBE_SETUP_DOC_EXPORT");
        target && *target && !app.projects.empty()) {
        const Project& first = app.projects.front();
        std::vector<std::string> codes(first.setup_doc_tasks.begin(), first.setup_doc_tasks.end());
        app.views.open_project = first.id;
        app::start_setup_doc_export(app, first.id, target, codes);
    }
#endif

    // 12. The event loop; returns when the window has closed.
    auto failure = ui::run_main_window(options, [&app](ui::FrameContext& frame) {
        // A close is put off while a change is not on disk, and comes by itself once it is.
        app.frame_woken = frame.woken;
        frame.close_requested = ui::update_app(app, frame.close_requested, /*save_after_window=*/true);
        ui::note_text_glyphs(app, frame.glyphs);
    });

    // 13.
    if (failure) {
        LOG_ERROR(kTarget, "Application error: {}", *failure);
        return MainError{*failure};
    }
    // The window is gone; the settings of the last frame are written before the program ends.
    app::save_after_close(app);
    LOG_INFO(kTarget, "Application closed normally");
    return std::nullopt;
}

}  // namespace
}  // namespace tolvane

int main() {
    tolvane::platform::configure_heap();
    if (auto error = tolvane::run()) {
        std::fprintf(stderr, "Error: %s\n", error->description.c_str());
        return 1;
    }
    return 0;
}
