#pragma once
// Reading the outcome of an Oracle CSV import: the process log (plain text, after the message
// mark-up was turned into lines) and the HTML summary report, both into one ImportLogSummary
// that the screens show alike, plus the task's ImportLogSeverity.
//
// Every function here is pure and never fails: malformed or unrelated input gives an empty (or
// absent) result. Input that is not valid UTF-8 is decoded lossily first (U+FFFD), so any bytes
// may be passed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/records/records.h"

namespace tolvane {

// One business object of an import result.
struct ImportReportRow {
    std::string business_object;
    // Oracle's status text as given (may be empty).
    std::string status;
    // From the log: the object's row-level errors, first appearance order, no repeats.
    // From the HTML report: at most one entry, the status detail.
    std::vector<std::string> messages;
    std::uint32_t processed = 0;
    std::uint32_t failed = 0;
    std::uint32_t warnings = 0;

    friend bool operator==(const ImportReportRow&, const ImportReportRow&) = default;
};

// An import result as parsed. Rows are ordered failed first, then warnings only, then the rest,
// each group by business-object name (bytes).
struct ImportLogSummary {
    std::vector<ImportReportRow> rows;
    // Ready-made lines, one per CSV file and cause, e.g. "Sites.csv — 1 row(s) skipped: duplicate key".
    std::vector<std::string> skipped_rows;

    friend bool operator==(const ImportLogSummary&, const ImportLogSummary&) = default;
};

// Row-level errors listed under one "Business object:" line of the log.
struct BusinessObjectErrors {
    std::string business_object;      // never empty
    std::vector<std::string> errors;  // at least one, first appearance order, no repeats

    friend bool operator==(const BusinessObjectErrors&, const BusinessObjectErrors&) = default;
};

// The same grouping under the names the import-log dialog uses.
struct ImportLogBoErrors {
    std::string bo_name;
    std::vector<std::string> messages;

    friend bool operator==(const ImportLogBoErrors&, const ImportLogBoErrors&) = default;
};

// Stable sort into the order above; equal keys keep their order.
void sort_import_rows(std::vector<ImportReportRow>& rows);

// --- text helpers (exact, case-sensitive searches) ---

// The trimmed text between the first `start` and the first `end` after it; none when either is
// missing.
std::optional<std::string> text_between(std::string_view text, std::string_view start, std::string_view end);
// The trimmed text after the first `marker`; none when it does not occur.
std::optional<std::string> text_after(std::string_view text, std::string_view marker);
// Decimal digits with at most one leading "+", at most 4294967295; anything else gives 0.
std::uint32_t parse_count(std::string_view text);
// Only the ASCII digits of `text`, in order.
std::string digits_only(std::string_view text);

// --- process log ---

// The entry of a row-error line: "{identifier} — {message}", or the identifier alone when the
// line has no (or an empty) "Message Text:".
std::string row_error_entry(std::string_view line);

// Rows from the "Detail Object:" lines with their counts and row errors, and the skipped-row
// lines from the "Parent row is missing" and "Duplicate key data was found" lines.
ImportLogSummary parse_import_log(std::string_view log_text);

// Row errors grouped under the "Business object:" lines, in order of first appearance; groups
// without errors are left out.
std::vector<BusinessObjectErrors> parse_business_object_errors(std::string_view log_text);

// parse_business_object_errors in the dialog's shape.
std::vector<ImportLogBoErrors> business_object_errors_from_log(std::string_view log_text);

// --- HTML summary report ---

// Rows of Oracle's summary report table (English or French headers). None when the document has
// no header row or no data row. skipped_rows is always empty; rows are never merged.
std::optional<ImportLogSummary> parse_import_report_html(std::string_view html);

// --- severity ---

// "COMPLETED", "COMPLETED_WARNINGS", "COMPLETED_ERRORS" (trimmed, ASCII letters in any case);
// none for anything else.
std::optional<ImportLogSeverity> import_severity_from_status(std::string_view status_code);

// Errors when a row failed, else Warnings when rows were skipped or completed with warnings,
// else Success.
ImportLogSeverity import_severity_from_summary(const ImportLogSummary& summary);

// The text the import watch stores in place of the log when the log could not be fetched.
inline constexpr std::string_view kLogFetchFailedPrefix = "Log fetch failed:";

// What the watch of a completed import brought back; an absent field could not be fetched.
struct ImportOutcomeTexts {
    std::optional<std::string_view> status_code;
    std::optional<std::string_view> process_log;
    std::optional<std::string_view> summary_report;
};

// The severity of a completed import: a recognised status code decides; otherwise the worst of
// what the log and the summary report show. When neither could be read (the log absent or only
// the watch's "Log fetch failed:" text, the report absent or without rows) the outcome is
// unknown and gives Warnings, never Success.
ImportLogSeverity import_severity_for_outcome(const ImportOutcomeTexts& outcome);

}  // namespace tolvane
