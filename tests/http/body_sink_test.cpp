// A request with a body sink: the body of a successful answer goes to the sink as it arrives and
// is never held; any other answer keeps its body for its error text; a sink that refuses ends the
// transfer with its own reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "http/client.h"
#include "http/loopback.h"

namespace tolvane::http {
namespace {

using namespace std::chrono_literals;
using testing::Loopback;

// Keeps what it is given; refuses at begin, or once it holds more than `refuse_after` bytes.
class RecordingSink final : public BodySink {
public:
    bool refuse_begin = false;
    std::size_t refuse_after = SIZE_MAX;
    int begins = 0;
    std::string body;
    std::size_t largest_piece = 0;

    bool begin() override {
        ++begins;
        body.clear();
        return !refuse_begin;
    }
    bool write(std::string_view piece) override {
        body += piece;
        largest_piece = std::max(largest_piece, piece.size());
        return body.size() <= refuse_after;
    }
    std::string failure() const override { return refuse_begin ? "no room for it" : "disk full"; }
};

class BodySinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& s = srv.server();
        s.Get("/package", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(package, "application/octet-stream");
        });
        s.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", "/package");
            res.set_content("moved elsewhere", "text/plain");
        });
        s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("no such export", "text/plain");
        });
        srv.start();
    }

    Outcome send(const std::string& path, const std::shared_ptr<BodySink>& sink, std::uint64_t bound = 64u << 20) {
        return client.send({.url = srv.url(path), .timeout = 20s, .max_body_bytes = bound, .body_sink = sink});
    }

    const std::string package = [] {
        std::string p;
        for (int i = 0; p.size() < (3u << 20); ++i) p += "row " + std::to_string(i) + ",\xC3\xA9\n";
        return p;
    }();
    Loopback<> srv;
    Client client = Client::build({});
};

TEST_F(BodySinkTest, ASuccessfulBodyGoesToTheSinkAndOthersStayInTheResponse) {
    struct Case {
        const char* path;
        long status;
        bool sunk;
        std::string kept;  // Response::body
    } cases[] = {
        {"/package", 200, true, ""},
        {"/moved", 200, true, ""},  // only the answer the redirect leads to
        {"/missing", 404, false, "no such export"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto sink = std::make_shared<RecordingSink>();
        Outcome out = send(c.path, sink);
        ASSERT_TRUE(out.ok()) << out.error().message;
        EXPECT_EQ(out.response().status, c.status);
        EXPECT_EQ(out.response().body, c.kept);
        EXPECT_EQ(sink->begins, c.sunk ? 1 : 0);
        EXPECT_TRUE(sink->body == (c.sunk ? package : std::string())) << sink->body.size() << " bytes sunk";
        if (c.sunk) {
            EXPECT_LT(sink->largest_piece, package.size()) << "handed over as it arrives";
        }
    }
}

TEST_F(BodySinkTest, ARefusalOrTheBoundEndsTheTransfer) {
    auto at_begin = std::make_shared<RecordingSink>();
    at_begin->refuse_begin = true;
    Outcome refused = send("/package", at_begin);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, ErrorKind::Storage);
    EXPECT_EQ(refused.error().message, "no room for it");

    auto midway = std::make_shared<RecordingSink>();
    midway->refuse_after = 1u << 20;
    Outcome full = send("/package", midway);
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error().kind, ErrorKind::Storage);
    EXPECT_EQ(full.error().message, "disk full");

    // What goes to the sink is counted against the request's bound all the same.
    Outcome over = send("/package", std::make_shared<RecordingSink>(), 1u << 20);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().kind, ErrorKind::TooLarge);
}

}  // namespace
}  // namespace tolvane::http
