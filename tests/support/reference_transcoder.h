/*
 * Applies transcoding rules to a table by plain nested loops and records, beside the new rows, the
 * original texts, the rules that hit and the source row numbers. One function does the work for a
 * single rule list; the other two convert its result or run it once per mapping set and join the
 * parts. Rule order matters, because a rule sees the cells as earlier rules left them and may
 * depend on an earlier rule having matched the same row.
 */
#pragma once
// The transcoding rules applied the straightforward way, for every cell every rule in list order:
// the yardstick that the indexed engine is compared with, in tests and in the benchmark.
#include <string>
#include <unordered_set>
#include <vector>

#include "project/records/records.h"
#include "project/transco/transcoding.h"

namespace tolvane::testing {

// The outcome as plain per-cell lists, built by the loop below.
struct ReferenceTable {
    // The four lists run in parallel: index i in any of them speaks of the same output row.
    std::vector<CsvRow> rows;
    std::vector<OriginalsRow> row_originals;
    std::vector<TraceRow> rule_trace;
    std::vector<std::uint64_t> row_source_indices;

    // Implicit, so the functions below can return a ReferenceTable where a TranscodedTable is
    // expected.
    operator TranscodedTable() const { return {CsvRows(rows), row_originals, rule_trace, row_source_indices}; }
};

// The rules exactly as written: for each active rule, each row, each cell.
inline ReferenceTable reference_lists(const std::vector<TranscoRule>& rules, const std::vector<std::string>& headers,
                                      const CsvRows& input) {
    const std::vector<CsvRow> rows = input.to_vectors();
    ReferenceTable out;
    out.rows = rows;
    std::unordered_set<std::string> known;
    for (const TranscoRule& r : rules) {
        // Keys of disabled rules count too. A child of a disabled parent therefore stays gated,
        // while a parent key that no rule carries does not gate at all.
        if (!r.key.empty()) known.insert(r.key);
    }
    // For each row, the keys of the rules that have matched in it so far.
    std::vector<std::unordered_set<std::string>> row_keys(rows.size());
    for (const CsvRow& row : rows) {
        out.row_originals.emplace_back(row.size());
        out.rule_trace.emplace_back(row.size());
    }
    for (const TranscoRule& r : rules) {
        // An empty search text is skipped; in the substring loop below it would match at the same
        // position without end.
        if (!r.enabled || r.find.empty()) continue;
        const bool gated = !r.parent_key.empty() && known.count(r.parent_key) != 0;
        const std::string line = rule_trace_line(r);
        for (std::size_t i = 0; i < out.rows.size(); ++i) {
            if (gated && row_keys[i].count(r.parent_key) == 0) continue;
            bool changed = false;
            for (std::size_t c = 0; c < out.rows[i].size(); ++c) {
                // A cell beyond the last header has no name and so fails any column filter.
                // Columns sharing the filtered name all match.
                if (r.column_filter && !(c < headers.size() && headers[c] == *r.column_filter)) continue;
                std::string& cell = out.rows[i][c];
                std::string next;
                if (r.whole_cell) {
                    if (cell != r.find) continue;
                    next = r.replace;
                } else {
                    if (cell.find(r.find) == std::string::npos) continue;
                    std::size_t pos = 0;
                    while (true) {
                        const std::size_t hit = cell.find(r.find, pos);
                        if (hit == std::string::npos) break;
                        // Hits are taken left to right without overlap, and inserted text is not
                        // searched again. Finding aa and replacing it with b turns aaaaa into bba:
                        // hits at 0 and 2, then the last a is copied.
                        next += cell.substr(pos, hit - pos) + r.replace;
                        pos = hit + r.find.size();
                    }
                    next += cell.substr(pos);
                }
                // Kept at the first hit only and before the cell is overwritten, so it holds the
                // input text however many rules follow.
                if (!out.row_originals[i][c]) out.row_originals[i][c] = cell;
                cell = next;
                out.rule_trace[i][c].push_back(line);
                // A match counts even when the replacement equals the old text, so it still leaves
                // a trace and opens the gate for child rules.
                changed = true;
            }
            // Only rules later in the list can profit from this key; a child listed before its
            // parent has already been passed over.
            if (changed && !r.key.empty()) row_keys[i].insert(r.key);
        }
    }
    for (std::size_t i = 0; i < rows.size(); ++i) out.row_source_indices.push_back(i);
    return out;
}

inline TranscodedTable reference_transcode(const std::vector<TranscoRule>& rules,
                                           const std::vector<std::string>& headers, const CsvRows& rows) {
    return reference_lists(rules, headers, rows);
}

inline TranscodedTable reference_apply(const std::vector<MappingSet>& sets, const std::vector<std::string>& headers,
                                       const CsvRows& rows) {
    // No set: the rows as they are, untouched.
    if (sets.empty()) return reference_lists({}, headers, rows);
    ReferenceTable out;
    for (const MappingSet& set : sets) {
        // Each set starts again from the input rows, with its own keys. Two sets over three rows
        // give six rows with source indices 0, 1, 2, 0, 1, 2.
        ReferenceTable part = reference_lists(set.rules, headers, rows);
        for (auto& row : part.rows) out.rows.push_back(std::move(row));
        for (auto& row : part.row_originals) out.row_originals.push_back(std::move(row));
        for (auto& row : part.rule_trace) out.rule_trace.push_back(std::move(row));
        out.row_source_indices.insert(out.row_source_indices.end(), part.row_source_indices.begin(),
                                      part.row_source_indices.end());
    }
    return out;
}

}  // namespace tolvane::testing
