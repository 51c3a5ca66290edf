// The HTTP client against real loopback servers: plain, proxy and TLS.
#include "http/client.h"

#include <gtest/gtest.h>
#include <zlib.h>
#ifndef _WIN32
// Brotli bodies and a self-signed TLS server: the Windows curl has no Brotli, and its TLS is the
// system's (Schannel), which takes no certificate file.
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "http/loopback.h"
#include "support/env.h"
#include "support/fake_oracle.h"

namespace tolvane::http {
namespace {

using namespace std::chrono_literals;
using testing::Loopback;

#ifndef _WIN32
std::string brotli(const std::string& in) {
    std::string out(BrotliEncoderMaxCompressedSize(in.size()), '\0');
    std::size_t size = out.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_DEFAULT_MODE, in.size(),
                          reinterpret_cast<const uint8_t*>(in.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return out;
}
#endif

// window_bits 31: gzip wrapper; 15: zlib wrapper (HTTP "deflate").
std::string zlib_compress(const std::string& in, int window_bits) {
    z_stream zs{};
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, in.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

std::string base64(const std::string& in) { return testing::FakeOracle::base64_encode(in); }

TEST(HttpClient, SendsOnlyItsOwnHeadersAndTheBody) {
    Loopback<> srv;
    std::mutex m;
    httplib::Headers seen;
    std::string seen_body;
    std::string seen_version;
    srv.server().Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(m);
        seen = req.headers;
        seen_version = req.version;
        seen_body = req.body;
        res.set_content("ok", "text/plain");
    });
    srv.start();

    Client client = Client::build({});
    Request req;
    req.method = Method::Post;
    req.url = srv.url("/echo");
    req.body = std::string(5000, 'x');  // large enough for curl to want "Expect: 100-continue"
    req.headers = {{"X-Custom", "1"}};
    Outcome out = client.send(req);
    ASSERT_TRUE(out.ok()) << out.error().message;
    EXPECT_EQ(out.response().status, 200);
    EXPECT_EQ(out.response().body, "ok");
    std::lock_guard lock(m);
    EXPECT_EQ(seen_body, req.body);
    EXPECT_EQ(seen_version, "HTTP/1.1");
    auto value = [&](const std::string& name) {
        auto it = seen.find(name);
        return it == seen.end() ? std::string("<none>") : it->second;
    };
    EXPECT_EQ(value("User-Agent"), "TolvaneSetup/7.0.0");
    EXPECT_EQ(value("Accept-Encoding"), "gzip,deflate,br");
    EXPECT_EQ(value("X-Custom"), "1");
    EXPECT_EQ(value("Accept"), "<none>");
    EXPECT_EQ(value("Expect"), "<none>");
    EXPECT_EQ(value("Content-Type"), "<none>");
    EXPECT_EQ(value("Authorization"), "<none>");
}

TEST(HttpClient, DecodesCompressedBodies) {
    const std::string text = "Setup task rows, " + std::string(2000, 'r') + " end";
    struct Case {
        const char* encoding;
        std::string body;
    } cases[] = {
#ifndef _WIN32
        {"br", brotli(text)},
#endif
        {"gzip", zlib_compress(text, 31)},
        {"deflate", zlib_compress(text, 15)}};
    Loopback<> srv;
    for (const Case& c : cases) {
        srv.server().Get(std::string("/") + c.encoding, [&c](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Encoding", c.encoding);
            // A type httplib would not compress again.
            res.set_content(c.body, "application/octet-stream");
        });
    }
    srv.start();
    Client client = Client::build({});
    for (const Case& c : cases) {
        ASSERT_NE(c.body, text);
        Outcome out = client.send({.url = srv.url(std::string("/") + c.encoding)});
        ASSERT_TRUE(out.ok()) << c.encoding << ": " << out.error().message;
        EXPECT_EQ(out.response().body, text) << c.encoding;
        EXPECT_EQ(out.response().header("content-encoding").value_or(""), c.encoding);
    }
}

TEST(HttpClient, FollowsAtMostTenRedirects) {
    Loopback<> srv;
    srv.server().Get(R"(/r/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        int left = std::stoi(req.matches[1]);
        if (left == 0) {
            res.set_content("arrived", "text/plain");
        } else {
            res.set_redirect("/r/" + std::to_string(left - 1));
        }
    });
    srv.start();
    Client client = Client::build({});
    Outcome ten = client.send({.url = srv.url("/r/10")});
    ASSERT_TRUE(ten.ok()) << ten.error().message;
    EXPECT_EQ(ten.response().status, 200);
    EXPECT_EQ(ten.response().body, "arrived");
    EXPECT_FALSE(ten.response().header("Location").has_value()) << "headers are the final response's";

