/*
 * Finds setup tasks by typed text and looks up one task's name or CSV support by its code. A
 * search turns the text into a filter, the filter into an encoded URL, and the answer's items into
 * code and name pairs. The two lookups share one URL builder, one judge of the answer and one way
 * to reach the first item. Each request goes out through send_request, and data absent from a good
 * answer gives a fallback value rather than an error.
 */
#include "tasks/oracle_api/oracle_tasks.h"
#include "util/text.h"

#include <curl/curl.h>

#include <fmt/format.h>

#include "project/transco/csv_dialect.h"

namespace tolvane::oracle {

namespace {

// The URL of a search: the parsed base and path, then the form-encoded pairs. Fails with the URL
// parser's description when the base does not make an absolute URL.
Result<std::string, std::string> search_url(const ConnectionCredentials& credentials, const std::string& filter) {
    std::string url = resource_url(credentials, "setupTasks");
    CURLU* parsed = curl_url();
    if (parsed == nullptr) return unexpected(std::string("Bad search URL: out of memory"));
    // With no flags set, libcurl does not guess a scheme, so a base URL without one fails here
    // instead of being sent somewhere unexpected.
    CURLUcode rc = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
    std::string normal;
    if (rc == CURLUE_OK) {
        char* text = nullptr;
        rc = curl_url_get(parsed, CURLUPART_URL, &text, 0);
        if (rc == CURLUE_OK && text != nullptr) normal = text;
        // The text was allocated by libcurl and must be released by curl_free, which accepts the
        // null left by a failed get. It is copied into normal first.
        curl_free(text);
    }
    // The handle is released before rc is tested, so the failing path does not leak it.
    curl_url_cleanup(parsed);
    if (rc != CURLUE_OK) return unexpected(fmt::format("Bad search URL: {}", curl_url_strerror(rc)));
    // The parser may add "/" for an empty path; a query never came with the base.
    const std::pair<const char*, std::string> pairs[] = {
        {"fields", "TaskCode,TaskName"}, {"onlyData", "true"}, {"limit", "25"}, {"q", filter}};
    std::string query;
    // The filter holds spaces, quotes and percent signs. Unencoded, the "%" of a LIKE pattern
    // would read as the start of an escape; encoded, it becomes "%25". The separator is added once
    // query is no longer empty, so none leads.
    for (const auto& [key, value] : pairs) {
        if (!query.empty()) query += '&';
        query += form_urlencode(key);
        query += '=';
        query += form_urlencode(value);
    }
    return normal + "?" + query;
}

// Only the task code is encoded. The fields go into the query as given, so callers must pass a
// list that needs no encoding, as the literals below do.
std::string task_lookup_url(const ConnectionCredentials& credentials, const std::string& task_code,
                            std::string_view fields) {
    return resource_url(credentials, "setupTasks?finder=PrimaryKey;TaskCode=" + encode_code(task_code) +
                                         "&fields=" + std::string(fields) + "&onlyData=true");
}

// The pointer leads into root and is valid only while root lives, so callers keep the parsed
// answer in a local. Null covers a missing list, a value that is not an array and an empty array.
const nlohmann::json* first_item(const nlohmann::json& root) {
    const auto* items = json_member(root, "items");
    if (items == nullptr || !items->is_array() || items->empty()) return nullptr;
    return &(*items)[0];
}

}  // namespace

// The filter puts the text between single quotes, so a quote inside it would end the literal
// early. They are dropped, not escaped: "Supplier's Sites" becomes "Suppliers Sites".
std::string strip_single_quotes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\'') out += c;
    return out;
}

// The code is what identifies a task, so an item without a string TaskCode gives none. A missing
// name is replaced by the code: an item with only TaskCode "AP_TERMS" gives that text for both.
std::optional<TaskCodeName> task_code_name_from_item(const nlohmann::json& item) {
    const auto* code = json_member(item, "TaskCode");
    if (code == nullptr || !code->is_string()) return std::nullopt;
    const auto* name = json_member(item, "TaskName");
    std::string code_text = code->get<std::string>();
    std::string name_text = name != nullptr && name->is_string() ? name->get<std::string>() : code_text;
    return TaskCodeName{std::move(code_text), std::move(name_text)};
}

// Chooses the field to search by the look of the text. " AP_TERMS " is trimmed and gives TaskCode
// LIKE '%AP_TERMS%', while "Payment terms" gives TaskName LIKE '%Payment terms%'. Blank text gives
// no filter.
std::optional<std::string> task_search_filter(std::string_view text) {
    std::string_view trimmed = text::trim(text);
    if (trimmed.empty()) return std::nullopt;
    bool code_like = true;
    // One character outside these ranges makes it a name search, so "ap_terms" in lower case is
    // looked for among the names. Bytes of non-ASCII letters fail the ranges too, whatever the
    // locale.
    for (char c : trimmed)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) code_like = false;
    std::string needle = strip_single_quotes(trimmed);
    return code_like ? fmt::format("TaskCode LIKE '%{}%'", needle) : fmt::format("TaskName LIKE '%{}%'", needle);
}

