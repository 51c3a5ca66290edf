#include "project/storage/leftovers.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "platform/paths.h"
#include "project/storage/storage.h"
#include "project/storage/storage_paths.h"

namespace tolvane {
namespace fs = std::filesystem;

namespace {

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool all_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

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
    const auto [end, ec] = std::from_chars(name.data(), name.data() + dash, pid);
    return ec == std::errc() && end == name.data() + dash ? pid : 0;
}

void remove_file(const fs::path& path, LeftoversRemoved& out) {
    std::error_code ec;
    if (fs::remove(path, ec)) {
        out.removed.push_back(path);
    } else if (ec) {
        out.errors.push_back(fmt::format("cannot remove {}: {}", path.string(), ec.message()));
    }
}

// The marker of a folder no saved project can own.
bool unowned_marker(std::string_view marker, std::uint32_t first_unsaved_id) {
    if (marker == kLoadingMarkerText) return true;
    constexpr std::string_view kPrefix = "project ";
    if (!marker.starts_with(kPrefix)) return false;
    marker.remove_prefix(kPrefix.size());
    std::uint32_t id = 0;
    const auto [end, ec] = std::from_chars(marker.data(), marker.data() + marker.size(), id);
    return ec == std::errc() && end != marker.data() && *end == '\n' && id >= first_unsaved_id;
}

}  // namespace

std::string project_marker_text(std::uint32_t project_id, std::string_view created_at) {
    return fmt::format("project {}\ncreated {}\n", project_id, created_at);
}

bool is_our_temp_name(std::string_view target_name, std::string_view name, long pid) {
    if (target_name.empty() || !name.starts_with(target_name)) return false;
    std::string_view rest = name.substr(target_name.size());
    const std::string pid_part = fmt::format(".tmp-{}-", pid);
    if (rest.starts_with(pid_part)) return all_digits(rest.substr(pid_part.size()));
    return rest.size() == 13 && rest.front() == '.' && rest.ends_with(".tmp") && all_hex(rest.substr(1, 8));
}

PendingWrite::PendingWrite(const fs::path& journal, const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    std::error_code ec;
    if (!platform::ensure_private_dir(journal, ec)) return;
    const fs::path entry = journal / fmt::format("{}-{}", ::getpid(), counter.fetch_add(1));
    const std::string text = fs::absolute(target, ec).string();
    if (write_file_atomic(entry, ByteString(text.begin(), text.end()))) m_entry = entry;
}

PendingWrite::~PendingWrite() {
    if (m_entry.empty()) return;
    std::error_code ignored;
    fs::remove(m_entry, ignored);
}

void remove_leftover_folders(const fs::path& root, const std::vector<std::string>& recorded_folders,
                             std::uint32_t first_unsaved_id, LeftoversRemoved& out) {
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return;  // no root yet: nothing was ever loaded
    std::vector<fs::path> recorded;
    for (const std::string& folder : recorded_folders) recorded.push_back(fs::path(folder).lexically_normal());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path folder = it->path();
        if (!it->is_directory(ec) || it->is_symlink(ec)) continue;
        if (!unowned_marker(read_small_file(folder / kFolderMarkerName), first_unsaved_id)) continue;
        if (std::find(recorded.begin(), recorded.end(), folder.lexically_normal()) != recorded.end()) continue;
        if (!path_is_inside(root, folder)) continue;
        std::error_code removed;
        fs::remove_all(folder, removed);
        if (removed) {
            out.errors.push_back(fmt::format("cannot remove {}: {}", folder.string(), removed.message()));
        } else {
            out.removed.push_back(folder);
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
        const long pid = entry_pid(entry.filename().string());
        const fs::path target = read_small_file(entry);
        if (pid > 0 && target.is_absolute() && target.has_filename()) {
            const std::string target_name = target.filename().string();
            std::error_code list_error;
            for (fs::directory_iterator files(target.parent_path(), list_error);
                 !list_error && files != fs::directory_iterator(); files.increment(list_error)) {
                std::error_code kind_error;
                if (!files->is_regular_file(kind_error) || files->is_symlink(kind_error)) continue;
                if (is_our_temp_name(target_name, files->path().filename().string(), pid)) remove_file(files->path(), out);
            }
        }
        // A write's own temporary files of the journal are left by a kill too.
        std::error_code ignored;
        fs::remove(entry, ignored);
    }
}

}  // namespace tolvane
