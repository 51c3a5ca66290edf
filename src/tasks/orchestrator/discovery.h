#pragma once
// Task discovery: which setup tasks the source environment really holds. Each target (a
// functional area of an offering, or a whole offering) is served by a package already on disk,
// by an export still running on Oracle, or by a new offering export; the task codes come from the
// package's manifest. Jobs report only into the run's shared records.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "project/records/records.h"
#include "tasks/runtime/job_slot.h"
#include "tasks/orchestrator/job_common.h"
#include "tasks/runtime/step_hook.h"

namespace tolvane::tasks::orchestrator {

inline constexpr std::size_t kDiscoveryPermits = 20;
inline constexpr std::uint32_t kDiscoveryMaxChecks = 180;
inline constexpr std::chrono::milliseconds kDiscoveryCheckInterval{10'000};

struct DiscoveryTarget {
    std::string offering_code;
    std::optional<std::string> functional_area_code;  // none: the whole offering

    friend bool operator==(const DiscoveryTarget&, const DiscoveryTarget&) = default;
};

// "OFF1|FA1", or "OFF1|" for a whole offering: the key of stored results and persisted exports.
std::string discovery_key(std::string_view offering_code, const std::optional<std::string>& functional_area_code);
inline std::string discovery_key(const DiscoveryTarget& target) {
    return discovery_key(target.offering_code, target.functional_area_code);
}

// How log lines and the time-out text show an optional functional area: None, or Some("FA1").
std::string optional_code_text(const std::optional<std::string>& code);

// The functional areas whose parent is one of the project's offerings; when none matches, every
// offering as a whole (with a Warn line). No offerings: no targets.
std::vector<DiscoveryTarget> discovery_targets(const Project& project);

struct DiscoveredTask {
    std::string task_code;
    std::string offering_code;
    std::optional<std::string> functional_area_code;
    std::optional<std::uint32_t> sequence;  // the manifest's; none for stored results
    // The target's place in the run's launch order: a task of several targets takes its module and
    // sequence from the first launched, whichever finished first.
    std::uint32_t target_index = 0;

    friend bool operator==(const DiscoveredTask&, const DiscoveredTask&) = default;
};

struct TargetOutcome {
    std::string offering_code;
    std::vector<std::string> task_codes;  // manifest order
    std::optional<std::string> functional_area_code;

    friend bool operator==(const TargetOutcome&, const TargetOutcome&) = default;
};

// One run's results, shared by the frame and every job of the run.
struct DiscoveryResults {
    std::vector<DiscoveredTask> found;    // targets in finishing order, codes in manifest order; see target_index
    std::vector<std::string> errors;      // "OFF1: <error>" per failed target
    std::vector<TargetOutcome> outcomes;  // taken out by the frame into discovery_done
    std::uint32_t done = 0;
    std::uint32_t total = 0;
    bool finished = false;

    void count_done() {
        ++done;
        if (done >= total) finished = true;
    }
};

using SharedDiscoveryResults = std::shared_ptr<Guarded<DiscoveryResults>>;

// One target that must be exported (its result is not stored yet).
struct DiscoveryLaunchItem {
    DiscoveryTarget target;
    std::int64_t resume_process_id = 0;               // of the persisted export; used only with the URL
    std::optional<std::string> resume_dl_url;         // none: nothing persisted for the key
    std::optional<std::filesystem::path> cached_zip;  // whole-offering targets: "<folder>/<code>.zip"
    std::uint32_t target_index = 0;                   // place in the run's launch order
};

// What every job of one run shares.
struct DiscoveryRun {
    SourceAccess source;
    SharedExportRecords<DiscoveryExportState> exports;
    SharedDiscoveryResults results;
    SharedJobProgress progress;
    StepHook hook;  // tests only
};

// One target, from the cached package or the export to the recorded result. Run under the
// run's semaphore (kDiscoveryPermits).
void discover_target(const DiscoveryRun& run, const DiscoveryLaunchItem& item, std::stop_token stop);

// The App record of the run being followed.
struct DiscoveryJob {
    std::uint32_t project_id = 0;
    SharedDiscoveryResults results;
    SharedJobProgress progress;  // the run's own, so that completion releases only it
};

}  // namespace tolvane::tasks::orchestrator
