// Start-up repair of interrupted work and the choice of start-up actions.
#include "project/storage/storage.h"
#include "support/temp_folder.h"
#include "state/restore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "http/loopback.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::clear_log;
using testing::log_messages;

// The base supplies the path of the temporary folder. Tests pass paths relative to it, and a
// file's place under it decides which task code it belongs to.
struct TempDir : tolvane::testing::TempFolder {
    // The parent folders are made first because an ofstream does not create missing directories.
    // Making them again does nothing, so two files can share a task folder, as T_MIXED needs. The
    // content is a single byte, as the tests look at names and not at rows.
    void touch(const fs::path& rel) {
        fs::create_directories((path / rel).parent_path());
        std::ofstream(path / rel) << "x";
    }
};

// Everything but the code keeps its default. Several tests lean on that: a task with no status set
// counts as still to load when a bulk load is resumed, and starts without has_csv_data.
TaskState task(std::string code) {
    TaskState t;
    t.task_code = std::move(code);
    return t;
}

// The result has no export folder and no connections, so a test that needs a disk look-up or a
// resumed load must set them itself.
Project project(std::uint32_t id, std::string name) {
    Project p;
    p.id = id;
    p.name = std::move(name);
    return p;
}

// The counters are taken by value, so what the repair raises is lost on return. A test that checks
// counters or passes connections has to call restore_projects_at_startup directly.
RestoreOutcome restore(std::vector<Project>& projects, RestoreCounters counters = {}) {
    return restore_projects_at_startup(projects, {}, counters);
}

// The extension matches in any letter case, and a name ending in .edited.csv does not count. One
// plain CSV is enough even beside an edited one: T_MIXED is found through b.csv. The codes ".."
// and "" must give false, since joined to the root they would name its parent or the root itself.
TEST(TaskDirHasCsv, FindsOnlyUneditedCsvFiles) {
    TempDir dir;
    dir.touch("T_UPPER/DATA.CSV");
    dir.touch("T_EDITED/data.edited.csv");
    dir.touch("T_OTHER/readme.txt");
    dir.touch("T_MIXED/a.edited.csv");
    dir.touch("T_MIXED/b.csv");
    fs::create_directories(dir.path / "T_EMPTY");
    const std::string root = dir.path.string();
    struct Case {
        const char* code;
        bool expected;
    } cases[] = {{"T_UPPER", true},  {"T_EDITED", false},  {"T_OTHER", false}, {"T_MIXED", true},
                 {"T_EMPTY", false}, {"T_MISSING", false}, {"..", false},      {"", false}};
    for (const Case& c : cases) EXPECT_EQ(task_dir_has_csv(root, c.code), c.expected) << c.code;
    // A root that does not exist answers false instead of throwing.
    EXPECT_FALSE(task_dir_has_csv((dir.path / "nowhere").string(), "T_UPPER"));
}

