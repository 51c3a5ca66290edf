// The process-log parsers: counts per business object, row errors, skipped-row lines and order.
#include <gtest/gtest.h>

#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "project/importlog/import_log.h"

namespace tolvane {
namespace {

// An em dash, placed between identifier and message or between file name and count. It is a
// std::string so that expressions such as "3 " + kDash compile; two plain literals could not be
// added.
const std::string kDash = "\u2014";

// Ends each part with a newline, the last one too, so logs built this way finish with a line
// break. Tests that pass a bare line cover text without one.
std::string lines(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (const std::string_view part : parts) {
        out.append(part);
        out.push_back('\n');
    }
    return out;
}

// Takes the messages last so that they can be left out, while ImportReportRow stores them before
// the counts. The three counts share one type, so swapping them would compile without complaint;
// the order is processed, failed, warnings.
ImportReportRow row(std::string name, std::string status, std::uint32_t processed, std::uint32_t failed,
                    std::uint32_t warnings, std::vector<std::string> messages = {}) {
    return ImportReportRow{std::move(name), std::move(status), std::move(messages), processed, failed, warnings};
}

// A log as it reads after the message mark-up was turned into text: Oracle's messages become
// indented bullet lines, which carry no markers.
const std::string kSupplierLog = lines({
    "Import of setup task Manage Suppliers started.",
    "  \u2022 Processing business objects.",
    "Detail Object: Suppliers. Status: COMPLETED_ERRORS. Status Details: A total of 12 rows were processed. 2 rows of "
    "them failed and 1 rows completed with warnings.",
    "Row Identifier: 3. Status: Error. Message Text: The supplier number already exists.",
    "Row Identifier: 7. Status: Error. Message Text: The value of Tax Organization Type is not valid.",
    "Row Identifier: 3. Status: Error. Message Text: The supplier number already exists.",
    "Row Identifier: 9. Status: Warning. Message Text: Payment terms were defaulted.",
    "  \u2022 Row Identifier: 11. Status: Error. Message Text: Bullet lines are not row errors.",
    "Detail Object: Supplier Sites. Status: COMPLETED_WARNINGS. Status Details: A total of 5 rows were processed. 0 "
    "rows of them failed and 2 rows completed with warnings.",
    "Detail Object: Supplier Contacts. Status: COMPLETED. Status Details: A total of 4 rows were processed. 0 rows of "
    "them failed and 0 rows completed with warnings.",
    "Parent row is missing for row 4 in file SupplierSites.csv.",
    "Parent row is missing for row 6 in file SupplierSites.csv.",
    "Duplicate key data was found in file SupplierContacts.csv for row 2.",
    "Import completed.",
});

// Row errors belong to the object line above them. Suppliers keeps two messages out of five row
// lines: the second line for row 3 repeats the first, row 9 is a warning and row 11 starts with a
// bullet. The vectors are compared whole, so the order of rows, messages and skipped files counts
// as well.
TEST(ImportLog, ParsesRealisticLog) {
    const ImportLogSummary summary = parse_import_log(kSupplierLog);
    const std::vector<ImportReportRow> expected = {
        row("Suppliers", "COMPLETED_ERRORS", 12, 2, 1,
            {"3 " + kDash + " The supplier number already exists.",
             "7 " + kDash + " The value of Tax Organization Type is not valid."}),
        row("Supplier Sites", "COMPLETED_WARNINGS", 5, 0, 2),
        row("Supplier Contacts", "COMPLETED", 4, 0, 0),
    };
    EXPECT_EQ(summary.rows, expected);
    // Skipped lines are counted by file and reason, and the row numbers are dropped: rows 4 and 6
    // of SupplierSites.csv become one line with the count 2.
    const std::vector<std::string> skipped = {
        "SupplierSites.csv " + kDash + " 2 row(s) skipped: parent row missing",
        "SupplierContacts.csv " + kDash + " 1 row(s) skipped: duplicate key",
    };
    EXPECT_EQ(summary.skipped_rows, skipped);
}

// Each case is a single object line without a line break, so it also shows that the last line of a
// log needs no newline. Fields that cannot be found fall back to an empty text or 0, and the row
// is still produced.
TEST(ImportLog, ObjectLineFields) {
    struct Case {
        const char* line;
        ImportReportRow expected;
    };
    const Case cases[] = {
        // The documented example line.
        {"Detail Object: Suppliers. Status: COMPLETED. Status Details: A total of 12 rows were processed. 2 rows of "
         "them failed and 1 rows completed with warnings.",
         row("Suppliers", "COMPLETED", 12, 2, 1)},
        // No status details: the status runs to the end of the line; counts are 0.
        {"Detail Object: Banks. Status: ERROR", row("Banks", "ERROR", 0, 0, 0)},
        // Without ". Status:" the name cannot be delimited and is empty.
        {"Detail Object: Banks", row("", "", 0, 0, 0)},
        // Padded counts are read; unreadable ones become 0.
        {"Detail Object: X. Status: S. Status Details: A total of   7   rows were processed. 1,200 rows of them failed "
         "and +5 rows completed with warnings.",
         row("X", "S", 7, 0, 5)},
        // Each count needs only its own markers.
        {"Detail Object: Y. Status: S. Status Details: A total of 3 rows were processed.", row("Y", "S", 3, 0, 0)},
    };
    for (const Case& c : cases) {
        const ImportLogSummary summary = parse_import_log(c.line);
        // Stops before rows[0] is read if the line gave no row.
        ASSERT_EQ(summary.rows.size(), 1u) << c.line;
        EXPECT_EQ(summary.rows[0], c.expected) << c.line;
        EXPECT_TRUE(summary.skipped_rows.empty());
    }
}

// The first text is a default string_view, which has a null data pointer and length 0, so both
// parsers must cope with that as well as with blank lines.
TEST(ImportLog, EmptyAndUnrelatedTextGiveNothing) {
    for (const std::string_view text :
         {std::string_view(), std::string_view("\n\n  \n"), std::string_view("<html><body>Not a log</body></html>"),
          std::string_view("detail object: lower case is not a marker. Status: X")}) {
        // Compared with a default-made summary, so both the rows and the skipped lines have to be
        // empty.
        EXPECT_EQ(parse_import_log(text), ImportLogSummary{}) << text;
        EXPECT_TRUE(parse_business_object_errors(text).empty()) << text;
    }
}

TEST(ImportLog, LinesAreTrimmedOfUnicodeWhiteSpace) {
    // Carriage returns, tabs and no-break spaces around markers do not hide them.
    const std::string log =
        "\t\u00a0Detail Object: Banks. Status: COMPLETED_ERRORS. Status Details: A total of 2 rows were processed. 1 "
        "rows of them failed and 0 rows completed with warnings.\r\n"
        "  Row Identifier: 1. Status: Error. Message Text: Bank exists.\u00a0\r\n";
    const ImportLogSummary summary = parse_import_log(log);
    ASSERT_EQ(summary.rows.size(), 1u);
    // The no-break space and carriage return after "Bank exists." are trimmed as well; otherwise
    // they would end up in the message and equal errors could look different.
    EXPECT_EQ(summary.rows[0], row("Banks", "COMPLETED_ERRORS", 2, 1, 0, {"1 " + kDash + " Bank exists."}));
}

TEST(ImportLog, RowErrorLines) {
    // Gives the errors an object to belong to. Without this line they would be dropped and each
    // case would have no row to look at.
    const std::string header = "Detail Object: A. Status: S\n";
    struct Case {
        const char* line;
        std::vector<std::string> messages;
    };
    // An expected list of {""} is not the same as {}: the first means the line counted as an error
    // although nothing could be read from it, the second that it was not an error line at all.
    const Case cases[] = {
        {"Row Identifier: 12. Status: Error. Message Text: Duplicate supplier",
         {"12 " + kDash + " Duplicate supplier"}},
        {"Row Identifier: 7. Status: Error", {"7"}},
        {"Row Identifier: 7. Status: Error. Message Text:   ", {"7"}},
        // No ". Status:" after the identifier marker: empty identifier.
        {"Row Identifier: 8 Status: Error. Message Text: Bad", {" " + kDash + " Bad"}},
        {"Row Identifier: 8 Status: Error", {""}},
        // Not row-error lines.
        {"Row Identifier: 9. Status: Warning. Message Text: Defaulted", {}},
        {"\u2022 Row Identifier: 9. Status: Error. Message Text: Bullet first", {}},
        {"Note: Row Identifier: 9. Status: Error", {}},
    };
    for (const Case& c : cases) {
        const ImportLogSummary summary = parse_import_log(header + c.line);
        ASSERT_EQ(summary.rows.size(), 1u) << c.line;
        EXPECT_EQ(summary.rows[0].messages, c.messages) << c.line;
    }
}

// Formats one line without checking that it is an error line: the last call has no status and
// still gets an entry. The dash appears only when there is a message, so an identifier alone gives
// "7", and a message without an identifier starts with a space before the dash.
TEST(ImportLog, RowErrorEntry) {
    EXPECT_EQ(row_error_entry("Row Identifier: 12. Status: Error. Message Text: Duplicate supplier"),
              "12 " + kDash + " Duplicate supplier");
    EXPECT_EQ(row_error_entry("Row Identifier: 7. Status: Error"), "7");
    EXPECT_EQ(row_error_entry("Row Identifier:. Status: Error"), "");
    EXPECT_EQ(row_error_entry("Row Identifier: x Message Text: only message"), " " + kDash + " only message");
}

// An error is not held back for the next object: row 1 comes before any object line and is lost,
// and only row 2 is listed under A.
TEST(ImportLog, ErrorsBeforeFirstObjectAreDropped) {
    const std::string log = lines({
        "Row Identifier: 1. Status: Error. Message Text: Lost",
        "Detail Object: A. Status: COMPLETED",
        "Row Identifier: 2. Status: Error. Message Text: Kept",
    });
    const ImportLogSummary summary = parse_import_log(log);
    ASSERT_EQ(summary.rows.size(), 1u);
    EXPECT_EQ(summary.rows[0].messages, std::vector<std::string>{"2 " + kDash + " Kept"});
}

// A second line for the same object updates its row instead of adding one. Later errors are
// appended to the messages already there, and repeats are left out within that object only.
TEST(ImportLog, RepeatedObjectReplacesCountsAndKeepsMessages) {
    const std::string log = lines({
        "Detail Object: A. Status: RUNNING. Status Details: A total of 10 rows were processed. 4 rows of them failed "
        "and 3 rows completed with warnings.",
        "Row Identifier: 1. Status: Error. Message Text: First",
        "Detail Object: B. Status: COMPLETED",
        "Row Identifier: 1. Status: Error. Message Text: First",
        "Detail Object: A. Status: COMPLETED_ERRORS. Status Details: A total of 6 rows were processed. 1 rows of them "
        "failed and 0 rows completed with warnings.",
        "Row Identifier: 2. Status: Error. Message Text: Second",
        "Row Identifier: 1. Status: Error. Message Text: First",
    });
    // A ends with "First" from its first block and "Second" from its last; the final "First" is
    // already listed under A. B stands after A because A has a failed row and B has none.
    const std::vector<ImportReportRow> expected = {
        // Replaced, not summed: 6/1/0 rather than 16/5/3.
        row("A", "COMPLETED_ERRORS", 6, 1, 0, {"1 " + kDash + " First", "2 " + kDash + " Second"}),
        // The same error under another object is listed there too.
        row("B", "COMPLETED", 0, 0, 0, {"1 " + kDash + " First"}),
    };
    EXPECT_EQ(parse_import_log(log).rows, expected);
}

TEST(ImportLog, SkippedRowLines) {
    struct Case {
        const char* name;
        std::string log;
        std::vector<std::string> expected;
    };
    // The two kinds of line name the file in different places: the missing-parent line after the
    // row number, the duplicate-key line before or after it. In each case the name must end in
    // ".csv" to be counted, which is why "in file Sites for row 3" gives nothing.
    const Case cases[] = {
        {"missing parents come before duplicate keys whatever the names",
         lines({"Parent row is missing for row 1 in file Suppliers.csv",
                "Duplicate key data was found in file Sites.csv for row 9",
                "Parent row is missing for row 2 in file Suppliers.csv.",
                "Parent row is missing for row 3 in file Suppliers.csv"}),
         {"Suppliers.csv " + kDash + " 3 row(s) skipped: parent row missing",
          "Sites.csv " + kDash + " 1 row(s) skipped: duplicate key"}},
        {"file names sort byte by byte: capitals first, a prefix before longer names",
         lines({"Parent row is missing for row 1 in file banks.csv",
                "Parent row is missing for row 1 in file Sites.csv",
                "Parent row is missing for row 1 in file SitesX.csv",
                "Parent row is missing for row 1 in file Banks.csv"}),
         {"Banks.csv " + kDash + " 1 row(s) skipped: parent row missing",
          "Sites.csv " + kDash + " 1 row(s) skipped: parent row missing",
          "SitesX.csv " + kDash + " 1 row(s) skipped: parent row missing",
          "banks.csv " + kDash + " 1 row(s) skipped: parent row missing"}},
        {"the file name must follow \"for row\"", lines({"Parent row is missing in file Suppliers.csv for row 1"}), {}},
        {"lines without a file name are ignored",
         lines({"Parent row is missing for row 1", "Duplicate key data was found for row 2",
                "Duplicate key data was found in file Sites for row 3"}),
         {}},
        {"markers must start the line",
         lines({"  \u2022 Parent row is missing for row 1 in file Suppliers.csv",
                "Warning: Duplicate key data was found in file Sites.csv"}),
         {}},
    };
    for (const Case& c : cases) {
        const ImportLogSummary summary = parse_import_log(c.log);
        EXPECT_EQ(summary.skipped_rows, c.expected) << c.name;
        // These lines add only to skipped_rows; they never create a row for a business object.
        EXPECT_TRUE(summary.rows.empty()) << c.name;
    }
}

// Only whether a count is zero matters for the group, not its size. Able with 3 warnings and Beta
// with 1 are ordered by name, and so are Yankee and Zulu, although Yankee also has a warning.
// "Alpha" comes before "alpha" because capitals have lower byte values.
TEST(ImportLog, RowOrder) {
    const std::string log = lines({
        "Detail Object: Alpha. Status: COMPLETED. Status Details: A total of 1 rows were processed. 0 rows of them "
        "failed and 0 rows completed with warnings.",
        "Detail Object: alpha. Status: COMPLETED. Status Details: A total of 1 rows were processed. 0 rows of them "
        "failed and 0 rows completed with warnings.",
        "Detail Object: Beta. Status: COMPLETED_WARNINGS. Status Details: A total of 1 rows were processed. 0 rows of "
        "them failed and 1 rows completed with warnings.",
        "Detail Object: Zulu. Status: COMPLETED_ERRORS. Status Details: A total of 1 rows were processed. 1 rows of "
        "them failed and 0 rows completed with warnings.",
        "Detail Object: Yankee. Status: COMPLETED_ERRORS. Status Details: A total of 2 rows were processed. 1 rows of "
        "them failed and 1 rows completed with warnings.",
        "Detail Object: Able. Status: COMPLETED_WARNINGS. Status Details: A total of 1 rows were processed. 0 rows of "
        "them failed and 3 rows completed with warnings.",
    });
    std::vector<std::string> names;
    for (const ImportReportRow& r : parse_import_log(log).rows) names.push_back(r.business_object);
    // Failed (both with and without warnings), then warnings only, then the rest; by name bytes.
    EXPECT_EQ(names, (std::vector<std::string>{"Yankee", "Zulu", "Able", "Beta", "Alpha", "alpha"}));
}

// The status plays no part in the order, so here it serves as a label that tells the two A rows
// apart. B moves to the front for its failed row, and the A rows must keep the order they were
// given in.
TEST(ImportLog, SortIsStableForEqualKeys) {
    std::vector<ImportReportRow> rows = {row("A", "first", 0, 0, 0), row("B", "", 0, 1, 0),
                                         row("A", "second", 0, 0, 0)};
    sort_import_rows(rows);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].business_object, "B");
    EXPECT_EQ(rows[1].status, "first");
    EXPECT_EQ(rows[2].status, "second");
}

