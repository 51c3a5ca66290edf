#pragma once
// The connection form's test: one authenticated GET of the REST root of an environment.
#include <string>

#include "http/client.h"
#include "tasks/runtime/job_slot.h"

namespace tolvane::tasks {

// A test that reached the server and was let in; failures are the slot's error text.
struct ConnectionTestPassed {
    bool operator==(const ConnectionTestPassed&) const = default;
};

using ConnectionTestSlot = SharedJobSlot<ConnectionTestPassed>;

// Everything the job needs, copied on the UI thread. The three texts are already in the user's
// language.
struct ConnectionTestRequest {
    std::string url;       // as typed, trimmed
    std::string username;  // trimmed
    std::string password;  // as typed
    std::string auth_failed_text;
    std::string timeout_text;
    std::string unreachable_text;
};

inline constexpr std::chrono::milliseconds kConnectionTestTimeout{10'000};

// Sends the request and fills `slot` once: passed for 2xx; the auth text for 401/403; "HTTP 404
// Not Found" (code and reason phrase) for other statuses; the time-out or unreachable text when no
// answer came; the client's own text for any other failure (a malformed URL, plain HTTP to a
// remote host...). The body is not read.
void test_connection_job(const ConnectionTestRequest& request, const http::Client& client,
                         const ConnectionTestSlot& slot, std::stop_token stop = {});

}  // namespace tolvane::tasks
