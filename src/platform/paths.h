#pragma once
// Per-user folders. On Linux: XDG locations; on Windows: the roaming and Documents folders.
#include <filesystem>
#include <optional>

namespace tolvane::platform {

// $XDG_CONFIG_HOME/tolvane, else $HOME/.config/tolvane; empty when neither variable is set
// (callers then use the working folder). Does not create the folder.
std::optional<std::filesystem::path> config_dir();

// Creates the folder with mode 0700 (and missing parents). Returns false on failure.
bool ensure_private_dir(const std::filesystem::path& dir);

// XDG_DOCUMENTS_DIR from user-dirs.dirs, else $HOME/Documents when it exists, else $HOME.
std::optional<std::filesystem::path> documents_dir();

}  // namespace tolvane::platform
