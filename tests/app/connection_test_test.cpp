// The connection window's test: the launcher, the job against the fake Oracle service, and the
// collection of its outcome into the form.
#include "app/connections/launch_connection_test.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "app/poll_jobs.h"
#include "support/app_fixture.h"
#include "support/fake_oracle.h"
#include "support/run_until.h"

namespace tolvane::app {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;
using testing::FakeOracle;
using testing::ScriptedAnswer;

// Runs collection frames until the test's outcome is in the form (the job runs on real threads).
bool collect_until_done(App& app, std::source_location where = std::source_location::current()) {
    return testing::run_until(
        "the test's outcome in the form", [&] { collect_connection_test(app); },
        [&] { return !app.views.connection_form.testing; }, testing::Bound{}, where);
}

TEST(ConnectionTest, OutcomesAsTheFormShowsThem) {
    struct Case {
        const char* what;
        std::optional<int> scripted_status;  // none: the fake answers as Oracle would
        const char* password;
        std::optional<std::string> failure;  // none: success
    } cases[] = {
        {"valid credentials", std::nullopt, "s3cret-pass", std::nullopt},
        {"wrong password", std::nullopt, "wrong", "Authentication failed - check credentials"},
        {"forbidden", 403, "s3cret-pass", "Authentication failed - check credentials"},
        {"not found", 404, "s3cret-pass", "HTTP 404 Not Found"},
        {"unknown status", 599, "s3cret-pass", "HTTP 599 <unknown status code>"},
        {"server error", 500, "s3cret-pass", "HTTP 500 Internal Server Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeOracle oracle;
        if (c.scripted_status)
            oracle.script(ScriptedAnswer{.method = "GET", .path_contains = "/", .status = *c.scripted_status});
        AppFixture fixture;
        auto app = fixture.make();
        // Surrounding spaces and extra slashes are trimmed away before the request.
        app->views.connection_form.url = "  " + oracle.base_url() + "//";
        app->views.connection_form.username = " consultant ";
        app->views.connection_form.password = c.password;
        app->views.connection_form.test_success = false;
        app->views.connection_form.test_message = "previous";

        start_connection_test(*app);
        EXPECT_TRUE(app->views.connection_form.testing);
        EXPECT_FALSE(app->views.connection_form.test_success.has_value()) << "the previous outcome is cleared";
        ASSERT_TRUE(collect_until_done(*app));

        EXPECT_EQ(app->views.connection_form.test_success, std::optional<bool>(!c.failure));
        EXPECT_EQ(app->views.connection_form.test_message, c.failure);
        EXPECT_EQ(app->jobs.connection_test_slot, nullptr);
        auto requests = oracle.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].path, "/fscmRestApi/resources/latest/");
        EXPECT_EQ(requests[0].header("REST-Framework-Version"), "2");
        EXPECT_TRUE(requests[0].header("Authorization").starts_with("Basic ")) << "sent even with a wrong password";
        // The saved connection is never touched by a test.
        EXPECT_FALSE(app->settings_dirty);
    }
}

// The edit form of a saved connection shows the password field empty; a test with the field left
// so sends the stored password, as Save keeps it; a typed one is sent as typed.
TEST(ConnectionTest, ASavedConnectionWithTheFieldLeftEmptyIsTestedWithItsStoredPassword) {
    struct Case {
        const char* what;
        const char* stored;
        const char* typed;
        std::optional<std::string> failure;
    } cases[] = {
        {"field empty, stored password right", "s3cret-pass", "", std::nullopt},
        {"field empty, stored password wrong", "wrong", "", "Authentication failed - check credentials"},
        {"typed password wins over the stored one", "wrong", "s3cret-pass", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeOracle oracle;
        AppFixture fixture;
        auto app = fixture.make();
        app->connections.push_back(AppFixture::connection(4, "Prod", oracle.base_url(), "consultant", c.stored));
        app->views.connection_form = ConnectionForm::from_connection(app->connections[0]);
        ASSERT_EQ(app->views.connection_form.password, "");
        app->views.connection_form.password = c.typed;
        start_connection_test(*app);
        ASSERT_TRUE(collect_until_done(*app));
        EXPECT_EQ(app->views.connection_form.test_message, c.failure);
        EXPECT_EQ(oracle.requests().size(), 1u);
    }
}

TEST(ConnectionTest, NoServerAndBadUrlsAreTheUsersTexts) {
    std::string closed_url;
    {
        FakeOracle gone;
        closed_url = gone.base_url();
    }  // the port is closed now
    struct Case {
        std::string url;
        std::string expected_prefix;
    } cases[] = {
        {closed_url, "Cannot reach server - check URL"},
        // Passwords are never sent in clear to a remote host.
        {"http://oracle.example.com/", "Refusing to send credentials over plain HTTP to oracle.example.com"},
    };
    for (const Case& c : cases) {
        AppFixture fixture;
        auto app = fixture.make();
        ASSERT_TRUE(app->i18n.set_language("Francais"));
        app->views.connection_form.url = c.url;
        app->views.connection_form.username = "consultant";
        start_connection_test(*app);
        ASSERT_TRUE(collect_until_done(*app)) << c.url;
        EXPECT_EQ(app->views.connection_form.test_success, std::optional<bool>(false));
        std::string expected = c.expected_prefix;
        if (c.url == closed_url) expected = app->i18n.t("connection.err_unreachable");
        EXPECT_EQ(app->views.connection_form.test_message.value_or(""), expected) << c.url;
    }
}

TEST(ConnectionTest, ASecondTestReplacesTheFirstWhoseLateResultIsNeverApplied) {
    FakeOracle slow, oracle;
    // The first test goes to a server that answers late with a failure.
    slow.script(ScriptedAnswer{.method = "GET", .path_contains = "/", .status = 401, .delay_ms = 300});
    AppFixture fixture;
    auto app = fixture.make();
    app->views.connection_form.url = slow.base_url();
    app->views.connection_form.username = "consultant";
    app->views.connection_form.password = "s3cret-pass";
    start_connection_test(*app);
    auto first = app->jobs.connection_test_slot;
    app->views.connection_form.url = oracle.base_url();
    start_connection_test(*app);
    ASSERT_NE(app->jobs.connection_test_slot, first);
    ASSERT_TRUE(collect_until_done(*app));
    EXPECT_EQ(app->views.connection_form.test_success, std::optional<bool>(true));

    // Wait for the late answer, then collect again: nothing changes.
    ASSERT_TRUE(testing::wait_until("the late answer", [&] { return first->ready(); }));
    collect_connection_test(*app);
    EXPECT_EQ(app->views.connection_form.test_success, std::optional<bool>(true));
    EXPECT_FALSE(app->views.connection_form.test_message.has_value());
}

TEST(ConnectionTest, AnEmptySlotIsLookedAtAgainNextFrame) {
    AppFixture fixture;
    auto app = fixture.make();
    auto slot = tasks::make_job_slot<tasks::ConnectionTestPassed>();
    app->jobs.connection_test_slot = slot;
    app->views.connection_form.testing = true;
    poll_jobs(*app);
    EXPECT_TRUE(app->views.connection_form.testing);
    EXPECT_EQ(app->jobs.connection_test_slot, slot);
    slot->put_error("Cannot reach server - check URL");
    poll_jobs(*app);
    EXPECT_FALSE(app->views.connection_form.testing);
    EXPECT_EQ(app->views.connection_form.test_message, std::optional<std::string>("Cannot reach server - check URL"));
    EXPECT_EQ(app->jobs.connection_test_slot, nullptr);
}

}  // namespace
}  // namespace tolvane::app
