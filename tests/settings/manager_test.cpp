#include "settings/manager.h"

#include "platform/files/file_replace.h"
#include "platform/files/utf8_path.h"

#include "settings_test_util.h"
#ifndef _WIN32
#include "support/child_process.h"
#endif
#include "support/config_home.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::LogMark;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

#ifndef _WIN32
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}
#define EXPECT_MODE(path, mode) EXPECT_EQ(mode_of(path), mode)
#else
// Windows files have no such modes.
#define EXPECT_MODE(path, mode) static_cast<void>(0)
#endif

std::vector<fs::path> entries(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

// What the flushes saw: the settings file's text at each one.
std::vector<std::pair<platform::FlushKind, std::string>>* g_seen_flushes = nullptr;
fs::path g_watched_settings;

void note_flush(platform::FlushKind kind, const fs::path&) {
    g_seen_flushes->emplace_back(kind, fs::exists(g_watched_settings) ? read_file(g_watched_settings) : "<none>");
}

// A save flushes the new file while the old one still stands, and the folder once it replaced it.
TEST(SettingsManager, ASaveFlushesTheFileBeforeItsRenameAndTheFolderAfter) {
    TempDir tmp;
    const fs::path path = tmp.path() / "Tolvane_settings.json";
    write_file(path, R"({"theme": "light"})");
    std::vector<std::pair<platform::FlushKind, std::string>> seen;
    g_seen_flushes = &seen;
    g_watched_settings = path;
    platform::set_flush_observer(&note_flush);
    const auto saved = SettingsManager{path, AppSettings{}}.save();
    platform::set_flush_observer(nullptr);
    ASSERT_TRUE(saved.has_value());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, platform::FlushKind::File);
    EXPECT_EQ(seen[0].second, R"({"theme": "light"})");
    EXPECT_EQ(seen[1].first, platform::FlushKind::Folder);
    EXPECT_EQ(seen[1].second, read_file(path));
    EXPECT_NE(seen[1].second, R"({"theme": "light"})");
    EXPECT_MODE(path, 0600u);
}

TEST(SettingsManager, FirstStartWritesTheDefaultRecordOnSave) {
    TempDir tmp;
    const fs::path path = tmp.path() / "a" / "b" / "tolvane" / "Tolvane_settings.json";
    LogMark mark;
    auto load = load_settings(path);
    ASSERT_TRUE(load.has_value()) << fmt_app_error(load.error());
    EXPECT_FALSE(load->set_aside.has_value());
    EXPECT_NE(mark.joined().find("[INFO] No settings file found, starting fresh"), std::string::npos);
    EXPECT_FALSE(fs::exists(path.parent_path())) << "nothing is written while loading";
    EXPECT_EQ(load->manager.settings.mapping_set_id_counter, 10u);

    ASSERT_TRUE(load->manager.save().has_value());
    const std::string text = read_file(path);
    EXPECT_EQ(text, app_settings_to_json(AppSettings{}));
    EXPECT_EQ(text.back(), '}');
    // Missing parents are created; the folder is private, the file owner-only.
    EXPECT_MODE(path.parent_path(), 0700u);
    EXPECT_MODE(path, 0600u);
    EXPECT_EQ(entries(path.parent_path()), std::vector<fs::path>{"Tolvane_settings.json"});

    // Saved and loaded again: the same record.
    auto again = load_settings(path);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(app_settings_to_json(again->manager.settings), text);
}

TEST(SettingsManager, SaveReplacesTheFileThroughTheTemporaryName) {
    EXPECT_EQ(settings_temp_path("/x/Tolvane_settings.json"), fs::path("/x/Tolvane_settings.tmp.json"));
    EXPECT_EQ(settings_temp_path("Tolvane_settings.json"), fs::path("Tolvane_settings.tmp.json"));

    TempDir tmp;
    const fs::path path = tmp.path() / "Tolvane_settings.json";
    write_file(path, "{}");
    fs::permissions(path, fs::perms(0644));
    // A stale temporary file with a wide mode is replaced, not trusted.
    write_file(settings_temp_path(path), "garbage");
    fs::permissions(settings_temp_path(path), fs::perms(0666));

    SettingsManager manager{path, AppSettings{}};
    manager.settings.theme = "light";
    ASSERT_TRUE(manager.save().has_value());
    EXPECT_EQ(read_file(path), app_settings_to_json(manager.settings));
    EXPECT_MODE(path, 0600u);
    EXPECT_FALSE(fs::exists(settings_temp_path(path)));
}

