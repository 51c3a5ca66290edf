// The HTML summary report parser and the import severity.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "project/importlog/import_log.h"

namespace tolvane {
namespace {

// Builds small HTML reports and log texts as strings, passes them to the report parser and the
// severity functions, and compares the results with values written out by hand. The cell and row
// helpers assemble the markup, while this one builds the rows the parser should return. The parser
// yields an ImportLogSummary, the same type that import_severity_from_summary rates, and the last
// test combines status, log and report texts into one severity. The tests share no mutable state,
// so they can run in any order.
ImportReportRow row(std::string name, std::string status, std::uint32_t processed, std::uint32_t failed,
                    std::uint32_t warnings, std::vector<std::string> messages = {}) {
    // The brace order follows the struct, where messages come third; the parameter list puts them
    // last so that they can be left out.
    return ImportReportRow{std::move(name), std::move(status), std::move(messages), processed, failed, warnings};
}

// Cells are inserted without escaping, so a test can pass tags and entities as raw markup. An
// empty list gives "<tr></tr>", a row without cells.
std::string tr(const std::vector<std::string>& cells, const char* tag = "td") {
    std::string out = "<tr>";
    for (const std::string& cell : cells) out += "<" + std::string(tag) + ">" + cell + "</" + tag + ">";
    return out + "</tr>\n";
}

// A summary report shaped like Oracle's, with the given column headers.
std::string report(const std::vector<std::string>& headers) {
    // The processed count of Supplier Sites is written "1&nbsp;234" so that reading it as 1234
    // needs both entity decoding and removal of the group separator.
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Summary</title></head><body>\n"
           "<table class=\"x1\" border=\"1\">\n" +
           tr(headers, "th") + tr({"Suppliers", "COMPLETED", "12", "0", "0", "Everything went fine"}) +
           tr({"Supplier Sites", "COMPLETED_ERRORS", "1&nbsp;234", "2", "1", "Some rows failed validation"}) +
           tr({"Supplier Contacts", "COMPLETED_WARNINGS", "5", "0", "3", "Defaulted values"}) +
           "</table></body></html>\n";
}

// The order differs from the document's: the row with failures comes first, then the one with
// warnings, then the clean one. Sorting by name alone would put Supplier Contacts ahead of
// Supplier Sites.
const std::vector<ImportReportRow> kExpectedRows = {
    row("Supplier Sites", "COMPLETED_ERRORS", 1234, 2, 1, {"Some rows failed validation"}),
    row("Supplier Contacts", "COMPLETED_WARNINGS", 5, 0, 3, {"Defaulted values"}),
    // No failures or warnings: the detail is not kept.
    row("Suppliers", "COMPLETED", 12, 0, 0),
};

TEST(ImportReport, EnglishAndFrenchHeadersSelectTheSameColumns) {
    // Each set names the same six columns in the same positions, so one list of expected rows
    // serves them all. The last set varies the wording, as in "Rows with warnings", so matching
    // cannot depend on one exact title per column.
    const std::vector<std::vector<std::string>> header_sets = {
        {"Business Object", "Status", "Rows Processed", "Rows Failed", "Warnings", "Status Detail"},
        {"Objet m\u00e9tier", "Statut", "Lignes trait\u00e9es", "Lignes en \u00e9chec", "Avertissements",
         "D\u00e9tails du statut"},
        // Capitals are lower-cased in full Unicode before matching.
        {"OBJET M\u00c9TIER", "STATUT", "LIGNES TRAIT\u00c9ES", "LIGNES EN \u00c9CHEC", "AVERTISSEMENTS",
         "D\u00c9TAILS DU STATUT"},
        {"Business object name", "Import status", "Rows processed", "Rows failed", "Rows with warnings",
         "Status details"},
    };
    for (const auto& headers : header_sets) {
        const std::optional<ImportLogSummary> summary = parse_import_report_html(report(headers));
        // The assertion leaves the test when there is no summary, because the next lines
        // dereference it.
        ASSERT_TRUE(summary.has_value()) << headers[0];
        EXPECT_EQ(summary->rows, kExpectedRows) << headers[0];
        EXPECT_TRUE(summary->skipped_rows.empty());
    }
}

TEST(ImportReport, UpperCaseMarkupWithAttributes) {
    // Tag names vary in case even within one cell ("<Td" closed by "</tD>"), and a second "</TH>"
    // closes nothing. There are no processed, warnings or detail columns, so the expected row has
    // 0 for both counts and no message despite its 3 failures.
    const std::string html =
        "<HTML><BODY><TABLE>"
        "<TR CLASS=\"head\"><TH ALIGN=\"left\">Business Object</TH><TH>Status</TH><TH>Rows Failed</TH></TH>"
        "</TR><Tr id=\"r1\"><Td class=\"c\"><B>Suppliers</B>&nbsp;</tD><TD>ERROR</TD><TD>3</TD></tR>"
        "</TABLE></BODY></HTML>";
    const std::optional<ImportLogSummary> summary = parse_import_report_html(html);
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->rows, std::vector<ImportReportRow>{row("Suppliers", "ERROR", 0, 3, 0)});
}

TEST(ImportReport, CellText) {
    struct Case {
        const char* raw;
        const char* expected;
    };
    // Tags have to be removed before entities are decoded, or the "<tag>" that comes from
    // "&lt;tag&gt;" would vanish as markup. In the double case "&amp;lt;" becomes "&lt;" and then
    // "<". Outer blanks, including no-break spaces, are trimmed, but inner spaces and line breaks
    // stay as they are.
    const Case cases[] = {
        {"<b>Suppliers</b>&nbsp;", "Suppliers"},
        {"A &amp; B", "A & B"},
        {"&amp;lt;x&amp;gt;", "<x>"},  // an escaped entity is decoded twice
        {"&#160; &lt;tag&gt; &#39;q&#39; &quot;d&quot;", "<tag> 'q' \"d\""},
        {"a > b", "a  b"},  // a stray ">" is dropped
        {"<span\nclass=\"x\">multi\nline</span>", "multi\nline"},
        {"<!-- note -->Sites", "Sites"},
    };
    for (const Case& c : cases) {
        // There is no table element around these rows: the parser works from the rows themselves.
        // The single header cell makes column 0 the name.
        const std::string html = tr({"Business Object"}, "th") + tr({c.raw});
        const std::optional<ImportLogSummary> summary = parse_import_report_html(html);
        ASSERT_TRUE(summary.has_value()) << c.raw;
        ASSERT_EQ(summary->rows.size(), 1u) << c.raw;
        EXPECT_EQ(summary->rows[0].business_object, c.expected) << c.raw;
    }
}

// No result is different from a summary without rows: import_severity_from_summary rates an empty
// summary as Success, so an unreadable report must not come back as one.
TEST(ImportReport, NoHeaderOrNoDataGivesNone) {
    const std::string header = tr({"Business Object", "Status"}, "th");
    // Rows ahead of the header do not count as data, which is why a header in last place gives
    // nothing even though a Suppliers row precedes it.
    const std::string cases[] = {
        "",
        "<html><body><p>Business Object: none</p></body></html>",
        "<table><tr></tr><tr><p>Business Object</p></tr></table>",         // rows without cells
        "<table>" + tr({"Suppliers", "COMPLETED"}) + "</table>",           // no header row
        "<table>" + tr({"Suppliers", "COMPLETED"}) + header + "</table>",  // header is the last row
        "<table>" + header + tr({"", "COMPLETED"}) + tr({}) + "</table>",  // only an empty name
        "<table>" + header + "<tr><td>Suppliers</td>",                     // the data row never closes
    };
    for (const std::string& html : cases) EXPECT_EQ(parse_import_report_html(html), std::nullopt) << html;
}

TEST(ImportReport, TitleRowBecomesTheHeader) {
    // The title contains "Business Object", so the first row already matches as a header, with its
    // one cell at index 0. Later rows are then read at that index alone, and the 3 failures of
    // Suppliers are not picked up. With equal counts the rows sort by name.
    const std::string html = "<table>" + tr({"Business Object Import Results"}, "th") +
                             tr({"Business Object", "Status", "Rows Failed"}, "th") + tr({"Suppliers", "ERROR", "3"}) +
                             tr({"Banks", "COMPLETED", "0"}) + "</table>";
    const std::optional<ImportLogSummary> summary = parse_import_report_html(html);
    ASSERT_TRUE(summary.has_value());
    // Only the business-object column exists, and the real header row reads as data.
    const std::vector<ImportReportRow> expected = {row("Banks", "", 0, 0, 0), row("Business Object", "", 0, 0, 0),
                                                   row("Suppliers", "", 0, 0, 0)};
    EXPECT_EQ(summary->rows, expected);
}

TEST(ImportReport, StatusDetailIsNeverTheStatusColumn) {
    // "Status Detail" stands before "Status" here, so taking the first header that contains
    // "status" would put the detail text in the status field. The unusual column order also shows
    // that positions come from the header row.
    const std::string html = "<table>" + tr({"Status Detail", "Business Object", "Warnings", "Status"}, "th") +
                             tr({"Two rows defaulted", "Sites", "2", "COMPLETED_WARNINGS"}) + "</table>";
    const std::optional<ImportLogSummary> summary = parse_import_report_html(html);
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->rows,
              std::vector<ImportReportRow>{row("Sites", "COMPLETED_WARNINGS", 0, 0, 2, {"Two rows defaulted"})});
}