// Only a load that was under way is settled by the disk: loading becomes loaded when a CSV is
// there and not_loaded when it is gone. GONE_LOADED stays loaded without any file, and FAILED does
// not gain has_csv_data although its folder holds x.csv.
TEST(Restore, LoadStatusFollowsTheProjectFolder) {
    TempDir dir;
    dir.touch("ON_DISK/x.csv");
    dir.touch("FAILED/x.csv");
    Project p = project(1, "P");
    p.export_folder = dir.path.string();
    struct Case {
        const char* code;
        LoadStatus before;
        LoadStatus after;
        bool has_csv_after;
    } cases[] = {
        {"ON_DISK", LoadStatus::loading(), LoadStatus::loaded(), true},
        {"GONE", LoadStatus::loading(), LoadStatus::not_loaded(), false},
        {"GONE_LOADED", LoadStatus::loaded(), LoadStatus::loaded(), false},
        // A failed load keeps its error, whatever the folder holds.
        {"FAILED", LoadStatus::failed("Export timed out"), LoadStatus::failed("Export timed out"), false},
    };
    for (const Case& c : cases) {
        TaskState t = task(c.code);
        t.load_status = c.before;
        p.task_states.push_back(t);
    }
    std::vector<Project> projects{p};
    // The export record names a task whose CSV already arrived, so the repair must drop it along
    // with settling the status.
    projects[0].task_exports_in_progress.push_back({"ON_DISK", std::nullopt, 5, "url", "2026-01-01 00:00:00"});
    restore(projects);
    EXPECT_TRUE(projects[0].task_exports_in_progress.empty());
    // Results are matched to cases by index, which relies on the repair keeping the order of the
    // tasks.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const TaskState& t = projects[0].task_states[i];
        EXPECT_EQ(t.load_status, cases[i].after) << cases[i].code;
        EXPECT_EQ(t.has_csv_data, cases[i].has_csv_after) << cases[i].code;
    }

    // Without an export folder nothing is looked up.
    std::vector<Project> no_folder{project(2, "Q")};
    // The code is the one found on disk above, so a result of loaded here would mean that some
    // folder was searched although none is set.
    no_folder[0].task_states.push_back(task("ON_DISK"));
    no_folder[0].task_states[0].load_status = LoadStatus::loading();
    restore(no_folder);
    EXPECT_EQ(no_folder[0].task_states[0].load_status, LoadStatus::not_loaded());
}

// Start-up lists each project folder once and looks into the task folders it holds; a task is
// found on disk exactly when task_dir_has_csv finds it, letter case included.
TEST(Restore, ProjectFolderListingAgreesWithTheTaskLookUp) {
    TempDir dir;
    dir.touch("ON_DISK/x.csv");
    dir.touch("Mixed_Case/x.csv");
    dir.touch("NO_CSV/readme.txt");
    dir.touch("a_file");
    const std::string root = dir.path.string();
    // on_disk and MIXED_CASE differ from the real folders by letter case alone, so whether they
    // are found depends on the file system. a_file exists but is a file, not a task folder.
    const char* codes[] = {"ON_DISK", "on_disk", "Mixed_Case", "MIXED_CASE", "NO_CSV", "a_file", "GONE"};
    // The project folder is tried as a real directory, as a plain file and as a missing path. The
    // last two must leave each task not loaded without an error escaping.
    for (const std::string& folder : {root, (dir.path / "a_file").string(), (dir.path / "nowhere").string()}) {
        Project p = project(1, "P");
        p.export_folder = folder;
        for (const char* code : codes) {
            p.task_states.push_back(task(code));
            p.task_states.back().load_status = LoadStatus::loading();
        }
        std::vector<Project> projects{p};
        restore(projects);
        for (std::size_t i = 0; i < std::size(codes); ++i) {
            // The expected value comes from the single look-up and not from a constant, so the
            // test holds on file systems that ignore letter case and on those that do not.
            const bool on_disk = task_dir_has_csv(folder, codes[i]);
            EXPECT_EQ(projects[0].task_states[i].load_status, on_disk ? LoadStatus::loaded() : LoadStatus::not_loaded())
                << folder << " " << codes[i];
        }
    }
    // If both look-ups found nothing, the comparisons above would still agree. This shows that at
    // least one of them compared a task that is really there.
    EXPECT_TRUE(task_dir_has_csv(root, "ON_DISK")) << "the table above must hold a task found on disk";
}

