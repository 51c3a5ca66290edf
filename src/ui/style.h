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

}  // namespace tolvane::ui
