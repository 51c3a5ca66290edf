#pragma once
// The task list panel of the Tasks view: filters, module groups, task rows and bulk actions.
#include "state/app.h"

namespace tolvane::ui {

void show_task_list(App& app);

}  // namespace tolvane::ui
