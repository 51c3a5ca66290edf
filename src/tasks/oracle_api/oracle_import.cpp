/*
 * Starts a task's CSV import over REST and follows it to its results. post_task_import uploads the
 * zip as base64 inside a JSON body and returns a process id; the caller passes that id, with the
 * task code, to the status check and then to the calls that read the status code, log and reports.
 * Nothing is kept here between calls. The POST and the completion check go through send_request,
 * the result reads through send_idempotent. Logs are turned from markup into plain text, and
 * reports are unwrapped from whichever form the body arrives in.
 */
#include "tasks/oracle_api/oracle_import.h"
#include "util/text.h"

#include <fmt/format.h>

#include <algorithm>

#include "logger/logger.h"
#include "project/transco/csv_dialect.h"
#include "util/utf8.h"

namespace tolvane::oracle {

namespace {

// The process id appears twice, once for the process and once for its result. With codes that
// encoding leaves unchanged, T1 and 42 give
// setupTaskCSVImports/T1/child/SetupTaskCSVImportProcess/42/child/SetupTaskCSVImportProcessResult/42.
// Callers append a query or an enclosure name to this path.
std::string result_path(const std::string& task_code, std::int64_t process_id) {
    std::string pid = encode_code(std::to_string(process_id));
    return "setupTaskCSVImports/" + encode_code(task_code) + "/child/SetupTaskCSVImportProcess/" + pid +
           "/child/SetupTaskCSVImportProcessResult/" + pid;
}

// Builds a GET with no body and no language. The body limit is the default unless the caller
// passes another, as the log and report downloads do.
RequestShape plain_get(std::string url, Millis timeout, std::uint64_t max_body = http::kDefaultMaxBody) {
    RequestShape shape{http::Method::Get, std::move(url), false, false, nullptr, timeout, {}};
    shape.max_body = max_body;
    return shape;
}

bool has_file_signature(std::span<const std::uint8_t> bytes) {
    // std::equal reads four bytes from the start of the input without checking its length, so
    // shorter input must be turned away first.
    if (bytes.size() < 4) return false;
    static constexpr std::uint8_t kZip[] = {0x50, 0x4B, 0x03, 0x04};
    static constexpr std::uint8_t kOle2[] = {0xD0, 0xCF, 0x11, 0xE0};
    return std::equal(kZip, kZip + 4, bytes.begin()) || std::equal(kOle2, kOle2 + 4, bytes.begin());
}

// Drops leading blanks only: trim finds where the text starts, and the result runs from there to
// the original end, so two blanks, ab and one blank become ab and one blank. The pointer
// difference relies on trim returning a view into the same buffer. A wholly blank text returns
// early, before that subtraction.
std::string_view trim_start(std::string_view text) {
    std::string_view both = text::trim(text);
    if (both.empty()) return both;
    return text.substr(static_cast<std::size_t>(both.data() - text.data()));
}

// Makes one pass from left to right and does not look again at what it has written. Four newlines
// with three replaced by two therefore leave three, which is why the newline squeeze in
// oracle_markup_to_text calls it in a loop.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // An empty search text would match at the same position forever.
    if (from.empty()) return;
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (;;) {
        std::size_t hit = text.find(from, pos);
        if (hit == std::string::npos) break;
        out.append(text, pos, hit - pos);
        out.append(to);
        pos = hit + from.size();
    }
    out.append(text, pos, std::string::npos);
    text = std::move(out);
}

// The up to four characters after "\u" read as hexadecimal: an optional "+", then hex digits only.
std::optional<std::uint32_t> read_hex(const std::u32string& taken) {
    std::size_t i = 0;
    if (!taken.empty() && taken[0] == U'+') i = 1;
    // Covers both an empty input and a lone plus sign, neither of which has a digit to read.
    if (i >= taken.size()) return std::nullopt;
    std::uint32_t value = 0;
    for (; i < taken.size(); ++i) {
        char32_t c = taken[i];
        std::uint32_t d = 0;
        if (c >= U'0' && c <= U'9')
            d = c - U'0';
        else if (c >= U'a' && c <= U'f')
            d = c - U'a' + 10;
        else if (c >= U'A' && c <= U'F')
            d = c - U'A' + 10;
        else
            return std::nullopt;
        // With at most four characters the value cannot pass 0xFFFF. For "+041" it goes 0, 4, 65.
        value = value * 16 + d;
    }
    return value;
}

std::string undo_escapes(std::string_view text) {
    std::u32string chars;
    for (std::size_t pos = 0; pos < text.size();) chars.push_back(utf8::next_code_point(text, pos));
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < chars.size(); ++i) {
        char32_t c = chars[i];
        // A backslash at the very end has nothing to escape and is kept. This test also guarantees
        // that the read of the next character stays in range.
        if (c != U'\\' || i + 1 == chars.size()) {
            utf8::append(out, c);
            continue;
        }
        char32_t next = chars[i + 1];
        // Zero stands for "not a one-character escape", which works because none of the
        // replacements is zero.
        char32_t replaced = 0;
        switch (next) {
            case U'"':
                replaced = U'"';
                break;
            case U'\\':
                replaced = U'\\';
                break;
            case U'/':
                replaced = U'/';
                break;
            case U'b':
                replaced = 0x08;
                break;
            case U'f':
                replaced = 0x0C;
                break;
            case U'n':
                replaced = U'\n';
                break;
            case U'r':
                replaced = U'\r';
                break;
            case U't':
                replaced = U'\t';
                break;
            default:
                break;
        }
        if (replaced != 0) {
            utf8::append(out, replaced);
            ++i;
            continue;
        }
        if (next == U'u') {
            std::size_t start = i + 2;
            std::size_t count = std::min<std::size_t>(4, chars.size() - start);
            std::u32string taken = chars.substr(start, count);
            // A shorter escape cut off by the end of the text is kept as written.
            auto value = count == 4 ? read_hex(taken) : std::nullopt;
            if (value && !(*value >= 0xD800 && *value <= 0xDFFF)) {
                utf8::append(out, static_cast<char32_t>(*value));
            } else {
                out += "\\u";
                // The taken characters are copied without being examined again, so a backslash
                // among them does not start a new escape.
                for (char32_t t : taken) utf8::append(out, t);
            }
            // Leaves i on the last character taken, because the loop adds one more. If none was
            // taken, that is the u itself.
            i = start + count - 1;
            continue;
        }
        // An unknown escape such as \x keeps both characters.
        utf8::append(out, c);
        utf8::append(out, next);
        ++i;
    }
    return out;
}

}  // namespace

