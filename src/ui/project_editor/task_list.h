#pragma once
// The task list panel of the Tasks view: filters, module groups, task rows and bulk actions.
#include <imgui.h>

#include "app/projects/task_list_actions.h"
#include "state/app.h"
#include "state/theme_palette.h"

namespace tolvane::ui {

void show_task_list(App& app);

// The colour of a status cell's tone, as the task rows draw it (the editor's upload state too).
ImU32 tone_colour(const ThemePalette& p, app::CellTone tone);

}  // namespace tolvane::ui
