// The task list of an opened project, driven headless: its rows (grouping, sorting, filters) and
// their cache, the bulk action bar and its counts, the row buttons, the status cells, the
// full-message file and the Oracle task search window over the fake source.
#include "ui/project_editor/task_list.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <sys/stat.h>

#include <fstream>

#include "app/frame.h"
#include "app/data_load/launch_data_load.h"
#include "app/projects/task_list_actions.h"
#include "discovery/discovery_test_support.h"
#include "support/fake_desktop.h"
#include "support/ui/harness.h"
#include "ui/tabs/project_views.h"

namespace tolvane::ui {
namespace {

using testing::FakeDesktop;
using testing::kProjectId;
using testing::SourceApp;
using ui_test::Harness;

// Only the code, name and module are set, so a task keeps the default flags and the NotLoaded
// status; leaving the module out makes it a task without module, not one with an empty code.
TaskState task(const std::string& code, const std::string& name, std::optional<std::string> module = std::nullopt) {
    TaskState t;
    t.task_code = code;
    t.task_name = name;
    t.module = std::move(module);
    return t;
}

// The rows as short texts: "#Label" for a group header, the task code for a task row.
std::vector<std::string> shown(const Project& p, const TaskListCache& cache) {
    // Rows carry an index into the project's tasks, not a copy, so the project passed here must be
    // the one the rows were built from, with its tasks still in the same order.
    std::vector<std::string> out;
    for (const TaskListRow& r : cache.rows)
        out.push_back(r.is_header ? "#" + r.label : p.task_states[r.task_index].task_code);
    return out;
}

TEST(TaskListRows, GroupingSortingAndFilters) {
    const I18n i18n;
    // One project and its two filters, with the rows expected from them. Each case gets a fresh
    // Project, so a setup sets only what its case is about and the other view flags stay off.
    struct Case {
        const char* what;
        std::function<void(Project&)> setup;
        std::string name_filter;
        std::optional<std::string> module_filter;
        std::vector<std::string> expected;
    } cases[] = {
        {"modules ascending bytewise, tasks without one last under Other; names case-folded",
         [](Project& p) {
             // FIN sorts before SCM, and within SCM "alpha" comes before "beta", so S2 stands
             // above S1 though it was added last. N1 has no module and goes under Other, whatever
             // its name.
             p.task_states = {task("S1", "beta", "SCM"), task("F1", "zeta", "FIN"), task("N1", "none"),
                              task("S2", "Alpha", "SCM")};
         },
         "",
         std::nullopt,
         {"#FIN", "F1", "#SCM", "S2", "S1", "#Other", "N1"}},
        {"equal folded names keep the project's order",
         [](Project& p) {
             // The codes run downwards on purpose: a tie broken by code would give A0, A1, A2,
             // while a stable sort keeps A2, A1, A0. No task here has a module, and such a list
             // gets no "#Other" header.
             p.task_states = {task("A2", "Same"), task("A1", "same"), task("A0", "SAME")};
         },
         "",
         std::nullopt,
         {"A2", "A1", "A0"}},
        {"offering name, then the catalogue, then the code itself",
         [](Project& p) {
             // OFF is offered twice and the later entry gives the label. AP INVOICES has no
             // offering and takes the catalogue's name; XYZ is in neither and shows its own code.
             p.offerings = {testing::offering("OFF"), Offering{"OFF", "Later name", {}, "Y", {}}};
             p.task_states = {task("T1", "a", "AP INVOICES"), task("T2", "b", "XYZ"), task("T3", "c", "OFF")};
         },
         "",
         std::nullopt,
         {"#AP Invoices", "T1", "#Later name", "T3", "#XYZ", "T2"}},
        {"name filter: lower-cased substring, not trimmed",
         [](Project& p) {
             // The filter is two spaces. Only T1 has two in a row; a trimmed filter would be empty
             // and let all three tasks through.
             p.task_states = {task("T1", "General  Ledger"), task("T2", "General Ledger"), task("T3", "ÉTAT")};
         },
         "  ",
         std::nullopt,
         {"T1"}},
        {"a name filter folds Unicode",
         [](Project& p) {
             // Folding only ASCII letters would leave the capital É as it is, and "état" would
             // then miss T1.
             p.task_states = {task("T1", "ÉTAT des lieux"), task("T2", "x")};
         },
         "état",
         std::nullopt,
         {"T1"}},
        {"module filter: a task without module never passes",
         [](Project& p) {
             p.task_states = {task("T1", "a", "FIN"), task("T2", "b"), task("T3", "c", "SCM")};
         },
         "",
         std::string("FIN"),
         {"#FIN", "T1"}},
        {"a module filter matching no module shows nothing",
         [](Project& p) { p.task_states = {task("T1", "a", "FIN")}; },
         "",
         std::string("GONE"),
         {}},
        {"hidden, or not exportable, only with Show hidden",
         [](Project& p) {
             // T2 fails by its hidden flag alone and T3 by its export flag alone, so each rule is
             // tested apart from the other.
             p.task_states = {task("T1", "a"), task("T2", "b"), task("T3", "c")};
             p.task_states[1].hidden = true;
             p.task_states[2].csv_exportable = false;
         },
         "",
         std::nullopt,
         {"T1"}},
        {"Show hidden lists them all",
         [](Project& p) {
             p.task_states = {task("T1", "a"), task("T2", "b"), task("T3", "c")};
             p.task_states[1].hidden = true;
             p.task_states[2].csv_exportable = false;
             p.show_hidden_tasks = true;
         },
         "",
         std::nullopt,
         {"T1", "T2", "T3"}},
        {"Only with data",
         [](Project& p) {
             // T3 has mapped data but no data of its own, and that does not count here:
             // show_only_parameterized looks at has_csv_data.
             p.task_states = {task("T1", "a"), task("T2", "b"), task("T3", "c")};
             p.task_states[1].has_csv_data = true;
             p.task_states[2].has_transcoded_data = true;
             p.show_only_parameterized = true;
         },
         "",
         std::nullopt,
         {"T2"}},
        {"Only mapped (Only with data off): data and mapped data both",
         [](Project& p) {
             // One task for each combination: T1 has data only, T2 both, T3 mapped data only. Just
             // T2 may pass, so mapped data alone is not enough.
             p.task_states = {task("T1", "a"), task("T2", "b"), task("T3", "c")};
             p.task_states[0].has_csv_data = true;
             p.task_states[1].has_csv_data = p.task_states[1].has_transcoded_data = true;
             p.task_states[2].has_transcoded_data = true;
             p.show_only_mapped = true;
         },
         "",
         std::nullopt,
         {"T2"}},
    };
    for (const Case& c : cases) {
        // The table runs in one loop, so the trace is what tells which case a failed expectation
        // belongs to.
        SCOPED_TRACE(c.what);
        Project p;
        p.id = 3;
        c.setup(p);
        const TaskListCache cache = app::build_task_list_rows(p, c.name_filter, c.module_filter, i18n);
        EXPECT_EQ(shown(p, cache), c.expected);
    }
}

TEST(TaskListRows, ModulesListEveryModuleAndNamesFromOfferings) {
    Project p;
    p.offerings = {testing::offering("SCM")};
    p.task_states = {task("T1", "a", "SCM"), task("T2", "b"), task("T3", "c", "FIN"), task("T4", "d", "FIN")};
    p.task_states[2].hidden = true;  // filters do not apply to the module list
    // The name filter matches no task, which empties the rows and would also empty the module list
    // if that were taken from them.
    const TaskListCache cache = app::build_task_list_rows(p, "zzz", std::nullopt, I18n());
    EXPECT_TRUE(cache.rows.empty());
    // FIN is listed once for its two tasks, and the entry for tasks without module comes last,
    // although std::optional's own order would put nullopt first.
    EXPECT_EQ(cache.modules, (std::vector<std::optional<std::string>>{"FIN", "SCM", std::nullopt}));
    EXPECT_EQ(cache.module_names.at("SCM"), "SCM name");
}

// The cache is handed out as a shared pointer, so these tests compare pointers: the same pointer
// means the rows were reused, another one that they were built again, even if the contents are
// equal.
TEST(TaskListCache, RebuiltOnlyWhenItsKeyChanges) {
    testing::AppFixture fx;
    auto app = fx.make();
    for (std::uint32_t id : {1u, 2u}) {
        Project p;
        p.id = id;
        p.task_states = {task("T1", "a", "FIN"), task("T2", "b")};
        app->projects.push_back(p);
    }
    // A reference into app->projects: it holds only while no project is added or removed, which is
    // why both are pushed before it is taken.
    Project& one = *app->find_project(1);
    auto first = app::refresh_task_list_cache(*app, one);
    EXPECT_EQ(app->views.task_list.task_list_visible_count, 2u);
    EXPECT_EQ(app::refresh_task_list_cache(*app, one), first);

    // Not in the key: names, modules, selection and statuses.
    one.task_states[0].task_name = "renamed";
    // These fields can change without new rows because a row refers to its task by index and its
    // cells are read from the task when drawn. A renamed task therefore keeps its old place in the
    // order until something in the key changes.
    one.task_states[0].selected = true;
    one.task_states[1].load_status = LoadStatus::loading();
    EXPECT_EQ(app::refresh_task_list_cache(*app, one), first);

    // The changes pile up, each applied on top of those before it. From the second on the filters
    // list nothing, as "b" matches only T2 and FIN only T1, so the rows stay empty and the pointer
    // alone shows a rebuild.
    struct Change {
        const char* what;
        std::function<void()> apply;
    } changes[] = {
        {"name filter", [&] { app->views.task_list.task_name_filter = "b"; }},
        {"module filter", [&] { app->views.task_list.task_module_filter = "FIN"; }},
        {"hidden", [&] { one.task_states[0].hidden = true; }},
        {"exportable", [&] { one.task_states[1].csv_exportable = true; }},
        {"data", [&] { one.task_states[1].has_csv_data = true; }},
        {"mapped", [&] { one.task_states[1].has_transcoded_data = true; }},
        {"view flag", [&] { one.show_hidden_tasks = true; }},
        {"dropped", [&] { app->views.task_list.task_list_cache.reset(); }},
        {"tasks revised", [&] { one.tasks_revision.bump(); }},
        // Another project of the same id copied over it: a task of another module, every flag
        // the same, in the storage the list had (a copy keeps storage that is large enough).
        {"another project copied over it",
         [&] {
             // The copy starts from the tasks as the earlier changes left them, so the flags are
             // equal to the last one and only the code and module of the first task differ.
             Project other;
             other.id = one.id;
             other.task_states = one.task_states;
             other.task_states[0].task_code = "X1";
             other.task_states[0].module = "SCM";
             one = other;
         }},
    };
    for (const Change& c : changes) {
        // Holding the old pointer keeps that cache alive, so a rebuilt one cannot land at the same
        // address and pass for the old one.
        auto before = app::refresh_task_list_cache(*app, one);
        c.apply();
        EXPECT_NE(app::refresh_task_list_cache(*app, one), before) << c.what;
    }
    // Another project with the same inputs has a key of its own.
    EXPECT_NE(app::task_list_key(1, "", std::nullopt, one), app::task_list_key(2, "", std::nullopt, one));
}

// A list longer than one frame's share follows a new filter text over several frames: the rows
// of the earlier text stay until the new ones are whole, and they are then exactly the rows built
// in one go. A newer text starts over; so does a change of the tasks, once the check finds it.
TEST(TaskListCache, ALongListFollowsANewFilterOverSeveralFrames) {
    testing::AppFixture fx;
    auto app = fx.make();
    Project p;
    p.id = 1;
    // Two full shares and a rest of 100 make three shares, so a new filter text needs exactly
    // three calls before its rows are shown.
    const std::size_t n = 2 * app::kTaskListEntriesPerFrame + 100;
    for (std::size_t i = 0; i < n; ++i) {
        // The moduli mix the names and modules along the list: each share has tasks that pass the
        // filter and tasks that do not, with and without a module.
        p.task_states.push_back(task("T" + std::to_string(i),
                                     (i % 7 == 0 ? "Manage " : "Define ") + std::to_string(i % 97),
                                     i % 3 == 0 ? std::optional<std::string>() : "M" + std::to_string(i % 5)));
    }
    app->projects.push_back(p);
    Project& one = *app->find_project(1);
    // The very first build is not spread over frames: there are no earlier rows to keep showing,
    // so one call returns all n tasks.
    const auto all = app::refresh_task_list_cache(*app, one);
    EXPECT_EQ(app->views.task_list.task_list_visible_count, n);

    app->views.task_list.task_name_filter = "MANAGE";
    // The reference rows come from the function that builds in one go, so the test compares the
    // two ways of building and not a list written by hand.
    const std::vector<std::string> expected =
        shown(one, app::build_task_list_rows(one, "MANAGE", std::nullopt, I18n()));
    // If the filter dropped nothing, the old and the new rows would look alike and the comparisons
    // below would prove little.
    ASSERT_LT(expected.size(), shown(one, *all).size());
    // The first and second share are done behind the old rows; the third call, below, finishes the
    // build and swaps the pointer.
    EXPECT_EQ(app::refresh_task_list_cache(*app, one), all);
    EXPECT_EQ(app::refresh_task_list_cache(*app, one), all);
    EXPECT_EQ(app->views.task_list.task_list_visible_count, n) << "the count follows the rows shown";
    const auto filtered = app::refresh_task_list_cache(*app, one);
    ASSERT_NE(filtered, all) << "three shares of the list, three frames";
    EXPECT_EQ(shown(one, *filtered), expected);
    // Every seventh task, from index 0, is a "Manage" one. For n = 8 these are 0 and 7, and 8 / 7
    // + 1 = 2. The formula holds while n is not a multiple of 7, so mind it when the share size or
    // the 100 changes.
    EXPECT_EQ(app->views.task_list.task_list_visible_count, static_cast<std::size_t>(n / 7 + 1));
    EXPECT_FALSE(app->views.task_list.task_list_build);

    // A newer text in the middle of a build: the build starts over for it.
    app->views.task_list.task_name_filter = "define";
    // This call does the first share for "define". Had that build gone on after the next text, it
    // would have ended two calls later, at the second of the calls below, which still has to
    // return the old rows.
    EXPECT_EQ(app::refresh_task_list_cache(*app, one), filtered);
    app->views.task_list.task_name_filter = "define 1";
    EXPECT_EQ(app::refresh_task_list_cache(*app, one), filtered);
    EXPECT_EQ(app::refresh_task_list_cache(*app, one), filtered);
    // The third call since the newest text, so the count of shares began again with that text.
    const auto defined = app::refresh_task_list_cache(*app, one);
    EXPECT_EQ(shown(one, *defined), shown(one, app::build_task_list_rows(one, "define 1", std::nullopt, I18n())));

    // The tasks change in the middle of a build: found by the check's next pass, then built anew.
    app->views.task_list.task_name_filter = "manage";
    EXPECT_EQ(app::refresh_task_list_cache(*app, one), defined);
    // T0 is named "Manage 0" and passes the filter, so hiding it does change the expected rows.
    // tasks_revision is not bumped: only the check that walks over the tasks can notice this.
    one.task_states[0].hidden = true;
    std::shared_ptr<const TaskListCache> rebuilt;
    // The loop runs until no build is left and no further frame is asked for. The limit of 20
    // turns a build that never ends into a failed expectation instead of a test that hangs.
    for (int frame = 0; frame < 20 && (!rebuilt || app->views.task_list.task_list_build ||
                                       app->views.task_list.task_list_tally.wants_frame);
         ++frame) {
        // Cleared before the call, so the loop condition sees only what this frame asked for and
        // not a request left from an earlier one.
        app->views.task_list.task_list_tally.wants_frame = false;
        rebuilt = app::refresh_task_list_cache(*app, one);
    }
    EXPECT_EQ(shown(one, *rebuilt), shown(one, app::build_task_list_rows(one, "manage", std::nullopt, I18n())));
    EXPECT_FALSE(app->views.task_list.task_list_build);
}

// The action bar's counts read again from every listed task, as the bar showed them before it
// kept them.
app::TaskListCounts plain_counts(const Project& p, const TaskListCache& cache) {
    // This is the slow, obvious count that the kept counts are measured against, so it must not
    // share code with them.
    app::TaskListCounts c;
    for (const TaskListRow& r : cache.rows) {
        // A header row stands for no task, so its task_index must not be used.
        if (r.is_header) continue;
        const TaskState& t = p.task_states[r.task_index];
        ++c.listed;
        c.selected += t.selected;
        // Missing means not loaded or failed. A task that is loading is not missing, as its data
        // is already on the way.
        c.missing += t.load_status.kind == LoadStatus::Kind::NotLoaded || t.load_status.kind == LoadStatus::Kind::Error;
    }
    // An empty list is not "all selected", though 0 == 0; with three listed and three selected it
    // is.
    c.all_selected = c.listed != 0 && c.listed == c.selected;
    return c;
}

// Compares field by field, so a failure names the count that is off.
void expect_counts(const app::TaskListCounts& got, const app::TaskListCounts& want) {
    EXPECT_EQ(got.listed, want.listed);
    EXPECT_EQ(got.selected, want.selected);
    EXPECT_EQ(got.missing, want.missing);
    EXPECT_EQ(got.all_selected, want.all_selected);
}

// A long list while the user types into the name filter, while a load changes statuses and while
// the list's own actions tick tasks: the rows and the bar's counts end as a fresh build and a
// count of every task give them, and no frame checks more than one share of the rows or tasks.
TEST(TaskListCache, TypingAndLoadsKeepTheRowsAndCountsOfAFreshBuild) {
    testing::AppFixture fx;
    auto app = fx.make();
    Project p;
    p.id = 1;
    // Three shares and a rest of 50, so neither the rows nor the counts of the whole list can be
    // dealt with in one frame.
    const std::size_t n = 3 * app::kTaskListEntriesPerFrame + 50;
    for (std::size_t i = 0; i < n; ++i) {
        TaskState t = task("T" + std::to_string(i), (i % 3 ? "Manage item " : "Define item ") + std::to_string(i % 101),
                           i % 4 == 0 ? std::optional<std::string>() : "M" + std::to_string(i % 7));
        // The selected, loaded, failed and hidden tasks follow different moduli, so they overlap
        // in many ways. Task 33 divides by both 3 and 11: it is set to loaded first and ends as
        // failed, because the second assignment comes later.
        t.selected = i % 5 == 0;
        if (i % 3 == 0) t.load_status = LoadStatus::loaded();
        if (i % 11 == 0) t.load_status = LoadStatus::failed("HTTP 500");
        t.hidden = i % 13 == 0;
        p.task_states.push_back(std::move(t));
    }
    app->projects.push_back(p);
    Project& one = *app->find_project(1);
    // One frame of the panel as the screen runs it: the rows, then the bar's counts.
    auto frame = [&](bool woken) {
        // Stands for what woke the frame: true for a frame after input or a load's result, false
        // for one that runs only because the frame before it asked for another.
        app->frame_woken = woken;
        app->views.task_list.task_list_tally.wants_frame = false;
        // The first frame builds the list whole; every later one checks a share of the tasks.
        const bool built = app->views.task_list.task_list_check.tasks_revision == one.tasks_revision.value;
        // The check keeps its place between frames in next and goes on from there, so the distance
        // it moved is the number of tasks looked at.
        const std::size_t tasks_before = app->views.task_list.task_list_check.next;
        const auto rows = app::refresh_task_list_cache(*app, one);
        const std::size_t tasks_after = app->views.task_list.task_list_check.next;
        if (built) {
            // A place that moved back means the pass began again at 0, and only the part since
            // then is counted: from 100 to 350 is 250 tasks, from 350 to 40 is 40.
            EXPECT_LE(tasks_after >= tasks_before ? tasks_after - tasks_before : tasks_after, app::kTaskFlagsPerFrame)
                << "tasks checked in a frame";
        }
        const std::size_t before = app->views.task_list.task_list_tally.next;
        // The counts must follow the refresh and use the rows it returned; counting over older
        // rows would mix two lists. The distance is measured as above, here over rows with the
        // share for rows.
        const app::TaskListCounts counts = app::task_list_counts(*app, 1, *rows);
        const std::size_t after = app->views.task_list.task_list_tally.next;
        EXPECT_LE(after >= before ? after - before : after, app::kTaskListEntriesPerFrame) << "rows checked in a frame";
        return std::make_pair(rows, counts);
    };
    // Frames without input until the rows are whole and the counts checked.
    auto settle = [&] {
        // The first frame is a woken one, as after a key or a result. The later ones must get by
        // on the requests of the frames before them, which is what brings the screen to rest
        // without more input.
        auto shown_now = frame(true);
        for (int i = 0;
             i < 20 && (app->views.task_list.task_list_build || app->views.task_list.task_list_tally.wants_frame);
             ++i) {
            if (app->views.task_list.task_list_tally.wants_frame) {
                // A wait of 0 ms keeps the pass going. With a longer wait the bar would show
                // half-checked counts until the user next moved the mouse.
                EXPECT_EQ(app::next_wake(*app), std::chrono::milliseconds(0)) << "a frame is asked for at once";
            }
            shown_now = frame(false);
        }
        // Tells a list that came to rest from a loop that merely ran out of its 20 turns.
        EXPECT_FALSE(app->views.task_list.task_list_build || app->views.task_list.task_list_tally.wants_frame);
        return shown_now;
    };
    // Lets the list come to rest, then builds and counts it all again from the tasks and filters
    // as they are now. Rows, counts and the visible count must all agree with that.
    auto expect_fresh = [&](const char* what) {
        SCOPED_TRACE(what);
        const auto [rows, counts] = settle();
        const TaskListCache fresh = app::build_task_list_rows(one, app->views.task_list.task_name_filter,
                                                              app->views.task_list.task_module_filter, I18n());
        EXPECT_EQ(shown(one, *rows), shown(one, fresh));
        expect_counts(counts, plain_counts(one, fresh));
        EXPECT_EQ(app->views.task_list.task_list_visible_count, plain_counts(one, fresh).listed);
    };
    expect_fresh("first build");

    // A key each frame, as typed; the statuses change meanwhile as a load's results do.
    for (const char* typed :
         {"d", "de", "def", "defi", "define", "define i", "define it", "define ite", "define item 1"}) {
        // One frame for each key is fewer than the list needs, so typing keeps replacing builds
        // that are not finished.
        app->views.task_list.task_name_filter = typed;
        frame(true);
        // Statuses are not part of the rows' key, so these changes must reach the counts without a
        // rebuild. Every 97th task spreads them over all shares.
        for (std::size_t i = 0; i < n; i += 97) one.task_states[i].load_status = LoadStatus::loading();
    }
    expect_fresh("typed");
    // Five characters off "define item 1" leave "define i", which every "Define item" name still
    // contains. The list grows again here, while typing made it shrink.
    for (int back = 0; back < 5; ++back) {
        app->views.task_list.task_name_filter.pop_back();
        frame(true);
    }
    expect_fresh("taken back");
    app->views.task_list.task_name_filter.clear();
    expect_fresh("cleared");

    // A load's results arrive in a woken frame, far down the list and at its top; one hides a task
    // that is listed.
    one.task_states[n - 2].load_status = LoadStatus::loaded();
    one.task_states[n - 1].csv_exportable = false;
    one.task_states[1].selected = !one.task_states[1].selected;
    one.task_states[2].load_status = LoadStatus::failed("boom");
    expect_fresh("results of a load");

    // The list's own actions count at once, also in a frame no input woke.
    const auto rows = app->views.task_list.task_list_cache;
    app::select_listed_tasks(*app, 1, *rows, true);
    app->frame_woken = false;
    // No settle() in between: the counts must be right in this very call, so the actions have to
    // correct them and cannot leave it to the check's next pass.
    expect_counts(app::task_list_counts(*app, 1, *rows), plain_counts(one, *rows));
    // A group header is followed by its tasks, so the last row of a list that is not empty is a
    // task row and its index can be used.
    const std::size_t last = rows->rows.back().task_index;
    // Unticking one task of a fully ticked list takes one from the selected count and must also
    // turn all_selected off.
    app::set_task_selected(*app, 1, last, false);
    expect_counts(app::task_list_counts(*app, 1, *rows), plain_counts(one, *rows));
    app::load_listed_tasks(*app, 1, *rows, true);
    expect_counts(app::task_list_counts(*app, 1, *rows), plain_counts(one, *rows));
    // Stopping resets tasks that were loading, which makes them missing again, so the counts must
    // follow the statuses back too.
    app::stop_data_load(*app, 1);
    expect_fresh("after a stopped load");
}

TEST(TaskRows, VisibleRangeKeepsItsSpanAtTheEnd) {
    // Scroll offsets and row height in pixels, the number of rows, and the range expected as
    // [first, end). For the third case 359964 / 36 is row 9999 and 360364 / 36 rounds up to 10011,
    // plus 1 is 10012: a span of 13. The end is held at 10000, so first moves back to 9987. With
    // fewer rows than the span, first stays at 0.
    struct Case {
        float top, bottom, h;
        std::size_t n;
        std::size_t first, end;
    } cases[] = {
        {0, 400, 36, 10000, 0, 13},                // ceil(11.1)+1
        {-50, 100, 36, 10000, 0, 4},               // a negative quotient counts as 0
        {359964, 360364, 36, 10000, 9987, 10000},  // scrolled to the end: 13 rows, shifted back
        {0, 400, 36, 5, 0, 5},
        {0, 400, 36, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const app::RowRange r = app::visible_row_range(c.top, c.bottom, c.h, c.n);
        EXPECT_EQ(r.first, c.first) << c.top;
        EXPECT_EQ(r.end, c.end) << c.top;
    }
}

TEST(TaskRows, StatusCells) {
    const app::TaskRowTexts texts = app::TaskRowTexts::from(I18n());
    // A loaded task whose time and source address may each be absent, as both are optional in the
    // cell's text.
    auto loaded = [](std::optional<std::string> at, std::optional<std::string> url) {
        TaskState t;
        t.load_status = LoadStatus::loaded();
        t.loaded_at = std::move(at);
        t.source_env_url = std::move(url);
        return t;
    };
    struct Case {
        TaskState task;
        std::string text;
        app::CellTone tone;
        std::optional<std::string> message;
    } cases[] = {
        {TaskState{}, "\u2014", app::CellTone::Muted, std::nullopt},
        {[] {
             TaskState t;
             t.load_status = LoadStatus::loading();
             return t;
         }(),
         "\u23F3 downloading\u2026", app::CellTone::Warning, std::nullopt},
        {loaded("2024-03-05 14:07:09", "https://abcd.fa.example.com/"), "\u2B07 2024-03-05 14:07 \u00B7 abcd",
         app::CellTone::Success, std::nullopt},
        {loaded("2024-03-05 14:07:09", std::nullopt), "\u2B07 2024-03-05 14:07", app::CellTone::Success, std::nullopt},
        {loaded(std::nullopt, "https://abcd.example.com"), "\u2B07 downloaded", app::CellTone::Success, std::nullopt},
        // Byte 16 inside a character: the whole stamp.
        {loaded("2024-03-05 14:0\u00E9x", std::nullopt), "\u2B07 2024-03-05 14:0\u00E9x", app::CellTone::Success,
         std::nullopt},
        {[] {
             TaskState t;
             t.load_status = LoadStatus::failed("HTTP 500");
             return t;
         }(),
         "\u2717 download error", app::CellTone::Error, std::string("HTTP 500")},
    };
    for (const Case& c : cases) {
        const app::StatusCell cell = app::download_cell(c.task, texts);
        EXPECT_EQ(cell.text, c.text);
        EXPECT_EQ(cell.tone, c.tone) << c.text;
        // The error text is kept apart from the cell's text: the cell shows a fixed short phrase,
        // and message is set only for a failure.
        EXPECT_EQ(cell.message, c.message) << c.text;
    }
    TaskState up;
    up.import_status = ImportStatus::imported();
    up.import_date = "2024-03-06 09:00:00";
    // The host has no dot here, so its first label is all of it; the scheme, the port and the path
    // are dropped.
    up.dest_env_url = "http://prod-x:8443/fscm";
    EXPECT_EQ(app::upload_cell(up, texts).text, "\u2B06 2024-03-06 09:00 \u00B7 prod-x");
    // The date and the destination are still set from above, yet a failed upload shows neither.
    up.import_status = ImportStatus::failed("rejected");
    EXPECT_EQ(app::upload_cell(up, texts).text, "\u2717 upload failed");
    EXPECT_EQ(app::upload_cell(up, texts).message, "rejected");
    // Only the kind changes and the import date stays, so the dash shows that the cell goes by the
    // status and not by whether a date is there.
    for (auto kind : {ImportStatus::Kind::NotExported, ImportStatus::Kind::Exporting, ImportStatus::Kind::Exported}) {
        up.import_status.kind = kind;
        EXPECT_EQ(app::upload_cell(up, texts).text, "\u2014");
    }
}

// ---- The panel, drawn -----------------------------------------------------------------------------

// Clicks the item recorded under `name` (the part after "##").
bool click_named(Harness& ui, std::string_view name, const std::function<void()>& draw) {
    // A click takes three frames: one with the mouse over the item, one with the button down and
    // one with it up, since an ImGui button reacts to the release. True means that the item was
    // there and the click was sent, not that the button was enabled or did anything.
    const ProbeItem* item = ui.find_named(name);
    if (!item) return false;
    ui.move_mouse(item->centre());
    ui.run_raw(draw);
    // Looked up again, because the frame just drawn may have moved the item or no longer have it.
    if (!(item = ui.find_named(name))) return false;
    ui.move_mouse(item->centre());
    ui.io().MouseDown[0] = true;
    ui.run_raw(draw);
    ui.io().MouseDown[0] = false;
    ui.run_raw(draw);
    return true;
}

// The fixture for the panel tests: the application over the fake source with its project open on
// the Tasks view, and a harness that draws it and records its items.
struct ListApp : SourceApp {
    Harness ui;

    ListApp() {
        app->views.open_project = kProjectId;
        app->views.project_view = ProjectView::Tasks;
    }
    // As the program's main area: a window that stays behind the windows it opens.
    void main_area() const {
        const ImGuiViewport* viewport = ImGui::GetMainViewport();
        // The window fills the work area, so the filter row, the bar and the first task rows are
        // all in view and can be clicked.
        ImGui::SetNextWindowPos(viewport->WorkPos);
        ImGui::SetNextWindowSize(viewport->WorkSize);
        ImGui::Begin("##main", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBringToFrontOnFocus);
        show_task_list(*app);
        ImGui::End();
        app->views.requests.apply(*app);  // as the frame does after the panels
    }
    void draw(int frames = 1) {
        ui.run_raw([&] { main_area(); }, frames);
    }
    // A click, then the frame that shows what it changed (requests apply after the rows are drawn).
    bool click(std::string_view name) {
        // The extra frame is drawn even if the item was not found, so the items recorded
        // afterwards always show the current state.
        const bool clicked = click_named(ui, name, [&] { main_area(); });
        draw();
        return clicked;
    }
    std::string text(std::string_view name) {
        const ProbeItem* item = ui.find_named(name);
        return item ? item->label : "<none>";
    }
    // The index is the place in the project, not in the list shown. A reference from here must not
    // be kept over an action that may add tasks.
    TaskState& at(std::size_t i) { return project().task_states[i]; }
};

// The upload of a task whose import may be running on Oracle waits for the user to confirm it.
TEST(TaskListPanel, UploadOfAnImportThatMayBeRunningAsksFirst) {
    ListApp l;
    l.project().task_states.push_back(TaskState{});
    TaskState& t = l.project().task_states.back();
    t.task_code = "T9";
    t.import_status = ImportStatus::unconfirmed("Connection timed out (120s)");
    // Draws the whole Tasks view with show_project_tasks, where main_area draws only the list; the
    // confirmation and its buttons are looked for here.
    const auto tasks_view = [&] {
        const ImGuiViewport* viewport = ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(viewport->WorkPos);
        ImGui::SetNextWindowSize(viewport->WorkSize);
        ImGui::Begin("##main", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBringToFrontOnFocus);
        ui::show_project_tasks(*l.app);
        ImGui::End();
        l.app->views.requests.apply(*l.app);  // as the frame does after the panels
    };
    app::TaskRowRequests requests;
    // The request is handed over directly, as a click on the row's upload button would leave it,
    // so this test does not depend on that button being enabled.
    requests.upload = "T9";
    app::apply_task_row_requests(*l.app, kProjectId, requests);
    // The upload is only noted, by project and task code, and no import job exists until the user
    // answers.
    ASSERT_EQ(l.app->views.upload_pending_confirmation, std::make_pair(kProjectId, std::string("T9")));
    EXPECT_TRUE(l.app->jobs.import_jobs.empty());

    l.ui.run_raw(tasks_view, 2);
    const ProbeItem* again = l.ui.find_named("confirm_upload");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->label, "Upload again");
    ASSERT_TRUE(click_named(l.ui, "cancel_upload", tasks_view));
    EXPECT_FALSE(l.app->views.upload_pending_confirmation.has_value());
    // Cancel drops the question but leaves the status Unconfirmed, so the next upload request has
    // to ask again, as it does below.
    EXPECT_EQ(l.project().task_states.back().import_status.kind, ImportStatus::Kind::Unconfirmed);

    app::apply_task_row_requests(*l.app, kProjectId, requests);
    l.ui.run_raw(tasks_view, 2);
    ASSERT_TRUE(click_named(l.ui, "confirm_upload", tasks_view));
    // The confirmed upload goes through the usual checks (here: no mapped data).
    EXPECT_FALSE(l.app->views.upload_pending_confirmation.has_value());
    ASSERT_TRUE(l.app->status_message.has_value());
}

TEST(TaskListPanel, EmptyProjectShowsOneLabelAndDropsTheCache) {
    ListApp l;
    // An empty cache put there by hand: drawing a project without tasks must drop it, or its rows
    // would outlive the tasks they point to.
    l.app->views.task_list.task_list_cache = std::make_shared<const TaskListCache>();
    l.draw();
    EXPECT_EQ(l.text("tasks.empty"), "No tasks loaded. Load offerings first from the Dashboard.");
    EXPECT_FALSE(l.app->views.task_list.task_list_cache);
    EXPECT_FALSE(l.ui.find_named("tasks.count"));
}

TEST(TaskListPanel, FiltersAndCounter) {
    ListApp l;
    l.project().task_states = {task("F1", "Ledger", "FIN"), task("S1", "Items", "SCM"), task("N1", "Misc")};
    l.draw();
    // The first number counts the tasks listed, the second all tasks of the project, whatever the
    // filters.
    EXPECT_EQ(l.text("tasks.count"), "3/3");
    ASSERT_TRUE(l.ui.find_named("task F1 open"));

    // The module buttons are recorded under the module's code, and the filter holds that code too,
    // not the label shown.
    ASSERT_TRUE(l.click("tasks.module SCM"));
    EXPECT_EQ(l.app->views.task_list.task_module_filter, "SCM");
    EXPECT_EQ(l.text("tasks.count"), "1/3");
    EXPECT_FALSE(l.ui.find_named("task F1 open"));
    ASSERT_TRUE(l.click("tasks.module_all"));
    EXPECT_FALSE(l.app->views.task_list.task_module_filter);

    // The switch belongs to the project and not to the view, so it has to mark the settings as
    // changed.
    ASSERT_TRUE(l.click("tasks.show_hidden"));
    EXPECT_TRUE(l.project().show_hidden_tasks);
    EXPECT_TRUE(l.app->settings_dirty);

    // Two spaces filter by name but cannot be searched on Oracle.
    l.app->views.task_list.task_name_filter = "  ";
    l.draw();
    EXPECT_EQ(l.text("tasks.count"), "0/3");
    // The click is sent, but no search may start: text of spaces alone is no search term, though
    // it is a valid filter.
    ASSERT_TRUE(l.click("tasks.oracle_search"));
    EXPECT_FALSE(l.app->jobs.oracle_search_slot);
    ASSERT_TRUE(l.click("tasks.filter_clear"));
    EXPECT_EQ(l.app->views.task_list.task_name_filter, "");
    EXPECT_EQ(l.text("tasks.count"), "3/3");
}

TEST(TaskListPanel, RowButtons) {
    ListApp l;
    l.project().task_states = {task("T1", "One", "FIN"), task("T2", "Two", "FIN"), task("T3", "Three", "SCM")};
    l.at(0).has_transcoded_data = true;
    // Leftovers of an editor that was open on another task. They stay until the last step, where
    // opening T3 has to clear them.
    l.app->views.editor.selected_bo = "BO";
    l.app->views.editor.loaded_bo_key = std::make_pair(std::string("T9"), std::string("BO"));
    l.draw();

    ASSERT_TRUE(l.click("task T1 select"));
    EXPECT_TRUE(l.at(0).selected);
    // The marks are kept as a set of task codes in the project, and the same button adds and
    // removes its own.
    ASSERT_TRUE(l.click("task T1 in_doc"));
    EXPECT_TRUE(l.project().setup_doc_tasks.contains("T1"));
    ASSERT_TRUE(l.click("task T1 in_doc"));
    EXPECT_TRUE(l.project().setup_doc_tasks.empty());

    // Upload needs mapped data and a destination.
    ASSERT_TRUE(l.click("task T1 upload"));
    // T1 has mapped data but the project has no destination, so the button does nothing and not
    // even a message appears.
    EXPECT_EQ(l.at(0).import_status.kind, ImportStatus::Kind::NotExported);
    EXPECT_FALSE(l.app->status_message);

    // Hide: the row stays out of the list until Show hidden; then it has no download button and restores.
    ASSERT_TRUE(l.click("task T2 hide"));
    EXPECT_TRUE(l.at(1).hidden);
    // A hidden task leaves the first number but still counts in the total.
    EXPECT_EQ(l.text("tasks.count"), "2/3");
    l.project().show_hidden_tasks = true;
    l.draw();
    EXPECT_FALSE(l.ui.find_named("task T2 download"));
    EXPECT_TRUE(l.ui.find_named("task T1 download"));
    ASSERT_TRUE(l.click("task T2 restore"));
    EXPECT_FALSE(l.at(1).hidden);

    // Download: the load of one task starts.
    ASSERT_TRUE(l.click("task T3 download"));
    EXPECT_EQ(l.at(2).load_status.kind, LoadStatus::Kind::Loading);
    ASSERT_TRUE(l.app->jobs.load_job);
    // Stopped here, so that no running load gets in the way of the later steps.
    app::stop_data_load(*l.app, kProjectId);

    // The module group's × hides every task of the module, listed or not.
    l.app->views.task_list.task_name_filter = "one";
    l.draw();
    // The filter "one" lists only T1, yet T2 of the same module is hidden too: the button goes by
    // the module and not by the rows under the header. That is why the message counts 2.
    ASSERT_TRUE(l.click("group FIN hide"));
    EXPECT_TRUE(l.at(0).hidden && l.at(1).hidden);
    EXPECT_FALSE(l.at(2).hidden);
    EXPECT_EQ(l.app->status_message->text, "Hidden 2 tasks \u2014 FIN");

    // Open: the editor starts over on this task.
    l.app->views.task_list.task_name_filter.clear();
    l.draw();
    ASSERT_TRUE(l.click("task T3 open"));
    EXPECT_EQ(l.app->views.open_task, "T3");
    EXPECT_FALSE(l.app->views.editor.selected_bo);
    EXPECT_FALSE(l.app->views.editor.loaded_bo_key);
}

TEST(TaskListPanel, ImportResultButtonOpensTheImportLog) {
    ListApp l;
    l.project().task_states = {task("T1", "Ledger"), task("T2", "Calendars"), task("T3", "Never uploaded")};
    // Three states of the result button: T1 was imported and has a log, T2 failed before any log
    // was written, and T3 was never uploaded and so gets no button.
    l.at(0).import_status = ImportStatus::imported();
    l.at(0).import_log_severity = 1;
    l.at(1).import_status = ImportStatus::failed("rejected");
    l.project().export_folder = l.data_folder().string();
    // The log is looked for in the export folder, under a folder named by the task code, so the
    // file has to stand exactly there.
    std::filesystem::create_directories(l.data_folder() / "T1");
    std::ofstream(l.data_folder() / "T1" / "import_log.txt") << "Business object: Ledgers. Status: SUCCESS\n";
    l.draw();
    EXPECT_FALSE(l.ui.find_named("task T3 import_result"));

    // The folder is read by a job; the frame that collects it answers.
    ASSERT_TRUE(l.click("task T2 import_result"));
    // The click only starts the job; without waiting for it there would be neither a dialog nor a
    // message to check.
    ASSERT_TRUE(testing::finish_file_jobs(*l.app));
    EXPECT_FALSE(l.app->views.import_log_dialog);
    EXPECT_EQ(l.app->status_message->text, "No import log yet \u2014 run an import (\u2B06) for this task first");

    ASSERT_TRUE(l.click("task T1 import_result"));
    ASSERT_TRUE(testing::finish_file_jobs(*l.app));
    ASSERT_TRUE(l.app->views.import_log_dialog);
    EXPECT_EQ(l.app->views.import_log_dialog->task_code, "T1");
    EXPECT_EQ(l.app->views.import_log_dialog->task_name, "Ledger");
    EXPECT_EQ(l.app->views.import_log_dialog->log_path, l.data_folder() / "T1" / "import_log.txt");
}

TEST(TaskListPanel, ARowOfAModulelessGroupHidesNothing) {
    ListApp l;
    // T1 is needed for its module: a list in which no task has one gets no headers, and there
    // would be no group button to click.
    l.project().task_states = {task("T1", "One", "FIN"), task("T2", "Two")};
    l.draw();
    // Two spaces, because the module code between the words is empty for this group. The button
    // exists and takes the click, but must not hide the tasks that lack a module.
    ASSERT_TRUE(l.click("group  hide"));
    EXPECT_FALSE(l.at(0).hidden || l.at(1).hidden);
}

TEST(TaskListPanel, OnlyRowsInViewAreDrawn) {
    ListApp l;
    for (int i = 0; i < 2000; ++i)
        l.project().task_states.push_back(task("T" + std::to_string(i), "Task " + std::to_string(i)));
    l.draw(2);
    EXPECT_EQ(l.text("tasks.count"), "2000/2000");
    std::size_t rows = 0;
    // Each drawn row records one item whose name ends in " open", so their number is the number of
    // rows drawn.
    for (const ProbeItem& item : l.ui.items()) rows += item.name.ends_with(" open");
    // Loose bounds, as the exact number depends on the row height and the window size. They only
    // have to show that a screenful was drawn and not all 2000.
    EXPECT_GT(rows, 5u);
    EXPECT_LT(rows, 40u);
}

TEST(TaskListBulk, SelectionHideShowAndSetupDocCounts) {
    ListApp l;
    l.project().task_states = {task("T1", "a", "FIN"), task("T2", "b", "FIN"), task("T3", "c", "FIN"),
                               task("X1", "other", "SCM")};
    l.at(3).selected = true;  // filtered out below: keeps its flag
    l.app->views.task_list.task_module_filter = "FIN";
    l.draw();
    EXPECT_EQ(l.ui.find_named("tasks.hide")->label, "\xef\x87\xb8 Hide");

    // The same button ticks and unticks: it ticks the listed tasks unless all of them are ticked
    // already, in which case it clears them. X1 is not listed and is left alone both times.
    ASSERT_TRUE(l.click("tasks.all"));
    EXPECT_TRUE(l.at(0).selected && l.at(1).selected && l.at(2).selected);
    ASSERT_TRUE(l.click("tasks.all"));
    EXPECT_FALSE(l.at(0).selected || l.at(1).selected || l.at(2).selected);
    EXPECT_TRUE(l.at(3).selected);

    // Hide with three selected of which one was hidden before: all three count.
    l.project().show_hidden_tasks = true;
    l.at(0).selected = l.at(1).selected = l.at(2).selected = true;
    l.at(2).hidden = true;
    l.draw();
    ASSERT_TRUE(l.click("tasks.hide"));
    // The message counts the selected tasks in the list, not those whose flag changed, and leaves
    // out X1, which is selected but filtered out.
    EXPECT_EQ(l.app->status_message->text, "Hidden 3 tasks");
    EXPECT_TRUE(l.at(0).hidden && l.at(1).hidden && l.at(2).hidden);
    EXPECT_FALSE(l.at(3).hidden);
    // All three are hidden now and T2 is no longer selected, so Show acts on T1 and T3 and leaves
    // T2 hidden.
    l.at(1).selected = false;
    l.draw();
    ASSERT_TRUE(l.click("tasks.show"));
    EXPECT_EQ(l.app->status_message->text, "Shown 2 tasks");
    EXPECT_TRUE(l.at(1).hidden);
    EXPECT_FALSE(l.at(0).hidden || l.at(2).hidden);

    // Add to the setup document: only codes new to it are counted.
    l.project().setup_doc_tasks = {"T1"};
    l.draw();
    ASSERT_TRUE(l.click("tasks.add_to_doc"));
    EXPECT_EQ(l.app->status_message->text, "Added 1 task to the setup document");
    // T1 was marked before, T2 is not selected and X1 is selected but not listed, so T3 is the
    // only new code.
    EXPECT_EQ(l.project().setup_doc_tasks, (std::unordered_set<std::string>{"T1", "T3"}));
    EXPECT_EQ(l.ui.find_named("tasks.generate_doc")->label, "\xef\x81\xbb Generate setup doc (2)");

    // Nothing selected: Hide, Show and Add do nothing.
    for (TaskState& t : l.project().task_states) t.selected = false;
    // Cleared first, so that a message found afterwards could only come from one of the three
    // clicks.
    l.app->status_message.reset();
    l.draw();
    for (const char* name : {"tasks.hide", "tasks.show", "tasks.add_to_doc"}) ASSERT_TRUE(l.click(name));
    EXPECT_FALSE(l.app->status_message);
}

TEST(TaskListBulk, NoTaskListedStillMarksTheSettings) {
    ListApp l;
    l.project().task_states = {task("T1", "a")};
    l.app->views.task_list.task_name_filter = "nothing";
    l.draw();
    EXPECT_EQ(l.text("tasks.count"), "0/1");
    ASSERT_TRUE(l.click("tasks.all"));
    // The settings are marked even though no tick changed: the button does not look at whether the
    // list is empty.
    EXPECT_TRUE(l.app->settings_dirty);
    EXPECT_FALSE(l.at(0).selected);
}

TEST(TaskListBulk, LoadMissingReloadAllStopAndRescan) {
    ListApp l;
    l.project().task_states = {task("T1", "a"), task("T2", "b"), task("T3", "c"), task("T4", "d"),
                               task("H1", "hidden")};
    l.at(1).load_status = LoadStatus::loaded();
    l.at(2).load_status = LoadStatus::failed("boom");
    // This Loading status is set by hand and no load runs, so the Stop button must be absent: it
    // goes by the running load and not by the statuses.
    l.at(3).load_status = LoadStatus::loading();
    l.at(4).hidden = true;  // not listed
    l.draw();
    // T1 was never loaded and T3 failed, which makes 2. T2 is loaded, T4 is loading and H1 is not
    // listed; Reload all counts the four listed tasks whatever their status.
    EXPECT_EQ(l.ui.find_named("tasks.load_missing")->label, "\u2B07 Load missing (2)");
    EXPECT_EQ(l.ui.find_named("tasks.reload_all")->label, "\u21BB Reload all (4)");
    EXPECT_FALSE(l.ui.find_named("tasks.stop"));

    ASSERT_TRUE(l.click("tasks.load_missing"));
    EXPECT_EQ(l.at(0).load_status.kind, LoadStatus::Kind::Loading);
    EXPECT_EQ(l.at(1).load_status.kind, LoadStatus::Kind::Loaded);
    EXPECT_EQ(l.at(2).load_status.kind, LoadStatus::Kind::Loading);
    EXPECT_EQ(l.at(4).load_status.kind, LoadStatus::Kind::NotLoaded);
    EXPECT_TRUE(l.project().data_load_in_progress);

    // While it runs, the load buttons are off and Stop is there.
    l.app->status_message.reset();
    // The click goes to a button that is off: the call still returns true, and the missing message
    // shows that nothing was done.
    ASSERT_TRUE(l.click("tasks.reload_all"));
    EXPECT_FALSE(l.app->status_message);
    ASSERT_TRUE(l.click("tasks.stop"));
    EXPECT_EQ(l.app->status_message->text, "Data load stopped");
    EXPECT_FALSE(l.app->jobs.load_job);
    EXPECT_EQ(l.at(0).load_status.kind, LoadStatus::Kind::NotLoaded);
    EXPECT_FALSE(l.ui.find_named("tasks.stop"));

    ASSERT_TRUE(l.click("tasks.reload_all"));
    // Reload all also takes T2, which was loaded, and T4, unlike Load missing.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(l.at(i).load_status.kind, LoadStatus::Kind::Loading) << i;
    app::stop_data_load(*l.app, kProjectId);

    // Rescan needs a data folder and a loaded task; the running rescan turns the button off.
    l.project().export_folder = l.data_folder().string();
    std::filesystem::create_directories(l.data_folder());
    // The reload above took T2 out of Loaded, so it is set again to give the rescan a task to look
    // at.
    l.at(1).load_status = LoadStatus::loaded();
    l.draw();
    ASSERT_TRUE(l.click("tasks.rescan"));
    EXPECT_TRUE(l.app->jobs.rescan_progress);
}

TEST(TaskListBulk, GenerateSetupDocAsksForTheTarget) {
    ListApp l;
    l.project().name = "Q3 rollout";
    l.project().task_states = {task("T1", "a")};
    l.draw();
    ASSERT_TRUE(l.click("tasks.generate_doc"));
    EXPECT_EQ(l.app->status_message->kind, StatusKind::Warning);
    EXPECT_EQ(l.app->status_message->text,
              "No tasks marked 'In doc' \u2014 use the \uF08D column or 'Add selected to setup doc' first");
    EXPECT_TRUE(l.desktop->save_requests.empty());

    // T2 is not a task of this project. A mark is only a code, so the set may hold codes without a
    // task.
    l.project().setup_doc_tasks = {"T2", "T1"};
    // The fake dialog gives these answers in turn: the first, nullopt, stands for a cancelled
    // dialog and the second for a chosen file.
    l.desktop->answers = {std::nullopt, std::filesystem::path("/tmp/out.xlsx")};
    l.draw();
    ASSERT_TRUE(l.click("tasks.generate_doc"));  // cancelled
    EXPECT_FALSE(l.app->jobs.setup_doc_export_slot);
    ASSERT_TRUE(l.click("tasks.generate_doc"));
    // Both clicks asked for a target, so a cancelled dialog is not remembered and the user can try
    // again at once.
    ASSERT_EQ(l.desktop->save_requests.size(), 2u);
    const auto& asked = l.desktop->save_requests[1];
    EXPECT_EQ(asked.title, "Generate setup document");
    EXPECT_EQ(asked.proposed_name, "Q3 rollout.xlsx");
    EXPECT_EQ(asked.filter.name, "Excel");
    EXPECT_EQ(asked.filter.extensions, std::vector<std::string>{"xlsx"});
    // The export of the marked tasks starts for this project.
    ASSERT_TRUE(l.app->jobs.setup_doc_export_slot);
    EXPECT_EQ(l.app->jobs.setup_doc_export_slot->project_id, kProjectId);
}

// ---- Full-message file ---------------------------------------------------------------------------

struct RuntimeDir {
    // The destructor's body runs before its members are destroyed, so the variable is put back
    // before this folder object goes.
    testing::TempFolder dir;
    // Empty when the variable was not set at all, which has to be told apart from a value: the
    // destructor then removes it instead of setting it.
    std::optional<std::string> old;
    RuntimeDir() {
        // Copied into a string at once, since the pointer from getenv may not outlive the setenv
        // that follows.
        if (const char* v = std::getenv("XDG_RUNTIME_DIR")) old = v;
        ::setenv("XDG_RUNTIME_DIR", dir.path.c_str(), 1);
    }
    // The environment belongs to the whole process, so without this the tests that run later would
    // look for a folder that is gone.
    ~RuntimeDir() {
        if (old)
            ::setenv("XDG_RUNTIME_DIR", old->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
};

// A file that cannot be opened reads as an empty string, so a comparison with the expected text
// fails instead of throwing.
std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// lstat does not follow links: for a link this would give the mode of the link itself and not of
// what it points to.
unsigned mode_of(const std::filesystem::path& p) {
    // Zeroed, so a path that does not exist gives mode 0, which cannot pass for 0700 or 0600.
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 0777;
}

TEST(FullMessage, WrittenInAPrivateFolderUnderAUniqueNameAndOpened) {
    // The slash and the space become underscores, so a task code cannot name a folder of its own.
    // Letters outside ASCII are kept, as the next line shows.
    EXPECT_EQ(app::full_message_file_name("GL/FIN 01"), "erp_task_GL_FIN_01.log");
    EXPECT_EQ(app::full_message_file_name("Ré-1"), "erp_task_Ré_1.log");

    // Must be set up before the click, since that is when the folder is looked up.
    RuntimeDir runtime;
    ListApp l;
    l.project().task_states = {task("GL/FIN 01", "Ledger")};
    l.at(0).import_status = ImportStatus::failed("upload rejected: line 3");
    l.at(0).load_status = LoadStatus::failed("download broke");
    l.draw();
    EXPECT_EQ(l.text("task GL/FIN 01 upload_status"), "\u2717 upload failed");
    ASSERT_TRUE(l.click("task GL/FIN 01 message"));
    ASSERT_EQ(l.desktop->opened.size(), 1u);
    const std::filesystem::path file = l.desktop->opened[0];
    EXPECT_EQ(file.parent_path(), runtime.dir.path / "tolvane");
    // The name ends in an underscore here where full_message_file_name has ".log": a unique part
    // is put between the two.
    EXPECT_TRUE(file.filename().string().starts_with("erp_task_GL_FIN_01_")) << file;
    EXPECT_EQ(file.extension(), ".log");
    EXPECT_EQ(read(file), "upload rejected: line 3");  // the upload error wins
    EXPECT_EQ(mode_of(file.parent_path()), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);

    // A second click writes a second file: nothing is reused by name.
    ASSERT_TRUE(l.click("task GL/FIN 01 message"));
    ASSERT_EQ(l.desktop->opened.size(), 2u);
    EXPECT_NE(l.desktop->opened[1], file);
}

TEST(FullMessage, NeverWrittenThroughALinkOrIntoAFolderOthersCanReach) {
    RuntimeDir runtime;
    testing::TempFolder elsewhere;
    // The folder's name is taken by a link to a folder elsewhere. Nothing may be written, and the
    // other folder must stay empty.
    std::filesystem::create_directory_symlink(elsewhere.path, runtime.dir.path / "tolvane");
    EXPECT_FALSE(app::write_full_message_file("T1", "secret"));
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path));

