#pragma once
// Shared helpers of the Oracle client tests: credentials for a fake environment, a client, short
// time-outs, captured log lines and small package ZIPs.
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logger/logger.h"
#include "project/storage/zip/zip_writer.h"
#include "support/fake_oracle.h"
#include "support/loopback_socket.h"
#include "support/zip_fixture.h"
#include "tasks/oracle_api/oracle_api.h"
#include "tasks/runtime/runtime.h"

namespace tolvane::testing {

// A canned answer to the next request whose method and path match.
inline ScriptedAnswer answer(std::string method, std::string path, int status, std::string body) {
    ScriptedAnswer a;
    a.method = std::move(method);
    a.path_contains = std::move(path);
    a.status = status;
    a.body = std::move(body);
    return a;
}

inline ConnectionCredentials credentials_for(const FakeOracle& fake, std::string password = "s3cret-pass") {
    return ConnectionCredentials{fake.base_url(), "consultant", std::move(password)};
}

// The process log, installed once; tests look for their own lines in it.
inline std::shared_ptr<log::LogLines> captured_log() {
    static std::shared_ptr<log::LogLines> lines = [] {
        auto l = std::make_shared<log::LogLines>();
        log::install_logger(std::make_shared<log::MemoryLogger>(l, 100000));
        log::set_max_level(log::Level::Info);
        return l;
    }();
    return lines;
}

inline std::vector<std::string> log_lines_containing(const std::string& needle) {
    auto lines = captured_log();
    std::lock_guard lock(lines->mutex);
    std::vector<std::string> out;
    for (const auto& l : lines->lines)
        if (l.find(needle) != std::string::npos) out.push_back(l);
    return out;
}

inline std::size_t log_size() {
    auto lines = captured_log();
    std::lock_guard lock(lines->mutex);
    return lines->lines.size();
}

inline std::vector<std::string> log_lines_since(std::size_t from) {
    auto lines = captured_log();
    std::lock_guard lock(lines->mutex);
    std::vector<std::string> out;
    for (std::size_t i = from; i < lines->lines.size(); ++i) out.push_back(lines->lines[i]);
    return out;
}

// Short time-outs so that slow answers fail fast; an instant fake sleeper records every wait.
struct FastCall {
    std::shared_ptr<tasks::FakeClock> clock = std::make_shared<tasks::FakeClock>();
    std::shared_ptr<tasks::FakeSleeper> sleeper = std::make_shared<tasks::FakeSleeper>(clock);
    oracle::CallOptions options;

    FastCall() {
        options.timeouts.standard = std::chrono::milliseconds(5000);
        options.timeouts.create = std::chrono::milliseconds(5000);
        options.timeouts.download = std::chrono::milliseconds(5000);
        options.timeouts.import_create = std::chrono::milliseconds(5000);
        options.sleeper = sleeper;
    }
    // Every time-out short enough for a delayed answer to miss it.
    oracle::CallOptions impatient() const {
        oracle::CallOptions o = options;
        o.timeouts.standard = o.timeouts.create = o.timeouts.download = o.timeouts.import_create =
            std::chrono::milliseconds(250);
        return o;
    }
};

// A loopback port with nothing listening.
inline int closed_port() { return unused_loopback_port(); }

inline std::string text_of(const ByteString& bytes) { return std::string(bytes.begin(), bytes.end()); }
inline ByteString bytes_of(std::string_view text) { return ByteString(text.begin(), text.end()); }

inline const char* kMetadataXml =
    "<?xml version=\"1.0\"?><CsvPackage><TaskCode>AP_PAY_TERMS</TaskCode><TaskName>Manage Payment "
    "Terms</TaskName></CsvPackage>";

// A task package as Oracle gives it: two business objects and the metadata file in a folder.
inline std::string sample_package() {
    return make_zip({{"AP_TERMS.csv", "TERM_NAME,DAYS\nNet 30,30\n"},
                     {"AP_TERMS_LINES.csv", "TERM_NAME,LINE\nNet 30,1\n"},
                     {"META/Asm_Setup_CSV_Metadata.XML", kMetadataXml}});
}

}  // namespace tolvane::testing
