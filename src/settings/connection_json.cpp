/*
 * Maps the connection, proxy and cached-task records to and from JSON through static field tables.
 * Each table binds key names to struct members, and the same table serves reading, writing and key
 * lookup, so the three cannot drift apart. The free functions are thin entries that hand a table
 * to the generic record, list or optional codec. An auth method is a variant and has no single
 * table: AuthMethodCodec first reads the tag, then uses the table of that alternative. Reading
 * stops at the first step that returns false.
 */
#include "settings/connection_json.h"

namespace tolvane {
namespace {

using json::defaulted;
using json::optional;
using json::required;

// Built on the first call and kept until the program ends, so the reference stays valid and no
// other static has to be initialized before it. The key texts are the stored format: a member may
// be renamed freely, but a changed key no longer matches files already written.
const json::RecordSpec<BasicAuth>& basic_auth_spec() {
    static const json::RecordSpec<BasicAuth> spec(json::ExpectingText{"struct variant AuthMethod::BasicAuth"},
                                                  {
                                                      required<&BasicAuth::username>("username"),
                                                      required<&BasicAuth::encrypted_password>("encrypted_password"),
                                                  });
    return spec;
}

// The order of the entries matters as well as their names: it is the order in which keys are
// written and in which a positional record is matched. Swapping client_id and encrypted_secret
// would load each into the other's member, since both are texts.
const json::RecordSpec<OAuth2>& oauth2_spec() {
    static const json::RecordSpec<OAuth2> spec(json::ExpectingText{"struct variant AuthMethod::OAuth2"},
                                               {
                                                   required<&OAuth2::client_id>("client_id"),
                                                   required<&OAuth2::encrypted_secret>("encrypted_secret"),
                                                   required<&OAuth2::token_url>("token_url"),
                                               });
    return spec;
}

// The field is declared optional, unlike those of the other two variants, which are required.
const json::RecordSpec<Sso>& sso_spec() {
    static const json::RecordSpec<Sso> spec(json::ExpectingText{"struct variant AuthMethod::Sso"},
                                            {
                                                optional<&Sso::idp_url>("idp_url"),
                                            });
    return spec;
}

// A tag's position here is the case number in AuthMethodCodec::read: "BasicAuth" is 0, "OAuth2" is
// 1 and "Sso" is 2. Reordering the list means reordering the switch too, and a fourth tag needs
// its own case, or the default would read it as Sso.
const std::vector<std::string_view>& auth_tags() {
    static const std::vector<std::string_view> tags = {"BasicAuth", "OAuth2", "Sso"};
    return tags;
}

template <class T>
std::optional<std::size_t> field_index(std::string_view key) {
    int i = json::Record<T>::spec().find(key);
    // The test must come before the cast: -1 turned into std::size_t would be a huge position
    // instead of none.
    if (i < 0) return std::nullopt;
    return static_cast<std::size_t>(i);
}

// Reads into a local value and assigns it only on success, so a failed read leaves `out` with the
// alternative it held before. The assignment also switches the variant to V.
template <class V>
bool read_variant_fields(json::Reader& r, const json::RecordSpec<V>& spec, AuthMethod& out) {
    V fields{};
    if (!json::read_record(r, spec, fields)) return false;
    out = std::move(fields);
    return true;
}

}  // namespace

// For {"OAuth2": {...}} begin_enum yields index 1 with in_object set, the fields are read with
// oauth2_spec, and end_enum_object then finishes the outer object. That last step can still fail
// after `v` has been assigned, so `v` counts only when the result is true.
bool AuthMethodCodec::read(json::Reader& r, type& v) {
    std::size_t index = 0;
    bool in_object = false;
    if (!r.begin_enum(auth_tags(), index, in_object)) return false;
    // A bare tag is never an auth method: every variant has fields.
    if (!in_object) {
        r.fail_bare_variant("struct variant");
        r.fix_position();
        return false;
    }
    bool ok = false;
    switch (index) {
        case 0:
            ok = read_variant_fields(r, basic_auth_spec(), v);
            break;
        case 1:
            ok = read_variant_fields(r, oauth2_spec(), v);
            break;
        // Index 2, the one tag left after the cases above.
        default:
            ok = read_variant_fields(r, sso_spec(), v);
            break;
    }
    // The outer object is finished only after its fields were read; a failed read returns at once
    // and leaves the reader where it stopped.
    if (!ok) return false;
    return r.end_enum_object();
}

// Writes an object with one key, the tag, around the fields of the alternative held. The three
// tags must be spelled as in auth_tags, or the text would not read back.
void AuthMethodCodec::write(json::Writer& w, const type& v) {
    w.begin_object();
    if (const auto* basic = std::get_if<BasicAuth>(&v)) {
        w.key("BasicAuth");
        json::write_record(w, basic_auth_spec(), *basic);
    } else if (const auto* oauth = std::get_if<OAuth2>(&v)) {
        w.key("OAuth2");
        json::write_record(w, oauth2_spec(), *oauth);
    } else {
        w.key("Sso");
        // std::get throws if the variant holds something other than Sso, so a new alternative
        // needs a branch of its own before this one.
        json::write_record(w, sso_spec(), std::get<Sso>(v));
    }
    w.end_object();
}

// These lookups search the table that the reader uses, so a position found here is the field's
// place in that table: "id" gives 0 and "auth_method" gives 3.
std::optional<std::size_t> connection_field_index(std::string_view key) { return field_index<Connection>(key); }
std::optional<std::size_t> proxy_config_field_index(std::string_view key) { return field_index<ProxyConfig>(key); }
std::optional<std::size_t> cached_env_task_field_index(std::string_view key) { return field_index<CachedEnvTask>(key); }

bool deserialize_connection(json::Reader& r, Connection& out) {
    return json::read_record(r, json::Record<Connection>::spec(), out);
}
bool deserialize_auth_method(json::Reader& r, AuthMethod& out) { return AuthMethodCodec::read(r, out); }
bool deserialize_proxy_config(json::Reader& r, ProxyConfig& out) {
    return json::read_record(r, json::Record<ProxyConfig>::spec(), out);
}
bool deserialize_optional_proxy_config(json::Reader& r, std::optional<ProxyConfig>& out) {
    return json::Opt<json::Rec<ProxyConfig>>::read(r, out);
}
bool deserialize_cached_env_task(json::Reader& r, CachedEnvTask& out) {
    return json::read_record(r, json::Record<CachedEnvTask>::spec(), out);
}
// The list codec reads its elements through the same record table as deserialize_connection, so a
// change to that table reaches both.
bool deserialize_connection_list(json::Reader& r, std::vector<Connection>& out) {
    return json::List<json::Rec<Connection>>::read(r, out);
}
bool deserialize_cached_env_task_list(json::Reader& r, std::vector<CachedEnvTask>& out) {
    return json::List<json::Rec<CachedEnvTask>>::read(r, out);
}

void serialize_connection(const Connection& connection, json::Writer& w) {
    json::write_record(w, json::Record<Connection>::spec(), connection);
}
void serialize_auth_method(const AuthMethod& method, json::Writer& w) { AuthMethodCodec::write(w, method); }
void serialize_proxy_config(const ProxyConfig& proxy, json::Writer& w) {
    json::write_record(w, json::Record<ProxyConfig>::spec(), proxy);
}
void serialize_cached_env_task(const CachedEnvTask& task, json::Writer& w) {
    json::write_record(w, json::Record<CachedEnvTask>::spec(), task);
}

}  // namespace tolvane