    Outcome eleven = client.send({.url = srv.url("/r/11")});
    ASSERT_FALSE(eleven.ok());
    EXPECT_EQ(eleven.error().kind, ErrorKind::Other);
    EXPECT_NE(eleven.error().message.find("10"), std::string::npos) << eleven.error().message;
}

TEST(HttpClient, CredentialsStayWithTheFirstHostOnRedirect) {
    Loopback<> other;
    std::mutex m;
    std::string other_auth = "<unset>";
    other.server().Get("/landing", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(m);
        other_auth = req.get_header_value("Authorization");
        res.set_content("landed", "text/plain");
    });
    other.start();
    Loopback<> first;
    std::string first_auth;
    first.server().Get(
        "/away", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(other.url("/landing")); });
    first.server().Get("/home", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/mine"); });
    first.server().Get("/mine", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(m);
        first_auth = req.get_header_value("Authorization");
        res.set_content("mine", "text/plain");
    });
    first.start();

    Client client = Client::build({});
    BasicCredentials creds{"alice", "s3cret"};
    Outcome same = client.send({.url = first.url("/home"), .credentials = creds});
    ASSERT_TRUE(same.ok()) << same.error().message;
    Outcome away = client.send({.url = first.url("/away"), .credentials = creds});
    ASSERT_TRUE(away.ok()) << away.error().message;
    EXPECT_EQ(away.response().body, "landed");
    std::lock_guard lock(m);
    EXPECT_EQ(first_auth, "Basic " + base64("alice:s3cret"));
    EXPECT_EQ(other_auth, "") << "a redirect to another port must not carry the credentials";
}

TEST(HttpClient, RefusesCredentialsOverPlainHttpExceptLoopback) {
    Client client = Client::build({});
    struct Case {
        std::string url;
        bool with_credentials;
        std::string expected;  // error text, or "" when the request must not be refused
    } cases[] = {
        {"http://erp.example.com/fscmRestApi/", true,
         "Refusing to send credentials over plain HTTP to erp.example.com"},
        {"http://bob:pw@erp.example.com/", false, "Refusing to send credentials over plain HTTP to erp.example.com"},
        {"HTTP://10.1.2.3:8080/x", true, "Refusing to send credentials over plain HTTP to 10.1.2.3"},
        // Loopback over plain HTTP is allowed (nothing listens on port 1, so it fails to connect).
        {"http://127.0.0.1:1/", true, ""},
        {"http://localhost:1/", true, ""},
        {"http://[::1]:1/", true, ""},
    };
    for (const Case& c : cases) {
        Request req{.url = c.url, .timeout = 2s};
        if (c.with_credentials) req.credentials = BasicCredentials{"u", "p"};
        Outcome out = client.send(req);
        ASSERT_FALSE(out.ok()) << c.url;
        if (c.expected.empty()) {
            EXPECT_EQ(out.error().kind, ErrorKind::Connect) << c.url << ": " << out.error().message;
        } else {
            EXPECT_EQ(out.error().kind, ErrorKind::Refused) << c.url;
            EXPECT_EQ(out.error().message, c.expected);
        }
    }
    Outcome file = client.send({.url = "file:///etc/passwd"});
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error().kind, ErrorKind::Refused);
}

TEST(HttpClient, HonoursTheRequestTimeAndStopToken) {
    Loopback<> srv;
    srv.server().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(1500ms);
        res.set_content("late", "text/plain");
    });
    srv.start();
    Client client = Client::build({});

    auto t0 = std::chrono::steady_clock::now();
    Outcome timed = client.send({.url = srv.url("/slow"), .timeout = 200ms});
    ASSERT_FALSE(timed.ok());
    EXPECT_EQ(timed.error().kind, ErrorKind::Timeout) << timed.error().message;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1200ms);

    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(150ms);
        stop.request_stop();
    });
    t0 = std::chrono::steady_clock::now();
    Outcome cancelled = client.send({.url = srv.url("/slow"), .stop = stop.get_token()});
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error().kind, ErrorKind::Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1200ms);
}

