/*
 * Runs an offering's CSV export on the source in three separate steps: start it, ask whether it
 * has finished, fetch its package. Nothing is kept here between calls: the start returns a
 * ProcessId for the status check and a ready download URL, and the caller hands these back in that
 * order. Starting goes out once through send_request, while the status check and the download go
 * through send_idempotent. Failures travel as text, and the opening words of that text decide in
 * offering_failure_is_final whether asking again can help.
 */
#include "tasks/oracle_api/oracle_offering_export.h"
#include "util/text.h"

#include <fmt/format.h>

#include "logger/logger.h"
#include "project/transco/csv_dialect.h"
#include "util/base64.h"
#include "util/json_writer.h"

namespace tolvane::oracle {

namespace {

// The offering code is written twice: on the top object and in the single element of the child
// array that asks for one export process. The last end_object closes the object that
// begin_process_body opened, so the two must stay paired.
std::string create_body(const std::string& offering_code, const std::optional<std::string>& functional_area_code) {
    json::Writer w;
    begin_process_body(w, functional_area_code);
    w.key("OfferingCode");
    w.value(offering_code);
    w.key("SetupOfferingCSVExportProcess");
    w.begin_array();
    w.begin_object();
    w.key("OfferingCode");
    w.value(offering_code);
    w.end_object();
    w.end_array();
    w.end_object();
    return w.take();
}

// Path of one process below the resource root. The status check and the download URL are both
// built on it, so they address the same process; a change here moves both.
std::string process_path(const std::string& offering_code, std::int64_t process_id) {
    return "setupOfferingCSVExports/" + encode_code(offering_code) + "/child/SetupOfferingCSVExportProcess/" +
           encode_code(std::to_string(process_id));
}

}  // namespace

Result<OfferingExportStarted, std::string> create_offering_export(
    const http::Client& client, const ConnectionCredentials& credentials,
    const std::optional<std::string>& api_language, const std::string& offering_code,
    const std::optional<std::string>& functional_area_code, const CallOptions& options) {
    std::string url = resource_url(credentials, "setupOfferingCSVExports");
    LOG_INFO(kLogTarget, "Creating offering export: POST {}", http::redact_url(url));
    // This POST creates a process, so it does not use send_idempotent: sending it again after a
    // lost answer could start a second export.
    http::Outcome outcome = send_request(client, credentials,
                                         {http::Method::Post, url, false, true, &api_language, options.timeouts.create,
                                          create_body(offering_code, functional_area_code)},
                                         options.stop);
    if (!outcome) {
        return unexpected(create_transport_error(outcome.error(), "Connection timed out (60s)"));
    }
    std::string body = body_text(outcome.response());
    long status = outcome.response().status;
    LOG_INFO(kLogTarget, "Offering export create {}: HTTP {} \u2014 {} bytes", offering_code,
             status_with_reason(status), body.size());
    // The status is judged before body_error, so a refusal whose body broke off is still reported
    // with its HTTP status. The log gets a longer cut of the message than the caller.
    if (!is_success(status)) {
        std::string message = error_answer_message(outcome.response());
        LOG_WARN(kLogTarget, "Offering export create {}: HTTP {} \u2014 {}", offering_code, status,
                 cut_text(message, 400));
        return unexpected(
            fmt::format("HTTP {} creating offering export {}: {}", status, offering_code, cut_text(message, 300)));
    }
    // Oracle took the request, but its answer is lost: a transport failure, not a bad answer.
    if (outcome.response().body_error) return unexpected(*outcome.response().body_error);
    auto root = parse_json(body);
    if (!root) return unexpected("Parse error: " + root.error());
    std::optional<std::int64_t> process_id = first_process_id(*root, "SetupOfferingCSVExportProcess");
    // Without an id there is nothing to poll or download, so a success answer lacking one counts
    // as a failed start.
    if (!process_id) return unexpected(fmt::format("No ProcessId returned for offering {}", offering_code));
    std::string pid_text = encode_code(std::to_string(*process_id));
    OfferingExportStarted started;
    started.process_id = *process_id;
    // The ProcessId appears twice in this URL, first as the process and then as the key of its
    // result. The address is composed here without asking Oracle, before the export has finished,
    // so having it does not mean the package is there.
    started.dl_url = resource_url(credentials, process_path(offering_code, *process_id)) +
                     "/child/SetupOfferingCSVExportProcessResult/" + pid_text + "/enclosure/FileContent";
    LOG_INFO(kLogTarget, "Offering export created: ProcessId={}", *process_id);
    return started;
}

Result<bool, std::string> check_offering_export_completed(const http::Client& client,
                                                          const ConnectionCredentials& credentials,
                                                          const std::optional<std::string>& api_language,
                                                          const std::string& offering_code, std::int64_t process_id,
                                                          const CallOptions& options) {
    std::string url = resource_url(credentials, process_path(offering_code, process_id));
    http::Outcome outcome =
        send_idempotent(client, credentials,
                        {http::Method::Get, url, true, false, &api_language, options.timeouts.standard, {}}, options);
    if (!outcome) return unexpected("Process status check failed: " + outcome.error().message);
    std::string body = body_text(outcome.response());
    long status = outcome.response().status;
    // The text must begin with "HTTP", the status and a space, because offering_failure_is_final
    // matches that prefix. The other failures of this function begin with words of their own and
    // so count as passing ones.
    if (!is_success(status)) {
        LOG_WARN(kLogTarget, "Check offering export {} process {}: HTTP {} \u2014 {}", offering_code, process_id,
                 status, cut_text(body, 300));
        return unexpected(fmt::format("HTTP {} checking process status for {}", status, offering_code));
    }
    if (outcome.response().body_error)
        return unexpected("Process status check failed: " + *outcome.response().body_error);
    auto root = parse_json(body);
    if (!root) return unexpected("JSON parse error checking process status: " + root.error());
    const auto* flag = json_member(*root, "ProcessCompletedFlag");
    // Completion has two independent signals and either is enough. A missing flag counts as not
    // set rather than as an error.
    bool flag_done = flag != nullptr && json_as_flag(*flag);
    bool status_done = false;
    // Only the first result is read; a missing or empty array leaves this signal false. With no
    // flag and a first StatusCode of "COMPLETED_WARNINGS", the prefix test alone makes the answer
    // true.
    if (const auto* results = json_member(*root, "SetupOfferingCSVExportProcessResult");
        results != nullptr && results->is_array() && !results->empty()) {
        const auto* code = json_member((*results)[0], "StatusCode");
        status_done =
            code != nullptr && code->is_string() && code->get_ref<const std::string&>().starts_with("COMPLETED");
    }
    // True means that the run is over, not that it went well, since whatever follows "COMPLETED"
    // is ignored. With neither signal the answer is false, not an error, and the caller can ask
    // again.
    bool done = flag_done || status_done;
    // The replace handler makes dump substitute invalid UTF-8 instead of throwing, so writing the
    // log line cannot cost the caller the result.
    if (done)
        LOG_INFO(kLogTarget, "check_offering_export_completed {}: completed=true (PCF={}, SC={})", offering_code,
                 flag != nullptr ? flag->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                                 : std::string("None"),
                 status_done);
    return done;
}

Result<OfferingPackage, std::string> download_offering_csv(const http::Client& client,
                                                           const ConnectionCredentials& credentials,
                                                           const std::optional<std::string>& api_language,
                                                           const std::string& dl_url, const CallOptions& options) {
    // This has to stay ahead of the request, which is given the credentials together with the URL.
    // Only the host is named in the log and the error, not the full URL.
    if (!same_origin(dl_url, credentials.base_url)) {
        std::string host = host_of(dl_url);
        LOG_WARN(kLogTarget, "Download offering CSV: refusing {} \u2014 not the source environment", host);
        return unexpected(
            fmt::format("Refusing to download the offering package from {}: not the source environment", host));
    }
    RequestShape download{http::Method::Get, dl_url, false, false, &api_language, options.timeouts.download, {}};
    download.max_body = kMaxPackageAnswer;
    http::Outcome outcome = send_idempotent(client, credentials, download, options);
    if (!outcome) {
        LOG_WARN(kLogTarget, "Download offering CSV GET {}: request error: {}", http::redact_url(dl_url),
                 outcome.error().message);
        return unexpected("Download request failed: " + outcome.error().message);
    }
    const std::string& raw = outcome.response().body;
    long status = outcome.response().status;
    // A broken body matters here only for a success status. With a 401 whose body broke off,
    // control falls to the next test, which keeps the status in the text and so lets the failure
    // be seen as final.
    if (const auto& broken = outcome.response().body_error; broken && is_success(status)) {
        LOG_WARN(kLogTarget, "Download offering CSV GET {}: request error: {}", http::redact_url(dl_url), *broken);
        return unexpected("Download request failed: " + *broken);
    }
    std::size_t n = raw.size();
    // The size counts the body as received, before any Base64 decoding. A 200 answer of 150 bytes
    // is refused as "HTTP 200 / 150 bytes", which offering_failure_is_final treats as one that may
    // pass.
    if (!is_success(status) || n < 200) {
        LOG_WARN(kLogTarget, "Download offering CSV: HTTP {} / {} bytes \u2014 {}", status, n,
                 cut_text(body_text(outcome.response()), 300));
        return unexpected(fmt::format("HTTP {} / {} bytes", status, n));
    }
    // Oracle answers with the package as Base64 text; raw bytes and a JSON FileContent member
    // are read too. Whatever the form, the package is its ZIP bytes from here on.
    OfferingPackage package;
    // The raw bytes are tested first, so a binary package is copied as it arrived and never goes
    // through the text handling below. The cast only views the same storage as unsigned bytes.
    if (looks_like_zip(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()))) {
        package.zip.assign(raw.begin(), raw.end());
    } else {
        std::string text = body_text(outcome.response());
        std::string candidate = text;
        std::string_view lead = text::trim(text);
        // An opening brace is not a Base64 character, so it tells JSON from bare Base64. If the
        // parse fails or FileContent is not a string, the candidate stays the whole text and the
        // decoder judges it.
        if (!lead.empty() && lead.front() == '{') {
            if (auto root = parse_json(text)) {
                if (const auto* content = json_member(*root, "FileContent"); content != nullptr && content->is_string())
                    candidate = content->get<std::string>();
            }
        }
        auto decoded = base64::decode_bytes(candidate);
        if (!decoded) return unexpected(fmt::format("Base64 decode error: {}", decoded.error()));
        package.zip = std::move(decoded).value();
    }
    // Reading the archive is part of the download: if it fails, the caller gets the error and no
    // package, even though the bytes arrived.
    auto zip = task_names_from_package_zip(package.zip);
    if (!zip) return unexpected(zip.error());
    package.csv_files = std::move(zip->csv_files);
    package.task_names = std::move(zip->task_names);
    return package;
}

// The match is on the start of the text and includes the space after the code. "HTTP 404 / 0
// bytes" gives false, and so does a text with "HTTP 401" further in. Rewording the errors above
// would change this decision.
bool offering_failure_is_final(std::string_view error) {
    // Both operations name the answer's status first: "HTTP 401 checking ...", "HTTP 401 / 0 bytes".
    return error.starts_with("HTTP 401 ") || error.starts_with("HTTP 403 ");
}

}  // namespace tolvane::oracle
