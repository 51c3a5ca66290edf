// Files from outside, hostile or edited by hand (setup documents, project ZIPs, mapping-set
// workbooks): each ends with its message, creates no project and no folder, changes no counter,
// and the settings saved afterwards still read back.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "app/mappings/mappings_actions.h"
#include "app/poll_jobs.h"
#include "app/projects/projects_actions.h"
#include "app/setup_docs/setup_doc_actions.h"
#include "platform/files/utf8_path.h"
#include "project/records/records_json.h"
#include "project/setup_doc/mapping_workbook.h"
#include "settings/manager.h"
#include "support/hand_workbook.h"
#include "support/world.h"
#include "support/zip_fixture.h"
#include "util/base64.h"
#include "util/utf8.h"

namespace tolvane::app {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;
using testing::HandSheet;
using Rows = std::vector<std::vector<std::string>>;

// The bytes 0xff and 0xfe occur in no UTF-8 sequence, so a text holding this string is invalid
// whatever stands around it.
const std::string kBad = "Bad\xff\xfe";                       // not UTF-8
// One U+FFFD (ef bf bd) stands for each bad byte, so two are expected. A message that folded both
// bytes into one replacement character would not match.
const std::string kBadShown = "Bad\xef\xbf\xbd\xef\xbf\xbd";  // as the message shows it

// Rows of one task sheet, with the parts a case may spoil as parameters. A default argument keeps
// the rest good, so a refusal can be traced to the one text that was changed.
Rows task_rows(const std::string& code, const std::string& name = "Task", const std::string& bo = "BO",
               const std::string& value = "v") {
    // The order of the rows fixes the cell addresses the cases expect: the code is in B1, the name
    // in B2, and the value, in the seventh row, in B7. A row added or moved here changes those
    // messages.
    return {{"TaskCode", code}, {"TaskName", name}, {"FuncArea", ""}, {"Replayable", "Yes"},
            {"# BO: " + bo},    {"Code", "Value"},  {"1", value}};
}

// A world with one project already there, whose folder and settings must come through untouched.
struct World : testing::World {
    // The ids and counters are chosen to fit: project 1 with the next id 2, set 10 with the next
    // id 11. An import that took an id before failing would show as a moved counter.
    // expect_untouched repeats these numbers, so change both together.
    World() {
        app = make_app();
        Project keep;
        keep.id = 1;
        keep.name = "Keep";
        keep.export_folder = (fx.csv_exports / "Keep").string();
        MappingSet set;
        set.id = 10;
        set.name = "Default";
        keep.mapping_sets.push_back(set);
        app->projects.push_back(keep);
        app->project_id_counter = 2;
        app->mapping_set_id_counter = 11;
        app->mapping_rule_id_counter = 100;
        // The folder is made on disk as well as recorded in the project, which also gives
        // folders() an existing root to walk; the iterator throws on a missing one.
        fs::create_directories(fx.csv_exports / "Keep");
        // EXPECT and not ASSERT, because a fatal assertion returns from its function with a value,
        // which a constructor cannot do.
        EXPECT_TRUE(app->save_settings_now().has_value());
    }

    // Lists files as well as folders, at any depth, by their path below the export root. The set
    // makes two listings comparable, since the order in which a directory is walked is
    // unspecified.
    std::set<std::string> folders() const {
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(fx.csv_exports)) {
            names.insert(entry.path().lexically_relative(fx.csv_exports).string());
        }
        return names;
    }

