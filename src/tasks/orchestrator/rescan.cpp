/*
 * Two workers go through their items in order and push what they read into mutex-guarded records,
 * which the frame empties from its own thread. Each push or finish wakes the UI, and finish comes
 * after the last push, so a reader that sees the finished flag knows no more results will arrive.
 * An item that runs out of memory while being read is logged and skipped, and the loop carries on.
 */
#include "tasks/orchestrator/rescan.h"

#include "project/storage/storage.h"
#include "project/storage/task_reload.h"
#include "tasks/runtime/ui_wake.h"

#include <new>

#include "logger/logger.h"

namespace tolvane::tasks {
namespace {

constexpr const char* kLogTarget = "tolvane_setup::tasks::rescan";

}  // namespace

void RescanProgress::push(std::string task_code, bool mapped) {
    {
        std::lock_guard lock(m_mutex);
        // The append comes before the count, so if it throws for lack of memory, m_done still
        // matches the results stored.
        m_results.emplace_back(std::move(task_code), mapped);
        ++m_done;
    }
    // Called after the lock is released, so the woken frame does not block on a mutex this thread
    // still holds.
    wake_ui();
}

void RescanProgress::finish() {
    {
        std::lock_guard lock(m_mutex);
        m_finished = true;
    }
    wake_ui();
}

RescanProgress::Taken RescanProgress::take() {
    std::lock_guard lock(m_mutex);
    // List and flag leave under one lock: when finished is true, this batch holds the last
    // results.
    Taken taken{std::move(m_results), m_finished};
    m_results.clear();
    return taken;
}

RescanProgress::Counts RescanProgress::counts() const {
    std::lock_guard lock(m_mutex);
    // take() empties the list but leaves m_done alone, so progress does not fall back. A skipped
    // item is not counted: with 3 items and one out of memory, done stops at 2 of 3, and only
    // finished marks the end.
    return {m_done, m_total, m_finished};
}

void rescan_mappings_worker(const std::filesystem::path& folder, const std::vector<RescanItem>& items,
                            RescanProgress& progress) {
    for (const RescanItem& item : items) {
        try {
            progress.push(item.task_code, task_csvs_need_transcoding(folder, item.task_code, item.selection));
        } catch (const std::bad_alloc&) {
            // The task keeps its flag; the rescan goes on and still finishes.
            LOG_ERROR(kLogTarget, "Not enough memory to read the files of task {}", item.task_code);
        }
    }
    progress.finish();
}

void CsvReloadResults::push(ReloadedTaskCsv table) {
    {
        std::lock_guard lock(m_mutex);
        m_tables.push_back(std::move(table));
    }
    wake_ui();
}

void CsvReloadResults::finish() {
    {
        std::lock_guard lock(m_mutex);
        m_finished = true;
    }
    wake_ui();
}

std::optional<ReloadedTaskCsv> CsvReloadResults::take_next() {
    std::lock_guard lock(m_mutex);
    if (m_applied >= m_tables.size()) return std::nullopt;
    // Each table is applied once; the record keeps no second copy of its rows.
    return std::move(m_tables[m_applied++]);
}

bool CsvReloadResults::complete() const {
    std::lock_guard lock(m_mutex);
    return m_finished && m_applied >= m_tables.size();
}

std::size_t CsvReloadResults::table_count() const {
    std::lock_guard lock(m_mutex);
    return m_tables.size();
}

void CsvReloadProgress::record(std::uint64_t done, std::string current_task, const CsvReloadResults& results) {
    std::lock_guard lock(m_mutex);
    m_state.done = done;
    m_state.current_task = std::move(current_task);
    m_state.loaded = results.table_count();
}

CsvReloadProgress::Snapshot CsvReloadProgress::snapshot() const {
    std::lock_guard lock(m_mutex);
    return m_state;
}

void csv_reload_worker(const std::filesystem::path& folder, const std::vector<CsvReloadItem>& items,
                       CsvReloadResults& results, CsvReloadProgress& progress) {
    std::uint64_t handled = 0;
    for (const CsvReloadItem& item : items) {
        // Declared outside the try so that a failed read leaves it empty and the item still
        // reaches progress.record below.
        std::optional<CsvFileRead> read;
        try {
            read = read_csv_file(folder, item.task_code);
        } catch (const std::bad_alloc&) {
            LOG_ERROR(kLogTarget, "Not enough memory to read {}.csv", item.task_code);
        }
        if (read) {
            ReloadedTaskCsv table;
            table.csv_headers = std::move(read->table.csv_headers);
            table.csv_rows = std::move(read->table.csv_rows);
            table.csv_raw = std::move(read->bytes);
            table.task_index = item.task_index;
            table.task_code = item.task_code;
            results.push(std::move(table));
        }
        // Runs after the push, so loaded already includes this item's table. Items without a table
        // count in done only: 3 items with one unread end at done 3, loaded 2.
        progress.record(++handled, item.task_code, results);
    }
    results.finish();
}

}  // namespace tolvane::tasks
