#pragma once
// Task CSV export: start the export process on setupTaskCSVExports, find its ProcessId, poll it
// until Oracle completes it, download the package and unpack it.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "project/storage/package.h"
#include "tasks/oracle_api_common.h"

namespace tolvane::oracle {

inline constexpr Millis kChildResourceWait{2'000};
inline constexpr Millis kExportPollInterval{10'000};
inline constexpr int kExportMaxPolls = 60;

struct TaskExportPackage {
    std::vector<PackageFile> csv_files;  // archive order; never empty
    std::optional<ByteString> manifest;  // ASM_SETUP_CSV_METADATA.xml
};

// Ties an export to the process it runs as on Oracle.
struct ExportProcessHooks {
    // An export an earlier run created: it is polled and downloaded, not created again. When
    // Oracle no longer knows it (a failed first check), a new export is created instead.
    std::optional<std::int64_t> resume_process_id;
    // Called once the ProcessId of a newly created export is known, with its package URL.
    std::function<void(std::int64_t process_id, const std::string& dl_url)> on_process;
};

// Runs one whole export: one create, at most one child-resource look-up (2 s after the create),
// at most 60 polls (each 10 s after the previous answer), one download. Every wait goes through
// `options.sleeper` and ends early, with an error, when `options.stop` is raised.
Result<TaskExportPackage, std::string> export_task(const http::Client& client, const ConnectionCredentials& credentials,
                                                   const std::string& task_code,
                                                   const std::optional<std::string>& api_language,
                                                   const CallOptions& options = {},
                                                   const ExportProcessHooks& hooks = {});

// The ProcessId (at least 1) from the child resource of the task's export.
Result<std::int64_t, std::string> fetch_export_process_id(const http::Client& client,
                                                          const ConnectionCredentials& credentials,
                                                          const std::string& task_code,
                                                          const std::optional<std::string>& api_language,
                                                          const CallOptions& options = {});

// The string member FileContent of a parsed object; none otherwise.
std::optional<std::string> file_content_from_json(const std::optional<nlohmann::json>& value);

// "Exported ZIP contains no CSV files"
std::string no_csv_files_error();

// The first XML entry whose lower-cased name ends with "asm_setup_csv_metadata.xml".
std::optional<PackageFile> find_package_manifest(const std::vector<PackageFile>& xml_files);

// A package download body: a ZIP, or Base64 of one (bare, or as the FileContent of a JSON object).
Result<PackageZipFiles, std::string> decode_export_package(const std::string& body);

}  // namespace tolvane::oracle
