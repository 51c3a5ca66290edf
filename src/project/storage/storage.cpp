/*
 * Keeps task data on disk in two layouts: files side by side in one folder, named after the task,
 * or a folder per task with one CSV per business object. Codes become file names, so the functions
 * that read, write or delete check them first. Single files go through write_file_atomic, while a
 * whole package is built in a hidden staging folder, flushed, and then renamed into place. Most
 * readers answer a missing, unreadable or malformed file alike, with an empty result. Some mapped
 * readers throw on lack of memory, so that it is not taken for absent data.
 */
#include "project/storage/storage.h"

#include "platform/files/mapped_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <fmt/format.h>
#include <random>

#include "platform/files/file_read.h"
#include "platform/files/file_replace.h"
#include "project/storage/storage_paths.h"
#include "util/utf8.h"
#include "util/text.h"
#include "platform/files/utf8_path.h"

namespace tolvane {
namespace fs = std::filesystem;

namespace {

// Stands in for a source index that is not a usable row number when edit metadata is read.
constexpr std::uint64_t kNoSource = kNoSourceRow;

std::string errno_text(int err) { return std::strerror(err); }

// Two random words, each padded to 8 hex digits, make 16 characters: 0x1a and 0x2b give
// "0000001a0000002b". The fixed width keeps the length of temporary names predictable.
std::string random_suffix() {
    std::random_device rd;
    return fmt::format("{:08x}{:08x}", rd(), rd());
}

// A hidden name for a temporary file or folder beside `name`. It carries `name` when that fits
// in one file-name component (255 bytes), so that a long code whose own file would fit does not
// fail on the longer temporary name.
std::string temp_sibling_name(const std::string& name, std::string_view tag, const std::string& suffix) {
    // Counted in bytes, not characters. With the tag "new-" and a 16-digit suffix, 22 bytes are
    // added, so a name of 233 bytes still fits and one of 234 falls back to the short form. The
    // suffix then has to tell the tasks apart.
    constexpr std::size_t kMaxComponent = 255;
    std::string full = fmt::format(".{}.{}{}", name, tag, suffix);
    if (full.size() <= kMaxComponent) return full;
    return fmt::format(".tolvane.{}{}", tag, suffix);
}

Status unsafe(std::string_view what, std::string_view code) { return unexpected(unsafe_component_reason(what, code)); }

// Checks the codes of a task-folder operation; empty text when both are usable.
std::string check_codes(std::string_view task_code, std::optional<std::string_view> bo_code = std::nullopt) {
    // The task code is judged first, so its reason is the one reported when both codes are bad.
    if (auto r = unsafe_component_reason("task code", task_code); !r.empty()) return r;
    if (bo_code) return unsafe_component_reason("business object code", *bo_code);
    return {};
}

// The suffix is appended to the text, not set as an extension, so a code with a dot stays whole:
// "A.B" becomes "A.B.csv".
fs::path named(const fs::path& dir, std::string_view code, std::string_view suffix) {
    return dir / platform::path_from_utf8(std::string(code) + std::string(suffix));
}

// `bo_code` is passed only to be checked; callers have already built `file_name` from it. The
// check comes before the path is formed, so a bad code touches nothing on disk.
Status write_in_task_dir(const fs::path& folder, std::string_view task_code, std::optional<std::string_view> bo_code,
                         const std::string& file_name, const ByteString& bytes) {
    if (auto r = check_codes(task_code, bo_code); !r.empty()) return unexpected(std::move(r));
    return write_file_atomic(task_dir_path(folder, task_code) / platform::path_from_utf8(file_name), bytes);
}

// Returns the parsed table together with the raw bytes it came from, for callers that need the
// file exactly as stored. Missing, unreadable and unparsable files all give nullopt.
std::optional<CsvFileRead> read_csv_at(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(fs::status(path, ec))) return std::nullopt;  // the existence test
    auto bytes = read_file_bytes(path);
    if (!bytes) return std::nullopt;
    auto table = parse_csv_bytes(std::span<const std::uint8_t>(*bytes));
    if (!table) return std::nullopt;
    return CsvFileRead{std::move(*table), std::move(*bytes)};
}

// Like read_csv_at, but parses from a mapping and keeps only the rows; the headers are dropped.
std::optional<CsvRows> read_csv_rows_at(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(fs::status(path, ec))) return std::nullopt;  // the existence test
    auto table = read_csv_table_at(path);
    if (!table) return std::nullopt;
    return std::move(table->csv_rows);
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Calls `visit(name, path)` for every readable entry of `dir` whose name is valid UTF-8, in
// listing order, until it returns false.
template <class F>
void for_each_entry(const fs::path& dir, F&& visit) {
    std::error_code ec;
    // A folder that is missing or cannot be opened counts as one without entries: `visit` is not
    // called and the caller is not told.
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const std::string name = platform::path_to_utf8(it->path().filename());
        if (!utf8::is_valid(name)) continue;
        if (!visit(name, it->path())) return;
    }
}

}  // namespace

