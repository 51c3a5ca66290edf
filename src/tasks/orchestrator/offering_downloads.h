#pragma once
// Resumed offering downloads: offering exports that an earlier run started on the source and never
// fetched. One loop per export waits for Oracle to finish it, downloading the package at every
// attempt, writes the package and its CSV files into the project data folder and hands one entry
// per CSV file to the frame.
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_set>
#include <vector>

#include "project/records/records.h"
#include "tasks/runtime/job_slot.h"
#include "tasks/orchestrator/job_common.h"
#include "util/result.h"

namespace tolvane::tasks::orchestrator {

inline constexpr std::uint32_t kDownloadMaxAttempts = 180;

// Wait before a loop's first attempt, spreading the loops of one resume: (i x 1731 + 727) mod 8000 ms.
std::chrono::milliseconds download_stagger(std::uint64_t index);
// Wait before each attempt: 10 s, or 10 s + 5 s per failure from the fourth consecutive failure
// on, plus a jitter that grows with the loop's index.
std::chrono::milliseconds download_retry_delay(std::uint32_t failures, std::uint64_t index);

// One CSV file of a downloaded offering package.
struct DownloadedTask {
    std::string task_code;  // the CSV entry's file stem
    std::string task_name;  // from the package's TaskCode/TaskName table, else the code
    std::string offering_code;
    ByteString csv_raw;
    std::optional<std::vector<std::string>> csv_headers;  // none when the text does not parse
    std::optional<CsvRows> csv_rows;

    friend bool operator==(const DownloadedTask&, const DownloadedTask&) = default;
};

// One resume's results, shared by the frame and every loop. A newer download of a file replaces
// its entry where it stands, so that the list never shifts under the frame; the frame takes
// entries by task code from `pending`.
struct DownloadResults {
    std::vector<DownloadedTask> tasks;            // at most one entry per file name: the latest download's
    std::deque<std::string> pending;              // task codes whose latest entry the frame has not applied
    std::vector<std::string> errors;              // one per loop that timed out
    std::vector<std::string> finished_offerings;  // taken out by the frame
    std::size_t applied = 0;                      // entries applied so far; advanced by the frame only
    std::size_t errors_shown = 0;                 // advanced by the frame only

    // A loop's download: replaces or appends the entries and queues them for the frame.
    void publish(std::vector<DownloadedTask> entries);
    // The frame: the latest entry of the next pending task code; none when nothing waits.
    std::optional<DownloadedTask> take_pending();
    std::uint32_t done = 0;
    std::uint32_t total = 0;
    bool finished = false;
};

using SharedDownloadResults = std::shared_ptr<Guarded<DownloadResults>>;

// What every loop of one resume shares. The loops write only the offering packages into the
// folder; the frame writes the task files, after it has set the user's edits aside. A newer resume of the same project
// takes a newer generation under `generation_key`: the older loops then stop and write nothing more.
struct DownloadRun {
    SourceAccess source;
    std::filesystem::path folder;  // the project data folder
    SharedDownloadResults results;
    SharedJobProgress progress;
    SharedCancelFlag cancel;
    SharedGenerations generations;
    std::string generation_key;
    Generations::Ticket ticket = 0;
};

// The loop of the export at position `index` of the resumed list.
void offering_download_loop(const DownloadRun& run, const OfferingExportState& record, std::size_t index,
                            std::stop_token stop);

// The key under which a project's resumes take their generations.
std::string offering_downloads_generation_key(std::uint32_t project_id);

// The App record of the resume being followed.
struct DownloadJob {
    std::uint32_t project_id = 0;
    SharedDownloadResults results;
    SharedJobProgress progress;  // the resume's own, so that completion releases only it
    std::string folder;          // the project data folder the downloads belong to
    // What the frame met while applying: folders the user's edits were moved to, and failures.
    std::vector<std::string> previous_folders;
    std::size_t failures = 0;
    // Offerings whose loops have ended; their records are not mirrored back into the project.
    std::unordered_set<std::string> ended_offerings;
};

// Moves the user's edited copy of a task-level file, which a new download of that file would
// otherwise remove, into "<folder>/.previous/<task code>-<stamp>/" (a suffix keeps earlier folders;
// the task folder's own work is handled by replace_task_package).
// Gives the folder, or none when there was nothing to move; an error when a file could not be
// moved, in which case the caller must not replace the task's files.
Result<std::optional<std::filesystem::path>> set_aside_task_level_edit(const std::filesystem::path& folder,
                                                                       std::string_view task_code,
                                                                       std::string_view utc_stamp);

}  // namespace tolvane::tasks::orchestrator
