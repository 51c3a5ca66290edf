/*
 * Packs a project into one ZIP and rebuilds a project from such a ZIP. Export strips a copy of the
 * record, turns it into JSON and adds the CSV files and manifests read from the project folder.
 * Import has two steps: reading checks the whole archive in memory and writes nothing, then
 * placing creates a new folder, fills it and reloads the task tables from it. ImportedProject
 * carries the record and the files between the two steps, each file bound to its task by the code
 * taken from its entry name.
 */
#include "project/storage/zip/project_zip.h"

#include <fmt/format.h>

#include <algorithm>
#include <new>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "platform/files/file_read.h"

#include "project/records/mapping_sets.h"
#include "project/records/records_json.h"
#include "project/records/row_state.h"
#include "project/records/text_bounds.h"
#include "project/storage/leftovers.h"
#include "project/storage/storage.h"
#include "project/storage/storage_paths.h"
#include "project/storage/task_reload.h"
#include "project/storage/zip/zip_writer.h"
#include "project/transco/csv_dialect.h"
#include "util/text.h"
#include "util/utf8.h"
#include "platform/files/utf8_path.h"

namespace tolvane {
namespace fs = std::filesystem;

namespace {

// Export and import share these names. An archive without an entry spelled exactly like the first
// is refused, while an entry under an unknown prefix is skipped without a message.
constexpr std::string_view kProjectJson = "project.json";
constexpr std::string_view kCsvPrefix = "csv/";
constexpr std::string_view kEditedSuffix = ".edited.csv";
constexpr std::string_view kMetadataPrefix = "metadata/";

std::string manifest_entry_name(std::string_view task_code) {
    return fmt::format("{}{}/{}", kMetadataPrefix, task_code, kCsvMetadataFileName);
}

// The task code of a "metadata/{task}/ASM_SETUP_CSV_METADATA.xml" entry; none for other names.
std::optional<std::string> manifest_task_code(std::string_view name) {
    if (!name.starts_with(kMetadataPrefix)) return std::nullopt;
    std::string_view rest = name.substr(kMetadataPrefix.size());
    const std::size_t slash = rest.find('/');
    // The file name must follow the first slash directly, so a deeper path gives none. An empty
    // code, as in "metadata//" plus the file name, is still returned and is then refused by the
    // caller's code check.
    if (slash == std::string_view::npos || rest.substr(slash + 1) != kCsvMetadataFileName) return std::nullopt;
    return std::string(rest.substr(0, slash));
}

AppError io(std::string text) { return AppError::settings_io(std::move(text)); }

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Reads a whole regular file into a buffer of its size, keeping the system's reason on failure.
Result<ByteString> read_whole_file(const fs::path& path) {
    ByteString out;
    if (auto failure = platform::read_regular_file(path, out)) {
        return unexpected(fmt::format("Cannot read {}: {}", platform::path_to_utf8(path), failure->reason()));
    }
    return out;
}

// Splits at either separator, since a ZIP entry may use both: "a/b\T1.csv" gives "T1.csv". A name
// that ends in a separator gives an empty text.
std::string last_component(std::string_view rest) {
    const std::size_t sep = rest.find_last_of("/\\");
    return std::string(sep == std::string_view::npos ? rest : rest.substr(sep + 1));
}

// Turns a project name into one folder name, replacing each separator, colon or control character
// by "_": "A/B: C" becomes "A_B_ C". Other bytes pass unchanged, so UTF-8 letters survive.
std::string folder_safe_name(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // The control characters U+0080 to U+009F are the byte pairs C2 80 to C2 9F in UTF-8. Both
        // bytes become one "_", as a lone second byte would be invalid text; C2 A0, the no-break
        // space, is kept.
        const bool c1 = c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(name[i + 1]) <= 0x9F;
        if (c1) {
            out += '_';
            ++i;
        } else if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') {
            out += '_';
        } else {
            out += static_cast<char>(c);
        }
    }
    // A name too long for a folder is cut; "_2" still fits behind it.
    out.resize(utf8::truncate_bytes(out, text::kNamePartMaxBytes).size());
    // Replacing characters does not help a name that is empty, "." or "..", so those fall back to
    // a fixed name.
    if (!is_safe_path_component(out)) return "project";
    return out;
}

