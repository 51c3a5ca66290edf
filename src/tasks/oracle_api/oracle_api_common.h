#pragma once
// What every request to Oracle's Functional Setup Manager REST service shares: resource URLs,
// headers, time-outs, status texts, transport error classes, Oracle's error bodies, the loosely
// typed JSON members of process records, and the text helpers around them. The client keeps no
// state between calls: every operation is a synchronous function run on a job thread.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/client.h"
#include "project/records/records.h"
#include "settings/connection_credentials.h"
#include "tasks/runtime/runtime.h"
#include "util/json_writer.h"
#include "util/result.h"

namespace tolvane::oracle {

inline constexpr std::string_view kLogTarget = "tolvane_setup::tasks::oracle_api";
inline constexpr std::string_view kResourceRoot = "fscmRestApi/resources/latest/";
inline constexpr std::string_view kResourceItemType = "application/vnd.oracle.adf.resourceitem+json";

using Millis = std::chrono::milliseconds;

// Per-request time-outs. The defaults are the production values; tests shrink them. The error
// texts keep naming the production values ("Connection timed out (60s)").
struct OracleTimeouts {
    Millis standard{30'000};        // features, look-ups, polls, status checks, the import log
    Millis create{60'000};          // starting a task or offering export
    Millis download{60'000};        // package downloads and import reports
    Millis import_create{120'000};  // posting an upload ZIP
};

// What a job hands to every operation besides its inputs.
struct CallOptions {
    OracleTimeouts timeouts;
    // The waits of a task export (2 s before the child resource, 10 s between polls). Real time
    // when empty.
    std::shared_ptr<tasks::Sleeper> sleeper;
    // Raised when the job is dropped: ends the current transfer or wait.
    std::stop_token stop;
};

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// --- URL helpers ---------------------------------------------------------------------------

// base + path, then "?" and key=value pairs joined by "&" when there are pairs; every space of a
// value becomes "%20" and nothing else is escaped (the features filter keeps its apostrophes).
std::string build_url_with_query(std::string_view base, std::string_view path, const QueryPairs& pairs);

// A code or ProcessId as one path segment or one query value: every byte other than an ASCII
// letter, digit, "-" or "_" becomes "%" and two upper-case hex digits.
std::string encode_code(std::string_view code);

// application/x-www-form-urlencoded serialization of one key or value: ASCII letters, digits and
// "*-._" stay, a space becomes "+", every other byte "%XX" (upper-case hex).
std::string form_urlencode(std::string_view text);

// base_url + "fscmRestApi/resources/latest/" + path.
std::string resource_url(const ConnectionCredentials& credentials, std::string_view path);

// The first label of a URL's host ("https://acme-test.fa.ocs.example.com/" -> "acme-test"); case
// kept, no trimming.
std::string env_short_name(std::string_view url);

// True when both URLs parse and name the same scheme, host (ASCII case ignored) and port (the
// scheme's default when none is written).
bool same_origin(std::string_view a, std::string_view b);
// The host of a URL as written, or the URL itself when it does not parse.
std::string host_of(std::string_view url);

// --- status and transport texts -------------------------------------------------------------

// The standard reason phrase of a status code, or none.
std::optional<std::string_view> reason_phrase(long code);
// "404 Not Found"; "599 <unknown status code>" for a code without a standard phrase.
std::string status_with_reason(long code);
inline bool is_success(long code) { return code >= 200 && code <= 299; }

bool is_timeout(const http::Error& error);
bool is_connect_failure(const http::Error& error);

// --- bodies and Oracle's JSON ---------------------------------------------------------------

// The body decoded as UTF-8, every invalid sequence replaced by U+FFFD.
std::string body_text(const http::Response& response);

// Oracle's message in an error answer: rest_error_message of the body, or, when the body broke
// off, why it could not be read.
std::string error_answer_message(const http::Response& response);

// The longest prefix of valid UTF-8 `text` of at most `max_bytes` bytes that ends on a character
// boundary.
std::string cut_text(std::string_view text, std::size_t max_bytes);

// Parses one whole JSON document; the error is the JSON reader's positioned description.
Result<nlohmann::json, std::string> parse_json(std::string_view text);
// The same, with an unreadable document giving null.
nlohmann::json parse_json_or_null(std::string_view text);

// Oracle's message in an error body: top-level "title", else "detail", else the first element of
// "o:errorDetails" ("detail" when present, else "title"); the body itself otherwise.
std::string rest_error_message(std::string_view body);

// ProcessId and like members: an integer in the signed 64-bit range, or a string of an optional
// sign and decimal digits; none for everything else.
std::optional<std::int64_t> json_as_i64(const nlohmann::json& value);

// ProcessCompletedFlag and like members: a boolean, a non-zero integer, or one of the strings
// "y", "yes", "true", "completed" in any letter case.
bool json_as_flag(const nlohmann::json& value);

// The member `key` of an object, or null when the value is not an object or lacks it.
const nlohmann::json* json_member(const nlohmann::json& value, std::string_view key);

// The ProcessId of the first element of the array member `member` of a create answer, read with
// json_as_i64; none when missing, unreadable or 0.
std::optional<std::int64_t> first_process_id(const nlohmann::json& root, std::string_view member);

// Opens the object of a body that starts a process, with "FunctionalAreaCode" first when given.
void begin_process_body(json::Writer& w, const std::optional<std::string>& functional_area_code);

// The body that starts a setup task process: "FunctionalAreaCode" when given, then `process` as
// a one-item list {["FileContent",] "TaskCode"}, then "TaskCode".
std::string task_process_body(std::string_view process, const std::string& task_code,
                              const std::optional<std::string>& functional_area_code = std::nullopt,
                              std::optional<std::string_view> file_content = std::nullopt);

// The JSON of a look-up's answer (null when it is not JSON), or the look-up's failure: "{what}
// fetch failed: {reason}" when no answer came or its body broke off, "HTTP {status} fetching
// {what_lower} for {task_code}" for a status outside 2xx.
Result<nlohmann::json, std::string> lookup_answer_json(const http::Outcome& outcome, std::string_view what,
                                                       std::string_view what_lower, std::string_view task_code);

// The error of a create request that got no answer: `timeout_text` for a time-out,
// "Cannot reach server: {}" for a failed connection, else the client's own description.
std::string create_transport_error(const http::Error& error, std::string_view timeout_text);

// --- Base64 (RFC 4648 standard alphabet, "=" padding) ---------------------------------------

std::string base64_encode(std::span<const std::uint8_t> bytes);
// Strict: length a multiple of 4, padding only at the end, no white space or line breaks, unused
// bits zero. The error describes the first fault.
Result<ByteString, std::string> base64_decode(std::string_view text);
// A decoding failure as "Base64 decode error: {}"; decoded bytes pass through.
Result<ByteString, std::string> map_base64_error(Result<ByteString, std::string> decoded);

// --- requests -------------------------------------------------------------------------------

struct RequestShape {
    http::Method method = http::Method::Get;
    std::string url;
    bool accept_json = false;    // "Accept: application/json"
    bool resource_item = false;  // "Content-Type: application/vnd.oracle.adf.resourceitem+json"
    const std::optional<std::string>* language = nullptr;  // "Accept-Language" when set
    Millis timeout{30'000};
    std::string body;
    std::uint64_t max_body = http::kDefaultMaxBody;  // what the operation can use of an answer
    std::shared_ptr<http::BodySink> sink;            // where a 2xx body goes instead of memory
};

// Bounds of the answers that are not small JSON records: a package (raw or as Base64 text) can
// be no larger than the ZIP reader accepts, with room for its headers and the Base64 growth; an
// import log or report is text read whole.
inline constexpr std::uint64_t kMaxPackageAnswer = ((2ull << 30) + (64ull << 20)) / 3 * 4 + 4;
inline constexpr std::uint64_t kMaxLogAnswer = 64ull << 20;

// The request with Basic credentials and the headers in Oracle's order: Accept, Content-Type,
// REST-Framework-Version "2", Accept-Language.
http::Request make_request(const ConnectionCredentials& credentials, RequestShape shape, std::stop_token stop);

// Sends through the shared client.
http::Outcome send_request(const http::Client& client, const ConnectionCredentials& credentials, RequestShape shape,
                           std::stop_token stop);

// How often an idempotent GET is sent before its last failure stands, and the back-off before the
// second attempt (doubled after each, with up to half of it added at random).
inline constexpr int kIdempotentAttempts = 3;
inline constexpr Millis kRetryBackoff{1'000};

// True for a failure that may pass by itself: a time-out, a failed or dropped connection, a body
// that broke off, or a 5xx answer.
bool is_transient(const http::Outcome& outcome);

// Sends a GET that Oracle can answer any number of times (a status poll, a download), again after
// a transient failure, waiting through `options.sleeper`; the last outcome otherwise. Never used
// for a request that creates or changes anything.
http::Outcome send_idempotent(const http::Client& client, const ConnectionCredentials& credentials,
                              const RequestShape& shape, const CallOptions& options);

}  // namespace tolvane::oracle
