// The application state: construction from settings, saving rules, the connection form, the
// palette and the per-frame housekeeping, driven by a fake clock.
#include "state/app.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif
#ifndef _WIN32
#include <fcntl.h>
#endif
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "http/loopback.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::clear_log;
using testing::log_contains;
using testing::log_messages;

using TempDir = tolvane::testing::TempFolder;

// The same text gives a key that opens what an App from the fixture has encrypted, because make()
// passes this same key in. The tests use that to decrypt stored passwords and compare the plain
// text.
CredentialKey test_key() { return derive_credential_key("test-machine-identifier"); }

// Each test owns one fixture, and with it a folder and a clock of its own. The members are built
// in the order they are declared, so dir must stay above settings_path, which takes its folder
// from it. Declare the App after the fixture in a test, so that it is destroyed before the folder
// it saves into.
struct Fixture {
    TempDir dir;
    std::shared_ptr<tasks::FakeClock> clock = std::make_shared<tasks::FakeClock>();
    fs::path settings_path = dir.path / "Tolvane_settings.json";

    // The path is read at the moment of the call: a test that wants a broken location must change
    // settings_path before make(), or set settings_manager.path on the App afterwards. The
    // settings come straight from the argument and not from a file, so the settings file does not
    // exist until the App saves one.
    std::unique_ptr<App> make(AppSettings settings = {}) {
        // The runtime gets the fixture's clock, so the App's time moves only when a test calls
        // advance(), however long the test really takes. Apps made by the same fixture share that
        // time.
        auto runtime = std::make_shared<tasks::Runtime>(
            tasks::Runtime::Options{.worker_threads = 2, .blocking_threads = 1, .clock = clock, .sleeper = nullptr});
        return std::make_unique<App>(SettingsManager{settings_path, std::move(settings)}, runtime, test_key(), I18n(),
                                     testing::captured_log());
    }
    // Parses what is on disk, independently of the App's memory. Text that does not parse fails
    // the test but still returns default settings, so callers check list sizes with ASSERT before
    // they index into the result.
    AppSettings read_back() const {
        std::ifstream in(settings_path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        auto parsed = deserialize_app_settings(text.str());
        EXPECT_TRUE(parsed.has_value());
        return parsed ? parsed.value() : AppSettings{};
    }
};

// The user name follows from the id: id 2 gives "user2", which the form test expects. The
// encrypted text is stored exactly as given, so a plain marker such as "stored-cipher" can later
// be compared unchanged.
Connection basic_connection(std::uint32_t id, std::string name, std::string encrypted = "") {
    Connection c;
    c.id = id;
    c.name = std::move(name);
    c.url = "https://erp.example.com/";
    c.auth_method = BasicAuth{"user" + std::to_string(id), std::move(encrypted)};
    return c;
}

// The comparison is exact: a capital letter, a trailing space or an empty theme gives the dark
// palette, and so does any other text tried here.
TEST(ThemePalette, LightOnlyForExactlyLight) {
    for (const char* theme : {"Light", "light ", "", "dark", "LIGHT"}) {
        EXPECT_EQ(ThemePalette::for_theme(theme).colors, ThemePalette::dark().colors) << '"' << theme << '"';
    }
    EXPECT_EQ(ThemePalette::for_theme("light").colors, ThemePalette::light().colors);
    // Named entries, counted from 1 in the screens' list: dark and light values.
    struct Case {
        // A pointer to the accessor lets one loop check the same entry in both palettes. The call
        // needs the parentheses around the `.*` expression, because a function call binds tighter
        // than `.*`.
        const Rgba& (ThemePalette::*entry)() const;
        std::uint32_t dark, light;
    } cases[] = {
        {&ThemePalette::bg_app, 0x12161C, 0xF8F9FB},         {&ThemePalette::bg_surface, 0x181C24, 0xFFFFFF},
        {&ThemePalette::bg_pressed, 0x2962DA, 0xDBE8FF},     {&ThemePalette::text_primary, 0xDCE6F5, 0x0F141E},
        {&ThemePalette::accent, 0x4169E1, 0x375FD7},         {&ThemePalette::status_warning, 0xE67E22, 0xE67E22},
        {&ThemePalette::status_info, 0x4A90D9, 0x4A90D9},    {&ThemePalette::border, 0x262C36, 0xD7DCE6},
        {&ThemePalette::selection_fill, 0x4169E1, 0x375FD7}, {&ThemePalette::bg_elevated, 0x1C212A, 0xFFFFFF}};
    // Splits 0xRRGGBB into its bytes: for 0x12161C the shifts leave 0x12, 0x1216 and 0x12161C, and
    // the narrowing to eight bits keeps 0x12, 0x16 and 0x1C. Alpha is always 255.
    auto rgb = [](std::uint32_t v) { return Rgba{std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v), 255}; };
    for (const Case& c : cases) {
        EXPECT_EQ((ThemePalette::dark().*c.entry)(), rgb(c.dark));
        EXPECT_EQ((ThemePalette::light().*c.entry)(), rgb(c.light));
    }
    // This entry is reached by its index, so the check also pins its place: a colour inserted
    // ahead of it would move it and fail both lines.
    EXPECT_EQ(ThemePalette::dark()[33], rgb(0xFDE047));
    EXPECT_EQ(ThemePalette::light()[33], rgb(0x926800));
}

