// A whole migration clicked through in the real program, as a new user would do it: two
// connections typed and tested, a project discovered from the source, a task's rows edited and
// mapped, uploaded to the destination and its import watched, a setup document written and
// loaded back, the logs exported, and a second start that finds everything as it was left. Every
// click lands on a rectangle the widget probe recorded; the two Oracle environments are fakes in
// this process. Run in English and in French.
#include "window_harness.h"

#include "i18n/i18n.h"
#include "settings/app_settings.h"
#include "support/fake_oracle.h"
#include "support/ui/english_wording.h"
#include "project/storage/zip/zip_reader.h"
#include "support/zip_fixture.h"

#include <functional>
#include <map>
#include <span>
#include <iostream>
#include <regex>
#include <set>

using namespace tolvane::smoke;
using tolvane::testing::FakeOracle;
using tolvane::testing::FakeTask;
using tolvane::testing::make_zip;

namespace {

constexpr const char* kTaskCode = "PAY_TERMS";
constexpr const char* kTaskName = "Manage Payment Terms";
constexpr const char* kSourceUser = "consultant";
constexpr const char* kSourcePassword = "s3cret-pass";
constexpr const char* kDestUser = "migrator";
constexpr const char* kDestPassword = "d3st-pass";

std::string task_package() {
    return make_zip(
        {{"AP_TERMS_HDR.csv", "TERM_CODE,TERM_NAME,DAYS\nNET30,Net 30,30\nNET45,Net 45,45\nNET60,Net 60,60\n"},
         {"AP_TERMS_LINES.csv", "TERM_CODE,LINE\nNET30,1\nNET45,1\n"},
         {"META/ASM_SETUP_CSV_METADATA.xml",
          "<?xml version=\"1.0\"?><CsvPackage><TaskCode>PAY_TERMS</TaskCode></CsvPackage>"}});
}

std::string offering_package() {
    return make_zip({{"META/ASM_SETUP_CSV_METADATA.xml",
                      "<?xml version=\"1.0\"?><CsvPackage><Task><TaskShortName>PAY_TERMS</TaskShortName>"
                      "<Sequence>10</Sequence></Task></CsvPackage>"}});
}

// The section names of the text catalogue: a probe label made of one of them, a dot and more
// lower-case words is a key shown in place of its text.
std::set<std::string> catalogue_sections() {
    std::set<std::string> sections;
    for (const std::string& line : lines_of(read_file(fs::path(TOLVANE_SOURCE_DIR) / "locales" / "en.toml")))
        if (line.size() > 2 && line.front() == '[' && line.back() == ']')
            sections.insert(line.substr(1, line.size() - 2));
    return sections;
}

struct Words {
    const char* language;  // the language setting
    const char* tag;       // in screenshot names
};

class MigrationRunTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        if (IsSkipped()) return;
        if (!find_program("import")) GTEST_SKIP() << "ImageMagick's import is not installed";
        m_shots = screenshots_dir();
        m_sections = catalogue_sections();
        ASSERT_FALSE(m_sections.empty());
        // The file dialogs' stand-in: it answers with the path the test chose, as a user would.
        fs::create_directories(m_root / "bin");
        answer_dialogs_with(m_root / "nothing");
    }

    void run(const Words& words);
    // Step 3: the opened task's rows edited, unticked and mapped, then compared.
    void edit_and_map();
    // Step 4: the opened task uploaded, its import watched, its log opened.
    void upload(FakeOracle& source, FakeOracle& dest);
    // Step 5: the task written into a setup document, loaded back as a new project.
    void setup_document();
    // Step 6: the logs exported, the window closed and the program started again.
    void export_logs_and_restart(FakeOracle& source, FakeOracle& dest);

    // The text of a catalogue key in the run's language: what the user reads.
    std::string tr(const std::string& key) const { return m_texts.t(key); }
    std::string tr_arg(const std::string& key, const std::string& arg) const { return m_texts.t_arg(key, arg); }

    // ---- the program ----
    std::vector<std::string> env() const {
        return with_programs_from(probe_env({"TOLVANE_PROBE_TIME_SCALE=20"}), m_root / "bin");
    }
    void start(const std::string& tag) {
        m_app = start_probed(tag, env());
        ASSERT_GT(m_app.pid, 0);
    }
    void close_window() { ASSERT_TRUE(closes_on_sigterm(m_app)) << log(); }
    void answer_dialogs_with(const fs::path& answer) { tolvane::smoke::answer_dialogs_with(m_root / "bin", answer); }

    // ---- the probe ----
    // What the screen held when a step failed: its items, the program's log and a screenshot.
    std::string dump() {
        if (m_words) screen_colours(m_shots / ("migration-" + std::string(m_words->tag) + "-failed.png"));
        std::string text = "probe items:\n";
        for (const Rect& r : read_probe(probe_file())) text += "  [" + r.label + "] ##" + r.name + "\n";
        text += "tasks in the settings file:\n";
        const nlohmann::json now = settings();
        if (now.contains("projects"))
            for (const auto& p : now["projects"]) text += p["task_states"].dump().substr(0, 3000) + "\n";
        return text + "log:\n" + log();
    }
    std::optional<Rect> find(const std::function<bool(const Rect&)>& match) const {
        for (const Rect& r : read_probe(probe_file()))
            if (match(r)) return r;
        return std::nullopt;
    }
    // Polls the probe until an item matches; fails the test with what the screen held otherwise.
    Rect await(const std::function<bool(const Rect&)>& match, const std::string& what,
               std::chrono::seconds limit = 30s) {
        // A window that appears (a drop-down, a pop-up) is laid out again in its next frames: an
        // item counts once two looks 100 ms apart find it at the same place.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::optional<Rect> last;
        while (std::chrono::steady_clock::now() < deadline) {
            auto r = find(match);
            if (r && last && r->x == last->x && r->y == last->y && r->w == last->w && r->h == last->h) return *r;
            last = r;
            if (!m_app.running()) break;
            std::this_thread::sleep_for(r ? 100ms : 50ms);
        }
        ADD_FAILURE() << "never shown: " << what << "\n" << dump();
        throw std::runtime_error("step failed");
    }
    Rect named(const std::string& name, std::chrono::seconds limit = 30s) {
        return await([&](const Rect& r) { return r.name == name; }, "##" + name, limit);
    }
    Rect labelled(const std::string& label, std::chrono::seconds limit = 30s) {
        return await([&](const Rect& r) { return r.label == label; }, label, limit);
    }
    std::size_t count_named(const std::string& name) const {
        std::size_t n = 0;
        for (const Rect& r : read_probe(probe_file())) n += r.name == name;
        return n;
    }
    bool shown_named(const std::string& name) const {
        return find([&](const Rect& r) { return r.name == name; }).has_value();
    }
    void wait_until(const std::function<bool()>& done, const std::string& what, std::chrono::seconds limit = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline || !m_app.running()) {
                ADD_FAILURE() << "did not happen: " << what << "\n" << dump();
                throw std::runtime_error("step failed");
            }
            std::this_thread::sleep_for(50ms);
        }
    }

    // ---- the user's hands ----
    void press(const Rect& r) {
        if (!click(r)) {
            ADD_FAILURE() << "cannot click " << r.label << " ##" << r.name;
            throw std::runtime_error("step failed");
        }
    }
    void press_named(const std::string& name) { press(named(name)); }
    // A click whose effect shows: clicked once, and the effect awaited. The program loses no
    // click, however busy the machine: nothing is clicked twice.
    void press_until(const std::string& name, const std::function<bool()>& done, const std::string& what) {
        press_named(name);
        wait_until(done, what);
    }
    void press_until_shown(const std::string& name, const std::string& shown) {
        press_until(
            name, [&] { return shown_named(shown); }, "##" + shown + " after ##" + name);
    }
    void press_until_gone(const std::string& name, const std::string& gone) {
        press_until(
            name, [&] { return !shown_named(gone); }, "##" + gone + " gone after ##" + name);
    }
    // Keys pressed and released together, as a keyboard tool sends them.
    void keys(const std::string& keys) { xdotool({"key", keys}); }
    // A click into the field, its text selected and replaced by typing.
    void type_into(const std::string& field, const std::string& text) {
        press_named(field);
        keys("ctrl+a");
        xdotool({"type", "--delay", "8", text});
        settle();
    }

    // ---- what the step leaves behind ----
    // A screenshot of the screen as it is now, kept in the build folder; in any language, no item
    // of the screen may show a text key in place of its text.
    void shot(const std::string& step) {
        settle();
        ASSERT_NO_FATAL_FAILURE(photograph(m_shots / ("migration-" + std::string(m_words->tag) + "-" + step + ".png")));
        no_raw_keys(step);
        no_english_texts(step);
    }
    // In French, a label that shows a catalogue text's English wording was written past the
    // catalogue.
    void no_english_texts(const std::string& step) {
        if (m_texts.current_language() != "Francais") return;
        const tolvane::ui_test::EnglishWording english(m_texts);
        for (const Rect& r : read_probe(probe_file())) {
            if (auto key = english.key_shown(r.label))
                ADD_FAILURE() << step << ": English text in the French window: \"" << r.label << "\" (" << *key
                              << ", ##" << r.name << ")";
        }
    }
    void no_raw_keys(const std::string& step) {
        static const std::regex key("([a-z_]+)(\\.[a-z0-9_]+)+");
        static const std::regex file_name(".*\\.(txt|csv|xlsx|json|xml|html|zip)");
        for (const Rect& r : read_probe(probe_file())) {
            std::stringstream words(r.label);
            std::string word;
            while (words >> word) {
                std::smatch m;
                if (std::regex_match(word, m, key) && m_sections.count(m[1].str()) &&
                    !std::regex_match(word, file_name))
                    ADD_FAILURE() << step << ": a text key is shown: \"" << r.label << "\" (##" << r.name << ")";
            }
        }
    }
    nlohmann::json settings() const {
        auto j = nlohmann::json::parse(read_file(settings_path_in(m_root / "home")), nullptr, false);
        return j.is_discarded() ? nlohmann::json::object() : j;
    }
    // Waits until the settings file on disk satisfies `check` (the program saves a few seconds
    // after a change).
    nlohmann::json settings_when(const std::function<bool(const nlohmann::json&)>& check, const std::string& what) {
        nlohmann::json s;
        wait_until([&] { return check(s = settings()); }, "settings file: " + what, 20s);
        return s;
    }

    tolvane::I18n m_texts;
    fs::path m_shots;
    fs::path m_folder;  // the project's data folder
    std::set<std::string> m_sections;
    const Words* m_words = nullptr;
    Process m_app;
};

