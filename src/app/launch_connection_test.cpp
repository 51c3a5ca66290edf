/*
 * Starts a background test of the connection typed into the form. The URL is checked first; if it
 * passes, the job gets its own copies of the fields, and the form switches to its testing state.
 */
#include "app/launch_connection_test.h"

#include "util/text.h"

namespace tolvane::app {

void start_connection_test(App& app) {
    ConnectionForm& form = app.connection_form;
    if (auto url_error = connection_url_error(app.i18n, form.url)) {
        // Nothing is sent: a URL that Save would refuse is refused here with the same text.
        app.connection_test_slot.reset();
        form.testing = false;
        form.test_success = false;
        form.test_message = std::move(url_error);
        return;
    }
    // The messages are translated here, so the job does not need App. The password is not trimmed,
    // because spaces may belong to it.
    tasks::ConnectionTestRequest request{
        .url = std::string(text::trim(form.url)),
        .username = std::string(text::trim(form.username)),
        .password = form.password,
        .auth_failed_text = app.i18n.t("connection.err_auth_failed"),
        .timeout_text = app.i18n.t("connection.err_timeout"),
        .unreachable_text = app.i18n.t("connection.err_unreachable"),
    };
    auto slot = tasks::make_job_slot<tasks::ConnectionTestPassed>();
    app.runtime->spawn([request = std::move(request), client = app.http_client, slot](std::stop_token stop) {
        tasks::test_connection_job(request, client, slot, std::move(stop));
    });
    app.connection_test_slot = std::move(slot);
    form.testing = true;
    // The last verdict and message are cleared, so that they cannot be read as the result of the
    // test now running.
    form.test_success.reset();
    form.test_message.reset();
}

}  // namespace tolvane::app
