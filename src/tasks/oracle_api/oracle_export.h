#pragma once
// Task CSV export: start the export process on setupTaskCSVExports, find its ProcessId, poll it
// until Oracle completes it, download the package and unpack it.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "project/storage/package.h"
#include "project/storage/package_unpack.h"
#include "tasks/oracle_api/oracle_api_common.h"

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

// The steps of export_task before the download: the export created (or the earlier one taken
// up), polled until Oracle completes it. Gives the package's download URL.
Result<std::string, std::string> await_task_export(const http::Client& client, const ConnectionCredentials& credentials,
                                                   const std::string& task_code,
                                                   const std::optional<std::string>& api_language,
                                                   const CallOptions& options = {},
                                                   const ExportProcessHooks& hooks = {});

// Where export_task_into puts the package.
struct PackageDestination {
    // The folder the package is unpacked into, made when a successful answer starts to arrive
    // (never for a failed export); an error text when it cannot be made.
    std::function<Result<std::filesystem::path, std::string>()> folder;
    // The most held at once of the answer, the package and each file while they are decoded and
    // unpacked.
    std::size_t piece = kUnpackPiece;
};

// export_task for a package of any size: the answer is stored in the destination folder as it
// arrives, decoded and unpacked from there in pieces (UnpackedPackage: "{code}.csv" files and
// ASM_SETUP_CSV_METADATA.xml), and removed. The same requests, outcomes and error texts as
// export_task; a file that cannot be written gives "Task {code} was not stored, its previous data
// is kept: {reason}". On failure the folder holds nothing of the package.
Result<UnpackedPackage, std::string> export_task_into(const http::Client& client,
                                                      const ConnectionCredentials& credentials,
                                                      const std::string& task_code,
                                                      const std::optional<std::string>& api_language,
                                                      const CallOptions& options, const ExportProcessHooks& hooks,
                                                      const PackageDestination& destination);

// The package answer stored at `answer` (a ZIP, or Base64 of one, bare or as the FileContent of a
// JSON object) unpacked into `folder` in pieces of `piece` bytes, with the outcome
// decode_export_package gives for the same bytes; `answer` is removed either way. Base64 is
// decoded into a package file beside it, which is removed too.
Result<UnpackedPackage, UnpackFault> unpack_export_answer(const std::filesystem::path& answer,
                                                          const std::filesystem::path& folder,
                                                          std::size_t piece = kUnpackPiece);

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
// The Base64 half of it: the package bytes the text carries, or "Base64 decode error: {}".
Result<ByteString, std::string> decode_export_text(const std::string& body);

}  // namespace tolvane::oracle