// Turns an Oracle message into plain text with one bullet for each MESSAGE tag. Escapes are undone
// first because they can hide tags: <\/TEXT> has to become </TEXT> before it can match. For
// example, <MESSAGE><TEXT>Bad row</TEXT></MESSAGE> gives a newline, two blanks, a bullet and "Bad
// row", and the final trim removes the blanks in front of the bullet.
std::string oracle_markup_to_text(std::string_view input) {
    std::string text = utf8::is_valid(input) ? undo_escapes(input) : undo_escapes(utf8::decode_lossy(input));
    replace_all(text, "<MESSAGE>", "\n  \u2022 ");
    replace_all(text, "</MESSAGE>", "");
    // Tags are matched literally, so other tags, tags in lower case and tags with attributes stay
    // in the text.
    for (std::string_view name : {"NUMBER", "TEXT", "CAUSE", "ACTION", "DETAILS", "INCIDENT"}) {
        replace_all(text, fmt::format("<{}/>", name), "");
        replace_all(text, fmt::format("<{}>", name), "");
        replace_all(text, fmt::format("</{}>", name), "");
    }
    // The pair must go before the single carriage return; the other way round, each Windows line
    // end would become two newlines.
    replace_all(text, "\r\n", "\n");
    replace_all(text, "\r", "\n");
    while (text.find("\n\n\n") != std::string::npos) replace_all(text, "\n\n\n", "\n\n");
    return std::string(text::trim(text));
}

