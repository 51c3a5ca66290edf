// The setup-document actions over App: Generate (warning, dialog, export job, its outcome, one
// export at a time), Load (dialog, import job, the new project in a folder of its own, bad
// documents creating nothing), and the colours taken from the settings.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <utility>
#include <fstream>
#include <thread>

#include "app/poll_jobs.h"
#include "app/setup_docs/setup_doc_actions.h"
#include "project/setup_doc/export.h"
#include "support/setup_doc_project.h"
#include "support/world.h"

namespace tolvane::app {
namespace {

using testing::AppFixture;
using testing::FakeDesktop;

// Gives a test an app that already holds one project, with id 3 and its data under the fixture's
// folder. The counter stands at 4, so a loaded project is expected to take 4 and move it to 5,
// while a failed load must leave both the single project and the 4 untouched.
struct SetupDocWorld : testing::World {
    explicit SetupDocWorld(AppSettings settings = {}) {
        app = make_app(std::move(settings));
        app->projects.push_back(testing::q3_rollout_project(3, fx.dir.path / "data"));
        app->project_id_counter = 4;
    }
};

TEST(SetupDocActionsTest, GenerateWarnsWithoutMarkedTasks) {
    SetupDocWorld world;
    generate_setup_doc_action(*world.app, 3);
    ASSERT_TRUE(world.app->status_message.has_value());
    EXPECT_EQ(world.app->status_message->kind, StatusKind::Warning);
    EXPECT_EQ(world.app->status_message->text, world.app->i18n.t("setup_doc.no_selection"));
    // No save dialog was asked for, so the check for marked tasks comes before the question for a
    // file.
    EXPECT_TRUE(world.desktop->save_requests.empty());
    // An unknown project counts as nothing marked.
    generate_setup_doc_action(*world.app, 99);
    EXPECT_EQ(world.app->status_message->kind, StatusKind::Warning);
    EXPECT_FALSE(world.app->jobs.setup_doc_export_slot.has_value());
}

TEST(SetupDocActionsTest, GenerateAsksForTheFileAndWritesIt) {
    SetupDocWorld world;
    // GONE is marked beside TASK_A, and the export must still end in success.
    world.app->projects[0].setup_doc_tasks = {"TASK_A", "GONE"};
    world.app->jobs.setup_doc_client = "Client";

    world.desktop->answers.push_back(std::nullopt);  // cancelled: nothing starts
    generate_setup_doc_action(*world.app, 3);
    ASSERT_EQ(world.desktop->save_requests.size(), 1u);
    // The reference is read before the next Generate adds a request to the same list, which could
    // move its elements.
    const auto& request = world.desktop->save_requests[0];
    EXPECT_EQ(request.title, "Generate setup document");
    // The proposal is the project's name with the extension added; the space is kept here, unlike
    // in the folder name made by a load.
    EXPECT_EQ(request.proposed_name, "Q3 rollout.xlsx");
    EXPECT_EQ(request.filter.name, "Excel");
    EXPECT_EQ(request.filter.extensions, (std::vector<std::string>{"xlsx"}));
    EXPECT_FALSE(world.app->jobs.setup_doc_export_slot.has_value());

    const auto target = world.fx.dir.path / "out.xlsx";
    world.desktop->answers.push_back(target);
    generate_setup_doc_action(*world.app, 3);
    // The slot is taken inside the action, before any poll, so the refusal that follows does not
    // depend on how fast the job writes.
    ASSERT_TRUE(world.app->jobs.setup_doc_export_slot.has_value());
    EXPECT_EQ(world.app->jobs.setup_doc_export_slot->project_id, 3u);
    // A second export is refused while the first is followed (DECISIONS: never two at once).
    start_setup_doc_export(*world.app, 3, world.fx.dir.path / "other.xlsx", {"TASK_A"});
    // The second export was started directly, past the dialog, so the rule of one at a time is
    // kept by the start function itself and not just by the button.
    EXPECT_EQ(world.app->status_message->text, world.app->i18n.t("setup_doc.export_running"));

    ASSERT_TRUE(world.collect_until([&] { return !world.app->jobs.setup_doc_export_slot; }));
    EXPECT_EQ(world.app->status_message->kind, StatusKind::Success);
    EXPECT_EQ(world.app->status_message->text, "Setup document exported to " + target.string());
    EXPECT_TRUE(std::filesystem::exists(target));
    // The refused export is dropped and not queued: its file is still missing after the first has
    // been collected.
    EXPECT_FALSE(std::filesystem::exists(world.fx.dir.path / "other.xlsx"));
    // With the slot empty there is no progress to show, and the answer is nullopt.
    EXPECT_FALSE(setup_doc_export_progress(*world.app).has_value());
}

TEST(SetupDocActionsTest, ExportFailureAndUnknownProject) {
    SetupDocWorld world;
    // An unknown project is refused at once, with the error already set and no job to collect.
    start_setup_doc_export(*world.app, 42, world.fx.dir.path / "x.xlsx", {});
    EXPECT_EQ(world.app->status_message->text, "Project not found");
    EXPECT_EQ(world.app->status_message->kind, StatusKind::Error);
    EXPECT_FALSE(world.app->jobs.setup_doc_export_slot.has_value());

    // The parent folders do not exist, so this export starts normally and fails while saving. The
    // error therefore comes through collection, in contrast to the unknown project above.
    start_setup_doc_export(*world.app, 3, world.fx.dir.path / "no" / "such" / "x.xlsx", {"TASK_A"});
    // A job that fails quickly is still followed until a poll collects it, so progress is present
    // here.
    ASSERT_TRUE(setup_doc_export_progress(*world.app).has_value());
    ASSERT_TRUE(world.collect_until([&] { return !world.app->jobs.setup_doc_export_slot; }));
    EXPECT_EQ(world.app->status_message->kind, StatusKind::Error);
    // Just the fixed beginning is compared; what follows is the detail of the failed save.
    EXPECT_TRUE(
        world.app->status_message->text.starts_with("Setup document export failed: Failed to save setup document: "))
        << world.app->status_message->text;
}

TEST(SetupDocActionsTest, ColoursFromTheSettings) {
    AppSettings settings;
    // Outer spaces and the hash are stripped and hex digits may be lower case, so this reads as
    // 0x1F3864.
    settings.setup_doc_color_primary = "  #1f3864 ";
    settings.setup_doc_color_secondary = "red";
    // More than one leading hash is stripped as well, giving 0x123456 and not the default.
    settings.setup_doc_color_header = "##123456";
    SetupDocWorld world(settings);
    const auto colours = setup_doc_colors(*world.app);
    EXPECT_EQ(colours.primary, 0x1F3864u);
    EXPECT_EQ(colours.secondary, 0x2E5395u);  // not a colour: the default
    EXPECT_EQ(colours.header, 0x123456u);
}

TEST(SetupDocActionsTest, LoadMakesANewProjectInAFolderOfItsOwn) {
    SetupDocWorld world;
    // A document of the world's project, written directly.
    const auto doc = world.fx.dir.path / "doc.xlsx";
    setup_doc::SetupDocProgress progress;
    // The export is called directly on the test's thread, so the workbook is complete on disk
    // before the load asks for it.
    ASSERT_TRUE(setup_doc::export_setup_doc(world.app->projects[0], "", std::nullopt, doc,
                                            std::vector<std::string>{"TASK_A"}, {}, progress)
                    .has_value());
    // The folder the name gives already holds another project's data.
    const auto root = world.fx.csv_exports;
    std::filesystem::create_directories(root / "Q3_rollout");
    // The name "Q3 rollout" gives the folder Q3_rollout. Since that one exists and belongs to the
    // first project, the load must move on to Q3_rollout_2; sharing it would mix two projects'
    // data.
    world.app->projects[0].export_folder = (root / "Q3_rollout").string();

    world.desktop->answers.push_back(doc);
    load_setup_doc_action(*world.app, root);
    ASSERT_EQ(world.desktop->open_requests.size(), 1u);
    EXPECT_EQ(world.desktop->open_requests[0].title, "Load from setup document");
    ASSERT_TRUE(world.collect_until([&] { return !world.app->jobs.setup_doc_import_slot; }));
    ASSERT_EQ(world.app->projects.size(), 2u) << world.app->status_message->text;
    // The loaded project is appended, so it sits at index 1 after the world's own.
    const Project& loaded = world.app->projects[1];
    EXPECT_EQ(loaded.id, 4u);
    EXPECT_EQ(world.app->project_id_counter, 5u);
    EXPECT_EQ(loaded.name, "Q3 rollout");
    EXPECT_EQ(loaded.export_folder, std::optional((root / "Q3_rollout_2").string()));
    // Neither connection is set on a loaded project.
    EXPECT_FALSE(loaded.source_connection_id || loaded.dest_connection_id);
    EXPECT_TRUE(loaded.is_setup_doc);
    EXPECT_TRUE(world.app->settings_dirty);
    EXPECT_EQ(world.app->status_message->text, "Project 'Q3 rollout' loaded from setup document");
    EXPECT_EQ(world.app->status_message->kind, StatusKind::Success);
    // Loading adds the project without opening it, so the user's view does not change.
    EXPECT_FALSE(world.app->views.open_project.has_value());
    ASSERT_EQ(loaded.task_states.size(), 1u);
    // The rows went out into the workbook and must come back as the same text, in the same order.
    EXPECT_EQ(loaded.task_states[0].business_objects[0].csv_rows->to_vectors(),
              (std::vector<std::vector<std::string>>{{"1", "new"}, {"2", "added"}}));
}

TEST(SetupDocActionsTest, ABadDocumentCreatesNoProject) {
    SetupDocWorld world;
    const auto root = world.fx.csv_exports;
    const auto bad = world.fx.dir.path / "bad.xlsx";
    // The temporary stream closes here, so the import finds a complete file that merely is not a
    // workbook.
    std::ofstream(bad) << "not a workbook";
    start_setup_doc_import(*world.app, bad, root);
    ASSERT_TRUE(world.collect_until([&] { return !world.app->jobs.setup_doc_import_slot; }));
    EXPECT_EQ(world.app->projects.size(), 1u);
    // An id is taken from the counter when a project is really added, so a failed load uses none
    // up.
    EXPECT_EQ(world.app->project_id_counter, 4u);
    EXPECT_EQ(world.app->status_message->kind, StatusKind::Error);
    EXPECT_TRUE(world.app->status_message->text.starts_with("Failed to load setup document: Failed to open Excel: "))
        << world.app->status_message->text;
    // The export root may be missing, or present but empty. Testing exists first keeps is_empty
    // from being called on a missing path, where it would throw.
    EXPECT_FALSE(std::filesystem::exists(root) && !std::filesystem::is_empty(root));

    // A workbook without task sheets.
    const auto empty = world.fx.dir.path / "empty.xlsx";
    setup_doc::SetupDocProgress progress;
    // An empty task list still makes a workbook that opens, so this load gets past the step that
    // stopped the first one and fails on the content instead.
    ASSERT_TRUE(setup_doc::export_setup_doc(world.app->projects[0], "", std::nullopt, empty, std::vector<std::string>{},
                                            {}, progress)
                    .has_value());
    start_setup_doc_import(*world.app, empty, root);
    ASSERT_TRUE(world.collect_until([&] { return !world.app->jobs.setup_doc_import_slot; }));
    EXPECT_EQ(world.app->projects.size(), 1u);
    EXPECT_EQ(world.app->status_message->text,
              "Failed to load setup document: No task sheets found in the setup document");
}

// A job that throws anything still answers: the user sees the failure, and the next export or
// load is not refused as running.
TEST(SetupDocActionsTest, AJobThatThrowsEndsWithAnErrorAndFreesItsSlot) {
    // The cases cover both kinds of throw: a standard exception, whose text must reach the user,
    // and a plain int, which carries no text and must give "unexpected failure".
    struct Case {
        const char* point;
        std::function<void()> thrower;
        const char* text;
    } cases[] = {
        {"setup_doc_export.start", [] { throw std::runtime_error("disk gone"); }, "disk gone"},
        {"setup_doc_export.start", [] { throw 7; }, "unexpected failure"},
        {"setup_doc_import.start", [] { throw std::filesystem::filesystem_error("odd path", std::error_code()); },
         "odd path"},
        {"setup_doc_import.start", [] { throw 7; }, "unexpected failure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.point);
        SetupDocWorld world;
        const bool exporting = std::string_view(c.point).starts_with("setup_doc_export");
        bool armed = true;
        // The point is tested before the exchange, so other points leave the hook armed. It fires
        // once, which lets the second start below run through the same point unharmed.
        world.app->jobs.step_hook = [&, point = std::string(c.point)](std::string_view reached) {
            if (reached == point && std::exchange(armed, false)) c.thrower();
        };
        const auto target = world.fx.dir.path / "out.xlsx";
        const auto start = [&] {
            if (exporting) {
                start_setup_doc_export(*world.app, 3, target, {"TASK_A"});
            } else {
                // No any.xlsx is ever written, so once the hook is spent the load fails by itself
                // when it tries to open the file.
                start_setup_doc_import(*world.app, world.fx.dir.path / "any.xlsx", world.fx.csv_exports);
            }
        };
        // The two slots have different types, an optional for the export and a pointer for the
        // import, so this hides which one is being watched.
        const auto running = [&] {
            return exporting ? world.app->jobs.setup_doc_export_slot.has_value()
                             : world.app->jobs.setup_doc_import_slot != nullptr;
        };
        start();
        ASSERT_TRUE(world.collect_until([&] { return !running(); }));
        ASSERT_TRUE(world.app->status_message.has_value());
        EXPECT_EQ(world.app->status_message->kind, StatusKind::Error);
        // The text is searched for and not compared whole, because prefixes stand before it and
        // filesystem_error may add the error code's message around it.
        EXPECT_NE(world.app->status_message->text.find(c.text), std::string::npos) << world.app->status_message->text;
        EXPECT_EQ(world.app->projects.size(), 1u);

        // The next one runs to its own end.
        start();
        // This fails if the thrown job left its slot taken, since the second start would then be
        // refused.
        EXPECT_TRUE(running());
        ASSERT_TRUE(world.collect_until([&] { return !running(); }));
        if (exporting) {
            EXPECT_EQ(world.app->status_message->kind, StatusKind::Success) << world.app->status_message->text;
            EXPECT_TRUE(std::filesystem::exists(target));
        } else {
            // Reaching the open error shows that the second load really ran: it differs from the
            // hook's text and from the "running" refusal.
            EXPECT_TRUE(
                world.app->status_message->text.starts_with("Failed to load setup document: Failed to open Excel"))
                << world.app->status_message->text;
        }
    }
}

// A second "Load from setup doc" while the first reads is refused, as a second export is: the
// first load's project is the one that arrives.
TEST(SetupDocActionsTest, ASecondLoadWhileOneRunsIsRefused) {
    SetupDocWorld world;
    const auto doc = world.fx.dir.path / "doc.xlsx";
    setup_doc::SetupDocProgress progress;
    ASSERT_TRUE(setup_doc::export_setup_doc(world.app->projects[0], "", std::nullopt, doc,
                                            std::vector<std::string>{"TASK_A"}, {}, progress)
                    .has_value());
    // The job is held at its start until this promise is set, so the refusals below are tested
    // against a load that is certainly unfinished. If an ASSERT returns early, the promise is
    // destroyed before the world, and abandoning it wakes the waiting job too.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The shared future is captured by copy because a std::function needs a copyable callable,
    // which a plain std::future would not allow.
    world.app->jobs.step_hook = [released](std::string_view point) {
        if (point == "setup_doc_import.start") released.wait();
    };
    start_setup_doc_import(*world.app, doc, world.fx.csv_exports);
    ASSERT_TRUE(world.app->jobs.setup_doc_import_slot != nullptr);
    // Keeping a copy of the pointer lets the checks below tell the same job from a replacement; a
    // test for non-null would accept either.
    const auto first = world.app->jobs.setup_doc_import_slot;

    start_setup_doc_import(*world.app, doc, world.fx.csv_exports);
    EXPECT_EQ(world.app->jobs.setup_doc_import_slot, first);
    ASSERT_TRUE(world.app->status_message.has_value());
    EXPECT_EQ(world.app->status_message->text, world.app->i18n.t("setup_doc.load_running"));
    // The button asks for no file either.
    load_setup_doc_action(*world.app, world.fx.csv_exports);
    // The start function is given its path and opens no dialog, so an empty list shows that the
    // button checks for a running load before it asks.
    EXPECT_TRUE(world.desktop->open_requests.empty());
    EXPECT_EQ(world.app->jobs.setup_doc_import_slot, first);

    // This must come before the wait for collection, since the held job cannot finish without it.
    release.set_value();
    ASSERT_TRUE(world.collect_until([&] { return !world.app->jobs.setup_doc_import_slot; }));
    ASSERT_EQ(world.app->projects.size(), 2u) << world.app->status_message->text;
    // One folder made, the one the project names.
    std::size_t folders = 0;
    // The document itself lies outside csv_exports, so the directories counted here are those made
    // by loads. A second load that got through would have added another one.
    for (const auto& entry : std::filesystem::directory_iterator(world.fx.csv_exports)) {
        folders += entry.is_directory() ? 1 : 0;
    }
    EXPECT_EQ(folders, 1u);
}

// A document numbers its sets and rules from 1; they join the program under ids from the
// counters, which move past them.
TEST(SetupDocActionsTest, LoadedSetsAndRulesTakeIdsFromTheCounters) {
    SetupDocWorld world;
    // The reference is used up to the export and no further: the import appends to the same
    // vector, which may move its elements.
    Project& source = world.app->projects[0];
    for (std::uint32_t s = 0; s < 3; ++s) {
        MappingSet set;
        set.id = 50 + s;
        set.name = "Set" + std::to_string(s);
        for (std::uint32_t r = 0; r < 4; ++r) {
            TranscoRule rule;
            // The rules are numbered 500 to 503, 510 to 513 and 520 to 523. With gaps and high
            // values, an id carried over from the source would stand out.
            rule.id = 500 + 10 * s + r;
            rule.find = "f" + std::to_string(r);
            set.rules.push_back(rule);
        }
        source.mapping_sets.push_back(set);
    }
    const auto doc = world.fx.dir.path / "doc.xlsx";
    setup_doc::SetupDocProgress progress;
    ASSERT_TRUE(
        setup_doc::export_setup_doc(source, "", std::nullopt, doc, std::vector<std::string>{"TASK_A"}, {}, progress)
            .has_value());
    // Both counters start inside the ranges the document uses, 1 to 3 for sets and 1 to 12 for
    // rules, so ids kept from the document would show up as wrong values.
    world.app->mapping_set_id_counter = 2;
    world.app->mapping_rule_id_counter = 5;
    start_setup_doc_import(*world.app, doc, world.fx.csv_exports);
    ASSERT_TRUE(world.collect_until([&] { return !world.app->jobs.setup_doc_import_slot; }));
    ASSERT_EQ(world.app->projects.size(), 2u) << world.app->status_message->text;
    const Project& loaded = world.app->projects[1];
    ASSERT_EQ(loaded.mapping_sets.size(), 3u);
    std::vector<std::uint32_t> set_ids, rule_ids;
    for (const MappingSet& set : loaded.mapping_sets) {
        set_ids.push_back(set.id);
        // Rule ids are gathered set by set, so the check below also proves that numbering runs on
        // across sets and does not restart in each.
        for (const TranscoRule& rule : set.rules) rule_ids.push_back(rule.id);
    }
    EXPECT_EQ(set_ids, (std::vector<std::uint32_t>{2, 3, 4}));
    ASSERT_EQ(rule_ids.size(), 12u);
    // Twelve rules from counter 5 take 5 to 16, which leaves the counter at 17; three sets from 2
    // take 2 to 4 and leave 5.
    for (std::size_t i = 0; i < rule_ids.size(); ++i) EXPECT_EQ(rule_ids[i], 5 + i);
    EXPECT_EQ(world.app->mapping_set_id_counter, 5u);
    EXPECT_EQ(world.app->mapping_rule_id_counter, 17u);
    // The replayed task still enables no set.
    EXPECT_EQ(loaded.task_states[0].enabled_mapping_set_ids, std::optional(std::vector<std::uint32_t>{}));
}

}  // namespace
}  // namespace tolvane::app