// Accepts digits with at most one leading plus sign and gives 0 for anything else, so a result of
// 0 can mean zero or unreadable. A number too large for 32 bits also becomes 0 and is not cut to
// the maximum: 4294967295 is kept, 4294967296 is not. Spaces are not skipped, so a caller must
// trim first.
TEST(ImportLog, ParseCount) {
    struct Case {
        std::string_view text;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"0", 0},
        {"12", 12},
        {"+5", 5},
        {"007", 7},
        {"4294967295", std::numeric_limits<std::uint32_t>::max()},
        {"4294967296", 0},
        {"99999999999999999999999", 0},
        {"", 0},
        {"+", 0},
        {"-5", 0},
        {"++5", 0},
        {"1,200", 0},
        {"1 200", 0},
        {"12a", 0},
        {" 12", 0},
        {"\u0661\u0662", 0},  // Arabic-Indic digits are not decimal digits here.
    };
    // The quotes make an empty text or a leading space visible in a failure message.
    for (const Case& c : cases) EXPECT_EQ(parse_count(c.text), c.expected) << "'" << c.text << "'";
}

// Both functions use the first start marker they find and trim what they return. text_between
// stops at the first end marker after that, so "a [ x ] b ]" gives "x"; text_after runs to the end
// of the text, later markers included. An empty optional means a marker is missing, while an empty
// string means there was nothing between the markers.
TEST(ImportLog, TextBetweenAndAfter) {
    EXPECT_EQ(text_between("a [ x ] b ]", "[", "]"), std::optional<std::string>("x"));
    EXPECT_EQ(text_between("] a [ x", "[", "]"), std::nullopt);  // the end must follow the start
    EXPECT_EQ(text_between("a x b", "[", "]"), std::nullopt);
    EXPECT_EQ(text_between("[]", "[", "]"), std::optional<std::string>(""));
    EXPECT_EQ(text_between("Status: A. Status: B.", "Status:", "."), std::optional<std::string>("A"));
    EXPECT_EQ(text_between("STATUS: A.", "Status:", "."), std::nullopt);  // case-sensitive
    EXPECT_EQ(text_after("k: \u00a0v \t", "k:"), std::optional<std::string>("v"));
    EXPECT_EQ(text_after("k: v k: w", "k:"), std::optional<std::string>("v k: w"));
    EXPECT_EQ(text_after("nothing", "k:"), std::nullopt);
}

