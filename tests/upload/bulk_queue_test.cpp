// The bulk upload queue: which tasks, in which order, and how many uploads it keeps in flight.
#include <fmt/format.h>

#include "upload_world.h"

namespace tolvane::testing {
namespace {

std::vector<std::string> queued_codes(const App& app) {
    if (!app.jobs.bulk_import_queue) return {};
    return {app.jobs.bulk_import_queue->task_codes.begin(), app.jobs.bulk_import_queue->task_codes.end()};
}

TaskState ready_task(std::string code, std::optional<std::string> module, std::optional<std::uint32_t> sequence) {
    TaskState t;
    t.task_code = std::move(code);
    t.module = std::move(module);
    t.sequence = sequence;
    t.load_status = LoadStatus::loaded();
    t.has_transcoded_data = true;
    return t;
}

TEST(BulkImportQueue, ManifestOrderOfTheEligibleTasks) {
    UploadWorld w;
    auto& tasks = w.project().task_states;
    tasks = {ready_task("A", "GL", 20), ready_task("B", "GL", std::nullopt),
             ready_task("C", "AP", 5),  ready_task("D", std::nullopt, std::nullopt),
             ready_task("E", "GL", 10), ready_task("F", "GL", std::nullopt)};
    tasks.push_back(ready_task("HIDDEN", std::nullopt, 1));
    tasks.back().hidden = true;
    tasks.push_back(ready_task("UNMAPPED", std::nullopt, 1));
    tasks.back().has_transcoded_data = false;
    tasks.push_back(ready_task("NOT_LOADED", std::nullopt, 1));
    tasks.back().load_status = LoadStatus::not_loaded();
    tasks.push_back(ready_task("UPLOADING", std::nullopt, 1));
    tasks.back().import_status = ImportStatus::importing();
    tasks.push_back(ready_task("MAY_BE_RUNNING", std::nullopt, 1));
    tasks.back().import_status = ImportStatus::unconfirmed("Connection timed out (120s)");

    // A queue of another project is replaced whole.
    w.app->jobs.bulk_import_queue = BulkImportQueue{7, {"OLD"}};
    EXPECT_EQ(app::build_bulk_import_queue(*w.app, kProject), 6u);
    EXPECT_EQ(w.app->jobs.bulk_import_queue->project_id, kProject);
    EXPECT_EQ(queued_codes(*w.app), (std::vector<std::string>{"D", "C", "E", "A", "B", "F"}));

    // Nothing eligible, or no such project: the queue stays as it is.
    for (TaskState& t : tasks) t.hidden = true;
    EXPECT_EQ(app::build_bulk_import_queue(*w.app, kProject), 0u);
    EXPECT_EQ(app::build_bulk_import_queue(*w.app, 99), 0u);
    EXPECT_EQ(queued_codes(*w.app).size(), 6u);
}

TEST(BulkImportQueue, LimitOfUploadsInFlight) {
    struct Case {
        std::uint32_t setting;
        std::size_t queued;
        bool one_started_by_hand;
        std::size_t first_frame;  // uploads running after each drain while the queue holds tasks
        std::size_t most;         // never more at once
    };
    const std::vector<Case> cases{
        {0, 3, false, 1, 1},
        {1, 4, false, 1, 1},
        {3, 7, true, 3, 3},  // the editor's upload counts: the first drain starts two
        {25, 30, false, 20, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("bulk_import_concurrency {}", c.setting));
        UploadWorld w(tasks::FakeSleeper::Mode::Manual, c.setting);
        std::vector<std::string> codes;
        for (std::size_t i = 0; i < c.queued; ++i) {
            codes.push_back(fmt::format("T{:02}", i));
            w.table_task(codes.back());
        }
        if (c.one_started_by_hand) {
            w.table_task("BY_HAND");
            app::import_task_to_destination(*w.app, kProject, "BY_HAND");
        }
        ASSERT_EQ(app::build_bulk_import_queue(*w.app, kProject), c.queued);
        EXPECT_EQ(queued_codes(*w.app), codes);

        std::size_t most = 0;
        std::size_t waits_before_last_move = 0;
        for (;;) {
            upload_frame(*w.app);
            const std::size_t running = w.app->jobs.import_jobs.size();
            most = std::max(most, running);
            // From the first frame on, while tasks wait in the queue, the room a finished upload
            // left is filled in the frame that collects it.
            if (w.app->jobs.bulk_import_queue) {
                EXPECT_EQ(running, c.first_frame);
            }
            if (running == 0 && !w.app->jobs.bulk_import_queue) break;
            // Let every running upload reach its wait or its end; move virtual time on only for
            // waits that began since the last move.
            std::size_t ready = 0;
            ASSERT_TRUE(wait_until("every running upload at its wait or its end", [&] {
                app::collect_upload_process_ids(*w.app);  // records the sends that wait for it
                ready = 0;
                for (const auto& job : w.app->jobs.import_jobs) ready += job.slot->ready() ? 1 : 0;
                return ready + w.fx.sleeper->waiting() == w.app->jobs.import_jobs.size();
            }));
            if (ready == 0 && w.sleeps().size() > waits_before_last_move) {
                waits_before_last_move = w.sleeps().size();
                w.fx.clock->advance(5s);
            }
        }
        EXPECT_EQ(most, c.most);
        EXPECT_EQ(w.dest.imports().size(), c.queued + (c.one_started_by_hand ? 1 : 0));
        for (const std::string& code : codes)
            EXPECT_EQ(w.task(code).import_status, ImportStatus::imported())
                << code << ": " << w.task(code).import_status.error;
        if (c.setting <= 1) {
            // One at a time: Oracle received the tasks in queue order.
            std::vector<std::string> posted;
            for (const auto& imp : w.dest.imports()) posted.push_back(imp.task_code);
            EXPECT_EQ(posted, codes);
        }
    }
}

TEST(BulkImportQueue, NeverStartsATaskTwiceAndDropsRefusals) {
    UploadWorld w(tasks::FakeSleeper::Mode::Manual, 3);
    w.table_task("RUNNING");
    w.table_task("REFUSED").has_transcoded_data = false;
    w.table_task("FINE");
    w.table_task("STALE").import_status = ImportStatus::importing();  // still on Oracle from an earlier run
    // Its POST's answer was lost after the queue was built: only the user sends it again.
    w.table_task("UNCONFIRMED").import_status = ImportStatus::unconfirmed("Connection timed out (120s)");
    app::import_task_to_destination(*w.app, kProject, "RUNNING");
    // Queued before the hand start, or after a watch gave up.
    w.app->jobs.bulk_import_queue = BulkImportQueue{kProject, {"RUNNING", "STALE", "UNCONFIRMED", "REFUSED", "FINE"}};

    app::drain_bulk_import_queue(*w.app);
    std::vector<std::string> running;
    for (const auto& job : w.app->jobs.import_jobs) running.push_back(job.task_code);
    EXPECT_EQ(running, (std::vector<std::string>{"RUNNING", "FINE"}));
    EXPECT_FALSE(w.app->jobs.bulk_import_queue.has_value());
    EXPECT_EQ(w.app->status_message->text, "Task has no mapped data to import");
    EXPECT_TRUE(log_contains("Bulk upload: task RUNNING is already uploading \u2014 not started again"));
    EXPECT_TRUE(log_contains("Bulk upload: task STALE is already uploading \u2014 not started again"));
    EXPECT_TRUE(
        log_contains("Bulk upload: the import of task UNCONFIRMED may be running on Oracle \u2014 not sent "
                     "again"));

    // Every code refused: the whole queue goes in one frame and the last refusal shows.
    w.project().dest_connection_id.reset();
    w.app->jobs.bulk_import_queue = BulkImportQueue{kProject, {"FINE", "REFUSED"}};
    w.app->jobs.import_jobs.clear();
    app::drain_bulk_import_queue(*w.app);
    EXPECT_FALSE(w.app->jobs.bulk_import_queue.has_value());
    EXPECT_TRUE(w.app->jobs.import_jobs.empty());
    EXPECT_EQ(w.app->status_message->text, "No destination connection");
}

}  // namespace
}  // namespace tolvane::testing