TEST(HttpClient, CopiesShareOneConnectionPoolAcrossThreads) {
    Loopback<> srv;
    std::mutex m;
    std::multiset<int> remote_ports;
    srv.server().Get("/n", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(m);
        remote_ports.insert(req.remote_port);
        res.set_content("n", "text/plain");
    });
    srv.server().set_keep_alive_max_count(1000);
    srv.start();
    Client client = Client::build({});

    Client copy = client;
    for (int i = 0; i < 10; ++i) {
        Outcome out = (i % 2 ? copy : client).send({.url = srv.url("/n")});
        ASSERT_TRUE(out.ok()) << out.error().message;
    }
    {
        std::lock_guard lock(m);
        EXPECT_EQ(std::set<int>(remote_ports.begin(), remote_ports.end()).size(), 1u)
            << "sequential requests through copies must reuse one connection";
    }

    std::atomic<int> ok{0};
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 6; ++t) {
            threads.emplace_back([&, c = client] {
                for (int i = 0; i < 15; ++i) {
                    if (c.send({.url = srv.url("/n")}).ok()) ++ok;
                }
            });
        }
    }
    EXPECT_EQ(ok.load(), 90);
    std::lock_guard lock(m);
    EXPECT_LE(std::set<int>(remote_ports.begin(), remote_ports.end()).size(), 12u);
}

