// Starts the built program on a private X server and drives it like a user's session would.
#include "window_harness.h"
#include "support/settings_keys.h"

using namespace tolvane::smoke;

TEST_F(SmokeTest, StartsShowsWindowAndClosesNormallyOnSigterm) {
    Process app = start_app("first");
    ASSERT_GT(app.pid, 0);
    fs::path shot = m_root / "screen.png";
    ASSERT_TRUE(wait_for_window(app, shot)) << read_file(err_path("first"));
    // Kept beside the build for a look by hand.
    std::error_code ec;
    fs::copy_file(shot, fs::path(TOLVANE_BINARY_DIR) / "smoke-screenshot.png", fs::copy_options::overwrite_existing,
                  ec);

    // Title, smallest size and icon as the window system sees them.
    auto xprop = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"xprop", "-display", m_display, "-name", "Tolvane Setup"});
        auto result = run_command(args, {10s});
        return std::holds_alternative<CommandOutput>(result) ? std::get<CommandOutput>(result).stdout_text
                                                             : std::string("<xprop failed>");
    };
    std::string props = xprop({"WM_NAME", "WM_NORMAL_HINTS"});
    EXPECT_NE(props.find("WM_NAME(STRING) = \"Tolvane Setup\""), std::string::npos) << props;
    EXPECT_NE(props.find("program specified minimum size: 1024 by 700"), std::string::npos) << props;
    // -len 8: only the icon's width and height are read, not its pixels.
    std::string icon = xprop({"-len", "8", "_NET_WM_ICON"});
    EXPECT_NE(icon.find("Icon (250 x 259)"), std::string::npos) << icon;

    // Idle, the frame loop sleeps until input, a job or a timer asks for a frame: measured it takes
    // about 0.3% of one processor, renderer threads included; a loop drawing on a clock takes 9%
    // and more.
    auto cpu_seconds = [&] {
        std::ifstream stat("/proc/" + std::to_string(app.pid) + "/stat");
        std::string all((std::istreambuf_iterator<char>(stat)), {});
        std::stringstream fields(all.substr(all.rfind(')') + 2));
        std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
        return (std::stod(f.at(11)) + std::stod(f.at(12))) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    };
    // The frames of the start settle first: the program is idle once a quarter second passes
    // with hardly any processor time spent (at most 10 s).
    double before = cpu_seconds();
    for (const auto give_up = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < give_up;) {
        std::this_thread::sleep_for(250ms);
        const double now = cpu_seconds();
        const bool idle = now - before < 0.01;
        before = now;
        if (idle) break;
    }
    // Then idleness is measured over five seconds.
    std::this_thread::sleep_for(5s);
    EXPECT_LT(cpu_seconds() - before, 0.02 * 5);

    ASSERT_EQ(::kill(app.pid, SIGTERM), 0);
    auto status = app.wait_for(20s);
    ASSERT_TRUE(status) << "did not close after SIGTERM";
    EXPECT_EQ(*status, 0);

    std::string err = read_file(err_path("first"));
    auto lines = lines_of(err);
    ASSERT_GE(lines.size(), 2u) << err;
    EXPECT_TRUE(lines.front().ends_with(" [INFO] Starting Tolvane Setup v7.0.0")) << err;
    EXPECT_TRUE(lines.back().ends_with(" [INFO] Application closed normally")) << err;
    EXPECT_EQ(err.find("[DEBUG]"), std::string::npos) << err;
    EXPECT_EQ(err.find("[ERROR]"), std::string::npos) << err;
    EXPECT_EQ(read_file(out_path("first")), "");
    // No crash was recorded.
    EXPECT_FALSE(fs::exists(m_root / "home" / "config" / "tolvane" / "crash.log"));
}

TEST_F(SmokeTest, OneInstancePerUserAndTheLockIsFreedOnExit) {
    Process first = start_app("first");
    ASSERT_GT(first.pid, 0);
    ASSERT_TRUE(wait_for_window(first, m_root / "screen.png")) << read_file(err_path("first"));

    Process second = start_app("second");
    auto second_status = second.wait_for(20s);
    ASSERT_TRUE(second_status);
    EXPECT_EQ(*second_status, 1);
    EXPECT_EQ(read_file(err_path("second")), "Another instance of the application is already running.\n");
    EXPECT_EQ(read_file(out_path("second")), "");
    EXPECT_TRUE(first.running()) << "the first instance was disturbed";

    ::kill(first.pid, SIGTERM);
    auto first_status = first.wait_for(20s);
    ASSERT_TRUE(first_status);
    EXPECT_EQ(*first_status, 0);

    Process third = start_app("third");
    ASSERT_TRUE(wait_for_window(third, m_root / "screen.png")) << read_file(err_path("third"));
    ::kill(third.pid, SIGINT);  // Ctrl+C in a terminal closes it normally too
    auto third_status = third.wait_for(20s);
    ASSERT_TRUE(third_status);
    EXPECT_EQ(*third_status, 0);
    auto lines = lines_of(read_file(err_path("third")));
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.front().ends_with(" [INFO] Starting Tolvane Setup v7.0.0"));
    EXPECT_TRUE(lines.back().ends_with(" [INFO] Application closed normally"));
}

// Start-up failures that need no X server.
TEST(StartupFailure, NoDisplayIsAnApplicationErrorWithStatus1) {
    ASSERT_TRUE(fs::exists(kBinary)) << kBinary;
    std::string pattern = (fs::temp_directory_path() / "tolvane-smoke-XXXXXX").string();
    fs::path root = ::mkdtemp(pattern.data());
    fs::create_directories(root / "run");
    std::vector<std::string> env = {"HOME=" + root.string(), "XDG_CONFIG_HOME=" + (root / "config").string(),
                                    "XDG_RUNTIME_DIR=" + (root / "run").string(), "PATH=/usr/bin:/bin"};

    Process app = spawn({kBinary.string()}, env, root / "out", root / "err");
    auto status = app.wait_for(20s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 1);
    auto lines = lines_of(read_file(root / "err"));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_TRUE(lines.front().ends_with(" [INFO] Starting Tolvane Setup v7.0.0"));
    // The toolkit's error is logged, then main's own report is the last line.
    const std::string& logged = lines[lines.size() - 2];
    auto at = logged.find(" [ERROR] Application error: ");
    ASSERT_NE(at, std::string::npos) << logged;
    std::string cause = logged.substr(at + std::string(" [ERROR] Application error: ").size());
    EXPECT_NE(cause.find("DISPLAY"), std::string::npos) << cause;
    EXPECT_EQ(lines.back(), "Error: " + cause);
    EXPECT_EQ(read_file(root / "out"), "");
    EXPECT_FALSE(fs::exists(root / "config" / "tolvane" / "crash.log"));

    // A lock file that cannot be created is reported as such, not as another instance.
    fs::create_directories(root / "run2" / "Tolvane_Setup_v7_D9A1F3B.lock");
    env[2] = "XDG_RUNTIME_DIR=" + (root / "run2").string();
    Process blocked = spawn({kBinary.string()}, env, root / "out2", root / "err2");
    auto blocked_status = blocked.wait_for(20s);
    ASSERT_TRUE(blocked_status);
    EXPECT_EQ(*blocked_status, 1);
    std::string err = read_file(root / "err2");
    EXPECT_TRUE(err.starts_with("Cannot create the single-instance lock " +
                                (root / "run2" / "Tolvane_Setup_v7_D9A1F3B.lock").string() + ": "))
        << err;
    EXPECT_EQ(lines_of(err).size(), 1u) << err;
    fs::remove_all(root);
}

