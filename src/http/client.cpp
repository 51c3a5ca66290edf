/*
 * Sends HTTP requests with libcurl, with a new easy handle for each call and a share handle that
 * pools connections, DNS answers and TLS sessions between calls. Client::build turns the options
 * into an Impl, which send only reads. send checks URL and headers before it makes a handle, then
 * sets the options and runs the transfer on the calling thread. Meanwhile on_header and on_body
 * fill one Transfer: the headers decide which response counts and whether its body goes to memory
 * or to the sink. Afterwards the flags in Transfer are read ahead of curl's result code, because
 * they know the exact cause.
 */
#include "http/client.h"

#include <curl/curl.h>
#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <new>

#include "logger/logger.h"
#include "platform/files/utf8_path.h"
#include "util/text.h"

namespace tolvane::http {
namespace {

constexpr const char* kTarget = "tolvane_setup::state";

// A fixed set that does not depend on the locale and, unlike std::isspace, also takes negative
// char values.
bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && ascii_space(s.back())) s.remove_suffix(1);
    return s;
}

// A CR or LF inside a header would end its line early and send the rest as a further header; send
// refuses such headers.
bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// curl_global_init is not safe to race with other curl calls; a function-local constant runs it
// once, before the first handle is made.
bool curl_ready() {
    // A failed initialisation is not tried again: the result stays false for the life of the
    // process.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

// Owns one parsed URL. The handle is null when memory ran out, so users test it before they set a
// URL. It must not be copied, since both copies would free the same handle.
struct CurlUrl {
    CURLU* handle = curl_url();
    ~CurlUrl() { curl_url_cleanup(handle); }
    std::optional<std::string> get(CURLUPart part) const {
        char* out = nullptr;
        // A part that the URL lacks, such as the user name, comes back as an error code and so as
        // nullopt, not as an empty text.
        if (curl_url_get(handle, part, &out, 0) != CURLUE_OK || out == nullptr) return std::nullopt;
        std::string text(out);
        curl_free(out);
        return text;
    }
};

}  // namespace

// State that concurrent sends share; apart from the locks it is not changed once the client is
// built. curl keeps the address of this object for the lock callbacks, so it can be neither copied
// nor moved.
struct Client::Impl {
    CURLSH* share = nullptr;
    // One mutex for each kind of shared data, so a thread using the DNS cache does not hold up one
    // that takes a connection.
    mutable std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    std::optional<std::string> proxy;  // full proxy URL as curl receives it
    std::optional<std::string> proxy_username;
    std::string proxy_password;
    std::optional<std::string> ca_file;

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
        // Runs before the members are destroyed, so the mutexes still exist when curl locks the
        // share during its clean-up. curl does not free a share that a handle still uses, so the
        // sends must have ended.
        if (share != nullptr) curl_share_cleanup(share);
    }

    // The kind of access is ignored: a plain mutex serves shared and single access alike, and
    // readers wait for each other.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Impl*>(self)->locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Impl*>(self)->locks[static_cast<std::size_t>(data)].unlock();
    }

    // Makes the share handle that pools connections, DNS answers and TLS sessions across threads.
    std::optional<std::string> init_share() {
        if (!curl_ready()) return "libcurl could not be initialised";
        share = curl_share_init();
        if (share == nullptr) return "could not create the connection pool";
        // The lock functions and their user data are in place before data is shared or a handle
        // uses the share.
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        for (curl_lock_data data : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_CONNECT}) {
            CURLSHcode rc = curl_share_setopt(share, CURLSHOPT_SHARE, data);
            // The share handle stays set on failure: Client() frees it at once, and in build it
            // goes with the Impl.
            if (rc != CURLSHE_OK) return std::string(curl_share_strerror(rc));
        }
        return std::nullopt;
    }
};

// Gives the first header of that name, ignoring case; repeated ones can be found in headers. The
// result points into this Response.
std::optional<std::string_view> Response::header(std::string_view name) const {
    for (const Header& h : headers) {
        if (text::iequals_ascii(h.name, name)) return std::string_view(h.value);
    }
    return std::nullopt;
}