TEST(AppNew, TakesTheWorkingCopiesFromTheSettings) {
    Fixture f;
    AppSettings s;
    s.mapping_set_id_counter = 3;
    s.mapping_rule_id_counter = 7;
    s.theme = "light";
    s.api_language = "fr-FR";
    s.language = "Francais";
    s.connections = {basic_connection(1, "Prod")};
    s.connection_id_counter = 2;
    s.source_connection_id = 1;
    // The last field is not a cipher made with test_key(), so decrypting it fails and leads to the
    // warning checked further down.
    s.global_proxy = ProxyConfig{true, "proxy.corp", "3128", "carol", "c2VjcmV0IGNpcGhlcg=="};
    Project p;
    p.id = 0;
    p.name = "P";
    TaskState t;
    t.task_code = "T";
    // A load in progress cannot carry over into a new App, which has no job running for it. The
    // App is expected to turn this state back to not_loaded.
    t.load_status = LoadStatus::loading();
    p.task_states = {t};
    s.projects = {p};

    // The log is shared by the Apps that the tests build, so it is emptied first. Otherwise a line
    // from an earlier App could satisfy the check for the warning.
    clear_log();
    auto app = f.make(s);
    // Counters below their floor are raised on construction: 3 becomes 10 for the sets and 7
    // becomes 100 for the rules.
    EXPECT_EQ(app->mapping_set_id_counter, 10u);
    EXPECT_EQ(app->mapping_rule_id_counter, 100u);
    EXPECT_EQ(app->project_id_counter, 1u) << "raised above project id 0";
    EXPECT_EQ(app->theme, "light");
    EXPECT_EQ(app->palette.colors, ThemePalette::light().colors);
    EXPECT_EQ(app->api_language, "fr-FR");
    EXPECT_EQ(app->i18n.current_language(), "Francais");
    EXPECT_EQ(app->connections, s.connections);
    EXPECT_EQ(app->source_connection_id, 1u);
    EXPECT_EQ(app->proxy_form.address, "proxy.corp");
    EXPECT_EQ(app->proxy_form.port, "3128");
    EXPECT_EQ(app->proxy_form.username, "carol");
    EXPECT_TRUE(app->proxy_form.enabled);
    EXPECT_EQ(app->proxy_form.password, "") << "the stored password is never decrypted into the form";
    // The client reports the address and port alone; the user name "carol" does not appear in the
    // text.
    EXPECT_EQ(app->http_client.configured_proxy(), "http://proxy.corp:3128");
    EXPECT_EQ(app->projects[0].task_states[0].load_status, LoadStatus::not_loaded());
    EXPECT_TRUE(app->settings_manager.settings.projects.empty()) << "the App alone holds the projects";
    EXPECT_FALSE(app->settings_dirty);
    // The autosave delay is counted from construction until the first save, which is why the tests
    // below advance the clock before their first tick.
    EXPECT_EQ(app->last_save_time, f.clock->now());
    EXPECT_EQ(app->views.active_tab, MainTab::Projects);
    EXPECT_EQ(app->views.logs_level_filter, "INFO");
    EXPECT_EQ(app->views.connection_form.auth_method, "basic");
    // The undecryptable proxy password is named by its proxy, never shown.
    EXPECT_TRUE(log_contains("[WARN] The password of proxy http://proxy.corp:3128 could not be decrypted"));

    // A language the program does not know falls back to English instead of being kept.
    AppSettings unknown_language;
    unknown_language.language = "Klingon";
    EXPECT_EQ(f.make(unknown_language)->i18n.current_language(), "English");
}

TEST(AppNew, ProxyWithUndecryptablePasswordIsUsedWithAnEmptyOne) {
    testing::FakeProxy proxy;
    Fixture f;
    AppSettings s;
    // The blanks around the address and the user name are deliberate. The request gets through
    // only if the address is trimmed, and the header checked below holds "dan" without its spaces.
    s.global_proxy = ProxyConfig{true, " 127.0.0.1 ", std::to_string(proxy.srv.port()), " dan ", "bm90IG91cnM="};
    auto app = f.make(s);
    // Not a loopback target: those never go through a proxy.
    http::Outcome out = app->http_client.send({.url = "http://oracle.invalid:9/x"});
    // Names ending in .invalid are reserved and never resolve, so an answer can only have come
    // from the fake proxy.
    ASSERT_TRUE(out.ok()) << out.error().message;
    // The fake proxy records headers while it serves requests, so its list is read under its own
    // mutex.
    std::lock_guard lock(proxy.m);
    ASSERT_EQ(proxy.auth.size(), 1u);
    EXPECT_EQ(proxy.auth[0], "Basic ZGFuOg==");  // "dan:"
}

