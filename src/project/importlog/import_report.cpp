// Oracle's HTML summary report and the import severity. The report is rarely well-formed XML, so
// it is read with a tolerant scanner over tag-name character sequences rather than an XML parser.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "project/importlog/import_log.h"
#include "util/text.h"
#include "util/utf8.h"

namespace tolvane {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// True when `needle` (lower-case ASCII) stands at `pos`, ASCII letters compared without case.
bool matches_at(std::string_view text, std::size_t pos, std::string_view needle) {
    // The size test must come before the subtraction: with `pos` past the end the unsigned
    // difference would wrap to a huge number and the loop would read out of range.
    if (pos > text.size() || text.size() - pos < needle.size()) return false;
    for (std::size_t i = 0; i < needle.size(); ++i) {
        if (text::to_lower_ascii(text[pos + i]) != needle[i]) return false;
    }
    return true;
}

// A `pos` of npos means nothing was found. `length` is that of the needle that matched, so a
// caller can step past it without knowing which one it was.
struct Match {
    std::size_t pos = npos;
    std::size_t length = 0;
};

// The first position from `from` where one of `needles` stands (the first listed wins a tie).
template <std::size_t N>
Match find_nearest(std::string_view text, std::size_t from, const std::array<std::string_view, N>& needles) {
    // Positions form the outer loop, so the nearest match wins whatever the order of the needles;
    // listing order counts only at the same position.
    for (std::size_t pos = from; pos < text.size(); ++pos) {
        for (const std::string_view needle : needles) {
            if (matches_at(text, pos, needle)) return Match{pos, needle.size()};
        }
    }
    return Match{};
}

Match find_tag(std::string_view text, std::size_t from, std::string_view needle) {
    return find_nearest<1>(text, from, {needle});
}

// Builds the result in one pass and does not search inserted text again: decoding "&amp;" in
// "&amp;amp;" gives "&amp;", not "&". `from` must not be empty, since an empty match would never
// move `start` on and the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(from, start);
        if (at == std::string::npos) break;
        out.append(text, start, at - start);
        out.append(to);
        start = at + from.size();
    }
    // A match moves `start` on by at least one character, so 0 here means nothing was found and
    // `text` can stay as it is.
    if (start == 0) return;
    out.append(text, start, std::string::npos);
    text = std::move(out);
}

// Drops everything between "<" and ">" first and decodes entities afterwards, so a decoded "<" is
// not taken for the start of a tag: "<b>a &lt; b</b>" becomes "a < b". Trimming comes last because
// a decoded "&nbsp;" can leave blanks at the ends.
std::string cell_text(std::string_view raw) {
    std::string out;
    bool in_tag = false;
    for (const char c : raw) {
        if (c == '<') {
            in_tag = true;
        } else if (c == '>') {
            in_tag = false;
        } else if (!in_tag) {
            out.push_back(c);
        }
    }
    // Order matters: "&amp;" goes before the others, so "&amp;lt;" ends as "<".
    replace_all(out, "&nbsp;", " ");
    replace_all(out, "&#160;", " ");
    replace_all(out, "&amp;", "&");
    replace_all(out, "&lt;", "<");
    replace_all(out, "&gt;", ">");
    replace_all(out, "&#39;", "'");
    replace_all(out, "&quot;", "\"");
    return std::string(text::trim(out));
}

using HtmlRow = std::vector<std::string>;

// Cells come back in reading order, and an empty cell is kept as an empty string. Dropping it
// would shift the cells after it away from the header positions that find_columns works out.
HtmlRow read_cells(std::string_view inner) {
    // The opening needles leave off the ">" so that a tag with attributes matches too; the end of
    // the tag is then searched for separately.
    static constexpr std::array<std::string_view, 2> kOpen = {"<td", "<th"};
    static constexpr std::array<std::string_view, 2> kClose = {"</td>", "</th>"};
    HtmlRow cells;
    std::size_t pos = 0;
    while (true) {
        const Match open = find_nearest(inner, pos, kOpen);
        if (open.pos == npos) break;
        const std::size_t gt = inner.find('>', open.pos);
        // A tag that is never finished or never closed ends the reading of this row, and the cells
        // gathered so far are still returned.
        if (gt == npos) break;
        const Match close = find_nearest(inner, gt + 1, kClose);
        if (close.pos == npos) break;
        // For "<td>7</td>" the tag opens at 0, `gt` is 3 and the closing tag stands at 5, so the
        // cell is the one character from 4, and the search goes on at 5 + 5 = 10.
        cells.push_back(cell_text(inner.substr(gt + 1, close.pos - gt - 1)));
        pos = close.pos + close.length;
    }
    return cells;
}