TEST(HttpProxy, ProxyUrlFollowsTheAddressAndPortRules) {
    struct Case {
        ProxySettings in;
        std::optional<std::string> expected;
    } cases[] = {
        {{.enabled = false, .address = "proxy", .port = "3128"}, std::nullopt},
        {{.enabled = true, .address = "   ", .port = "3128"}, std::nullopt},
        {{.enabled = true, .address = "proxy.corp", .port = "3128"}, "http://proxy.corp:3128"},
        {{.enabled = true, .address = "  proxy.corp ", .port = " 8080  "}, "http://proxy.corp:8080"},
        {{.enabled = true, .address = "https://proxy.corp", .port = "443"}, "https://proxy.corp:443"},
        {{.enabled = true, .address = "HTTPS://proxy.corp", .port = ""}, "http://HTTPS://proxy.corp"},
        {{.enabled = true, .address = "socks5://proxy", .port = ""}, "http://socks5://proxy"},
        {{.enabled = true, .address = "proxy.corp:9000", .port = "3128"}, "http://proxy.corp:9000"},
        {{.enabled = true, .address = "http://proxy.corp", .port = ""}, "http://proxy.corp"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(proxy_url(c.in), c.expected) << c.in.address << " / " << c.in.port;
    }
}

TEST(HttpProxy, UrlHelpers) {
    EXPECT_EQ(redact_url("http://bob:pw@proxy:3128/x?y=1"), "http://proxy:3128/x?y=1");
    EXPECT_EQ(redact_url("http://proxy:3128/a@b"), "http://proxy:3128/a@b");
    EXPECT_EQ(redact_url("bob:pw@proxy"), "proxy");
    EXPECT_EQ(redact_url("https://h/"), "https://h/");
    struct Origin {
        const char* a;
        const char* b;
        bool same;
    } origins[] = {
        {"https://erp.example.com/fscmRestApi/x", "https://ERP.example.com:443/other?q", true},
        {"http://h:80/a", "http://h/b", true},
        {"https://h/a", "http://h/a", false},
        {"https://h/a", "https://h:8443/a", false},
        {"https://h/a", "https://evil.h/a", false},
        {"https://h/a", "not a url", false},
    };
    for (const Origin& o : origins) EXPECT_EQ(same_origin(o.a, o.b), o.same) << o.a << " vs " << o.b;
    for (const char* host : {"127.0.0.1", "127.255.0.9", "localhost", "LOCALHOST", "[::1]", "::1"}) {
        EXPECT_TRUE(is_loopback_host(host)) << host;
    }
    for (const char* host : {"128.0.0.1", "10.0.0.1", "localhost.example.com", "example.com", "[::2]", ""}) {
        EXPECT_FALSE(is_loopback_host(host)) << host;
    }
}

using testing::FakeProxy;

TEST(HttpProxy, ConfiguredProxyCarriesBasicCredentials) {
    FakeProxy proxy;
    testing::clear_log();
    Client client = Client::build({.proxy = ProxySettings{.enabled = true,
                                                          .address = " 127.0.0.1 ",
                                                          .port = " " + std::to_string(proxy.srv.port()),
                                                          .username = "  carol ",
                                                          .password = " pa ss "}});
    ASSERT_EQ(client.configured_proxy(), "http://127.0.0.1:" + std::to_string(proxy.srv.port()));
    // The host does not resolve: only the proxy can answer. (A loopback target never goes
    // through a proxy.)
    Outcome out = client.send({.url = "http://oracle.invalid:9/fscmRestApi/resources/latest/features?q=1"});
    ASSERT_TRUE(out.ok()) << out.error().message;
    EXPECT_EQ(out.response().body, "via proxy");
    std::lock_guard lock(proxy.m);
    ASSERT_EQ(proxy.targets.size(), 1u);
    EXPECT_EQ(proxy.targets[0], "http://oracle.invalid:9/fscmRestApi/resources/latest/features?q=1");
    EXPECT_EQ(proxy.auth[0], "Basic " + base64("carol: pa ss "));
    EXPECT_TRUE(
        testing::log_contains("[INFO] HTTP client: using proxy http://127.0.0.1:" + std::to_string(proxy.srv.port())));
    EXPECT_FALSE(testing::log_contains("pa ss"));
}

TEST(HttpProxy, BlankUserNameSendsNoProxyCredentialsAndUserInfoIsNotLogged) {
    FakeProxy proxy;
    testing::clear_log();
    Client client = Client::build(
        {.proxy = ProxySettings{.enabled = true,
                                .address = "http://dave:hunter2@127.0.0.1:" + std::to_string(proxy.srv.port()),
                                .port = "1",  // ignored: the address has a port
                                .username = "   ",
                                .password = "ignored"}});
    Outcome out = client.send({.url = "http://oracle.invalid:9/x"});
    ASSERT_TRUE(out.ok()) << out.error().message;
    std::lock_guard lock(proxy.m);
    ASSERT_EQ(proxy.auth.size(), 1u);
    // The URL's own user information is curl's to use; the settings' blank user adds nothing.
    EXPECT_EQ(proxy.auth[0], "Basic " + base64("dave:hunter2"));
    EXPECT_FALSE(testing::log_contains("hunter2"));
    EXPECT_FALSE(testing::log_contains("dave"));
}

TEST(HttpProxy, RejectedProxyUrlGoesDirect) {
    Loopback<> direct;
    direct.server().Get(
        "/d", [](const httplib::Request&, httplib::Response& res) { res.set_content("direct", "text/plain"); });
    direct.start();
    for (const char* port : {"99999", "abc"}) {
        testing::clear_log();
        Client client = Client::build({.proxy = ProxySettings{.enabled = true, .address = "127.0.0.1", .port = port}});
        EXPECT_FALSE(client.configured_proxy().has_value()) << port;
        bool logged = false;
        for (const std::string& line : testing::log_lines()) {
            if (line.find("[ERROR] Invalid proxy URL http://127.0.0.1:" + std::string(port) + " (") !=
                    std::string::npos &&
                line.find(") \u2014 going direct") != std::string::npos)
                logged = true;
        }
        EXPECT_TRUE(logged) << port;
        EXPECT_FALSE(testing::log_contains("using proxy"));
        Outcome out = client.send({.url = direct.url("/d")});
        ASSERT_TRUE(out.ok()) << out.error().message;
        EXPECT_EQ(out.response().body, "direct");
    }
}

TEST(HttpProxy, EnvironmentProxyAppliesOnlyWithoutConfiguredProxy) {
    FakeProxy env_proxy;
    FakeProxy configured;
    const std::string env_url = "http://127.0.0.1:" + std::to_string(env_proxy.srv.port());
    tolvane::testing::set_env("http_proxy", env_url.c_str());
    tolvane::testing::set_env("NO_PROXY", "oracle.invalid");  // a configured proxy ignores the environment entirely
    Client plain = Client::build({.proxy = ProxySettings{.enabled = false, .address = "127.0.0.1", .port = "1"}});
    Client with_proxy =
        Client::build({.proxy = ProxySettings{
                           .enabled = true, .address = "127.0.0.1", .port = std::to_string(configured.srv.port())}});
    Outcome via_config = with_proxy.send({.url = "http://oracle.invalid:9/conf"});
    tolvane::testing::set_env("NO_PROXY", nullptr);
    Outcome via_env = plain.send({.url = "http://oracle.invalid:9/env"});
    tolvane::testing::set_env("http_proxy", nullptr);
    ASSERT_TRUE(via_env.ok()) << via_env.error().message;
    ASSERT_TRUE(via_config.ok()) << via_config.error().message;
    // The upper-case form is honoured as well.
    tolvane::testing::set_env("HTTP_PROXY", env_url.c_str());
    Outcome via_upper = plain.send({.url = "http://oracle.invalid:9/upper"});
    tolvane::testing::set_env("HTTP_PROXY", nullptr);
    ASSERT_TRUE(via_upper.ok()) << via_upper.error().message;
    std::lock_guard l1(env_proxy.m);
    std::lock_guard l2(configured.m);
    EXPECT_EQ(env_proxy.targets,
              (std::vector<std::string>{"http://oracle.invalid:9/env", "http://oracle.invalid:9/upper"}));
    EXPECT_EQ(configured.targets, std::vector<std::string>{"http://oracle.invalid:9/conf"});
}

#ifndef _WIN32
// A self-signed certificate for 127.0.0.1 and localhost, written as PEM files.
struct SelfSigned {
    std::filesystem::path dir;
    std::filesystem::path cert;
    std::filesystem::path key;
    SelfSigned() {
        dir = std::filesystem::temp_directory_path() /
              ("tolvane_tls_" + std::to_string(::getpid()) + "_" + std::to_string(std::rand()));
        std::filesystem::create_directories(dir);
        cert = dir / "cert.pem";
        key = dir / "key.pem";
        EVP_PKEY* pkey = EVP_EC_gen("P-256");
        X509* x = X509_new();
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), 4242);
        X509_gmtime_adj(X509_getm_notBefore(x), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24);
        X509_set_pubkey(x, pkey);
        X509_NAME* name = X509_get_subject_name(x);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        X509_set_issuer_name(x, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
        for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                                  std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                                  std::pair{NID_key_usage, "critical,keyCertSign,digitalSignature"}}) {
            X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
            X509_add_ext(x, ext, -1);
            X509_EXTENSION_free(ext);
        }
        X509_sign(x, pkey, EVP_sha256());
        FILE* f = std::fopen(cert.c_str(), "wb");
        PEM_write_X509(f, x);
        std::fclose(f);
        f = std::fopen(key.c_str(), "wb");
        PEM_write_PrivateKey(f, pkey, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(f);
        X509_free(x);
        EVP_PKEY_free(pkey);
    }
    ~SelfSigned() { std::filesystem::remove_all(dir); }
};