// `flush_folder` is false when several files go into one folder and the caller flushes it once at
// the end; a lone write leaves it on, so that the new name itself reaches the disk.
Status write_file_atomic(const fs::path& path, const ByteString& bytes, bool flush_folder) {
    platform::ReplaceOptions options;
    options.flush_folder = flush_folder;
    const auto failed = platform::replace_file(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), options);
    if (!failed) return ok();
    if (failed->step == platform::ReplaceFailure::Step::CreateFolder)
        return unexpected(fmt::format("Cannot create folder {}: {}", platform::path_to_utf8(failed->path),
                                      errno_text(failed->error_code)));
    // An error with a different meaning: the new content is already in place and only the folder
    // flush failed. Callers must not conclude from it that the old file is still there.
    if (failed->written())
        return unexpected(fmt::format("{} is written, but not yet flushed to disk: cannot flush folder {}: {}",
                                      platform::path_to_utf8(path), platform::path_to_utf8(failed->path),
                                      errno_text(failed->error_code)));
    return unexpected(fmt::format("Cannot write {}: {}", platform::path_to_utf8(path), errno_text(failed->error_code)));
}

// The mapping ends when this returns, so parsing has to be complete by then.
std::optional<CsvTable> read_csv_table_at(const fs::path& path) {
    auto file = platform::MappedFile::open(path);
    if (!file) return std::nullopt;
    return parse_mapped_csv(file->bytes());
}

// read_regular_file tests true on failure, hence the inverted look of the condition.
std::optional<ByteString> read_file_bytes(const fs::path& path) {
    ByteString out;
    if (platform::read_regular_file(path, out)) return std::nullopt;
    return out;
}

// The extension matches in any ASCII case, so "ITEM.CSV" counts, while "ITEM.edited.csv" is left
// out because it holds the user's edits of ITEM and is not a business object of its own. The
// folder scans below all rely on this test.
bool is_business_object_file_name(std::string_view name) {
    if (name.size() < 4) return false;
    std::string tail(name.substr(name.size() - 4));
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return tail == ".csv" && !ends_with(name, ".edited.csv");
}

// Cuts at the last dot only: "A.B.csv" gives "A.B". A name without a dot, or with its last dot in
// front such as ".csv", is returned whole, so a non-empty name never yields an empty stem.
std::string file_stem(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string(name);
    return std::string(name.substr(0, dot));
}

// First of the functions for the side-by-side layout, where `name` is the task code and the file
// lies directly in `dir`. The edited rows and the edit metadata get their own suffixes, so writing
// one leaves the others alone.
Status write_csv_file(const fs::path& dir, std::string_view name, const ByteString& bytes) {
    if (!is_safe_path_component(name)) return unsafe("task code", name);
    return write_file_atomic(named(dir, name, ".csv"), bytes);
}