TEST(AppNew, RejectedProxyUrlLogsOnlyItsErrorLineAndDecryptsNothing) {
    Fixture f;
    AppSettings s;
    // The port "abc" makes the URL invalid, and the password is one that would not decrypt either.
    // Had the App tried to decrypt it, a second line naming the proxy would appear, so a count of
    // one proves that the URL is checked first.
    s.global_proxy = ProxyConfig{true, "proxy.corp", "abc", "erin", "bm90IG91cnM="};
    clear_log();
    auto app = f.make(s);
    EXPECT_FALSE(app->http_client.configured_proxy().has_value());
    std::vector<std::string> proxy_lines;
    for (const std::string& m : log_messages()) {
        if (m.find("proxy") != std::string::npos) proxy_lines.push_back(m);
    }
    // The message falls back to an empty text because back() must not be called on an empty
    // vector, and an empty list is one of the ways this check can fail.
    ASSERT_EQ(proxy_lines.size(), 1u) << (proxy_lines.empty() ? "" : proxy_lines.back());
    EXPECT_TRUE(proxy_lines[0].starts_with("[ERROR] Invalid proxy URL http://proxy.corp:abc (")) << proxy_lines[0];
}

TEST(ConnectionFormTest, FromConnectionByMethod) {
    Connection oauth = basic_connection(7, "Cloud");
    // None of these three texts may reach the form. Only basic authentication fills the user name,
    // and the password stays empty for both methods, so a stored secret is never shown for
    // editing.
    oauth.auth_method = OAuth2{"client", "secret", "https://idp/token"};
    ConnectionForm form = ConnectionForm::from_connection(oauth);
    EXPECT_EQ(form.name, "Cloud");
    EXPECT_EQ(form.url, "https://erp.example.com/");
    EXPECT_EQ(form.username, "");
    EXPECT_EQ(form.password, "");
    EXPECT_EQ(form.auth_method, "oauth2");
    EXPECT_EQ(form.editing_id, 7u);
    EXPECT_FALSE(form.test_message.has_value());

    ConnectionForm basic = ConnectionForm::from_connection(basic_connection(2, "Prod", "stored"));
    EXPECT_EQ(basic.username, "user2");
    EXPECT_EQ(basic.password, "");
    EXPECT_EQ(basic.auth_method, "basic");
    Connection sso = basic_connection(3, "S");
    sso.auth_method = Sso{};
    EXPECT_EQ(ConnectionForm::from_connection(sso).auth_method, "sso");
}

// The steps run on one App and build on each other: the connection added first is the one switched
// to OAuth2 last, and the counter must stay at 6 through the refusal and the edits. Keep their
// order when adding a step.
TEST(ConnectionFormTest, SaveAddsUpdatesAndRefusesDuplicates) {
    Fixture f;
    AppSettings s;
    s.connections = {basic_connection(4, "Prod", "stored-cipher")};
    s.connection_id_counter = 5;
    auto app = f.make(s);

    // A new connection takes the counter's value.
    app->views.connection_window_open = true;
    app->views.connection_form.name = "  Test env ";
    app->views.connection_form.url = " https://test.example.com/// ";
    app->views.connection_form.username = " alice ";
    app->views.connection_form.password = "p@ss";
    ASSERT_EQ(app->save_connection_form(), ConnectionSaveResult::Saved);
    ASSERT_EQ(app->connections.size(), 2u);
    // This reference points into the vector and is valid only until the list grows or is replaced,
    // so it is not used after this first part.
    const Connection& added = app->connections[1];
    EXPECT_EQ(added.id, 5u);
    EXPECT_EQ(app->connection_id_counter, 6u);
    EXPECT_EQ(added.name, "Test env");
    EXPECT_EQ(added.url, "https://test.example.com/");
    const auto& auth = std::get<BasicAuth>(added.auth_method);
    EXPECT_EQ(auth.username, "alice");
    // The password is compared after decryption, so the test does not depend on the bytes of the
    // cipher text.
    auto decrypted = decrypt_credential(auth.encrypted_password, test_key());
    ASSERT_TRUE(decrypted.has_value());
    EXPECT_EQ(decrypted.value(), "p@ss");
    EXPECT_TRUE(app->settings_dirty);
    ASSERT_TRUE(app->status_message.has_value());
    EXPECT_EQ(app->status_message->text, "Connection saved");
    EXPECT_EQ(app->status_message->kind, StatusKind::Success);
    EXPECT_FALSE(app->views.connection_window_open);
    // A successful save also resets the form to its defaults, so the next new connection does not
    // start with the last one's values.
    EXPECT_EQ(app->views.connection_form.name, "");
    EXPECT_EQ(app->views.connection_form.auth_method, "basic");

    // Another connection with the same trimmed name, any ASCII case: refused, nothing changes.
    app->settings_dirty = false;
    app->status_message.reset();
    // The whole list is copied so that a change to any field of any connection would show, not
    // just a change in their number.
    std::vector<Connection> before = app->connections;
    app->views.connection_form.name = " PROD";
    app->views.connection_form.url = "https://other/";
    ASSERT_EQ(app->save_connection_form(), ConnectionSaveResult::DuplicateName);
    EXPECT_EQ(app->views.connection_form.name_error, "A connection with this name already exists");
    EXPECT_EQ(app->connections, before);
    EXPECT_FALSE(app->settings_dirty);
    EXPECT_EQ(app->connection_id_counter, 6u);

    // Editing keeps the id, the place and, with no new password, the stored one; its own name in
    // another case is not a duplicate.
    app->views.connection_form = ConnectionForm::from_connection(app->connections[0]);
    app->views.connection_form.name = "PROD";
    // An address without a final slash gets one, so both spellings are stored alike.
    app->views.connection_form.url = "https://prod.example.com";
    ASSERT_EQ(app->save_connection_form(), ConnectionSaveResult::Saved);
    // The form carries the id 4 it was filled from, so the save replaces that entry instead of
    // appending a third.
    ASSERT_EQ(app->connections.size(), 2u);
    EXPECT_EQ(app->connections[0].id, 4u);
    EXPECT_EQ(app->connections[0].name, "PROD");
    EXPECT_EQ(app->connections[0].url, "https://prod.example.com/");
    // from_connection() leaves the password empty, and the save takes an empty password as
    // unchanged. The old cipher text is kept as it was, without being decrypted and encrypted
    // again.
    EXPECT_EQ(std::get<BasicAuth>(app->connections[0].auth_method).encrypted_password, "stored-cipher");
    EXPECT_EQ(app->connection_id_counter, 6u);

    // Switching to OAuth2 stores three empty texts.
    app->views.connection_form = ConnectionForm::from_connection(app->connections[1]);
    app->views.connection_form.auth_method = "oauth2";
    ASSERT_EQ(app->save_connection_form(), ConnectionSaveResult::Saved);
    // Comparing with a default OAuth2 checks both the chosen method and its empty texts. Nothing
    // of the basic user "alice" is left in the entry.
    EXPECT_EQ(app->connections[1].auth_method, AuthMethod(OAuth2{}));
}