TEST(HttpTls, UntrustedCertificateIsRefusedAndTrustedCaIsAccepted) {
    SelfSigned tls;
    Loopback<httplib::SSLServer> srv(tls.cert.c_str(), tls.key.c_str());
    ASSERT_TRUE(srv.server().is_valid());
    srv.server().Get("/secure", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.get_header_value("Authorization"), "text/plain");
    });
    int port = srv.start();
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/secure";

    Outcome refused = Client::build({}).send({.url = url});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, ErrorKind::Tls) << refused.error().message;

    Client trusting = Client::build({.ca_file = tls.cert});
    Outcome accepted = trusting.send({.url = url, .credentials = BasicCredentials{"erin", "pw"}});
    ASSERT_TRUE(accepted.ok()) << accepted.error().message;
    EXPECT_EQ(accepted.response().body, "Basic " + base64("erin:pw"));

    // The certificate names 127.0.0.1 and localhost only.
    Outcome wrong_name = trusting.send({.url = "https://127.0.0.2:" + std::to_string(port) + "/secure"});
    EXPECT_FALSE(wrong_name.ok());
}

#endif

TEST(HttpClient, FailedBuildFallsBackWithUserAgentAndNoProxy) {
    FakeProxy proxy;
    Loopback<> srv;
    std::mutex m;
    std::string agent;
    srv.server().Get("/ua", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(m);
        agent = req.get_header_value("User-Agent");
        res.set_content("ok", "text/plain");
    });
    srv.start();
    testing::clear_log();
    Client client = Client::build(
        {.proxy = ProxySettings{.enabled = true, .address = "127.0.0.1", .port = std::to_string(proxy.srv.port())},
         .ca_file = std::filesystem::path("/nonexistent/ca.pem")});
    EXPECT_TRUE(testing::log_contains("[ERROR] HTTP client build failed ("));
    EXPECT_TRUE(testing::log_contains(") \u2014 using defaults"));
    EXPECT_FALSE(client.configured_proxy().has_value());
    Outcome out = client.send({.url = srv.url("/ua")});
    ASSERT_TRUE(out.ok()) << out.error().message;
    EXPECT_EQ(out.response().body, "ok");
    std::lock_guard lock(m);
    EXPECT_EQ(agent, "TolvaneSetup/7.0.0");
}

}  // namespace
}  // namespace tolvane::http
