#pragma once
// The parts of the Mappings view, each drawn by show_project_mappings in its frame. They draw and
// forward clicks to app/mappings/mappings_actions.h; none keeps state between frames.
#include <cstdint>
#include <string_view>

#include <imgui.h>

#include "app/mappings/mappings_actions.h"
#include "state/app.h"
#include "ui/fonts.h"

namespace tolvane::ui::mappings {

// Edit / Save / Cancel above the rules.
void rules_edit_toggle(App& app, std::uint32_t project_id);
// One framed row per rule of the set; fills `requests`.
void mapping_rule_table(App& app, std::uint32_t project_id, std::uint32_t set_id, app::RuleRowRequests& requests);
// The Add Rule window, while open.
void rule_form(App& app, std::uint32_t project_id);

void mapping_set_actions(App& app, std::uint32_t project_id);
void rename_set_row(App& app, std::uint32_t project_id);
void add_set_dialog(App& app, std::uint32_t project_id);

}  // namespace tolvane::ui::mappings
