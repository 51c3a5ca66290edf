/*
 * Builds, sends and interprets the HTTP exchanges that the Oracle operations have in common. A
 * RequestShape becomes an http::Request in make_request and goes out through send_request;
 * send_idempotent wraps that in a bounded retry loop which is_transient steers. On the way back,
 * error_answer_message and lookup_answer_json pass the bytes through body_text before parsing, and
 * the JSON readers then pick single values or messages out of the tree. Failures come back as
 * return values, and nothing persists between calls except the per-thread random generator behind
 * the retry pauses.
 */
#include "tasks/oracle_api/oracle_api_common.h"

#include "util/base64.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <array>
#include <charconv>
#include <limits>
#include <random>

#include "logger/logger.h"

#include "util/json_reader.h"
#include "util/json_writer.h"
#include "util/utf8.h"
#include "util/text.h"

namespace tolvane::oracle {

namespace {

// The ranges are spelled out because std::isalnum depends on the locale. A byte from 0x80 up is
// never a letter here, so percent_encode escapes each byte of a UTF-8 sequence.
bool is_ascii_alnum(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

constexpr char kHex[] = "0123456789ABCDEF";

// The byte must be unsigned: a negative char would give a negative index into kHex. For 0xE9 the
// high half is 14 and the low half 9, which appends "%E9".
void append_percent(std::string& out, unsigned char c) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
}

// `text` with every byte percent-encoded but ASCII letters, digits and `kept`; a space becomes "+"
// where `space_as_plus`.
std::string percent_encode(std::string_view text, std::string_view kept, bool space_as_plus) {
    std::string out;
    // This is the size when nothing is escaped. Each escaped byte takes three characters, so the
    // string may still grow.
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        // "%" is in neither of the kept sets used below, so text that is already encoded gets
        // encoded again: "%20" becomes "%2520". Pass raw text only.
        if (is_ascii_alnum(c) || kept.find(ch) != std::string_view::npos)
            out += ch;
        else if (space_as_plus && c == ' ')
            out += '+';
        else
            append_percent(out, c);
    }
    return out;
}

// The result is a view into the caller's characters and must not outlive them.
std::string_view strip_scheme_prefixes(std::string_view url) {
    while (url.starts_with("https://")) url.remove_prefix(8);
    while (url.starts_with("http://")) url.remove_prefix(7);
    return url;
}

// Owns one libcurl URL handle for the length of a scope. Copying is deleted because two owners
// would each clean up the same handle. The handle is null when libcurl could not allocate it, so
// callers test it before use.
struct CurlUrlHandle {
    CURLU* handle = curl_url();
    ~CurlUrlHandle() { curl_url_cleanup(handle); }
    CurlUrlHandle() = default;
    CurlUrlHandle(const CurlUrlHandle&) = delete;
    CurlUrlHandle& operator=(const CurlUrlHandle&) = delete;
    std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
        char* value = nullptr;
        // libcurl reports a part that the URL lacks as an error code, which becomes an empty
        // optional here.
        if (curl_url_get(handle, part, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
        std::string out(value);
        // libcurl allocated the string, so it has to be given back with curl_free, after the copy
        // is made.
        curl_free(value);
        return out;
    }
};

struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
};

std::optional<Origin> origin_of(std::string_view url) {
    CurlUrlHandle u;
    if (u.handle == nullptr) return std::nullopt;
    std::string text(url);
    // The copy in `text` supplies the terminating zero that a string_view does not promise. With
    // flags 0 libcurl refuses a URL without a scheme, so "host/path" has no origin.
    if (curl_url_set(u.handle, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto scheme = u.get(CURLUPART_SCHEME);
    auto host = u.get(CURLUPART_HOST);
    auto port = u.get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return std::nullopt;
    return Origin{text::to_lower_ascii(*scheme), text::to_lower_ascii(*host), *port};
}

}  // namespace

// --- URL helpers ---------------------------------------------------------------------------

std::string build_url_with_query(std::string_view base, std::string_view path, const QueryPairs& pairs) {
    std::string url(base);
    url += path;
    // Without pairs the URL ends at the path, with no dangling "?".
    if (pairs.empty()) return url;
    url += '?';
    bool first = true;
    for (const auto& [key, value] : pairs) {
        if (!first) url += '&';
        first = false;
        // Keys go in untouched and values change only in their spaces, so a value that contains
        // "&" or "#" must be encoded by the caller first. The pairs q = "a b" and limit = "5" give
        // "?q=a%20b&limit=5".
        url += key;
        url += '=';
        for (char c : value) {
            if (c == ' ')
                url += "%20";
            else
                url += c;
        }
    }
    return url;
}

// "/" and "." are escaped too, so a code cannot split or shorten the path it is put in: "A/B.1"
// becomes "A%2FB%2E1".
std::string encode_code(std::string_view code) { return percent_encode(code, "-_", false); }

// A literal "+" becomes "%2B", which keeps it apart from the "+" that stands for a space.
std::string form_urlencode(std::string_view text) { return percent_encode(text, "*-._", true); }

// No slash is inserted between the parts, and kResourceRoot does not start with one, so base_url
// has to end in "/".
std::string resource_url(const ConnectionCredentials& credentials, std::string_view path) {
    std::string url = credentials.base_url;
    url += kResourceRoot;
    url += path;
    return url;
}

std::string env_short_name(std::string_view url) {
    std::string_view host = strip_scheme_prefixes(url);
    host = host.substr(0, host.find_first_of(":/"));
    return std::string(host.substr(0, host.find('.')));
}

// A URL that does not parse has no origin, so two such texts are not the same origin even when
// they are identical.
bool same_origin(std::string_view a, std::string_view b) {
    auto oa = origin_of(a);
    auto ob = origin_of(b);
    return oa && ob && oa->scheme == ob->scheme && oa->host == ob->host && oa->port == ob->port;
}

std::string host_of(std::string_view url) {
    CurlUrlHandle u;
    std::string text(url);
    if (u.handle != nullptr && curl_url_set(u.handle, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
        if (auto host = u.get(CURLUPART_HOST)) return *host;
    }
    // Reached when there is no handle, the text does not parse or it has no host. The text goes
    // through redact_url, as the URLs in the retry log do.
    return http::redact_url(url);
}

// --- status and transport texts -------------------------------------------------------------

std::optional<std::string_view> reason_phrase(long code) {
    // The phrases are string literals, so the returned views stay valid for the whole run. An
    // unlisted code gives none, and status_with_reason then supplies its own placeholder.
    switch (code) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 103:
            return "Early Hints";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non-Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 425:
            return "Too Early";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return std::nullopt;
    }
}

std::string status_with_reason(long code) {
    std::string out = std::to_string(code);
    out += ' ';
    auto phrase = reason_phrase(code);
    out += phrase ? *phrase : std::string_view("<unknown status code>");
    return out;
}

bool is_timeout(const http::Error& error) { return error.kind == http::ErrorKind::Timeout; }
bool is_connect_failure(const http::Error& error) { return error.kind == http::ErrorKind::Connect; }

// --- bodies and Oracle's JSON ---------------------------------------------------------------

std::string body_text(const http::Response& response) { return utf8::decode_lossy(response.body); }

std::string error_answer_message(const http::Response& response) {
    // A body that broke off is not handed to rest_error_message, which would fail to parse the
    // fragment and return it as if it were Oracle's message.
    if (response.body_error) return *response.body_error;
    return rest_error_message(body_text(response));
}

std::string cut_text(std::string_view text, std::size_t max_bytes) {
    return std::string(utf8::truncate_bytes(text, max_bytes));
}

Result<nlohmann::json, std::string> parse_json(std::string_view text) {
    // Our reader checks the syntax and words the error with its position; the generic tree is
    // then built from a document already known to be valid.
    json::Reader reader(text, json::InputKind::Text);
    // skip_value accepts one value and end_document refuses anything after it, so "{} x" is an
    // error although it starts with a valid object.
    if (!reader.skip_value() || !reader.end_document()) return unexpected(reader.take_error().text());
    // The last two arguments mean no callback and no exceptions. A failed parse yields a discarded
    // value instead, which the next check turns into an error.
    auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return unexpected(std::string("invalid JSON document"));
    return value;
}

nlohmann::json parse_json_or_null(std::string_view text) {
    auto parsed = parse_json(text);
    // A literal null document and unreadable text look the same to the caller. json_member gives
    // no member for null, so look-ups on the result need no check first.
    return parsed ? std::move(parsed).value() : nlohmann::json();
}

// The pointer leads into `value` and is good only while that tree lives unchanged. Accepting a
// value of any type lets callers pass array elements without testing them first.
const nlohmann::json* json_member(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(std::string(key));
    return it == value.end() ? nullptr : &*it;
}

std::string rest_error_message(std::string_view body) {
    auto parsed = parse_json(body);
    if (!parsed) return std::string(body);
    const nlohmann::json& root = *parsed;
    // A "title" that is present but not a string is passed over, and the search goes on to
    // "detail".
    if (const auto* title = json_member(root, "title"); title && title->is_string()) return title->get<std::string>();
    if (const auto* detail = json_member(root, "detail"); detail && detail->is_string())
        return detail->get<std::string>();
    // The emptiness test must come before the index below, because reading element 0 of an empty
    // const array is undefined.
    if (const auto* details = json_member(root, "o:errorDetails");
        details && details->is_array() && !details->empty()) {
        const nlohmann::json& first = (*details)[0];
        const nlohmann::json* taken = json_member(first, "detail");
        // "title" stands in only when "detail" is absent. A "detail" of another type is not
        // replaced by it, and the whole body is returned instead.
        if (taken == nullptr) taken = json_member(first, "title");
        if (taken != nullptr && taken->is_string()) return taken->get<std::string>();
    }
    return std::string(body);
}

std::optional<std::int64_t> json_as_i64(const nlohmann::json& value) {
    // is_number_integer is also true for unsigned values, so they are excluded here and get a
    // range check of their own. The parser stores non-negative integers as unsigned.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        // The conversion below would turn a larger value negative: 9223372036854775808, one above
        // the maximum, gives none.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    // Floating-point numbers, booleans, null, arrays and objects end here.
    if (!value.is_string()) return std::nullopt;
    const std::string& s = value.get_ref<const std::string&>();
    std::string_view digits = s;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // Catches the empty string and a lone sign, which would otherwise read as 0.
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // Accumulate towards the negative side, which holds one more value than the positive one.
    std::int64_t n = 0;
    for (char c : digits) {
        int d = c - '0';
        // Tests before multiplying, since signed overflow is undefined. Division rounds towards
        // zero, so the bound is exact. With n = -922337203685477580, digit 8 gives a bound equal
        // to n and reaches the minimum; digit 9 gives -922337203685477579, n lies below it, and
        // the result is none.
        if (n < (std::numeric_limits<std::int64_t>::min() + d) / 10) return std::nullopt;
        n = n * 10 - d;
    }
    if (negative) return n;
    // The minimum has no positive counterpart, so "9223372036854775808" without a minus is out of
    // range, while "-9223372036854775808" was returned above.
    if (n == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    return -n;
}

bool json_as_flag(const nlohmann::json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        // Values above the signed 64-bit maximum count as false, the same limit that json_as_i64
        // sets.
        return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) && u != 0;
    }
    if (value.is_number_integer()) return value.get<std::int64_t>() != 0;
    if (value.is_string()) {
        // ASCII lower-casing decides these four words exactly as full Unicode lower-casing does:
        // the only non-ASCII letter that lower-cases into ASCII is the Kelvin sign (to "k"),
        // which none of them holds.
        std::string lower = text::to_lower_ascii(value.get<std::string>());
        return lower == "y" || lower == "yes" || lower == "true" || lower == "completed";
    }
    // Null, floating-point numbers, arrays and objects are false, so 1.0 does not count as set
    // although 1 does.
    return false;
}

// --- Base64 ---------------------------------------------------------------------------------

std::string base64_encode(std::span<const std::uint8_t> bytes) { return base64::encode(bytes); }

Result<ByteString, std::string> base64_decode(std::string_view text) { return base64::decode_bytes(text); }

Result<ByteString, std::string> map_base64_error(Result<ByteString, std::string> decoded) {
    if (!decoded) return unexpected("Base64 decode error: " + decoded.error());
    return decoded;
}

// --- requests -------------------------------------------------------------------------------

http::Request make_request(const ConnectionCredentials& credentials, RequestShape shape, std::stop_token stop) {
    // The shape is taken by value so that its URL, body and sink can be moved out. Its language is
    // only a borrowed pointer, and the optional behind it must still exist when this runs.
    http::Request request;
    request.method = shape.method;
    request.url = std::move(shape.url);
    if (shape.accept_json) request.headers.push_back({"Accept", "application/json"});
    if (shape.resource_item) request.headers.push_back({"Content-Type", std::string(kResourceItemType)});
    request.headers.push_back({"REST-Framework-Version", "2"});
    // An empty language is no language: the header would carry nothing.
    if (shape.language != nullptr && shape.language->has_value() && !(*shape.language)->empty())
        request.headers.push_back({"Accept-Language", **shape.language});
    request.body = std::move(shape.body);
    request.credentials = http::BasicCredentials{credentials.username, credentials.password};
    request.timeout = shape.timeout;
    request.stop = std::move(stop);
    request.max_body_bytes = shape.max_body;
    request.body_sink = std::move(shape.sink);
    return request;
}

http::Outcome send_request(const http::Client& client, const ConnectionCredentials& credentials, RequestShape shape,
                           std::stop_token stop) {
    return client.send(make_request(credentials, std::move(shape), std::move(stop)));
}

bool is_transient(const http::Outcome& outcome) {
    if (!outcome) {
        switch (outcome.error().kind) {
            case http::ErrorKind::Timeout:
            case http::ErrorKind::Connect:
            case http::ErrorKind::Other:
                return true;  // a connection dropped, reset or answered nothing
            default:
                return false;
        }
    }
    const http::Response& response = outcome.response();
    // A body that broke off matters only under a 2xx status, since any other status already
    // decides the result. So 503 is transient, 200 with a cut body is transient, and 404 with a
    // cut body is final.
    return response.status >= 500 || (response.body_error && is_success(response.status));
}

http::Outcome send_idempotent(const http::Client& client, const ConnectionCredentials& credentials,
                              const RequestShape& shape, const CallOptions& options) {
    // One generator per thread, seeded once, because the engine is not synchronised and jobs run
    // on several threads. The random part keeps jobs that failed together from retrying in step.
    thread_local std::minstd_rand jitter{std::random_device{}()};
    Millis backoff = kRetryBackoff;
    for (int attempt = 1;; ++attempt) {
        // The shape is copied for each attempt because send_request consumes its argument. The
        // copies share one sink pointer, so every attempt hands the client the same BodySink
        // object.
        http::Outcome outcome = send_request(client, credentials, shape, options.stop);
        // The loop has no condition of its own: this return and the one after the wait are its
        // only ways out. A raised stop token returns the outcome at hand, even a transient one.
        if (attempt >= kIdempotentAttempts || !is_transient(outcome) || options.stop.stop_requested()) return outcome;
        // The first pause is 1000 to 1500 ms and the second 2000 to 3000 ms, so three attempts
        // wait at most 4.5 s in all, besides the time of the requests.
        Millis pause = backoff + Millis(std::uniform_int_distribution<long long>(0, backoff.count() / 2)(jitter));
        LOG_WARN(kLogTarget, "GET {}: {} \u2014 trying again in {} ms (attempt {} of {})", http::redact_url(shape.url),
                 outcome ? (outcome.response().body_error ? *outcome.response().body_error
                                                          : "HTTP " + status_with_reason(outcome.response().status))
                         : outcome.error().message,
                 pause.count(), attempt + 1, kIdempotentAttempts);
        bool waited = options.sleeper ? options.sleeper->sleep_for(pause, options.stop)
                                      : tasks::RealSleeper().sleep_for(pause, options.stop);
        // A wait that was cut short sends nothing more; the caller gets the last failure.
        if (!waited) return outcome;
        backoff *= 2;
    }
}

std::optional<std::int64_t> first_process_id(const nlohmann::json& root, std::string_view member) {
    const auto* process = json_member(root, member);
    // A create answer without a started process may hold no list or an empty one. Both are ruled
    // out before element 0 is read.
    if (process == nullptr || !process->is_array() || process->empty()) return std::nullopt;
    const auto* pid = json_member((*process)[0], "ProcessId");
    if (pid == nullptr) return std::nullopt;
    auto value = json_as_i64(*pid);
    if (!value || *value == 0) return std::nullopt;
    return value;
}

Result<nlohmann::json, std::string> lookup_answer_json(const http::Outcome& outcome, std::string_view what,
                                                       std::string_view what_lower, std::string_view task_code) {
    if (!outcome) return unexpected(fmt::format("{} fetch failed: {}", what, outcome.error().message));
    const http::Response& response = outcome.response();
    if (!is_success(response.status))
        return unexpected(fmt::format("HTTP {} fetching {} for {}", response.status, what_lower, task_code));
    // The status is tested first, so a 500 whose body broke off is reported as HTTP 500 rather
    // than as a broken body.
    if (response.body_error) return unexpected(fmt::format("{} fetch failed: {}", what, *response.body_error));
    // A 2xx answer that is not JSON counts as success with a null value, so the caller must expect
    // null here.
    return parse_json_or_null(body_text(response));
}

void begin_process_body(json::Writer& w, const std::optional<std::string>& functional_area_code) {
    // The object is left open for more members, and the caller has to close it with end_object.
    w.begin_object();
    if (functional_area_code) {
        w.key("FunctionalAreaCode");
        w.value(*functional_area_code);
    }
}

std::string task_process_body(std::string_view process, const std::string& task_code,
                              const std::optional<std::string>& functional_area_code,
                              std::optional<std::string_view> file_content) {
    json::Writer w;
    // File content can be large, so its size is reserved up front to avoid repeated growth. The
    // task code is written twice, and 128 bytes allow for names and punctuation.
    w.reserve((file_content ? file_content->size() : 0) + task_code.size() * 2 + 128);
    begin_process_body(w, functional_area_code);
    w.key(process);
    w.begin_array();
    w.begin_object();
    // Content that is given but empty still writes the member; only an absent optional leaves it
    // out.
    if (file_content) {
        w.key("FileContent");
        w.value(*file_content);
    }
    w.key("TaskCode");
    w.value(task_code);
    w.end_object();
    w.end_array();
    // This second "TaskCode" belongs to the outer object, as the list is closed by now. For
    // process "P", task "T1" and area "F" the body is
    // {"FunctionalAreaCode":"F","P":[{"TaskCode":"T1"}],"TaskCode":"T1"}.
    w.key("TaskCode");
    w.value(task_code);
    w.end_object();
    return w.take();
}

std::string create_transport_error(const http::Error& error, std::string_view timeout_text) {
    // The caller words the time-out because create requests run under different limits, 60 s for a
    // task and 120 s for an upload by default, and the error does not tell them apart here.
    if (is_timeout(error)) return std::string(timeout_text);
    if (is_connect_failure(error)) return "Cannot reach server: " + error.message;
    return error.message;
}

}  // namespace tolvane::oracle