TEST(ConnectionFormTest, NewProjectLabelsFollowTheConnections) {
    Fixture f;
    AppSettings s;
    s.connections = {basic_connection(1, "Source env"), basic_connection(2, "Dest env")};
    auto app = f.make(s);
    EXPECT_EQ(app->new_project_source_label(), "Not assigned");
    app->views.new_project_form.source_connection_id = 1;
    app->views.new_project_form.dest_connection_id = 2;
    EXPECT_EQ(app->new_project_source_label(), "Source env");
    EXPECT_EQ(app->new_project_dest_label(), "Dest env");
    // Removes the connection with id 2 while the form still refers to it. The label is looked up
    // by id at each call, so a stale id reads as not assigned.
    app->connections.erase(app->connections.begin() + 1);
    EXPECT_EQ(app->new_project_dest_label(), "Not assigned");
}

TEST(SyncSettings, ProxyFormRules) {
    Fixture f;
    // "old-cipher" is only a marker. The cases that leave the password field empty expect it back
    // unchanged, so those syncs must not need to decrypt it.
    ProxyConfig stored{true, "old.proxy", "8080", "bob", "old-cipher"};
    struct Case {
        const char* what;
        std::optional<ProxyConfig> stored;
        ProxyForm form;
        std::optional<ProxyConfig> expected;  // encrypted_password "<new>" means a fresh cipher of "pw"
    } cases[] = {
        {"untouched form, nothing stored", std::nullopt, ProxyForm{}, std::nullopt},
        {"enabled without password", std::nullopt, ProxyForm{"p.corp", "3128", "u", "", true},
         ProxyConfig{true, "p.corp", "3128", "u", ""}},
        {"unticked keeps the address", stored, ProxyForm{"old.proxy", "8080", "bob", "", false},
         ProxyConfig{false, "old.proxy", "8080", "bob", "old-cipher"}},
        {"unticked and cleared is stored switched off", stored, ProxyForm{"", "8080", "bob", "", false},
         ProxyConfig{false, "", "8080", "bob", "old-cipher"}},
        {"typed password is encrypted", stored, ProxyForm{"old.proxy", "8080", "bob", "pw", true},
         ProxyConfig{true, "old.proxy", "8080", "bob", "<new>"}},
    };
    for (const Case& c : cases) {
        AppSettings s;
        s.global_proxy = c.stored;
        auto app = f.make(s);
        // The App fills its form from the stored proxy when it is built, so the case's form has to
        // be put in afterwards, as if the user had edited it.
        app->proxy_form = c.form;
        // Here an empty result is the good outcome, the reverse of save_settings_now(), where
        // has_value() means that the file was saved.
        EXPECT_FALSE(app->sync_settings().has_value()) << c.what;
        std::optional<ProxyConfig> got = app->settings_manager.settings.global_proxy;
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
        if (!got) continue;
        // The fresh cipher is checked by decrypting it and then replaced by the marker, so that
        // the single comparison below can cover the whole record.
        if (c.expected->encrypted_password == "<new>") {
            auto plain = decrypt_credential(got->encrypted_password, test_key());
            ASSERT_TRUE(plain.has_value()) << c.what;
            EXPECT_EQ(plain.value(), "pw");
            got->encrypted_password = "<new>";
        }
        EXPECT_EQ(*got, *c.expected) << c.what;
        EXPECT_EQ(app->proxy_form.password, c.form.password) << "the typed password stays in the form";
    }
}

