// A response whose status and headers arrived but whose body could not be read.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "http/client.h"
#include "http/loopback.h"

namespace tolvane::http {
namespace {

using namespace std::chrono_literals;
using testing::Loopback;

// Sends `sent`, announcing `extra` more bytes, then drops the connection.
void broken_off(httplib::Response& res, std::string sent, std::size_t extra) {
    res.set_content_provider(sent.size() + extra, "application/json",
                             [sent](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset >= sent.size()) return false;
                                 sink.write(sent.data() + offset, sent.size() - offset);
                                 return true;
                             });
}

class BodyRead : public ::testing::Test {
protected:
    void SetUp() override {
        auto& s = srv.server();
        s.Get("/short", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_header("X-Marker", "kept");
            broken_off(res, R"({"items":[{"Name":"half)", 500);
        });
        s.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/plain",
                                             [sent = false](std::size_t, httplib::DataSink& sink) mutable {
                                                 if (sent) return false;  // no final chunk
                                                 sent = true;
                                                 sink.write("first chunk", 11);
                                                 return true;
                                             });
        });
        s.Get("/bad-gzip", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Encoding", "gzip");
            res.set_content("this is not gzip data at all", "application/octet-stream");
        });
        s.Get("/hop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/short"); });
        s.Get("/whole",
              [](const httplib::Request&, httplib::Response& res) { res.set_content("complete", "text/plain"); });
        s.Get("/stall", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(100, "text/plain", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset > 0) return false;
                sink.write("begun", 5);
                std::this_thread::sleep_for(1500ms);
                return true;
            });
        });
        srv.start();
    }

    Loopback<> srv;
    Client client = Client::build({});
};

TEST_F(BodyRead, BrokenBodyGivesTheResponseWithAnEmptyBodyAndTheReason) {
    struct Case {
        const char* path;
        long status;
    } cases[] = {{"/short", 404}, {"/chunked", 200}, {"/bad-gzip", 200}, {"/hop", 404}};
    for (const Case& c : cases) {
        Outcome out = client.send({.url = srv.url(c.path)});
        ASSERT_TRUE(out.ok()) << c.path << ": " << out.error().message;
        const Response& r = out.response();
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_TRUE(r.body.empty()) << c.path << ": " << r.body;
        ASSERT_TRUE(r.body_error.has_value()) << c.path;
        EXPECT_FALSE(r.body_error->empty()) << c.path;
    }
    // Headers of the response that broke off, not of the redirect before it.
    Outcome hop = client.send({.url = srv.url("/hop")});
    ASSERT_TRUE(hop.ok());
    EXPECT_EQ(hop.response().header("x-marker").value_or(""), "kept");
    EXPECT_FALSE(hop.response().header("location").has_value());

    Outcome whole = client.send({.url = srv.url("/whole")});
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(whole.response().body, "complete");
    EXPECT_FALSE(whole.response().body_error.has_value());
}

TEST_F(BodyRead, TimeOutOrStopWhileReadingTheBodyStaysATransportError) {
    Outcome timed = client.send({.url = srv.url("/stall"), .timeout = 300ms});
    ASSERT_FALSE(timed.ok());
    EXPECT_EQ(timed.error().kind, ErrorKind::Timeout) << timed.error().message;

    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
    });
    Outcome cancelled = client.send({.url = srv.url("/stall"), .stop = stop.get_token()});
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error().kind, ErrorKind::Cancelled);
}

}  // namespace
}  // namespace tolvane::http
