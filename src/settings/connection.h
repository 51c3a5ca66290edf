#pragma once
// Records of the settings file: saved Oracle environments, proxies and the per-environment task
// cache. Field order is the order of the JSON keys and of the positional JSON form.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace tolvane {

struct BasicAuth {
    std::string username;
    std::string encrypted_password;  // stored credential text; empty: no password stored
    friend bool operator==(const BasicAuth&, const BasicAuth&) = default;
};

struct OAuth2 {
    std::string client_id;
    std::string encrypted_secret;
    std::string token_url;
    friend bool operator==(const OAuth2&, const OAuth2&) = default;
};

struct Sso {
    std::optional<std::string> idp_url;
    friend bool operator==(const Sso&, const Sso&) = default;
};

// Only BasicAuth yields request credentials.
using AuthMethod = std::variant<BasicAuth, OAuth2, Sso>;

struct ProxyConfig {
    bool enabled = false;
    std::string address;  // host name or URL, with or without scheme and port
    std::string port;     // as text, possibly empty
    std::string username;
    std::string encrypted_password;  // stored credential text, or empty
    friend bool operator==(const ProxyConfig&, const ProxyConfig&) = default;
};

struct Connection {
    std::uint32_t id = 0;
    std::string name;
    std::string url;
    AuthMethod auth_method = BasicAuth{};
    std::optional<ProxyConfig> proxy;  // kept as read; requests use the global proxy only
    std::optional<std::string> last_connection_test;
    bool last_test_successful = false;
    friend bool operator==(const Connection&, const Connection&) = default;
};

struct CachedEnvTask {
    std::string task_code;
    std::string task_name;
    std::string offering_code;
    std::optional<std::string> functional_area_code;
    std::optional<bool> csv_exportable;  // none: not recorded
    friend bool operator==(const CachedEnvTask&, const CachedEnvTask&) = default;
};

}  // namespace tolvane