    // Our own folder left open to others is closed before use.
    std::filesystem::remove(runtime.dir.path / "tolvane");
    // The mode is set by a separate chmod, because the umask would take bits away from a mode
    // given at creation.
    std::filesystem::create_directory(runtime.dir.path / "tolvane");
    ::chmod((runtime.dir.path / "tolvane").c_str(), 0777);
    auto written = app::write_full_message_file("T1", "text");
    ASSERT_TRUE(written);
    EXPECT_EQ(mode_of(runtime.dir.path / "tolvane"), 0700u);

    // Without a runtime folder: the user's cache folder.
    ::unsetenv("XDG_RUNTIME_DIR");
    testing::TempFolder cache;
    ::setenv("XDG_CACHE_HOME", cache.path.c_str(), 1);
    // The variable is unset right after this call and before the assertion, so a failure that
    // leaves the test early does not leave it behind for other tests.
    written = app::write_full_message_file("T1", "text");
    ::unsetenv("XDG_CACHE_HOME");
    ASSERT_TRUE(written);
    EXPECT_EQ(written->parent_path(), cache.path / "tolvane" / "messages");
    EXPECT_EQ(mode_of(written->parent_path()), 0700u);
}

// ---- Oracle task search ----------------------------------------------------------------------------

TEST(OracleSearchWindow, FindsAddsAndLoadsTasks) {
    ListApp l;
    l.oracle.add_task({"GL_SETUP", "GL setup"});
    l.oracle.add_task({"GL_OPTS", "GL options"});
    l.project().task_states = {task("GL_OPTS", "GL options")};
    // The text of the name filter is also what the Oracle search looks for.
    l.app->views.task_list.task_name_filter = "GL";
    l.draw();
    ASSERT_TRUE(l.click("tasks.oracle_search"));
    // The search runs in the background and a frame collects its result, so each turn of the wait
    // has to draw one.
    ASSERT_TRUE(l.pump([&] {
        l.draw();
        return l.app->views.oracle_search_results.has_value();
    }));
    l.draw();
    EXPECT_FALSE(l.app->jobs.oracle_search_slot);
    EXPECT_EQ(l.text("search.name GL_SETUP"), "GL setup");
    EXPECT_EQ(l.text("search.in_list GL_OPTS"), "\u2714 in list");
    // A task the project already has shows a mark in place of the Add button.
    EXPECT_FALSE(l.ui.find_named("search.add GL_OPTS"));

    ASSERT_TRUE(l.click("search.add GL_SETUP"));
    ASSERT_EQ(l.project().task_states.size(), 2u);
    EXPECT_EQ(l.at(1).task_code, "GL_SETUP");
    EXPECT_EQ(l.at(1).task_name, "GL setup");
    // Adding a found task also starts its download, so it does not stay in the list without data.
    EXPECT_EQ(l.at(1).load_status.kind, LoadStatus::Kind::Loading);
    EXPECT_TRUE(l.app->settings_dirty);
    EXPECT_EQ(l.text("search.in_list GL_SETUP"), "\u2714 in list");
    EXPECT_EQ(l.text("tasks.count"), "2/2");
    app::stop_data_load(*l.app, kProjectId);

    // Adding a code the project has: no second task, its download starts.
    app::add_found_task(*l.app, kProjectId, "GL_OPTS", "GL options");
    EXPECT_EQ(l.project().task_states.size(), 2u);
    EXPECT_EQ(l.at(0).load_status.kind, LoadStatus::Kind::Loading);
    app::stop_data_load(*l.app, kProjectId);

    // A failed search keeps the window's list and says why.
    l.oracle.script({"GET", "setupTasks", 500, R"({"title":"down"})"});
    ASSERT_TRUE(l.click("tasks.oracle_search"));
    // Waits for the search slot to empty and not for results as above: the results of the first
    // search are still there and would end the wait at once.
    ASSERT_TRUE(l.pump([&] {
        l.draw();
        return !l.app->jobs.oracle_search_slot;
    }));
    EXPECT_EQ(l.app->status_message->kind, StatusKind::Error);
    EXPECT_TRUE(l.app->status_message->text.starts_with("Oracle search failed: ")) << l.app->status_message->text;
    ASSERT_TRUE(l.app->views.oracle_search_results);
    EXPECT_EQ(l.app->views.oracle_search_results->size(), 2u);

    ASSERT_TRUE(l.click("search.close"));
    EXPECT_FALSE(l.app->views.oracle_search_results);
}

TEST(OracleSearchWindow, NoResultShowsTheLabelAndClose) {
    ListApp l;
    l.project().task_states = {task("T1", "a")};
    // Results that are present but empty open the window with its label; no results object at all
    // means the window is closed.
    l.app->views.oracle_search_results.emplace();
    l.draw(2);
    EXPECT_EQ(l.text("search.no_results"), "No task found on the source environment.");
    ASSERT_TRUE(l.ui.find_named("search.close"));
}

// Results that come in after the window first showed none: the window grows with them and Close
// stays inside it, on the screen.
TEST(OracleSearchWindow, GrowsWithItsResultsAndCloseStaysInside) {
    ListApp l;
    l.project().task_states = {task("T1", "a")};
    l.app->views.oracle_search_results.emplace();
    // The window is first laid out with the short label alone, and keeping that size is what would
    // cut off the Close button once there are twelve rows.
    l.draw(3);
    std::vector<tasks::orchestrator::TaskSearchHit> hits;
    for (int i = 0; i < 12; ++i)
        hits.push_back({"GL_" + std::to_string(i), "General ledger task " + std::to_string(i)});
    l.app->views.oracle_search_results = hits;
    l.draw(3);
    // ImGui takes only the part from "###" on for a window's identity, so it is found whatever
    // title is shown before it.
    const ImGuiWindow* window = ImGui::FindWindowByName("###oracle_task_search");
    ASSERT_NE(window, nullptr);
    const ProbeItem* close = l.ui.find_named("search.close");
    ASSERT_NE(close, nullptr);
    EXPECT_GE(close->y, window->Pos.y);
    // Both edges are compared in screen coordinates: the lower edge of the button must not pass
    // that of the window, nor the window that of the work area.
    EXPECT_LE(close->y + close->h, window->Pos.y + window->Size.y) << "Close is cut off below the window";
    EXPECT_LE(window->Pos.y + window->Size.y, ImGui::GetMainViewport()->WorkSize.y);
    EXPECT_GE(window->Pos.y, 0.0f);
}

// Opening a task closes the search window: it does not come back over the list afterwards.
TEST(OracleSearchWindow, OpeningATaskClosesIt) {
    ListApp l;
    l.project().task_states = {task("T1", "a")};
    l.app->views.oracle_search_results = std::vector<tasks::orchestrator::TaskSearchHit>{{"GL_X", "GL x"}};
    l.draw(2);
    ASSERT_TRUE(l.ui.find_named("search.close"));
    app::open_task_in_editor(*l.app, "T1");
    // With open_task empty the list is drawn again, and results that were still kept would bring
    // the window back over it.
    l.app->views.open_task.reset();  // the editor closed again
    l.draw(2);
    EXPECT_FALSE(l.ui.find_named("search.close"));
}

}  // namespace
}  // namespace tolvane::ui