TEST(SettingsManager, FailedSaveLeavesTheFileAsItWas) {
    TempDir tmp;
    const fs::path path = tmp.path() / "Tolvane_settings.json";
    write_file(path, R"({"theme": "light"})");
    SettingsManager manager{path, AppSettings{}};

    // The temporary file cannot be written: a folder holds its name.
    fs::create_directories(settings_temp_path(path) / "x");
    auto result = manager.save();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, AppError::Kind::SettingsIo);
    EXPECT_NE(fmt_app_error(result.error()).find("Settings I/O error: "), std::string::npos);
    EXPECT_EQ(read_file(path), R"({"theme": "light"})");
    fs::remove_all(settings_temp_path(path));

    // The rename cannot replace a non-empty folder standing at the settings path.
    const fs::path blocked = tmp.path() / "blocked" / "Tolvane_settings.json";
    fs::create_directories(blocked / "keep");
    write_file(blocked / "keep" / "data", "x");
    SettingsManager blocked_manager{blocked, AppSettings{}};
    auto renamed = blocked_manager.save();
    ASSERT_FALSE(renamed.has_value());
    EXPECT_EQ(renamed.error().kind, AppError::Kind::SettingsIo);
    EXPECT_NE(fmt_app_error(renamed.error()).find(std::strerror(EISDIR)), std::string::npos)
        << fmt_app_error(renamed.error());
    EXPECT_EQ(read_file(blocked / "keep" / "data"), "x");

    // The folder cannot be created: a file holds its name.
    write_file(tmp.path() / "plain", "x");
    SettingsManager no_folder{tmp.path() / "plain" / "Tolvane_settings.json", AppSettings{}};
    auto created = no_folder.save();
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().kind, AppError::Kind::SettingsIo);
}

// A save never writes what the next start would set aside: texts that are not UTF-8, wherever
// they came from, make the save fail and the file on disk stays as it was.
TEST(SettingsManager, ASaveItsReaderWouldRefuseWritesNothing) {
    struct Case {
        const char* what;
        std::function<void(AppSettings&, std::vector<Project>&)> spoil;
        std::string field;
    } cases[] = {
        {"project name", [](AppSettings&, std::vector<Project>& p) { p[0].name = "Q\xff"; }, "\"name\""},
        {"set name", [](AppSettings&, std::vector<Project>& p) { p[0].mapping_sets[0].name = "S\xc3"; }, "\"name\""},
        {"rule find",
         [](AppSettings&, std::vector<Project>& p) { p[0].mapping_sets[0].rules[0].find = "\xed\xa0\x80"; },
         "\"find\""},
        {"task name", [](AppSettings&, std::vector<Project>& p) { p[0].task_states[0].task_name = "\xc0\xaf"; },
         "\"task_name\""},
        {"logo path", [](AppSettings& s, std::vector<Project>&) { s.logo_path = "/tmp/\xfe.png"; }, "\"logo_path\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        const fs::path path = tmp.path() / "Tolvane_settings.json";
        write_file(path, R"({"theme": "light"})");
        std::vector<Project> projects(1);
        projects[0].id = 1;
        projects[0].name = "Good";
        TaskState task;
        task.task_code = "T";
        projects[0].task_states.push_back(task);
        MappingSet set;
        set.id = 10;
        set.name = "Default";
        set.rules.push_back(TranscoRule{});
        projects[0].mapping_sets.push_back(set);
        SettingsManager manager{path, AppSettings{}};
        ASSERT_TRUE(manager.save(projects).has_value());
        const std::string good = read_file(path);

        c.spoil(manager.settings, projects);
        auto saved = manager.save(projects);
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error().kind, AppError::Kind::SettingsParse);
        const std::string text = fmt_app_error(saved.error());
        EXPECT_NE(text.find("the settings were not saved, as they would not read back: the text of " + c.field +
                            " is not UTF-8"),
                  std::string::npos)
            << text;
        EXPECT_EQ(read_file(path), good);
        EXPECT_FALSE(fs::exists(settings_temp_path(path)));
        auto loaded = load_settings(path);
        ASSERT_TRUE(loaded.has_value());
        EXPECT_FALSE(loaded.value().set_aside.has_value());
    }
}

struct Damaged {
    const char* what;
    std::string bytes;
    std::string reason_part;
};