TEST(ImportReport, ShortRowsDuplicatesAndNumbers) {
    // 99999999999 does not fit in 32 bits (the maximum is 4294967295) and reads as 0 instead of
    // wrapping or being clamped. "1 000" reads as 1000, and its "detail" is dropped because that
    // row has neither failures nor warnings.
    const std::string html =
        "<table>" +
        tr({"Business Object", "Status", "Rows Processed", "Rows Failed", "Warnings", "Status Detail"}, "th") +
        tr({"Banks"}) +                                                     // missing cells read as empty or 0
        tr({"", "ERROR", "1", "1"}) +                                       // empty name: left out
        tr({"Banks", "COMPLETED_ERRORS", "n/a", "99999999999", "1", ""}) +  // unreadable counts are 0
        tr({"Banks", "COMPLETED", "1 000", "0", "0", "detail"}) +           // not merged with the first Banks
        tr({"Sites", "COMPLETED_ERRORS", "10", "1", "0"}) +                 // failed but no detail cell
        "</table>";
    const std::optional<ImportLogSummary> summary = parse_import_report_html(html);
    ASSERT_TRUE(summary.has_value());
    // Sites leads because one failure outranks the one warning of Banks. The other two Banks rows
    // tie on failures, warnings and name.
    const std::vector<ImportReportRow> expected = {
        row("Sites", "COMPLETED_ERRORS", 10, 1, 0),
        row("Banks", "COMPLETED_ERRORS", 0, 0, 1),                         // empty detail: no message
        row("Banks", "", 0, 0, 0), row("Banks", "COMPLETED", 1000, 0, 0),  // equal keys keep document order
    };
    EXPECT_EQ(summary->rows, expected);
}