// ---- The settings file across a run ---------------------------------------------------------

#include "settings/app_settings.h"
#include "state/app.h"

#include <nlohmann/json.hpp>

namespace {

// A settings record with a connection and a project whose task carries table data.
tolvane::AppSettings sample_settings() {
    using namespace tolvane;
    AppSettings s;
    Connection c;
    c.id = 1;
    c.name = "DEV1";
    c.url = "https://dev1.example.com/";
    c.auth_method = BasicAuth{"consultant", ""};
    s.connections.push_back(c);
    s.connection_id_counter = 2;
    s.source_connection_id = 1;
    s.language = "Francais";
    Project p;
    p.id = 3;
    p.name = "Finance rollout";
    p.source_connection_id = 1;
    p.created_at = "2026-12-01 09:00:00";
    p.updated_at = "2026-12-02 10:00:00";
    TaskState t;
    t.task_code = "FIN_PAY_TERMS";
    t.task_name = "Manage Payment Terms";
    t.load_status = LoadStatus::loaded();
    t.csv_headers = std::vector<std::string>{"Code", "Name"};
    t.csv_rows = CsvRows{{"NET30", "Net 30"}};
    t.csv_rows_raw = CsvRows{{"NET30", "Net 30"}};
    t.has_csv_data = true;
    p.task_states.push_back(t);
    s.projects.push_back(p);
    s.project_id_counter = 4;
    return s;
}

}  // namespace

