#pragma once
// The look of the current theme, rebuilt every frame so a theme change shows on the next frame.
#include <imgui.h>

#include "state/app.h"

namespace tolvane::ui {

ImVec4 to_vec4(const Rgba& colour);
ImU32 to_u32(const Rgba& colour);

// The toolkit's light defaults for exactly "light", its dark defaults otherwise; then the palette's
// fills, texts and outlines, the rounding, spacing and scroll-bar sizes of the interface.
void apply_style(const App& app);

// An entry of a drop-down or a choice row: the selected one in `text_on_accent` on the `accent`
// fill, which stays under the pointer so the text stays readable in either theme; the others in
// `text_primary`. True when clicked.
bool palette_choice(const ThemePalette& palette, const char* label, bool selected, ImVec2 size = ImVec2(0, 0));

// `text` shortened with "…" to fit `max_width` in the current font; whole when it fits.
std::string fit_text(const std::string& text, float max_width);

}  // namespace tolvane::ui
