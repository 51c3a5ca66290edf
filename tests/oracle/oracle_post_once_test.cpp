// A request that starts a process on Oracle reaches it once: when the connection dies with the
// request on the server and no answer back, the caller gets a transport error and no second
// request is made, however warm the connection pool is.
#include <gtest/gtest.h>

#include <functional>

#include "oracle/oracle_test_support.h"

namespace tolvane::oracle {
namespace {

using testing::FakeOracle;
using testing::ScriptedAnswer;

struct Env {
    FakeOracle fake;
    testing::FastCall call;
    http::Client client;
    ConnectionCredentials creds = testing::credentials_for(fake);
    std::optional<std::string> language = std::string("en-US");

    Env() {
        testing::captured_log();
        fake.add_task({"AP_PAY_TERMS", "Manage Payment Terms", "Y", testing::sample_package()});
        fake.set_offering_package("FIN", testing::sample_package());
    }
};

struct Case {
    const char* name;
    const char* path;  // of the POST
    std::function<std::optional<std::string>(Env&)> run;  // the error, none on success
    std::function<int(const Env&)> processes;             // processes the fake started
};

template <class T>
std::optional<std::string> error_of(const Result<T, std::string>& r) {
    if (r) return std::nullopt;
    return r.error();
}

TEST(PostOnce, ADroppedConnectionIsReportedAndNeverRetried) {
    const Case cases[] = {
        {"task export", "/setupTaskCSVExports",
         [](Env& e) { return error_of(export_task(e.client, e.creds, "AP_PAY_TERMS", e.language, e.call.options)); },
         [](const Env& e) { return e.fake.max_exports_in_flight(); }},
        {"offering export", "/setupOfferingCSVExports",
         [](Env& e) {
             return error_of(
                 create_offering_export(e.client, e.creds, e.language, "FIN", std::nullopt, e.call.options));
         },
         [](const Env& e) { return e.fake.max_exports_in_flight(); }},
        {"task import", "/setupTaskCSVImports",
         [](Env& e) {
             return error_of(create_task_import(e.client, e.creds, "AP_PAY_TERMS", std::nullopt,
                                                testing::bytes_of("PK\x03\x04 zip"), e.call.options));
         },
         [](const Env& e) { return static_cast<int>(e.fake.imports().size()); }},
    };
    for (const Case& c : cases) {
        Env env;
        // A look-up first leaves an open connection in the pool, as in a running session.
        auto warm = fetch_task_name(env.client, env.creds, "AP_PAY_TERMS", env.language, env.call.options);
        ASSERT_TRUE(warm) << c.name << ": " << warm.error();
        ScriptedAnswer drop;
        drop.method = "POST";
        drop.path_contains = c.path;
        drop.drop_connection = true;
        env.fake.script(drop);

        std::optional<std::string> error = c.run(env);
        if (!error) {
            ADD_FAILURE() << c.name << " succeeded on a second POST";
            continue;
        }
        EXPECT_FALSE(error->empty()) << c.name;
        EXPECT_FALSE(error->starts_with("Parse error")) << c.name << ": " << *error;
        int posts = 0;
        for (const auto& r : env.fake.requests_to(c.path)) posts += r.method == "POST" ? 1 : 0;
        EXPECT_EQ(posts, 1) << c.name;
        EXPECT_EQ(c.processes(env), 0) << c.name;
    }
}

// Look-ups keep using the pooled connection: only the requests that start something pay for a
// fresh one.
TEST(PostOnce, LookUpsStillShareTheirConnection) {
    Env env;
    for (int i = 0; i < 3; ++i) {
        auto name = fetch_task_name(env.client, env.creds, "AP_PAY_TERMS", env.language, env.call.options);
        ASSERT_TRUE(name) << name.error();
    }
    auto looked_up = env.fake.requests_to("/setupTasks");
    ASSERT_EQ(looked_up.size(), 3u);
    EXPECT_EQ(looked_up[0].remote_port, looked_up[2].remote_port);
}

}  // namespace
}  // namespace tolvane::oracle
