#include "ui/project_editor/diff_view.h"

namespace tolvane::ui {

void show_diff_view(App& app, std::uint32_t project_id, const std::string& task_code) {
    (void)app, (void)project_id, (void)task_code;
}

}  // namespace tolvane::ui
