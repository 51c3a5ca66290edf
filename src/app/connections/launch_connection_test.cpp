#include "app/connections/launch_connection_test.h"

#include <algorithm>

#include "settings/connection_credentials.h"
#include "util/text.h"

namespace tolvane::app {
namespace {

struct StoredPassword {
    std::string password;
    std::optional<std::string> error;  // why the stored one cannot be read, in the user's words
};

// The password Save would keep: with the field left empty on a saved basic-auth connection that
// holds one, the stored password; else none (the field's text is sent as typed).
std::optional<StoredPassword> stored_password_for_test(const App& app) {
    const ConnectionForm& form = app.views.connection_form;
    if (!form.password.empty() || !form.editing_id || form.auth_method != "basic") return std::nullopt;
    auto it = std::find_if(app.connections.begin(), app.connections.end(),
                           [&](const Connection& c) { return c.id == *form.editing_id; });
    if (it == app.connections.end()) return std::nullopt;
    const auto* basic = std::get_if<BasicAuth>(&it->auth_method);
    if (basic == nullptr || basic->encrypted_password.empty()) return std::nullopt;
    auto credentials = connection_credentials(app.connections, *form.editing_id, app.credential_key);
    if (!credentials) return StoredPassword{{}, credentials.error()};
    return StoredPassword{std::move(credentials.value().password), std::nullopt};
}

}  // namespace

void start_connection_test(App& app) {
    ConnectionForm& form = app.views.connection_form;
    if (auto url_error = connection_url_error(app.i18n, form.url)) {
        // Nothing is sent: a URL that Save would refuse is refused here with the same text.
        app.jobs.connection_test_slot.reset();
        form.testing = false;
        form.test_success = false;
        form.test_message = std::move(url_error);
        return;
    }
    std::string password = form.password;
    if (auto stored = stored_password_for_test(app)) {
        if (stored->error) {
            app.jobs.connection_test_slot.reset();
            form.testing = false;
            form.test_success = false;
            form.test_message = std::move(stored->error);
            return;
        }
        password = std::move(stored->password);
    }
    tasks::ConnectionTestRequest request{
        .url = std::string(text::trim(form.url)),
        .username = std::string(text::trim(form.username)),
        .password = std::move(password),
        .auth_failed_text = app.i18n.t("connection.err_auth_failed"),
        .timeout_text = app.i18n.t("connection.err_timeout"),
        .unreachable_text = app.i18n.t("connection.err_unreachable"),
    };
    auto slot = tasks::make_job_slot<tasks::ConnectionTestPassed>();
    app.runtime->spawn([request = std::move(request), client = app.http_client, slot](std::stop_token stop) {
        tasks::test_connection_job(request, client, slot, std::move(stop));
    });
    app.jobs.connection_test_slot = std::move(slot);
    form.testing = true;
    form.test_success.reset();
    form.test_message.reset();
}

}  // namespace tolvane::app
