/*
 * Scans an import log line by line and collects the result per business object. parse_import_log
 * and parse_business_object_errors work alike: a heading line selects the current object, and the
 * row-error lines after it are added to that object until the next heading. Both find objects
 * again by their position in a vector, so sorting or erasing has to wait until the scan is over.
 * The text helpers cut the fields out of each line, and a missing field becomes an empty text or a
 * zero count instead of stopping the scan.
 */
#include "project/importlog/import_log.h"

#include <algorithm>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "util/text.h"
#include "util/utf8.h"

namespace tolvane {

namespace {

constexpr std::string_view kEmDashSeparator = " \u2014 ";
// No current row or entry.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The text itself when it is valid UTF-8, else its lossy decoding kept in `storage`.
std::string_view valid_text(std::string_view text, std::string& storage) {
    // The result may point into storage, so the caller has to keep storage alive and unchanged as
    // long as it uses the view.
    if (utf8::is_valid(text)) return text;
    storage = utf8::decode_lossy(text);
    return storage;
}

// Calls `fn` with every line of `text` (cut at line feeds), trimmed of Unicode white space.
template <class Fn>
void for_each_trimmed_line(std::string_view text, Fn&& fn) {
    // Trimming also removes the carriage return of a CRLF line and any indentation, which the
    // starts_with tests of the callers depend on.
    text::for_each_part(text, '\n', [&](std::string_view line) { fn(text::trim(line)); });
}

bool is_row_error_line(std::string_view line) {
    return line.starts_with("Row Identifier:") && line.find("Status: Error") != std::string_view::npos;
}

// Appends `entry` unless an equal text is already listed.
void add_unique(std::vector<std::string>& list, std::unordered_set<std::string>& seen, std::string entry) {
    // The set takes a copy of the entry first, so moving it into the list afterwards is fine; the
    // list keeps the order of first appearance.
    if (seen.insert(entry).second) list.push_back(std::move(entry));
}

// Failures outrank warnings: a row with 1 failed and 5 warnings is in group 0.
int outcome_group(const ImportReportRow& row) {
    if (row.failed > 0) return 0;
    if (row.warnings > 0) return 1;
    return 2;
}

void append_skipped_lines(std::vector<std::string>& out, const std::map<std::string, std::size_t>& counts,
                          std::string_view cause) {
    // std::map<std::string> orders byte by byte, as unsigned chars.
    for (const auto& [file, count] : counts) {
        // The extension is added back here because the file names were cut off before ".csv" when
        // they were counted.
        out.push_back(file + ".csv" + std::string(kEmDashSeparator) + std::to_string(count) +
                      " row(s) skipped: " + std::string(cause));
    }
}

}  // namespace

void sort_import_rows(std::vector<ImportReportRow>& rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const ImportReportRow& a, const ImportReportRow& b) {
        const int ga = outcome_group(a);
        const int gb = outcome_group(b);
        if (ga != gb) return ga < gb;
        return a.business_object < b.business_object;
    });
}

std::optional<std::string> text_between(std::string_view text, std::string_view start, std::string_view end) {
    const std::size_t at = text.find(start);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view rest = text.substr(at + start.size());
    // The end marker is searched in the rest only, so an occurrence before the start marker is not
    // taken.
    const std::size_t stop = rest.find(end);
    if (stop == std::string_view::npos) return std::nullopt;
    std::string storage;
    // The copy into a new string is needed, since the trimmed view may point into the local
    // storage.
    return std::string(text::trim(valid_text(rest.substr(0, stop), storage)));
}

std::optional<std::string> text_after(std::string_view text, std::string_view marker) {
    const std::size_t at = text.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string storage;
    return std::string(text::trim(valid_text(text.substr(at + marker.size()), storage)));
}

std::uint32_t parse_count(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return 0;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checking after each digit keeps the 64-bit value from overflowing on long input.
        // 4294967295 is returned as it is, while 4294967296 gives 0.
        if (value > std::numeric_limits<std::uint32_t>::max()) return 0;
    }
    return static_cast<std::uint32_t>(value);
}

std::string digits_only(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c >= '0' && c <= '9') out.push_back(c);
    }
    return out;
}

// "Row Identifier: 42. Status: Error. Message Text: Bad date" becomes "42 — Bad date". Without an
// identifier the entry starts with the separator, or is empty when there is no message either.
std::string row_error_entry(std::string_view line) {
    std::string entry = text_between(line, "Row Identifier:", ". Status:").value_or(std::string());
    const std::optional<std::string> message = text_after(line, "Message Text:");
    if (message && !message->empty()) {
        entry += kEmDashSeparator;
        entry += *message;
    }
    return entry;
}

