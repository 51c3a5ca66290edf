// An Oracle on this machine, reached over plain HTTP, is reached directly whatever proxy the
// environment or the settings name: the Basic credentials that only loopback may receive in clear
// never go to a proxy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <httplib.h>

#include "oracle/oracle_test_support.h"
#include "support/env.h"

namespace tolvane::oracle {
namespace {

// A forward proxy that records what reaches it and answers everything itself.
class RecordingProxy {
public:
    RecordingProxy() {
        m_server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(m_mutex);
            m_seen.push_back(req.target + " " + req.get_header_value("Authorization"));
            res.set_content(R"({"items":[{"TaskCode":"AP_PAY_TERMS","TaskName":"From the proxy"}]})",
                            "application/json");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~RecordingProxy() {
        m_server.stop();
        m_thread.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    int port() const { return m_port; }
    std::vector<std::string> seen() {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::string> m_seen;
};

using EnvVar = testing::ScopedEnv;

TEST(LoopbackProxy, ALoopbackOracleIsNeverReachedThroughAProxy) {
    testing::captured_log();
    // Whatever the machine running the tests has set must not excuse loopback from the proxy.
    EnvVar no_proxy("no_proxy", nullptr), no_proxy_upper("NO_PROXY", nullptr);
    EnvVar http_proxy("http_proxy", nullptr), http_proxy_upper("HTTP_PROXY", nullptr);
    EnvVar all_proxy("all_proxy", nullptr), all_proxy_upper("ALL_PROXY", nullptr);

    RecordingProxy proxy;
    testing::FakeOracle fake;
    fake.add_task({"AP_PAY_TERMS", "Manage Payment Terms", "Y", ""});
    const ConnectionCredentials creds = testing::credentials_for(fake);
    struct Case {
        const char* variable;  // set to the proxy; none: the proxy comes from the settings
    } cases[] = {{"http_proxy"}, {"HTTP_PROXY"}, {"all_proxy"}, {"ALL_PROXY"}, {nullptr}};
    for (const Case& c : cases) {
        std::string label = c.variable ? c.variable : "configured proxy";
        std::optional<EnvVar> variable;
        if (c.variable) variable.emplace(c.variable, proxy.url().c_str());
        http::ClientOptions options;
        if (!c.variable) options.proxy = http::ProxySettings{true, "127.0.0.1", std::to_string(proxy.port()), "", ""};
        http::Client client = http::Client::build(options);
        fake.clear_requests();
        auto name = fetch_task_name(client, creds, "AP_PAY_TERMS", std::nullopt, testing::FastCall().options);
        ASSERT_TRUE(name) << label << ": " << name.error();
        EXPECT_EQ(*name, "Manage Payment Terms") << label;
        EXPECT_EQ(fake.requests().size(), 1u) << label;
        EXPECT_TRUE(proxy.seen().empty()) << label << ": " << proxy.seen().front();
    }
}

}  // namespace
}  // namespace tolvane::oracle
