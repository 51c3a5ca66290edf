#pragma once
// Files for the user's eyes only (texts of failed tasks opened in an editor): written in a folder
// of the user's own, never through a link someone else put there.
#include <filesystem>
#include <optional>
#include <string_view>

namespace tolvane::platform {

// The folder that holds such files: on Linux <$XDG_RUNTIME_DIR>/tolvane when that variable names
// an absolute folder, else <$XDG_CACHE_HOME or ~/.cache>/tolvane/messages; on Windows the user's
// temporary folder, then tolvane. Created (mode 0700) when missing. None when no such folder can
// be made or it is not a private folder (see private_folder_ok).
std::optional<std::filesystem::path> private_message_folder();

// Whether `dir` is a folder, not a link to one, and the user's own. On Linux the owner is checked
// and a mode open to others is narrowed to 0700; on Windows a reparse point (link, junction) is
// refused, the owner being kept by the user's profile folders.
bool private_folder_ok(const std::filesystem::path& dir);

// Writes `text` as the new file `name` in the private folder `dir`. The folder is opened once
// without following a link and checked, the file is created exclusively (mode 0600 on Linux),
// never through a link. 0 on success; EEXIST when the name is taken; else the errno of the
// failure (EPERM: the folder is not private).
int write_new_private_file(const std::filesystem::path& dir, std::string_view name, std::string_view text);

}  // namespace tolvane::platform
