/*
 * Turns stored connection and proxy records into the values that requests and the proxy form need,
 * and the form back into a record. Passwords are decrypted only for connection credentials; the
 * proxy form gets a blank password, and a blank one coming back means that the stored text is
 * kept.
 */
#include "settings/connection_credentials.h"

#include "logger/logger.h"
#include "project/records/records_urls.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace tolvane {
namespace {

constexpr std::string_view kLogTarget = "tolvane_setup::project::manager";

// Empty text counts as blank. The unsigned char parameter matters, as isspace is undefined for
// negative char values.
bool is_blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

}  // namespace

Result<ConnectionCredentials, std::string> connection_credentials(const std::vector<Connection>& connections,
                                                                  std::uint32_t connection_id,
                                                                  const CredentialKey& key) {
    // Should an id occur twice, the first connection in the list is taken.
    auto found = std::find_if(connections.begin(), connections.end(),
                              [&](const Connection& c) { return c.id == connection_id; });
    if (found == connections.end()) return unexpected(std::string("Connection not found"));

    auto failed = [](const AppError& error) {
        return unexpected(fmt::format("Failed to decrypt: {}", fmt_app_error(error)));
    };
    // Null when the connection holds OAuth2 or Sso.
    const auto* basic = std::get_if<BasicAuth>(&found->auth_method);
    if (!basic) return failed(AppError::crypto("Unsupported auth method"));
    // Tested before decryption so that a missing password gets its own message.
    if (basic->encrypted_password.empty()) return failed(AppError::crypto("No password stored for this connection"));
    auto password = decrypt_credential(basic->encrypted_password, key);
    if (!password) return failed(password.error());

    // Neither the password nor its length goes to the log.
    LOG_INFO(kLogTarget, "Decrypted credentials: user={}", basic->username);
    return ConnectionCredentials{normalize_base_url(found->url), basic->username, std::move(password).value()};
}

ProxyForm proxy_form_from(const std::optional<ProxyConfig>& stored) {
    if (!stored) return {};
    return ProxyForm{stored->address, stored->port, stored->username, std::string(), stored->enabled};
}

Result<std::optional<ProxyConfig>, AppError> proxy_from_form(const ProxyForm& form,
                                                             const std::optional<ProxyConfig>& stored,
                                                             const CredentialKey& key) {
    // Gives no record only if nothing was stored before; with a stored proxy, an emptied and
    // disabled form still yields a record.
    if (!form.enabled && is_blank(form.address) && !stored) return std::optional<ProxyConfig>();
    std::string encrypted = stored ? stored->encrypted_password : std::string();
    if (!form.password.empty()) {
        auto result = encrypt_credential(form.password, key);
        // Failed encryption ends the call with an error, so the old password is not silently kept
        // in place of the new one.
        if (!result) return unexpected(std::move(result).error());
        encrypted = std::move(result).value();
    }
    return std::optional<ProxyConfig>(
        ProxyConfig{form.enabled, form.address, form.port, form.username, std::move(encrypted)});
}

}  // namespace tolvane