// The recorded ProcessId decides: with one, the task stays importing and is handed back to be
// watched; without one, and with no send time saved, it becomes failed so that it can be retried.
// A failure from before the restart keeps its own message.
TEST(Restore, InterruptedUploadsAreWatchedOrFailed) {
    std::vector<Project> projects{project(3, "Alpha"), project(9, "Beta")};
    TaskState with_id = task("T_WITH_ID");
    with_id.import_status = ImportStatus::importing();
    with_id.import_process_id = 4711;
    TaskState without_id = task("T_NO_ID");
    without_id.import_status = ImportStatus::importing();
    TaskState failed_before = task("T_FAILED");
    failed_before.import_status = ImportStatus::failed("Oracle said no");
    projects[0].task_states = {with_id, without_id, failed_before};
    TaskState second = task("T_SECOND");
    second.import_status = ImportStatus::importing();
    // A negative id still counts as recorded. Testing for an id above zero instead of for its
    // presence would mark this upload as failed.
    second.import_process_id = -2;
    projects[1].task_states = {second};

    clear_log();
    RestoreOutcome out = restore(projects);
    // Watches come in project order, then task order, and carry the project's id (3 and 9), not
    // its index.
    EXPECT_EQ(out.pending_import_watches,
              (std::vector<PendingImportWatch>{{"T_WITH_ID", 3, 4711}, {"T_SECOND", 9, -2}}));
    const auto& tasks = projects[0].task_states;
    EXPECT_EQ(tasks[0].import_status, ImportStatus::importing());
    EXPECT_EQ(tasks[1].import_status,
              ImportStatus::failed("Upload interrupted \u2014 the application closed before Oracle reported a result"));
    // None of these tasks had has_csv_data set. The repair derives it from the import status, for
    // failed uploads as well as running ones.
    for (const TaskState& t : tasks) EXPECT_TRUE(t.has_csv_data) << t.task_code;

    // Only the task that is newly marked as failed may warn. The watched task, the one that had
    // failed before and the second project's upload must add no warning, hence exactly one.
    int warns = 0;
    for (const std::string& m : log_messages()) {
        if (m.starts_with("[WARN]")) {
            ++warns;
            EXPECT_EQ(m,
                      "[WARN] Task T_NO_ID was still uploading when the app closed and no Oracle ProcessId was "
                      "recorded \u2014 marked as failed so it can be retried");
        }
    }
    EXPECT_EQ(warns, 1);
}

// A send that was saved without a ProcessId may have reached Oracle: never failed, never watched
// without its id. An import with its id but no known outcome, log or reports is watched again.
TEST(Restore, ImportsThatMayExistAreKeptOrWatched) {
    std::vector<Project> projects{project(3, "Alpha")};
    TaskState sent = task("T_SENT");
    sent.import_status = ImportStatus::importing();
    // The saved send time is what sets this task apart from an upload that can be failed: the
    // request may have gone out, and a retry could import the data twice.
    sent.import_sent_at = "2026-12-17 13:40:00";
    TaskState unconfirmed = task("T_UNCONFIRMED");
    unconfirmed.import_status = ImportStatus::unconfirmed("HTTP 401 checking task import status for T_UNCONFIRMED");
    unconfirmed.import_process_id = 11;
    TaskState lost_answer = task("T_LOST");
    lost_answer.import_status = ImportStatus::unconfirmed("Connection timed out (120s)");
    TaskState log_missing = task("T_LOG");
    // An imported status does not end the matter while an id is still held: T_LOG is watched under
    // 12. T_DONE has the same status without an id and is left alone.
    log_missing.import_status = ImportStatus::imported();
    log_missing.import_process_id = 12;
    TaskState done = task("T_DONE");
    done.import_status = ImportStatus::imported();
    projects[0].task_states = {sent, unconfirmed, lost_answer, log_missing, done};

    RestoreOutcome out = restore(projects);
    EXPECT_EQ(out.pending_import_watches,
              (std::vector<PendingImportWatch>{{"T_UNCONFIRMED", 3, 11}, {"T_LOG", 3, 12}}));
    const auto& tasks = projects[0].task_states;
    // The saved send time is put into the message, so the user can look for the import made at
    // that moment.
    EXPECT_EQ(
        tasks[0].import_status,
        ImportStatus::unconfirmed("The application closed while the import was being sent (2026-12-17 13:40:00)"));
    EXPECT_EQ(tasks[1].import_status, unconfirmed.import_status);
    EXPECT_EQ(tasks[2].import_status, lost_answer.import_status);
    EXPECT_EQ(tasks[3].import_status, ImportStatus::imported());
    EXPECT_EQ(tasks[4].import_status, ImportStatus::imported());
}

