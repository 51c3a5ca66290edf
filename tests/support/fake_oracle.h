#pragma once
// An in-process stand-in for Oracle's Functional Setup Manager REST service, on a loopback port.
// It serves fscmRestApi/resources/latest/..., checks Basic authentication and the
// REST-Framework-Version header, pages collections, runs export and import processes, can be
// scripted to fail, and records every request so tests can assert what was sent.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::testing {

struct RecordedRequest {
    std::string method;
    std::string path;    // decoded path, without the query
    std::string target;  // path and query exactly as received
    std::multimap<std::string, std::string, httplib::detail::ci> headers;
    std::string body;
    int remote_port = -1;  // the client's end of the connection that carried it

    std::string header(const std::string& name) const;
    bool has_header(const std::string& name) const { return headers.count(name) > 0; }
    // Query value by key, percent- and plus-decoded; empty when absent.
    std::string query(const std::string& key) const;
    std::string raw_query() const;
};

// A canned answer for the next requests whose method and path match.
struct ScriptedAnswer {
    std::string method;         // "GET", "POST" or empty for any
    std::string path_contains;  // substring of the decoded path
    int status = 500;
    std::string body = R"({"title":"Internal error"})";
    std::string content_type = "application/json";
    int delay_ms = 0;           // wait before answering (for time-outs)
    int times = 1;              // how many requests it answers; -1: all
    bool pass_through = false;  // only delay, then answer normally
    // When > 0: announce this many body bytes more than `body` holds, send `body`, then drop the
    // connection (a response whose body breaks off).
    std::size_t missing_body_bytes = 0;
    // Read the request, then close the connection without answering (a connection that dies
    // while the request is with the server).
    bool drop_connection = false;
    // Send `body` over and over, chunked, until the client goes away: an answer that never ends.
    bool endless = false;
};

struct FakeTask {
    std::string code;
    std::string name;
    std::optional<std::string> csv_flag = "Y";  // CSVExportImportSupportedFlag
    std::string package;                        // bytes of the export package ZIP
};

enum class PackageForm { RawZip, JsonFileContent, Base64Text };

struct FakeImport {
    std::int64_t process_id = 0;
    std::string task_code;
    std::optional<std::string> functional_area_code;
    std::string zip;  // decoded FileContent
    int polls = 0;
};

class FakeOracle {
public:
    FakeOracle(std::string username = "consultant", std::string password = "s3cret-pass");
    ~FakeOracle();
    FakeOracle(const FakeOracle&) = delete;
    FakeOracle& operator=(const FakeOracle&) = delete;

    int port() const { return m_port; }
    // "http://127.0.0.1:{port}/": what a connection's base URL looks like in normal form.
    std::string base_url() const;

    // --- data served (set before the requests that read it) ---
    void set_offerings(std::vector<nlohmann::json> items);
    void set_functional_areas(std::vector<nlohmann::json> items);
    void add_task(FakeTask task);
    // Serves `zip` as the export package of the task from now on.
    void set_task_package(const std::string& code, std::string zip);
    void set_page_size_override(std::optional<int> n);  // serve pages smaller than "limit"

    // Export processes complete after this many polls (1 = the first poll sees completion).
    void set_export_polls_until_complete(int n);
    // When false, the create answer carries no ProcessId and the child resource must be asked.
    void set_export_create_returns_process_id(bool on);
    // How packages are answered: Base64 text by default, as Oracle does.
    void set_package_form(PackageForm form);
    // When on, a POST body holding a member that Oracle's documentation does not list for the
    // resource is refused with HTTP 400 naming the member, as a strict Oracle does.
    void set_strict_members(bool on);

    // Offering exports: package bytes per offering code.
    void set_offering_package(const std::string& offering_code, std::string zip);

    // Imports: outcome of every import process.
    void set_import_polls_until_complete(int n);
    void set_import_status_code(std::optional<std::string> code);
    void set_import_log(std::string text);
    void set_import_report(const std::string& name, std::string body);  // served as is

    // --- failures ---
    void script(ScriptedAnswer answer);
    // While held, every request is recorded and then waits to be answered until release().
    void hold();
    void release();

    // --- inspection ---
    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests_to(const std::string& path_contains) const;
    std::vector<FakeImport> imports() const;
    void clear_requests();
    // Export processes (task and offering) created and not yet downloaded: now and at most so far.
    int exports_in_flight() const;
    int max_exports_in_flight() const;
    // HTTP requests being answered: now and at most so far.
    int requests_in_flight() const { return m_requests_in_flight.load(); }
    int max_requests_in_flight() const { return m_max_requests_in_flight.load(); }

    static std::string base64_encode(const std::string& bytes);
    static std::optional<std::string> base64_decode(const std::string& text);

private:
    void handle(const httplib::Request& req, httplib::Response& res);
    bool authorized(const httplib::Request& req) const;
    void route(const httplib::Request& req, httplib::Response& res, const std::string& rest);
    void serve_package(httplib::Response& res, const std::string& zip);
    // In strict mode: answers 400 and gives true when `body` has a member outside `allowed`.
    bool refuse_unknown_members(httplib::Response& res, const nlohmann::json& body, const std::string& resource,
                                const std::set<std::string>& allowed, const std::set<std::string>& child_allowed,
                                const std::string& child);

    std::string m_username, m_password;
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::atomic<bool> m_accepting{false};  // the server's threads are made; it takes connections

    mutable std::mutex m_mutex;
    std::vector<RecordedRequest> m_requests;
    std::vector<ScriptedAnswer> m_script;
    std::vector<nlohmann::json> m_offerings, m_functional_areas;
    std::vector<FakeTask> m_tasks;
    std::optional<int> m_page_size_override;
    int m_export_polls_until_complete = 1;
    bool m_export_create_returns_pid = true;
    PackageForm m_package_form = PackageForm::Base64Text;
    bool m_strict_members = false;
    std::map<std::string, std::string> m_offering_packages;
    std::map<std::int64_t, std::string> m_export_task_by_pid;
    std::map<std::int64_t, int> m_export_polls;
    std::map<std::int64_t, std::string> m_offering_by_pid;
    std::vector<FakeImport> m_imports;
    int m_import_polls_until_complete = 1;
    std::optional<std::string> m_import_status_code = "COMPLETED";
    std::string m_import_log = "<MESSAGE><TEXT>Import completed.</TEXT></MESSAGE>";
    std::map<std::string, std::string> m_import_reports;
    std::int64_t m_next_pid = 300000000001;
    std::set<std::int64_t> m_open_exports;
    int m_max_open_exports = 0;
    std::atomic<int> m_requests_in_flight{0};
    std::atomic<int> m_max_requests_in_flight{0};

    void open_export(std::int64_t pid);

    std::mutex m_hold_mutex;
    std::condition_variable m_hold_changed;
    bool m_held = false;
};

}  // namespace tolvane::testing
