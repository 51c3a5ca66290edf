#pragma once
// Task CSV import on the destination: post the upload ZIP, then follow the import process and
// fetch its status word, its log and its reports. None of these sends Accept or Accept-Language.
#include <optional>
#include <span>
#include <string>

#include "tasks/oracle_api/oracle_api_common.h"

namespace tolvane::oracle {

inline constexpr std::string_view kSummaryReport = "ProcessResultsSummaryReport";
inline constexpr std::string_view kDetailedReport = "ProcessResultsReport";

// A POST of an upload that gave no ProcessId. `answered`: Oracle refused it with a complete error
// answer, so no import was created; otherwise the import may exist (no answer, a time-out, a body
// that broke off, a success answer without a readable ProcessId).
struct ImportPostFailure {
    std::string text;
    bool answered = false;
};

// Posts the ZIP as Base64 FileContent; gives the import's ProcessId (never 0). An HTTP 400 that names
// FunctionalAreaCode is answered by one more POST without that member (logged at Warn): that
// refusal proves nothing was created. No other failure is ever sent again.
Result<std::int64_t, ImportPostFailure> post_task_import(const http::Client& client,
                                                         const ConnectionCredentials& credentials,
                                                         const std::string& task_code,
                                                         const std::optional<std::string>& functional_area_code,
                                                         std::span<const std::uint8_t> upload_zip,
                                                         const CallOptions& options = {});

// post_task_import with the failure as its text.
Result<std::int64_t, std::string> create_task_import(const http::Client& client,
                                                     const ConnectionCredentials& credentials,
                                                     const std::string& task_code,
                                                     const std::optional<std::string>& functional_area_code,
                                                     std::span<const std::uint8_t> upload_zip,
                                                     const CallOptions& options = {});

// A failed status check; `refused` when Oracle answered 4xx (the process or the access is gone,
// asking again cannot help).
struct ImportCheckFailure {
    std::string text;
    bool refused = false;
};

Result<bool, ImportCheckFailure> check_task_import_status(const http::Client& client,
                                                          const ConnectionCredentials& credentials,
                                                          const std::string& task_code, std::int64_t process_id,
                                                          const CallOptions& options = {});

// True once Oracle flags the process completed, false while it runs. An answer that is not a
// JSON object fails with "Unreadable import status for {task}: {reason}": a missed check.
Result<bool, std::string> check_task_import_completed(const http::Client& client,
                                                      const ConnectionCredentials& credentials,
                                                      const std::string& task_code, std::int64_t process_id,
                                                      const CallOptions& options = {});

// The result's StatusCode as Oracle sends it ("COMPLETED_WARNINGS"), none when there is none.
Result<std::optional<std::string>, std::string> fetch_import_status_code(const http::Client& client,
                                                                         const ConnectionCredentials& credentials,
                                                                         const std::string& task_code,
                                                                         std::int64_t process_id,
                                                                         const CallOptions& options = {});

// The process log as plain text. This and the fetches below are asked again after a transient
// failure (send_idempotent).
Result<std::string, std::string> download_import_log(const http::Client& client,
                                                     const ConnectionCredentials& credentials,
                                                     const std::string& task_code, std::int64_t process_id,
                                                     const CallOptions& options = {});

// One report (kSummaryReport or kDetailedReport): a ZIP or OLE2 file as is, Base64 decoded from
// a JSON member of the report's name or from bare text, any other body as it arrived.
Result<ByteString, std::string> download_import_report(const http::Client& client,
                                                       const ConnectionCredentials& credentials,
                                                       const std::string& task_code, std::int64_t process_id,
                                                       std::string_view report_name, const CallOptions& options = {});

// Oracle's log markup as readable text: escapes undone, each <MESSAGE> a bulleted line, the
// NUMBER/TEXT/CAUSE/ACTION/DETAILS/INCIDENT tags removed, line ends unified, runs of blank lines
// shortened, the ends trimmed.
std::string oracle_markup_to_text(std::string_view text);

// The same, with none when Oracle answers 404: the import produced no such report.
Result<std::optional<ByteString>, std::string> fetch_import_report(
    const http::Client& client, const ConnectionCredentials& credentials, const std::string& task_code,
    std::int64_t process_id, std::string_view report_name, const CallOptions& options = {});

// The report body as the caller should keep it (the decision of download_import_report).
ByteString decode_import_report(const std::string& body, std::string_view report_name);

}  // namespace tolvane::oracle