// Gathers the rows of the whole document into one flat list, whichever table they stand in. A row
// ends at the first "</tr>" after its opening tag.
std::vector<HtmlRow> read_rows(std::string_view html) {
    std::vector<HtmlRow> rows;
    std::size_t pos = 0;
    while (true) {
        const Match open = find_tag(html, pos, "<tr");
        if (open.pos == npos) break;
        const std::size_t gt = html.find('>', open.pos);
        if (gt == npos) break;
        const Match close = find_tag(html, gt + 1, "</tr>");
        if (close.pos == npos) break;
        HtmlRow cells = read_cells(html.substr(gt + 1, close.pos - gt - 1));
        // Rows without cells are left out, so an index into the result counts only rows that have
        // cells, not the rows of the report.
        if (!cells.empty()) rows.push_back(std::move(cells));
        pos = close.pos + close.length;
    }
    return rows;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != npos; }

// Expects text that is already lower-case. The same test picks the header row and the name column,
// so once a header row is found `Columns::business_object` is set.
bool is_business_object_header(std::string_view lower) {
    return contains(lower, "business object") || contains(lower, "objet");
}

// Positions of the known columns in the header row; a column the report does not have stays empty.
struct Columns {
    std::optional<std::size_t> business_object;
    std::optional<std::size_t> status;
    std::optional<std::size_t> processed;
    std::optional<std::size_t> failed;
    std::optional<std::size_t> warnings;
    std::optional<std::size_t> status_detail;
};

Columns find_columns(const std::vector<std::string>& lower_headers) {
    Columns columns;
    // Gives the leftmost header that passes the test, so the order of the columns in the report
    // decides between several candidates.
    const auto first = [&](auto test) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < lower_headers.size(); ++i) {
            if (test(std::string_view(lower_headers[i]))) return i;
        }
        return std::nullopt;
    };
    columns.business_object = first(is_business_object_header);
    // Detail headings are ruled out because "status detail" also contains "status" and would be
    // taken for this column if it stood further left. The accented spelling needs its own test, as
    // it does not contain "detail".
    columns.status = first([](std::string_view h) {
        return (contains(h, "status") || contains(h, "statut")) && !contains(h, "detail") &&
               !contains(h, "d\u00e9tail");
    });
    columns.processed =
        first([](std::string_view h) { return contains(h, "rows processed") || contains(h, "lignes trait\u00e9es"); });
    columns.failed = first([](std::string_view h) {
        return contains(h, "rows failed") || contains(h, "\u00e9chec") || contains(h, "echec");
    });
    columns.warnings = first([](std::string_view h) { return contains(h, "warning") || contains(h, "avertiss"); });
    columns.status_detail =
        first([](std::string_view h) { return contains(h, "status detail") || contains(h, "d\u00e9tails du statut"); });
    return columns;
}

// Null covers both a column missing from the header and a row shorter than the header. The pointer
// leads into `row` and is valid only as long as that row is unchanged.
const std::string* cell_at(const HtmlRow& row, const std::optional<std::size_t>& column) {
    if (!column || *column >= row.size()) return nullptr;
    return &row[*column];
}

// A missing column or cell counts as 0, which the result cannot tell apart from a reported zero.
std::uint32_t count_at(const HtmlRow& row, const std::optional<std::size_t>& column) {
    const std::string* cell = cell_at(row, column);
    return cell ? parse_count(digits_only(*cell)) : 0;
}

}  // namespace