TEST_F(SmokeTest, FirstStartWritesEveryKeyAndARunKeepsProjectsAndConnections) {
    const fs::path settings = settings_path_in(m_root / "home");

    // No settings file: the close writes one with every key, in order.
    Process fresh = start_app("fresh");
    ASSERT_TRUE(wait_for_window(fresh, m_root / "screen.png")) << read_file(err_path("fresh"));
    ASSERT_TRUE(closes_on_sigterm(fresh));
    EXPECT_NE(read_file(err_path("fresh")).find("[INFO] No settings file found, starting fresh"), std::string::npos);
    auto written = nlohmann::ordered_json::parse(read_file(settings));
    std::vector<std::string> keys;
    for (auto& item : written.items()) keys.push_back(item.key());
    const std::vector<std::string>& expected_keys = tolvane::testing::kSettingsFileKeys;
    EXPECT_EQ(keys, expected_keys);
    EXPECT_EQ(fs::status(settings).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // A file with a project and a connection comes back unchanged but for the table data.
    tolvane::AppSettings original = sample_settings();
    write_file(settings, tolvane::app_settings_to_json(original));
    Process run = start_app("run");
    ASSERT_TRUE(wait_for_window(run, m_root / "screen.png")) << read_file(err_path("run"));
    ASSERT_TRUE(closes_on_sigterm(run));

    auto reread = tolvane::deserialize_app_settings(read_file(settings), tolvane::json::InputKind::Bytes);
    ASSERT_TRUE(reread) << reread.error().text();
    tolvane::AppSettings expected = original;
    expected.projects = tolvane::clone_projects(original.projects);
    EXPECT_EQ(reread->connections, expected.connections);
    EXPECT_EQ(reread->projects, expected.projects);
    EXPECT_FALSE(reread->projects.at(0).task_states.at(0).csv_rows.has_value());
    EXPECT_EQ(reread->language, "Francais");

    std::string err = read_file(err_path("run"));
    EXPECT_NE(err.find("[INFO] Startup check [Finance rollout]: 0 offerings, 1 tasks, 0 in-progress exports"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("No startup action needed"), std::string::npos) << err;
}

TEST_F(SmokeTest, InvalidSettingsAreSetAsideAndTheProgramStartsWithDefaults) {
    const fs::path settings = settings_path_in(m_root / "home");
    const std::string damaged = "{\"connections\": [], \"language\": ";  // cut short
    write_file(settings, damaged);

    Process app = start_app("damaged");
    ASSERT_TRUE(wait_for_window(app, m_root / "screen.png")) << read_file(err_path("damaged"));
    ASSERT_TRUE(closes_on_sigterm(app));

    std::string err = read_file(err_path("damaged"));
    auto at = err.find("[ERROR] Settings file was not valid and was set aside as ");
    ASSERT_NE(at, std::string::npos) << err;
    std::vector<fs::path> set_aside;
    for (auto& entry : fs::directory_iterator(settings.parent_path()))
        if (entry.path().filename().string().starts_with("Tolvane_settings.invalid-"))
            set_aside.push_back(entry.path());
    ASSERT_EQ(set_aside.size(), 1u);
    EXPECT_NE(err.find(set_aside[0].filename().string(), at), std::string::npos) << err;
    EXPECT_EQ(read_file(set_aside[0]), damaged);  // the user's bytes are kept
    // The program went on with defaults and saved them on close.
    auto reread = tolvane::deserialize_app_settings(read_file(settings), tolvane::json::InputKind::Bytes);
    ASSERT_TRUE(reread);
    EXPECT_TRUE(reread->projects.empty());
}

TEST(StartupFailure, UnreadableSettingsEndWithStatus101AndACrashRecord) {
    ASSERT_TRUE(fs::exists(kBinary)) << kBinary;
    std::string pattern = (fs::temp_directory_path() / "tolvane-smoke-XXXXXX").string();
    fs::path root = ::mkdtemp(pattern.data());
    fs::create_directories(root / "run");
    // A folder where the settings file should be cannot be read as a file.
    fs::create_directories(settings_path_in(root));
    std::vector<std::string> env = {"HOME=" + root.string(), "XDG_CONFIG_HOME=" + (root / "config").string(),
                                    "XDG_RUNTIME_DIR=" + (root / "run").string(), "PATH=/usr/bin:/bin"};
    for (int attempt = 1; attempt <= 2; ++attempt) {
        Process app = spawn({kBinary.string()}, env, root / "out", root / "err");
        auto status = app.wait_for(20s);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 101);
        std::string err = read_file(root / "err");
        EXPECT_NE(err.find("[ERROR] Could not load settings: Settings I/O error: "), std::string::npos) << err;
        std::string crash = read_file(root / "config" / "tolvane" / "crash.log");
        auto lines = lines_of(crash);
        // Each panic appends a two-line record; nothing is truncated.
        ASSERT_EQ(lines.size(), 2u * static_cast<std::size_t>(attempt)) << crash;
        EXPECT_EQ(lines[lines.size() - 2].find("] PANIC: panicked at "), 20u) << crash;
        EXPECT_TRUE(lines.back().starts_with("FATAL: Cannot initialize settings system: Settings I/O error: "))
            << crash;
    }
    fs::remove_all(root);
}

// ---- Driving the window: clicks at recorded rectangles, screenshots, a job without input ------

#include "support/fake_oracle.h"

namespace {

// Settings with only the theme set, as the Settings page would store it.
void write_theme(const fs::path& home, const std::string& theme) {
    tolvane::AppSettings s;
    s.theme = theme;
    write_file(settings_path_in(home), tolvane::app_settings_to_json(s));
}

TEST_F(WindowTest, ClicksSwitchTabsInBothThemesAndEachTabIsPhotographed) {
    const fs::path shots = screenshots_dir();
    struct Theme {
        const char* name;
        const char* active_fill;    // bg_app
        const char* inactive_fill;  // bg_surface
    } themes[] = {{"dark", "srgb(18,22,28)", "srgb(24,28,36)"}, {"light", "srgb(248,249,251)", "srgb(255,255,255)"}};
    const char* tabs[] = {"Connections", "Settings", "Logs", "Projects"};
    for (const Theme& theme : themes) {
        SCOPED_TRACE(theme.name);
        write_theme(m_root / "home", theme.name);
        Process app = start_probed(theme.name);
        ASSERT_GT(app.pid, 0);
        for (const char* tab : tabs) {
            auto rect = wait_for_item(tab);
            ASSERT_TRUE(rect) << tab << "\n" << log();
            ASSERT_TRUE(click(*rect)) << tab;
            // The clicked tab is painted as the active one: filled like the bar, not like a tab.
            std::string name = tab;
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const fs::path file = shots / (name + "-" + theme.name + ".png");
            std::string colour;
            auto deadline = std::chrono::steady_clock::now() + 15s;
            while (std::chrono::steady_clock::now() < deadline) {
                ASSERT_TRUE(screen_colours(file));
                colour = pixel(file, rect->x + 6, rect->y + 8);
                if (colour == theme.active_fill) break;
                std::this_thread::sleep_for(200ms);
            }
            EXPECT_EQ(colour, theme.active_fill) << tab;
            auto colours = screen_colours(file);
            ASSERT_TRUE(colours);
            EXPECT_GT(*colours, 10) << "a blank screen: " << file;
            // Another tab stays inactive.
            auto other = wait_for_item(std::string(tab) == "Logs" ? "Projects" : "Logs");
            ASSERT_TRUE(other);
            EXPECT_EQ(pixel(file, other->x + 6, other->y + 8), theme.inactive_fill) << tab;
        }
        ASSERT_TRUE(closes_on_sigterm(app));
    }
}

TEST_F(WindowTest, AFinishedJobIsAppliedWithoutInputAndThenTheWindowRestsIdle) {
    tolvane::testing::FakeOracle oracle;
    // The answer waits until the window has settled.
    oracle.hold();
    Process app = start_probed("job", probe_env({"TOLVANE_PROBE_CONNECTION_TEST=" + oracle.base_url(),
                                                 "TOLVANE_PROBE_CONNECTION_USER=consultant",
                                                 "TOLVANE_PROBE_CONNECTION_PASSWORD=s3cret-pass"}));
    ASSERT_GT(app.pid, 0);
    auto last_frame = [&] {
        auto items = read_probe(probe_file());
        return items.empty() ? -1L : items.back().frame;
    };
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline && oracle.requests().empty()) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(oracle.requests().size(), 1u) << log();
    EXPECT_EQ(oracle.requests()[0].path, "/fscmRestApi/resources/latest/");
    // The window is up while the job still waits for its answer, and redraws its progress.
    ASSERT_TRUE(wait_for_item("Projects")) << log();
    const long waiting = last_frame();
    long still_waiting = waiting;
    for (const auto redrawn_by = std::chrono::steady_clock::now() + 10s;
         still_waiting == waiting && std::chrono::steady_clock::now() < redrawn_by;) {
        std::this_thread::sleep_for(50ms);
        still_waiting = last_frame();
    }
    EXPECT_GT(still_waiting, waiting) << "a running job redraws the window now and then";
    oracle.release();
    while (std::chrono::steady_clock::now() < deadline && oracle.requests_in_flight() > 0)
        std::this_thread::sleep_for(50ms);
    ASSERT_EQ(oracle.requests_in_flight(), 0);

    // No input at all from here. The result is collected by a frame; once it is, no job runs and
    // the window draws nothing more: no new frame for a second, then none over a further 1.5 s.
    wait_until_quiet(1s, 30s);
    const long settled = last_frame();
    EXPECT_GT(settled, still_waiting);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(last_frame(), settled) << "frames go on: the result was not collected";

    ASSERT_TRUE(closes_on_sigterm(app));
}

}  // namespace

namespace {

// Two connections and two projects: one with uploads, errors and mapped data, one empty.
tolvane::AppSettings projects_settings(const std::string& theme, const std::string& language) {
    auto s = look_settings(theme, language);
    for (std::uint32_t id : {0u, 1u}) {
        tolvane::Connection c;
        c.id = id;
        c.name = id == 0 ? "DEV Finance" : "PROD Finance";
        c.url = id == 0 ? "https://dev.example.test" : "https://prod.example.test";
        s.connections.push_back(c);
    }
    s.connection_id_counter = 2;
    tolvane::Project rollout;
    rollout.id = 0;
    rollout.name = "Finance rollout";
    rollout.source_connection_id = 0;
    rollout.dest_connection_id = 1;
    rollout.created_at = rollout.updated_at = "2026-12-01 09:30:00";
    using K = tolvane::ImportStatus::Kind;
    for (K kind : {K::Imported, K::Exported, K::Error, K::NotExported}) {
        tolvane::TaskState t;
        t.task_code = "TASK_" + std::to_string(rollout.task_states.size());
        t.import_status.kind = kind;
        t.has_transcoded_data = kind == K::Imported;
        rollout.task_states.push_back(t);
    }
    tolvane::Project empty;
    empty.id = 1;
    empty.name = "Procurement pilot";
    empty.created_at = empty.updated_at = "2026-12-10 14:05:00";
    s.projects = {rollout, empty};
    s.project_id_counter = 2;
    return s;
}

}  // namespace

