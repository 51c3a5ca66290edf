#pragma once
// The interface fonts: the embedded regular and bold cuts, with the Font Awesome icons merged in,
// baked at the sizes of the text styles, and the system's Noto fonts merged in for the scripts the
// embedded cuts lack (CJK, Arabic, Hebrew, Thai, Devanagari). Only the glyphs that texts on screen
// use beyond the Latin ranges are baked: the atlas is rebuilt between frames when new ones appear.
#include <imgui.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::ui {

// The glyphs beyond the fixed ranges that the program's texts use, and the fallback font files
// read so far (each read once, when a glyph of its script first appears).
class GlyphCache {
public:
    // Notes the characters of `utf8` that the fixed ranges do not hold; true when one is new.
    bool note(std::string_view utf8);
    // True when glyphs were noted since the atlas was last built.
    bool needs_rebuild() const { return m_dirty; }
    const std::set<ImWchar>& glyphs() const { return m_glyphs; }

    // The bytes of a font file, read on first use; null when it cannot be read.
    const std::vector<unsigned char>* font_file(const std::filesystem::path& path);
    void mark_built() { m_dirty = false; }

    // A cheap key of what was noted last from a large source (a task list), so that it is noted
    // again only when it changed, and how far that noting has come (a share per frame).
    std::uint64_t& source_key(std::string_view source) { return m_source_keys[std::string(source)]; }
    std::size_t& source_done(std::string_view source) { return m_source_done[std::string(source)]; }

private:
    std::set<ImWchar> m_glyphs;
    bool m_dirty = false;
    std::map<std::filesystem::path, std::unique_ptr<std::vector<unsigned char>>> m_files;
    std::map<std::string, std::uint64_t> m_source_keys;
    std::map<std::string, std::size_t> m_source_done;
};

// True when a font of the fixed ranges draws `c` (Latin, punctuation, symbols, icons).
bool in_fixed_ranges(ImWchar c);

// Logical sizes: Body and Button 13, Heading 18, Small 10.5, Monospace 12 (drawn with the regular
// cut, which leads that family too); Bold is the bold cut at the body size.
enum class TextStyle { Body = 0, Bold, Heading, Small, Monospace, Button };

// Adds the fonts to the atlas (the regular one first, so it is the default), builds the atlas and
// points the symbols the regular cut lacks at icon glyphs. `scale` is the window's content scale.
// With `glyphs`, the noted glyphs are baked too, from the embedded cuts or the system fallbacks.
void install_fonts(ImGuiIO& io, float scale, GlyphCache* glyphs = nullptr);

// Clears the atlas and installs the fonts again with every noted glyph. The caller uploads the
// new texture (the renderer's font texture) before the next frame.
void rebuild_fonts(ImGuiIO& io, float scale, GlyphCache& glyphs);

// The font of a text style in the current context; the default font when none was installed.
ImFont* font(TextStyle style);

// Pushes the font of `style` for the scope.
class FontScope {
public:
    explicit FontScope(TextStyle style) { ImGui::PushFont(font(style)); }
    ~FontScope() { ImGui::PopFont(); }
    FontScope(const FontScope&) = delete;
    FontScope& operator=(const FontScope&) = delete;
};

}  // namespace tolvane::ui
