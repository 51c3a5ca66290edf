#pragma once
// The collection of job results, once per frame on the UI thread. Each step is a plain function
// over App: it never waits, locks a shared record only to take what is there, and leaves an
// unfinished job to the next frame.
#include "state/app.h"

namespace tolvane::app {

// Runs every collection step in its fixed order.
void poll_jobs(App& app);

// The connection window's test: a finished test's outcome goes into the form (test_success and,
// for a failure, test_message), `testing` is cleared and the slot released.
void collect_connection_test(App& app);

}  // namespace tolvane::app