TEST(SettingsManager, InvalidFileIsSetAsideWithItsBytesAndNamedInTheLog) {
    const std::vector<Damaged> cases = {
        {"truncated", R"({"connections": [{"id": 1, "name": "Pr)", "EOF while parsing a string at line 1"},
        {"not UTF-8", "{\"theme\": \"d\xff\xfe\"}", "not UTF-8"},
        {"wrong type", R"({"theme": 3})", "invalid type: integer `3`, expected a string at line 1 column 11"},
        {"duplicate key", "{\n  \"theme\": \"a\",\n  \"theme\": \"b\"\n}", "duplicate field `theme` at line 3"},
        {"bad project inside", R"({"projects": [{"id": 1, "created_at": ""}]})", "missing field `name`"},
        {"empty file", "", "EOF while parsing a value"},
        {"byte-order mark twice", "\xEF\xBB\xBF\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"byte-order mark, then not UTF-8", "\xEF\xBB\xBF{\"theme\": \"\xff\"}", "invalid byte at offset 14"},
    };
    const std::regex set_aside_name(R"(Tolvane_settings\.invalid-\d{8}-\d{6}\.json)");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        const fs::path path = tmp.path() / "Tolvane_settings.json";
        write_file(path, c.bytes);
        LogMark mark;
        auto load = load_settings(path);
        ASSERT_TRUE(load.has_value()) << fmt_app_error(load.error());
        ASSERT_TRUE(load->set_aside.has_value());
        const SetAsideSettings& aside = *load->set_aside;

        EXPECT_TRUE(std::regex_match(aside.moved_to.filename().string(), set_aside_name)) << aside.moved_to;
        EXPECT_EQ(aside.moved_to.parent_path(), path.parent_path());
        EXPECT_FALSE(fs::exists(path));
        EXPECT_EQ(read_file(aside.moved_to), c.bytes);
        EXPECT_NE(aside.reason.find(c.reason_part), std::string::npos) << aside.reason;
        EXPECT_EQ(aside.message,
                  "Settings file was not valid and was set aside as " + aside.moved_to.string() + ": " + aside.reason);
        EXPECT_NE(mark.joined().find("[ERROR] " + aside.message), std::string::npos) << mark.joined();

        // Defaults, and a save never touches the set-aside file.
        EXPECT_EQ(load->manager.settings.mapping_rule_id_counter, 100u);
        EXPECT_EQ(load->manager.settings.theme, "dark");
        ASSERT_TRUE(load->manager.save().has_value());
        EXPECT_EQ(read_file(aside.moved_to), c.bytes);
        EXPECT_EQ(read_file(path), app_settings_to_json(AppSettings{}));
    }
}

// Some editors write a byte-order mark in front of UTF-8 text: the document after it is read.
TEST(SettingsManager, LeadingByteOrderMarkIsSkipped) {
    TempDir tmp;
    const fs::path path = tmp.path() / "Tolvane_settings.json";
    write_file(path,
               "\xEF\xBB\xBF{\"theme\": \"light\", \"projects\": [{\"id\": 4, \"name\": \"Kept\", "
               "\"created_at\": \"2026-01-02 03:04:05\", \"updated_at\": \"2026-01-02 03:04:05\"}]}");
    auto load = load_settings(path);
    ASSERT_TRUE(load.has_value()) << fmt_app_error(load.error());
    EXPECT_FALSE(load->set_aside.has_value()) << load->set_aside->message;
    EXPECT_EQ(load->manager.settings.theme, "light");
    ASSERT_EQ(load->manager.settings.projects.size(), 1u);
    EXPECT_EQ(load->manager.settings.projects[0].name, "Kept");
    EXPECT_EQ(entries(tmp.path()), std::vector<fs::path>{"Tolvane_settings.json"}) << "nothing set aside";
}

TEST(SettingsManager, TwoSetAsidesInOneSecondKeepBothFiles) {
    TempDir tmp;
    const fs::path path = tmp.path() / "Tolvane_settings.json";
    write_file(path, "first");
    auto one = load_settings(path);
    write_file(path, "second");
    auto two = load_settings(path);
    ASSERT_TRUE(one.has_value() && two.has_value());
    ASSERT_TRUE(one->set_aside && two->set_aside);
    EXPECT_NE(one->set_aside->moved_to, two->set_aside->moved_to);
    EXPECT_EQ(read_file(one->set_aside->moved_to), "first");
    EXPECT_EQ(read_file(two->set_aside->moved_to), "second");
}

TEST(SettingsManager, UnreadableFileIsAFatalIoError) {
    TempDir tmp;
    // A folder where the file should be: it exists but cannot be read.
    const fs::path path = tmp.path() / "Tolvane_settings.json";
    fs::create_directories(path);
    auto load = load_settings(path);
    ASSERT_FALSE(load.has_value());
    EXPECT_EQ(load.error().kind, AppError::Kind::SettingsIo);
    EXPECT_EQ(fmt_app_error(load.error()), "Settings I/O error: " + path.string() + " is a folder, not a regular file");
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(entries(tmp.path()), std::vector<fs::path>{"Tolvane_settings.json"});
}