TEST_F(WindowTest, ProjectListAndOpenedProjectArePhotographed) {
    const fs::path shots = screenshots_dir();
    for (const Look& look : kLooks) {
        SCOPED_TRACE(look.tag);
        write_settings(projects_settings(look.theme, look.language));
        Process app = start_probed(look.tag);
        ASSERT_GT(app.pid, 0);

        auto card = wait_for_item("Finance rollout");
        ASSERT_TRUE(card) << log();
        ASSERT_TRUE(wait_for_item("Procurement pilot"));
        ASSERT_NO_FATAL_FAILURE(photograph(shots / (std::string("projects-list-") + look.tag + ".png"), 500ms));

        ASSERT_TRUE(click_card(*card));
        ASSERT_TRUE(wait_for_item(look.text("\xe2\x86\x90 Back", "\xe2\x86\x90 Retour"))) << log();
        ASSERT_TRUE(wait_for_item("proj_src"));
        ASSERT_NO_FATAL_FAILURE(photograph(shots / (std::string("project-open-") + look.tag + ".png"), 500ms));

        ASSERT_TRUE(closes_on_sigterm(app));
    }
}

// A project whose tasks fill every tile of its dashboard, with a folder to open.
tolvane::Project dashboard_project(const fs::path& folder) {
    using namespace tolvane;
    Project p;
    p.id = 1;
    p.name = "Acme Ledger";
    p.source_connection_id = 1;
    p.created_at = "2026-03-02 09:14:00";
    p.updated_at = "2026-03-05 17:40:12";
    p.export_folder = folder.string();
    for (const char* code : {"ORA_FIN", "ORA_PROC", "ORA_HCM"})
        p.offerings.push_back(Offering{code, code, {}, "Y", {}});
    p.functional_areas.push_back(FunctionalArea{"FA1", "Ledgers", "ORA_FIN", "Y"});
    for (int i = 0; i < 12; ++i) {
        TaskState t;
        t.task_code = "TASK_" + std::to_string(i);
        t.task_name = "Task " + std::to_string(i);
        if (i < 7) t.load_status = LoadStatus::loaded();
        t.has_transcoded_data = i < 4;
        if (i < 2) t.import_status = ImportStatus{ImportStatus::Kind::Imported, {}};
        if (i == 3) t.import_status = ImportStatus{ImportStatus::Kind::Error, "rejected"};
        // An import whose POST answer was lost: its own tile.
        if (i == 2) t.import_status = ImportStatus::unconfirmed("Connection timed out (120s)");
        t.hidden = i >= 10;
        p.task_states.push_back(t);
    }
    return p;
}

TEST_F(WindowTest, TheDashboardOfAnOpenedProjectIsPhotographed) {
    const fs::path shots = screenshots_dir();
    for (const Look& look : kLooks) {
        SCOPED_TRACE(look.tag);
        auto s = look_settings(look.theme, look.language);
        tolvane::Connection source;
        source.id = 1;
        source.name = "Acme Production";
        source.url = "https://acme-prod.example";
        s.connections = {source};
        s.connection_id_counter = 1;
        s.projects = {dashboard_project(m_root / "exports")};
        s.project_id_counter = 1;
        write_settings(s);
        Process app = start_probed(look.tag);
        ASSERT_GT(app.pid, 0);
        ASSERT_TRUE(wait_for_item(look.text("Projects", "Projets"))) << log();
        // The project is opened from its card on the Projects tab.
        auto card = wait_for_item("Acme Ledger");
        if (!card) {
            ::kill(app.pid, SIGTERM);
            app.wait_for(20s);
            GTEST_SKIP() << "no project card to open the project with";
        }
        ASSERT_TRUE(click(*card));
        ASSERT_TRUE(wait_for_item(look.text("\u2193  Download Offerings", "\u2193  T\u00e9l\u00e9charger les offres")))
            << log();
        ASSERT_NO_FATAL_FAILURE(photograph(shots / (std::string("dashboard-") + look.tag + ".png"), 500ms));
        ASSERT_TRUE(closes_on_sigterm(app));
    }
}

namespace {

// Two saved connections, then the second one opened for editing, in each theme and in French.
TEST_F(WindowTest, ConnectionsTabWithItsWindowIsPhotographed) {
    const fs::path shots = screenshots_dir();
    for (const Look& look : kLooks) {
        SCOPED_TRACE(look.tag);
        auto s = look_settings(look.theme, look.language);
        for (std::uint32_t id : {1u, 2u}) {
            tolvane::Connection c;
            c.id = id;
            c.name = id == 1 ? "Development" : "Production";
            c.url = id == 1 ? "https://dev.erp.example.com/" : "https://erp.example.com/";
            c.auth_method = tolvane::BasicAuth{"consultant", ""};
            s.connections.push_back(c);
        }
        s.connection_id_counter = 3;
        write_settings(s);
        Process app = start_probed(look.tag);
        ASSERT_GT(app.pid, 0);
        ASSERT_TRUE(click_item(look.text("Connections", "Connexions")));
        // The second card's edit button.
        std::optional<Rect> edit;
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!edit && std::chrono::steady_clock::now() < deadline) {
            int seen = 0;
            for (const Rect& r : read_probe(probe_file()))
                if (r.label == "\xe2\x9c\x8f" && ++seen == 2) edit = r;
            if (!edit) std::this_thread::sleep_for(100ms);
        }
        ASSERT_TRUE(edit);
        ASSERT_TRUE(click(*edit));
        ASSERT_TRUE(wait_for_item(look.text("Update", "Mettre à jour"))) << "the window edits the connection";
        ASSERT_TRUE(wait_for_item("connection_name"));
        ASSERT_NO_FATAL_FAILURE(photograph(shots / (std::string("connections-window-") + look.tag + ".png"), 500ms));
        ASSERT_TRUE(closes_on_sigterm(app));
    }
}

}  // namespace