Status write_edited_csv_file(const fs::path& dir, std::string_view name, const ByteString& bytes) {
    if (!is_safe_path_component(name)) return unsafe("task code", name);
    return write_file_atomic(named(dir, name, ".edited.csv"), bytes);
}

// Silent by design of its signature: a bad name, a file that is not there and a failed removal all
// look the same to the caller.
void remove_edited_csv_file(const fs::path& dir, std::string_view name) {
    if (!is_safe_path_component(name)) return;
    std::error_code ec;
    fs::remove(named(dir, name, ".edited.csv"), ec);
}

std::optional<CsvFileRead> read_csv_file(const fs::path& dir, std::string_view name) {
    if (!is_safe_path_component(name)) return std::nullopt;
    return read_csv_at(named(dir, name, ".csv"));
}

// Unlike read_csv_file, gives neither headers nor raw bytes.
std::optional<CsvRows> read_edited_csv_file(const fs::path& dir, std::string_view name) {
    if (!is_safe_path_component(name)) return std::nullopt;
    return read_csv_rows_at(named(dir, name, ".edited.csv"));
}

// Only joins the two parts and checks nothing, so the code must have passed the component check
// before the path is used to read, write or delete.
fs::path task_dir_path(const fs::path& folder, std::string_view task_code) {
    return folder / platform::path_from_utf8(task_code);
}

// Deletes recursively, hence two checks: the code must be a single usable component, and the
// resulting path must lie inside `folder`. Without them a code such as ".." could reach beyond the
// task. Removal errors are not reported.
void remove_task_dir(const fs::path& folder, std::string_view task_code) {
    if (!is_safe_path_component(task_code)) return;
    const fs::path dir = task_dir_path(folder, task_code);
    if (!path_is_inside(folder, dir)) return;
    std::error_code ec;
    fs::remove_all(dir, ec);
}

bool task_dir_has_csv(const fs::path& folder, std::string_view task_code) {
    if (!is_safe_path_component(task_code)) return false;
    bool found = false;
    for_each_entry(task_dir_path(folder, task_code), [&](const std::string& name, const fs::path&) {
        // Overwritten for each entry without losing a hit, because the listing ends at the first
        // match.
        found = is_business_object_file_name(name);
        return !found;
    });
    return found;
}

// Lowers ASCII letters so that names can be compared without regard to case: "Task1" and "TASK1"
// become one element. A folder that cannot be opened gives nullopt, which callers can tell from
// the empty set of an empty folder.
std::optional<std::unordered_set<std::string>> lowered_entry_names(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    std::unordered_set<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        names.insert(text::to_lower_ascii(platform::path_to_utf8(it->path().filename())));
    }
    return names;
}

// The file name is fixed, so there is no business-object code to check.
Status write_csv_metadata_xml(const fs::path& folder, std::string_view task_code, const ByteString& bytes) {
    return write_in_task_dir(folder, task_code, std::nullopt, std::string(kCsvMetadataFileName), bytes);
}

std::optional<ByteString> read_csv_metadata_xml(const fs::path& folder, std::string_view task_code) {
    if (!is_safe_path_component(task_code)) return std::nullopt;
    return read_file_bytes(task_dir_path(folder, task_code) / platform::path_from_utf8(kCsvMetadataFileName));
}

// The imported data of one business object; edits go to a separate ".edited.csv" beside it, so
// this content survives them.
Status write_bo_csv_file(const fs::path& folder, std::string_view task_code, std::string_view bo_code,
                         const ByteString& bytes) {
    return write_in_task_dir(folder, task_code, bo_code, std::string(bo_code) + ".csv", bytes);
}

Status write_bo_edited_csv_file(const fs::path& folder, std::string_view task_code, std::string_view bo_code,
                                const ByteString& bytes) {
    return write_in_task_dir(folder, task_code, bo_code, std::string(bo_code) + ".edited.csv", bytes);
}