// Gives no value when there is no header row or no named row below it, so that a caller can tell
// an unreadable report from an import without failures.
std::optional<ImportLogSummary> parse_import_report_html(std::string_view html) {
    // Owns the repaired text that `html` then points to, so it has to live as long as the view
    // does; valid input is read without a copy.
    std::string storage;
    if (!utf8::is_valid(html)) {
        storage = utf8::decode_lossy(html);
        html = storage;
    }
    const std::vector<HtmlRow> rows = read_rows(html);

    std::optional<std::size_t> header_index;
    std::vector<std::string> lower_headers;
    // Stops at the first row with a business-object heading; whatever stands above it, such as
    // titles or other tables, is ignored.
    for (std::size_t r = 0; r < rows.size() && !header_index; ++r) {
        std::vector<std::string> lowered;
        lowered.reserve(rows[r].size());
        for (const std::string& cell : rows[r]) lowered.push_back(text::to_lower(cell));
        if (std::any_of(lowered.begin(), lowered.end(),
                        [](const std::string& h) { return is_business_object_header(h); })) {
            header_index = r;
            lower_headers = std::move(lowered);
        }
    }
    if (!header_index) return std::nullopt;
    const Columns columns = find_columns(lower_headers);

    ImportLogSummary summary;
    for (std::size_t r = *header_index + 1; r < rows.size(); ++r) {
        const HtmlRow& row = rows[r];
        const std::string* name = cell_at(row, columns.business_object);
        // Without a name there is nothing to report on, so short rows and rows with a blank name
        // are passed over.
        if (!name || name->empty()) continue;
        ImportReportRow out;
        out.business_object = *name;
        if (const std::string* status = cell_at(row, columns.status)) out.status = *status;
        out.processed = count_at(row, columns.processed);
        out.failed = count_at(row, columns.failed);
        out.warnings = count_at(row, columns.warnings);
        // The detail text is kept only for a row with problems: 0 failed and 2 warnings keeps it,
        // 0 and 0 leaves `messages` empty even when the cell has text.
        if (out.failed > 0 || out.warnings > 0) {
            const std::string* detail = cell_at(row, columns.status_detail);
            if (detail && !detail->empty()) out.messages.push_back(*detail);
        }
        summary.rows.push_back(std::move(out));
    }
    if (summary.rows.empty()) return std::nullopt;
    sort_import_rows(summary.rows);
    return summary;
}

// Accepts just the three codes below, ignoring case and outer blanks. Another code gives no value
// instead of a guess, which lets import_severity_for_outcome turn to the log and the report.
std::optional<ImportLogSeverity> import_severity_from_status(std::string_view status_code) {
    std::string storage;
    if (!utf8::is_valid(status_code)) {
        storage = utf8::decode_lossy(status_code);
        status_code = storage;
    }
    const std::string_view trimmed = text::trim(status_code);
    if (trimmed.empty()) return std::nullopt;
    std::string upper(trimmed);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (upper == "COMPLETED") return ImportLogSeverity::Success;
    if (upper == "COMPLETED_WARNINGS") return ImportLogSeverity::Warnings;
    if (upper == "COMPLETED_ERRORS") return ImportLogSeverity::Errors;
    return std::nullopt;
}

// Failures are looked for in all rows before warnings are considered, so one row with 3 warnings
// and another with 1 failure give Errors. Skipped rows alone are enough for Warnings.
ImportLogSeverity import_severity_from_summary(const ImportLogSummary& summary) {
    const auto& rows = summary.rows;
    if (std::any_of(rows.begin(), rows.end(), [](const ImportReportRow& r) { return r.failed > 0; })) {
        return ImportLogSeverity::Errors;
    }
    if (!summary.skipped_rows.empty() ||
        std::any_of(rows.begin(), rows.end(), [](const ImportReportRow& r) { return r.warnings > 0; })) {
        return ImportLogSeverity::Warnings;
    }
    return ImportLogSeverity::Success;
}

// A recognised status code decides alone. Otherwise the log and the report are both read and the
// worse result counts: a log rated Success and a report rated Warnings give Warnings.
ImportLogSeverity import_severity_for_outcome(const ImportOutcomeTexts& outcome) {
    if (outcome.status_code) {
        if (const auto severity = import_severity_from_status(*outcome.status_code)) return *severity;
    }
    std::optional<ImportLogSeverity> worst;
    const auto take = [&worst](ImportLogSeverity s) {
        // The comparison relies on the numeric order Success 0, Warnings 1, Errors 2; a new
        // severity has to fit into that order.
        if (!worst || static_cast<int>(s) > static_cast<int>(*worst)) worst = s;
    };
    if (outcome.process_log) {
        std::string storage;
        std::string_view log = *outcome.process_log;
        if (!utf8::is_valid(log)) {
            storage = utf8::decode_lossy(log);
            log = storage;
        }
        // A text that begins with this prefix adds no severity, leaving the decision to the
        // report. Trimming keeps leading blanks from hiding the prefix, while the parser still
        // gets the whole text.
        if (!text::trim(log).starts_with(kLogFetchFailedPrefix)) {
            take(import_severity_from_summary(parse_import_log(log)));
        }
    }
    if (outcome.summary_report) {
        // A report that cannot be read adds no severity either, so it does not weaken or worsen
        // what the log gave.
        if (const auto report = parse_import_report_html(*outcome.summary_report)) {
            take(import_severity_from_summary(*report));
        }
    }
    // Nothing could be read: the outcome is unknown, which must not pass for a clean import.
    return worst.value_or(ImportLogSeverity::Warnings);
}

}  // namespace tolvane
