#pragma once
// Loopback servers and log capture shared by the HTTP tests.
#include <httplib.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logger/logger.h"

namespace tolvane::testing {

// Runs an httplib server on 127.0.0.1 at a free port until destroyed.
template <class ServerT = httplib::Server>
class Loopback {
public:
    template <class... Args>
    explicit Loopback(Args&&... args) : m_server(std::forward<Args>(args)...) {}
    ~Loopback() { stop(); }
    ServerT& server() { return m_server; }
    // Call after the routes are set.
    int start() {
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        return m_port;
    }
    void stop() {
        if (m_thread.joinable()) {
            m_server.stop();
            m_thread.join();
        }
    }
    int port() const { return m_port; }
    std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

private:
    ServerT m_server;
    int m_port = -1;
    std::thread m_thread;
};

// A forward proxy: absolute-URI requests arrive as the target; answers "via proxy".
struct FakeProxy {
    Loopback<> srv;
    std::mutex m;
    std::vector<std::string> targets;
    std::vector<std::string> auth;  // Proxy-Authorization of each request
    FakeProxy() {
        srv.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(m);
            targets.push_back(req.target);
            auth.push_back(req.get_header_value("Proxy-Authorization"));
            res.set_content("via proxy", "text/plain");
        });
        srv.start();
    }
};

// The process logger is installed once; every test reads the same shared lines.
inline std::shared_ptr<log::LogLines> captured_log() {
    static const std::shared_ptr<log::LogLines> lines = [] {
        auto l = std::make_shared<log::LogLines>();
        log::install_logger(std::make_shared<log::MemoryLogger>(l));
        return l;
    }();
    return lines;
}

inline void clear_log() {
    auto lines = captured_log();
    std::lock_guard lock(lines->mutex);
    lines->lines.clear();
}

inline std::vector<std::string> log_lines() {
    auto lines = captured_log();
    std::lock_guard lock(lines->mutex);
    return {lines->lines.begin(), lines->lines.end()};
}

// Lines without their time stamp: "[LEVEL] message".
inline std::vector<std::string> log_messages() {
    std::vector<std::string> out;
    for (const std::string& line : log_lines()) {
        std::size_t open = line.find(" [");
        out.push_back(open == std::string::npos ? line : line.substr(open + 1));
    }
    return out;
}

inline bool log_contains(const std::string& text) {
    auto lines = log_lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

}  // namespace tolvane::testing
