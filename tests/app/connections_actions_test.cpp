// The Connections tab's actions without a window.
#include "app/connections/connections_actions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/connections/launch_connection_test.h"
#include "app/poll_jobs.h"
#include "support/app_fixture.h"
#include "support/fake_oracle.h"
#include "support/run_until.h"

namespace tolvane::app {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;
using testing::FakeOracle;

TEST(ConnectionActions, SaveButtonNeedsANameAndAUrlBeyondWhiteSpace) {
    struct Case {
        const char* name;
        const char* url;
        bool can_save;
    } cases[] = {{"Prod", "https://p", true}, {"  ", "https://p", false}, {"Prod", "\t \n", false}, {"", "", false}};
    for (const Case& c : cases) {
        ConnectionForm form;
        form.name = c.name;
        form.url = c.url;
        EXPECT_EQ(can_save_connection_form(form), c.can_save) << '"' << c.name << "\" \"" << c.url << '"';
    }
}

TEST(ConnectionActions, AuthMethodLabelsAndPositions) {
    AppFixture fixture;
    auto app = fixture.make();
    ASSERT_TRUE(app->i18n.set_language("Francais"));
    EXPECT_EQ(auth_method_label(app->i18n, "basic"), app->i18n.t("connection.auth_basic"));
    EXPECT_EQ(auth_method_label(app->i18n, "kerberos"), "kerberos");
    EXPECT_EQ(auth_method_index("sso"), 2);
    EXPECT_EQ(auth_method_index("oauth2"), 1);
    EXPECT_EQ(auth_method_index("anything"), 0);
}

TEST(ConnectionActions, IdsKeepGrowingAfterDeletesAndProjectsKeepTheirIds) {
    AppFixture fixture;
    auto app = fixture.make();
    app->connection_id_counter = 7;
    Project project;
    project.id = 1;
    project.source_connection_id = 7;
    app->projects.push_back(project);
    for (const char* name : {"A", "B"}) {
        open_new_connection(*app);
        app->views.connection_form.name = name;
        app->views.connection_form.url = "https://erp.example.com";
        ASSERT_EQ(save_connection(*app), ConnectionSaveResult::Saved);
    }
    ASSERT_TRUE(open_edit_connection(*app, 7));
    delete_edited_connection(*app);
    EXPECT_FALSE(open_edit_connection(*app, 7)) << "deleted";
    open_new_connection(*app);
    app->views.connection_form.name = "C";
    app->views.connection_form.url = "https://erp.example.com";
    ASSERT_EQ(save_connection(*app), ConnectionSaveResult::Saved);
    ASSERT_EQ(app->connections.size(), 2u);
    EXPECT_EQ(app->connections[0].id, 8u);
    EXPECT_EQ(app->connections[1].id, 9u);
    EXPECT_EQ(app->projects[0].source_connection_id, std::optional<std::uint32_t>(7));
}

TEST(ConnectionActions, EditFillsTheFormWithoutThePasswordAndSwitchingToBasicStoresNone) {
    AppFixture fixture;
    auto app = fixture.make();
    app->connections.push_back(AppFixture::connection(4, "Prod", "https://p.example.com/", "bob", "secret"));
    Connection sso;
    sso.id = 5;
    sso.name = "Sso";
    sso.url = "https://s.example.com/";
    sso.auth_method = Sso{};
    app->connections.push_back(sso);
    app->views.connection_form.test_success = true;

    ASSERT_TRUE(open_edit_connection(*app, 4));
    EXPECT_TRUE(app->views.connection_window_open);
    EXPECT_EQ(app->views.connection_form.username, "bob");
    EXPECT_EQ(app->views.connection_form.password, "");
    EXPECT_FALSE(app->views.connection_form.test_success.has_value()) << "an earlier form's result is gone";

    ASSERT_TRUE(open_edit_connection(*app, 5));
    app->views.connection_form.auth_method = "basic";
    ASSERT_EQ(save_connection(*app), ConnectionSaveResult::Saved);
    const auto* basic = std::get_if<BasicAuth>(&app->connections[1].auth_method);
    ASSERT_NE(basic, nullptr);
    EXPECT_EQ(basic->encrypted_password, "");
}

// A test still running when the window is closed belongs to the old form: its late result must
// not appear in the next form that the user opens.
TEST(ConnectionActions, ClosingTheWindowDropsARunningTest) {
    FakeOracle oracle;
    oracle.hold();
    AppFixture fixture;
    auto app = fixture.make();
    open_new_connection(*app);
    app->views.connection_form.url = oracle.base_url();
    app->views.connection_form.username = "consultant";
    app->views.connection_form.password = "s3cret-pass";
    start_connection_test(*app);
    ASSERT_TRUE(app->views.connection_form.testing);
    close_connection_window(*app);
    EXPECT_FALSE(app->views.connection_window_open);
    EXPECT_FALSE(app->views.connection_form.testing);
    EXPECT_EQ(app->jobs.connection_test_slot, nullptr);

    open_new_connection(*app);
    oracle.release();
    ASSERT_TRUE(testing::wait_until("the held request answered", [&] { return oracle.requests_in_flight() == 0; }));
    std::this_thread::sleep_for(20ms);  // the abandoned job's last step, which must change nothing
    collect_connection_test(*app);
    EXPECT_FALSE(app->views.connection_form.test_success.has_value());
    EXPECT_FALSE(app->views.connection_form.test_message.has_value());
}

// Test and Save refuse the same URLs with the same text, in the user's language; nothing is sent
// and nothing is stored. A password typed into the URL would otherwise sit in the clear in the
// settings file, on the card and in every exported project.
TEST(ConnectionActions, TestAndSaveRefuseTheSameUrlsWithTheSameText) {
    struct Case {
        const char* url;
        std::string expected_key;  // catalogue key; empty: the HTTP client's refusal text below
        std::string arg;
    } cases[] = {
        {"https://consultant:s3cret@erp.example.com/", "connection.err_url_user_info", ""},
        {"https://consultant@erp.example.com", "connection.err_url_user_info", ""},
        {"erp.example.com", "connection.err_url_invalid", "erp.example.com/"},
        {"https://erp example.com/", "connection.err_url_invalid", "https://erp example.com/"},
        {"file:///etc/passwd", "connection.err_url_scheme", "file"},
        {"ftp://erp.example.com", "connection.err_url_scheme", "ftp"},
        {"webcal://erp.example.com", "connection.err_url_scheme", "webcal"},
        {"http://erp.example.com/", "", "Refusing to send credentials over plain HTTP to erp.example.com"},
    };
    FakeOracle oracle;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        AppFixture fixture;
        auto app = fixture.make();
        ASSERT_TRUE(app->i18n.set_language("Francais"));
        const std::string expected = c.expected_key.empty() ? c.arg
                                     : c.arg.empty()        ? app->i18n.t(c.expected_key)
                                                            : app->i18n.t_arg(c.expected_key, c.arg);
        open_new_connection(*app);
        app->views.connection_form.name = "Prod";
        app->views.connection_form.url = c.url;
        app->views.connection_form.username = "consultant";
        app->views.connection_form.password = "s3cret";

        start_connection_test(*app);
        EXPECT_FALSE(app->views.connection_form.testing);
        EXPECT_EQ(app->jobs.connection_test_slot, nullptr) << "no test job was started";
        EXPECT_EQ(app->views.connection_form.test_success, std::optional<bool>(false));
        const std::optional<std::string> tested = app->views.connection_form.test_message;
        EXPECT_EQ(tested, std::optional<std::string>(expected));

        app->views.connection_form.test_success.reset();
        app->views.connection_form.test_message.reset();
        EXPECT_EQ(save_connection(*app), ConnectionSaveResult::InvalidUrl);
        EXPECT_EQ(app->views.connection_form.test_message, tested) << "Save says what Test said";
        EXPECT_EQ(app->views.connection_form.test_success, std::optional<bool>(false));
        EXPECT_TRUE(app->connections.empty());
        EXPECT_FALSE(app->settings_dirty);
        EXPECT_TRUE(app->views.connection_window_open);
        EXPECT_EQ(app->views.connection_form.password, "s3cret") << "the form stays as typed";
    }
    EXPECT_TRUE(oracle.requests().empty());

    // A loopback address over plain HTTP and an https address are both accepted.
    AppFixture fixture;
    auto app = fixture.make();
    for (std::string url : {oracle.base_url(), std::string(" https://erp.example.com// ")}) {
        open_new_connection(*app);
        app->views.connection_form.name = "C" + std::to_string(app->connections.size());
        app->views.connection_form.url = url;
        EXPECT_EQ(save_connection(*app), ConnectionSaveResult::Saved) << url;
    }
    ASSERT_EQ(app->connections.size(), 2u);
    EXPECT_EQ(app->connections[1].url, "https://erp.example.com/");
}

}  // namespace
}  // namespace tolvane::app
