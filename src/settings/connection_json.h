#pragma once
// JSON form of the connection, proxy and cached-task records (settings file only). Reading takes
// the object or the positional form; writing gives every key in declaration order, none as null.
#include <optional>
#include <string_view>
#include <vector>

#include "settings/connection.h"
#include "util/json_reader.h"
#include "util/json_record.h"
#include "util/json_writer.h"

namespace tolvane {

// {"BasicAuth": {...}}, {"OAuth2": {...}} or {"Sso": {...}}; never a bare tag.
struct AuthMethodCodec {
    using type = AuthMethod;
    static bool read(json::Reader& r, type& v);
    static void write(json::Writer& w, const type& v);
};

}  // namespace tolvane

namespace tolvane::json {
template <>
struct Record<Connection> {
    static const RecordSpec<Connection>& spec();
};
template <>
struct Record<ProxyConfig> {
    static const RecordSpec<ProxyConfig>& spec();
};
template <>
struct Record<CachedEnvTask> {
    static const RecordSpec<CachedEnvTask>& spec();
};
}  // namespace tolvane::json

namespace tolvane {

// Key matchers: the field's position, or none (skip).
std::optional<std::size_t> connection_field_index(std::string_view key);
std::optional<std::size_t> proxy_config_field_index(std::string_view key);
std::optional<std::size_t> cached_env_task_field_index(std::string_view key);

bool deserialize_connection(json::Reader& r, Connection& out);
bool deserialize_auth_method(json::Reader& r, AuthMethod& out);
bool deserialize_proxy_config(json::Reader& r, ProxyConfig& out);
bool deserialize_optional_proxy_config(json::Reader& r, std::optional<ProxyConfig>& out);
bool deserialize_cached_env_task(json::Reader& r, CachedEnvTask& out);
bool deserialize_connection_list(json::Reader& r, std::vector<Connection>& out);
bool deserialize_cached_env_task_list(json::Reader& r, std::vector<CachedEnvTask>& out);

void serialize_connection(const Connection& connection, json::Writer& w);
void serialize_auth_method(const AuthMethod& method, json::Writer& w);
void serialize_proxy_config(const ProxyConfig& proxy, json::Writer& w);
void serialize_cached_env_task(const CachedEnvTask& task, json::Writer& w);

}  // namespace tolvane
