/*
 * Chooses the tasks view: nothing without an existing open project, the editor while a task is
 * open, otherwise the list.
 */
#include "ui/project_views.h"

#include "ui/project_editor/task_editor.h"
#include "ui/project_editor/task_list.h"
#include "ui/style.h"

namespace tolvane::ui {

void show_project_tasks(App& app)
{
    if (!app.open_project || app.find_project(*app.open_project) == nullptr) return;
    if (app.open_task) {
        show_task_editor(app);
    } else {
        show_task_list(app);
    }
}

}  // namespace tolvane::ui