ImportLogSummary parse_import_log(std::string_view log_text) {
    std::string storage;
    // The line views in the scan below point into this text, so storage is declared at function
    // level to outlive them.
    const std::string_view text = valid_text(log_text, storage);

    ImportLogSummary summary;
    std::unordered_map<std::string, std::size_t> row_index;      // name -> position in rows
    // Each new row has to add a set here as well, because current indexes both vectors.
    std::vector<std::unordered_set<std::string>> seen_messages;  // parallel to rows
    std::size_t current = kNone;
    std::map<std::string, std::size_t> missing_parent;
    std::map<std::string, std::size_t> duplicate_key;

    for_each_trimmed_line(text, [&](std::string_view line) {
        if (line.starts_with("Detail Object:")) {
            std::string name = text_between(line, "Detail Object:", ". Status:").value_or(std::string());
            std::optional<std::string> status = text_between(line, ". Status:", ". Status Details:");
            // A line without status details has no end marker for the search above, so the rest of
            // the line is taken as the status.
            if (!status) status = text_after(line, ". Status:");
            const auto count = [&](std::string_view from, std::string_view to) {
                const std::optional<std::string> between = text_between(line, from, to);
                return between ? parse_count(*between) : 0u;
            };
            // From "A total of 10 rows were processed. 2 rows of them failed and 1 rows completed
            // with warnings" the three calls read 10, 2 and 1. A phrase that is absent, or has no
            // plain number in it, gives 0.
            const std::uint32_t processed = count("A total of", "rows were processed");
            const std::uint32_t failed = count("rows were processed.", "rows of them failed");
            const std::uint32_t warnings = count("failed and", "rows completed with warnings");

            const auto found = row_index.find(name);
            if (found != row_index.end()) {
                // A repeated section restates the object's outcome: replace, do not add.
                ImportReportRow& row = summary.rows[found->second];
                // The messages already gathered for the object stay, and errors that follow are
                // checked against them for repeats.
                row.status = status.value_or(std::string());
                row.processed = processed;
                row.failed = failed;
                row.warnings = warnings;
                current = found->second;
            } else {
                ImportReportRow row;
                row.business_object = name;
                row.status = status.value_or(std::string());
                row.processed = processed;
                row.failed = failed;
                row.warnings = warnings;
                current = summary.rows.size();
                // The name can be moved because the row already has its own copy; the stored
                // position is the one the push_back below fills.
                row_index.emplace(std::move(name), summary.rows.size());
                summary.rows.push_back(std::move(row));
                seen_messages.emplace_back();
            }
            return;
        }
        if (is_row_error_line(line)) {
            // Row errors ahead of the first "Detail Object:" line belong to no object and are
            // dropped.
            if (current != kNone) {
                add_unique(summary.rows[current].messages, seen_messages[current], row_error_entry(line));
            }
            return;
        }
        if (line.starts_with("Parent row is missing")) {
            // Cutting at "for row" first means that "in file" is looked for after it; a line
            // without "for row" is not counted.
            const std::optional<std::string> rest = text_after(line, "for row");
            if (!rest) return;
            const std::optional<std::string> file = text_between(*rest, "in file", ".csv");
            if (file) ++missing_parent[*file];
            return;
        }
        if (line.starts_with("Duplicate key data was found")) {
            const std::optional<std::string> file = text_between(line, "in file", ".csv");
            if (file) ++duplicate_key[*file];
        }
    });

    // The lines for missing parents come before those for duplicate keys, each group sorted by
    // file name, so a file with both causes gets two lines.
    append_skipped_lines(summary.skipped_rows, missing_parent, "parent row missing");
    append_skipped_lines(summary.skipped_rows, duplicate_key, "duplicate key");
    // Sorting comes last because it makes the positions in row_index and seen_messages stale.
    sort_import_rows(summary.rows);
    return summary;
}

std::vector<BusinessObjectErrors> parse_business_object_errors(std::string_view log_text) {
    static constexpr std::string_view kMarker = "Business object:";
    std::string storage;
    const std::string_view text = valid_text(log_text, storage);

    std::vector<BusinessObjectErrors> entries;
    std::vector<std::unordered_set<std::string>> seen;  // parallel to entries
    std::unordered_map<std::string, std::size_t> index;
    std::size_t current = kNone;

    for_each_trimmed_line(text, [&](std::string_view line) {
        if (line.starts_with(kMarker)) {
            std::string_view rest = line.substr(kMarker.size());
            // Without ". Status:" find gives npos, and substr then keeps the whole rest as the
            // name.
            rest = rest.substr(0, rest.find(". Status:"));
            const std::string name(text::trim(rest));
            if (name.empty()) {
                // Clearing the current entry keeps errors under a nameless heading from being
                // added to the object before it.
                current = kNone;
                return;
            }
            const auto found = index.find(name);
            if (found != index.end()) {
                // A heading seen before resumes its entry, so errors from separate sections end up
                // in one list without repeats.
                current = found->second;
            } else {
                current = entries.size();
                index.emplace(name, entries.size());
                entries.push_back(BusinessObjectErrors{name, {}});
                seen.emplace_back();
            }
            return;
        }
        if (is_row_error_line(line) && current != kNone) {
            add_unique(entries[current].errors, seen[current], row_error_entry(line));
        }
    });

    // Erasing shifts the positions held in index and seen, so it is done once the scan no longer
    // needs them.
    std::erase_if(entries, [](const BusinessObjectErrors& e) { return e.errors.empty(); });
    return entries;
}

std::vector<ImportLogBoErrors> business_object_errors_from_log(std::string_view log_text) {
    std::vector<ImportLogBoErrors> out;
    // The loop keeps the returned vector alive to its end, so names and errors can be moved out of
    // it instead of copied.
    for (BusinessObjectErrors& entry : parse_business_object_errors(log_text)) {
        out.push_back(ImportLogBoErrors{std::move(entry.business_object), std::move(entry.errors)});
    }
    return out;
}

}  // namespace tolvane