// Named pipes, /proc, file modes and forked children are Linux's.
#ifndef _WIN32
TEST(SettingsManager, AnythingButARegularFileIsAnIoError) {
    // A named pipe would block start-up and a link to a device would be read until memory runs
    // out; each is an I/O error with its own text, and stays where it is. Each load runs in a
    // child process, so that a hang or a crash cannot take the test program with it.
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        std::string kind;
    };
    const std::vector<Case> cases = {
        {"named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "a named pipe"},
        {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "a character device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        const fs::path path = tmp.path() / "Tolvane_settings.json";
        c.make(path);
        const auto outcome = test::run_in_child(
            [&] {
                auto load = load_settings(path);
                return load ? std::string("loaded") : fmt_app_error(load.error());
            },
            std::size_t(256) << 20);
        ASSERT_TRUE(outcome.returned) << "timed out: " << outcome.timed_out << ", signal " << outcome.signal;
        EXPECT_EQ(outcome.text, "Settings I/O error: " + path.string() + " is " + c.kind + ", not a regular file");
        EXPECT_EQ(entries(tmp.path()), std::vector<fs::path>{"Tolvane_settings.json"}) << "nothing set aside";
    }
}
#endif

// Named pipes, /proc, file modes and forked children are Linux's.
#ifndef _WIN32
TEST(SettingsManager, SavingKeepsTheModeOfAnExistingFolder) {
    // Only a folder the program creates is made private; one the user set up keeps its mode, a
    // read-only one included (whoever runs the test: root may still write into it).
    for (const unsigned mode : {0755u, 0750u, 0555u}) {
        SCOPED_TRACE(mode);
        TempDir tmp;
        const fs::path folder = tmp.path() / "tolvane";
        fs::create_directories(folder);
        ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
        SettingsManager manager{folder / "Tolvane_settings.json", AppSettings{}};
        (void)manager.save();
        EXPECT_EQ(mode_of(folder), mode);
        ::chmod(folder.c_str(), 0700);
    }
}
#endif

TEST(SettingsManager, InvalidFileThatCannotBeMovedIsFatalAndKept) {
    // An invalid document in a folder where nothing can be renamed, whoever runs the test.
    const fs::path path = "/proc/version";
    if (!fs::exists(path)) GTEST_SKIP() << "no /proc";
    const std::string before = read_file(path);
    auto load = load_settings(path);
    ASSERT_FALSE(load.has_value());
    EXPECT_EQ(load.error().kind, AppError::Kind::SettingsIo);
    EXPECT_NE(load.error().detail.find("cannot be set aside"), std::string::npos) << load.error().detail;
    EXPECT_EQ(read_file(path), before);
}

TEST(SettingsManager, PathFollowsTheConfigurationFolder) {
    TempDir tmp;
    {
        testing::ConfigHome config(tmp.path());
        EXPECT_EQ(settings_file_path(), tmp.path() / "tolvane" / "Tolvane_settings.json");

        LogMark mark;
        auto load = load_settings_at_startup();
        ASSERT_TRUE(load.has_value());
        EXPECT_EQ(load->manager.path, tmp.path() / "tolvane" / "Tolvane_settings.json");
        EXPECT_NE(mark.joined().find("[INFO] Settings path: " + load->manager.path.string()), std::string::npos);
    }
#ifndef _WIN32
    // No configuration folder at all: the working folder.
    testing::ScopedEnv xdg("XDG_CONFIG_HOME", nullptr), home("HOME", nullptr);
    EXPECT_EQ(settings_file_path(), fs::path("Tolvane_settings.json"));
#endif
}

// Settings under a folder whose name holds accents, CJK text and spaces (a user's profile folder
// may): saved and loaded there, and an invalid file set aside there is named in the message by its
// own text.
TEST(SettingsManager, AFolderNamedOutsideAsciiHoldsTheSettings) {
    TempDir tmp;
    const std::string folder_text = platform::path_to_utf8(tmp.path()) + "/café-日 本";
    const fs::path path = platform::path_from_utf8(folder_text) / "Tolvane_settings.json";
    auto load = load_settings(path);
    ASSERT_TRUE(load.has_value()) << fmt_app_error(load.error());
    ASSERT_TRUE(load->manager.save().has_value());
    EXPECT_EQ(entries(platform::path_from_utf8(folder_text)), std::vector<fs::path>{"Tolvane_settings.json"});
    auto again = load_settings(path);
    ASSERT_TRUE(again.has_value()) << fmt_app_error(again.error());
    EXPECT_EQ(again->origin, SettingsOrigin::File);

    write_file(path, "{");
    auto aside = load_settings(path);
    ASSERT_TRUE(aside.has_value()) << fmt_app_error(aside.error());
    ASSERT_TRUE(aside->set_aside.has_value());
    EXPECT_EQ(aside->set_aside->moved_to.parent_path(), path.parent_path());
    const SetAsideSettings& moved = *aside->set_aside;
    EXPECT_EQ(moved.message, "Settings file was not valid and was set aside as " +
                                 platform::path_to_utf8(moved.moved_to) + ": " + moved.reason);
    EXPECT_NE(moved.message.find("café-日 本"), std::string::npos) << moved.message;
}

}  // namespace
}  // namespace tolvane
