#pragma once
// The task editor's compare mode: the rows that mapping or editing changed, coloured by why.
#include <cstdint>
#include <string>

#include "state/app.h"

namespace tolvane::ui {

void show_diff_view(App& app, std::uint32_t project_id, const std::string& task_code);

}  // namespace tolvane::ui