TEST(ImportLog, InvalidUtf8IsDecodedLossily) {
    // A hex escape takes in as many hex digits as follow it, so the space after \xff also ends the
    // escape.
    const std::string log = "Detail Object: Bad\xff name. Status: COMPLETED\n";
    const ImportLogSummary summary = parse_import_log(log);
    ASSERT_EQ(summary.rows.size(), 1u);
    // The bad byte becomes the replacement character, and the text on both sides of it survives,
    // so one damaged byte does not lose the row.
    EXPECT_EQ(summary.rows[0].business_object, "Bad\uFFFD name");
}

// --- row errors grouped under "Business object:" lines ---

TEST(BusinessObjectErrors, GroupsErrorsByObject) {
    // The current group changes only at a "Business object:" line, so row 7 still goes to
    // Suppliers although a "Detail Object:" line for Sites stands just above it. A line with an
    // empty name closes the group without opening another, which is why the errors of rows 4 and 5
    // are dropped. When Suppliers comes back, row 14 joins its existing group.
    const std::string log = lines({
        "Row Identifier: 1. Status: Error. Message Text: Before any object",
        "Business object: Suppliers. Status: ERROR",
        "Row Identifier: 12. Status: Error. Message Text: Duplicate supplier",
        "Row Identifier: 12. Status: Error. Message Text: Duplicate supplier",
        "Detail Object: Sites. Status: COMPLETED",
        "Row Identifier: 7. Status: Error",
        "Business object: Sites. Status: SUCCESS",
        "Business object: Contacts",
        "Row Identifier: 3. Status: Warning. Message Text: Not an error",
        "Business object: . Status: ERROR",
        "Row Identifier: 4. Status: Error. Message Text: After an empty name",
        "Business object:",
        "Row Identifier: 5. Status: Error. Message Text: After a bare marker",
        "Business object: suppliers",
        "Row Identifier: 13. Status: Error. Message Text: Lower-case group",
        "Business object: Suppliers. Status: ERROR",
        "Row Identifier: 14. Status: Error. Message Text: Back to the first",
        "Parent row is missing for row 4 in file Sites.csv",
    });
    // Names are compared exactly, so "Suppliers" and "suppliers" stay two groups. The repeated row
    // 12 is listed once.
    const std::vector<BusinessObjectErrors> expected = {
        {"Suppliers", {"12 " + kDash + " Duplicate supplier", "7", "14 " + kDash + " Back to the first"}},
        {"suppliers", {"13 " + kDash + " Lower-case group"}},
    };
    // "Sites" and "Contacts" have no errors and are left out; "Detail Object:" plays no part.
    EXPECT_EQ(parse_business_object_errors(log), expected);

    // Gives the same groups in another type, so the test checks that names and messages carry over
    // one to one and in the same order.
    const std::vector<ImportLogBoErrors> dialog = business_object_errors_from_log(log);
    // The loop indexes both vectors by the size of expected, so a shorter result must stop the
    // test here.
    ASSERT_EQ(dialog.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(dialog[i].bo_name, expected[i].business_object);
        EXPECT_EQ(dialog[i].messages, expected[i].errors);
    }
}

// Without ". Status:" the rest of the line is the name, trimmed at both ends. A "Detail Object:"
// line in the same form ends up with an empty name instead, so the two markers follow different
// rules.
TEST(BusinessObjectErrors, NameRunsToEndWithoutStatus) {
    const std::string log =
        lines({"Business object:   Supplier Sites  ", "Row Identifier: 2. Status: Error. Message Text: M"});
    const std::vector<BusinessObjectErrors> expected = {{"Supplier Sites", {"2 " + kDash + " M"}}};
    EXPECT_EQ(parse_business_object_errors(log), expected);
}

}  // namespace
}  // namespace tolvane
