#pragma once
// Starting the connection window's test (the job is tasks::test_connection_job).
#include "state/app.h"

namespace tolvane::app {

// Copies the form's trimmed URL and user name, its password as typed (left empty on a saved
// basic-auth connection: the stored password, as Save keeps it), the three failure texts in
// the current language and the shared HTTP client; spawns the job with a fresh slot, which
// replaces any earlier one (whose late result is then never read); sets `testing` and clears the
// previous outcome.
void start_connection_test(App& app);

}  // namespace tolvane::app