// weakly_canonical is used because a candidate folder usually does not exist yet, and canonical
// would fail on it. If either path cannot be resolved, the two are compared as spelled.
bool same_folder(const fs::path& a, const fs::path& b) {
    std::error_code ec1, ec2;
    const auto ca = fs::weakly_canonical(fs::absolute(a, ec1), ec1);
    const auto cb = fs::weakly_canonical(fs::absolute(b, ec2), ec2);
    if (ec1 || ec2) return a == b;
    return ca == cb;
}

// A task whose business objects are not in memory (none is after a start until the task is
// opened) would leave the archive without its rows: they are read from its folder as a reload
// reads them.
Status fill_business_objects_from_disk(Project& project) {
    if (!project.export_folder) return ok();
    const fs::path folder = platform::path_from_utf8(*project.export_folder);
    const std::vector<MappingSet> effective = effective_mapping_sets(project);
    for (TaskState& task : project.task_states) {
        // One business object with working rows is enough to count the task as loaded; its state
        // in memory then wins and the folder is not read.
        const bool in_memory = std::any_of(task.business_objects.begin(), task.business_objects.end(),
                                           [](const BusinessObjectCsv& bo) { return bo.csv_rows.has_value(); });
        if (in_memory || !is_safe_path_component(task.task_code)) continue;
        // A folder without business-object files also reports success and leaves the task as it
        // was, so just a failed read stops the export.
        if (auto s = reload_task_from_disk(task, folder, MappingSetSelection(effective, task)); !s) return s;
    }
    return ok();
}

// Writes the business objects of the imported record into the task folders, as the project
// folder keeps them (downloaded file, edited copy and its side file), so that a reload after a
// restart, when the settings no longer hold the rows, finds them there.
Status write_business_object_files(const fs::path& folder, const Project& project) {
    for (const TaskState& task : project.task_states) {
        std::unordered_set<std::string_view> codes;
        for (const BusinessObjectCsv& bo : task.business_objects) {
            if (!bo.csv_rows && !bo.csv_rows_raw && !bo.csv_raw) continue;
            // Both objects would write the same files, the second over the first. Objects without
            // any rows or bytes were skipped above and do not count as duplicates.
            if (!codes.insert(bo.bo_code).second) {
                return unexpected(
                    fmt::format("Task {} holds the business object {} more than once", task.task_code, bo.bo_code));
            }
            const std::vector<std::string> headers = business_object_headers(bo);
            ByteString source;
            // The downloaded bytes are preferred because they need no rebuilding. An object that
            // has just working rows still gets a source file, built from its headers and no rows.
            if (bo.csv_raw) {
                source = *bo.csv_raw;
            } else {
                auto built = rows_to_csv_bytes(headers, bo.csv_rows_raw.value_or(CsvRows{}));
                if (!built) return unexpected(built.error());
                source = std::move(*built);
            }
            if (auto w = write_bo_csv_file(folder, task.task_code, bo.bo_code, source); !w) return w;
            // Without working rows no edited copy is written, and a later reload takes the source
            // rows as the working rows.
            if (!bo.csv_rows) continue;
            auto edited = rows_to_csv_bytes(headers, *bo.csv_rows);
            if (!edited) return unexpected(edited.error());
            if (auto w = write_bo_edited_csv_file(folder, task.task_code, bo.bo_code, *edited); !w) return w;
            // read_task_business_objects ignores the side file unless both lists are exactly as
            // long as the edited rows, so both are filled up to `n`. With 5 rows and 3 stored
            // sources, rows 3 and 4 get the sources 3 and 4.
            const std::size_t n = bo.csv_rows->size();
            std::vector<bool> visible;
            std::vector<std::uint64_t> sources;
            visible.reserve(n);
            sources.reserve(n);
            // Rows past the end of a list are ticked and their own source, as the editor saves them.
            for (std::size_t r = 0; r < n; ++r) {
                visible.push_back(row_is_visible(bo.row_visible, r));
                sources.push_back(bo.row_source_indices && r < bo.row_source_indices->size()
                                      ? (*bo.row_source_indices)[r]
                                      : std::uint64_t{r});
            }
            if (auto w = write_edit_meta(folder, task.task_code, bo.bo_code, visible, sources); !w) return w;
        }
    }
    return ok();
}

}  // namespace

