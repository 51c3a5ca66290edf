// Feeds arbitrary bytes to the import-log and summary-report parsers. They must never crash, and
// what they return must keep its documented shape: valid UTF-8, unique names, sorted rows.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "project/importlog/import_log.h"
#include "util/utf8.h"

namespace {

using namespace tolvane;

// Calls abort instead of using assert, so a broken rule still stops the run when NDEBUG is
// defined.
void check(bool condition) {
    if (!condition) std::abort();
}

// Rank used for sorting: failures first, then warnings, then the rest. A row with one failure and
// three warnings ranks 0, since failures are tested first.
int group(const ImportReportRow& row) { return row.failed > 0 ? 0 : (row.warnings > 0 ? 1 : 2); }

void check_rows(const std::vector<ImportReportRow>& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ImportReportRow& row = rows[i];
        check(utf8::is_valid(row.business_object) && utf8::is_valid(row.status));
        for (const std::string& m : row.messages) check(utf8::is_valid(m));
        if (i > 0) {
            const ImportReportRow& prev = rows[i - 1];
            // Within a rank, names ascend by byte order. Equal neighbours pass here; uniqueness is
            // tested separately, for the log only.
            check(group(prev) < group(row) ||
                  (group(prev) == group(row) && prev.business_object <= row.business_object));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const ImportLogSummary log = parse_import_log(input);
    check_rows(log.rows);
    std::set<std::string> names;
    for (const ImportReportRow& row : log.rows) {
        // insert reports false for a name already present, so a business object split over two
        // rows aborts.
        check(names.insert(row.business_object).second);
        // The set drops repeats, so a smaller size means the row lists a message twice.
        check(std::set<std::string>(row.messages.begin(), row.messages.end()).size() == row.messages.size());
    }
    for (const std::string& line : log.skipped_rows) check(utf8::is_valid(line));

    std::set<std::string> groups;
    for (const BusinessObjectErrors& entry : parse_business_object_errors(input)) {
        // A group exists only if it has a name and at least one error.
        check(!entry.business_object.empty() && !entry.errors.empty());
        check(groups.insert(entry.business_object).second);
        for (const std::string& e : entry.errors) check(utf8::is_valid(e));
    }

    if (const auto report = parse_import_report_html(input)) {
        // An input without usable rows must give no report at all, not an empty one.
        check(!report->rows.empty() && report->skipped_rows.empty());
        check_rows(report->rows);
        for (const ImportReportRow& row : report->rows) {
            check(!row.business_object.empty() && row.messages.size() <= 1);
        }
    }

    (void)import_severity_from_status(input);
    // The same bytes serve as both texts, with no value in the first field.
    const ImportLogSeverity severity = import_severity_for_outcome({std::nullopt, input, input});
    check(severity == ImportLogSeverity::Success || severity == ImportLogSeverity::Warnings ||
          severity == ImportLogSeverity::Errors);
    return 0;
}
