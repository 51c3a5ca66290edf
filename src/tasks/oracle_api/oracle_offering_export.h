#pragma once
// Offering CSV export: three single-request operations whose handle (ProcessId and download URL)
// the callers keep in the project, so that polling and downloading survive a restart.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "project/storage/package.h"
#include "tasks/oracle_api/oracle_api_common.h"

namespace tolvane::oracle {

struct OfferingExportStarted {
    std::int64_t process_id = 0;  // never 0
    std::string dl_url;           // the package's FileContent enclosure on the source
};

struct OfferingPackage {
    std::vector<PackageFile> csv_files;
    std::unordered_map<std::string, std::string> task_names;  // TaskCode -> TaskName of its XML entries
    ByteString zip;  // the package's ZIP bytes, whichever form (raw, Base64 text, FileContent) carried them
};

// Starts an export of the offering (or of one functional area of it).
Result<OfferingExportStarted, std::string> create_offering_export(
    const http::Client& client, const ConnectionCredentials& credentials,
    const std::optional<std::string>& api_language, const std::string& offering_code,
    const std::optional<std::string>& functional_area_code, const CallOptions& options = {});

// True once Oracle's flag or the first result's StatusCode says the export has completed.
Result<bool, std::string> check_offering_export_completed(const http::Client& client,
                                                          const ConnectionCredentials& credentials,
                                                          const std::optional<std::string>& api_language,
                                                          const std::string& offering_code, std::int64_t process_id,
                                                          const CallOptions& options = {});

// Downloads a stored download URL. The URL is requested only when its scheme, host and port are
// those of the credentials' base URL, so that a tampered project cannot send the source's
// password elsewhere.
Result<OfferingPackage, std::string> download_offering_csv(const http::Client& client,
                                                           const ConnectionCredentials& credentials,
                                                           const std::optional<std::string>& api_language,
                                                           const std::string& dl_url, const CallOptions& options = {});

// Whether an error of check_offering_export_completed or download_offering_csv will not pass by
// asking again: Oracle refused the credentials (401) or the user's rights (403). Anything else
// (a transport failure, a 5xx, a package not there yet) may pass.
bool offering_failure_is_final(std::string_view error);

}  // namespace tolvane::oracle
