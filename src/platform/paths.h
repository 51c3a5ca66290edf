#pragma once
// Per-user folders. On Linux: XDG locations; on Windows: the roaming and Documents folders.
#include <filesystem>
#include <optional>
#include <system_error>

namespace tolvane::platform {

// $XDG_CONFIG_HOME/tolvane, else $HOME/.config/tolvane; empty when neither variable is set
// (callers then use the working folder). On Windows: the roaming application-data folder, then
// tolvane/Tolvane/config. Does not create the folder.
std::optional<std::filesystem::path> config_dir();

// For tests: config_dir() answers `dir` until it is called again with none. On Windows the
// roaming folder cannot be moved for one process, so tests place the configuration folder here.
void override_config_dir(std::optional<std::filesystem::path> dir);

// Creates the folder with mode 0700 (missing parents with the usual mode). A folder that exists
// already is left as it is: its owner may have made it read-only or shared it on purpose.
// Returns false on failure, with the reason in `error`.
bool ensure_private_dir(const std::filesystem::path& dir, std::error_code& error);
bool ensure_private_dir(const std::filesystem::path& dir);

// XDG_DOCUMENTS_DIR from user-dirs.dirs, else $HOME/Documents when it exists, else $HOME.
// On Windows: the user's Documents folder.
std::optional<std::filesystem::path> documents_dir();

}  // namespace tolvane::platform