std::optional<std::string> proxy_url(const ProxySettings& proxy) {
    if (!proxy.enabled) return std::nullopt;
    std::string_view address = trim(proxy.address);
    if (address.empty()) return std::nullopt;
    std::string url;
    if (address.starts_with("http://") || address.starts_with("https://")) {
        url = address;
    } else {
        url = "http://";
        url += address;
    }
    std::string_view port = trim(proxy.port);
    if (!port.empty()) {
        std::size_t slash = url.rfind('/');
        std::string_view last =
            slash == std::string::npos ? std::string_view(url) : std::string_view(url).substr(slash + 1);
        // A colon in this last piece means that the address brings its own port: for "host:3128"
        // the port field is ignored.
        if (last.find(':') == std::string_view::npos) {
            url += ':';
            url += port;
        }
    }
    return url;
}

// Gives curl's reason when the URL cannot be parsed, else nullopt. No guessing of the scheme is
// allowed here, so it expects the result of proxy_url, which has one.
std::optional<std::string> proxy_url_problem(const std::string& url) {
    CurlUrl parsed;
    if (parsed.handle == nullptr) return std::string("out of memory");
    CURLUcode rc = curl_url_set(parsed.handle, CURLUPART_URL, url.c_str(), 0);
    if (rc != CURLUE_OK) return std::string(curl_url_strerror(rc));
    return std::nullopt;
}

// Cuts the user part out by text search alone, so it also works on a URL that curl cannot parse.
// In "user:p@ss@host/a@b" the search ends at the slash and takes the last @ before it, which gives
// "host/a@b"; the @ in the path stays.
std::string redact_url(std::string_view url) {
    std::size_t scheme_end = url.find("://");
    std::size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    std::size_t end = url.find_first_of("/?#", start);
    if (end == std::string_view::npos) end = url.size();
    std::size_t at = url.substr(start, end - start).rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    std::string out(url.substr(0, start));
    out += url.substr(start + at + 1);
    return out;
}

// Judges the text only and resolves no name: a host name other than localhost does not count, even
// if it leads to this machine.
bool is_loopback_host(std::string_view host) {
    // An IPv6 host taken from a URL stands in brackets, which inet_pton does not accept.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (text::iequals_ascii(host, "localhost")) return true;
    std::string text(host);
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        // The first octet decides, so the whole 127 block counts: 0x7F000005 shifted right by 24
        // is 0x7F, which is 127.
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        return IN6_IS_ADDR_LOOPBACK(&v6);
    }
    return false;
}