std::optional<CsvRows> read_bo_edited_csv_file(const fs::path& folder, std::string_view task_code,
                                               std::string_view bo_code) {
    if (!check_codes(task_code, bo_code).empty()) return std::nullopt;
    return read_csv_rows_at(named(task_dir_path(folder, task_code), bo_code, ".edited.csv"));
}

// Hands the edited rows to `take` in pieces, so a large file need not be held as one table. False
// covers a bad code, a file that cannot be opened and a failed parse.
bool read_bo_edited_csv_pieces(const fs::path& folder, std::string_view task_code, std::string_view bo_code,
                               const std::function<void(const CsvRows&)>& take) {
    if (!check_codes(task_code, bo_code).empty()) return false;
    auto file = platform::MappedFile::open(named(task_dir_path(folder, task_code), bo_code, ".edited.csv"),
                                           /*populate=*/false);
    // errno still belongs to the failed open here, so no call may be put between the two. Lack of
    // memory is thrown because false would read as "no edits stored".
    if (!file && errno == ENOMEM) throw std::bad_alloc();
    if (!file) return false;
    // 8u << 20 is 8,388,608 bytes, or 8 MiB.
    constexpr std::size_t kPieceBytes = 8u << 20;
    return parse_mapped_csv_in_pieces(file->bytes(), kPieceBytes, take).has_value();
}

// Built by hand, which works without escaping because only fixed keys, numbers and booleans occur.
// Visible {true, false} with sources {0, 5} gives
// {"row_source_indices":[0,5],"row_visible":[true,false]}. The two lists are written
// independently; their lengths are not compared.
std::string edit_meta_json(const std::vector<bool>& row_visible, const std::vector<std::uint64_t>& row_source_indices) {
    std::string out = "{\"row_source_indices\":[";
    for (std::size_t i = 0; i < row_source_indices.size(); ++i) {
        if (i > 0) out += ',';
        out += std::to_string(row_source_indices[i]);
    }
    out += "],\"row_visible\":[";
    for (std::size_t i = 0; i < row_visible.size(); ++i) {
        if (i > 0) out += ',';
        out += row_visible[i] ? "true" : "false";
    }
    out += "]}";
    return out;
}

Status write_edit_meta(const fs::path& folder, std::string_view task_code, std::string_view bo_code,
                       const std::vector<bool>& row_visible, const std::vector<std::uint64_t>& row_source_indices) {
    const std::string text = edit_meta_json(row_visible, row_source_indices);
    return write_in_task_dir(folder, task_code, bo_code, std::string(bo_code) + ".editmeta.json",
                             ByteString(text.begin(), text.end()));
}

std::optional<EditMeta> parse_edit_meta(std::string_view json_text) {
    // The last argument turns exceptions off: malformed text comes back as a discarded value,
    // which becomes nullopt.
    const auto doc = nlohmann::json::parse(json_text.begin(), json_text.end(), nullptr, false);
    if (doc.is_discarded()) return std::nullopt;
    return edit_meta_from_json(doc);
}

// Strict about structure, lenient about elements. Both arrays must be present, but an unusable
// element is replaced rather than dropped, since position ties it to a row and a gap would shift
// all later ones. Equal lengths are not enforced here, so callers cannot assume them.
std::optional<EditMeta> edit_meta_from_json(const nlohmann::json& doc) {
    if (!doc.is_object()) return std::nullopt;
    const auto visible = doc.find("row_visible");
    if (visible == doc.end() || !visible->is_array()) return std::nullopt;
    const auto sources = doc.find("row_source_indices");
    if (sources == doc.end() || !sources->is_array()) return std::nullopt;
    EditMeta meta;
    meta.row_visible.reserve(visible->size());
    // Anything but a boolean counts as visible, so a bad value shows a row instead of hiding it:
    // [true, null, false] reads as true, true, false.
    for (const auto& v : *visible) meta.row_visible.push_back(v.is_boolean() ? v.get<bool>() : true);
    meta.row_source_indices.reserve(sources->size());
    // Only a plain non-negative integer literal that fits 64 bits is a source row; the reader
    // types every other number (negative, fraction, exponent, too large) otherwise.
    for (const auto& v : *sources) {
        // For example [3, -1, 2.0] reads as 3, kNoSource, kNoSource.
        meta.row_source_indices.push_back(v.is_number_unsigned() ? v.get<std::uint64_t>() : kNoSource);
    }
    return meta;
}