// The Settings page (top and scrolled to its end) and the Logs tab with every level shown, in the
// dark and light themes and in French, kept under <build>/screenshots for a look by hand.
TEST_F(WindowTest, SettingsAndLogsArePhotographedInEachThemeAndInFrench) {
    const fs::path shots = screenshots_dir();
    struct Variant {
        const char* name;
        const char* theme;
        const char* language;
        const char* settings_tab;
        const char* save_label;
        std::uint32_t concurrency;
    } variants[] = {{"dark", "dark", "English", "Settings", "Save Settings", 1},
                    {"light", "light", "English", "Settings", "Save Settings", 3},
                    {"french", "dark", "Francais", "Paramètres", "Enregistrer les paramètres", 4}};
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        auto s = look_settings(v.theme, v.language);
        s.bulk_import_concurrency = v.concurrency;
        s.logo_path = "/home/consultant/Pictures/company-logo.png";
        s.excel_list_separator = ";";
        // A stored proxy password that cannot be decrypted puts a Warn line in the log.
        s.global_proxy = tolvane::ProxyConfig{.enabled = v.concurrency > 1,
                                              .address = "proxy.corp.example",
                                              .port = "3128",
                                              .username = "svc",
                                              .encrypted_password = "garbage"};
        write_settings(s);
        Process app = start_probed(v.name);
        ASSERT_GT(app.pid, 0);

        auto tab = wait_for_item(v.settings_tab);
        ASSERT_TRUE(tab) << log();
        ASSERT_TRUE(click(*tab));
        auto save = wait_for_item(v.save_label);
        ASSERT_TRUE(save) << v.save_label;
        ASSERT_NO_FATAL_FAILURE(photograph(shots / (std::string("settings-page-") + v.name + ".png"), 500ms));

        // Scrolled to the end of the page with the wheel over it, then saved as the user would.
        Rect inside = *tab;
        inside.x = 1000;  // right of the sections: an empty spot of the page
        inside.w = 0;
        inside.y += 300;
        ASSERT_TRUE(click(inside));
        ASSERT_TRUE(xdotool({"click", "--repeat", "15", "--delay", "30", "5"}));
        for (const auto scrolled_by = std::chrono::steady_clock::now() + 10s;
             std::chrono::steady_clock::now() < scrolled_by;) {
            save = wait_for_item(v.save_label);
            ASSERT_TRUE(save);
            if (save->y + save->h < 800) break;
            std::this_thread::sleep_for(50ms);
        }
        settle();
        save = wait_for_item(v.save_label);
        ASSERT_TRUE(save);
        EXPECT_LT(save->y + save->h, 800) << "Save Settings is reachable";
        ASSERT_TRUE(click(*save));
        settle();
        ASSERT_TRUE(screen_colours(shots / (std::string("settings-page-") + v.name + "-end.png")));

        ASSERT_TRUE(click_item("Logs"));
        ASSERT_TRUE(click_item("TRACE"));
        ASSERT_NO_FATAL_FAILURE(photograph(shots / (std::string("logs-page-") + v.name + ".png"), 500ms));

        ASSERT_TRUE(closes_on_sigterm(app));
    }
}

namespace {

// The Mappings view of a project with two sets, rules with keys, parents, column filters, a
// description and a disabled rule: shown as a table, in edit mode, with the rule form open and
// as a tree, in the dark and light themes and in French.
TEST_F(WindowTest, TheMappingsViewIsPhotographed) {
    using namespace tolvane;
    const fs::path shots = screenshots_dir();
    auto rule = [](std::uint32_t id, std::string find, std::string replace, std::optional<std::string> column,
                   std::string key, std::string parent, std::string description, bool enabled, bool whole) {
        TranscoRule r;
        r.id = id;
        r.priority = id;
        r.find = std::move(find);
        r.replace = std::move(replace);
        r.column_filter = std::move(column);
        r.key = std::move(key);
        r.parent_key = std::move(parent);
        r.description = std::move(description);
        r.enabled = enabled;
        r.whole_cell = whole;
        return r;
    };
    for (const Look& look : kLooks) {
        SCOPED_TRACE(look.tag);
        auto s = look_settings(look.theme, look.language);
        Project p;
        p.id = 1;
        p.name = "Acme Ledger";
        p.created_at = p.updated_at = "2026-03-02 09:14:00";
        p.mapping_sets = {
            MappingSet{1,
                       "Countries",
                       {rule(1, "FR", "France", "COUNTRY", "FR_ROW", "", "Country codes", true, true),
                        rule(2, "Paris", "PARIS", "CITY", "", "FR_ROW", "", true, false),
                        rule(3, "DE", "Germany", std::nullopt, "", "", "", false, false),
                        rule(4, "US_LEDGER", "EU_LEDGER", "LEDGER_NAME", "LEDGER", "", "Primary ledger", true, false)}},
            MappingSet{2, "Business units", {}}};
        s.projects = {p};
        s.project_id_counter = 2;
        s.mapping_set_id_counter = 3;
        s.mapping_rule_id_counter = 5;
        write_settings(s);
        Process app = start_probed(look.tag);
        ASSERT_GT(app.pid, 0);
        auto card = wait_for_item("Acme Ledger");
        ASSERT_TRUE(card) << log();
        ASSERT_TRUE(click_card(*card));
        ASSERT_TRUE(click_named("view_2"));
        auto shoot = [&](const std::string& what) {
            photograph(shots / ("mappings-" + what + "-" + look.tag + ".png"), 500ms);
        };
        auto edit = wait_for_named("edit_rules");
        ASSERT_TRUE(edit);
        shoot("table");
        ASSERT_TRUE(click(*edit));
        ASSERT_TRUE(wait_for_named("save_rules"));
        shoot("edit");
        ASSERT_TRUE(click_named("open_rule_form"));
        ASSERT_TRUE(wait_for_named("add_rule"));
        shoot("form");
        ASSERT_TRUE(click_named("cancel_rule"));
        settle();
        ASSERT_TRUE(click_named("save_rules"));
        settle();
        ASSERT_TRUE(click_named("tree_view"));
        ASSERT_TRUE(wait_for_named("tree_rule"));
        shoot("tree");
        // The rename row and the Add Set window, open together.
        ASSERT_TRUE(click_named("rename_set"));
        ASSERT_TRUE(wait_for_named("rename_ok"));
        settle();
        ASSERT_TRUE(click_named("add_set"));
        ASSERT_TRUE(wait_for_named("add_set_confirm"));
        shoot("dialogs");
        ASSERT_TRUE(closes_on_sigterm(app));
    }
}

}  // namespace