namespace tolvane::json {

// The auth method names its codec because it is a variant, not a plain record or value. The proxy
// and the two results of the last test are declared defaulted, the four fields before them
// required.
const RecordSpec<Connection>& Record<Connection>::spec() {
    static const RecordSpec<Connection> s("Connection",
                                          {
                                              required<&Connection::id>("id"),
                                              required<&Connection::name>("name"),
                                              required<&Connection::url>("url"),
                                              required<&Connection::auth_method, AuthMethodCodec>("auth_method"),
                                              defaulted<&Connection::proxy>("proxy"),
                                              defaulted<&Connection::last_connection_test>("last_connection_test"),
                                              defaulted<&Connection::last_test_successful>("last_test_successful"),
                                          });
    return s;
}

// All five fields are required, the password included, so a proxy that is switched off is still
// written and read in full.
const RecordSpec<ProxyConfig>& Record<ProxyConfig>::spec() {
    static const RecordSpec<ProxyConfig> s("ProxyConfig",
                                           {
                                               required<&ProxyConfig::enabled>("enabled"),
                                               required<&ProxyConfig::address>("address"),
                                               required<&ProxyConfig::port>("port"),
                                               required<&ProxyConfig::username>("username"),
                                               required<&ProxyConfig::encrypted_password>("encrypted_password"),
                                           });
    return s;
}

// The task code is the only required field of a cached task; the others are declared defaulted.
const RecordSpec<CachedEnvTask>& Record<CachedEnvTask>::spec() {
    static const RecordSpec<CachedEnvTask> s(
        "CachedEnvTask", {
                             required<&CachedEnvTask::task_code>("task_code"),
                             defaulted<&CachedEnvTask::task_name>("task_name"),
                             defaulted<&CachedEnvTask::offering_code>("offering_code"),
                             defaulted<&CachedEnvTask::functional_area_code>("functional_area_code"),
                             defaulted<&CachedEnvTask::csv_exportable>("csv_exportable"),
                         });
    return s;
}

}  // namespace tolvane::json
