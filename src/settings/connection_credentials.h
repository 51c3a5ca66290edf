#pragma once
// Turns a saved connection into the plain credentials a job sends, and the proxy form into the
// stored proxy record.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "logger/app_error.h"
#include "settings/connection.h"
#include "settings/credential_store.h"
#include "util/result.h"

namespace tolvane {

struct ConnectionCredentials {
    std::string base_url;  // trimmed, ending with exactly one "/"
    std::string username;
    std::string password;  // plain text; never logged
};

// The first connection with `id`; errors as the user reads them: "Connection not found", or
// "Failed to decrypt: Cryptography error: {}" for "Unsupported auth method", "No password stored
// for this connection" and every decryption failure. Logs the user name only.
Result<ConnectionCredentials, std::string> connection_credentials(const std::vector<Connection>& connections,
                                                                  std::uint32_t connection_id,
                                                                  const CredentialKey& key);

// What the settings page edits for the global proxy. The password text is only ever typed in:
// the stored one is never decrypted into the form.
struct ProxyForm {
    std::string address;
    std::string port;
    std::string username;
    std::string password;
    bool enabled = false;
};

// The form as filled at start-up from the stored proxy (password left empty).
ProxyForm proxy_form_from(const std::optional<ProxyConfig>& stored);

// The global proxy to store for the form: the form's flag, address, port and user name, so a
// switched-off form is always stored switched off; a switched-off form with an empty address and
// no earlier proxy stays none. An empty password keeps the earlier stored one. When the typed
// password cannot be encrypted the error comes back and the caller keeps the stored proxy as is.
Result<std::optional<ProxyConfig>, AppError> proxy_from_form(const ProxyForm& form,
                                                             const std::optional<ProxyConfig>& stored,
                                                             const CredentialKey& key);

}  // namespace tolvane