    fs::path file(const std::string& name, const std::string& bytes) const {
        const fs::path path = fx.dir.path / name;
        // Binary mode keeps the bytes as given where the platform would translate line ends. The
        // stream is a temporary, closed at the end of this statement, so the file is complete when
        // its path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Nothing created, changed or set aside, and what is saved now reads back.
    void expect_untouched(const std::vector<Project>& before, const std::set<std::string>& folders_before) {
        // Compares whole projects, so a change inside "Keep" fails as much as an added project
        // does.
        EXPECT_EQ(app->projects, before);
        EXPECT_EQ(app->project_id_counter, 2u);
        EXPECT_EQ(app->mapping_set_id_counter, 11u);
        EXPECT_EQ(app->mapping_rule_id_counter, 100u);
        EXPECT_EQ(folders(), folders_before);
        // Set by hand, since a refused import is expected to leave nothing of its own to save.
        app->settings_dirty = true;
        // A fatal assertion here ends this helper only; the calling loop goes on with its next
        // case.
        ASSERT_TRUE(app->save_settings_now().has_value());
        auto loaded = load_settings(fx.settings_path);
        ASSERT_TRUE(loaded.has_value());
        // Loading can succeed and still have put the old file aside, so a value alone does not
        // prove that the saved file was accepted.
        EXPECT_FALSE(loaded.value().set_aside.has_value());
        EXPECT_EQ(loaded.value().manager.settings.projects.size(), 1u);
    }
};

// Each case writes one workbook, runs the import to its end and looks for its message as a
// fragment of the status text. A fragment such as "task code" leaves the rest of the wording free.
// The good workbook at the end shows that the refusals come from the spoiled text and not from the
// layout these sheets share.
TEST(HostileFiles, SetupDocumentsEndWithTheirMessageAndCreateNothing) {
    // Used under a bad sheet name and again in the good workbook, so that only the name differs
    // between refusal and success.
    const Rows mapping = {{"Mapping set: Default"}, {"Find", "Replace"}, {"a", "b"}};
    struct Case {
        const char* what;
        std::vector<HandSheet> sheets;
        std::string message;
    } cases[] = {
        {"task sheet name not UTF-8",
         {{kBad, task_rows("T1")}},
         "Sheet '" + kBadShown + "': its name is not UTF-8 text"},
        {"task name not UTF-8", {{"T1", task_rows("T1", kBad)}}, "Sheet 'T1', cell B2: the text is not UTF-8"},
        {"task code not UTF-8", {{"T1", task_rows(kBad)}}, "Sheet 'T1', cell B1: the text is not UTF-8"},
        {"data cell not UTF-8",
         {{"T1", task_rows("T1", "Task", "BO", kBad)}},
         "Sheet 'T1', cell B7: the text is not UTF-8"},
        {"mapping set sheet name not UTF-8",
         {{kBad, mapping}, {"T1", task_rows("T1")}},
         "Sheet '" + kBadShown + "': its name is not UTF-8 text"},
        {"rule not UTF-8",
         {{"Mapping Default", {{"Find", "Replace"}, {"a", kBad}}}, {"T1", task_rows("T1")}},
         "Sheet 'Mapping Default', cell B2: the text is not UTF-8"},
        {"_Meta Project not UTF-8",
         {{"_Meta", {{"Project", kBad}}}, {"T1", task_rows("T1")}},
         "Sheet '_Meta', cell B1: the text is not UTF-8"},
        {"_Manifest code not UTF-8",
         {{"_Manifest", {{"TaskCode", "ManifestBase64"}, {kBad, base64::encode(std::string_view("<x/>"))}}},
          {"T1", task_rows("T1")}},
         "Sheet '_Manifest', cell A2: the text is not UTF-8"},
        {"task code twice",
         {{"First", task_rows("T1")}, {"Second", task_rows("T2")}, {"Third", task_rows("T1")}},
         "The setup document holds task T1 twice: sheets 'First' and 'Third'"},
        {"../ task code", {{"T1", task_rows("../T1")}}, "task code"},
        {"../ business object code", {{"T1", task_rows("T1", "Task", "../BO")}}, "business object code"},
        {"no task sheet", {{"Notes", {{"hello"}}}}, "No task sheets found in the setup document"},
        // Names and rules are held to the bound of typed ones.
        {"project name of 20,000 characters",
         {{"_Meta", {{"Project", std::string(20000, 'n')}}}, {"T1", task_rows("T1")}},
         "the project name: the text holds 20000 bytes, more than the 4096 allowed"},
        {"task name of 5,000 bytes",
         {{"T1", task_rows("T1", std::string(5000, 't'))}},
         "the name of task T1: the text holds 5000 bytes"},
        {"rule text of 5,000 bytes",
         {{"Mapping Default", {{"Find", "Replace"}, {"a", std::string(5000, 'r')}}}, {"T1", task_rows("T1")}},
         "Sheet 'Mapping Default': mapping set 'Mapping Default', rule 1 (Replace): the text holds 5000 bytes"},
    };
    // A new World for each case keeps one import's status, counters or folders from hiding or
    // causing a failure in the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World world;
        // A copy, not a reference: it has to hold the state from before the import.
        const auto before = world.app->projects;
        const auto folders_before = world.folders();
        const fs::path doc = world.file("doc.xlsx", testing::hand_workbook(c.sheets));
        start_setup_doc_import(*world.app, doc, world.fx.csv_exports);
        // The import goes on after the start call returns, and its slot empties once the result is
        // taken in. Reading the status before that would test nothing.
        ASSERT_TRUE(world.collect_until([&] { return !world.app->jobs.setup_doc_import_slot; }));
        ASSERT_TRUE(world.app->status_message.has_value());
        EXPECT_EQ(world.app->status_message->kind, StatusKind::Error);
        const std::string& text = world.app->status_message->text;
        EXPECT_TRUE(text.starts_with("Failed to load setup document: ")) << text;
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        world.expect_untouched(before, folders_before);
    }
    // The same workbook with good text loads.
    World world;
    const fs::path doc =
        world.file("good.xlsx", testing::hand_workbook({{"Mapping Default", mapping}, {"T1", task_rows("T1")}}));
    start_setup_doc_import(*world.app, doc, world.fx.csv_exports);
    ASSERT_TRUE(world.collect_until([&] { return !world.app->jobs.setup_doc_import_slot; }));
    // "Keep" and the imported project make two.
    EXPECT_EQ(world.app->projects.size(), 2u) << world.app->status_message->text;
}

