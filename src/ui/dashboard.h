#pragma once
// The Dashboard view of the open project: its figures as tiles that open the task list with a
// filter, the three project-wide actions, the progress of the background work and the way to
// its CSV folder. Keeps nothing between frames.
#include "state/app.h"

namespace tolvane::ui {

// Draws the dashboard of the open project; nothing when no project is open or the id names none.
void show_project_dashboard(App& app);

}  // namespace tolvane::ui
