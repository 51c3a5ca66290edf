#pragma once
// What a kill can leave half-done on disk, and how a later start recognises it as ours:
//  - a project data folder carries its marker file before anything else is written into it; a
//    folder a load (setup document or project ZIP) was filling says so in its marker, and once no
//    project records it, it is a leftover; so is a new folder that holds nothing but the
//    temporary file of its marker (killed while the marker was written);
//  - a folder whose marker names a project is that project's data and is never a leftover, even
//    when no settings record it (a kill before the save, settings lost or set aside);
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
// `target_name`: "<target>.tmp-<pid>-<n>" for the given writer's process id,
// "<target>.<8 hex digits>.tmp", or the name of a replace (platform::replace_temp_name):
// ".<target>.tmp<16 hex digits>", ".tolvane.tmp<16 hex digits>" for a target too long for that.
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

struct RemovedLeftover {
    std::filesystem::path path;
    std::string why;  // in words: "a load into it never finished"
};

struct LeftoversRemoved {
    std::vector<RemovedLeftover> removed;
    std::vector<std::string> errors;  // what could not be removed, in words
};

// Removes the folders directly under `root` that no folder of `recorded_folders` names and that
// a load was filling (its marker says so), or that hold only their marker's temporary file. A
// folder whose marker names a project, and a folder without a marker, are never removed.
void remove_leftover_folders(const std::filesystem::path& root, const std::vector<std::string>& recorded_folders,
                             LeftoversRemoved& out);

// A task download's staging folder beside its task folder: ".<task code>.new-<16 hex digits>" (or
// ".tolvane.new-…" for a long code). The job that makes it swaps it in or removes it.
bool is_download_staging_name(std::string_view name);

// Removes the staging folders that killed downloads left directly in a project data folder. Only
// for use at start, when no download runs.
void remove_leftover_staging(const std::filesystem::path& project_folder, LeftoversRemoved& out);

// Removes the temporary files of the writes `journal` still lists, then the entries. Only for
// use at start, when no write of this program runs.
void remove_leftover_writes(const std::filesystem::path& journal, LeftoversRemoved& out);

}  // namespace tolvane
