#pragma once
// The per-frame glue between the window shell and App: housekeeping first (saves, status expiry),
// then drawing.
#include "state/app.h"
#include "ui/main_window.h"

namespace tolvane::ui {

void update_app(App& app, FrameContext& frame);

}  // namespace tolvane::ui
