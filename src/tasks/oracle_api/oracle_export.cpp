/*
 * Runs a task export as a chain of HTTP requests in which each step supplies what the next one
 * needs: the create answer or the child resource gives a ProcessId, the id gives a status URL and
 * a download URL, and the download body gives the package. await_task_export covers everything up
 * to the download URL, and export_task adds the in-memory download and unpacking. Nothing is kept
 * between calls, so resuming depends on the id the caller passes in the hooks. Failures travel up
 * as text, and await_task_export chooses its recovery by how that text begins, which makes the
 * wording of the polling errors part of the control flow.
 */
#include "tasks/oracle_api/oracle_export.h"
#include "util/text.h"

#include <fmt/format.h>

#include "logger/logger.h"
#include "project/transco/csv_dialect.h"
#include "util/utf8.h"

namespace tolvane::oracle {

namespace {

// Gives a view, not a copy: the text must stay alive and unchanged for as long as the span is
// used.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The child collection of one task's export. The ProcessId look-up reads it as it stands, and
// await_task_export appends an encoded ProcessId to address a single process.
std::string export_base(const std::string& task_code) {
    return "setupTaskCSVExports/" + encode_code(task_code) + "/child/SetupTaskCSVExportProcess";
}

// Waits through the caller's sleeper when there is one, otherwise in real time. Callers take false
// to mean that the stop was raised and return the cancelled text without sending another request.
bool wait(const CallOptions& options, Millis duration) {
    if (options.sleeper) return options.sleeper->sleep_for(duration, options.stop);
    tasks::RealSleeper real;
    return real.sleep_for(duration, options.stop);
}

std::string cancelled(const std::string& task_code) { return fmt::format("Export task {} cancelled", task_code); }

}  // namespace

// An empty optional stands for a text that did not parse. It gives the same result as a missing or
// non-string member, so decode_export_text needs only one fallback.
std::optional<std::string> file_content_from_json(const std::optional<nlohmann::json>& value) {
    if (!value) return std::nullopt;
    const auto* member = json_member(*value, "FileContent");
    if (member == nullptr || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
}

// Shared by export_task and export_task_into, so both report an empty package in the same words.
std::string no_csv_files_error() { return "Exported ZIP contains no CSV files"; }

// Matching the end of the name lets an entry inside an archive folder count too, for example
// "setup/ASM_SETUP_CSV_METADATA.xml". The result is a copy, so the caller may move its content out
// without touching the list.
std::optional<PackageFile> find_package_manifest(const std::vector<PackageFile>& xml_files) {
    // ASCII lower-casing is enough: no non-ASCII character lower-cases into the suffix's letters.
    for (const auto& file : xml_files)
        if (text::to_lower_ascii(file.name).ends_with("asm_setup_csv_metadata.xml")) return file;
    return std::nullopt;
}

// Takes the Base64 text either from a JSON wrapper or from the body itself. Both
// {"FileContent":"UEsDBA=="} and a bare UEsDBA== decode to the four bytes 50 4B 03 04, the start
// of a ZIP.
Result<ByteString, std::string> decode_export_text(const std::string& body) {
    std::string text = utf8::decode_lossy(body);
    std::string_view lead = text::trim(text);
    // text::trim cuts both ends; only the start matters for the brace test.
    std::string chosen = text;
    // The empty test must come first, because front() on an empty view is undefined. A body that
    // starts with a brace but does not parse, or has no string FileContent, is left as it is and
    // goes to the Base64 decoder whole, so the error reported is the decoder's.
    if (!lead.empty() && lead.front() == '{') {
        std::optional<nlohmann::json> parsed;
        if (auto value = parse_json(text)) parsed = std::move(value).value();
        if (auto content = file_content_from_json(parsed)) chosen = std::move(*content);
    }
    // Trimmed here again because the text may now be the FileContent value, which can have white
    // space of its own at the ends.
    return map_base64_error(base64_decode(text::trim(chosen)));
}

// Tries the raw bytes as a ZIP first and turns to text only when that fails and the bytes do not
// look like a ZIP. The error returned therefore belongs to the form the body really had.
Result<PackageZipFiles, std::string> decode_export_package(const std::string& body) {
    auto direct = read_package_zip(as_bytes(body));
    if (direct) return std::move(direct).value();
    // A body that is a ZIP was refused for what it holds: that is the reason to report, not a
    // Base64 error from reading it again as text.
    if (looks_like_zip(as_bytes(body))) return unexpected(direct.error());
    auto decoded = decode_export_text(body);
    if (!decoded) return unexpected(decoded.error());
    auto zip = read_package_zip(*decoded);
    if (!zip) return unexpected(zip.error());
    return std::move(zip).value();
}

// Used when the create answer carried no ProcessId. The first usable id in the order of the items
// wins, and ids below 1 are passed over: items with ProcessId 0 and then 42 give 42.
Result<std::int64_t, std::string> fetch_export_process_id(const http::Client& client,
                                                          const ConnectionCredentials& credentials,
                                                          const std::string& task_code,
                                                          const std::optional<std::string>& api_language,
                                                          const CallOptions& options) {
    std::string url = resource_url(credentials, export_base(task_code));
    LOG_INFO(kLogTarget, "Fetching export ProcessId: GET {}", http::redact_url(url));
    http::Outcome outcome =
        send_request(client, credentials,
                     {http::Method::Get, url, true, false, &api_language, options.timeouts.standard, {}}, options.stop);
    if (!outcome) {
        if (is_timeout(outcome.error()))
            return unexpected(std::string("Connection timed out fetching ProcessId (30s)"));
        return unexpected("Failed to fetch ProcessId: " + outcome.error().message);
    }
    const http::Response& response = outcome.response();
    if (!is_success(response.status))
        return unexpected(fmt::format("HTTP {} fetching ProcessId for {}: {}", status_with_reason(response.status),
                                      task_code, cut_text(error_answer_message(response), 300)));
    // Checked after the status, so an error status is reported first, and before parsing, so a
    // success answer whose body was cut short is not reported as bad JSON.
    if (response.body_error) return unexpected("Failed to fetch ProcessId: " + *response.body_error);
    std::string body = body_text(response);
    auto root = parse_json(body);
    if (!root) return unexpected("Parse error fetching ProcessId: " + root.error());
    if (const auto* items = json_member(*root, "items"); items != nullptr && items->is_array()) {
        for (const auto& item : *items) {
            const auto* pid_member = json_member(item, "ProcessId");
            if (pid_member == nullptr) continue;
            if (auto pid = json_as_i64(*pid_member); pid && *pid >= 1) {
                LOG_INFO(kLogTarget, "Found ProcessId {} from child resource for task {}", *pid, task_code);
                return *pid;
            }
        }
    }
    // Reached when items is absent, is not an array or holds no usable id. The answer may then be
    // a single record with the id at its top level.
    if (const auto* pid_member = json_member(*root, "ProcessId")) {
        if (auto pid = json_as_i64(*pid_member); pid && *pid >= 1) return *pid;
    }
    return unexpected(fmt::format("No ProcessId found in child resource for task {}", task_code));
}

namespace {

// 1-9: creates the export process and finds its ProcessId.
Result<std::int64_t, std::string> create_export_process(const http::Client& client,
                                                        const ConnectionCredentials& credentials,
                                                        const std::string& task_code,
                                                        const std::optional<std::string>& api_language,
                                                        const CallOptions& options) {
    std::string create_url = resource_url(credentials, "setupTaskCSVExports");
    LOG_INFO(kLogTarget, "Export task {}: POST {}", task_code, http::redact_url(create_url));
    http::Outcome created =
        send_request(client, credentials,
                     {http::Method::Post, create_url, false, true, &api_language, options.timeouts.create,
                      task_process_body("SetupTaskCSVExportProcess", task_code)},
                     options.stop);
    if (!created) {
        return unexpected(create_transport_error(created.error(), "Connection timed out (60s)"));
    }
    std::string body = body_text(created.response());
    long status = created.response().status;
    LOG_INFO(kLogTarget, "Export task {} create: HTTP {} \u2014 {} bytes", task_code, status_with_reason(status),
             body.size());
    if (!is_success(status))
        return unexpected(fmt::format("HTTP {} starting export for {}: {}", status_with_reason(status), task_code,
                                      cut_text(error_answer_message(created.response()), 300)));
    // Oracle took the request, but its answer is lost: a transport failure, not a bad answer.
    if (created.response().body_error) return unexpected(*created.response().body_error);
    auto root = parse_json(body);
    if (!root) return unexpected("Parse error: " + root.error());

    // An answer without an id is not yet a failure: the export has been accepted, and its id can
    // still be read from the child resource.
    std::optional<std::int64_t> process_id = first_process_id(*root, "SetupTaskCSVExportProcess");
    if (!process_id) {
        LOG_INFO(kLogTarget, "Export task {}: ProcessId not in POST response, fetching from child resource", task_code);
        // The pause of 2 s comes before the look-up, which is made only once. A stop raised here
        // ends the call although Oracle has already accepted the export.
        if (!wait(options, kChildResourceWait)) return unexpected(cancelled(task_code));
        auto fetched = fetch_export_process_id(client, credentials, task_code, api_language, options);
        // Failing here means that no id is known, so on_process is not called and the caller has
        // nothing to resume with.
        if (!fetched) return unexpected(fetched.error());
        process_id = *fetched;
    }
    return *process_id;
}

// One status check of the process: its completed flag, or an error text.
Result<bool, std::string> poll_export(const http::Client& client, const ConnectionCredentials& credentials,
                                      const std::string& task_code, const std::string& status_url,
                                      const std::optional<std::string>& api_language, const CallOptions& options) {
    http::Outcome polled = send_idempotent(
        client, credentials, {http::Method::Get, status_url, true, false, &api_language, options.timeouts.standard, {}},
        options);
    if (!polled) return unexpected(polled.error().message);
    std::string poll_body = body_text(polled.response());
    // await_task_export tests the start of this text for "HTTP 4", "HTTP 401" and "HTTP 403" when
    // it checks an earlier export. Changing the prefix would change whether a new export is
    // started.
    if (!is_success(polled.response().status))
        return unexpected(
            fmt::format("HTTP {} polling export for {}", status_with_reason(polled.response().status), task_code));
    if (polled.response().body_error) return unexpected(*polled.response().body_error);
    auto record = parse_json(poll_body);
    if (!record) return unexpected("Parse error polling: " + record.error());
    const auto* flag = json_member(*record, "ProcessCompletedFlag");
    // A missing flag counts as not completed rather than as an error, so the caller goes on
    // polling.
    return flag != nullptr && json_as_flag(*flag);
}

}  // namespace

// Shared by export_task and export_task_into. It takes one of two ways to a ProcessId, an earlier
// export or a new one, and then both join the same polling loop.
Result<std::string, std::string> await_task_export(const http::Client& client, const ConnectionCredentials& credentials,
                                                   const std::string& task_code,
                                                   const std::optional<std::string>& api_language,
                                                   const CallOptions& options, const ExportProcessHooks& hooks) {
    // The encoded id appears twice in the download URL, once for the process and once for its
    // result record. Both URLs follow from the id alone, so a resumed export needs nothing else
    // stored.
    auto urls = [&](std::int64_t pid) {
        std::string pid_text = encode_code(std::to_string(pid));
        std::string status_url = resource_url(credentials, export_base(task_code) + "/" + pid_text);
        std::string download_url =
            status_url + "/child/SetupTaskCSVExportProcessResult/" + pid_text + "/enclosure/FileContent";
        return std::pair{status_url, download_url};
    };
    std::optional<std::int64_t> process_id;
    bool completed = false;
    // An id of 0 or below is treated as no id, and a new export is created.
    if (hooks.resume_process_id && *hooks.resume_process_id > 0) {
        const std::int64_t pid = *hooks.resume_process_id;
        // This first check is made without a wait and does not count towards the 60 polls. If it
        // finds the export completed, the loop below is skipped and the download URL is returned
        // at once.
        auto checked = poll_export(client, credentials, task_code, urls(pid).first, api_language, options);
        if (checked) {
            LOG_INFO(kLogTarget, "Export task {}: resuming ProcessId={} (completed={})", task_code, pid, *checked);
            process_id = pid;
            completed = *checked;
        } else if (!checked.error().starts_with("HTTP 4")) {
            // Oracle could not be asked: the export it may still run is polled again, never
            // started a second time.
            LOG_WARN(kLogTarget, "Export task {}: earlier ProcessId={} not checked ({}) \u2014 polling it again",
                     task_code, pid, checked.error());
            // completed stays false, so the loop waits 10 s and asks again. This covers transport
            // errors and answers such as HTTP 503; a failure inside the loop is then final.
            process_id = pid;
        } else if (checked.error().starts_with("HTTP 401") || checked.error().starts_with("HTTP 403")) {
            // These two also begin with "HTTP 4", so they must be caught before the last branch,
            // which would start a second export because of a refused login.
            return unexpected(checked.error());
        } else {
            // Other 4xx answers, such as 404, leave process_id empty, and that is what leads into
            // the creation below.
            LOG_WARN(kLogTarget, "Export task {}: earlier ProcessId={} unusable ({}) \u2014 starting a new export",
                     task_code, pid, checked.error());
        }
    }
    if (!process_id) {
        auto created = create_export_process(client, credentials, task_code, api_language, options);
        if (!created) return unexpected(created.error());
        process_id = *created;
        // Called before the first poll, so the caller has the id even if polling later fails,
        // times out or is cancelled. A resumed export does not trigger it, since its id came from
        // the caller.
        if (hooks.on_process) hooks.on_process(*process_id, urls(*process_id).second);
    }
    LOG_INFO(kLogTarget, "Export task {}: ProcessId={}", task_code, *process_id);

    // 10-12: poll until Oracle completes the process.
    const auto [status_url, download_url] = urls(*process_id);
    // Each round waits before it asks, so 60 rounds of 10 s make 600 s of waiting, the 10 minutes
    // named in the timeout text; the time the requests take comes on top.
    for (int attempt = 0; attempt < kExportMaxPolls && !completed; ++attempt) {
        if (!wait(options, kExportPollInterval)) return unexpected(cancelled(task_code));
        auto checked = poll_export(client, credentials, task_code, status_url, api_language, options);
        // One failed check ends the whole wait, whatever rounds are left.
        if (!checked) return unexpected(checked.error());
        completed = *checked;
    }
    if (!completed) return unexpected(fmt::format("Export task {} timed out after 60 attempts (10 min)", task_code));

    return download_url;
}

Result<TaskExportPackage, std::string> export_task(const http::Client& client, const ConnectionCredentials& credentials,
                                                   const std::string& task_code,
                                                   const std::optional<std::string>& api_language,
                                                   const CallOptions& options, const ExportProcessHooks& hooks) {
    auto awaited = await_task_export(client, credentials, task_code, api_language, options, hooks);
    if (!awaited) return unexpected(awaited.error());
    // Refers to the string inside awaited, which must stay untouched until the download is done.
    const std::string& download_url = *awaited;

    // 13-17: download and unpack.
    RequestShape download{http::Method::Get, download_url, false, false, &api_language, options.timeouts.download, {}};
    download.max_body = kMaxPackageAnswer;
    http::Outcome downloaded = send_idempotent(client, credentials, download, options);
    if (!downloaded) return unexpected(downloaded.error().message);
    // An error page is Oracle's word on the export, not a package to decode.
    if (long status = downloaded.response().status; !is_success(status))
        return unexpected(fmt::format("HTTP {} downloading export for {}: {}", status_with_reason(status), task_code,
                                      cut_text(error_answer_message(downloaded.response()), 300)));
    if (downloaded.response().body_error) return unexpected(*downloaded.response().body_error);
    // The body is handed over as raw bytes, because it may be a binary ZIP that a conversion to
    // text would damage.
    auto package = decode_export_package(downloaded.response().body);
    // Assigning a new string lets the old buffer go, whereas clear() would normally keep its
    // capacity. It happens before the error check, so the memory is released on failure as well.
    downloaded.response().body = std::string();  // the entries are unpacked; the archive is not needed
    if (!package) return unexpected(package.error());
    // Keeps the promise that csv_files is never empty: a package holding only a manifest is an
    // error, not an empty success.
    if (package->csv_files.empty()) return unexpected(no_csv_files_error());
    TaskExportPackage out;
    // A package without a manifest is still a success, and the field simply stays empty.
    if (auto manifest = find_package_manifest(package->xml_files)) out.manifest = std::move(manifest->content);
    out.csv_files = std::move(package->csv_files);
    LOG_INFO(kLogTarget, "Export task {}: completed \u2014 {} business-object CSV files, manifest={}", task_code,
             out.csv_files.size(), out.manifest ? "true" : "false");
    return out;
}

}  // namespace tolvane::oracle