nlohmann::json project_named(const nlohmann::json& s, const std::string& name) {
    if (s.contains("projects"))
        for (const auto& p : s["projects"])
            if (p.value("name", "") == name) return p;
    return nullptr;
}

void MigrationRunTest::run(const Words& words) {
    m_words = &words;
    ASSERT_TRUE(m_texts.set_language(words.language));
    FakeOracle source(kSourceUser, kSourcePassword);
    FakeOracle dest(kDestUser, kDestPassword);
    for (FakeOracle* env : {&source, &dest}) {
        env->set_offerings({{{"FeatureCode", "ORA_FIN"}, {"FeatureName", "Financials"}, {"EnabledFlag", "Y"}}});
        env->set_functional_areas({{{"FeatureCode", "ORA_AP"},
                                    {"FeatureName", "Payables"},
                                    {"ParentFeatureCode", "ORA_FIN"},
                                    {"EnabledFlag", "Y"}}});
        env->set_offering_package("ORA_FIN", offering_package());
        env->add_task(FakeTask{kTaskCode, kTaskName, "Y", task_package()});
    }
    dest.set_import_polls_until_complete(2);

    // The language is the one setting made before the first start.
    tolvane::AppSettings first;
    first.language = words.language;
    write_file(settings_path_in(m_root / "home"), tolvane::app_settings_to_json(first));
    start("first");

    // 1. Two connections, typed and tested.
    press_until_shown("tab_connections", "new_connection");
    struct Typed {
        const char* name;
        FakeOracle* env;
        const char* user;
        const char* password;
    } typed[] = {{"Acme DEV", &source, kSourceUser, kSourcePassword}, {"Acme PROD", &dest, kDestUser, kDestPassword}};
    for (const Typed& c : typed) {
        press_until_shown("new_connection", "connection_name");
        type_into("connection_name", c.name);
        type_into("connection_url", c.env->base_url());
        type_into("connection_username", c.user);
        type_into("connection_password", c.password);
        const std::size_t before = c.env->requests().size();
        press_named("test_connection");
        labelled(tr("connection.test_success"));
        const auto tried = c.env->requests();
        ASSERT_EQ(tried.size(), before + 1) << "one request tests the connection";
        ASSERT_EQ(tried.back().header("Authorization"),
                  "Basic " + FakeOracle::base64_encode(std::string(c.user) + ":" + c.password));
        shot(std::string("01-connection-tested-") + (c.env == &source ? "source" : "dest"));
        press_until_gone("save_connection", "connection_name");
    }
    wait_until([&] { return count_named("edit_connection") == 2; }, "two connection cards");
    {
        auto s = settings_when(
            [](const nlohmann::json& j) { return j.contains("connections") && j["connections"].size() == 2; },
            "two connections");
        const std::string text = s.dump();
        EXPECT_EQ(text.find(kSourcePassword), std::string::npos) << "a password stored in the clear";
        EXPECT_EQ(text.find(kDestPassword), std::string::npos) << "a password stored in the clear";
        EXPECT_EQ(s["connections"][0]["name"], "Acme DEV");
        EXPECT_EQ(s["connections"][1]["url"], dest.base_url());
    }
    shot("01-connections");

    // 2. A project from DEV to PROD: offerings, functional areas and tasks are discovered, the
    // task named, and its data downloaded.
    press_until_shown("tab_projects", "new_project");
    press_until_shown("new_project", "new_project_name");
    type_into("new_project_name", "Payables rollout");
    press_named("new_proj_src");
    press(labelled("Acme DEV"));
    press_named("new_proj_dst");
    press(labelled("Acme PROD"));
    shot("02-new-project");
    press_until_gone("create_project", "new_project_name");
    const std::string row = std::string("task ") + kTaskCode;
    await([&](const Rect& r) { return r.name == row + " open" && r.label == kTaskName; }, "the task, named", 60s);
    {
        auto s = settings_when(
            [](const nlohmann::json& j) {
                auto p = project_named(j, "Payables rollout");
                return p != nullptr && p["task_states"].size() == 1 && p["task_states"][0]["load_status"] == "Loaded";
            },
            "the project's task downloaded");
        auto p = project_named(s, "Payables rollout");
        EXPECT_EQ(p["offerings"][0]["FeatureCode"], "ORA_FIN") << p.dump(1);
        EXPECT_EQ(p["functional_areas"][0]["FeatureCode"], "ORA_AP");
        EXPECT_EQ(p["task_states"][0]["task_name"], kTaskName);
        EXPECT_EQ(p["source_connection_id"], s["connections"][0]["id"]);
        EXPECT_EQ(p["dest_connection_id"], s["connections"][1]["id"]);
        m_folder = p["export_folder"].get<std::string>();
    }
    EXPECT_TRUE(fs::exists(m_folder / kTaskCode / "AP_TERMS_HDR.csv")) << m_folder;
    EXPECT_TRUE(fs::exists(m_folder / kTaskCode / "ASM_SETUP_CSV_METADATA.xml"));
    EXPECT_EQ(source.requests_to("setupOfferingCSVExports").empty(), false);
    EXPECT_EQ(source.requests_to("setupTaskCSVExports").empty(), false);
    EXPECT_TRUE(dest.requests_to("setupTaskCSVExports").empty()) << "the destination is not read from";
    shot("02-tasks-discovered");

    // Editing, mapping and setup documents are local work: neither environment hears of them.
    std::size_t asked = source.requests().size() + dest.requests().size();
    edit_and_map();
    EXPECT_EQ(source.requests().size() + dest.requests().size(), asked);
    upload(source, dest);
    asked = source.requests().size() + dest.requests().size();
    setup_document();
    EXPECT_EQ(source.requests().size() + dest.requests().size(), asked);
    export_logs_and_restart(source, dest);
}