// Tries the possible forms of a report in turn: the file itself, a JSON object holding it as
// base64 under report_name, markup, and bare base64. Whatever fits none of them comes back byte
// for byte, so this function reports no error.
ByteString decode_import_report(const std::string& body, std::string_view report_name) {
    ByteString raw(body.begin(), body.end());
    // Binary files leave here, before the lossy decoding, whose result serves only to recognise
    // the other forms. The fallbacks below also return raw, not the decoded text.
    if (has_file_signature(raw)) return raw;
    std::string text = utf8::decode_lossy(body);
    std::string_view s = trim_start(text);
    if (!s.empty() && s.front() == '{') {
        if (auto root = parse_json(text)) {
            // The member's name already says what it holds, so its decoded bytes are accepted
            // without a signature. A missing member, a value that is not a string or bad base64
            // falls through to the later tests.
            if (const auto* member = json_member(*root, report_name); member != nullptr && member->is_string()) {
                const std::string& encoded = member->get_ref<const std::string&>();
                if (auto decoded = base64_decode(text::trim(encoded))) return std::move(decoded).value();
            }
        }
    }
    if (!s.empty() && s.front() == '<') return raw;
    // Ordinary text can be valid base64 by chance, so here the decoded bytes must carry a
    // signature. The text abcd decodes to three bytes, too few for one, and is returned as it
    // came.
    if (auto decoded = base64_decode(s); decoded && has_file_signature(*decoded)) return std::move(decoded).value();
    return raw;
}

// Posts the import and returns its process id. The flag in ImportPostFailure is true only for an
// error status whose answer arrived whole; every other failure goes through lost and carries
// false. A caller must not take false as proof that no import was created.
Result<std::int64_t, ImportPostFailure> post_task_import(const http::Client& client,
                                                         const ConnectionCredentials& credentials,
                                                         const std::string& task_code,
                                                         const std::optional<std::string>& functional_area_code,
                                                         std::span<const std::uint8_t> upload_zip,
                                                         const CallOptions& options) {
    auto lost = [](std::string text) { return unexpected(ImportPostFailure{std::move(text), false}); };
    std::string url = resource_url(credentials, "setupTaskCSVImports");
    LOG_INFO(kLogTarget, "Starting task import: POST {} (task={}, fa={}, zip={} bytes)", http::redact_url(url),
             task_code, functional_area_code ? fmt::format("Some(\"{}\")", *functional_area_code) : std::string("None"),
             upload_zip.size());
    // Base64 makes four characters of every three bytes, so a zip of 300 bytes adds 400 characters
    // to the JSON body.
    std::string request_body =
        task_process_body("SetupTaskCSVImportProcess", task_code, functional_area_code, base64_encode(upload_zip));
    http::Outcome outcome = send_request(
        client, credentials,
        {http::Method::Post, url, false, true, nullptr, options.timeouts.import_create, std::move(request_body)},
        options.stop);
    if (!outcome) {
        return lost(create_transport_error(outcome.error(), "Connection timed out (120s)"));
    }
    std::string body = body_text(outcome.response());
    long status = outcome.response().status;
    // Logged before the status is judged, so that refused and accepted uploads both leave a trace.
    LOG_INFO(kLogTarget, "Task import create {}: HTTP {} body={}", task_code, status_with_reason(status),
             cut_text(body, 500));
    if (!is_success(status)) {
        // An error answer that broke off may come from anywhere on the way: the import may exist.
        if (outcome.response().body_error)
            return lost(
                fmt::format("HTTP {} starting task import {}: {}", status, task_code, *outcome.response().body_error));
        // Oracle documents no FunctionalAreaCode member for this resource, and an environment
        // that checks members refuses it. The refused request created nothing: send it once
        // more without the member.
        if (status == 400 && functional_area_code && body.find("FunctionalAreaCode") != std::string::npos) {
            LOG_WARN(kLogTarget,
                     "Task import {}: the destination refused the member FunctionalAreaCode ({}) \u2014 sending the "
                     "import again without it",
                     task_code, cut_text(error_answer_message(outcome.response()), 300));
            // The second call passes no functional area, so the condition above cannot hold again
            // and the recursion ends after one repeat. Its result, good or bad, is the final one.
            return post_task_import(client, credentials, task_code, std::nullopt, upload_zip, options);
        }
        return unexpected(ImportPostFailure{fmt::format("HTTP {} starting task import {}: {}", status, task_code,
                                                        cut_text(error_answer_message(outcome.response()), 300)),
                                            true});
    }
    // Oracle took the upload, but its answer is lost: a transport failure, not a bad answer.
    if (outcome.response().body_error) return lost(*outcome.response().body_error);
    // From here on the server has answered with success. An unreadable answer or one without a
    // process id is therefore reported through lost: the import may be running although its id is
    // unknown.
    auto root = parse_json(body);
    if (!root) return lost("Parse error: " + root.error());
    if (auto process_id = first_process_id(*root, "SetupTaskCSVImportProcess")) {
        LOG_INFO(kLogTarget, "Task import created: ProcessId={}", *process_id);
        return *process_id;
    }
    return lost(fmt::format("No ProcessId returned for task import {}", task_code));
}