// Row originals mark rows as transformed; has_transcoded_data alone does not, which is why U keeps
// both its rows and its flag. T has originals and raw rows, so the raw rows replace the
// transformed ones.
TEST(Restore, TransformedRowsGoBackToTheDownloadedRows) {
    std::vector<Project> projects{project(1, "P")};
    TaskState t = task("T");
    t.csv_rows_raw = CsvRows{{"a", "1"}, {"b", "2"}, {"c", "3"}};
    t.csv_rows = CsvRows{{"A", "1"}};
    t.row_originals = std::vector<OriginalsRow>{{std::string("a"), std::nullopt}};
    t.rule_trace = std::vector<TraceRow>{};
    t.row_source_indices = std::vector<std::uint64_t>{7};
    t.has_transcoded_data = true;
    TaskState untouched = task("U");
    untouched.csv_rows = CsvRows{{"keep"}};
    untouched.has_transcoded_data = true;
    TaskState no_raw = task("V");
    // There are originals but no raw rows to return to. The transformed rows are dropped rather
    // than passed off as downloaded ones, and the row map stays at {3} because there is nothing to
    // rebuild it from.
    no_raw.row_originals = std::vector<OriginalsRow>{};
    no_raw.csv_rows = CsvRows{{"x"}};
    no_raw.row_source_indices = std::vector<std::uint64_t>{3};
    projects[0].task_states = {t, untouched, no_raw};
    restore(projects);
    const TaskState& r = projects[0].task_states[0];
    EXPECT_EQ(r.csv_rows, t.csv_rows_raw);
    EXPECT_FALSE(r.row_originals.has_value());
    EXPECT_FALSE(r.rule_trace.has_value());
    // The old map {7} belonged to the single transformed row. With three raw rows back it becomes
    // the identity 0, 1, 2, one entry per row, so that each row points at itself.
    EXPECT_EQ(r.row_source_indices, (std::vector<std::uint64_t>{0, 1, 2}));
    EXPECT_FALSE(r.has_transcoded_data);
    EXPECT_EQ(projects[0].task_states[1].csv_rows, untouched.csv_rows);
    EXPECT_TRUE(projects[0].task_states[1].has_transcoded_data);
    EXPECT_FALSE(projects[0].task_states[2].csv_rows.has_value());
    EXPECT_EQ(projects[0].task_states[2].row_source_indices, (std::vector<std::uint64_t>{3}));
}

// Set ids need to be unique within one project only. The first holder keeps 12, and the second
// takes the first free number: the counter 10 is raised past 12 to 13, B gets 13, and the counter
// ends at 14.
TEST(Restore, DuplicateMappingSetIdsAreRenumberedAndCountersRaised) {
    MappingSet a{.id = 12, .name = "A", .rules = {}};
    MappingSet b{.id = 12, .name = "B", .rules = {}};
    TranscoRule rule;
    rule.id = 250;
    MappingSet c{.id = 12, .name = "C", .rules = {rule}};
    std::vector<Project> projects{project(7, "P1"), project(2, "P2")};
    projects[0].mapping_sets = {a, b};
    projects[1].mapping_sets = {c};  // the same id in another project is left alone
    std::vector<Connection> connections(2);
    connections[0].id = 4;
    connections[1].id = 1;
    // Each counter starts at or below an id already in use, so the repair has to raise all four:
    // rules from 100 to 251 for rule 250, projects from 3 to 8 for project 7, connections from 2
    // to 5 for connection 4.
    RestoreCounters counters{.mapping_set_id_counter = 10,
                             .mapping_rule_id_counter = 100,
                             .project_id_counter = 3,
                             .connection_id_counter = 2};
    restore_projects_at_startup(projects, connections, counters);
    EXPECT_EQ(projects[0].mapping_sets[0].id, 12u);
    EXPECT_EQ(projects[0].mapping_sets[1].id, 13u);
    EXPECT_EQ(projects[1].mapping_sets[0].id, 12u);
    EXPECT_EQ(counters.mapping_set_id_counter, 14u);
    EXPECT_EQ(counters.mapping_rule_id_counter, 251u);
    EXPECT_EQ(projects[1].mapping_sets[0].rules[0].id, 250u) << "rule ids never change";
    // New projects and connections must not reuse an id in use.
    EXPECT_EQ(counters.project_id_counter, 8u);
    EXPECT_EQ(counters.connection_id_counter, 5u);
}

