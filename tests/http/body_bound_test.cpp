// Every request keeps at most what it can use of an answer: the decoded body is counted as it
// arrives and one byte more ends the transfer with a clear error, also for an answer that never
// ends or one that inflates from a small compressed body.
#include <gtest/gtest.h>

#include <zlib.h>

#include <chrono>
#include <string>

#include "http/client.h"
#include "http/loopback.h"
#ifndef _WIN32
#include "support/child_process.h"
#endif

namespace tolvane::http {
namespace {

using namespace std::chrono_literals;
using testing::Loopback;

std::string gzip(const std::string& plain) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, plain.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

class BodyBound : public ::testing::Test {
protected:
    void SetUp() override {
        auto& s = srv.server();
        s.Get("/sized", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::string(std::stoul(req.get_param_value("n")), 'a'), "text/plain");
        });
        s.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/json", [](std::size_t, httplib::DataSink& sink) {
                static const std::string block(64 * 1024, ' ');
                return sink.write(block.data(), block.size());
            });
        });
        s.Get("/bomb", [this](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Encoding", "gzip");
            res.set_content(bomb, "application/json");
        });
        srv.start();
    }

    const std::string bomb = gzip(std::string(8u << 20, '0'));  // 8 MiB in a few KB
    Loopback<> srv;
    Client client = Client::build({});
};

TEST_F(BodyBound, AnswersOverTheBoundAreRefusedAndAnswersUpToItArrive) {
    struct Case {
        std::string path;
        std::uint64_t bound;
        bool arrives;
    } cases[] = {
        {"/sized?n=4096", 4096, true}, {"/sized?n=4097", 4096, false},
        {"/endless", 1u << 20, false}, {"/bomb", 1u << 20, false},  // counted after decoding
        {"/bomb", 8u << 20, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " / " + std::to_string(c.bound));
        const auto started = std::chrono::steady_clock::now();
        Outcome out = client.send({.url = srv.url(c.path), .timeout = 20s, .max_body_bytes = c.bound});
        if (c.arrives) {
            ASSERT_TRUE(out.ok()) << out.error().message;
            EXPECT_EQ(out.response().body.size(), c.bound);
            continue;
        }
        ASSERT_FALSE(out.ok());
        EXPECT_EQ(out.error().kind, ErrorKind::TooLarge);
        EXPECT_EQ(out.error().message, too_large_message(c.bound));
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "refused as it crossed, not at the time-out";
    }
    EXPECT_EQ(too_large_message(16u << 20), "The answer is larger than 16 MiB and was refused");
    EXPECT_EQ(too_large_message(4097), "The answer is larger than 4097 bytes and was refused");

    // The default bound holds for a request that names none.
    Outcome endless = client.send({.url = srv.url("/endless"), .timeout = 20s});
    ASSERT_FALSE(endless.ok());
    EXPECT_EQ(endless.error().message, too_large_message(kDefaultMaxBody));

    // A body that is not kept is not counted either.
    Outcome dropped = client.send({.url = srv.url("/sized?n=100000"), .max_body_bytes = 10, .keep_body = false});
    ASSERT_TRUE(dropped.ok()) << dropped.error().message;
    EXPECT_EQ(dropped.response().status, 200);
    EXPECT_TRUE(dropped.response().body.empty());
}

// Memory that runs out while an answer arrives fails that request with "Not enough memory …";
// the process goes on.
// Runs in a forked child held to an address-space limit (Linux).
#ifndef _WIN32
TEST_F(BodyBound, MemoryRunningOutWhileReadingIsAnError) {
    const std::string url = srv.url("/endless");
    const test::ChildOutcome child = test::run_in_child(
        [&] {
            Outcome out = client.send({.url = url, .timeout = 30s, .max_body_bytes = 64ull << 30});
            if (out.ok()) return std::string("answered");
            return std::to_string(static_cast<int>(out.error().kind)) + ":" + out.error().message;
        },
        std::size_t{160} << 20);
    ASSERT_TRUE(child.returned) << "signal " << child.signal << (child.timed_out ? " (timed out)" : "");
    EXPECT_TRUE(child.text.starts_with(std::to_string(static_cast<int>(ErrorKind::OutOfMemory)) +
                                       ":Not enough memory to receive the answer ("))
        << child.text;
}
#endif

}  // namespace
}  // namespace tolvane::http
