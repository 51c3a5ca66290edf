#pragma once
// The interface fonts: the embedded regular and bold cuts, with the Font Awesome icons merged in,
// baked at the sizes of the text styles. Built once, before the first frame.
#include <imgui.h>

namespace tolvane::ui {

// Logical sizes: Body and Button 13, Heading 18, Small 10.5, Monospace 12 (drawn with the regular
// cut, which leads that family too); Bold is the bold cut at the body size.
enum class TextStyle { Body = 0, Bold, Heading, Small, Monospace, Button };

// Adds the fonts to the atlas (the regular one first, so it is the default), builds the atlas and
// points the symbols the regular cut lacks at icon glyphs. `scale` is the window's content scale.
void install_fonts(ImGuiIO& io, float scale);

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
