#pragma once
// Follow-ups shared by the screens of an opened project.
#include <cstdint>

#include "state/app.h"

namespace tolvane::app {

// Every change to a project's mapping sets or rules ends here, in this order: settings_dirty; the
// project marked stale when `mark_stale`; its transcoding flags recomputed; the task list's rows
// dropped; a mapping rescan started. A project that is gone changes nothing but settings_dirty.
void after_mapping_change(App& app, std::uint32_t project_id, bool mark_stale);

}  // namespace tolvane::app