// The entries of an upload package by name.
std::map<std::string, std::string> entries_of(const std::string& zip) {
    std::map<std::string, std::string> out;
    auto read =
        tolvane::zip::read_all_entries(std::span(reinterpret_cast<const std::uint8_t*>(zip.data()), zip.size()));
    for (const auto& e : read.entries) out[e.name] = std::string(e.content.begin(), e.content.end());
    return out;
}

void MigrationRunTest::upload(FakeOracle& source, FakeOracle& dest) {
    const std::size_t source_before = source.requests().size();
    press_named("header_upload");
    const std::string row = std::string("task ") + kTaskCode;
    // Without any input after the click, the watch's outcome reaches the window as a status.
    await([](const Rect& r) { return r.name == "status" && r.label.ends_with(std::string(": ") + kTaskCode); },
          "the upload's outcome as a status", 60s);
    // The import watch sees the completion: the task is Imported in the settings file.
    auto s = settings_when(
        [](const nlohmann::json& j) {
            auto p = project_named(j, "Payables rollout");
            return p != nullptr && p["task_states"][0]["import_status"] == "Imported";
        },
        "the task imported");
    ASSERT_EQ(dest.imports().size(), 1u);
    std::size_t status_checks = 0;
    for (const auto& r : dest.requests_to("setupTaskCSVImports")) status_checks += r.method == "GET";
    EXPECT_GE(status_checks, 2u) << "the watch asks until Oracle reports completion";
    const auto import = dest.imports()[0];
    EXPECT_EQ(import.task_code, kTaskCode);
    EXPECT_GE(import.polls, 2) << "the watch polled until Oracle completed";
    auto files = entries_of(import.zip);
    ASSERT_TRUE(files.count("AP_TERMS_HDR.csv")) << dump();
    const std::string& hdr = files["AP_TERMS_HDR.csv"];
    EXPECT_NE(hdr.find("Net 30 days"), std::string::npos) << hdr;
    EXPECT_NE(hdr.find("NET45_EU"), std::string::npos) << hdr;
    EXPECT_EQ(hdr.find("NET60"), std::string::npos) << "an unticked row was uploaded: " << hdr;
    EXPECT_EQ(source.requests().size(), source_before) << "the source is not asked during an upload";
    for (const auto& r : dest.requests())
        EXPECT_EQ(r.header("Authorization"),
                  "Basic " + FakeOracle::base64_encode(std::string(kDestUser) + ":" + kDestPassword));
    EXPECT_TRUE(fs::exists(m_folder / kTaskCode / "import_log.txt"));

    // The task list shows the outcome; its clipboard button opens the import log.
    press_named("editor_back");
    Rect result = named(row + " import_result");
    shot("04-uploaded");
    press(result);
    named("import_log.verdict");
    named("import_log_close");
    shot("04-import-log");
    press_until_gone("import_log_close", "import_log_close");
}