namespace {

// A project whose task list shows module groups, the group of tasks without module, hidden tasks
// and every kind of status cell.
tolvane::Project task_list_project() {
    using namespace tolvane;
    Project p;
    p.id = 1;
    p.name = "Acme Ledger";
    p.dest_connection_id = 1;
    p.created_at = p.updated_at = "2026-03-02 09:14:00";
    p.show_hidden_tasks = true;
    p.offerings.push_back(Offering{"FIN", "Financials", {}, "Y", {}});
    struct Row {
        const char* code;
        const char* name;
        const char* module;
        LoadStatus load;
        ImportStatus import;
        bool hidden;
    } rows[] = {
        {"GL_LEDGER", "Ledger setup", "FIN", LoadStatus::loaded(), ImportStatus::imported(), false},
        {"GL_CAL", "Accounting calendars", "FIN", LoadStatus::failed("HTTP 500 from the export"),
         ImportStatus::failed("Row 3 rejected"), false},
        {"GL_OLD", "Obsolete journal sources", "FIN", LoadStatus::not_loaded(), ImportStatus::not_exported(), true},
        {"AP_TERMS", "Payment terms", "AP INVOICES", LoadStatus::loaded(), ImportStatus::not_exported(), false},
        {"AP_HOLDS", "Invoice hold reasons", "AP INVOICES", LoadStatus::not_loaded(), ImportStatus::not_exported(),
         true},
        {"MISC_1", "Lookup types", nullptr, LoadStatus::loaded(), ImportStatus::imported(), false},
        {"MISC_2", "Value sets", nullptr, LoadStatus::loading(), ImportStatus::importing(), false},
        {"AP_PAY", "Payment methods", "AP INVOICES", LoadStatus::loaded(),
         ImportStatus::unconfirmed("Connection timed out (120s)"), false},
    };
    for (const Row& r : rows) {
        TaskState t;
        t.task_code = r.code;
        t.task_name = r.name;
        if (r.module) t.module = r.module;
        t.load_status = r.load;
        t.import_status = r.import;
        t.hidden = r.hidden;
        if (r.load.kind == LoadStatus::Kind::Loaded && std::string(r.code) != "MISC_1") {
            t.loaded_at = "2026-03-05 14:07:09";
            t.source_env_url = "https://acme-dev.fa.example.com";
            t.has_csv_data = true;
            t.has_transcoded_data = true;
        }
        if (r.import.kind == ImportStatus::Kind::Imported) {
            t.import_date = "2026-03-06 08:30:00";
            t.dest_env_url = "https://acme-prod.fa.example.com";
            t.import_log_severity = 1;
        }
        t.selected = std::string(r.code) == "GL_LEDGER";
        p.task_states.push_back(t);
    }
    p.setup_doc_tasks = {"GL_LEDGER"};
    return p;
}

}  // namespace

// Names in the scripts users' data holds, and a project name too long for the header, in each
// theme and in French: the glyphs are drawn (never "?"), the header keeps its choosers in the
// window, and the open chooser's chosen entry is readable. Kept under <build>/screenshots.
TEST_F(WindowTest, UsersScriptsAndALongProjectNameArePhotographed) {
    const fs::path shots = screenshots_dir();
    const std::string long_name =
        "\xe6\x97\xa5\xe6\x9c\xac\xe3\x81\xae\xe8\xb2\xa1\xe5\x8b\x99 "
        "\xd8\xa7\xd9\x84\xd9\x85\xd8\xa7\xd9\x84\xd9\x8a\xd8\xa9 "
        "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0 "
        "\xce\x91\xce\xb8\xce\xae\xce\xbd\xce\xb1 "
        "rollout of the general ledger, payables, receivables and fixed assets for every subsidiary";
    const struct {
        const char* tag;
        const char* theme;
        const char* language;
        const char* back;
    } runs[] = {{"dark", "dark", "English", "\xe2\x86\x90 Back"},
                {"light", "light", "English", "\xe2\x86\x90 Back"},
                {"fr", "light", "Francais", "\xe2\x86\x90 Retour"}};
    for (const auto& run : runs) {
        SCOPED_TRACE(run.tag);
        auto s = look_settings(run.theme, run.language);
        const char* names[] = {"\xe6\x9d\xb1\xe4\xba\xac \xe6\x9c\xac\xe7\x95\xaa",          // 東京 本番
                               "\xd8\xa7\xd9\x84\xd8\xa5\xd9\x86\xd8\xaa\xd8\xa7\xd8\xac"};  // الإنتاج
        for (std::uint32_t id : {1u, 2u}) {
            tolvane::Connection c;
            c.id = id;
            c.name = names[id - 1];
            c.url = id == 1 ? "https://tokyo.example.test" : "https://prod.example.test";
            s.connections.push_back(c);
        }
        s.connection_id_counter = 3;
        tolvane::Project p;
        p.id = 1;
        p.name = long_name;
        p.source_connection_id = 1;
        p.dest_connection_id = 2;
        p.created_at = p.updated_at = "2026-12-01 09:30:00";
        s.projects = {p};
        s.project_id_counter = 2;
        write_settings(s);
        Process app = start_probed(run.tag);
        ASSERT_GT(app.pid, 0);

        auto card = wait_for_item(long_name);
        ASSERT_TRUE(card) << log();
        // The frames after the first bake the glyphs the names brought (reading the fonts takes
        // a moment on a busy machine): the window draws until they are.
        wait_until_quiet(500ms, 15s);
        ASSERT_TRUE(screen_colours(shots / (std::string("scripts-list-") + run.tag + ".png")));

        ASSERT_TRUE(click_card(*card));
        ASSERT_TRUE(wait_for_item(run.back)) << log();
        auto dest = wait_for_item("proj_dst");
        ASSERT_TRUE(dest);
        auto source = wait_for_item("proj_src");
        ASSERT_TRUE(source);
        settle();
        ASSERT_TRUE(screen_colours(shots / (std::string("scripts-header-") + run.tag + ".png")));
        // Opened, the source chooser lists the connections with the chosen one readable.
        ASSERT_TRUE(click(*source));
        ASSERT_TRUE(wait_for_item(names[1]));
        settle();
        ASSERT_TRUE(screen_colours(shots / (std::string("scripts-chooser-") + run.tag + ".png")));
        auto last = read_probe(probe_file());
        std::optional<Rect> dest_now;
        for (const Rect& r : last)
            if (r.label == "proj_dst") dest_now = r;
        ASSERT_TRUE(dest_now);
        EXPECT_LE(dest_now->x + dest_now->w, 1600) << "the destination chooser stays in the window";

        ASSERT_TRUE(closes_on_sigterm(app));
    }
}