// Same call for callers that need only the text; whether the server refused the import is dropped
// here.
Result<std::int64_t, std::string> create_task_import(const http::Client& client,
                                                     const ConnectionCredentials& credentials,
                                                     const std::string& task_code,
                                                     const std::optional<std::string>& functional_area_code,
                                                     std::span<const std::uint8_t> upload_zip,
                                                     const CallOptions& options) {
    auto posted = post_task_import(client, credentials, task_code, functional_area_code, upload_zip, options);
    if (!posted) return unexpected(std::move(posted.error().text));
    return *posted;
}

// Gives true when the process record says completed, false when a readable record does not, and a
// failure when nothing could be learned. The refused flag is set for a 4xx status only: 404 sets
// it, while 503 or a transport error leaves it false.
Result<bool, ImportCheckFailure> check_task_import_status(const http::Client& client,
                                                          const ConnectionCredentials& credentials,
                                                          const std::string& task_code, std::int64_t process_id,
                                                          const CallOptions& options) {
    auto failed = [](std::string text, bool refused = false) {
        return unexpected(ImportCheckFailure{std::move(text), refused});
    };
    std::string url =
        resource_url(credentials, "setupTaskCSVImports/" + encode_code(task_code) +
                                      "/child/SetupTaskCSVImportProcess/" + encode_code(std::to_string(process_id)));
    http::Outcome outcome = send_request(client, credentials, plain_get(url, options.timeouts.standard), options.stop);
    if (!outcome) return failed("Status check failed: " + outcome.error().message);
    long status = outcome.response().status;
    if (!is_success(status))
        return failed(fmt::format("HTTP {} checking task import status for {}", status, task_code),
                      status >= 400 && status < 500);
    if (outcome.response().body_error) return failed("Status check failed: " + *outcome.response().body_error);
    // An answer that is no process record tells nothing about the process: a failed check, never
    // "not completed yet", so that a watch does not poll on garbage until its time limit.
    auto root = parse_json(body_text(outcome.response()));
    if (!root) return failed(fmt::format("Unreadable import status for {}: {}", task_code, root.error()));
    if (!root->is_object()) return failed(fmt::format("Unreadable import status for {}: not a JSON object", task_code));
    // An absent flag counts as not completed. The value does not tell how the import ended;
    // fetch_import_status_code reads that separately.
    const auto* flag = json_member(*root, "ProcessCompletedFlag");
    return flag != nullptr && json_as_flag(*flag);
}

// Same check without the refused flag, for callers that treat all failed checks alike.
Result<bool, std::string> check_task_import_completed(const http::Client& client,
                                                      const ConnectionCredentials& credentials,
                                                      const std::string& task_code, std::int64_t process_id,
                                                      const CallOptions& options) {
    auto checked = check_task_import_status(client, credentials, task_code, process_id, options);
    if (!checked) return unexpected(std::move(checked.error().text));
    return *checked;
}

