#pragma once
// One frame of the program: app::update (src/app/frame.h) with the toolkit's steps: the theme's
// style, the keyboard fix-up and the main panels. Call between ImGui::NewFrame and ImGui::Render;
// headless tests call it the same way.
#include "state/app.h"
#include "ui/fonts.h"

namespace tolvane::ui {

// True when the program may end after this frame (app::update).
bool update_app(App& app, bool close_requested);

// Notes the characters of the texts users' data brings to the screen (project and connection
// names, the open project's task names, the connection form and the status message), so that
// the fonts hold their glyphs. The task names are read again only when the list changed.
void note_text_glyphs(const App& app, GlyphCache& glyphs);

}  // namespace tolvane::ui
