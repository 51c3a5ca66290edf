#pragma once
// Two fake Oracle environments (source and destination), an App on a fake clock whose project
// moves tasks from one to the other, and the frame steps of uploads.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/upload/launch_upload.h"
#include "app/upload/polling_upload.h"
#include "project/records/mapping_sets.h"
#include "project/storage/storage.h"
#include "project/storage/task_reload.h"
#include "project/storage/zip/zip_reader.h"
#include "project/storage/zip/zip_writer.h"
#include "support/world.h"
#include "support/zip_fixture.h"
#include "tasks/oracle_api/oracle_export.h"

namespace tolvane::testing {

using namespace std::chrono_literals;

// Entry names and texts in archive order.
inline std::vector<std::pair<std::string, std::string>> zip_entries(const std::string& bytes) {
    auto read = zip::read_all_entries(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_FALSE(read.error.has_value());
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& e : read.entries) out.emplace_back(e.name, std::string(e.content.begin(), e.content.end()));
    return out;
}

inline std::string text_of(const std::optional<ByteString>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
}

// The upload steps of one frame, in the frame's order.
inline void upload_frame(App& app) {
    app::start_interrupted_import_watches(app);
    app::collect_upload_process_ids(app);
    app::collect_upload_results(app);
    app::drain_bulk_import_queue(app);
}

// Frames until no upload runs and no queue is left.
inline bool frames_until_idle(App& app, std::source_location where = std::source_location::current()) {
    return run_until(
        "no upload running and no queue left", [&] { upload_frame(app); },
        [&] { return app.jobs.import_jobs.empty() && !app.jobs.bulk_import_queue; }, Bound{}, where);
}

inline constexpr std::uint32_t kProject = 1;

struct UploadWorld : World {
    std::filesystem::path folder = fx.csv_exports / "P";

    explicit UploadWorld(tasks::FakeSleeper::Mode mode = tasks::FakeSleeper::Mode::Instant,
                         std::uint32_t bulk_concurrency = 1)
        : World(mode) {
        captured_log();
        AppSettings settings;
        settings.bulk_import_concurrency = bulk_concurrency;
        settings.connections = {source_connection(1), dest_connection(2)};
        settings.connection_id_counter = 3;
        Project p;
        p.id = kProject;
        p.name = std::string("P");  // GCC 12 warns falsely (-Wrestrict) on assigning this literal
        p.source_connection_id = 1;
        p.dest_connection_id = 2;
        p.export_folder = folder.string();
        settings.projects = {p};
        settings.project_id_counter = 2;
        app = start(std::move(settings));
    }

    // An App as the program builds it from these settings (a start or a restart).
    std::unique_ptr<App> start(AppSettings settings) {
        auto a = make_app(std::move(settings));
        a->jobs.upload_timeouts.standard = a->jobs.upload_timeouts.create = a->jobs.upload_timeouts.download =
            a->jobs.upload_timeouts.import_create = 5000ms;
        return a;
    }

    // Saves, closes the App (its jobs stop) and starts a new one from the settings file, whose
    // sleeper is `mode`.
    void restart(tasks::FakeSleeper::Mode mode) {
        auto saved = app->save_settings_now();
        ASSERT_TRUE(saved.has_value());
        app.reset();
        auto loaded = load_settings(fx.settings_path);
        ASSERT_TRUE(loaded.has_value());
        fx.sleeper = std::make_shared<tasks::FakeSleeper>(fx.clock, mode);
        app = start(loaded->manager.settings);
    }

    Project& project() { return app->projects.front(); }
    TaskState& task(const std::string& code) {
        for (auto& t : project().task_states)
            if (t.task_code == code) return t;
        ADD_FAILURE() << "no task " << code;
        return project().task_states.front();
    }

    // The task's data as a data load leaves it: exported from the source, stored in the project
    // folder and read back into the task.
    TaskState& load_task(const std::string& code, std::optional<std::string> functional_area) {
        auto clock = std::make_shared<tasks::FakeClock>();
        oracle::CallOptions options;
        options.sleeper = std::make_shared<tasks::FakeSleeper>(clock);
        auto package =
            oracle::export_task(app->http_client, ConnectionCredentials{source.base_url(), "consultant", "s3cret-pass"},
                                code, std::nullopt, options);
        EXPECT_TRUE(package.has_value()) << (package ? "" : package.error());
        auto stored = store_task_package(folder, code, package->csv_files, package->manifest);
        EXPECT_TRUE(stored.has_value());
        TaskState t;
        t.task_code = code;
        t.task_name = code;
        t.functional_area_code = std::move(functional_area);
        project().task_states.push_back(std::move(t));
        TaskState& added = project().task_states.back();
        EXPECT_TRUE(reload_task_from_disk(added, folder, mapping_set_selection(project(), added)));
        return added;
    }

    // A task without business objects, ready for the single-table upload.
    TaskState& table_task(const std::string& code, std::optional<std::string> functional_area = "FA") {
        TaskState t;
        t.task_code = code;
        t.task_name = code;
        t.functional_area_code = std::move(functional_area);
        t.load_status = LoadStatus::loaded();
        t.has_csv_data = t.has_transcoded_data = true;
        t.csv_headers = std::vector<std::string>{"CODE", "NAME"};
        t.csv_rows = CsvRows{{code, "one"}, {code, "two"}};
        t.csv_rows_raw = t.csv_rows;
        project().task_states.push_back(std::move(t));
        return project().task_states.back();
    }

    std::vector<std::chrono::milliseconds> sleeps() const { return fx.sleeper->sleeps(); }
};

}  // namespace tolvane::testing