Result<void, AppError> export_project_zip(const Project& project, const fs::path& path) {
    // All stripping and filling happens on this copy, so the caller's project keeps its tables and
    // connections.
    Project copy = project;
    copy.source_connection_id.reset();
    copy.dest_connection_id.reset();
    if (auto filled = fill_business_objects_from_disk(copy); !filled) return unexpected(io(filled.error()));
    for (TaskState& task : copy.task_states) {
        // The task-level tables travel as the CSV entries added below and come back through
        // reload_project_csvs after an import. Business objects stay in the record, which is their
        // way into the archive. `row_visible` is not cleared: no side file is packed, and that
        // reload keeps the record's ticks when it finds none.
        task.csv_raw.reset();
        task.csv_headers.reset();
        task.csv_rows.reset();
        task.csv_rows_raw.reset();
        task.row_originals.reset();
        task.rule_trace.reset();
        task.row_source_indices.reset();
    }
    const std::string json = project_to_json(copy);

    // Entry contents are kept here until the archive is written.
    std::vector<std::pair<std::string, ByteString>> contents;
    contents.emplace_back(std::string(kProjectJson), ByteString(json.begin(), json.end()));
    if (project.export_folder) {
        const fs::path folder = platform::path_from_utf8(*project.export_folder);
        for (const TaskState& task : project.task_states) {
            for (std::string_view suffix : {std::string_view(".csv"), kEditedSuffix}) {
                const fs::path file = folder / platform::path_from_utf8(task.task_code + std::string(suffix));
                std::error_code ec;
                // A missing file is normal, for example when a task has no edited copy. A file
                // that exists but cannot be read ends the export, so the archive never silently
                // lacks it.
                if (!fs::exists(file, ec)) continue;
                if (auto r = unsafe_component_reason("task code", task.task_code); !r.empty()) {
                    return unexpected(io(std::move(r)));
                }
                auto bytes = read_whole_file(file);
                if (!bytes) return unexpected(io(bytes.error()));
                contents.emplace_back(std::string(kCsvPrefix) + task.task_code + std::string(suffix),
                                      std::move(*bytes));
            }
            // The package manifest travels beside the task's files: without it nothing uploads.
            if (auto manifest = read_csv_metadata_xml(folder, task.task_code)) {
                contents.emplace_back(manifest_entry_name(task.task_code), std::move(*manifest));
            }
        }
    }
    // Built after the last addition to `contents`, because a growing vector may move its elements.
    std::vector<zip::ZipWriteEntry> entries;
    entries.reserve(contents.size());
    for (const auto& [name, data] : contents) entries.push_back(zip::ZipWriteEntry{name, data});
    zip::ZipWriteOptions options;
    options.stamp = zip::dos_time_from_utc(std::chrono::system_clock::now());
    auto written = zip::write_archive(entries, options);
    if (written.error) return unexpected(io(written.error->description));
    // `path` is first written here, so a failure in any earlier step leaves an archive already at
    // that path as it was.
    if (auto w = write_file_atomic(path, written.bytes); !w) return unexpected(io(w.error()));
    return {};
}