// An empty optional means that the answer was read but has no StatusCode string, for example
// because the member is null. Transport, status and parse failures are left to lookup_answer_json,
// which receives the whole outcome.
Result<std::optional<std::string>, std::string> fetch_import_status_code(const http::Client& client,
                                                                         const ConnectionCredentials& credentials,
                                                                         const std::string& task_code,
                                                                         std::int64_t process_id,
                                                                         const CallOptions& options) {
    std::string url =
        resource_url(credentials, result_path(task_code, process_id) + "?onlyData=true&fields=StatusCode");
    http::Outcome outcome = send_idempotent(client, credentials, plain_get(url, options.timeouts.standard), options);
    auto root = lookup_answer_json(outcome, "StatusCode", "StatusCode", task_code);
    if (!root) return unexpected(root.error());
    const auto* code = json_member(*root, "StatusCode");
    if (code == nullptr || !code->is_string()) return std::optional<std::string>();
    return std::optional<std::string>(code->get<std::string>());
}

// Returns the process log as readable text, not as the markup that was sent. The request sets
// kMaxLogAnswer as its body limit in place of the default.
Result<std::string, std::string> download_import_log(const http::Client& client,
                                                     const ConnectionCredentials& credentials,
                                                     const std::string& task_code, std::int64_t process_id,
                                                     const CallOptions& options) {
    std::string url = resource_url(credentials, result_path(task_code, process_id) + "/enclosure/ProcessLog");
    http::Outcome outcome =
        send_idempotent(client, credentials, plain_get(url, options.timeouts.standard, kMaxLogAnswer), options);
    if (!outcome) return unexpected("Log download failed: " + outcome.error().message);
    long status = outcome.response().status;
    // The status is tested before the broken body, so an error answer that was cut off is still
    // reported by its HTTP number.
    if (!is_success(status))
        return unexpected(fmt::format("HTTP {} downloading task import log for {}", status, task_code));
    if (outcome.response().body_error) return unexpected("Log download failed: " + *outcome.response().body_error);
    return oracle_markup_to_text(body_text(outcome.response()));
}

// Has three results: the report's bytes, an empty optional if the server has no such report, or an
// error text. report_name serves both as the enclosure name in the URL and as the JSON member to
// look for when decoding.
Result<std::optional<ByteString>, std::string> fetch_import_report(
    const http::Client& client, const ConnectionCredentials& credentials, const std::string& task_code,
    std::int64_t process_id, std::string_view report_name, const CallOptions& options) {
    std::string url =
        resource_url(credentials, result_path(task_code, process_id) + "/enclosure/" + encode_code(report_name));
    http::Outcome outcome =
        send_idempotent(client, credentials, plain_get(url, options.timeouts.download, kMaxLogAnswer), options);
    if (!outcome) return unexpected(fmt::format("{} fetch failed: {}", report_name, outcome.error().message));
    long status = outcome.response().status;
    // Only a 404 that arrived whole counts as "no report". One that broke off goes on to the next
    // test and becomes an HTTP error.
    if (status == 404 && !outcome.response().body_error) return std::optional<ByteString>();
    if (!is_success(status))
        return unexpected(fmt::format("HTTP {} downloading {} for {}", status, report_name, task_code));
    if (outcome.response().body_error)
        return unexpected(fmt::format("{} fetch failed: {}", report_name, *outcome.response().body_error));
    // Takes the body as received, not through body_text, because a report may be a binary file.
    return std::optional<ByteString>(decode_import_report(outcome.response().body, report_name));
}

// For callers that need the report to exist: an absent one becomes an error, worded like the other
// HTTP failures.
Result<ByteString, std::string> download_import_report(const http::Client& client,
                                                       const ConnectionCredentials& credentials,
                                                       const std::string& task_code, std::int64_t process_id,
                                                       std::string_view report_name, const CallOptions& options) {
    auto fetched = fetch_import_report(client, credentials, task_code, process_id, report_name, options);
    if (!fetched) return unexpected(std::move(fetched.error()));
    if (!*fetched) return unexpected(fmt::format("HTTP 404 downloading {} for {}", report_name, task_code));
    // The first star opens the Result and the second the optional; both were checked above.
    return std::move(**fetched);
}

}  // namespace tolvane::oracle