void MigrationRunTest::setup_document() {
    const std::string row = std::string("task ") + kTaskCode;
    const fs::path doc = m_root / "home" / "Payables rollout.xlsx";
    answer_dialogs_with(doc);
    press_named(row + " in_doc");
    wait_until(
        [&] {
            auto p = project_named(settings(), "Payables rollout");
            return p != nullptr && p["setup_doc_tasks"].size() == 1;
        },
        "the task marked for the document");
    press_named("tasks.generate_doc");
    wait_until([&] { return fs::exists(doc) && fs::file_size(doc) > 0; }, "the setup document written", 60s);
    await(
        [&](const Rect& r) { return r.name == "status" && r.label.find(doc.filename().string()) != std::string::npos; },
        "the document's success status");
    shot("05-setup-doc-written");

    // Back on the Projects tab, the document loaded as a new project.
    press_until_shown("back", "load_setup_doc");
    press_named("load_setup_doc");
    wait_until([&] { return count_named("card") == 2; }, "the loaded project's card", 60s);
    shot("05-setup-doc-loaded");
    auto s = settings_when([](const nlohmann::json& j) { return j.contains("projects") && j["projects"].size() == 2; },
                           "two projects");
    const auto& loaded = s["projects"][1];
    EXPECT_TRUE(loaded.value("is_setup_doc", false)) << loaded.dump(1).substr(0, 2000);
    EXPECT_TRUE(loaded["source_connection_id"].is_null()) << "a loaded project chooses its environments";
    ASSERT_EQ(loaded["task_states"].size(), 1u);
    EXPECT_EQ(loaded["task_states"][0]["task_code"], kTaskCode);
    ASSERT_EQ(loaded["mapping_sets"].size(), 1u);
    EXPECT_EQ(loaded["mapping_sets"][0]["rules"][0]["replace"], "NET45_EU");
    EXPECT_NE(loaded["export_folder"], s["projects"][0]["export_folder"]);
}

