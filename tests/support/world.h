#pragma once
// The world App tests run in: an App on a fake clock whose settings file and data folders live in
// a private temporary folder (also the configuration home, so default data folders land there),
// a source and a destination fake Oracle, and a desktop that answers the file dialogs. Folder
// fixtures extend it with their project and the frame steps their jobs need.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <source_location>
#include <string_view>
#include <utility>

#include "app/file_jobs.h"
#include "app/poll_jobs.h"
#include "support/app_fixture.h"
#include "support/config_home.h"
#include "support/fake_desktop.h"
#include "support/fake_oracle.h"
#include "support/run_until.h"

namespace tolvane::testing {

struct World {
    AppFixture fx;
    ConfigHome home{fx.dir.path};
    FakeOracle source;  // both outlive the App, whose jobs talk to them
    FakeOracle dest;
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    std::unique_ptr<App> app;

    explicit World(tasks::FakeSleeper::Mode mode = tasks::FakeSleeper::Mode::Instant) : fx(mode) {}
    ~World() {
        if (app) app->runtime->shutdown();
    }
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // Saved connections to the two fakes, with the password they accept.
    Connection source_connection(std::uint32_t id, std::string name = "Source") const {
        return AppFixture::connection(id, std::move(name), source.base_url(), "consultant", "s3cret-pass");
    }
    Connection dest_connection(std::uint32_t id, std::string name = "Dest") const {
        return AppFixture::connection(id, std::move(name), dest.base_url(), "consultant", "s3cret-pass");
    }

    // An App as the program builds it from these settings, using the world's desktop.
    std::unique_ptr<App> make_app(AppSettings settings = {}, std::size_t worker_threads = 64) {
        auto made = fx.make(std::move(settings), worker_threads);
        made->desktop = desktop;
        return made;
    }

    // Runs the frame's collection of job results until `done` holds.
    template <class Done>
    bool collect_until(Done&& done, std::string_view what = "the jobs' outcome",
                       std::source_location where = std::source_location::current()) {
        return run_until(
            what, [&] { app::poll_jobs(*app); }, std::forward<Done>(done), Bound{}, where);
    }

    std::string status() const { return app->status_message ? app->status_message->text : std::string(); }
};

// Runs the collection of an App's file jobs (mapping workbook, Target, grid export, import result)
// until none runs.
inline bool finish_file_jobs(App& app, std::source_location where = std::source_location::current()) {
    return run_until(
        "the file jobs to end", [&] { app::collect_file_jobs(app); }, [&] { return !app::file_jobs_running(app); },
        Bound{}, where);
}

}  // namespace tolvane::testing