TEST(SyncSettings, SavedFileHoldsNoTableDataWhileAppKeepsRows) {
    Fixture f;
    AppSettings s;
    Project p;
    p.id = 3;
    p.name = "Rows";
    TaskState t;
    t.task_code = "T";
    t.csv_raw = ByteString{'a', ',', 'b'};
    t.csv_headers = std::vector<std::string>{"A", "B"};
    t.csv_rows = CsvRows{{"a", "b"}};
    t.csv_rows_raw = CsvRows{{"a", "b"}};
    t.row_visible = std::vector<bool>{true};
    t.row_source_indices = std::vector<std::uint64_t>{0};
    BusinessObjectCsv bo;
    bo.bo_code = "BO";
    bo.csv_rows = CsvRows{{"x"}};
    bo.row_originals = std::vector<OriginalsRow>{{std::string("y")}};
    bo.rule_trace = std::vector<TraceRow>{{{"rule"}}};
    bo.csv_headers = std::vector<std::string>{"X"};
    t.business_objects = {bo};
    t.load_status = LoadStatus::loaded();
    p.task_states = {t};
    Project empty;  // no task, no set: empty lists written as the record writes them
    empty.id = 4;
    empty.name = "Empty";
    auto app = f.make(s);
    // The projects are put in after construction, so the App holds exactly these records, without
    // the changes it makes to projects it takes from settings, such as resetting a load state.
    app->projects = {p, empty};
    app->theme = "light";
    ASSERT_TRUE(app->save_settings_now().has_value());

    AppSettings saved = f.read_back();
    ASSERT_EQ(saved.projects.size(), 2u);
    const TaskState& st = saved.projects[0].task_states[0];
    // Each optional is tested for being present, not for its content: even an empty list in the
    // file would fail this line.
    EXPECT_FALSE(st.csv_raw || st.csv_rows || st.csv_rows_raw || st.row_originals || st.rule_trace);
    EXPECT_EQ(st.csv_headers, t.csv_headers);
    EXPECT_FALSE(st.row_visible || st.row_source_indices) << "a task with objects leaves its lists to their side files";
    const BusinessObjectCsv& sb = st.business_objects[0];
    EXPECT_FALSE(sb.csv_raw || sb.csv_rows || sb.csv_rows_raw || sb.row_originals || sb.rule_trace);
    EXPECT_EQ(sb.csv_headers, bo.csv_headers);
    EXPECT_EQ(saved.theme, "light");
    EXPECT_EQ(saved.language, "English");
    EXPECT_EQ(app->projects[0].task_states[0].csv_rows, t.csv_rows) << "the working copy keeps its rows";
    EXPECT_EQ(app->projects[0].task_states[0].business_objects[0].rule_trace, bo.rule_trace);
    EXPECT_TRUE(app->settings_manager.settings.projects.empty()) << "a save copies no project into the record";

    // Byte for byte the file that the record with the table-less copy of the projects gives.
    AppSettings record = app->settings_manager.settings;
    record.projects = clone_projects(app->projects);
    // The raw bytes are read here because parsing the file first, as read_back() does, would hide
    // differences in layout or in how empty lists are written.
    std::ifstream in(f.settings_path, std::ios::binary);
    // The extra parentheses around the first argument keep this from being read as the declaration
    // of a function.
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, app_settings_to_json(record));
}