void MigrationRunTest::export_logs_and_restart(FakeOracle& source, FakeOracle& dest) {
    press_until_shown("tab_logs", "logs_export");
    press_named("logs_export");
    // No Documents folder: the Tolvane folder in the home folder.
    const fs::path logs = m_root / "home" / "Tolvane" / "tolvane-logs.txt";
    await([&](const Rect& r) { return r.name == "status" && r.label == tr_arg("logs.exported_to", logs.string()); },
          "the export's status");
    ASSERT_TRUE(fs::exists(logs));
    const std::string text = read_file(logs);
    EXPECT_NE(text.find("Starting Tolvane Setup"), std::string::npos);
    EXPECT_EQ(text.find(kSourcePassword), std::string::npos) << "a password in the log";
    EXPECT_EQ(text.find(kDestPassword), std::string::npos) << "a password in the log";
    shot("06-logs-exported");

    close_window();
    const auto before = settings();
    const std::size_t source_requests = source.requests().size();
    const std::size_t dest_requests = dest.requests().size();

    // Started again: the projects, the task with its edit and its tick, and the mapping set are
    // as they were left.
    start("second");
    wait_until([&] { return count_named("card") == 2; }, "both projects listed");
    shot("06-restarted");
    press(await([](const Rect& r) { return r.name == "card" && r.label == "Payables rollout"; }, "the project's card"));
    press_named("view_1");
    const std::string row = std::string("task ") + kTaskCode;
    await([&](const Rect& r) { return r.name == row + " upload_status"; }, "the task's row");
    press_named(row + " open");
    await([](const Rect& r) { return r.name == "cell 0 1" && r.label == "Net 30 days"; }, "the typed cell, kept");
    await([](const Rect& r) { return r.name == "task_sets" && r.label == "1/1"; }, "the mapping set, kept");
    shot("06-task-reopened");
    press_named("view_2");
    await([](const Rect& r) { return r.name == "rule_replace" && r.label == "NET45_EU"; }, "the rule, kept");

    // Nothing that had finished starts again: no request reaches either environment.
    // Absence is watched for a while: a resumed job would have asked within it.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(source.requests().size(), source_requests) << "a finished download was resumed";
    EXPECT_EQ(dest.requests().size(), dest_requests) << "a finished upload was resumed";
    close_window();
    auto after = settings();
    auto task = project_named(after, "Payables rollout")["task_states"][0];
    EXPECT_EQ(task["import_status"], "Imported");
    EXPECT_EQ(task["load_status"], "Loaded");
    EXPECT_EQ(after["projects"].size(), before["projects"].size());
    EXPECT_EQ(after["projects"][0]["mapping_sets"], before["projects"][0]["mapping_sets"]);
    EXPECT_NE(read_file(m_folder / kTaskCode / "AP_TERMS_HDR.edited.csv").find("Net 30 days"), std::string::npos);
    EXPECT_TRUE(fs::exists(m_folder / kTaskCode / "AP_TERMS_HDR.editmeta.json"))
        << "the tick list is kept beside the edit";
}

