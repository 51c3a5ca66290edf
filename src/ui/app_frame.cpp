#include "ui/app_frame.h"

#include "app/frame.h"
#include "ui/keyboard.h"
#include "ui/main_layout.h"
#include "ui/style.h"

namespace tolvane::ui {

void update_app(App& app, bool close_requested) {
    ShortcutFix shortcuts;
    app::FrameSteps steps;
    steps.apply_style = [](const App& a) { apply_style(a); };
    steps.fix_clipboard_shortcuts = [&shortcuts] {
        shortcuts = fix_clipboard_shortcuts(ImGui::GetIO());
        return shortcuts.paste;
    };
    // The text field reads the clipboard itself on the rewritten chord: no request to send.
    steps.draw_panels = [](App& a) { draw_main_panels(a); };
    app::update(app, close_requested, steps);
    restore_modifiers(ImGui::GetIO(), shortcuts);
}

}  // namespace tolvane::ui
