/*
 * Finds and deletes what a killed run left on disk, and keeps the journal that makes half-written
 * files recognisable afterwards. While a PendingWrite lives, its journal entry holds the target's
 * path and, in its name, the writer's process id. An entry still there at a later start sends
 * remove_leftover_writes to the target's folder, where is_our_temp_name picks the files to delete.
 * Folders need no journal: they are judged by their marker or their own name. The removal
 * functions append to one LeftoversRemoved and go on after a failed delete, so one stubborn path
 * does not hold up the rest.
 */
#include "project/storage/leftovers.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "platform/files/file_replace.h"
#include "platform/paths.h"
#include "project/storage/storage.h"
#include "project/storage/storage_paths.h"
#include "platform/files/utf8_path.h"

namespace tolvane {
namespace fs = std::filesystem;

namespace {

// Empty text fails, so a name that ends right after the process id, with no counter, is not taken
// for ours.
bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Empty text would pass; is_our_temp_name settles the length by handing over a slice of exactly
// eight characters.
bool all_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// A missing or unreadable file gives an empty text. Both callers take that as no evidence: it is
// not the loading text of a marker, and not an absolute path in a journal entry.
std::string read_small_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    if (!in) return text;
    text.assign(std::istreambuf_iterator<char>(in), {});
    return text;
}

// Entry names: "<pid>-<n>".
long entry_pid(std::string_view name) {
    const auto dash = name.find('-');
    long pid = 0;
    if (dash == std::string_view::npos) return 0;
    // The number must end exactly at the dash: "4321-0" gives 4321, while "43x-0" stops at the x
    // and gives 0, which the caller takes as no process id.
    const auto [end, ec] = std::from_chars(name.data(), name.data() + dash, pid);
    return ec == std::errc() && end == name.data() + dash ? pid : 0;
}

void remove_file(const fs::path& path, std::string why, LeftoversRemoved& out) {
    std::error_code ec;
    // A file that was already gone makes remove return false without an error, and is then listed
    // neither as removed nor as failed.
    if (fs::remove(path, ec)) {
        out.removed.push_back(RemovedLeftover{path, std::move(why)});
    } else if (ec) {
        out.errors.push_back(fmt::format("cannot remove {}: {}", platform::path_to_utf8(path), ec.message()));
    }
}

// Why the folder is a leftover of a killed run; none when it is not one. A folder whose marker
// names a project is that project's data, whether or not any settings record it.
std::optional<std::string> leftover_folder_reason(const fs::path& folder) {
    const fs::path marker = folder / platform::path_from_utf8(kFolderMarkerName);
    std::error_code ec;
    // The link itself is looked at, not its target, so a dangling link in the marker's place still
    // counts as a marker and keeps the folder from being judged by its contents.
    if (fs::exists(fs::symlink_status(marker, ec))) {
        // Only the exact loading text condemns the folder; a project's marker, a cut-off one or an
        // unreadable one keeps it.
        if (read_small_file(marker) == kLoadingMarkerText) return std::string("a load into it never finished");
        return std::nullopt;
    }
    // Unmarked: ours only while the temporary file of its marker is all it holds.
    bool any = false;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code kind_error;
        // One subfolder, link or foreign file is enough to keep the folder. Links need their own
        // test because is_regular_file follows them.
        if (!it->is_regular_file(kind_error) || it->is_symlink(kind_error)) return std::nullopt;
        if (!platform::is_replace_temp_name_for(kFolderMarkerName, platform::path_to_utf8(it->path().filename())))
            return std::nullopt;
        any = true;
    }
    // An empty folder stays, and so does one whose listing broke off, since the entries not seen
    // could be anyone's data.
    if (ec || !any) return std::nullopt;
    return std::string("it was being made when the program stopped (its marker was never written)");
}

}  // namespace

std::string project_marker_text(std::uint32_t project_id, std::string_view created_at) {
    return fmt::format("project {}\ncreated {}\n", project_id, created_at);
}

bool is_our_temp_name(std::string_view target_name, std::string_view name, long pid) {
    // Every name starts with an empty target, so the prefix test below would prove nothing.
    if (target_name.empty()) return false;
    if (!name.starts_with(target_name)) return platform::is_replace_temp_name_for(target_name, name);
    std::string_view rest = name.substr(target_name.size());
    // With target "a.csv" and pid 4321, "a.csv.tmp-4321-7" is ours, but "a.csv.tmp-99-7" belongs
    // to another process and does not match here.
    const std::string pid_part = fmt::format(".tmp-{}-", pid);
    if (rest.starts_with(pid_part)) return all_digits(rest.substr(pid_part.size()));
    // Thirteen is the dot, eight hex digits and ".tmp". This form carries no process id, so pid
    // plays no part.
    if (rest.size() == 13 && rest.front() == '.' && rest.ends_with(".tmp") && all_hex(rest.substr(1, 8))) return true;
    return platform::is_replace_temp_name_for(target_name, name);
}

