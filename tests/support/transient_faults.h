/*
 * Turns a path and a kind of failure into a scripted answer for the fake, gives each kind a short
 * text, and counts the POST requests the fake recorded for a path.
 */
#pragma once
// One transient fault on an Oracle GET, as the retry tests script it on the fake Oracle.
#include <string>

#include "support/fake_oracle.h"

namespace tolvane::testing {

enum class Fault { ServerError, Dropped, Cut };

inline ScriptedAnswer fault_on(const std::string& path, Fault fault) {
    ScriptedAnswer a;
    a.method = "GET";
    a.path_contains = path;
    switch (fault) {
        case Fault::ServerError:
            a.status = 500;
            break;
        case Fault::Dropped:
            a.drop_connection = true;
            break;
        // Status 200 makes the headers look like success; the JSON stops after its first colon and
        // 64 bytes are marked missing, so the failure lies in the body alone.
        case Fault::Cut:
            a.status = 200;
            a.body = R"({"ProcessCompletedFlag":)";
            a.missing_body_bytes = 64;
            break;
    }
    return a;
}

inline const char* name_of(Fault fault) {
    switch (fault) {
        case Fault::ServerError:
            return "500";
        case Fault::Dropped:
            return "dropped";
        case Fault::Cut:
            return "cut body";
    }
    return "";
}

// Other methods on the same path are skipped: one GET and two POSTs give 2.
inline std::size_t posts_to(const FakeOracle& fake, const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : fake.requests_to(path))
        if (r.method == "POST") ++n;
    return n;
}

}  // namespace tolvane::testing
