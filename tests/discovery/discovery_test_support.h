#pragma once
// The world of the discovery tests: one source connection, one project, and a pump that runs the
// collection steps of these jobs the way the frame does until a condition holds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/discovery/launch_discovery.h"
#include "app/discovery/polling.h"
#include "project/storage/zip/zip_writer.h"
#include "support/world.h"
#include "support/zip_fixture.h"
#include "tasks/oracle_api/oracle_offering_export.h"

namespace tolvane::testing {

inline constexpr std::uint32_t kProjectId = 1;
inline constexpr std::uint32_t kSourceId = 7;

struct SourceApp : World {
    FakeOracle& oracle = source;

    explicit SourceApp(tasks::FakeSleeper::Mode mode = tasks::FakeSleeper::Mode::Instant) : World(mode) {
        clear_log();
        app = make_app();
        app->connections.push_back(source_connection(kSourceId));
        Project p;
        p.id = kProjectId;
        p.name = "Acme";
        p.source_connection_id = kSourceId;
        app->projects.push_back(p);
    }

    ConnectionCredentials credentials() const { return {oracle.base_url(), "consultant", "s3cret-pass"}; }

    // An offering export started on the fake source, as an earlier run left it.
    OfferingExportState started_export(const std::string& offering_code,
                                       std::optional<std::string> area = std::nullopt) {
        auto started = oracle::create_offering_export(http::Client(), credentials(), std::nullopt, offering_code, area);
        EXPECT_TRUE(started) << (started ? std::string() : started.error());
        if (!started) return {};
        return OfferingExportState{offering_code, std::move(area), started->process_id, started->dl_url,
                                   "2024-01-01 00:00:00"};
    }

    Project& project() { return *app->find_project(kProjectId); }
    std::filesystem::path data_folder() const { return fx.dir.path / "tolvane" / "csv_exports" / "Acme"; }

    // The collection steps of these jobs, in frame order.
    void frame() {
        app::collect_offerings(*app);
        app::collect_functional_areas(*app);
        app::collect_offering_downloads(*app);
        app::collect_discovery(*app);
        app::start_pending_discovery_actions(*app);
        app::collect_task_names(*app);
    }

    // Runs frames until `done` holds; fails the test after 20 s of real time.
    bool pump(const std::function<bool()>& done, std::string_view what = "the discovery jobs' outcome",
              const Bound& bound = Bound::within(std::chrono::seconds(20)),
              std::source_location where = std::source_location::current()) {
        return run_until(
            what, [&] { frame(); }, done, bound, where);
    }

    bool idle() const {
        return !app->jobs.offerings_slot && !app->jobs.functional_areas_slot && !app->jobs.discovery_job &&
               !app->jobs.download_job && app->jobs.name_fetch_jobs.empty() &&
               !app->jobs.pending_auto_actions.discover && !app->jobs.pending_auto_actions.load_offerings &&
               !app->jobs.pending_auto_actions.resume_offering_downloads;
    }

    // Waits (real time) until `sleeps` sleeps have begun and `n` jobs are blocked in one, running
    // no frame but the save of discovery's export records, which a job that created an export
    // waits for before it polls.
    bool wait_sleeping(std::size_t n, std::optional<std::size_t> sleeps = std::nullopt,
                       std::source_location where = std::source_location::current()) {
        const bool reached = run_until(
            "jobs asleep", [&] { app::save_discovery_export_records(*app); },
            [&] { return fx.sleeper->waiting() == n && (!sleeps || fx.sleeper->sleeps().size() == *sleeps); },
            Bound::within(std::chrono::seconds(20)), where);
        if (!reached)
            ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
                << "expected " << n << " sleeping jobs, found " << fx.sleeper->waiting();
        return reached;
    }
};

// An offering package whose manifest names `codes` with sequences 10, 20, 30 ...
inline std::string manifest_package(const std::vector<std::string>& codes, std::vector<ZipItem> csv_files = {}) {
    std::string xml = "<?xml version=\"1.0\"?><CsvPackage>";
    for (std::size_t i = 0; i < codes.size(); ++i)
        xml += "<Task><TaskShortName>" + codes[i] + "</TaskShortName><Sequence>" + std::to_string((i + 1) * 10) +
               "</Sequence></Task>";
    xml += "</CsvPackage>";
    csv_files.push_back({"META/ASM_SETUP_CSV_METADATA.xml", xml});
    return make_zip(csv_files);
}

inline nlohmann::json offering_item(const std::string& code) {
    return {{"FeatureCode", code}, {"FeatureName", code + " name"}, {"EnabledFlag", "Y"}};
}
inline nlohmann::json area_item(const std::string& code, const std::string& parent) {
    return {
        {"FeatureCode", code}, {"FeatureName", code + " name"}, {"ParentFeatureCode", parent}, {"EnabledFlag", "Y"}};
}

inline Offering offering(const std::string& code) { return Offering{code, code + " name", {}, "Y", {}}; }
inline FunctionalArea area(const std::string& code, std::optional<std::string> parent) {
    return FunctionalArea{code, code + " name", std::move(parent), "Y"};
}

inline std::vector<std::string> codes_of(const Project& p) {
    std::vector<std::string> out;
    for (const auto& t : p.task_states) out.push_back(t.task_code);
    return out;
}

inline bool log_has(const std::string& needle) {
    for (const auto& line : log_lines())
        if (line.find(needle) != std::string::npos) return true;
    return false;
}

inline std::size_t log_count(const std::string& needle) {
    std::size_t n = 0;
    for (const auto& line : log_lines())
        if (line.find(needle) != std::string::npos) ++n;
    return n;
}

}  // namespace tolvane::testing