PendingWrite::PendingWrite(const fs::path& journal, const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    std::error_code ec;
    if (!platform::ensure_private_dir(journal, ec)) return;
    const fs::path entry = journal / platform::path_from_utf8(fmt::format("{}-{}", ::getpid(), counter.fetch_add(1)));
    // Stored absolute because a later start may have another working directory, and
    // remove_leftover_writes ignores relative targets.
    const std::string text = platform::path_to_utf8(fs::absolute(target, ec));
    // Set only once the entry is written, so after a failure the destructor has nothing to remove.
    if (write_file_atomic(entry, ByteString(text.begin(), text.end()))) m_entry = entry;
}

PendingWrite::~PendingWrite() {
    if (m_entry.empty()) return;
    std::error_code ignored;
    fs::remove(m_entry, ignored);
}

void remove_leftover_folders(const fs::path& root, const std::vector<std::string>& recorded_folders,
                             LeftoversRemoved& out) {
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return;  // no root yet: nothing was ever loaded
    std::vector<fs::path> recorded;
    // Both sides are normalised as text only, so "root/./p1" in the settings still protects
    // "root/p1".
    for (const std::string& folder : recorded_folders)
        recorded.push_back(platform::path_from_utf8(folder).lexically_normal());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path folder = it->path();
        if (!it->is_directory(ec) || it->is_symlink(ec)) continue;
        if (std::find(recorded.begin(), recorded.end(), folder.lexically_normal()) != recorded.end()) continue;
        if (!path_is_inside(root, folder)) continue;
        std::optional<std::string> why = leftover_folder_reason(folder);
        if (!why) continue;
        std::error_code removed;
        fs::remove_all(folder, removed);
        if (removed) {
            out.errors.push_back(
                fmt::format("cannot remove {}: {}", platform::path_to_utf8(folder), removed.message()));
        } else {
            out.removed.push_back(RemovedLeftover{folder, std::move(*why)});
        }
    }
}

// ".T1.new-0123456789abcdef" passes; the same name with capital hex digits, or with nothing
// between the first dot and the tag, does not.
bool is_download_staging_name(std::string_view name) {
    constexpr std::string_view kTag = ".new-";
    constexpr std::size_t kSuffix = 16;
    // A dot, a code of at least one byte, the tag and the suffix.
    if (name.size() <= 1 + kTag.size() + kSuffix || name.front() != '.') return false;
    const std::string_view suffix = name.substr(name.size() - kSuffix);
    if (!std::all_of(suffix.begin(), suffix.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        return false;
    return name.substr(0, name.size() - kSuffix).ends_with(kTag);
}

void remove_leftover_staging(const fs::path& project_folder, LeftoversRemoved& out) {
    std::error_code ec;
    fs::directory_iterator it(project_folder, ec);
    if (ec) return;
    // Gathered first, so that folders are not deleted from a directory still being listed.
    std::vector<fs::path> found;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code kind;
        if (!it->is_directory(kind) || it->is_symlink(kind)) continue;
        if (is_download_staging_name(platform::path_to_utf8(it->path().filename()))) found.push_back(it->path());
    }
    for (const fs::path& folder : found) {
        std::error_code removed;
        fs::remove_all(folder, removed);
        if (removed) {
            out.errors.push_back(
                fmt::format("cannot remove {}: {}", platform::path_to_utf8(folder), removed.message()));
        } else {
            out.removed.push_back(RemovedLeftover{folder, "a task download into it never finished"});
        }
    }
}

void remove_leftover_writes(const fs::path& journal, LeftoversRemoved& out) {
    std::error_code ec;
    fs::directory_iterator it(journal, ec);
    if (ec) return;
    std::vector<fs::path> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) entries.push_back(it->path());
    for (const fs::path& entry : entries) {
        // A journal entry's own temporary file, such as ".4321-0.tmp" with its digits, gives 0
        // here: no target is searched for it and it is simply removed below.
        const long pid = entry_pid(platform::path_to_utf8(entry.filename()));
        const fs::path target = platform::path_from_utf8(read_small_file(entry));
        if (pid > 0 && target.is_absolute() && target.has_filename()) {
            const std::string target_name = platform::path_to_utf8(target.filename());
            std::error_code list_error;
            for (fs::directory_iterator files(target.parent_path(), list_error);
                 !list_error && files != fs::directory_iterator(); files.increment(list_error)) {
                std::error_code kind_error;
                if (!files->is_regular_file(kind_error) || files->is_symlink(kind_error)) continue;
                if (is_our_temp_name(target_name, platform::path_to_utf8(files->path().filename()), pid))
                    remove_file(
                        files->path(),
                        fmt::format("the temporary file of an interrupted write of {}", platform::path_to_utf8(target)),
                        out);
            }
        }
        // A write's own temporary files of the journal are left by a kill too.
        std::error_code ignored;
        fs::remove(entry, ignored);
    }
}

}  // namespace tolvane
