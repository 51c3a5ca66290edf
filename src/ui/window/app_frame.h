#pragma once
// One frame of the program: app::update (src/app/frame.h) with the toolkit's steps: the theme's
// style, the keyboard fix-up and the main panels. Call between ImGui::NewFrame and ImGui::Render;
// headless tests call it the same way.
#include "state/app.h"
#include "ui/fonts.h"

namespace tolvane::ui {

// True when the program may end after this frame (app::update). With `save_after_window`, the
// closing frame leaves the save to app::save_after_close.
bool update_app(App& app, bool close_requested, bool save_after_window = false);

// Notes the characters of the texts users' data brings to the screen (project and connection
// names, the open project's task names, the connection form and the status message), so that
// the fonts hold their glyphs. The task names are read again only when the list changed, at
// most kTaskNamesPerFrame of them per frame (the next frames come without waiting for input).
void note_text_glyphs(const App& app, GlyphCache& glyphs);
inline constexpr std::size_t kTaskNamesPerFrame = 2048;

}  // namespace tolvane::ui
