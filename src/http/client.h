#pragma once
// The one HTTP client of the application: a cheap shared handle over libcurl. Copies share one
// configuration and one pool of open connections, DNS cache and TLS sessions, and may be used from
// any thread at the same time. Requests are synchronous; no lock is held while one waits on the
// network.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tolvane::http {

inline constexpr std::string_view kUserAgent = "TolvaneSetup/7.0.0";
inline constexpr std::chrono::milliseconds kDefaultTimeout{30'000};
inline constexpr long kMaxRedirects = 10;
// Offered on every request unless the request names its own Accept-Encoding.
inline constexpr std::string_view kAcceptEncoding = "gzip,deflate,br";
// The most a request keeps of a response body unless it names its own bound: JSON answers and
// error pages are far smaller.
inline constexpr std::uint64_t kDefaultMaxBody = 16ull << 20;

enum class Method { Get, Post, Put, Patch, Delete, Head };

struct Header {
    std::string name;
    std::string value;
};
using Headers = std::vector<Header>;

struct BasicCredentials {
    std::string username;
    std::string password;
};

// Where the body of a successful answer goes when it is not held in memory (a package stored as it
// arrives). Called on the sending thread only.
class BodySink {
public:
    virtual ~BodySink() = default;
    // A successful answer's headers arrived: what an earlier answer left is dropped. False when
    // the body cannot be stored.
    virtual bool begin() = 0;
    virtual bool write(std::string_view piece) = 0;
    // Why begin() or write() refused.
    virtual std::string failure() const = 0;
};

struct Request {
    Method method = Method::Get;
    std::string url;
    // Sent as given. Nothing else is added but the user agent, Accept-Encoding, Host,
    // Content-Length and the Authorization of `credentials`.
    Headers headers;
    std::string body;  // raw bytes
    std::optional<BasicCredentials> credentials;
    std::optional<std::chrono::milliseconds> timeout;  // total time; the client's 30 s otherwise
    // Aborts the transfer when stop is requested (used at shut-down, not by cancel buttons).
    std::stop_token stop;
    // The decoded body is counted as it arrives; one byte more ends the transfer with a TooLarge
    // error, so that an endless or oversized answer never takes more memory than this.
    std::uint64_t max_body_bytes = kDefaultMaxBody;
    // False: the body is read and dropped (nothing is kept, nothing is counted).
    bool keep_body = true;
    // When set, the body of a 2xx answer goes here as it arrives, counted against max_body_bytes,
    // and Response::body stays empty; any other answer's body is kept as usual. A refusal ends
    // the transfer with a Storage error carrying the sink's failure().
    std::shared_ptr<BodySink> body_sink;
};

struct Response {
    long status = 0;
    Headers headers;   // of the final response, after redirects
    std::string body;  // decoded bytes
    // Set when the status line and headers arrived but reading the body then failed (not by
    // time-out): "Response body could not be read: " and the client's description of that
    // failure. The body is then empty; a caller that needs the body must treat this as an error.
    std::optional<std::string> body_error;
    // First header of that name, compared without regard to ASCII case.
    std::optional<std::string_view> header(std::string_view name) const;
};

// TooLarge: the body passed the request's max_body_bytes. OutOfMemory: the body could not be
// held; "Not enough memory …" says so. Storage: the request's body sink refused the body.
enum class ErrorKind { Timeout, Connect, Tls, Refused, Cancelled, TooLarge, OutOfMemory, Storage, Other };

// The TooLarge error's text for a bound: "The answer is larger than {} and was refused".
std::string too_large_message(std::uint64_t max_body_bytes);

struct Error {
    ErrorKind kind = ErrorKind::Other;
    std::string message;  // English; never carries a password or URL user information
};

// A response (any status) or a transport error.
class Outcome {
public:
    Outcome(Response response) : m_value(std::move(response)) {}
    Outcome(Error error) : m_value(std::move(error)) {}
    bool ok() const { return std::holds_alternative<Response>(m_value); }
    explicit operator bool() const { return ok(); }
    const Response& response() const { return std::get<Response>(m_value); }
    Response& response() { return std::get<Response>(m_value); }
    const Error& error() const { return std::get<Error>(m_value); }

private:
    std::variant<Response, Error> m_value;
};

// The global proxy as the settings hold it, with the password already decrypted.
struct ProxySettings {
    bool enabled = false;
    std::string address;
    std::string port;  // text, as typed
    std::string username;
    std::string password;  // used exactly as given (not trimmed)
};

struct ClientOptions {
    std::optional<ProxySettings> proxy;
    // Test option: trust this CA bundle in place of the system store. Verification stays on.
    std::optional<std::filesystem::path> ca_file;
};

// The proxy URL that `proxy` names, or none when it is disabled or its address is blank.
// Adds "http://" unless the trimmed address starts with "http://" or "https://" (case matters) and
// appends the trimmed port unless the part after the last "/" already has a ":".
std::optional<std::string> proxy_url(const ProxySettings& proxy);

// Why the HTTP client refuses `url` as a proxy URL, or none when it accepts it.
std::optional<std::string> proxy_url_problem(const std::string& url);

// `url` with any user information ("user:pass@") removed from its authority; for log lines.
std::string redact_url(std::string_view url);

// True when both URLs parse and have the same scheme, host (ASCII case ignored) and port, the
// scheme's default port counting as given. A stored download URL is fetched only from the origin
// of its connection.
bool same_origin(std::string_view a, std::string_view b);

// True for 127.0.0.0/8, ::1 and localhost (any case); `host` may carry IPv6 brackets.
bool is_loopback_host(std::string_view host);

// Why `url` cannot be the address of an environment that receives credentials: it does not
// parse as a URL (no scheme, spaces, ...), its scheme is not http or https, it carries user
// information ("user:password@"), or it is plain HTTP to a host that is not loopback. `detail`
// is the URL without user information, the scheme or the host respectively.
enum class UrlFault { Malformed, Scheme, UserInfo, PlainHttp };
struct UrlProblem {
    UrlFault fault = UrlFault::Malformed;
    std::string detail;
};
std::optional<UrlProblem> credential_url_problem(std::string_view url);

class Client {
public:
    // A client with the fixed user agent and time-out and no configured proxy.
    Client();

    // Never fails: a rejected proxy URL is logged and left out; a client that cannot be built is
    // logged and replaced by one with the user agent and time-out only.
    static Client build(const ClientOptions& options);

    // Safe to call from any thread on any copy.
    Outcome send(const Request& request) const;

    // The configured proxy URL in use (user information removed), if any.
    std::optional<std::string> configured_proxy() const;

    struct Impl;

private:
    explicit Client(std::shared_ptr<const Impl> impl) : m_impl(std::move(impl)) {}
    std::shared_ptr<const Impl> m_impl;
};

}  // namespace tolvane::http
