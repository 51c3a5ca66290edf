#pragma once
// The editable side of the task editor: the spreadsheet grid of the open table and the row
// operation buttons of the toolbar.
#include <cstdint>
#include <string>

#include "state/app.h"

namespace tolvane::ui {

void show_editor_grid(App& app, std::uint32_t project_id, const std::string& task_code);
void editor_row_buttons(App& app, std::uint32_t project_id, const std::string& task_code);

}  // namespace tolvane::ui
