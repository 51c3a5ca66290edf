/*
 * Runs an HTTP server on the loopback address that plays the setup REST resources for tests. Each
 * request enters handle(), which records it, picks the first matching scripted answer, waits while
 * the server is held, and then either sends that answer or checks the credentials and the version
 * header and passes the rest of the path to route(). Exports and imports follow the client's
 * sequence: a POST hands out a process id, GETs on it count as polls until the set number is
 * reached, and a last GET fetches the file. Server threads and the test share this state under
 * m_mutex; the hold flag has a mutex of its own, so a held server can still be inspected and
 * configured.
 */
#include "support/fake_oracle.h"

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <sstream>

#include "support/loopback_socket.h"

namespace tolvane::testing {
namespace {

// The trailing slash matters: cutting off this prefix leaves a path that starts directly with the
// resource name.
constexpr const char* kRoot = "/fscmRestApi/resources/latest/";

// Keeps empty parts and returns at least one element: "a//b" gives "a", "", "b", and an empty
// string gives one empty part. route() relies on this when it reads the first segment unchecked.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

// Decodes one key or value of a query string. A plus sign means a space, so a real plus has to
// arrive as %2B; a percent sign with fewer than two characters after it is kept as it is.
std::string form_decode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            // Skips the two digits, and the loop's own step skips the percent sign: "a%2Fb"
            // continues at b.
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

void json_answer(httplib::Response& res, int status, const nlohmann::json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void oracle_error(httplib::Response& res, int status, const std::string& title) {
    // The status goes out twice, as the HTTP status and as a string inside the body.
    json_answer(res, status, {{"title", title}, {"status", std::to_string(status)}});
}

// Text that is no number, or one too large, becomes -1 instead of an exception inside a request
// handler; the callers then look the id up like any other and answer 404 when it is unknown.
std::int64_t to_pid(const std::string& s) {
    try {
        return std::stoll(s);
    } catch (...) {
        return -1;
    }
}

}  // namespace

// An absent header and an empty one both give an empty string.
std::string RecordedRequest::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

std::string RecordedRequest::raw_query() const {
    auto q = target.find('?');
    return q == std::string::npos ? std::string() : target.substr(q + 1);
}

// Splits first and decodes afterwards, so an encoded separator stays inside its value: q=a%26b
// gives "a&b" for q. The first match wins, and a key without an equals sign gives the same empty
// string as a missing key.
std::string RecordedRequest::query(const std::string& key) const {
    for (const auto& pair : split(raw_query(), '&')) {
        auto eq = pair.find('=');
        std::string k = form_decode(pair.substr(0, eq));
        if (k == key) return eq == std::string::npos ? std::string() : form_decode(pair.substr(eq + 1));
    }
    return {};
}

// Base64 written here, apart from the program's own, so that the fake judges what the client sends.
namespace {
// The position of a character is its six-bit value, which the encoder uses as an index and the
// decoder finds by search.
constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string FakeOracle::base64_encode(const std::string& bytes) {
    std::string out;
    out.reserve(4 * ((bytes.size() + 2) / 3));
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // The last group may hold one or two bytes; the missing ones count as zero bits.
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k)
            group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        // n bytes fill n + 1 characters and the rest is padding. For "M" (0x4D) the group is
        // 0x4D0000, whose first two six-bit values are 19 and 16, so the result is "TQ==".
        for (std::size_t k = 0; k < 4; ++k) out += k <= n ? kBase64[(group >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

// Strict decoding: the length must be a multiple of four, and line breaks or other characters
// outside the alphabet give nullopt. Empty text is valid and decodes to an empty string.
std::optional<std::string> FakeOracle::base64_decode(const std::string& text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t group = 0;
        std::size_t pad = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // Padding counts only in the last two places of the last group; anywhere else the sign
            // falls through to the alphabet search, which does not find it and refuses the text.
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                ++pad;
                group <<= 6;
                continue;
            }
            const auto at = kBase64.find(c);
            // The second condition refuses a normal character after padding, as in "TQ=A".
            if (at == std::string_view::npos || pad > 0) return std::nullopt;
            group = (group << 6) | static_cast<std::uint32_t>(at);
        }
        // Each padding sign takes away one byte: "TQ==" has two and gives one byte, from the top
        // eight bits of the group.
        for (std::size_t k = 0; k < 3 - pad; ++k) out += static_cast<char>((group >> (16 - 8 * k)) & 0xff);
    }
    return out;
}

// Everything is configured before the port is bound, and the port is bound before the thread
// starts, so base_url() is valid as soon as the constructor returns.
FakeOracle::FakeOracle(std::string username, std::string password)
    : m_username(std::move(username)), m_password(std::move(password)) {
    // A client that went away must not end the test process when the server writes to it.
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    // Clients keep their connections alive and each one holds a server thread: with the default
    // pool, twenty parallel exports would queue behind idle connections for seconds.
    // The server makes them after it reports running and accepts nothing until they are made,
    // which takes a while where threads are slow to start (wine): a test's first request would
    // spend its time-out there.
    m_server.new_task_queue = [this] {
        // The server takes ownership of the pool and deletes it.
        auto* pool = new httplib::ThreadPool(64);
        m_accepting = true;
        return pool;
    };
    // One pattern takes every path, so a request for an unknown resource is recorded too and gets
    // its 404 from handle() or route(), not from the library.
    m_server.Get(".*", handler);
    m_server.Post(".*", handler);
    m_server.Put(".*", handler);
    m_server.Delete(".*", handler);
    m_server.Patch(".*", handler);
    // Answers go out at once (no Nagle delay), and an idle kept-alive connection is closed after
    // a second, so that idle connections never hold every server thread for long while many jobs
    // (bulk uploads run up to 20 side by side) wait for one; connections are still reused.
    m_server.set_tcp_nodelay(true);
    m_server.set_keep_alive_timeout(1);
    socket_t listening = INVALID_SOCKET;
    // Setting this callback replaces the library's default, which is therefore called explicitly.
    // The callback also notes the socket in a local variable; it runs during the bind below, while
    // that variable is still alive.
    m_server.set_socket_options([&listening](socket_t sock) {
        httplib::default_socket_options(sock);
        listening = sock;
    });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    // The server listens with a backlog of 5; a burst of parallel connections would see refused
    // handshakes retried a second later.
    if (listening != INVALID_SOCKET) widen_listen_backlog(static_cast<long long>(listening), 128);
    // Serves on its own thread until stop(). If the bind failed, the port is not positive and the
    // wait that follows ends at once instead of looping for ever.
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_accepting && m_port > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeOracle::~FakeOracle() {
    // Must come first: a handler still waiting on a hold would keep its server thread busy, and
    // the join below would never finish.
    release();
    m_server.stop();
    if (m_thread.joinable()) m_thread.join();
}

// Requests that arrive from now on are still recorded and matched with a script, but get no answer
// until release().
void FakeOracle::hold() {
    std::lock_guard lock(m_hold_mutex);
    m_held = true;
}

void FakeOracle::release() {
    {
        std::lock_guard lock(m_hold_mutex);
        m_held = false;
    }
    // Wakes all waiting handlers, not just one, since a hold may have stopped several requests.
    m_hold_changed.notify_all();
}

// Ends in a slash, so a client that joins paths has to cope with one.
std::string FakeOracle::base_url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }

// Like the setters below, takes the lock because server threads may be reading the same state; a
// change applies from the next request that is routed.
void FakeOracle::set_offerings(std::vector<nlohmann::json> items) {
    std::lock_guard lock(m_mutex);
    m_offerings = std::move(items);
}
void FakeOracle::set_functional_areas(std::vector<nlohmann::json> items) {
    std::lock_guard lock(m_mutex);
    m_functional_areas = std::move(items);
}
void FakeOracle::add_task(FakeTask task) {
    std::lock_guard lock(m_mutex);
    m_tasks.push_back(std::move(task));
}
// Changes each task that has this code and does nothing when there is none. The archive is copied,
// not moved, because more than one task may match.
void FakeOracle::set_task_package(const std::string& code, std::string zip) {
    std::lock_guard lock(m_mutex);
    for (auto& t : m_tasks)
        if (t.code == code) t.package = zip;
}
// A set value replaces the limit the client asks for, which lets a test force paging with few
// items.
void FakeOracle::set_page_size_override(std::optional<int> n) {
    std::lock_guard lock(m_mutex);
    m_page_size_override = n;
}
void FakeOracle::set_export_polls_until_complete(int n) {
    std::lock_guard lock(m_mutex);
    m_export_polls_until_complete = n;
}
void FakeOracle::set_export_create_returns_process_id(bool on) {
    std::lock_guard lock(m_mutex);
    m_export_create_returns_pid = on;
}
void FakeOracle::set_package_form(PackageForm form) {
    std::lock_guard lock(m_mutex);
    m_package_form = form;
}
void FakeOracle::set_strict_members(bool on) {
    std::lock_guard lock(m_mutex);
    m_strict_members = on;
}
void FakeOracle::set_offering_package(const std::string& offering_code, std::string zip) {
    std::lock_guard lock(m_mutex);
    m_offering_packages[offering_code] = std::move(zip);
}
void FakeOracle::set_import_polls_until_complete(int n) {
    std::lock_guard lock(m_mutex);
    m_import_polls_until_complete = n;
}
// With nullopt, the import result carries no status code member at all.
void FakeOracle::set_import_status_code(std::optional<std::string> code) {
    std::lock_guard lock(m_mutex);
    m_import_status_code = std::move(code);
}
void FakeOracle::set_import_log(std::string text) {
    std::lock_guard lock(m_mutex);
    m_import_log = std::move(text);
}
void FakeOracle::set_import_report(const std::string& name, std::string body) {
    std::lock_guard lock(m_mutex);
    m_import_reports[name] = std::move(body);
}
// Scripts are tried in the order they were added, so an earlier broad one hides a later narrow
// one.
void FakeOracle::script(ScriptedAnswer answer) {
    std::lock_guard lock(m_mutex);
    m_script.push_back(std::move(answer));
}

// Returns a copy, so the test can walk through it while server threads go on recording.
std::vector<RecordedRequest> FakeOracle::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

// Works on the copy from requests(), which does the locking, so no lock is taken here.
std::vector<RecordedRequest> FakeOracle::requests_to(const std::string& path_contains) const {
    std::vector<RecordedRequest> out;
    for (auto& r : requests())
        if (r.path.find(path_contains) != std::string::npos) out.push_back(r);
    return out;
}

std::vector<FakeImport> FakeOracle::imports() const {
    std::lock_guard lock(m_mutex);
    return m_imports;
}

// Only the record is emptied; scripts, process ids and poll counts stay.
void FakeOracle::clear_requests() {
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

bool FakeOracle::authorized(const httplib::Request& req) const {
    auto it = req.headers.find("Authorization");
    if (it == req.headers.end()) return false;
    // The whole header value is compared, including the spelling of the scheme.
    return it->second == "Basic " + base64_encode(m_username + ":" + m_password);
}

int FakeOracle::exports_in_flight() const {
    std::lock_guard lock(m_mutex);
    // An export counts as open from its creation until its file is fetched, not until it reports
    // completion.
    return static_cast<int>(m_open_exports.size());
}

int FakeOracle::max_exports_in_flight() const {
    std::lock_guard lock(m_mutex);
    return m_max_open_exports;
}

// Called from route(), where m_mutex is already held; it must not lock again. The peak is updated
// only here because it can rise only when an export is added.
void FakeOracle::open_export(std::int64_t pid) {
    m_open_exports.insert(pid);
    m_max_open_exports = std::max(m_max_open_exports, static_cast<int>(m_open_exports.size()));
}

void FakeOracle::handle(const httplib::Request& req, httplib::Response& res) {
    const int in_flight = ++m_requests_in_flight;
    // Raises the recorded peak without a lock. A failed exchange reloads seen, so the loop ends
    // when this thread's value is stored or another thread has stored one at least as high.
    for (int seen = m_max_requests_in_flight.load();
         in_flight > seen && !m_max_requests_in_flight.compare_exchange_weak(seen, in_flight);) {}
    // Lowers the count on every way out, including the early returns below. Time spent in a hold
    // or a scripted delay counts as in flight.
    struct Leave {
        std::atomic<int>& count;
        ~Leave() { --count; }
    } leave{m_requests_in_flight};
    RecordedRequest rec{req.method, req.path, req.target, {}, req.body, req.remote_port};
    for (auto& [k, v] : req.headers) rec.headers.emplace(k, v);

    // A copy, since the script entry may be erased and is no longer protected once the lock is
    // gone.
    std::optional<ScriptedAnswer> scripted;
    {
        std::lock_guard lock(m_mutex);
        // Recorded before the hold and before any check, so a test can see that a request has
        // arrived while it is still unanswered, and refused requests show up too.
        m_requests.push_back(rec);
        for (auto it = m_script.begin(); it != m_script.end(); ++it) {
            // An empty method fits all methods, and an empty path part fits all paths.
            if (!it->method.empty() && it->method != req.method) continue;
            if (req.path.find(it->path_contains) == std::string::npos) continue;
            scripted = *it;
            // With times at 2, the entry answers twice and is then erased; at 0 or below it stays
            // for good. Erasing invalidates the iterator, so the loop has to end right after.
            if (it->times > 0 && --it->times == 0) m_script.erase(it);
            break;
        }
    }
    {
        std::unique_lock lock(m_hold_mutex);
        // Waits without m_mutex, so the test can read requests, change settings and let other
        // requests be recorded meanwhile.
        m_hold_changed.wait(lock, [this] { return !m_held; });
    }
    if (scripted) {
        if (scripted->delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(scripted->delay_ms));
        if (scripted->drop_connection) {
            // The two ports together identify this one connection; others of the same client stay
            // open.
            shut_down_server_connection(m_port, req.remote_port);
            return;
        }
        // A pass-through script only adds its delay; the request then continues to the normal
        // checks below.
        if (!scripted->pass_through) {
            res.status = scripted->status;
            if (scripted->endless) {
                std::string body = scripted->body.empty() ? std::string(64 * 1024, 'x') : scripted->body;
                // Called again and again by the server, it sends the same block until a write
                // fails because the client has gone. The body is captured by value because the
                // provider runs after this function has returned.
                res.set_chunked_content_provider(scripted->content_type, [body](std::size_t, httplib::DataSink& sink) {
                    return sink.write(body.data(), body.size());
                });
                return;
            }
            if (scripted->missing_body_bytes > 0) {
                std::string body = scripted->body;
                // Announces more bytes than it delivers: with a body of 10 and 5 missing, the
                // length says 15, the first call sends 10, and the next one, at offset 10, ends
                // the transfer early.
                res.set_content_provider(body.size() + scripted->missing_body_bytes, scripted->content_type,
                                         [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                             if (offset >= body.size()) return false;  // drops the connection
                                             sink.write(body.data() + offset, body.size() - offset);
                                             return true;
                                         });
                return;
            }
            res.set_content(scripted->body, scripted->content_type);
            return;
        }
    }

    // Checked after the scripts, so a scripted answer goes out even to a request without valid
    // credentials.
    if (!authorized(req)) {
        res.set_header("WWW-Authenticate", "Basic realm=\"fusion\"");
        oracle_error(res, 401, "Unauthorized");
        return;
    }
    if (req.get_header_value("REST-Framework-Version").empty()) {
        oracle_error(res, 400, "The REST-Framework-Version header is required.");
        return;
    }
    std::string root = kRoot;
    // The second condition accepts the root without its final slash. That path is shorter than the
    // prefix, so the remainder below is set to empty, which route() treats as the root.
    if (req.path.rfind(root, 0) != 0 && req.path + "/" != root) {
        oracle_error(res, 404, "Not Found");
        return;
    }
    std::string rest = req.path.size() >= root.size() ? req.path.substr(root.size()) : std::string();
    // Held for the whole of route(), which therefore handles one request at a time and need not
    // lock; scripted delays and holds are already over by now.
    std::lock_guard lock(m_mutex);
    route(req, res, rest);
}

// Sends the same archive in whichever form is set: raw bytes, Base64 inside a JSON member, or
// Base64 as plain text.
void FakeOracle::serve_package(httplib::Response& res, const std::string& zip) {
    switch (m_package_form) {
        case PackageForm::RawZip:
            res.set_content(zip, "application/octet-stream");
            break;
        case PackageForm::JsonFileContent:
            res.set_content(nlohmann::json{{"FileContent", base64_encode(zip)}}.dump(), "application/json");
            break;
        case PackageForm::Base64Text:
            res.set_content(base64_encode(zip), "text/plain");
            break;
    }
}

// Returns true when it has already written a 400 answer, and the caller must then return without
// touching the response. Outside strict mode, or when the body is no JSON object, it returns false
// and leaves the body to the caller's own checks.
bool FakeOracle::refuse_unknown_members(httplib::Response& res, const nlohmann::json& body, const std::string& resource,
                                        const std::set<std::string>& allowed,
                                        const std::set<std::string>& child_allowed, const std::string& child) {
    if (!m_strict_members || !body.is_object()) return false;
    auto refuse = [&](const std::string& member) {
        json_answer(res, 400,
                    {{"title", "Bad Request"},
                     {"status", "400"},
                     {"o:errorDetails",
                      {{{"detail", "The request cannot be processed because the attribute " + member +
                                       " is not valid for the resource " + resource + "."},
                        {"o:errorCode", "27523"}}}}});
        return true;
    };
    for (auto& [key, value] : body.items()) {
        if (!allowed.count(key)) return refuse(key);
        // Members of the child list are checked against a set of their own. Elements that are not
        // objects are passed over.
        if (key == child && value.is_array())
            for (auto& item : value)
                if (item.is_object())
                    for (auto& [k, v] : item.items())
                        if (!child_allowed.count(k)) return refuse(k);
    }
    return false;
}

void FakeOracle::route(const httplib::Request& req, httplib::Response& res, const std::string& rest) {
    // Built only to use its query() helper; the recorded copy was made in handle().
    RecordedRequest rec{req.method, req.path, req.target, {}, req.body};
    auto seg = split(rest, '/');
    const std::string& resource = seg[0];

    if (rest.empty()) {  // resource root: the connection test
        json_answer(res, 200, {{"items", nlohmann::json::array()}});
        return;
    }

    if (resource == "features" && req.method == "GET" && seg.size() == 1) {
        std::string q = rec.query("q");
        // Offerings and functional areas share this resource, and the text of the q filter decides
        // which list is served.
        bool areas = q.find("FUNCTIONAL_AREA") != std::string::npos;
        const auto& all = areas ? m_functional_areas : m_offerings;
        int limit = rec.query("limit").empty() ? 25 : std::stoi(rec.query("limit"));
        int offset = rec.query("offset").empty() ? 0 : std::stoi(rec.query("offset"));
        // Comes after the client's limit is read, so it wins, and the answer reports the size
        // really used.
        if (m_page_size_override) limit = *m_page_size_override;
        nlohmann::json items = nlohmann::json::array();
        for (int i = offset; i < offset + limit && i < static_cast<int>(all.size()); ++i) items.push_back(all[i]);
        // With 30 items, a limit of 25 and offset 0 there is more; at offset 25 the page holds the
        // last five and 50 is past the end, so there is not.
        bool more = offset + limit < static_cast<int>(all.size());
        json_answer(
            res, 200,
            {{"items", items}, {"count", items.size()}, {"hasMore", more}, {"limit", limit}, {"offset", offset}});
        return;
    }

    if (resource == "setupTasks" && req.method == "GET" && seg.size() == 1) {
        nlohmann::json items = nlohmann::json::array();
        std::string finder = rec.query("finder");
        std::string q = rec.query("q");
        auto item_of = [](const FakeTask& t) {
            nlohmann::json j{{"TaskCode", t.code}, {"TaskName", t.name}};
            if (t.csv_flag) j["CSVExportImportSupportedFlag"] = *t.csv_flag;
            return j;
        };
        // The finder looks for an exact code and takes precedence over q. With neither of them the
        // list stays empty.
        if (finder.rfind("PrimaryKey;TaskCode=", 0) == 0) {
            std::string code = finder.substr(std::string("PrimaryKey;TaskCode=").size());
            for (auto& t : m_tasks)
                if (t.code == code) items.push_back(item_of(t));
        } else if (!q.empty()) {
            bool by_code = q.rfind("TaskCode LIKE", 0) == 0;
            auto a = q.find("'%"), b = q.rfind("%'");
            // Takes the text between the first '% and the last %': TaskName LIKE '%Bank%' gives
            // Bank. The check on b keeps a lone '%', where both marks share the percent sign, from
            // giving a negative length; the search text is then empty and fits every task.
            std::string needle = (a != std::string::npos && b != std::string::npos && b >= a + 2)
                                     ? q.substr(a + 2, b - a - 2)
                                     : std::string();
            for (auto& t : m_tasks) {
                const std::string& hay = by_code ? t.code : t.name;
                // The match is case-sensitive and stops adding at 25 items.
                if (hay.find(needle) != std::string::npos && items.size() < 25) items.push_back(item_of(t));
            }
        }
        json_answer(res, 200, {{"items", items}, {"count", items.size()}, {"hasMore", false}});
        return;
    }

    if (resource == "setupTaskCSVExports") {
        if (req.method == "POST" && seg.size() == 1) {
            // Invalid JSON gives a discarded value instead of an exception. It is not an object,
            // so the code stays empty and the task lookup decides the answer.
            auto body = nlohmann::json::parse(req.body, nullptr, false);
            if (refuse_unknown_members(res, body, resource, {"TaskCode", "SetupTaskCSVExportProcess"},
                                       {"TaskCode", "ProcessId"}, "SetupTaskCSVExportProcess"))
                return;
            std::string code = body.is_object() && body.contains("TaskCode") && body["TaskCode"].is_string()
                                   ? body["TaskCode"].get<std::string>()
                                   : std::string();
            auto it = std::find_if(m_tasks.begin(), m_tasks.end(), [&](auto& t) { return t.code == code; });
            if (it == m_tasks.end()) return oracle_error(res, 404, "Task " + code + " was not found.");
            std::int64_t pid = m_next_pid++;
            m_export_task_by_pid[pid] = code;
            open_export(pid);
            nlohmann::json process{{"TaskCode", code}};
            // When the id is left out, the client has to find it by listing the task's processes;
            // it is registered either way.
            if (m_export_create_returns_pid) process["ProcessId"] = pid;
            json_answer(res, 201, {{"TaskCode", code}, {"SetupTaskCSVExportProcess", {process}}});
            return;
        }
        // setupTaskCSVExports/{code}/child/SetupTaskCSVExportProcess[/{pid}[/child/...Result/{pid}/enclosure/FileContent]]
        if (req.method == "GET" && seg.size() >= 4 && seg[2] == "child" && seg[3] == "SetupTaskCSVExportProcess") {
            const std::string& code = seg[1];
            if (seg.size() == 4) {
                nlohmann::json items = nlohmann::json::array();
                for (auto& [pid, c] : m_export_task_by_pid)
                    if (c == code) items.push_back({{"ProcessId", pid}});
                json_answer(res, 200, {{"items", items}});
                return;
            }
            std::int64_t pid = to_pid(seg[4]);
            auto known = m_export_task_by_pid.find(pid);
            // The id must belong to the task in the path; another task's export is answered like
            // an unknown one.
            if (known == m_export_task_by_pid.end() || known->second != code)
                return oracle_error(res, 404, "Process not found");
            if (seg.size() == 5) {
                // Each status request counts as a poll. With the threshold at 3, the first two
                // report false and the third true.
                int polls = ++m_export_polls[pid];
                bool done = polls >= m_export_polls_until_complete;
                json_answer(res, 200, {{"ProcessId", pid}, {"ProcessCompletedFlag", done}});
                return;
            }
            // Ten segments: resource, code, child, process, id, child, result, id, enclosure and
            // FileContent.
            if (seg.size() == 10 && seg[8] == "enclosure" && seg[9] == "FileContent") {
                // The result is used unchecked: an id is only registered for a task that was
                // found, and no method here removes tasks.
                auto t = std::find_if(m_tasks.begin(), m_tasks.end(), [&](auto& x) { return x.code == code; });
                m_open_exports.erase(pid);
                serve_package(res, t->package);
                return;
            }
        }
    }

    if (resource == "setupOfferingCSVExports") {
        if (req.method == "POST" && seg.size() == 1) {
            auto body = nlohmann::json::parse(req.body, nullptr, false);
            if (refuse_unknown_members(res, body, resource,
                                       {"OfferingCode", "FunctionalAreaCode", "SetupOfferingCSVExportProcess"},
                                       {"OfferingCode", "ProcessId"}, "SetupOfferingCSVExportProcess"))
                return;
            std::string code = body.is_object() && body.contains("OfferingCode") && body["OfferingCode"].is_string()
                                   ? body["OfferingCode"].get<std::string>()
                                   : std::string();
            // An offering exists here only once a package has been set for it, unlike the list
            // that the features resource serves.
            if (!m_offering_packages.count(code)) return oracle_error(res, 404, "Offering " + code + " was not found.");
            std::int64_t pid = m_next_pid++;
            m_offering_by_pid[pid] = code;
            open_export(pid);
            json_answer(res, 201, {{"OfferingCode", code}, {"SetupOfferingCSVExportProcess", {{{"ProcessId", pid}}}}});
            return;
        }
        if (req.method == "GET" && seg.size() >= 5 && seg[3] == "SetupOfferingCSVExportProcess") {
            std::int64_t pid = to_pid(seg[4]);
            auto known = m_offering_by_pid.find(pid);
            if (known == m_offering_by_pid.end()) return oracle_error(res, 404, "Process not found");
            if (seg.size() == 5) {
                // Shares its counters with the task exports; the ids come from one sequence, so
                // the two cannot mix.
                int polls = ++m_export_polls[pid];
                bool done = polls >= m_export_polls_until_complete;
                nlohmann::json result = nlohmann::json::array();
                // The result list stays empty until completion, and the flag is "Y" or "N" here
                // where task exports use a boolean.
                if (done) result.push_back({{"StatusCode", "COMPLETED"}});
                json_answer(res, 200,
                            {{"ProcessId", pid},
                             {"ProcessCompletedFlag", done ? "Y" : "N"},
                             {"SetupOfferingCSVExportProcessResult", result}});
                return;
            }
            if (seg.size() == 10 && seg[8] == "enclosure" && seg[9] == "FileContent") {
                m_open_exports.erase(pid);
                serve_package(res, m_offering_packages[known->second]);
                return;
            }
        }
    }

    if (resource == "setupTaskCSVImports") {
        if (req.method == "POST" && seg.size() == 1) {
            auto body = nlohmann::json::parse(req.body, nullptr, false);
            if (refuse_unknown_members(res, body, resource, {"TaskCode", "SetupTaskCSVImportProcess"},
                                       {"TaskCode", "FileContent", "ProcessId"}, "SetupTaskCSVImportProcess"))
                return;
            if (!body.is_object() || !body.contains("SetupTaskCSVImportProcess") ||
                !body["SetupTaskCSVImportProcess"].is_array() || body["SetupTaskCSVImportProcess"].empty())
                return oracle_error(res, 400, "Invalid import request");
            // Only the first process in the list is read.
            auto& proc = body["SetupTaskCSVImportProcess"][0];
            if (!proc.contains("FileContent") || !proc["FileContent"].is_string())
                return oracle_error(res, 400, "FileContent is required");
            // Decoded with the strict decoder above, so wrongly encoded content is refused with
            // 400 and no import is registered.
            auto zip = base64_decode(proc["FileContent"].get<std::string>());
            if (!zip) return oracle_error(res, 400, "Invalid file");
            FakeImport imp;
            imp.process_id = m_next_pid++;
            imp.task_code = body.value("TaskCode", std::string());
            // Reached only outside strict mode, since the member is not among those allowed above.
            if (body.contains("FunctionalAreaCode"))
                imp.functional_area_code = body["FunctionalAreaCode"].get<std::string>();
            imp.zip = *zip;
            // Keeps the decoded archive, so a test can get it through imports() and examine what
            // was uploaded.
            m_imports.push_back(imp);
            json_answer(
                res, 201,
                {{"TaskCode", imp.task_code}, {"SetupTaskCSVImportProcess", {{{"ProcessId", imp.process_id}}}}});
            return;
        }
        if (req.method == "GET" && seg.size() >= 5 && seg[3] == "SetupTaskCSVImportProcess") {
            std::int64_t pid = to_pid(seg[4]);
            auto imp = std::find_if(m_imports.begin(), m_imports.end(), [&](auto& i) { return i.process_id == pid; });
            if (imp == m_imports.end()) return oracle_error(res, 404, "Process not found");
            if (seg.size() == 5) {
                // The count is kept in the import's own record, so the copies from imports() show
                // it as well.
                int polls = ++imp->polls;
                json_answer(res, 200,
                            {{"ProcessId", pid}, {"ProcessCompletedFlag", polls >= m_import_polls_until_complete}});
                return;
            }
            if (seg.size() == 8 && seg[6] == "SetupTaskCSVImportProcessResult") {
                nlohmann::json j{{"ProcessId", pid}};
                if (m_import_status_code) j["StatusCode"] = *m_import_status_code;
                json_answer(res, 200, j);
                return;
            }
            // The last segment names the file: ProcessLog is the log, and anything else is looked
            // up among the reports set by the test.
            if (seg.size() == 10 && seg[8] == "enclosure") {
                if (seg[9] == "ProcessLog") {
                    res.set_content(m_import_log, "text/plain");
                    return;
                }
                auto rep = m_import_reports.find(seg[9]);
                if (rep == m_import_reports.end()) return oracle_error(res, 404, "Report not found");
                res.set_content(rep->second, "text/html");
                return;
            }
        }
    }

    // Also reached by a known resource with a method or path depth that no branch above handles.
    oracle_error(res, 404, "Resource " + rest + " not found");
}

}  // namespace tolvane::testing
