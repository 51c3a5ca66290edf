/*
 * Runs one blocking GET against the REST root and turns its outcome into one slot entry; transport
 * failures are sorted out first, because a status can be read only from an outcome that holds a
 * response.
 */
#include "tasks/orchestrator/connection_test.h"

#include "project/records/records_urls.h"
#include "tasks/oracle_api/oracle_api_common.h"

namespace tolvane::tasks {

void test_connection_job(const ConnectionTestRequest& request, const http::Client& client,
                         const ConnectionTestSlot& slot, std::stop_token stop) {
    http::Request get;
    get.method = http::Method::Get;
    get.url = normalize_base_url(request.url) + std::string(oracle::kResourceRoot);
    get.headers = {{"REST-Framework-Version", "2"}};
    // An empty password still sends the user name and the colon.
    get.credentials = http::BasicCredentials{request.username, request.password};
    get.timeout = kConnectionTestTimeout;
    get.keep_body = false;  // only the status counts
    get.stop = std::move(stop);

    http::Outcome outcome = client.send(get);
    if (!outcome) {
        const http::Error& error = outcome.error();
        // The first match wins: a failure that counts as both a time-out and a connect failure
        // gets the time-out text.
        if (oracle::is_timeout(error)) return slot->put_error(request.timeout_text);
        if (oracle::is_connect_failure(error)) return slot->put_error(request.unreachable_text);
        return slot->put_error(error.message);
    }
    long status = outcome.response().status;
    if (oracle::is_success(status)) return slot->put_value(ConnectionTestPassed{});
    if (status == 401 || status == 403) return slot->put_error(request.auth_failed_text);
    // What is left is an answer that is neither a success nor 401/403: a 503, for example, is
    // reported by its code.
    slot->put_error("HTTP " + oracle::status_with_reason(status));
}

}  // namespace tolvane::tasks
