/*
 * Checks names and paths as text before they are used on disk, and tests whether a path lies below
 * a folder. The component check demands one plain name, while the entry check lets separators
 * through and examines each part; both refuse drive prefixes and control characters through the
 * same helpers. The containment test is the one that consults the file system, so its answer holds
 * only for the moment it is asked.
 */
#include "project/storage/storage_paths.h"
#include "platform/files/utf8_path.h"

#include <fmt/format.h>

#include <system_error>

namespace tolvane {
namespace {

bool is_control(unsigned char c, unsigned char next) {
    if (c < 0x20 || c == 0x7F) return true;
    return c == 0xC2 && next >= 0x80 && next <= 0x9F;  // C1 controls U+0080..U+009F
}

bool has_control(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The last byte is paired with 0, so nothing past the end is read and a trailing 0xC2 does
        // not count as a control.
        const auto c = static_cast<unsigned char>(s[i]);
        const auto next = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
        if (is_control(c, next)) return true;
    }
    return false;
}

bool has_drive_prefix(std::string_view s) {
    if (s.size() < 2 || s[1] != ':') return false;
    const char c = s[0];
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

bool is_safe_path_component(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find_first_of("/\\") != std::string_view::npos) return false;
    // "C:x" holds no separator, so the check above lets it through.
    if (has_drive_prefix(name)) return false;
    return !has_control(name);
}

// An empty result means the name is usable.
std::string unsafe_component_reason(std::string_view what, std::string_view name) {
    if (is_safe_path_component(name)) return {};
    if (name.empty()) return fmt::format("The {} is empty and cannot be used as a file name", what);
    // Control characters are shown escaped so the message itself stays readable.
    std::string shown;
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) {
            shown += fmt::format("\\x{:02X}", c);
        } else {
            shown += ch;
        }
    }
    return fmt::format(
        "The {} \"{}\" cannot be used as a file name (it must be one plain name, without "
        "\"/\", \"\\\", \"..\", a drive or control characters)",
        what, shown);
}

bool is_safe_entry_name(std::string_view name) {
    if (name.empty()) return false;
    if (name.front() == '/' || name.front() == '\\') return false;
    if (has_drive_prefix(name)) return false;
    if (has_control(name)) return false;
    std::size_t start = 0;
    // `<=` lets a name ending in a separator finish on an empty part: "a/" gives "a", then "".
    // Empty and "." parts pass; "a/../b" fails at its second part.
    while (start <= name.size()) {
        const std::size_t end = name.find_first_of("/\\", start);
        const std::string_view part =
            name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part == "..") return false;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return true;
}

bool path_is_inside(const std::filesystem::path& folder, const std::filesystem::path& path) {
    std::error_code ec;
    const auto base = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, ec), ec);
    if (ec) return false;
    // The last component is not resolved: deleting a link removes the link, not its target.
    const auto abs = std::filesystem::absolute(path, ec);
    if (ec || !abs.has_filename()) return false;
    const auto parent = std::filesystem::weakly_canonical(abs.parent_path(), ec);
    if (ec) return false;
    const auto candidate = parent / abs.filename();
    const std::string name = platform::path_to_utf8(abs.filename());
    if (name == "." || name == "..") return false;
    // Comparing whole components keeps "/p2/x" out of "/p", which a text prefix test would accept.
    auto b = base.begin();
    auto c = candidate.begin();
    for (; b != base.end(); ++b, ++c) {
        if (b->empty() && std::next(b) == base.end()) break;  // trailing separator
        if (c == candidate.end() || *b != *c) return false;
    }
    // Something must remain after the base, so the folder itself is not inside itself.
    return c != candidate.end();
}

}  // namespace tolvane
