#pragma once
// Two disk jobs on the blocking pool that read a project's folder for many tasks at once: the
// mapping rescan (would the task's mapping sets change a cell of its business-object files?) and
// the CSV reload (the task-level CSV files of tasks whose rows are not in memory). Each streams
// one result per task into its record; the frame applies them by task code.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "project/records/mapping_sets.h"
#include "project/records/records.h"

namespace tolvane::tasks {

struct RescanItem {
    std::string task_code;
    MappingSetSelection selection;
};

// Drained by the frame: it takes the whole result list each time.
class RescanProgress {
public:
    struct Taken {
        std::vector<std::pair<std::string, bool>> results;  // task code, mapped
        bool finished = false;
    };
    struct Counts {
        std::uint64_t done = 0;
        std::uint64_t total = 0;
        bool finished = false;
    };

    explicit RescanProgress(std::uint64_t total) : m_total(total) {}
    RescanProgress(const RescanProgress&) = delete;
    RescanProgress& operator=(const RescanProgress&) = delete;

    void push(std::string task_code, bool mapped);
    void finish();
    Taken take();
    Counts counts() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, bool>> m_results;
    std::uint64_t m_done = 0;
    std::uint64_t m_total = 0;
    bool m_finished = false;
};

// The rescan the frame follows (App::jobs.rescan_progress).
struct ProjectRescan {
    std::uint32_t project_id = 0;
    std::shared_ptr<RescanProgress> progress;
};

// For each item in order: task_csvs_need_transcoding, then one result. Sets finished at the end.
void rescan_mappings_worker(const std::filesystem::path& folder, const std::vector<RescanItem>& items,
                            RescanProgress& progress);

struct CsvReloadItem {
    std::uint64_t task_index = 0;  // position in task_states at launch
    std::string task_code;
};

// One task-level CSV file as read back.
struct ReloadedTaskCsv {
    std::vector<std::string> csv_headers;
    CsvRows csv_rows;
    ByteString csv_raw;
    std::uint64_t task_index = 0;
    // The result is applied to the task with this code, wherever it stands by then.
    std::string task_code;
};

// Applied by the frame from `applied` on.
class CsvReloadResults {
public:
    CsvReloadResults() = default;
    CsvReloadResults(const CsvReloadResults&) = delete;
    CsvReloadResults& operator=(const CsvReloadResults&) = delete;

    void push(ReloadedTaskCsv table);
    void finish();
    // The table at `applied`, advancing it; none when every table was taken.
    std::optional<ReloadedTaskCsv> take_next();
    // Finished and every table taken.
    bool complete() const;
    std::size_t table_count() const;

private:
    mutable std::mutex m_mutex;
    std::vector<ReloadedTaskCsv> m_tables;
    std::size_t m_applied = 0;
    bool m_finished = false;
};

// Read by the progress bar. Lock order: this record before CsvReloadResults.
class CsvReloadProgress {
public:
    struct Snapshot {
        std::string current_task;
        std::uint64_t done = 0;
        std::uint64_t total = 0;
        std::uint64_t loaded = 0;  // tables read so far
    };

    explicit CsvReloadProgress(std::uint64_t total) { m_state.total = total; }
    CsvReloadProgress(const CsvReloadProgress&) = delete;
    CsvReloadProgress& operator=(const CsvReloadProgress&) = delete;

    // One more item handled; `loaded` is read from `results` under this record's lock.
    void record(std::uint64_t done, std::string current_task, const CsvReloadResults& results);
    Snapshot snapshot() const;

private:
    mutable std::mutex m_mutex;
    Snapshot m_state;
};

// The CSV reload the frame follows (App::jobs.csv_reload_results).
struct ProjectCsvReload {
    std::uint32_t project_id = 0;
    std::shared_ptr<CsvReloadResults> results;
};

// For each item in order: read_csv_file; a table read is appended; progress counts every item.
// Sets finished at the end.
void csv_reload_worker(const std::filesystem::path& folder, const std::vector<CsvReloadItem>& items,
                       CsvReloadResults& results, CsvReloadProgress& progress);

}  // namespace tolvane::tasks