TEST(Restore, NoProjectsLogsOnlyThatNothingIsNeeded) {
    std::vector<Project> none;
    // The log is compared as a whole below, so lines left by earlier tests must be cleared first.
    clear_log();
    RestoreOutcome out = restore(none);
    EXPECT_EQ(out.pending_auto_actions, PendingAutoActions{});
    EXPECT_TRUE(out.pending_import_watches.empty());
    EXPECT_EQ(log_messages(),
              std::vector<std::string>{"[INFO] \u2192 No startup action needed \u2014 project data is complete"});
}

Offering offering(std::string code) {
    Offering o;
    o.FeatureCode = std::move(code);
    o.FeatureName = "Name";
    return o;
}

FunctionalArea area(std::string code) {
    FunctionalArea f;
    f.FeatureCode = std::move(code);
    return f;
}

// The same provisional project is run with and without functional areas. With them it can go
// straight to discovery; without them its offerings have to be loaded first. The other project's
// recorded exports are resumed in both runs, as the actions are chosen independently.
TEST(Restore, OfferingExportsAndProvisionalListChooseTheirActions) {
    for (bool with_areas : {true, false}) {
        std::vector<Project> projects{project(1, "Exports"), project(2, "Provisional")};
        projects[0].offering_exports_in_progress = {{"FIN", std::nullopt, 11, "u1", "t"},
                                                    {"SCM", "AREA", 12, "u2", "t"}};
        // Only the source is set. That is enough for the action to be chosen, yet the start-up
        // line still reports has_connections=false, which becomes true when a destination is set
        // as well.
        projects[1].source_connection_id = 5;
        projects[1].task_list_provisional = true;
        projects[1].offerings = {offering("FIN")};
        if (with_areas) projects[1].functional_areas = {area("AREA")};
        projects[1].task_states = {task("T")};

        clear_log();
        RestoreOutcome out = restore(projects);
        // The values are project ids, not counts: 1 is Exports and 2 is Provisional. The
        // conditional below yields the chosen field itself, so the assignment sets discover or
        // load_offerings and leaves the other empty.
        PendingAutoActions expected;
        expected.resume_offering_downloads = 1;
        (with_areas ? expected.discover : expected.load_offerings) = 2;
        EXPECT_EQ(out.pending_auto_actions, expected) << with_areas;

        std::vector<std::string> want{
            "[INFO] Found 2 in-progress offering exports for project Exports \u2014 will auto-resume",
            "[INFO] Project Provisional has a provisional task list or in-flight discovery \u2014 resuming "
            "offerings/discovery",
            "[INFO] Startup check [Exports]: 0 offerings, 0 tasks, 2 in-progress exports, has_connections=false, "
            "has_export_folder=false",
            "[INFO] Startup check [Provisional]: 1 offerings, 1 tasks, 0 in-progress exports, "
            "has_connections=false, has_export_folder=false",
            "[INFO] \u2192 Action: auto-resume offering exports",
        };
        // Loading the offerings has no action line of its own, so in the run without areas the log
        // ends with the export line.
        if (with_areas) want.push_back("[INFO] \u2192 Action: auto-discover tasks from offerings");
        EXPECT_EQ(log_messages(), want) << with_areas;
    }
}

