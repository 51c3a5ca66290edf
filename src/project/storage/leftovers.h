#pragma once
// What a kill can leave half-done on disk, and how a later start recognises it as ours:
//  - a project data folder carries its marker file before anything else is written into it; a
//    folder a load was filling says so in its marker, and once no project records it, it is a
//    leftover;
//  - a file written beside the user's target through a temporary file is listed in a journal of
//    pending writes while it is written; an entry that outlives its writer names the target, and
//    only files whose names are our temporary names for that target are removed.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// The marker file of a project data folder.
inline constexpr std::string_view kFolderMarkerName = ".tolvane_project";
// The marker's text while a load fills a folder that no project records yet.
inline constexpr std::string_view kLoadingMarkerText = "load in progress\n";
// The marker's text once a project owns the folder.
std::string project_marker_text(std::uint32_t project_id, std::string_view created_at);

// True when `name` is a temporary file name this program gives a file written beside
// `target_name`: "<target>.tmp-<pid>-<n>" for the given writer's process id, or
// "<target>.<8 hex digits>.tmp".
bool is_our_temp_name(std::string_view target_name, std::string_view name, long pid);

// Lists `target` in `journal` while the object lives; the entry is removed when it is destroyed.
// A journal that cannot be written costs only the clean-up after a kill.
class PendingWrite {
public:
    PendingWrite(const std::filesystem::path& journal, const std::filesystem::path& target);
    ~PendingWrite();
    PendingWrite(const PendingWrite&) = delete;
    PendingWrite& operator=(const PendingWrite&) = delete;

private:
    std::filesystem::path m_entry;
};

struct LeftoversRemoved {
    std::vector<std::filesystem::path> removed;
    std::vector<std::string> errors;  // what could not be removed, in words
};

// Removes the folders directly under `root` that no folder of `recorded_folders` names and whose
// marker says a load was filling them, or names a project id from `first_unsaved_id` on (a
// project that no saved settings ever held). A folder of a deleted project names a lower id and
// is kept.
void remove_leftover_folders(const std::filesystem::path& root, const std::vector<std::string>& recorded_folders,
                             std::uint32_t first_unsaved_id, LeftoversRemoved& out);

// Removes the temporary files of the writes `journal` still lists, then the entries. Only for
// use at start, when no write of this program runs.
void remove_leftover_writes(const std::filesystem::path& journal, LeftoversRemoved& out);

}  // namespace tolvane
