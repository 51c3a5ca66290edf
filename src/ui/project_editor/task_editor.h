#pragma once
// The task editor of the Tasks view: business-object selector, toolbar, grid or diff view of the
// task named by App::open_task.
#include "state/app.h"

namespace tolvane::ui {

void show_task_editor(App& app);

}  // namespace tolvane::ui
