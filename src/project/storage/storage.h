#pragma once
// The project folder on disk. Layout (codes put in unchanged):
//   <project>/<task>.csv, <task>.edited.csv           task-level data and the user's edited copy
//   <project>/<task>/ASM_SETUP_CSV_METADATA.xml         package metadata, bytes as downloaded
//   <project>/<task>/<bo>.csv, <bo>.edited.csv          business-object data and edited copy
//   <project>/<task>/<bo>.editmeta.json                 visibility and source rows of the edited copy
//   <project>/<task>/import_log.txt, import_report.html, import_summary.html
//   <project>/<task>/_import/<bo>.csv, ASM_SETUP_CSV_METADATA.xml   copy of the last upload
//
// Helpers take the project folder (or, for the task-level files, any folder) and codes; they keep
// no state and do not log. Every code must be one safe path component (is_safe_path_component):
// a write with another code fails with a clear error and writes nothing, a read gives nothing, a
// delete does nothing. Writes report failure with a text naming the file and the reason;
// readers give an absent value and listings an empty list. A file is written to a temporary
// name beside it and renamed over the old one, so a failed write leaves the old file whole.
// Only regular files are read, each into a buffer of its own size. Readers throw std::bad_alloc
// when memory runs out, never an absent value, which would read as a missing file (and an
// edited copy taken for missing is overwritten by the next save).
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "project/transco/csv_dialect.h"
#include "project/storage/package.h"
#include "project/records/records.h"
#include "project/transco/upload_builder.h"
#include "util/result.h"

namespace tolvane {

inline constexpr std::string_view kImportLogFileName = "import_log.txt";
inline constexpr std::string_view kImportReportFileName = "import_report.html";
inline constexpr std::string_view kImportSummaryFileName = "import_summary.html";
inline constexpr std::string_view kImportPackageDirName = "_import";

// Side file of one edited business object; both lists run parallel to its working rows.
struct EditMeta {
    std::vector<bool> row_visible;
    std::vector<std::uint64_t> row_source_indices;

    friend bool operator==(const EditMeta&, const EditMeta&) = default;
};

// One business-object file of a task folder as read.
struct BoCsvFile {
    std::string bo_code;
    std::vector<std::string> csv_headers;
    CsvRows csv_rows;
    ByteString csv_raw;