TEST(ImportReport, BrokenMarkupKeepsWhatWasRead) {
    const std::string header = tr({"Business Object", "Rows Failed"}, "th");
    // A cell that never closes ends its row with the cells read so far; a row that never closes
    // ends the scan.
    const std::string html = "<table>" + header + "<tr><td>Banks</td><td>2</tr>" +
                             "<tr><td>Sites</td><td>1</td></tr><tr><td>Lost</td><td>5</td>";
    const std::optional<ImportLogSummary> summary = parse_import_report_html(html);
    ASSERT_TRUE(summary.has_value());
    // Banks loses its count of 2 because that cell has no closing tag before "</tr>", so its
    // failures read as 0 and it sorts after Sites with 1. Lost is dropped although both its cells
    // are closed.
    EXPECT_EQ(summary->rows, (std::vector<ImportReportRow>{row("Sites", "", 0, 1, 0), row("Banks", "", 0, 0, 0)}));
    // A closing "</th>" ends a "<td>" cell too.
    const std::optional<ImportLogSummary> mixed =
        parse_import_report_html(header + "<tr><td>Mixed</th><th>4</td></tr>");
    ASSERT_TRUE(mixed.has_value());
    EXPECT_EQ(mixed->rows, std::vector<ImportReportRow>{row("Mixed", "", 0, 4, 0)});
}

TEST(ImportReport, DigitsOnly) {
    EXPECT_EQ(digits_only("1 234"), "1234");
    // U+0663 is a digit in Unicode but not in ASCII, so it is dropped like a letter.
    EXPECT_EQ(digits_only("a1b2\u0663"), "12");
    EXPECT_EQ(digits_only("none"), "");
}

// --- severity ---

