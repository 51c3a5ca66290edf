#pragma once
// An App for tests: a private temporary folder holds the settings file and the project data
// folders, the runtime runs on a fake clock (and, when asked, a fake sleeper), and connections to
// fake Oracle servers are saved with encrypted passwords.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "http/loopback.h"
#include "settings/credential_store.h"
#include "state/app.h"
#include "support/temp_folder.h"
#include "tasks/runtime/runtime.h"

namespace tolvane::testing {

inline CredentialKey test_credential_key() { return derive_credential_key("test-machine-identifier"); }

struct AppFixture {
    TempFolder dir;
    std::shared_ptr<tasks::FakeClock> clock = std::make_shared<tasks::FakeClock>();
    // Instant: every job sleep moves the fake clock at once and is recorded; Manual: a sleep
    // blocks until the test advances the clock.
    std::shared_ptr<tasks::FakeSleeper> sleeper;
    std::filesystem::path settings_path = dir.path / "Tolvane_settings.json";
    std::filesystem::path csv_exports = dir.path / "csv_exports";

    explicit AppFixture(tasks::FakeSleeper::Mode mode = tasks::FakeSleeper::Mode::Instant)
        : sleeper(std::make_shared<tasks::FakeSleeper>(clock, mode)) {}

    std::unique_ptr<App> make(AppSettings settings = {}, std::size_t worker_threads = 64) {
        auto runtime = std::make_shared<tasks::Runtime>(tasks::Runtime::Options{
            .worker_threads = worker_threads, .blocking_threads = 2, .clock = clock, .sleeper = sleeper});
        return std::make_unique<App>(SettingsManager{settings_path, std::move(settings)}, runtime,
                                     test_credential_key(), I18n(), captured_log());
    }

    // A saved basic-auth connection with the password encrypted under the test key.
    static Connection connection(std::uint32_t id, std::string name, std::string url, std::string user,
                                 const std::string& password) {
        Connection c;
        c.id = id;
        c.name = std::move(name);
        c.url = std::move(url);
        auto encrypted = encrypt_credential(password, test_credential_key());
        EXPECT_TRUE(encrypted.has_value());
        c.auth_method = BasicAuth{std::move(user), encrypted ? encrypted.value() : std::string()};
        return c;
    }

    std::string read_settings_file() const {
        std::ifstream in(settings_path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

}  // namespace tolvane::testing
