#pragma once
// The task data load: one task_load_job per task downloads the task's CSV export package from the
// source and stores it as the task folder. The jobs of one launch share a LoadBatch (their
// outcomes), the list of exports in flight, the JobProgress and the CancelFlag; the frame applies
// the outcomes by task code. Jobs never see App.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "http/client.h"
#include "project/records/mapping_sets.h"
#include "project/records/records.h"
#include "settings/connection_credentials.h"
#include "tasks/runtime/job_slot.h"
#include "tasks/oracle_api/oracle_api_common.h"
#include "tasks/orchestrator/job_common.h"
#include "tasks/runtime/runtime.h"
#include "tasks/runtime/step_hook.h"
#include "util/result.h"

namespace tolvane::tasks {

inline constexpr std::string_view kOrchestratorTarget = "tolvane_setup::tasks::orchestrator";
// At most this many jobs of one batch work at once; tasks added by load_task run besides them.
inline constexpr std::size_t kLoadPermits = 20;
inline constexpr std::string_view kLoadCancelled = "Cancelled";
inline constexpr std::string_view kNotCsvExportable = "Not CSV-exportable (process/tree task)";
inline constexpr std::string_view kUnreadableDownload = "No business-object CSV file of the download could be read";
inline constexpr std::string_view kOutOfMemoryLoad = "Not enough memory to load task ";  // + task code

// What one task's load left for the frame.
struct TaskLoadOutcome {
    std::string task_code;
    // The number of business-object CSV files stored, or an English error text.
    Result<std::size_t, std::string> outcome;
    // Where the task's earlier edits and import logs were set aside before the new files
    // replaced them; none when there were none.
    std::optional<std::string> previous_folder;
    // The stored task folder read back by the job (read_task_business_objects), for the frame to
    // swap into the task; none when the load failed or no file could be read.
    std::optional<std::vector<BusinessObjectCsv>> business_objects;
};

// The outcomes of one data load, appended by its jobs in the order they end and applied by the
// frame from `next` on.
class LoadBatch {
public:
    struct Counts {
        std::uint32_t total = 0;
        std::uint32_t done = 0;
        bool finished = false;
        std::size_t results = 0;
        std::size_t next = 0;
    };
    // Counted once the batch is finished and every outcome was taken.
    struct Summary {
        std::uint32_t ok = 0;
        std::uint32_t errors = 0;
        std::uint32_t total = 0;
        std::vector<std::string> previous_folders;
    };

    explicit LoadBatch(std::uint32_t total) : m_total(total) {}
    LoadBatch(const LoadBatch&) = delete;
    LoadBatch& operator=(const LoadBatch&) = delete;

    // A task joins the running batch (load_task).
    void add_task();
    // A job's last act: appends its outcome and counts it; gives the new done count. Wakes the UI.
    std::uint32_t finish(TaskLoadOutcome outcome);
    // The frame: the outcome at `next`, advancing `next`; none when every outcome was taken.
    std::optional<TaskLoadOutcome> take_next();
    std::optional<Summary> completion() const;
    Counts counts() const;

private:
    mutable std::mutex m_mutex;
    std::vector<TaskLoadOutcome> m_results;
    std::size_t m_next = 0;
    std::uint32_t m_total = 0;
    std::uint32_t m_done = 0;
    bool m_finished = false;
};

// The task exports a data load has under way, one record per task.
class TaskExportRecords : public orchestrator::ExportRecords<TaskExportState> {
public:
    using ExportRecords::ExportRecords;

    // Replaces the task's record, if any; gives the version that holds it.
    std::uint64_t add(TaskExportState record);
    void remove_task(const std::string& task_code);
};

// The handles every job of one data load holds.
struct LoadShared {
    std::shared_ptr<LoadBatch> batch;
    std::shared_ptr<TaskExportRecords> export_records;
    SharedJobProgress progress;
    SharedCancelFlag cancel;
    // A job stores its files only while its launch is still the current one for its task folder;
    // the check and the swap happen under `folder_writes` (App::jobs.task_folder_writes), so a stopped
    // or superseded job never overwrites a newer job's files. The files are staged before it.
    SharedGenerations generations;
    std::shared_ptr<std::mutex> folder_writes;
};

// The copies one job works with.
struct TaskLoadInputs {
    std::string task_code;
    ConnectionCredentials credentials;
    std::string folder;  // the project data folder
    std::optional<std::string> api_language;
    // The export an interrupted load of this task left running on Oracle: polled and downloaded
    // instead of a new export.
    std::optional<TaskExportState> resume;
    http::Client client;
    std::shared_ptr<Sleeper> sleeper;  // the 10 s export polls
    oracle::OracleTimeouts timeouts;
    StepHook hook;  // tests only
    Generations::Ticket ticket = 0;
    // The task's mapping sets, with which the stored files are read back.
    MappingSetSelection selection;
};

// The data load the frame follows (App::jobs.load_job). Its progress record is its own: no other job
// kind reports into it or releases it.
struct LoadJob {
    std::uint32_t project_id = 0;
    std::shared_ptr<LoadBatch> batch;
    SharedJobProgress progress;
    std::string folder;  // the project data folder its jobs write into
};

// The generation key of a task folder: launches for the same folder and task supersede each other.
std::string task_folder_key(std::string_view folder, std::string_view task_code);

// One task: export, store, report. `stop` is the runtime's (shut-down).
void task_load_job(const TaskLoadInputs& inputs, const LoadShared& shared, std::stop_token stop);

}  // namespace tolvane::tasks