// Each kind of action holds at most one project, the first in list order that qualifies, and
// different kinds may pick different projects.
TEST(Restore, DiscoverBulkLoadAndReloadTakeTheFirstMatchingProject) {
    std::vector<Project> projects(5);
    // Ids start at 10 so that an id cannot be mistaken for an index: an expected 11 means P1.
    for (std::uint32_t i = 0; i < 5; ++i) projects[i] = project(10 + i, "P" + std::to_string(i));
    // P0: offerings and areas but no source: not a discover candidate.
    projects[0].offerings = {offering("O")};
    projects[0].functional_areas = {area("A")};
    // P1 and P2 both qualify for discover; only P1 is chosen.
    for (int i : {1, 2}) {
        projects[i].offerings = {offering("O")};
        projects[i].functional_areas = {area("A")};
        projects[i].source_connection_id = 1;
        projects[i].dest_connection_id = 2;
    }
    // P3: bulk load in progress with a task still not loaded.
    projects[3].data_load_in_progress = true;
    // A source connection is enough to resume a bulk load; no destination is set here.
    projects[3].source_connection_id = 1;
    projects[3].task_states = {task("NOT_LOADED")};
    // P4: a task whose data should be on disk but is not in memory (bulk load flag without source).
    projects[4].data_load_in_progress = true;
    // The folder only has to be set. Reload is chosen from what the task records, without files
    // having to exist there.
    projects[4].export_folder = "/nonexistent/tolvane";
    TaskState exported = task("EXPORTED");
    // The exported status is the only sign that this task once had data, as neither has_csv_data
    // nor any rows are set.
    exported.import_status = ImportStatus::exported();
    projects[4].task_states = {exported};

    clear_log();
    RestoreOutcome out = restore(projects);
    PendingAutoActions expected;
    expected.discover = 11;
    expected.resume_bulk_load = 13;
    expected.reload_csvs = 14;
    EXPECT_EQ(out.pending_auto_actions, expected);
    auto msgs = log_messages();
    // The log opens with one line for each chosen project. P2 also qualifies for discovery but
    // gets none, as the very next line is already P3's.
    EXPECT_EQ(msgs[0], "[INFO] Project P1 has 1 offerings but 0 tasks \u2014 will auto-discover tasks");
    EXPECT_EQ(msgs[1], "[INFO] Project P3 had a bulk data load in progress \u2014 auto-resuming remaining tasks");
    EXPECT_EQ(msgs[2], "[INFO] Project P4 needs CSV reload from disk \u2014 will auto-reload");
    // Three decision lines come first, then one start-up line per project, so the line for project
    // i is at 3 + i: P1 at 4 and P4 at 7.
    EXPECT_EQ(msgs[4],
              "[INFO] Startup check [P1]: 1 offerings, 0 tasks, 0 in-progress exports, has_connections=true, "
              "has_export_folder=false");
    EXPECT_EQ(msgs[7],
              "[INFO] Startup check [P4]: 0 offerings, 1 tasks, 0 in-progress exports, has_connections=false, "
              "has_export_folder=true");
    EXPECT_EQ(std::vector<std::string>(msgs.end() - 2, msgs.end()),
              (std::vector<std::string>{"[INFO] \u2192 Action: auto-discover tasks from offerings",
                                        "[INFO] \u2192 Action: auto-reload CSVs from disk"}));
}