namespace {

// Sorts the entries into record, manifests, plain CSV files and edited copies. Entries may come in
// any order, so checks that need the record wait until after the loop. The first problem ends the
// import with an error, and no partial result is returned.
Result<ImportedProject, AppError> split_project_zip(std::span<const std::uint8_t> bytes, const zip::ZipLimits& limits) {
    auto read = zip::read_all_entries(bytes, limits);
    if (read.error) {
        if (read.error->stage == zip::ZipReadError::Stage::OutOfMemory) {
            return unexpected(
                io(fmt::format("Not enough memory to read the project ZIP ({})", read.error->description)));
        }
        return unexpected(io(read.error->description));
    }

    ImportedProject out;
    bool have_project = false;
    // Each name becomes a file of the new project's folder: two entries with one name would
    // silently leave one file.
    std::unordered_map<std::string, std::string> csv_names, edited_names, manifest_names;
    for (auto& entry : read.entries) {
        // Runs before the entry is classified, so one bad name refuses the archive even if it
        // belongs to a folder or to an entry that would be skipped.
        if (!is_safe_entry_name(entry.name)) {
            return unexpected(io(fmt::format("entry name \"{}\" points outside the project folder", entry.name)));
        }
        if (zip::is_directory_name(entry.name)) continue;
        if (entry.name == kProjectJson) {
            // Which of two would be the project is anybody's guess: refuse, as for CSV entries.
            if (have_project) return unexpected(io("the ZIP holds project.json twice"));
            const std::string_view text(reinterpret_cast<const char*>(entry.content.data()), entry.content.size());
            auto project = project_from_json_bytes(text);
            if (!project) return unexpected(AppError::settings_parse(project.error().text()));
            out.project = std::move(*project);
            have_project = true;
            continue;
        }
        if (auto code = manifest_task_code(entry.name)) {
            if (auto r = unsafe_component_reason("task code", *code); !r.empty()) return unexpected(io(std::move(r)));
            // The map copies the code, which leaves `code` intact for the message and for the move
            // into the manifest list. That list carries the task code as the file's name.
            if (const auto [it, fresh] = manifest_names.emplace(*code, entry.name); !fresh) {
                return unexpected(io(fmt::format("entries \"{}\" and \"{}\" are both the manifest of task {}",
                                                 it->second, entry.name, *code)));
            }
            out.manifests.push_back(PackageFile{std::move(*code), std::move(entry.content)});
            continue;
        }
        if (entry.name.rfind(kCsvPrefix, 0) != 0) continue;
        const std::string_view rest = std::string_view(entry.name).substr(kCsvPrefix.size());
        const std::string last = last_component(rest);
        PackageFile file;
        bool edited = false;
        // The longer suffix must be tested first: "csv/T1.edited.csv" is the edited copy of T1,
        // but cutting at the last dot would give the code "T1.edited". Other names do lose just
        // the last extension, so "csv/T1.v2.csv" gives "T1.v2".
        if (rest.size() >= kEditedSuffix.size() && ends_with(entry.name, kEditedSuffix)) {
            file.name = last.size() >= kEditedSuffix.size() ? last.substr(0, last.size() - kEditedSuffix.size()) : last;
            edited = true;
        } else {
            const std::size_t dot = last.rfind('.');
            file.name = (dot == std::string::npos || dot == 0) ? last : last.substr(0, dot);
        }
        if (auto r = unsafe_component_reason("task code", file.name); !r.empty()) return unexpected(io(std::move(r)));
        // Plain and edited names are tracked apart, since a task may have one of each. Folders
        // below the prefix are dropped, so "csv/a/T1.csv" and "csv/b/T1.csv" collide here and are
        // refused.
        auto& names = edited ? edited_names : csv_names;
        if (const auto [it, fresh] = names.emplace(file.name, entry.name); !fresh) {
            return unexpected(
                io(fmt::format("entries \"{}\" and \"{}\" would both be stored as {}{}", it->second, entry.name,
                               file.name, edited ? kEditedSuffix : std::string_view(".csv"))));
        }
        // `text` views the entry's bytes and must not be used once they are moved into `file`
        // below.
        const std::string_view text(reinterpret_cast<const char*>(entry.content.data()), entry.content.size());
        if (auto problem = csv_bounds_problem(text)) {
            return unexpected(io(fmt::format("entry \"{}\" is refused: {}", entry.name, *problem)));
        }
        // Its rows and headers would reach the project as texts, which are UTF-8 throughout.
        if (const std::size_t valid = utf8::valid_prefix_length(text); valid != text.size()) {
            const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(valid), '\n');
            return unexpected(
                io(fmt::format("entry \"{}\" is refused: its line {} is not UTF-8 text", entry.name, line)));
        }
        file.content = std::move(entry.content);
        (edited ? out.edited_csv_files : out.csv_files).push_back(std::move(file));
    }
    // Can be decided just here, as the record may be the last entry.
    if (!have_project) return unexpected(io("project.json not found in ZIP"));
    if (out.project.task_states.size() > kMaxProjectTasks) {
        return unexpected(io(fmt::format("project.json lists {} tasks; a project holds at most {}",
                                         out.project.task_states.size(), kMaxProjectTasks)));
    }
    // The set holds views into `out.project`, so the task list must not change while it is in use.
    std::unordered_set<std::string_view> task_codes;
    for (const TaskState& task : out.project.task_states) {
        if (auto r = unsafe_component_reason("task code", task.task_code); !r.empty())
            return unexpected(io(std::move(r)));
        // Both would read and write the same files of the folder.
        if (!task_codes.insert(task.task_code).second) {
            return unexpected(io(fmt::format("project.json lists task {} twice", task.task_code)));
        }
        // These codes become file names in write_business_object_files. Repeated ones are not
        // looked for here but refused there, while the folder is being filled.
        for (const auto& bo : task.business_objects) {
            if (auto r = unsafe_component_reason("business object code", bo.bo_code); !r.empty()) {
                return unexpected(io(std::move(r)));
            }
        }
    }
    if (auto refused = file_project_text_refusal(out.project))
        return unexpected(io("project.json: " + refused->english()));
    return out;
}

}  // namespace