// The per-row lists of a business object live in its side file: neither road of a save writes
// them, while the App keeps them. A task without objects has no side file and keeps its lists.
TEST(SyncSettings, RowListsOfBusinessObjectsStayOutOfTheFileButInMemory) {
    constexpr std::size_t kRows = 1000;
    const std::vector<bool> ticks = [] {
        std::vector<bool> v(kRows, true);
        v[7] = false;
        return v;
    }();
    std::vector<std::uint64_t> sources(kRows);
    // The rows run backwards: row 0 comes from source row 999 and row 999 from row 0. Row 3 would
    // come from 996 but is then marked as having no source. Lists rebuilt from plain row numbers
    // could therefore not pass for these.
    for (std::size_t r = 0; r < kRows; ++r) sources[r] = kRows - 1 - r;
    sources[3] = kNoSourceRow;

    BusinessObjectCsv bo;
    bo.bo_code = "BO";
    bo.csv_headers = std::vector<std::string>{"X"};
    bo.row_visible = ticks;
    bo.row_source_indices = sources;
    TaskState with_objects;
    with_objects.task_code = "WITH";
    with_objects.business_objects = {bo, bo};
    with_objects.business_objects[1].bo_code = "BO2";
    // The editor's view of the first object.
    with_objects.row_visible = ticks;
    with_objects.row_source_indices = sources;
    TaskState flat;
    flat.task_code = "FLAT";
    flat.row_visible = std::vector<bool>{true, false, true};
    flat.row_source_indices = std::vector<std::uint64_t>{2, kNoSourceRow, 0};
    Project p;
    p.id = 3;
    p.name = "Lists";
    p.task_states = {with_objects, flat};

    struct Road {
        const char* what;
        std::function<void(Fixture&, App&)> save;
    };
    // The save at close finishes inside tick(). The delayed one only starts there, and
    // finish_settings_save() has to follow before the file can be read.
    const std::vector<Road> roads = {
        {"at close", [](Fixture&, App& app) { app.tick(/*close_requested=*/true); }},
        {"delayed",
         [](Fixture& f, App& app) {
             app.settings_dirty = true;
             f.clock->advance(kAutosaveDelay);
             app.tick();
             // A failed ASSERT leaves only this lambda, not the test; the loop below still goes on
             // to its own checks.
             ASSERT_TRUE(app.settings_save_in_flight());
             app.finish_settings_save();
         }},
    };
    for (const Road& road : roads) {
        // Each road gets its own folder, so a file written by the first cannot stand in for one
        // the second failed to write.
        Fixture f;
        auto app = f.make();
        app->projects = {p};
        road.save(f, *app);
        ASSERT_TRUE(fs::exists(f.settings_path)) << road.what;

        const AppSettings saved = f.read_back();
        ASSERT_EQ(saved.projects.size(), 1u) << road.what;
        const TaskState& st = saved.projects[0].task_states.at(0);
        EXPECT_FALSE(st.row_visible || st.row_source_indices) << road.what;
        ASSERT_EQ(st.business_objects.size(), 2u) << road.what;
        for (const BusinessObjectCsv& sb : st.business_objects) {
            EXPECT_FALSE(sb.row_visible || sb.row_source_indices) << road.what << " " << sb.bo_code;
            EXPECT_EQ(sb.csv_headers, bo.csv_headers) << road.what;
        }
        const TaskState& sf = saved.projects[0].task_states.at(1);
        EXPECT_EQ(sf.row_visible, flat.row_visible) << road.what;
        EXPECT_EQ(sf.row_source_indices, flat.row_source_indices) << road.what;

        // The App's records are untouched.
        EXPECT_EQ(app->projects.at(0), p) << road.what;
        app->runtime->shutdown();
    }
}

TEST(Frame, AutosaveWaitsFiveSecondsFromTheLastSave) {
    Fixture f;
    auto app = f.make();
    app->settings_dirty = true;
    // This is one millisecond short of the delay. finish_settings_save() is called even though no
    // save is expected, so that one started too early would be on disk before the file is looked
    // for.
    f.clock->advance(4999ms);
    app->tick();
    app->finish_settings_save();
    EXPECT_FALSE(fs::exists(f.settings_path));
    f.clock->advance(1ms);
    app->tick();
    app->finish_settings_save();
    ASSERT_TRUE(fs::exists(f.settings_path));
    EXPECT_FALSE(app->settings_dirty);
    EXPECT_EQ(app->last_save_time, f.clock->now());

    // An edit 1 s after the save waits until 5 s after the save, not after the edit.
    fs::remove(f.settings_path);
    // Counted from construction, the save was at 5 s and this edit is at 6 s. The tick at 9 s is
    // only 4 s after the save and writes nothing; the one at 10 s writes, although the edit is
    // just 4 s old.
    f.clock->advance(1s);
    app->settings_dirty = true;
    f.clock->advance(3s);
    app->tick();
    app->finish_settings_save();
    EXPECT_FALSE(fs::exists(f.settings_path));
    f.clock->advance(1s);
    app->tick();
    app->finish_settings_save();
    EXPECT_TRUE(fs::exists(f.settings_path));

    // Not dirty: nothing is written.
    fs::remove(f.settings_path);
    // The delay is long past, so only the cleared settings_dirty flag can hold the save back.
    f.clock->advance(60s);
    app->tick();
    app->finish_settings_save();
    EXPECT_FALSE(fs::exists(f.settings_path));
}

