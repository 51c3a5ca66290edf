#pragma once
// The import-log dialog's logic: filling it from what a finished import left in the task folder,
// and the verdict, sums and grouping of business-object errors that the dialog shows.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "state/app.h"

namespace tolvane::app {

// Starts reading what a finished import left in the task folder (the Info status says so
// meanwhile); the frame that collects it fills `import_log_dialog` (replacing an open one) from
// import_log.txt and, when it gives rows or errors, import_summary.html; the report paths are kept
// when their files exist. Without a project folder or a log: the Info status "No import log yet …"
// and nothing changes. An unreadable log reads as empty text. A later request replaces an
// earlier one still reading.
void load_task_import_status(App& app, const Project& project, const std::string& task_code,
                             const std::string& task_name);

// The frame's collection of that read.
void collect_import_status(App& app);

// The outcome of a row or of the whole import.
enum class ImportVerdict : std::uint8_t { Success, Warnings, Errors };

// Errors when a row failed; else Warnings when rows were skipped or a row has warnings; else
// Success.
ImportVerdict import_log_verdict(const ImportLogSummary& summary);
ImportVerdict import_row_verdict(const ImportReportRow& row);

// The rows' counts summed in 64 bits, so that many large objects never wrap.
struct ImportLogTotals {
    std::uint64_t processed = 0;
    std::uint64_t failed = 0;
    std::uint64_t warnings = 0;
};
ImportLogTotals import_log_totals(const ImportLogSummary& summary);

// One summary row as the dialog lists it: its own detail lines, then the messages of every error
// group of the same name (ASCII case ignored), in group order.
struct ImportLogRowView {
    const ImportReportRow* row = nullptr;
    ImportVerdict verdict = ImportVerdict::Success;
    std::vector<std::string> lines;
};

// The rows in summary order, and the indices of the error groups that no row took, in list order.
struct ImportLogLayout {
    std::vector<ImportLogRowView> rows;
    std::vector<std::size_t> unmatched_groups;
};
ImportLogLayout import_log_layout(const ImportLogDialog& dialog);

// True when two business-object names are equal with ASCII letters compared without case.
bool same_bo_name(std::string_view a, std::string_view b);

}  // namespace tolvane::app