// Compares scheme, host and port. A URL that cannot be parsed has no origin, so the answer is
// false even when both texts are equal.
bool same_origin(std::string_view a, std::string_view b) {
    struct Origin {
        std::string scheme, host, port;
    };
    auto origin = [](std::string_view url) -> std::optional<Origin> {
        CurlUrl u;
        if (u.handle == nullptr || curl_url_set(u.handle, CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK)
            return std::nullopt;
        char* port = nullptr;
        std::string port_text;
        // Asks for the scheme's default port when the URL names none, so an https URL without a
        // port equals one with 443. CurlUrl::get passes no flags and would give nothing here.
        if (curl_url_get(u.handle, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && port != nullptr) {
            port_text = port;
            curl_free(port);
        }
        Origin o{u.get(CURLUPART_SCHEME).value_or(""), u.get(CURLUPART_HOST).value_or(""), port_text};
        o.host = text::to_lower_ascii(o.host);
        return o;
    };
    auto x = origin(a);
    auto y = origin(b);
    return x && y && x->scheme == y->scheme && x->host == y->host && x->port == y->port;
}

// Whole mebibytes are shown as such: 10485760 gives "10 MiB", while 1500000 stays "1500000 bytes".
std::string too_large_message(std::uint64_t max_body_bytes) {
    std::string size = max_body_bytes >= (1ull << 20) && max_body_bytes % (1ull << 20) == 0
                           ? std::to_string(max_body_bytes >> 20) + " MiB"
                           : std::to_string(max_body_bytes) + " bytes";
    return "The answer is larger than " + size + " and was refused";
}

// Tells why credentials may not go to this URL, or nullopt if they may. The first fault found is
// given, in the order of malformed text, scheme, user part and plain HTTP.
std::optional<UrlProblem> credential_url_problem(std::string_view url) {
    CurlUrl parsed;
    // Lack of memory is no fault of the URL, and nullopt would mean that the URL is fine, so it is
    // thrown.
    if (parsed.handle == nullptr) throw std::bad_alloc();
    const std::string text(url);
    // Any scheme is parsed, so that one this curl was built without is named as such.
    if (curl_url_set(parsed.handle, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return UrlProblem{UrlFault::Malformed, redact_url(url)};
    std::string scheme = parsed.get(CURLUPART_SCHEME).value_or("");
    if (scheme != "http" && scheme != "https") return UrlProblem{UrlFault::Scheme, scheme};
    if (parsed.get(CURLUPART_USER) || parsed.get(CURLUPART_PASSWORD))
        return UrlProblem{UrlFault::UserInfo, redact_url(url)};
    std::string host = parsed.get(CURLUPART_HOST).value_or("");
    // Makes the same exception for loopback as send does, so an http URL that passes here is not
    // refused there for its host.
    if (scheme == "http" && !is_loopback_host(host)) return UrlProblem{UrlFault::PlainHttp, host};
    return std::nullopt;
}

namespace {
// The upper-case HTTP_PROXY that curl leaves aside, for plain-HTTP URLs when no lower-case
// http_proxy is set. curl still applies NO_PROXY to it.
std::optional<std::string> upper_case_http_proxy(std::string_view scheme) {
    // A lower-case variable that is set but empty still counts as set and keeps the upper-case one
    // out.
    if (scheme != "http" || std::getenv("http_proxy") != nullptr) return std::nullopt;
    const char* upper = std::getenv("HTTP_PROXY");
    if (upper == nullptr || *upper == '\0') return std::nullopt;
    return std::string(upper);
}
}  // namespace

Client::Client() {
    auto impl = std::make_shared<Impl>();
    if (auto failure = impl->init_share()) {
        LOG_ERROR(kTarget, "HTTP client could not create its connection pool ({})", *failure);
        // The share may be null here, which curl answers with an error code. It has to be cleared
        // afterwards, or the destructor would free it a second time.
        curl_share_cleanup(impl->share);
        impl->share = nullptr;  // requests then run without a shared pool
    }
    m_impl = std::move(impl);
}

// Gives a usable client in any case and reports trouble only in the log. The first failure skips
// the later steps and leads to the default client; an invalid proxy is no such failure and costs
// just the proxy, so a CA bundle is kept.
Client Client::build(const ClientOptions& options) {
    auto impl = std::make_shared<Impl>();
    std::optional<std::string> failure = impl->init_share();

    if (!failure && options.ca_file) {
        // Opened just to see whether it can be read: curl would complain about the file only when
        // a TLS transfer needs it.
        std::ifstream probe(*options.ca_file, std::ios::binary);
        if (!probe) {
            failure = "cannot read the CA bundle " + platform::path_to_utf8(*options.ca_file);
        } else {
            impl->ca_file = platform::path_to_utf8(*options.ca_file);
        }
    }

    if (!failure && options.proxy) {
        if (std::optional<std::string> url = proxy_url(*options.proxy)) {
            if (std::optional<std::string> reason = proxy_url_problem(*url)) {
                LOG_ERROR(kTarget, "Invalid proxy URL {} ({}) \u2014 going direct", redact_url(*url), *reason);
            } else {
                // The name is trimmed but the password is taken as it is, since blanks may belong
                // to it.
                std::string_view user = trim(options.proxy->username);
                if (!user.empty()) {
                    impl->proxy_username = std::string(user);
                    impl->proxy_password = options.proxy->password;
                }
                LOG_INFO(kTarget, "HTTP client: using proxy {}", redact_url(*url));
                impl->proxy = std::move(*url);
            }
        }
    }

    if (failure) {
        LOG_ERROR(kTarget, "HTTP client build failed ({}) \u2014 using defaults", *failure);
        // The fallback keeps the user agent and the time-out; it has no proxy and no CA override.
        return Client();
    }
    return Client(std::move(impl));
}

// The user part is cut out because the address field may contain one. A proxy that comes from the
// environment is not known here and gives nullopt.
std::optional<std::string> Client::configured_proxy() const {
    if (!m_impl->proxy) return std::nullopt;
    return redact_url(*m_impl->proxy);
}

namespace {

// What the callbacks of one transfer share with send. One transfer can bring several responses in
// turn, such as redirects, so the header fields start afresh with each status line.
struct Transfer {
    Response response;
    std::stop_token stop;
    std::uint64_t max_body = kDefaultMaxBody;
    bool keep_body = true;
    BodySink* sink = nullptr;
    bool sinking = false;  // the body being read goes to `sink`
    std::uint64_t sunk = 0;
    bool sink_failed = false;
    bool status_block = false;  // a status line was read and its header block has not ended
    bool too_large = false;
    bool out_of_memory = false;
    long header_status = 0;  // status of the response whose headers are being read
    bool has_location = false;
    bool final_headers_done = false;  // the headers of the response we return are complete
};

// Returning less than given makes curl end the transfer (CURLE_WRITE_ERROR); no exception may
// cross curl's C frames.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // The bytes are reported as taken but dropped, so the size bound does not apply here.
    if (!t->keep_body) return n;
    if (t->sinking) {
        // The right side is the room left and cannot wrap below zero. With a bound of 100 and 90
        // bytes written, a piece of 10 passes and one of 11 is refused.
        if (n > t->max_body - std::min(t->max_body, t->sunk)) {
            t->too_large = true;
            return 0;
        }
        try {
            if (!t->sink->write(std::string_view(data, n))) {
                t->sink_failed = true;
                return 0;
            }
        } catch (const std::exception&) {
            t->sink_failed = true;
            return 0;
        }
        t->sunk += n;
        return n;
    }
    // With a sink set, the body of an answer outside 2xx still lands here, so the caller can read
    // the error text.
    if (n > t->max_body - std::min<std::uint64_t>(t->max_body, t->response.body.size())) {
        t->too_large = true;
        return 0;
    }
    try {
        t->response.body.append(data, n);
    } catch (const std::bad_alloc&) {
        t->out_of_memory = true;
        return 0;
    }
    return n;
}

// curl calls this for one header line at a time. A status line starts a block, lines with a colon
// fill it, and the empty line ends it and decides where the body goes. A line that fits none of
// these is ignored.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new response begins (redirect, proxy tunnel, interim 1xx): keep only the last one's.
        t->response.headers.clear();
        t->status_block = true;
        t->final_headers_done = false;
        t->has_location = false;
        t->header_status = 0;
        if (std::size_t space = line.find(' '); space != std::string_view::npos) {
            // For "HTTP/1.1 301 Moved" the three characters after the first space give 301.
            // Without a space the status stays 0, which does not count as final.
            std::string code(trim(line.substr(space + 1)).substr(0, 3));
            t->header_status = std::atol(code.c_str());
        }
    } else if (line.empty()) {
        // End of a header block. Interim answers and redirects that will be followed are not the
        // response the caller gets.
        long s = t->header_status;
        // A 304 has nothing to follow, and a 3xx without Location is not followed either, so both
        // go to the caller. A 301 with Location is passed over, and a 100 is not final because it
        // is below 200.
        bool followed = s >= 300 && s < 400 && s != 304 && t->has_location;
        t->final_headers_done = s >= 200 && !followed;
        // Only the end of a response's own headers starts its body; trailers after a chunked
        // body end with an empty line too.
        const bool headers_ended = t->status_block;
        t->status_block = false;
        if (headers_ended) t->sinking = false;
        if (headers_ended && t->final_headers_done && t->sink != nullptr && t->keep_body && s < 300) {
            // A later response in the same transfer can bring control here again, for instance
            // after a proxy's 200 to CONNECT. begin then has to start the sink afresh, and the
            // count restarts at 0.
            t->response.body.clear();
            t->sunk = 0;
            bool began = false;
            try {
                began = t->sink->begin();
            } catch (const std::exception&) {}
            if (!began) {
                t->sink_failed = true;
                return 0;
            }
            t->sinking = true;
        }
    } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
        // Split at the first colon, so a value with colons of its own, such as a URL, stays whole.
        t->response.headers.push_back(
            Header{std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
        const Header& added = t->response.headers.back();
        if (text::iequals_ascii(added.name, "Location")) t->has_location = true;
        // A body of announced length is received into one buffer of that size rather than one
        // that doubles as it grows (an answer over the bound is refused anyway).
        if (text::iequals_ascii(added.name, "Content-Length") && t->keep_body && t->sink == nullptr &&
            t->header_status >= 200 && t->header_status < 300) {
            // Text that is no number gives 0 and an overflowing one the largest value; the range
            // test drops both. The number is just a hint: with a compressed answer it counts the
            // compressed bytes, and on_body still applies the bound.
            const unsigned long long announced = std::strtoull(added.value.c_str(), nullptr, 10);
            if (announced > 0 && announced <= t->max_body && announced > t->response.body.capacity()) {
                try {
                    t->response.body.reserve(static_cast<std::size_t>(announced));
                } catch (const std::exception&) {
                    // Left to grow as it arrives; running out then is reported there.
                }
            }
        }
    }
    return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    // A value other than 0 makes curl stop with CURLE_ABORTED_BY_CALLBACK. curl asks about once a
    // second while no data moves, so a cancel can take that long.
    return t->stop.stop_requested() ? 1 : 0;
}

ErrorKind classify(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return ErrorKind::Timeout;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
            return ErrorKind::Connect;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_USE_SSL_FAILED:
            return ErrorKind::Tls;
        case CURLE_ABORTED_BY_CALLBACK:
            return ErrorKind::Cancelled;
        // A connection that breaks while data is received ends here too, unless the final headers
        // were complete; send then gives a Response with body_error.
        default:
            return ErrorKind::Other;
    }
}

// Failures that happen while the body of a received response is read.
bool is_body_read_failure(CURLcode code) {
    switch (code) {
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_BAD_CONTENT_ENCODING:
        // Refusals by on_body also end in this code, but send has returned them by their flags
        // before it asks here.
        case CURLE_WRITE_ERROR:
            return true;
        default:
            return false;
    }
}

// curl keeps the pointer to the list, not a copy, so the list must live until the transfer has
// ended. The text of a line is copied when it is added.
struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

}  // namespace

// Blocks until the transfer ends. An Error means that no usable answer came; a 404 or 500 is a
// Response like a 200. The checks for URL, scheme, credentials and headers come first, so a
// refused request opens no connection.
Outcome Client::send(const Request& request) const {
    const Impl& impl = *m_impl;
    if (!curl_ready()) return Error{ErrorKind::Other, "libcurl could not be initialised"};

    CurlUrl url;
    if (url.handle == nullptr) return Error{ErrorKind::Other, "out of memory"};
    if (curl_url_set(url.handle, CURLUPART_URL, request.url.c_str(), 0) != CURLUE_OK) {
        return Error{ErrorKind::Other, "Invalid URL: " + redact_url(request.url)};
    }
    std::string scheme = url.get(CURLUPART_SCHEME).value_or("");
    std::string host = url.get(CURLUPART_HOST).value_or("");
    if (scheme != "http" && scheme != "https") {
        return Error{ErrorKind::Refused, "Unsupported URL scheme: " + scheme};
    }
    // A user part in the URL counts as credentials, because curl would send it as such.
    bool url_has_user = url.get(CURLUPART_USER).has_value();
    if ((request.credentials || url_has_user) && scheme == "http" && !is_loopback_host(host)) {
        return Error{ErrorKind::Refused, "Refusing to send credentials over plain HTTP to " + host};
    }
    // A colon in a name would move the point where the value begins, so it is refused along with
    // line breaks and an empty name.
    for (const Header& h : request.headers) {
        if (has_line_break(h.name) || has_line_break(h.value) || h.name.empty() ||
            h.name.find(':') != std::string::npos) {
            return Error{ErrorKind::Refused, "Invalid request header"};
        }
    }

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return Error{ErrorKind::Other, "could not create a request handle"};
    CURL* h = curl.get();

    Transfer transfer;
    transfer.stop = request.stop;
    transfer.max_body = request.max_body_bytes;
    transfer.keep_body = request.keep_body;
    // Borrowed: the request keeps the sink alive for the length of this call.
    transfer.sink = request.body_sink.get();
    std::array<char, CURL_ERROR_SIZE> error_text{};

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    if (impl.share != nullptr) curl_easy_setopt(h, CURLOPT_SHARE, impl.share);
    // Keeps curl from using signals for its time-outs, which does not work in a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text.data());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // curl copies text options, so a temporary will do. The body further down is the exception.
    curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
    auto timeout = request.timeout.value_or(kDefaultTimeout);
    // Limits the whole transfer, redirects and body included, so a large download needs a time-out
    // of its own. To curl, 0 means no limit.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    // curl unpacks the body itself, so max_body and the sink count unpacked bytes.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, std::string(kAcceptEncoding).c_str());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Credentials stay with the first host, port and scheme when a redirect leads elsewhere.
    curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, 90L);
    // The pool is shared by every job; keep enough idle connections for the concurrency limits.
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 32L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (impl.ca_file) {
        // Takes the place of curl's default bundle, both for the target and for a proxy that is
        // reached over TLS.
        curl_easy_setopt(h, CURLOPT_CAINFO, impl.ca_file->c_str());
        curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, impl.ca_file->c_str());
    }

    if (is_loopback_host(host)) {
        // A loopback target is on this machine: a proxy would carry the request, and the plain-HTTP
        // credentials that only loopback may receive, off it. An empty proxy also disables the
        // environment's.
        curl_easy_setopt(h, CURLOPT_PROXY, "");
    } else if (impl.proxy) {
        curl_easy_setopt(h, CURLOPT_PROXY, impl.proxy->c_str());
        // A configured proxy replaces the environment's, NO_PROXY included.
        curl_easy_setopt(h, CURLOPT_NOPROXY, "");
        if (impl.proxy_username) {
            // Name and password are passed apart from the proxy URL, so characters such as : or @
            // in them need no escaping.
            curl_easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
            curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, impl.proxy_username->c_str());
            curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, impl.proxy_password.c_str());
        }
    } else if (auto env_proxy = upper_case_http_proxy(scheme)) {
        curl_easy_setopt(h, CURLOPT_PROXY, env_proxy->c_str());
    }

    if (request.credentials) {
        // With Basic as the sole method, curl sends the credentials in the first request and does
        // not wait for a 401.
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(h, CURLOPT_USERNAME, request.credentials->username.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, request.credentials->password.c_str());
    }

    HeaderList headers;
    bool has_accept = false;
    bool has_content_type = false;
    for (const Header& hd : request.headers) {
        if (text::iequals_ascii(hd.name, "Accept")) has_accept = true;
        if (text::iequals_ascii(hd.name, "Content-Type")) has_content_type = true;
        // "Name;" is curl's way to send a header with an empty value.
        headers.add(hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value);
    }
    // Suppress curl's own defaults: only the headers listed above go out.
    headers.add("Expect:");
    // A name with nothing after the colon removes curl's own header. Otherwise curl would add
    // Accept for any type, and a form Content-Type to a request with a body.
    if (!has_accept) headers.add("Accept:");
    if (!has_content_type) headers.add("Content-Type:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);

    // POST, PUT and PATCH set a body even when it is empty, so a length of 0 is sent. DELETE gets
    // one only when there is something to send, and a body given with GET or HEAD is left out
    // below.
    bool with_body = !request.body.empty() || request.method == Method::Post || request.method == Method::Put ||
                     request.method == Method::Patch;
    switch (request.method) {
        case Method::Get:
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
            break;
        case Method::Head:
            // Tells curl that no body follows; with just the method word changed it would wait for
            // the announced length.
            curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
            break;
        case Method::Post:
            curl_easy_setopt(h, CURLOPT_POST, 1L);
            break;
        case Method::Put:
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
            break;
        case Method::Patch:
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PATCH");
            break;
        case Method::Delete:
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE");
            break;
    }
    // A pooled connection that dies before any answer makes curl send the request again on a new
    // one. That is harmless for a look-up but starts a second process for a POST: requests that
    // are not idempotent always get a connection of their own, so a lost answer is an error.
    if (request.method == Method::Post || request.method == Method::Patch) {
        // Only taking a connection from the pool is ruled out: this one may still join the pool
        // afterwards and serve later look-ups.
        curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    }
    if (with_body && request.method != Method::Get && request.method != Method::Head) {
        // The size is given explicitly, so a body with zero bytes inside goes out whole. curl does
        // not copy the body, so it must stay unchanged until the transfer has ended.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }

    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    // A token that cannot be stopped needs no callback, and curl's progress calls stay off.
    if (request.stop.stop_possible()) {
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    }

    CURLcode rc = curl_easy_perform(h);
    // The flags are read before rc: the callbacks behind them made curl fail with a mere write
    // error, which would otherwise end below as a Response with body_error and hide the real
    // reason.
    if (transfer.too_large) return Error{ErrorKind::TooLarge, too_large_message(request.max_body_bytes)};
    if (transfer.sink_failed) return Error{ErrorKind::Storage, transfer.sink->failure()};
    if (transfer.out_of_memory) {
        const std::size_t held = transfer.response.body.size();
        // Assigning a new string gives the memory back, which clear would not do, so there is room
        // to build the message.
        transfer.response.body = std::string();
        return Error{ErrorKind::OutOfMemory,
                     "Not enough memory to receive the answer (" + std::to_string(held) + " bytes so far)"};
    }
    if (rc != CURLE_OK) {
        // The buffer holds the more exact text but can stay empty; curl's general text for the
        // code then takes its place.
        std::string message = error_text[0] != '\0' ? std::string(error_text.data()) : curl_easy_strerror(rc);
        if (rc == CURLE_ABORTED_BY_CALLBACK) message = "Request cancelled";
        long received = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &received);
        // The response itself arrived; only its body is lost. A time-out or cancel stays an error.
        if (transfer.final_headers_done && received != 0 && is_body_read_failure(rc)) {
            transfer.response.status = received;
            // A partial body is dropped, so the caller must look at body_error to tell this from
            // an answer that was empty. Bytes already given to a sink stay there.
            transfer.response.body.clear();
            transfer.response.body_error = "Response body could not be read: " + message;
            return std::move(transfer.response);
        }
        return Error{classify(rc), std::move(message)};
    }
    long status = 0;
    // After redirects this is the status of the last response, the one whose headers on_header
    // kept.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    transfer.response.status = status;
    // A member of a local object is not moved by itself on return; without the move the whole body
    // would be copied.
    return std::move(transfer.response);
}

}  // namespace tolvane::http