// What a kill must not lose is saved at the next tick, without the 5 s delay; a failed save
// still waits its 5 s before the next try.
TEST(Frame, ASaveAskedSoonSkipsTheDelayButNotTheRetryWait) {
    Fixture f;
    auto app = f.make();
    app->save_settings_soon();
    EXPECT_TRUE(app->settings_dirty);
    // The clock has not moved since construction, so without the request the save would be due 5 s
    // later.
    EXPECT_EQ(app->next_autosave_at(), f.clock->now());
    app->tick();
    app->finish_settings_save();
    ASSERT_TRUE(fs::exists(f.settings_path));
    EXPECT_FALSE(app->settings_dirty);

    // Once saved, the next edits wait the usual delay again.
    fs::remove(f.settings_path);
    // The flag is set directly, without save_settings_soon(). This shows that a request is used up
    // by the save it caused and does not speed up later ones.
    app->settings_dirty = true;
    app->tick();
    app->finish_settings_save();
    EXPECT_FALSE(fs::exists(f.settings_path));

    // A failed save is retried no sooner than 5 s later, asked soon or not.
    const fs::path good = f.settings_path;
    // "blocker" is a regular file at first, so nothing can be created beneath it and the save
    // fails.
    app->settings_manager.path = f.dir.path / "blocker" / "Tolvane_settings.json";
    std::ofstream(f.dir.path / "blocker") << "a file where the folder should be";
    app->save_settings_soon();
    app->tick();
    app->finish_settings_save();
    EXPECT_TRUE(app->settings_dirty);
    fs::remove(f.dir.path / "blocker");
    fs::create_directories(f.dir.path / "blocker");
    // The obstacle is gone and the clock has not moved since the failure, so the retry wait alone
    // must stop this save.
    app->save_settings_soon();
    app->tick();
    app->finish_settings_save();
    EXPECT_FALSE(fs::exists(app->settings_manager.path));
    f.clock->advance(5s);
    app->tick();
    app->finish_settings_save();
    EXPECT_TRUE(fs::exists(app->settings_manager.path));
    // The file at the first path was removed earlier and must not return: the retry went to the
    // path the manager holds now.
    EXPECT_FALSE(fs::exists(good));
}