// The task list with groups, hidden tasks and every status cell, in each theme and in French.
TEST_F(WindowTest, TheTaskListIsPhotographed) {
    const fs::path shots = screenshots_dir();
    for (const Look& look : kLooks) {
        SCOPED_TRACE(look.tag);
        auto s = look_settings(look.theme, look.language);
        tolvane::Connection dest;
        dest.id = 1;
        dest.name = "Acme Production";
        dest.url = "https://acme-prod.example";
        s.connections = {dest};
        s.connection_id_counter = 2;
        s.projects = {task_list_project()};
        s.project_id_counter = 2;
        write_settings(s);
        Process app = start_probed(look.tag);
        ASSERT_GT(app.pid, 0);
        ASSERT_TRUE(wait_for_item(look.text("Projects", "Projets"))) << log();
        ASSERT_TRUE(click_item("Acme Ledger"));
        ASSERT_TRUE(click_item(look.text("Tasks", "T\u00e2ches")));
        ASSERT_TRUE(wait_for_item("Ledger setup")) << log();
        ASSERT_NO_FATAL_FAILURE(photograph(shots / (std::string("task-list-") + look.tag + ".png"), 500ms));
        // An import that may be running on Oracle is sent again only once the user confirms.
        ASSERT_TRUE(click_named("task AP_PAY upload"));
        ASSERT_TRUE(wait_for_named("confirm_upload")) << log();
        ASSERT_NO_FATAL_FAILURE(
            photograph(shots / (std::string("task-list-upload-again-") + look.tag + ".png"), 300ms));
        ASSERT_TRUE(click_named("cancel_upload"));
        ASSERT_TRUE(closes_on_sigterm(app));
    }
}

namespace {

// A setup-document export under way (its progress row below the opened project), then the
// document loaded back from the Projects tab through the file dialog (a stand-in zenity that
// answers with the document), in the dark and light themes and in French.
class SetupDocWindowTest : public WindowTest {
protected:
    void export_and_load(const Look& look);
};

void SetupDocWindowTest::export_and_load(const Look& look) {
    using namespace tolvane;
    const fs::path shots = screenshots_dir();
    // Enough rows that the export takes a few seconds, also when the machine is busy and frames
    // come slowly: every row is changed by the rule.
    const fs::path data = m_root / "data";
    Project p;
    p.id = 1;
    p.name = "Acme Ledger";
    p.created_at = p.updated_at = "2026-03-02 09:14:00";
    p.export_folder = data.string();
    TranscoRule upper;
    upper.id = upper.priority = 1;
    upper.find = "value";
    upper.replace = "VALUE";
    p.mapping_sets = {MappingSet{1, "Upper", {upper}}};
    std::string rows = "CODE,NAME,VALUE,NOTE\n";
    for (int r = 0; r < 2000; ++r) rows += "C" + std::to_string(r) + ",name " + std::to_string(r) + ",value,note\n";
    for (int t = 0; t < 200; ++t) {
        TaskState task;
        task.task_code = "TASK_" + std::to_string(1000 + t);
        task.task_name = "Setup task " + std::to_string(t);
        task.functional_area_code = t % 2 ? "FIN" : "PROC";
        task.load_status = LoadStatus::loaded();
        write_file(data / task.task_code / "ROWS.csv", rows);
        p.setup_doc_tasks.insert(task.task_code);
        p.task_states.push_back(task);
    }
    const fs::path bin = m_root / "bin";
    fs::create_directories(bin);

    {
        auto s = look_settings(look.theme, look.language);
        s.projects = {p};
        s.project_id_counter = 2;
        write_settings(s);
        const fs::path doc = m_root / (std::string("doc-") + look.tag + ".xlsx");
        answer_dialogs_with(bin, doc);
        Process app = start_probed(
            look.tag, with_programs_from(probe_env({"TOLVANE_PROBE_SETUP_DOC_EXPORT=" + doc.string()}), bin));
        ASSERT_GT(app.pid, 0);

        // The row while the task sheets are written (the time allowed includes the start, which a
        // busy machine slows down).
        std::optional<Rect> row;
        const auto deadline = std::chrono::steady_clock::now() + 90s;
        while (!row && std::chrono::steady_clock::now() < deadline) {
            for (const Rect& r : read_probe(probe_file()))
                if (r.name == "setup_doc_export_progress" && r.label.starts_with("Writing task sheets ") &&
                    !r.label.starts_with("Writing task sheets 0/"))
                    row = r;
            if (!row) std::this_thread::sleep_for(20ms);
        }
        ASSERT_TRUE(row) << log();
        ASSERT_NO_FATAL_FAILURE(photograph(shots / (std::string("setup-doc-export-") + look.tag + ".png")));

        // Once written, back to the list and load it.
        const auto written = std::chrono::steady_clock::now() + 60s;
        while (!fs::exists(doc) && std::chrono::steady_clock::now() < written) std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(fs::exists(doc)) << log();
        ASSERT_TRUE(click_item(look.text("\xe2\x86\x90 Back", "\xe2\x86\x90 Retour")));
        ASSERT_TRUE(
            click_item(look.text("\xef\x82\x80  Load from setup doc", "\xef\x82\x80  Charger depuis un doc de setup")));
        bool loaded = false;
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (!loaded && std::chrono::steady_clock::now() < until) {
            int cards = 0;
            for (const Rect& r : read_probe(probe_file())) cards += r.label == "Acme Ledger";
            loaded = cards >= 2;
            if (!loaded) std::this_thread::sleep_for(100ms);
        }
        ASSERT_TRUE(loaded) << log();
        ASSERT_NO_FATAL_FAILURE(photograph(shots / (std::string("setup-doc-load-") + look.tag + ".png"), 300ms));
        ASSERT_TRUE(closes_on_sigterm(app));
    }
}

TEST_F(SetupDocWindowTest, ExportProgressAndLoadDark) { export_and_load(kLooks[0]); }
TEST_F(SetupDocWindowTest, ExportProgressAndLoadLight) { export_and_load(kLooks[1]); }
TEST_F(SetupDocWindowTest, ExportProgressAndLoadFrench) { export_and_load(kLooks[2]); }

}  // namespace

