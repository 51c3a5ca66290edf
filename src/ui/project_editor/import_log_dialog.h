#pragma once
// The floating window with the outcome of a task's last import (App::views.import_log_dialog).
#include "state/app.h"

namespace tolvane::ui {

// Draws the dialog while App::views.import_log_dialog is set; its close cross or Close clears it.
void show_import_log_dialog(App& app);

}  // namespace tolvane::ui