Result<ImportedProject, AppError> read_project_zip_bytes(std::span<const std::uint8_t> bytes,
                                                         const zip::ZipLimits& limits) {
    // read_all_entries reports its own lack of memory as an error; this catches one that strikes
    // later, while the record is parsed or names and files are stored.
    try {
        return split_project_zip(bytes, limits);
    } catch (const std::bad_alloc&) {
        return unexpected(io("Not enough memory to read the project ZIP"));
    }
}

Result<ImportedProject, AppError> read_project_zip(const fs::path& path, const zip::ZipLimits& limits) {
    try {
        auto bytes = read_whole_file(path);
        if (!bytes) return unexpected(io(bytes.error()));
        // The reader gets a view of `*bytes`, which stays alive until the call returns.
        return read_project_zip_bytes(*bytes, limits);
    } catch (const std::bad_alloc&) {
        return unexpected(io(fmt::format("Not enough memory to read {}", platform::path_to_utf8(path))));
    }
}

// Finds a name that is free both on disk and in the project list, as a project may still be
// recorded with a folder that is gone. If "Demo" exists and another project is recorded with a
// missing "Demo_2", the result is "Demo_3". The folder is not created, so the name can be taken
// before the caller uses it.
fs::path unique_project_folder(const fs::path& csv_exports_dir, const std::string& name,
                               const std::vector<Project>& projects) {
    const std::string base = folder_safe_name(name);
    for (std::uint64_t n = 1;; ++n) {
        const fs::path candidate =
            csv_exports_dir / platform::path_from_utf8(n == 1 ? base : fmt::format("{}_{}", base, n));
        std::error_code ec;
        if (fs::exists(fs::symlink_status(candidate, ec))) continue;
        bool taken = false;
        for (const auto& p : projects) {
            if (p.export_folder && same_folder(platform::path_from_utf8(*p.export_folder), candidate)) {
                taken = true;
                break;
            }
        }
        if (!taken) return candidate;
    }
}