void MigrationRunTest::edit_and_map() {
    const std::string row = std::string("task ") + kTaskCode;
    press_named(row + " open");
    named("cell 0 1");
    shot("03-task-editor");

    // A double click on "Net 30" opens its field; the text is replaced by typing.
    press_named("cell 0 1");
    std::this_thread::sleep_for(400ms);  // apart from the double click: real time between clicks
    xdotool({"click", "--repeat", "2", "--delay", "150", "1"});
    // The field takes the keyboard with its text selected: typed at once.
    named("cell_edit");
    xdotool({"type", "--delay", "8", "Net 30 days"});
    keys("Return");
    await([](const Rect& r) { return r.name == "cell 0 1" && r.label == "Net 30 days"; }, "the typed cell");
    wait_until([&] { return !shown_named("cell_edit"); }, "Return closes the field");

    // NET60's row is unticked: it takes no part in mapping or upload.
    press_named("tick 2");

    // A mapping set with one rule, made on the Mappings view.
    press_until_shown("view_2", "add_set");
    press_until_shown("add_set", "add_set_confirm");
    type_into(tr("project.set_name"), "Term codes");
    press_until_gone("add_set_confirm", "add_set_confirm");
    press_until_shown("open_rule_form", "add_rule");
    type_into(tr("project.rule_find"), "NET45");
    type_into(tr("project.rule_replace"), "NET45_EU");
    type_into(tr("project.rule_column"), "TERM_CODE");
    shot("03-rule-form");
    press_until_gone("add_rule", "add_rule");
    await([](const Rect& r) { return r.name == "rule_replace" && r.label == "NET45_EU"; }, "the rule in its set");
    shot("03-mappings");

    // A new set applies to every task that has not chosen its own: the task's menu lists it
    // ticked.
    // The Tasks view comes back with the editor still open, or with the list.
    press_named("view_1");
    const Rect back = await([&](const Rect& r) { return r.name == "cell 0 1" || r.name == row + " open"; },
                            "the editor or the task list");
    if (back.name != "cell 0 1") press(back);
    press(
        await([](const Rect& r) { return r.name == "task_sets" && r.label == "1/1"; }, "the set applied to the task"));
    named("task_sets_set_10");
    shot("03-sets-menu");
    press_named("editor.title");  // a click beside the menu closes it
    wait_until([&] { return !shown_named("task_sets_set_10"); }, "the menu closes");

    // The diff view shows the typed and the mapped change.
    press_until_shown("mode_compare", "diff.summary");
    const Rect summary = named("diff.summary");
    shot("03-diff");
    EXPECT_NE(summary.label.find(tr("diff.no_differences")), 0u) << summary.label;
    bool typed = false, mapped = false;
    for (const Rect& r : read_probe(probe_file())) {
        typed |= r.name.starts_with("diff.cell ") && r.label.find("Net 30 days") != std::string::npos;
        mapped |= r.name.starts_with("diff.cell ") && r.label.find("NET45_EU") != std::string::npos;
    }
    EXPECT_TRUE(typed) << dump();
    EXPECT_TRUE(mapped) << dump();
    press_named("mode_edit");

    // The tick, the set and its rule are in the settings file; the edit in the task's files.
    auto s = settings_when(
        [](const nlohmann::json& j) {
            auto p = project_named(j, "Payables rollout");
            return p != nullptr && p["mapping_sets"].size() == 1 && p["mapping_sets"][0]["rules"].size() == 1;
        },
        "the mapping set");
    auto p = project_named(s, "Payables rollout");
    EXPECT_EQ(p["mapping_sets"][0]["name"], "Term codes");
    const auto& rule = p["mapping_sets"][0]["rules"][0];
    EXPECT_EQ(rule["find"], "NET45");
    EXPECT_EQ(rule["replace"], "NET45_EU");
    EXPECT_EQ(rule["column_filter"], "TERM_CODE");
    // NET60 unticked: the tick is kept in the business object's side file, not in the settings.
    EXPECT_TRUE(p["task_states"][0]["row_visible"].is_null()) << p["task_states"][0]["row_visible"];
    wait_until(
        [&] {
            return read_file(m_folder / kTaskCode / "AP_TERMS_HDR.editmeta.json")
                       .find("\"row_visible\":[true,true,false]") != std::string::npos;
        },
        "the tick in the side file");
    EXPECT_EQ(s["language"], m_words->language);
}

// A step that cannot go on has recorded its failure and thrown; the rest of the run is skipped.
TEST_F(MigrationRunTest, English) {
    try {
        run({"English", "en"});
    } catch (const std::runtime_error&) {}
}

TEST_F(MigrationRunTest, French) {
    try {
        run({"Francais", "fr"});
    } catch (const std::runtime_error&) {}
}

}  // namespace
