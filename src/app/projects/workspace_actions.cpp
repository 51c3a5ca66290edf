/*
 * Records a mapping change on its project, drops the task rows cached from before it, and only
 * then starts the rescan of its mappings.
 */
#include "app/projects/workspace_actions.h"

#include "app/data_load/launch_data_load.h"
#include "project/transco/transcoding.h"

namespace tolvane::app {

void after_mapping_change(App& app, std::uint32_t project_id, bool mark_stale) {
    app.settings_dirty = true;
    Project* project = app.find_project(project_id);
    if (!project) return;
    if (mark_stale) project->transcoding_stale = true;
    refresh_transcoding_flags(*project);
    app.views.task_list.task_list_cache.reset();
    start_rescan_mappings(app, project_id);
}

}  // namespace tolvane::app
