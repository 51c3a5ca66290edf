#pragma once
// One frame of the program: app::update (src/app/frame.h) with the toolkit's steps: the theme's
// style, the keyboard fix-up and the main panels. Call between ImGui::NewFrame and ImGui::Render;
// headless tests call it the same way.
#include "state/app.h"

namespace tolvane::ui {

void update_app(App& app, bool close_requested);

}  // namespace tolvane::ui