// Makes the text of project.json from a valid project with the single task T1. Going through
// project_to_json keeps the cases in step with the real record format.
std::string project_json_with(const std::function<void(Project&)>& change) {
    Project p;
    p.id = 9;
    p.name = "Imported";
    TaskState t;
    t.task_code = "T1";
    p.task_states.push_back(t);
    // Runs last, so a case can overwrite what was filled in above, or copy task T1 to make a
    // duplicate.
    change(p);
    return project_to_json(p);
}

// Some cases spoil project.json itself, others pair a good one with a bad entry beside it. The
// second kind shows that a readable project is not added when another entry of the ZIP is refused.
TEST(HostileFiles, ProjectZipsEndWithTheirMessageAndCreateNothing) {
    const std::string good = project_json_with([](Project&) {});
    // Entries are named metadata/<task code>/ plus this name, so the folder part carries the code:
    // "a\b" is refused as a code, and two entries under T1 clash even though their contents
    // differ.
    const std::string manifest = "ASM_SETUP_CSV_METADATA.xml";
    struct Case {
        const char* what;
        std::vector<testing::ZipItem> entries;
        std::string message;
    } cases[] = {
        {"project name not UTF-8",
         {{"project.json", project_json_with([](Project& p) { p.name = kBad; })}},
         "invalid unicode code point at line 3"},
        {"set name not UTF-8",
         {{"project.json", project_json_with([](Project& p) {
               p.mapping_sets.push_back(MappingSet{1, kBad, {}});
           })}},
         "invalid unicode code point"},
        {"task code twice",
         {{"project.json", project_json_with([](Project& p) { p.task_states.push_back(p.task_states[0]); })}},
         "project.json lists task T1 twice"},
        {"../ task code",
         {{"project.json", project_json_with([](Project& p) { p.task_states[0].task_code = "../T1"; })}},
         "task code"},
        {"../ entry", {{"project.json", good}, {"csv/../../T1.csv", "H\n1\n"}}, "points outside the project folder"},
        {"CSV entry not UTF-8",
         {{"project.json", good}, {"csv/T1.csv", "H\n1\n" + kBad + "\n"}},
         "entry \"csv/T1.csv\" is refused: its line 3 is not UTF-8 text"},
        {"manifest of an unsafe code", {{"project.json", good}, {"metadata/a\\b/" + manifest, "<x/>"}}, "task code"},
        {"manifest twice",
         {{"project.json", good}, {"metadata/T1/" + manifest, "<x/>"}, {"metadata/T1/" + manifest, "<y/>"}},
         "both the manifest of task T1"},
        {"no project.json", {{"csv/T1.csv", "H\n1\n"}}, "project.json not found in ZIP"},
        {"project name of 20,000 characters",
         {{"project.json", project_json_with([](Project& p) { p.name = std::string(20000, 'n'); })}},
         "project.json: the project name: the text holds 20000 bytes, more than the 4096 allowed"},
        {"rule text of 5,000 bytes",
         {{"project.json", project_json_with([](Project& p) {
               MappingSet set{1, "Set", {}};
               // 5000 bytes against a bound of 4096. Only Find is long, and the message has to
               // name that field along with the set and the rule.
               set.rules.push_back(TranscoRule{.id = 1, .priority = 1, .find = std::string(5000, 'f')});
               p.mapping_sets.push_back(set);
           })}},
         "mapping set 'Set', rule 1 (Find): the text holds 5000 bytes"},
        {"20,001 rules",
         {{"project.json", project_json_with([](Project& p) {
               MappingSet set{1, "Set", {}};
               // Runs to 20001, one past the limit of 20000. Ids and priorities are distinct and
               // the text is a single byte, so the count is the only thing out of bounds.
               for (std::uint32_t i = 1; i <= 20001; ++i)
                   set.rules.push_back(TranscoRule{.id = i, .priority = i, .find = "f"});
               p.mapping_sets.push_back(set);
           })}},
         "the file holds more than 20000 mapping rules"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World world;
        const auto before = world.app->projects;
        const auto folders_before = world.folders();
        // The file choice is queued before the action starts, because the action takes its path
        // from the desktop's answer and not from an argument.
        world.desktop->answers.push_back(world.file("in.zip", testing::make_zip(c.entries)));
        import_project_action(*world.app, world.fx.csv_exports);
        ASSERT_TRUE(world.collect_until([&] { return !world.app->jobs.project_import_slot; }));
        ASSERT_TRUE(world.app->status_message.has_value());
        EXPECT_EQ(world.app->status_message->kind, StatusKind::Error);
        const std::string& text = world.app->status_message->text;
        EXPECT_TRUE(text.starts_with("Import failed: ")) << text;
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        world.expect_untouched(before, folders_before);
    }
}

// Calls the workbook reader directly, without an App. The cell addresses count from the sheet's
// first row: with a title row above the header the rule is in row 3, so its Find is A3; without
// one it is in row 2, and the sixth column gives F2.
TEST(HostileFiles, MappingWorkbooksWithTextThatIsNotUtf8AreRefused) {
    struct Case {
        const char* what;
        std::vector<HandSheet> sheets;
        std::string message;
    } cases[] = {
        {"sheet name",
         {{"Good", {{"Find"}, {"a", "b"}}}, {kBad, {{"Find"}, {"a", "b"}}}},
         "Sheet '" + kBadShown + "': its name is not UTF-8 text"},
        {"find",
         {{"Good", {{"Mapping set: Good"}, {"Find"}, {kBad, "b"}}}},
         "Sheet 'Good', cell A3: the text is not UTF-8"},
        {"description",
         {{"Good", {{"Find"}, {"a", "b", "", "", "", kBad}}}},
         "Sheet 'Good', cell F2: the text is not UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempFolder dir;
        const fs::path path = dir.path / "sets.xlsx";
        std::ofstream(path, std::ios::binary) << testing::hand_workbook(c.sheets);
        // Arbitrary starting counters; their values after the call are not checked.
        std::uint32_t sets = 5, rules = 50;
        const auto imported = mapping_workbook::import_mapping_sets_xlsx(path, sets, rules);
        // The reader's error is compared whole, as no "Failed to" prefix has been added at this
        // level.
        EXPECT_EQ(imported.error, c.message);
        // In the first case the sheet "Good" comes before the bad one, so this also shows that
        // sets already read are not handed back.
        EXPECT_TRUE(imported.sets.empty());
    }
}

// A mapping-set workbook whose rules pass a bound is refused as a whole, in the words of the
// user's language, and the project's sets stay as they were.
TEST(HostileFiles, MappingWorkbooksPastTheRuleBoundsAreRefusedInTheUsersLanguage) {
    Rows many = {{"Find", "Replace"}};
    // 20001 short rules, one past the limit, with little text in total.
    for (int i = 0; i < 20001; ++i) many.push_back({"f" + std::to_string(i), "r"});
    Rows heavy = {{"Find", "Replace"}};
    // Each rule holds about 8,000 bytes, so a sheet of 600 holds about 4.8 MB, under the 8388608
    // limit, and two sheets hold about 9.6 MB, over it. Each text stays below 4096 bytes (4003 at
    // most) and there are 1200 rules, so only the total can be refused, and only if it is counted
    // across sheets.
    for (int i = 0; i < 600; ++i) heavy.push_back({std::to_string(i) + std::string(4000, 'f'), std::string(4000, 'r')});
    struct Case {
        const char* what;
        std::vector<HandSheet> sheets;
        const char* language;
        const char* key;
        const char* limit;
    } cases[] = {
        {"a rule text over 4096 bytes",
         {{"Set", {{"Find"}, {"a", std::string(5000, 'b')}}}},
         "English",
         "file_text.too_long",
         "4096"},
        {"20,001 rules", {{"Set", many}}, "English", "file_text.too_many_rules", "20000"},
        {"20,001 rules, in French", {{"Set", many}}, "Francais", "file_text.too_many_rules", "20000"},
        {"9.6 MB of rule text over two sheets",
         {{"A", heavy}, {"B", heavy}},
         "English",
         "file_text.too_much_rule_text",
         "8388608"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World world;
        // Chosen before the import starts, so that the message is made in this language.
        ASSERT_TRUE(world.app->i18n.set_language(c.language));
        const auto before = world.app->projects;
        world.desktop->answers.push_back(world.file("sets.xlsx", testing::hand_workbook(c.sheets)));
        import_mappings_excel(*world.app, 1);
        ASSERT_TRUE(world.collect_until([&] { return !world.app->jobs.file_jobs.mapping_import; }));
        ASSERT_TRUE(world.app->status_message.has_value());
        EXPECT_EQ(world.app->status_message->kind, StatusKind::Error);
        const I18n& t = world.app->i18n;
        // The expected text is built from the same translation keys, so this checks the reason,
        // the limit and the language, and leaves the translated wording free to change.
        EXPECT_EQ(world.app->status_message->text, t.labelled(t.t("mappings.import_failed"), t.t_arg(c.key, c.limit)));
        EXPECT_EQ(world.app->projects, before);
        // Still the starting value, although thousands of rules may have been read before the
        // refusal.
        EXPECT_EQ(world.app->mapping_rule_id_counter, 100u);
    }
}

// A name within the bound but too long for a folder name gives the project a folder whose name
// is cut at a character (file systems take 255 bytes), not "Cannot create folder".
TEST(HostileFiles, ALongNameGetsAShortenedFolder) {
    std::string name;
    // Two bytes a character: 4,000 bytes pass the 4096 bound on names but are far more than a
    // folder name can take.
    for (int i = 0; i < 2000; ++i) name += "\xc3\xa9";  // 4,000 bytes
    // Shared by both ways of importing. A fatal assertion in it leaves the lambda only.
    const auto check = [&](World& world) {
        ASSERT_EQ(world.app->projects.size(), 2u) << world.app->status_message->text;
        const Project& added = world.app->projects.back();
        // The project keeps its full name; only the folder name is cut.
        EXPECT_EQ(added.name, name);
        ASSERT_TRUE(added.export_folder.has_value());
        // The stored folder is UTF-8, so it is converted explicitly; building a path from a plain
        // string would use the platform's narrow encoding, which on Windows need not be UTF-8.
        const fs::path folder = platform::path_from_utf8(*added.export_folder);
        EXPECT_TRUE(fs::is_directory(folder));
        EXPECT_EQ(folder.parent_path(), world.fx.csv_exports);
        const std::string leaf = platform::path_to_utf8(folder.filename());
        EXPECT_LE(leaf.size(), 255u);
        EXPECT_GE(leaf.size(), 200u);
        // A cut through the middle of a two-byte character would leave a lone 0xc3 at the end,
        // which is invalid.
        EXPECT_TRUE(utf8::is_valid(leaf));
    };
    {
        SCOPED_TRACE("setup document");
        World world;
        const fs::path doc =
            world.file("doc.xlsx", testing::hand_workbook({{"_Meta", {{"Project", name}}}, {"T1", task_rows("T1")}}));
        start_setup_doc_import(*world.app, doc, world.fx.csv_exports);
        ASSERT_TRUE(world.collect_until([&] { return !world.app->jobs.setup_doc_import_slot; }));
        check(world);
    }
    {
        SCOPED_TRACE("project ZIP");
        World world;
        world.desktop->answers.push_back(world.file(
            "in.zip", testing::make_zip({{"project.json", project_json_with([&](Project& p) { p.name = name; })}})));
        import_project_action(*world.app, world.fx.csv_exports);
        ASSERT_TRUE(world.collect_until([&] { return !world.app->jobs.project_import_slot; }));
        check(world);
    }
}

// Whatever let bad text in, the settings file on disk is never replaced by one that the next
// start would set aside: the save is an Error and the file stays as it was.
TEST(HostileFiles, ASaveThatWouldNotReadBackIsAnErrorAndKeepsTheFile) {
    World world;
    // The bytes written by the World constructor, taken before the project is spoiled.
    const std::string saved = world.fx.read_settings_file();
    // Put straight into the project, past the checks that the imports make.
    world.app->projects[0].name = kBad;
    world.app->save_settings_from_page();
    ASSERT_TRUE(world.app->status_message.has_value());
    EXPECT_EQ(world.app->status_message->kind, StatusKind::Error);
    EXPECT_NE(world.app->status_message->text.find("would not read back"), std::string::npos)
        << world.app->status_message->text;
    // The failed save must leave the change marked as unsaved.
    EXPECT_TRUE(world.app->settings_dirty);
    // Compared before load_settings runs, so that it judges what the save alone did to the file.
    EXPECT_EQ(world.fx.read_settings_file(), saved);
    auto loaded = load_settings(world.fx.settings_path);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_FALSE(loaded.value().set_aside.has_value());
    EXPECT_EQ(loaded.value().manager.settings.projects.size(), 1u);
}

}  // namespace
}  // namespace tolvane::app