// The metadata of one business object within a task folder; read_task_edit_meta is the counterpart
// for the side-by-side layout.
std::optional<EditMeta> read_edit_meta(const fs::path& folder, std::string_view task_code, std::string_view bo_code) {
    if (!check_codes(task_code, bo_code).empty()) return std::nullopt;
    auto bytes = read_file_bytes(named(task_dir_path(folder, task_code), bo_code, ".editmeta.json"));
    if (!bytes) return std::nullopt;
    return parse_edit_meta(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

// Uses the same JSON form as write_edit_meta, so parse_edit_meta reads both.
Status write_task_edit_meta(const fs::path& dir, std::string_view name, const std::vector<bool>& row_visible,
                            const std::vector<std::uint64_t>& row_source_indices) {
    if (!is_safe_path_component(name)) return unsafe("task code", name);
    const std::string text = edit_meta_json(row_visible, row_source_indices);
    return write_file_atomic(named(dir, name, ".editmeta.json"), ByteString(text.begin(), text.end()));
}

std::optional<EditMeta> read_task_edit_meta(const fs::path& dir, std::string_view name) {
    if (!is_safe_path_component(name)) return std::nullopt;
    auto bytes = read_file_bytes(named(dir, name, ".editmeta.json"));
    if (!bytes) return std::nullopt;
    return parse_edit_meta(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

// Holds both the table and the raw bytes of every file at once; read_task_bo_tables does without
// the bytes. A file that cannot be read or parsed is skipped, and the callback still returns true
// so that the listing goes on.
std::vector<BoCsvFile> read_task_bo_csvs(const fs::path& folder, std::string_view task_code) {
    std::vector<BoCsvFile> out;
    if (!is_safe_path_component(task_code)) return out;
    for_each_entry(task_dir_path(folder, task_code), [&](const std::string& name, const fs::path& path) {
        if (!is_business_object_file_name(name)) return true;
        auto bytes = read_file_bytes(path);
        if (!bytes) return true;
        auto table = parse_csv_bytes(std::span<const std::uint8_t>(*bytes));
        if (!table) return true;
        out.push_back(
            BoCsvFile{file_stem(name), std::move(table->csv_headers), std::move(table->csv_rows), std::move(*bytes)});
        return true;
    });
    // Directory order is unspecified, so the result is sorted by code, compared bytewise. Files
    // with the same stem, such as "A.csv" and "A.CSV", keep their listing order.
    std::stable_sort(out.begin(), out.end(),
                     [](const BoCsvFile& a, const BoCsvFile& b) { return a.bo_code < b.bo_code; });
    return out;
}

// Lists the files first, so that `progress` can be given the total, then maps and parses them one
// by one. The raw-bytes member of each result stays empty.
std::vector<BoCsvFile> read_task_bo_tables(const fs::path& folder, std::string_view task_code,
                                           const BoFileProgress& progress) {
    std::vector<BoCsvFile> out;
    if (!is_safe_path_component(task_code)) return out;
    std::vector<std::pair<std::string, fs::path>> files;
    for_each_entry(task_dir_path(folder, task_code), [&](const std::string& name, const fs::path& path) {
        if (is_business_object_file_name(name)) files.emplace_back(file_stem(name), path);
        return true;
    });
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Called before the file is opened, with a zero-based index: for three files the calls
        // carry 0, 1 and 2 of 3. Files skipped afterwards are counted too, and the order is that
        // of the listing, not of the sorted result.
        if (progress) progress(i, files.size(), files[i].first);
        auto file = platform::MappedFile::open(files[i].second);
        // A file missing for want of memory must not read as a missing file.
        if (!file && errno == ENOMEM) throw std::bad_alloc();
        if (!file) continue;
        auto table = parse_mapped_csv(file->bytes());
        if (!table) continue;
        out.push_back(
            BoCsvFile{std::move(files[i].first), std::move(table->csv_headers), std::move(table->csv_rows), {}});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const BoCsvFile& a, const BoCsvFile& b) { return a.bo_code < b.bo_code; });
    return out;
}

// Streams the tables instead of returning them, one file at a time in pieces. `wanted` is asked
// before a file is opened, so unwanted ones cost no reading.
void scan_task_bo_csv_pieces(const fs::path& folder, std::string_view task_code,
                             const std::function<bool(std::string_view bo_code)>& wanted, const BoCsvPieceScan& take) {
    if (!is_safe_path_component(task_code)) return;
    std::vector<std::pair<std::string, fs::path>> files;
    for_each_entry(task_dir_path(folder, task_code), [&](const std::string& name, const fs::path& path) {
        if (is_business_object_file_name(name)) files.emplace_back(file_stem(name), path);
        return true;
    });
    // Sorted before reading, because pieces already handed to `take` cannot be put in order
    // afterwards.
    std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    bool go_on = true;
    for (const auto& entry : files) {
        const std::string& bo_code = entry.first;
        if (!go_on) return;
        if (!wanted(bo_code)) continue;
        auto file = platform::MappedFile::open(entry.second, /*populate=*/false);
        if (!file && errno == ENOMEM) throw std::bad_alloc();
        if (!file) continue;
        constexpr std::size_t kPieceBytes = 8u << 20;
        scan_mapped_csv_in_pieces(file->bytes(), kPieceBytes,
                                  [&](const std::vector<std::string>& headers, const CsvRows& piece) {
                                      // One assignment serves two readers: the returned value
                                      // answers the piece scan, and `go_on` makes the outer loop
                                      // stop before the next file.
                                      return go_on = take(bo_code, headers, piece);
                                  });
    }
}

// The log, report and summary have one fixed name each per task, so a new write replaces the
// previous one.
Status write_import_log_file(const fs::path& folder, std::string_view task_code, const ByteString& bytes) {
    return write_in_task_dir(folder, task_code, std::nullopt, std::string(kImportLogFileName), bytes);
}

Status write_import_report_file(const fs::path& folder, std::string_view task_code, const ByteString& bytes) {
    return write_in_task_dir(folder, task_code, std::nullopt, std::string(kImportReportFileName), bytes);
}

Status write_import_summary_file(const fs::path& folder, std::string_view task_code, const ByteString& bytes) {
    return write_in_task_dir(folder, task_code, std::nullopt, std::string(kImportSummaryFileName), bytes);
}

// Gives the place only: neither the code nor the existence of the file is checked.
fs::path import_report_path(const fs::path& folder, std::string_view task_code) {
    return task_dir_path(folder, task_code) / platform::path_from_utf8(kImportReportFileName);
}

fs::path import_summary_path(const fs::path& folder, std::string_view task_code) {
    return task_dir_path(folder, task_code) / platform::path_from_utf8(kImportSummaryFileName);
}

// Stores a copy of a package that was sent, in its own subfolder of the task. All codes are
// checked before the previous copy is removed, so a bad code in the last file leaves that copy
// untouched.
Result<fs::path> write_import_package_dir(const fs::path& folder, std::string_view task_code,
                                          const std::vector<UploadCsvFile>& files, const ByteString& metadata_xml) {
    if (auto r = check_codes(task_code); !r.empty()) return unexpected(std::move(r));
    for (const auto& f : files) {
        if (auto r = unsafe_component_reason("business object code", f.bo_code); !r.empty()) {
            return unexpected(std::move(r));
        }
    }
    const fs::path target = task_dir_path(folder, task_code) / platform::path_from_utf8(kImportPackageDirName);
    std::error_code ec;
    // The removal is best effort and its error is cleared; create_directories then accepts a
    // folder that still exists and reports one that cannot be made.
    if (path_is_inside(folder, target)) fs::remove_all(target, ec);
    ec.clear();
    fs::create_directories(target, ec);
    if (ec) return unexpected(fmt::format("Cannot create folder {}: {}", platform::path_to_utf8(target), ec.message()));
    for (const auto& f : files) {
        if (auto w = write_file_atomic(target / platform::path_from_utf8(f.bo_code + ".csv"), f.csv_bytes, false); !w) {
            return unexpected(std::move(w).error());
        }
    }
    // A copy without its metadata file would not be the package that was sent.
    if (auto w = write_file_atomic(target / platform::path_from_utf8(kCsvMetadataFileName), metadata_xml, false); !w) {
        return unexpected(std::move(w).error());
    }
    // The files above were written without a folder flush; this single one covers all their names.
    if (auto failed = platform::flush_folder(target))
        return unexpected(fmt::format("Cannot write {}: {}", platform::path_to_utf8(target), failed->reason()));
    return target;
}

// First step of storing a package. The staging folder is created beside the final one, in the same
// parent, so that swap_in_staged_package can move it by a plain rename. The caller fills it, seals
// it and swaps it in, or discards it.
Result<StagedTaskPackage> open_staged_package(const fs::path& folder, std::string_view task_code) {
    if (auto r = check_codes(task_code); !r.empty()) return unexpected(std::move(r));
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return unexpected(fmt::format("Cannot create folder {}: {}", platform::path_to_utf8(folder), ec.message()));

    StagedTaskPackage staged;
    staged.suffix = random_suffix();
    staged.staging =
        folder / platform::path_from_utf8(temp_sibling_name(std::string(task_code), "new-", staged.suffix));
    // create_directory returns false without an error when the folder is already there. That is
    // refused as well, since leftovers in it would become part of the new package.
    if (!fs::create_directory(staged.staging, ec) || ec) {
        return unexpected(fmt::format("Cannot create folder {}: {}", platform::path_to_utf8(staged.staging),
                                      ec ? ec.message() : std::string("it already exists")));
    }
    return staged;
}

// Must come after the last file is written and before the swap. On failure the staging folder is
// already discarded, so the caller must not go on to use `staged`.
Status seal_staged_package(const fs::path& folder, std::string_view task_code, const StagedTaskPackage& staged) {
    // Each file was flushed; the folder once for all of them, before it is swapped in.
    if (auto failed = platform::flush_folder(staged.staging)) {
        discard_staged_package(folder, staged);
        return unexpected(fmt::format("Task {} was not stored, its previous data is kept: cannot flush folder {}: {}",
                                      task_code, platform::path_to_utf8(staged.staging), failed->reason()));
    }
    return ok();
}

// Checks all codes before anything is created, then opens, fills and seals the staging folder. The
// task's current folder is not touched, and each failure after opening discards what was staged.
Result<StagedTaskPackage> stage_task_package(const fs::path& folder, std::string_view task_code,
                                             const std::vector<PackageFile>& csv_files,
                                             const std::optional<ByteString>& metadata_xml) {
    if (auto r = check_codes(task_code); !r.empty()) return unexpected(std::move(r));
    for (const auto& f : csv_files) {
        if (auto r = unsafe_component_reason("business object code", f.name); !r.empty()) {
            return unexpected(std::move(r));
        }
    }
    auto opened = open_staged_package(folder, task_code);
    if (!opened) return unexpected(opened.error());
    StagedTaskPackage staged = std::move(*opened);
    // Counts the CSV files only; the metadata file is not included. swap_in_staged_package returns
    // this number to its caller.
    staged.files_written = csv_files.size();
    for (const auto& f : csv_files) {
        if (auto w = write_file_atomic(staged.staging / platform::path_from_utf8(f.name + ".csv"), f.content, false);
            !w) {
            discard_staged_package(folder, staged);
            return unexpected(
                fmt::format("Task {} was not stored, its previous data is kept: {}", task_code, w.error()));
        }
    }
    if (metadata_xml) {
        if (auto w = write_file_atomic(staged.staging / platform::path_from_utf8(kCsvMetadataFileName), *metadata_xml,
                                       false);
            !w) {
            discard_staged_package(folder, staged);
            return unexpected(
                fmt::format("Task {} was not stored, its previous data is kept: {}", task_code, w.error()));
        }
    }
    if (auto sealed = seal_staged_package(folder, task_code, staged); !sealed) return unexpected(sealed.error());
    return staged;
}

// Checks that the staging path lies inside `folder` before the recursive delete. Errors are
// dropped, as callers have a more important one to report.
void discard_staged_package(const fs::path& folder, const StagedTaskPackage& staged) {
    std::error_code ignored;
    if (path_is_inside(folder, staged.staging)) fs::remove_all(staged.staging, ignored);
}

// Replaces the task folder by two renames: the current one moves aside under a hidden "old-" name,
// then the staged one takes its place. The old folder has to go first, since a rename does not
// replace a directory that has content. Between the two steps no folder has the task's name.
Result<std::size_t> swap_in_staged_package(const fs::path& folder, std::string_view task_code,
                                           const StagedTaskPackage& staged) {
    std::error_code ec;
    const fs::path final_dir = task_dir_path(folder, task_code);
    const fs::path old_dir =
        folder / platform::path_from_utf8(temp_sibling_name(std::string(task_code), "old-", staged.suffix));
    // symlink_status does not follow links, so even a link whose target is gone counts as present
    // and is moved aside instead of blocking the second rename.
    const auto old_type = fs::symlink_status(final_dir, ec).type();
    const bool had_old = old_type != fs::file_type::not_found && old_type != fs::file_type::none;
    ec.clear();
    if (had_old) {
        fs::rename(final_dir, old_dir, ec);
        if (ec) {
            discard_staged_package(folder, staged);
            return unexpected(fmt::format("Task {} was not stored, its previous data is kept: cannot move {}: {}",
                                          task_code, platform::path_to_utf8(final_dir), ec.message()));
        }
    }
    fs::rename(staged.staging, final_dir, ec);
    if (ec) {
        const std::string reason = ec.message();
        // Moves the old folder back under its name before the staging folder is discarded. A first
        // import has nothing to put back.
        if (had_old) {
            std::error_code back;
            fs::rename(old_dir, final_dir, back);
        }
        discard_staged_package(folder, staged);
        return unexpected(
            fmt::format("Task {} was not stored, its previous data is kept: cannot move {} into place: {}", task_code,
                        platform::path_to_utf8(staged.staging), reason));
    }
    // The swap is done; a folder that cannot be flushed leaves it standing as it is.
    (void)platform::flush_folder(folder);
    // The previous data is deleted last, once the new folder stands in its place. A failure here
    // does not change the result.
    if (had_old && path_is_inside(folder, old_dir)) fs::remove_all(old_dir, ec);
    return staged.files_written;
}

// Does both halves in one call. A failure while staging returns before the swap, with the stored
// task unchanged; on success the result is the number of CSV files.
Result<std::size_t> store_task_package(const fs::path& folder, std::string_view task_code,
                                       const std::vector<PackageFile>& csv_files,
                                       const std::optional<ByteString>& metadata_xml) {
    auto staged = stage_task_package(folder, task_code, csv_files, metadata_xml);
    if (!staged) return unexpected(staged.error());
    return swap_in_staged_package(folder, task_code, *staged);
}

}  // namespace tolvane