    friend bool operator==(const BoCsvFile&, const BoCsvFile&) = default;
};

// A CSV file read whole: its table and its bytes.
struct CsvFileRead {
    CsvTable table;
    ByteString bytes;
};

// --- file-name rules ---
// A business-object file: lower-cased name ends with ".csv", name does not end with
// ".edited.csv" (case-sensitive). `name` must be valid UTF-8 (callers skip other names).
bool is_business_object_file_name(std::string_view name);
// The name without its last dot and what follows; a leading dot alone does not count.
std::string file_stem(std::string_view name);

// --- task-level files (any folder; callers pass the project folder) ---
Status write_csv_file(const std::filesystem::path& dir, std::string_view name, const ByteString& bytes);
Status write_edited_csv_file(const std::filesystem::path& dir, std::string_view name, const ByteString& bytes);
void remove_edited_csv_file(const std::filesystem::path& dir, std::string_view name);
std::optional<CsvFileRead> read_csv_file(const std::filesystem::path& dir, std::string_view name);
// The rows of "{name}.edited.csv", its header record dropped.
std::optional<CsvRows> read_edited_csv_file(const std::filesystem::path& dir, std::string_view name);
// The side file of the task-level edited copy, "{name}.editmeta.json" beside it (same form as a
// business object's).
Status write_task_edit_meta(const std::filesystem::path& dir, std::string_view name,
                            const std::vector<bool>& row_visible, const std::vector<std::uint64_t>& row_source_indices);
std::optional<EditMeta> read_task_edit_meta(const std::filesystem::path& dir, std::string_view name);

// --- task folder ---
std::filesystem::path task_dir_path(const std::filesystem::path& folder, std::string_view task_code);
// Deletes the task folder with all it holds, only after checking it lies inside `folder`.
void remove_task_dir(const std::filesystem::path& folder, std::string_view task_code);
bool task_dir_has_csv(const std::filesystem::path& folder, std::string_view task_code);
// The names of the entries of `folder`, ASCII letters lowered; none when it cannot be listed. A
// task whose lowered code is not among them has no task folder there (even where names match
// ignoring case), so a caller checking many tasks asks task_dir_has_csv only for the others.
std::optional<std::unordered_set<std::string>> lowered_entry_names(const std::filesystem::path& folder);
Status write_csv_metadata_xml(const std::filesystem::path& folder, std::string_view task_code, const ByteString& bytes);
std::optional<ByteString> read_csv_metadata_xml(const std::filesystem::path& folder, std::string_view task_code);
Status write_bo_csv_file(const std::filesystem::path& folder, std::string_view task_code, std::string_view bo_code,
                         const ByteString& bytes);
Status write_bo_edited_csv_file(const std::filesystem::path& folder, std::string_view task_code,
                                std::string_view bo_code, const ByteString& bytes);
std::optional<CsvRows> read_bo_edited_csv_file(const std::filesystem::path& folder, std::string_view task_code,
                                               std::string_view bo_code);
// The same rows handed to `take` in pieces of whole records, in order, each freed before the next
// is read (the file's pages leave memory as they are read); false where read_bo_edited_csv_file
// gives none. Throws std::bad_alloc.
bool read_bo_edited_csv_pieces(const std::filesystem::path& folder, std::string_view task_code,
                               std::string_view bo_code, const std::function<void(const CsvRows&)>& take);
Status write_edit_meta(const std::filesystem::path& folder, std::string_view task_code, std::string_view bo_code,
                       const std::vector<bool>& row_visible, const std::vector<std::uint64_t>& row_source_indices);
std::optional<EditMeta> read_edit_meta(const std::filesystem::path& folder, std::string_view task_code,
                                       std::string_view bo_code);
// The compact JSON text of a side file: {"row_source_indices":[...],"row_visible":[...]}.
std::string edit_meta_json(const std::vector<bool>& row_visible, const std::vector<std::uint64_t>& row_source_indices);
// The side file's JSON parsed leniently (see read_edit_meta); absent when not an object with
// both arrays.
std::optional<EditMeta> parse_edit_meta(std::string_view json_text);
// The same for a parsed value (an entry of a side file).
std::optional<EditMeta> edit_meta_from_json(const nlohmann::json& value);
// Business-object files of the task folder, sorted by code (byte order, stable).
std::vector<BoCsvFile> read_task_bo_csvs(const std::filesystem::path& folder, std::string_view task_code);
// Told before each business-object file is read: the files read so far, all of them, the code.
using BoFileProgress = std::function<void(std::size_t done, std::size_t total, std::string_view bo_code)>;
// The same files with their tables only (csv_raw left empty): each is parsed from a mapping of the
// file, so that its cells are the one copy of its text in memory.
std::vector<BoCsvFile> read_task_bo_tables(const std::filesystem::path& folder, std::string_view task_code,
                                           const BoFileProgress& progress = {});
// The business-object files of the task folder in code order, each read in pieces of whole
// records as read_bo_edited_csv_pieces reads (never resident whole): a file is read only when
// `wanted(bo_code)`, and the scan ends once `take` answers false. Throws std::bad_alloc.
using BoCsvPieceScan =
    std::function<bool(std::string_view bo_code, const std::vector<std::string>& headers, const CsvRows& piece)>;
void scan_task_bo_csv_pieces(const std::filesystem::path& folder, std::string_view task_code,
                             const std::function<bool(std::string_view bo_code)>& wanted, const BoCsvPieceScan& take);

Status write_import_log_file(const std::filesystem::path& folder, std::string_view task_code, const ByteString& bytes);
Status write_import_report_file(const std::filesystem::path& folder, std::string_view task_code,
                                const ByteString& bytes);
Status write_import_summary_file(const std::filesystem::path& folder, std::string_view task_code,
                                 const ByteString& bytes);
std::filesystem::path import_report_path(const std::filesystem::path& folder, std::string_view task_code);
std::filesystem::path import_summary_path(const std::filesystem::path& folder, std::string_view task_code);

// Replaces the task's "_import" folder with the files of one upload. Fails at the first file,
// metadata file included, that cannot be written (files written before it stay).
Result<std::filesystem::path> write_import_package_dir(const std::filesystem::path& folder, std::string_view task_code,
                                                       const std::vector<UploadCsvFile>& files,
                                                       const ByteString& metadata_xml);

// A package written into a new folder beside the task folder, not yet swapped in.
struct StagedTaskPackage {
    std::filesystem::path staging;
    std::string suffix;
    std::size_t files_written = 0;
};

// The slow half of store_task_package: writes every file into the staging folder. The task
// folder is not touched, so no lock on it is needed meanwhile.
Result<StagedTaskPackage> stage_task_package(const std::filesystem::path& folder, std::string_view task_code,
                                             const std::vector<PackageFile>& csv_files,
                                             const std::optional<ByteString>& metadata_xml);
// stage_task_package in steps, for files written into the staging folder by another writer: an
// empty staging folder, then, once every file is in it, the folder flushed (on failure the
// staging folder is removed).
Result<StagedTaskPackage> open_staged_package(const std::filesystem::path& folder, std::string_view task_code);
Status seal_staged_package(const std::filesystem::path& folder, std::string_view task_code,
                           const StagedTaskPackage& staged);
// The quick half: two renames. On failure the old folder is back and the staging folder gone.
Result<std::size_t> swap_in_staged_package(const std::filesystem::path& folder, std::string_view task_code,
                                           const StagedTaskPackage& staged);
void discard_staged_package(const std::filesystem::path& folder, const StagedTaskPackage& staged);

// Stores a freshly downloaded package as the task folder: every business-object file and the
// metadata file (when given) are written into a new folder beside the task folder, which is
// swapped in only when every file was written. On failure the old task folder is left exactly
// as it was and the new one removed. Gives the number of business-object files written.
Result<std::size_t> store_task_package(const std::filesystem::path& folder, std::string_view task_code,
                                       const std::vector<PackageFile>& csv_files,
                                       const std::optional<ByteString>& metadata_xml);

// Writes a whole file through a temporary name and a rename, creating missing folders; the file
// is flushed before the rename and, unless `flush_folder` is false (a writer of many files in one
// new folder flushes it once), the folder after it. The error names the file and the system's
// reason; a folder flush that failed after the rename says that the file is written but not yet
// flushed.
Status write_file_atomic(const std::filesystem::path& path, const ByteString& bytes, bool flush_folder = true);
// Reads a whole regular file into a buffer of its size; absent when it is missing, unreadable
// or not a regular file. Throws std::bad_alloc.
std::optional<ByteString> read_file_bytes(const std::filesystem::path& path);
// The table of a CSV file read straight from its mapping, for callers that keep no bytes;
// none when the file cannot be read or its first record is not UTF-8.
std::optional<CsvTable> read_csv_table_at(const std::filesystem::path& path);

}  // namespace tolvane