TEST(ImportSeverity, FromStatus) {
    struct Case {
        const char* text;
        // An empty optional means that the text is not a known status, which leaves the decision
        // to the log and the report in import_severity_for_outcome.
        std::optional<ImportLogSeverity> expected;
    };
    // Case and surrounding blanks are ignored, including the no-break space U+00A0 and the
    // ideographic space U+3000, but the remaining text must match in full: a trailing dot is
    // enough to reject it. The lone byte 0xFF is invalid UTF-8 and must give no severity.
    const Case cases[] = {
        {"COMPLETED", ImportLogSeverity::Success},
        {"Completed", ImportLogSeverity::Success},
        {"  completed_warnings \n", ImportLogSeverity::Warnings},
        {"\u00a0COMPLETED_ERRORS\u3000", ImportLogSeverity::Errors},
        {"COMPLETED WITH ERRORS", std::nullopt},
        {"ERROR", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"COMPLETED_ERRORS.", std::nullopt},
        {"\xff", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(import_severity_from_status(c.text), c.expected) << c.text;
}

TEST(ImportSeverity, FromSummary) {
    // The same summary grows through the test, so each check builds on the rows added before it.
    ImportLogSummary summary;
    EXPECT_EQ(import_severity_from_summary(summary), ImportLogSeverity::Success);
    summary.rows.push_back(row("A", "", 5, 0, 0));
    EXPECT_EQ(import_severity_from_summary(summary), ImportLogSeverity::Success);
    summary.skipped_rows.push_back("A.csv \u2014 1 row(s) skipped: duplicate key");
    EXPECT_EQ(import_severity_from_summary(summary), ImportLogSeverity::Warnings);
    // Without this the skipped row would still give Warnings, and the next check would not prove
    // that row B does so by itself.
    summary.skipped_rows.clear();
    summary.rows.push_back(row("B", "", 5, 0, 1));
    EXPECT_EQ(import_severity_from_summary(summary), ImportLogSeverity::Warnings);
    // Row B with its warning is still present, so this also shows that a failure outranks a
    // warning.
    summary.rows.push_back(row("C", "", 5, 1, 0));
    EXPECT_EQ(import_severity_from_summary(summary), ImportLogSeverity::Errors);
}

TEST(ImportSeverity, ForOutcome) {
    // The counts are read out of the sentence: 3 processed, 1 failed, 0 with warnings. The clean
    // log differs from it just in the failed count.
    const std::string failed_log =
        "Detail Object: A. Status: X. Status Details: A total of 3 rows were processed. 1 rows of them failed and 0 "
        "rows completed with warnings.\n";
    const std::string clean_log =
        "Detail Object: A. Status: X. Status Details: A total of 3 rows were processed. 0 rows of them failed and 0 "
        "rows completed with warnings.\n";
    const std::string skipped_log = "Duplicate key data was found in file A.csv for row 2\n";
    // This text sits in the log's place but reports that no log was obtained. Read as an ordinary
    // log without rows it would count as a success, as the empty log does below.
    const std::string fetch_failed = "Log fetch failed: HTTP 500 downloading task import log for T";
    const std::string failed_report =
        "<table>" + tr({"Business Object", "Rows Failed"}, "th") + tr({"A", "2"}) + "</table>";
    const std::string empty_report = "<html><body>No data</body></html>";

    struct Case {
        const char* name;
        // The initializers below give the status, the log and the report, in that order.
        ImportOutcomeTexts outcome;
        ImportLogSeverity expected;
    };
    // A recognised status wins over both texts, even when they contain failures. Otherwise the log
    // and the report are both consulted and the worse finding counts: a clean log with a report of
    // 2 failures gives Errors. An empty status is treated like a missing one.
    const Case cases[] = {
        {"a recognised status decides", {"COMPLETED", failed_log, failed_report}, ImportLogSeverity::Success},
        {"completed with errors", {"COMPLETED_ERRORS", clean_log, std::nullopt}, ImportLogSeverity::Errors},
        {"unknown status falls back to the log", {"RUNNING", failed_log, std::nullopt}, ImportLogSeverity::Errors},
        {"no status, clean log", {std::nullopt, clean_log, std::nullopt}, ImportLogSeverity::Success},
        {"no status, skipped rows", {std::nullopt, skipped_log, std::nullopt}, ImportLogSeverity::Warnings},
        {"an empty log that was read", {std::nullopt, "", std::nullopt}, ImportLogSeverity::Success},
        // Nothing readable is never a success.
        {"nothing at all", {std::nullopt, std::nullopt, std::nullopt}, ImportLogSeverity::Warnings},
        {"log fetch failed, no report", {std::nullopt, fetch_failed, std::nullopt}, ImportLogSeverity::Warnings},
        {"log fetch failed, report without rows", {"", fetch_failed, empty_report}, ImportLogSeverity::Warnings},
        {"log fetch failed, report with failures",
         {std::nullopt, fetch_failed, failed_report},
         ImportLogSeverity::Errors},
        {"the report's failures are not hidden by a clean log",
         {std::nullopt, clean_log, failed_report},
         ImportLogSeverity::Errors},
    };
    for (const Case& c : cases) EXPECT_EQ(import_severity_for_outcome(c.outcome), c.expected) << c.name;
}

}  // namespace
}  // namespace tolvane