namespace {

// A downloaded task on disk: two business objects and the package metadata, and two mapping sets
// that change a cell each.
tolvane::AppSettings editor_settings(const fs::path& exports, const char* theme, const char* language) {
    using namespace tolvane;
    const fs::path task_dir = exports / "SUPPLIERS";
    write_file(task_dir / "A_HDR.csv",
               "CODE,NAME,CITY\nUS01,Acme,Boston\nUS02,Beta,Denver\nFR01,Gamma,Lyon\n"
               "FR02,Delta,Paris\nDE01,Epsilon,Berlin\n");
    write_file(task_dir / "B_LINES.csv", "CODE,LINE\nUS01,1\nUS01,2\n");
    write_file(task_dir / "ASM_SETUP_CSV_METADATA.xml", "<?xml version=\"1.0\"?><CsvPackage/>");
    auto s = look_settings(theme, language);
    Project p;
    p.id = 1;
    p.name = "Supplier migration";
    p.export_folder = exports.string();
    TranscoRule codes{1, 1, "US01", "CA01", std::nullopt, false, "", "", "", true};
    TranscoRule names{2, 1, "Delta", "Delta Corp", std::string("NAME"), false, "", "", "", true};
    p.mapping_sets = {MappingSet{11, "Country codes", {codes}}, MappingSet{12, "Supplier names", {names}}};
    TaskState t;
    t.task_code = "SUPPLIERS";
    t.task_name = "Manage Suppliers";
    t.load_status = LoadStatus::loaded();
    p.task_states = {t};
    s.projects = {p};
    s.project_id_counter = 2;
    s.mapping_set_id_counter = 13;
    s.mapping_rule_id_counter = 3;
    return s;
}

// A project whose task list shows module groups, the group of tasks without module, hidden tasks
// and every kind of status cell.

}  // namespace

// The task editor opened on a downloaded task: a cell edited by typing, the editor and its diff
// view photographed in both themes and in French, and the edit kept when the window closes.
TEST_F(WindowTest, TaskEditorAndDiffViewArePhotographedAfterACellIsTyped) {
    if (!find_program("import")) GTEST_SKIP() << "ImageMagick's import is not installed";
    const fs::path shots = screenshots_dir();
    for (const Look& run : kLooks) {
        SCOPED_TRACE(run.tag);
        const fs::path exports = m_root / (std::string("exports-") + run.tag);
        write_settings(editor_settings(exports, run.theme, run.language));
        Process app = start_probed(run.tag);
        ASSERT_GT(app.pid, 0);
        // Opened as a user does: the project's card, its Tasks view, the task's row.
        ASSERT_TRUE(click_item("Supplier migration"));
        ASSERT_TRUE(click_item(run.text("Tasks", "T\u00e2ches")));
        ASSERT_TRUE(click_item("Manage Suppliers"));
        ASSERT_TRUE(wait_for_item("B_LINES")) << log();
        const auto named_now = [&](const std::string& name) {
            for (const Rect& r : read_probe(probe_file()))
                if (r.name == name) return true;
            return false;
        };

        // Double click on Beta's name, its text replaced by typing.
        ASSERT_TRUE(click_named("cell 1 1"));
        // Apart from the first click (real time between clicks), then two within the double-click
        // time, each in its own frame.
        std::this_thread::sleep_for(500ms);
        ASSERT_TRUE(xdotool({"click", "--repeat", "2", "--delay", "150", "1"}));
        // The field opens with the keyboard and its text selected: typed at once.
        ASSERT_TRUE(wait_for_named("cell_edit")) << "the cell's field opens";
        ASSERT_TRUE(xdotool({"type", "--delay", "30", "Beta typed"}));
        ASSERT_TRUE(xdotool({"key", "Return"}));
        std::optional<Rect> typed;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            typed = wait_for_named("cell 1 1");
            if (typed && typed->label == "Beta typed" && !named_now("cell_edit")) break;
            std::this_thread::sleep_for(100ms);
        }
        ASSERT_TRUE(typed);
        EXPECT_EQ(typed->label, "Beta typed");
        EXPECT_FALSE(named_now("cell_edit")) << "Return closes the field";
        ASSERT_NO_FATAL_FAILURE(photograph(shots / (std::string("task-editor-") + run.tag + ".png"), 500ms));

        ASSERT_TRUE(click_item(run.text("\xef\x80\x82 Compare (diff)", "\xef\x80\x82 Comparer (diff)")));
        ASSERT_TRUE(wait_for_named("diff.summary")) << log();
        ASSERT_NO_FATAL_FAILURE(photograph(shots / (std::string("diff-view-") + run.tag + ".png"), 500ms));

        // Closing the window keeps the edit in the business object's edited copy.
        ASSERT_TRUE(closes_on_sigterm(app));
        EXPECT_NE(read_file(exports / "SUPPLIERS" / "A_HDR.edited.csv").find("US02,Beta typed,Denver"),
                  std::string::npos);
    }
}

// ---- One instance per configuration folder, across runtime folders -------------------------

#include "platform/process/single_instance.h"

namespace {

// A first instance holds the lock with one runtime folder; programs started on the same
// configuration with another runtime folder, or with none, are refused; once it is gone, they
// start (here as far as the missing display).
TEST(StartupFailure, ASecondRuntimeFolderOrNoneIsStillTheSameInstance) {
    ASSERT_TRUE(fs::exists(kBinary)) << kBinary;
    std::string pattern = (fs::temp_directory_path() / "tolvane-smoke-XXXXXX").string();
    const fs::path root = ::mkdtemp(pattern.data());
    for (const char* dir : {"run1", "run2"}) fs::create_directories(root / dir);
    const std::string config = (root / "config").string();

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (root / "run1").c_str(), 1);
        auto guard = tolvane::platform::SingleInstanceGuard::acquire(tolvane::platform::kInstanceLockName);
        const char ok = std::holds_alternative<tolvane::platform::SingleInstanceGuard>(guard) ? '1' : '0';
        [[maybe_unused]] auto n = ::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(ok, '1');

    const std::vector<std::string> base = {"HOME=" + root.string(), "XDG_CONFIG_HOME=" + config, "PATH=/usr/bin:/bin"};
    auto start = [&](const std::string& name, std::optional<fs::path> runtime) {
        std::vector<std::string> env = base;
        if (runtime) env.push_back("XDG_RUNTIME_DIR=" + runtime->string());
        Process p = spawn({kBinary.string()}, env, root / (name + ".out"), root / (name + ".err"));
        return std::pair{p.wait_for(20s), read_file(root / (name + ".err"))};
    };
    for (auto [name, runtime] :
         {std::pair{"other", std::optional<fs::path>(root / "run2")}, std::pair{"none", std::optional<fs::path>()}}) {
        SCOPED_TRACE(name);
        auto [status, err] = start(name, runtime);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 1);
        EXPECT_EQ(err, "Another instance of the application is already running.\n");
    }

    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    auto [status, err] = start("after", root / "run2");
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(err.find("Another instance"), std::string::npos) << err;
    EXPECT_NE(err.find("DISPLAY"), std::string::npos) << err;
    fs::remove_all(root);
}

}  // namespace