// The delayed save writes a snapshot on a background thread: the frame goes on while the file is
// written. Here the save is held up by a pipe in place of its temporary file until the test reads it.
// Holds the save on a named pipe (Linux).
#ifndef _WIN32
TEST(Frame, AutosaveWritesASnapshotWhileTheFrameGoesOn) {
    Fixture f;
    auto app = f.make();
    // Opening a named pipe for writing blocks until someone opens it for reading. With the pipe
    // already at the temporary path, the background save waits there for as long as the test
    // needs.
    ASSERT_EQ(::mkfifo(settings_temp_path(f.settings_path).c_str(), 0600), 0);
    app->theme = "light";
    app->settings_dirty = true;
    f.clock->advance(5s);
    app->tick();  // returns although the save cannot write yet
    EXPECT_TRUE(app->settings_save_in_flight());
    // The flag is cleared when the snapshot is taken, not when the write ends. An edit made in the
    // meantime sets it again and is not lost.
    EXPECT_FALSE(app->settings_dirty);

    // Edits go on; no second writer starts while the first runs.
    app->theme = "dark";
    app->settings_dirty = true;
    f.clock->advance(5s);
    app->tick();
    EXPECT_TRUE(app->settings_save_in_flight());
    // The second save was due, but the tick skipped it and left the flag set, so the edit stays
    // pending.
    EXPECT_TRUE(app->settings_dirty);

    std::string written;
    {
        // This releases the waiting writer, so it must come before finish_settings_save(), which
        // would otherwise wait for a save that cannot end. The loop reads until the writer closes
        // its end and read() returns 0.
        const int fd = ::open(settings_temp_path(f.settings_path).c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            written.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
    }
    auto snapshot = deserialize_app_settings(written);
    ASSERT_TRUE(snapshot.has_value()) << written;
    EXPECT_EQ(snapshot->theme, "light") << "the settings as they were when the save began";

    // A pipe cannot be flushed to disk: that save fails, and the next one writes the later edit.
    app->finish_settings_save();
    EXPECT_FALSE(app->settings_save_in_flight());
    EXPECT_TRUE(app->settings_dirty);
    // The failed save also removes its temporary file, here the pipe. If it stayed, the next save
    // would block on it with no reader.
    EXPECT_FALSE(fs::exists(settings_temp_path(f.settings_path)));
    f.clock->advance(5s);
    app->tick();
    app->finish_settings_save();
    EXPECT_FALSE(app->settings_dirty);
    EXPECT_EQ(f.read_back().theme, "dark");
}
#endif

// The App alone holds the projects: the background save must write them too.
TEST(Frame, AutosaveKeepsTheProjects) {
    Fixture f;
    auto app = f.make();
    Project project;
    project.id = 3;
    project.name = "Alpha";
    TaskState task;
    task.task_code = "T1";
    project.task_states.push_back(task);
    app->projects.push_back(project);
    // Changing the projects directly sets no flag, so the test marks the settings as changed
    // itself.
    app->settings_dirty = true;
    f.clock->advance(5s);
    app->tick();
    app->finish_settings_save();
    const AppSettings saved = f.read_back();
    ASSERT_EQ(saved.projects.size(), 1u);
    EXPECT_EQ(saved.projects[0].name, "Alpha");
    ASSERT_EQ(saved.projects[0].task_states.size(), 1u);
    EXPECT_EQ(saved.projects[0].task_states[0].task_code, "T1");
}

TEST(Frame, FailedSavesAreReportedOncePerRunAndRetriedEveryFiveSeconds) {
    Fixture f;
    fs::path blocker = f.dir.path / "blocker";
    std::ofstream(blocker) << "a file where the folder should be";
    // The path is changed before make(), which copies it into the App.
    f.settings_path = blocker / "Tolvane_settings.json";
    auto app = f.make();
    clear_log();
    app->settings_dirty = true;
    f.clock->advance(5s);
    app->tick();
    app->finish_settings_save();
    EXPECT_TRUE(app->settings_dirty);
    ASSERT_TRUE(app->status_message.has_value());
    EXPECT_EQ(app->status_message->kind, StatusKind::Error);
    EXPECT_TRUE(app->status_message->text.starts_with("Settings I/O error: ")) << app->status_message->text;
    // Counts lines since clear_log(), adding each true as 1. The result is a running total, so the
    // expected values are 1, still 1 after the second failure, and 2 once a new run begins.
    auto errors = [] {
        int n = 0;
        for (const std::string& m : log_messages()) n += m.starts_with("[ERROR] Could not save settings: ");
        return n;
    };
    EXPECT_EQ(errors(), 1);

    // Still failing: no new line and no new status; the old status expires.
    f.clock->advance(5s);
    app->tick();
    app->finish_settings_save();
    EXPECT_EQ(errors(), 1);
    EXPECT_FALSE(app->status_message.has_value());

    // Fixed: the next try comes no sooner than 5 s after the last failure.
    fs::remove(blocker);
    fs::create_directories(blocker);
    // The last failure was at 10 s. The tick at 14 s must write nothing, and the one at 15 s saves
    // and ends this run of failures.
    f.clock->advance(4s);
    app->tick();
    app->finish_settings_save();
    EXPECT_FALSE(fs::exists(f.settings_path));
    f.clock->advance(1s);
    app->tick();
    app->finish_settings_save();
    EXPECT_TRUE(fs::exists(f.settings_path));
    EXPECT_FALSE(app->settings_dirty);

    // A new run of failures is reported again.
    fs::remove_all(blocker);
    std::ofstream(blocker) << "x";
    app->settings_dirty = true;
    f.clock->advance(5s);
    app->tick();
    app->finish_settings_save();
    EXPECT_EQ(errors(), 2);
}

TEST(Frame, CloseRequestSavesAlwaysAndLogsAFailure) {
    Fixture f;
    auto app = f.make();
    // No finish_settings_save() follows: at close the file must be written before tick() returns,
    // since no later frame would complete it.
    app->tick(/*close_requested=*/true);
    EXPECT_TRUE(fs::exists(f.settings_path)) << "saved on close even when not dirty";

    Fixture broken;
    std::ofstream(broken.dir.path / "file") << "x";
    broken.settings_path = broken.dir.path / "file" / "Tolvane_settings.json";
    auto app2 = broken.make();
    clear_log();
    app2->tick(true);
    EXPECT_TRUE(log_contains("[ERROR] Could not save settings on close: Settings I/O error: "));
}

TEST(Frame, StatusExpiresAfterFiveSeconds) {
    Fixture f;
    auto app = f.make();
    app->set_status("first", StatusKind::Info);
    f.clock->advance(3s);
    app->set_status("second", StatusKind::Warning);  // replaces, with a new time
    // The second message was set at 3 s, so it lasts until 8 s. At this tick, at 7.999 s, it is
    // still shown, although the first message's time ran out at 5 s.
    f.clock->advance(4999ms);
    app->tick();
    ASSERT_TRUE(app->status_message.has_value());
    EXPECT_EQ(app->status_message->text, "second");
    f.clock->advance(1ms);
    app->tick();
    EXPECT_FALSE(app->status_message.has_value());
}

TEST(Frame, SettingsPageSaveRebuildsTheClientAndReportsTheOutcome) {
    Fixture f;
    auto app = f.make();
    EXPECT_FALSE(app->http_client.configured_proxy().has_value());
    // This copy stands for a job that took the client before the change. Saving must give the App
    // a new client and not alter the one that copies may share.
    http::Client held_by_running_job = app->http_client;
    app->proxy_form = ProxyForm{"proxy.corp", "3128", "", "", true};
    app->save_settings_from_page();
    EXPECT_EQ(app->http_client.configured_proxy(), "http://proxy.corp:3128");
    EXPECT_FALSE(held_by_running_job.configured_proxy().has_value()) << "a running job keeps its client";
    ASSERT_TRUE(app->status_message.has_value());
    EXPECT_EQ(app->status_message->text, "Settings saved");
    EXPECT_EQ(app->status_message->kind, StatusKind::Success);
    // The file is read back at once, without a tick or finish_settings_save(): a save from the
    // page writes before it returns, so its status can report the real outcome.
    EXPECT_TRUE(f.read_back().global_proxy.has_value());

    Fixture broken;
    std::ofstream(broken.dir.path / "file") << "x";
    broken.settings_path = broken.dir.path / "file" / "Tolvane_settings.json";
    auto app2 = broken.make();
    app2->save_settings_from_page();
    ASSERT_TRUE(app2->status_message.has_value());
    EXPECT_EQ(app2->status_message->kind, StatusKind::Error);
    EXPECT_TRUE(app2->status_message->text.starts_with("Settings I/O error: ")) << app2->status_message->text;
    EXPECT_TRUE(app2->settings_dirty) << "the delayed save tries again";
}

}  // namespace
}  // namespace tolvane
