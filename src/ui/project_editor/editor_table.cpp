#include "ui/project_editor/editor_table.h"

namespace tolvane::ui {

void show_editor_grid(App& app, std::uint32_t project_id, const std::string& task_code) {
    (void)app, (void)project_id, (void)task_code;
}

void editor_row_buttons(App& app, std::uint32_t project_id, const std::string& task_code) {
    (void)app, (void)project_id, (void)task_code;
}

}  // namespace tolvane::ui
