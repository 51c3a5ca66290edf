/*
 * Rewrites the modifier state in ImGuiIO for one frame and later undoes it.
 * fix_clipboard_shortcuts saves the flags in a ShortcutFix, and restore_modifiers takes that same
 * value back once the widgets have run. A frame without a matching chord returns an empty
 * ShortcutFix, which makes the restore do nothing.
 */
#include "ui/window/keyboard.h"

#include <cctype>

namespace tolvane::ui {
namespace {

// KeyMods repeats the four Key flags as bits and ImGui expects both to agree, so it is rebuilt
// after every change to them.
ImGuiKeyModFlags merged_mods(const ImGuiIO& io) {
    ImGuiKeyModFlags mods = ImGuiKeyModFlags_None;
    if (io.KeyCtrl) mods |= ImGuiKeyModFlags_Ctrl;
    if (io.KeyShift) mods |= ImGuiKeyModFlags_Shift;
    if (io.KeyAlt) mods |= ImGuiKeyModFlags_Alt;
    if (io.KeySuper) mods |= ImGuiKeyModFlags_Super;
    return mods;
}

// An unmapped key has a negative index and counts as not pressed; repeats of a held key are left
// out.
bool pressed(const ImGuiIO& io, ImGuiKey key) {
    int index = io.KeyMap[key];
    return index >= 0 && ImGui::IsKeyPressed(index, false);
}

}  // namespace

ShortcutFix fix_clipboard_shortcuts(ImGuiIO& io) {
    ShortcutFix fix;
    // The logical command flag is Ctrl here; the Mac command flag (Super) is not looked at.
    if (!io.KeyAlt || io.KeyCtrl) return fix;
    const bool select_all = pressed(io, ImGuiKey_A);
    const bool copy = pressed(io, ImGuiKey_C);
    const bool cut = pressed(io, ImGuiKey_X);
    const bool paste = pressed(io, ImGuiKey_V);
    if (!select_all && !copy && !cut && !paste) return fix;

    fix.rewritten = true;
    fix.ctrl = io.KeyCtrl;
    fix.shift = io.KeyShift;
    fix.alt = io.KeyAlt;
    fix.super = io.KeySuper;
    fix.paste = paste;
    io.KeyAlt = false;
    io.KeyCtrl = true;
    if (copy || cut || paste) io.KeyShift = false;
    io.KeyMods = merged_mods(io);

    auto noted = [&](ImWchar ch) {
        if (ch >= 0x80) return false;
        char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return (lower == 'a' && select_all) || (lower == 'c' && copy) || (lower == 'x' && cut) ||
               (lower == 'v' && paste);
    };
    // Characters other than the noted letters keep their order: with Alt+V, a queue of "v", "b"
    // becomes "b".
    ImVector<ImWchar>& queue = io.InputQueueCharacters;
    ImVector<ImWchar> kept;
    for (ImWchar ch : queue)
        if (!noted(ch)) kept.push_back(ch);
    queue.swap(kept);
    return fix;
}

void restore_modifiers(ImGuiIO& io, const ShortcutFix& fix) {
    if (!fix.rewritten) return;
    io.KeyCtrl = fix.ctrl;
    io.KeyShift = fix.shift;
    io.KeyAlt = fix.alt;
    io.KeySuper = fix.super;
    io.KeyMods = merged_mods(io);
}

}  // namespace tolvane::ui
