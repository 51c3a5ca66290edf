#pragma once
// An App with one project whose source is a fake Oracle server, task packages that name their
// task, and a frame driver that runs the collection steps until a condition holds.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/data_load/launch_data_load.h"
#include "app/data_load/polling_data.h"
#include "project/storage/zip/zip_writer.h"
#include "support/world.h"
#include "support/zip_fixture.h"

namespace tolvane::testing {

// What a task's package holds: two business objects and the metadata file, each naming the task
// and a revision so that tests can tell downloads apart.
inline std::string header_csv(const std::string& code, int revision) {
    return "NAME,VALUE\n" + code + ",r" + std::to_string(revision) + "\n";
}
inline std::string lines_csv(const std::string& code, int revision) {
    return "NAME,LINE\n" + code + ",1\n" + code + ",r" + std::to_string(revision) + "\n";
}
inline std::string metadata_xml(const std::string& code) {
    return "<?xml version=\"1.0\"?><CsvPackage><TaskCode>" + code + "</TaskCode></CsvPackage>";
}
inline std::string task_package(const std::string& code, int revision = 1) {
    return make_zip({{code + "_HDR.csv", header_csv(code, revision)},
                     {code + "_LINES.csv", lines_csv(code, revision)},
                     {"META/ASM_SETUP_CSV_METADATA.xml", metadata_xml(code)}});
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}
// Every file below `dir`, by relative path, with its bytes.
inline std::map<std::string, std::string> folder_snapshot(const std::filesystem::path& dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file()) out[std::filesystem::relative(it->path(), dir).string()] = read_text(it->path());
    }
    return out;
}

inline std::string task_code(int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "TASK_%02d", i);
    return buf;
}

// The collection steps of this job family, in frame order.
inline void run_frame(App& app) {
    app::collect_task_loads(app);
    app::continue_data_loads(app);
    app::collect_rescan(app);
    app::collect_csv_reload(app);
    app::start_pending_csv_reload(app);
}

struct LoadFixture : World {
    static constexpr std::uint32_t kProject = 1;
    static constexpr std::uint32_t kSource = 7;

    FakeOracle& fake = source;
    std::filesystem::path folder;

    explicit LoadFixture(tasks::FakeSleeper::Mode mode = tasks::FakeSleeper::Mode::Instant,
                         std::size_t worker_threads = 64)
        : World(mode) {
        app = make_app({}, worker_threads);
        app->connections.push_back(source_connection(kSource));
        folder = fx.csv_exports / "Migration";
        Project p;
        p.id = kProject;
        p.name = "Migration";
        p.source_connection_id = kSource;
        p.export_folder = folder.string();
        app->projects.push_back(std::move(p));
    }

    Project& project() { return *app->find_project(kProject); }
    TaskState& task(const std::string& code) {
        for (TaskState& t : project().task_states)
            if (t.task_code == code) return t;
        ADD_FAILURE() << "no task " << code;
        return project().task_states.front();
    }

    // Tasks TASK_01.. known to the project and served by the fake.
    std::vector<std::string> add_tasks(int n, int first = 1) {
        std::vector<std::string> codes;
        for (int i = first; i < first + n; ++i) {
            codes.push_back(add_task(task_code(i)));
        }
        return codes;
    }
    std::string add_task(const std::string& code, std::optional<std::string> csv_flag = "Y") {
        fake.add_task({code, "Task " + code, std::move(csv_flag), task_package(code)});
        TaskState t;
        t.task_code = code;
        t.task_name = "Task " + code;
        project().task_states.push_back(std::move(t));
        return code;
    }

    // Runs frames until `done` holds; in manual mode moves the clock past every pending wait.
    template <class Pred>
    bool drive_until(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(30),
                     std::source_location where = std::source_location::current()) {
        return run_until(
            "the load's frames to reach the condition", [&] { run_frame(*app); }, done,
            Bound::within(limit).advancing(fx.clock, std::chrono::seconds(10), fx.sleeper), where);
    }
    // Waits until `done` holds, running no frame but the save of the load's export records, which
    // a job that created an export waits for before it polls.
    template <class Pred>
    bool wait_saving_exports(Pred done, std::source_location where = std::source_location::current()) {
        return run_until(
            "the condition, saving export records meanwhile", [&] { app::save_task_export_records(*app); }, done,
            Bound{}, where);
    }
    bool load_finished() { return !app->jobs.load_job && !app->jobs.rescan_progress; }
    StatusKind status_kind() const { return app->status_message ? app->status_message->kind : StatusKind::Info; }
};

}  // namespace tolvane::testing
