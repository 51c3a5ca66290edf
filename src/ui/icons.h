#pragma once
// Icon glyphs for labels, as UTF-8. Dear ImGui here draws 16-bit characters only, so the emoji of
// the screens are drawn with Font Awesome 4.7 glyphs (private-use code points merged into every
// interface font). Symbols below U+FFFF can be written as they are: those the interface font
// lacks (✔ ✕ ✏ ℹ ⏳ ⏹ ⬇ ▸ ⇄ ⟳ ⧉ ➕ ⚷) are drawn with an icon glyph too (see install_fonts).
namespace tolvane::ui::icon {

inline constexpr const char* kPin = "\xef\x82\x8d";         // 📌 thumb-tack  U+F08D
inline constexpr const char* kMap = "\xef\x89\xb9";         // 🗺 map         U+F279
inline constexpr const char* kSearch = "\xef\x80\x82";      // 🔍 search      U+F002
inline constexpr const char* kTrash = "\xef\x87\xb8";       // 🗑 trash       U+F1F8
inline constexpr const char* kChart = "\xef\x82\x80";       // 📊 bar-chart   U+F080
inline constexpr const char* kClipboard = "\xef\x83\xaa";   // 📋 clipboard   U+F0EA
inline constexpr const char* kFile = "\xef\x85\x9b";        // 📄 file        U+F15B
inline constexpr const char* kEye = "\xef\x81\xae";         // 👁 eye         U+F06E
inline constexpr const char* kDownload = "\xef\x80\x99";    // 📥 download    U+F019
inline constexpr const char* kUpload = "\xef\x82\x93";      // 📤 upload      U+F093
inline constexpr const char* kEdit = "\xef\x81\x84";        // 📝 pencil-square-o U+F044
inline constexpr const char* kFolderOpen = "\xef\x81\xbc";  // 📂 folder-open U+F07C
inline constexpr const char* kBan = "\xef\x81\x9e";         // 🚫 ban         U+F05E
inline constexpr const char* kFolder = "\xef\x81\xbb";      // 📁 folder      U+F07B
inline constexpr const char* kTree = "\xef\x86\xbb";        // 🌳 tree        U+F1BB

}  // namespace tolvane::ui::icon