// Takes over the imported record, gives it the new id and a folder of its own, and fills that
// folder. Once the folder exists, each error path removes it again, so a failed import leaves no
// half-filled project behind.
Result<Project> place_imported_project(ImportedProject imported, const fs::path& csv_exports_dir,
                                       const std::vector<Project>& projects, std::uint32_t new_id) {
    Project project = std::move(imported.project);
    project.id = new_id;
    project.source_connection_id.reset();
    project.dest_connection_id.reset();
    // These marks describe jobs of the program that wrote the archive. None of them runs for the
    // new project, so a mark left set would show work that never ends.
    project.offering_exports_in_progress.clear();
    project.task_exports_in_progress.clear();
    project.discovery_exports_in_progress.clear();
    project.data_load_in_progress = false;

    std::error_code ec;
    fs::create_directories(csv_exports_dir, ec);
    if (ec)
        return unexpected(
            fmt::format("Cannot create folder {}: {}", platform::path_to_utf8(csv_exports_dir), ec.message()));
    // create_directory fails on an existing folder, so a folder that appeared meanwhile is
    // never taken over: the next suffix is tried.
    fs::path folder;
    // The limit keeps the loop finite if other programs keep taking the name between the check and
    // the creation.
    for (int attempt = 0; attempt < 100; ++attempt) {
        folder = unique_project_folder(csv_exports_dir, project.name, projects);
        if (fs::create_directory(folder, ec)) {
            // Marked before it is filled: a kill before the project is recorded leaves a folder
            // that the next start removes.
            const ByteString marker(kLoadingMarkerText.begin(), kLoadingMarkerText.end());
            if (auto marked = write_file_atomic(folder / platform::path_from_utf8(kFolderMarkerName), marker);
                !marked) {
                std::error_code ignored;
                if (path_is_inside(csv_exports_dir, folder)) fs::remove_all(folder, ignored);
                return unexpected(marked.error());
            }
            break;
        }
        // An existing directory gives false without an error, and another kind of file at that
        // name may give file_exists; both lead to another try. Other errors, such as a denied
        // write, would just repeat, so they end the import.
        if (ec && ec != std::errc::file_exists) {
            return unexpected(fmt::format("Cannot create folder {}: {}", platform::path_to_utf8(folder), ec.message()));
        }
        // An empty path after the loop then means that no attempt created a folder.
        folder.clear();
    }
    if (folder.empty())
        return unexpected(fmt::format("Cannot create a new folder in {}", platform::path_to_utf8(csv_exports_dir)));

    // Deleting the whole folder is right because create_directory has just made it, so it held
    // nothing before this import. Errors of the removal are dropped in favour of the one that
    // caused it.
    auto fail = [&](std::string text) -> Result<Project> {
        std::error_code ignored;
        if (path_is_inside(csv_exports_dir, folder)) fs::remove_all(folder, ignored);
        return unexpected(std::move(text));
    };
    for (const auto& f : imported.csv_files) {
        if (auto w = write_csv_file(folder, f.name, f.content); !w) return fail(w.error());
    }
    for (const auto& f : imported.edited_csv_files) {
        if (auto w = write_edited_csv_file(folder, f.name, f.content); !w) return fail(w.error());
    }
    // The rows of business objects come from the record, not from ZIP entries, and are written out
    // here as files.
    if (auto w = write_business_object_files(folder, project); !w) return fail(w.error());
    for (const auto& f : imported.manifests) {
        // A manifest of no task of the project would only make a stray folder.
        if (find_task(project, f.name) == nullptr) continue;
        if (auto w = write_csv_metadata_xml(folder, f.name, f.content); !w) return fail(w.error());
    }
    // Must be set before the reload, which returns at once for a project without a folder. It also
    // replaces whatever folder the imported record named.
    project.export_folder = platform::path_to_utf8(folder);
    // Reads the CSV files just written back into the tasks, restoring the tables that the export
    // left out of the record, and refreshes the mapped flags.
    if (auto r = reload_project_csvs(project); !r) return fail(r.error());
    // The loading marker is still in the folder on return; this function does not remove it.
    return project;
}

}  // namespace tolvane
