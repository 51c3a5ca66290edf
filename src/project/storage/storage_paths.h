#pragma once
// Rules for names that become part of a path on disk: task, business-object and offering codes,
// ZIP entry names, codes read from imported files. A code must be exactly one harmless path
// component so that no input can make the program write or delete outside the project folder.
#include <filesystem>
#include <string>
#include <string_view>

namespace tolvane {

// Not empty, not "." or "..", no "/", "\", NUL or other control character, no drive prefix
// ("C:").
bool is_safe_path_component(std::string_view name);

// Empty when `name` is safe; otherwise the user-facing reason, naming `what` ("task code",
// "business object code", ...) and the name.
std::string unsafe_component_reason(std::string_view what, std::string_view name);

// A ZIP entry name that stays inside the folder it is unpacked into: relative ("/" and "\"
// separate components), no ".." component, no drive prefix, no control character.
bool is_safe_entry_name(std::string_view name);

// True when `path` names something strictly below `folder` once both are made absolute and
// symbolic links in the existing part are resolved. Used before any recursive delete.
bool path_is_inside(const std::filesystem::path& folder, const std::filesystem::path& path);

}  // namespace tolvane