// A load killed after its last task ended (the last task on disk, its export still recorded):
// nothing is resumed, the flag goes, and the log says only that nothing is needed.
TEST(Restore, ALoadKilledAtItsVeryEndIsOverAndSaysSoOnce) {
    TempDir dir;
    dir.touch("LAST/x.csv");
    std::vector<Project> projects{project(1, "P")};
    // The reference stays valid across the restore because the project list is neither grown nor
    // replaced, so the checks below read the repaired project.
    Project& p = projects[0];
    p.source_connection_id = 1;
    p.export_folder = dir.path.string();
    p.data_load_in_progress = true;
    p.task_states = {task("FIRST"), task("FAILED"), task("LAST")};
    p.task_states[0].load_status = LoadStatus::loaded();
    // A failed task counts as ended. Were it treated as still to load, the load would be resumed
    // at each start and its flag would never go.
    p.task_states[1].load_status = LoadStatus::failed("HTTP 500");
    // Still loading in the saved state, but its CSV is on disk. The status has to be settled
    // before the bulk load is judged; in the other order this task would look unfinished and the
    // load would be resumed.
    p.task_states[2].load_status = LoadStatus::loading();
    p.task_exports_in_progress.push_back({"LAST", std::nullopt, 5, "url", "2026-01-01 00:00:00"});

    clear_log();
    RestoreOutcome out = restore(projects);
    EXPECT_EQ(out.pending_auto_actions, PendingAutoActions{});
    EXPECT_FALSE(p.data_load_in_progress);
    EXPECT_TRUE(p.task_exports_in_progress.empty());
    auto msgs = log_messages();
    ASSERT_FALSE(msgs.empty());
    EXPECT_EQ(msgs.back(), "[INFO] \u2192 No startup action needed \u2014 project data is complete");
    for (const std::string& m : msgs) EXPECT_EQ(m.find("auto-resuming"), std::string::npos) << m;

    // A task still to load keeps the load going, and then nothing claims the data is complete.
    std::vector<Project> again{project(2, "Q")};
    again[0].source_connection_id = 1;
    again[0].data_load_in_progress = true;
    again[0].task_states = {task("DONE"), task("TODO")};
    again[0].task_states[0].load_status = LoadStatus::loaded();
    clear_log();
    out = restore(again);
    EXPECT_EQ(out.pending_auto_actions.resume_bulk_load, 2u);
    EXPECT_TRUE(again[0].data_load_in_progress);
    msgs = log_messages();
    EXPECT_EQ(std::count(msgs.begin(), msgs.end(),
                         "[INFO] Project Q had a bulk data load in progress \u2014 auto-resuming remaining tasks"),
              1);
    for (const std::string& m : msgs) EXPECT_EQ(m.find("No startup action needed"), std::string::npos) << m;
}

// A task qualifies when something says it has data while none is in memory: no raw rows, no
// business objects and not already loaded. The last three cases set has_csv_data as well, so that
// each shows its own condition overriding that flag.
TEST(Restore, ReloadNeedsATaskWithoutRowsOrBusinessObjects) {
    struct Case {
        const char* what;
        void (*edit)(TaskState&);
        bool chosen;
    } cases[] = {
        {"has_csv_data", [](TaskState& t) { t.has_csv_data = true; }, true},
        {"has_transcoded_data", [](TaskState& t) { t.has_transcoded_data = true; }, true},
        {"imported", [](TaskState& t) { t.import_status = ImportStatus::imported(); }, true},
        // Error sets has_csv_data during the repair, so it qualifies too.
        {"import error", [](TaskState& t) { t.import_status = ImportStatus::failed("x"); }, true},
        {"nothing known", [](TaskState&) {}, false},
        {"rows in memory",
         [](TaskState& t) {
             t.has_csv_data = true;
             t.csv_rows_raw = CsvRows{{"a"}};
         },
         false},
        {"business objects",
         [](TaskState& t) {
             t.has_csv_data = true;
             t.business_objects.push_back(BusinessObjectCsv{});
         },
         false},
        {"already loaded",
         [](TaskState& t) {
             t.has_csv_data = true;
             t.load_status = LoadStatus::loaded();
         },
         false},
    };
    // Each case gets a project list of its own, because only the first matching project is chosen
    // and a shared list would hide the later cases.
    for (const Case& c : cases) {
        std::vector<Project> projects{project(1, "P")};
        // Nothing has to be found under this path, so the outcome depends on the task's fields
        // alone.
        projects[0].export_folder = "/nonexistent/tolvane";
        TaskState t = task("T");
        c.edit(t);
        projects[0].task_states = {t};
        RestoreOutcome out = restore(projects);
        EXPECT_EQ(out.pending_auto_actions.reload_csvs.has_value(), c.chosen) << c.what;
    }
}

}  // namespace
}  // namespace tolvane
