#include "ui/window/app_frame.h"

#include <algorithm>

#include "app/frame.h"
#include "tasks/runtime/ui_wake.h"
#include "ui/window/keyboard.h"
#include "ui/window/main_layout.h"
#include "ui/style.h"

namespace tolvane::ui {

bool update_app(App& app, bool close_requested, bool save_after_window) {
    ShortcutFix shortcuts;
    app::FrameSteps steps;
    steps.apply_style = [](const App& a) { apply_style(a); };
    steps.fix_clipboard_shortcuts = [&shortcuts] {
        shortcuts = fix_clipboard_shortcuts(ImGui::GetIO());
        return shortcuts.paste;
    };
    // The text field reads the clipboard itself on the rewritten chord: no request to send.
    steps.draw_panels = [](App& a) { draw_main_panels(a); };
    steps.save_after_window = save_after_window;
    const bool closing = app::update(app, close_requested, steps);
    restore_modifiers(ImGui::GetIO(), shortcuts);
    return closing;
}

void note_text_glyphs(const App& app, GlyphCache& glyphs) {
    for (const Project& p : app.projects) glyphs.note(p.name);
    for (const Connection& c : app.connections) glyphs.note(c.name);
    const ConnectionForm& form = app.views.connection_form;
    for (const std::string* text : {&form.name, &form.url, &form.username}) glyphs.note(*text);
    if (form.name_error) glyphs.note(*form.name_error);
    if (form.test_message) glyphs.note(*form.test_message);
    glyphs.note(app.views.new_project_form.name);
    if (app.status_message) glyphs.note(app.status_message->text);
    if (!app.views.open_project) return;
    const Project* project = app.find_project(*app.views.open_project);
    if (project == nullptr) return;
    // The list is read again when another one is shown or its cache was rebuilt (names arrive so).
    const auto& rows = app.views.task_list.task_list_cache;
    const std::uint64_t key = (static_cast<std::uint64_t>(project->id) << 32) ^ (rows ? rows->revision.value : 0) ^
                              (static_cast<std::uint64_t>(project->task_states.size()) << 48);
    std::uint64_t& seen = glyphs.source_key("task_names");
    std::size_t& done = glyphs.source_done("task_names");
    if (seen != key) {
        seen = key;
        done = 0;
    }
    // A share of the names per frame: a long list is read again over a few frames.
    const std::size_t count = project->task_states.size();
    const std::size_t end = std::min(count, done + kTaskNamesPerFrame);
    for (std::size_t i = done; i < end; ++i) glyphs.note(project->task_states[i].task_name);
    done = end;
    if (done < count) tasks::wake_ui();
}

}  // namespace tolvane::ui