Result<std::vector<TaskCodeName>, std::string> search_setup_tasks(const http::Client& client,
                                                                  const ConnectionCredentials& credentials,
                                                                  std::string_view text,
                                                                  const std::optional<std::string>& api_language,
                                                                  const CallOptions& options) {
    auto filter = task_search_filter(text);
    // Blank text is answered with an empty list and no request, not with an error.
    if (!filter) return std::vector<TaskCodeName>{};
    auto url = search_url(credentials, *filter);
    if (!url) return unexpected(url.error());
    RequestShape shape{http::Method::Get, *url, false, false, &api_language, options.timeouts.standard, {}};
    http::Outcome outcome = send_request(client, credentials, std::move(shape), options.stop);
    if (!outcome) return unexpected("Search failed: " + outcome.error().message);
    long status = outcome.response().status;
    if (!is_success(status))
        return unexpected(fmt::format("HTTP {} searching tasks: {}", status, error_answer_message(outcome.response())));
    // A list that broke off is no list: "no task found" would be a wrong answer.
    if (outcome.response().body_error) return unexpected("Search failed: " + *outcome.response().body_error);
    std::vector<TaskCodeName> out;
    nlohmann::json root = parse_json_or_null(body_text(outcome.response()));
    // Items without a usable code are skipped, so the result can be shorter than the list
    // received; the order is kept. The pointer leads into root, which must outlive the loop.
    if (const auto* items = json_member(root, "items"); items != nullptr && items->is_array()) {
        for (const auto& item : *items)
            if (auto pair = task_code_name_from_item(item)) out.push_back(std::move(*pair));
    }
    return out;
}

Result<std::string, std::string> fetch_task_name(const http::Client& client, const ConnectionCredentials& credentials,
                                                 const std::string& task_code,
                                                 const std::optional<std::string>& api_language,
                                                 const CallOptions& options) {
    RequestShape shape{http::Method::Get,
                       task_lookup_url(credentials, task_code, "TaskCode,TaskName"),
                       false,
                       false,
                       &api_language,
                       options.timeouts.standard,
                       {}};
    http::Outcome outcome = send_request(client, credentials, std::move(shape), options.stop);
    // The outcome is handed over whether or not the request succeeded, and the error that comes
    // back is passed on as it is.
    auto root = lookup_answer_json(outcome, "Task name", "task name", task_code);
    if (!root) return unexpected(root.error());
    if (const auto* item = first_item(*root)) {
        if (const auto* name = json_member(*item, "TaskName"); name != nullptr && name->is_string())
            return name->get<std::string>();
    }
    // A good answer without an item or a string TaskName gives the code itself, so the caller has
    // something to show but cannot tell this from a real name.
    return task_code;
}

// There are three kinds of result: an error when the lookup failed, an empty optional when the
// answer does not say, and otherwise the flag. Callers should not read the empty one as false.
Result<std::optional<bool>, std::string> fetch_csv_exportable(const http::Client& client,
                                                              const ConnectionCredentials& credentials,
                                                              const std::string& task_code,
                                                              const CallOptions& options) {
    // The null stands where the other requests pass the API language; only a code and a flag are
    // asked for here, no translated name.
    RequestShape shape{http::Method::Get,
                       task_lookup_url(credentials, task_code, "TaskCode,CSVExportImportSupportedFlag"),
                       false,
                       false,
                       nullptr,
                       options.timeouts.standard,
                       {}};
    http::Outcome outcome = send_request(client, credentials, std::move(shape), options.stop);
    auto root = lookup_answer_json(outcome, "Exportability", "exportability", task_code);
    if (!root) return unexpected(root.error());
    const auto* item = first_item(*root);
    if (item == nullptr) return std::optional<bool>();
    const auto* flag = json_member(*item, "CSVExportImportSupportedFlag");
    // Besides telling unknown from false, this check protects get_ref below, which throws when the
    // value is not a string. A JSON true therefore counts as unknown.
    if (flag == nullptr || !flag->is_string()) return std::optional<bool>();
    const std::string& s = flag->get_ref<const std::string&>();
    // Only "Y" or "y" means supported; another string, such as "N" or an empty one, is a definite
    // false.
    return std::optional<bool>(s == "Y" || s == "y");
}

}  // namespace tolvane::oracle
