#pragma once
// Alt+A, Alt+C, Alt+X and Alt+V (without Ctrl) work as select all, copy, cut and paste in text
// fields, for users whose keyboards make Ctrl awkward. Ctrl+Alt (AltGr on many layouts) is left
// alone, so characters typed with AltGr still arrive.
#include <imgui.h>

namespace tolvane::ui {

struct ShortcutFix {
    bool paste = false;  // a paste was asked for
    // What the frame's modifier flags were before the rewrite; restore_modifiers puts them back.
    bool rewritten = false;
    bool ctrl = false, shift = false, alt = false, super = false;
};

// Call after NewFrame and before any widget. Dear ImGui's text fields act on Ctrl+A/C/X/V, so for
// a frame in which Alt with A, C, X or V was pressed the chord is presented as Ctrl (Shift is
// dropped for C, X and V, as those fields ignore a Ctrl+Shift chord), and one-letter text input
// of the noted letters is removed. The field pastes from the clipboard itself, so `paste` needs no
// further request.
ShortcutFix fix_clipboard_shortcuts(ImGuiIO& io);

// Puts the modifier flags back at the end of the frame, before it is rendered.
void restore_modifiers(ImGuiIO& io, const ShortcutFix& fix);

}  // namespace tolvane::ui
