#pragma once
// The task editor of the Tasks view: header with the task's actions, mapping-set row,
// business-object selector, toolbar, and the grid or the diff view of the task named by
// App::views.open_task.
#include "state/app.h"

namespace tolvane::ui {

void show_task_editor(App& app);

}  // namespace tolvane::ui
