#pragma once
// The task editor's mapping-set menus: the task's Sets row and the selected business object's
// Sets button.
#include <cstdint>
#include <string>

#include "state/app.h"

namespace tolvane::ui {

// The task-level row (or, for a task replaying a setup document, its notice); nothing without
// mapping sets or for an unknown project or task.
void task_sets_menu(App& app, std::uint32_t project_id, const std::string& task_code);

// The business object's menu button; nothing without mapping sets, for a setup-document task, or
// for an unknown project or task.
void bo_sets_menu(App& app, std::uint32_t project_id, const std::string& task_code, const std::string& bo_code);

}  // namespace tolvane::ui
