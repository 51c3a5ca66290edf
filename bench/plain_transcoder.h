#pragma once
// The transcoding rules run the plain way, as a careful hand-written loop would: row by row;
// for each mapping set, each enabled rule in list order, its column filter resolved to column
// indices once; whole-cell rules compare the cell, the others search it with memchr/memcmp;
// notes kept only for the cells a rule changed. The peer the engine is measured against, and
// checked equal to it cell by cell and trace line by trace line.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "project/records/records.h"
#include "project/transco/transcoding.h"

namespace tolvane::bench {

struct PlainNote {
    std::uint32_t cell = 0;
    std::string value;                 // the cell's value after the rules
    std::vector<std::uint32_t> lines;  // trace line ids, in the order of the changes
};

// Output row o = set * n + row; its notes are notes[row_begin[o] .. row_begin[o] + row_count[o]),
// cells ascending. Originals are the input's cells (every set starts from the input).
struct PlainResult {
    std::vector<std::uint32_t> row_begin;
    std::vector<std::uint32_t> row_count;
    std::vector<PlainNote> notes;
    std::vector<std::string> lines;
};

namespace plain_detail {

struct Rule {
    std::string_view find;
    std::string_view replace;
    bool whole = false;
    bool filtered = false;
    std::vector<std::uint32_t> columns;  // the header indices a filter names
    int key = -1;
    int parent = -1;  // the gating key, when the rule is gated
    std::uint32_t line = 0;
};

inline bool contains(std::string_view cell, std::string_view find) {
    const char* p = cell.data();
    const char* end = p + cell.size();
    while (static_cast<std::size_t>(end - p) >= find.size()) {
        const auto* hit = static_cast<const char*>(std::memchr(p, find[0], static_cast<std::size_t>(end - p)));
        if (hit == nullptr || static_cast<std::size_t>(end - hit) < find.size()) return false;
        if (std::memcmp(hit, find.data(), find.size()) == 0) return true;
        p = hit + 1;
    }
    return false;
}

inline void replace_all(std::string_view cell, std::string_view find, std::string_view replace, std::string& out) {
    out.clear();
    std::size_t pos = 0;
    for (;;) {
        const std::size_t hit = cell.find(find, pos);
        if (hit == std::string_view::npos) break;
        out.append(cell.substr(pos, hit - pos));
        out.append(replace);
        pos = hit + find.size();
    }
    out.append(cell.substr(pos));
}

}  // namespace plain_detail

inline PlainResult plain_apply(const std::vector<MappingSet>& sets, const std::vector<std::string>& headers,
                               const CsvRows& rows) {
    using plain_detail::Rule;
    PlainResult out;
    // The rules of every set, prepared once.
    std::vector<std::vector<Rule>> prepared(sets.size());
    std::vector<int> key_count(sets.size(), 0);
    for (std::size_t s = 0; s < sets.size(); ++s) {
        std::unordered_map<std::string_view, int> keys;
        for (const TranscoRule& r : sets[s].rules) {
            if (!r.key.empty()) keys.emplace(r.key, static_cast<int>(keys.size()));
        }
        key_count[s] = static_cast<int>(keys.size());
        for (const TranscoRule& r : sets[s].rules) {
            if (!r.enabled || r.find.empty()) continue;
            Rule rule;
            rule.find = r.find;
            rule.replace = r.replace;
            rule.whole = r.whole_cell;
            if (r.column_filter) {
                rule.filtered = true;
                for (std::size_t c = 0; c < headers.size(); ++c) {
                    if (headers[c] == *r.column_filter) rule.columns.push_back(static_cast<std::uint32_t>(c));
                }
            }
            if (!r.key.empty()) rule.key = keys.at(r.key);
            if (!r.parent_key.empty()) {
                if (auto it = keys.find(r.parent_key); it != keys.end()) rule.parent = it->second;
            }
            rule.line = static_cast<std::uint32_t>(out.lines.size());
            out.lines.push_back(rule_trace_line(r));
            prepared[s].push_back(std::move(rule));
        }
    }

    const std::size_t n = rows.size();
    out.row_begin.assign(sets.size() * n, 0);
    out.row_count.assign(sets.size() * n, 0);
    std::vector<int> note_of;  // per cell of the row: its note in `row_notes`, or -1
    std::vector<PlainNote> row_notes;
    std::vector<std::string_view> input;     // the row's cells, read once
    std::vector<std::string_view> cur;       // per cell its value now
    std::vector<std::uint32_t> all_columns;  // 0, 1, 2, ... for rules without a filter
    std::vector<char> row_keys;
    std::string next;
    for (std::size_t i = 0; i < n; ++i) {
        const RowView row = rows[i];
        const std::size_t width = row.size();
        input.assign(row.begin(), row.end());
        while (all_columns.size() < width) all_columns.push_back(static_cast<std::uint32_t>(all_columns.size()));
        for (std::size_t s = 0; s < sets.size(); ++s) {
            note_of.assign(width, -1);
            cur = input;
            row_notes.clear();
            row_notes.reserve(width);  // at most one note per cell: values never move
            row_keys.assign(static_cast<std::size_t>(key_count[s]), 0);
            for (const Rule& rule : prepared[s]) {
                if (rule.parent >= 0 && !row_keys[static_cast<std::size_t>(rule.parent)]) continue;
                bool changed = false;
                // The change of a matched cell: out of the loop, which mostly finds no match.
                auto apply = [&](std::uint32_t c, std::string_view cell) {
                    if (rule.whole) {
                        next.assign(rule.replace);
                    } else {
                        plain_detail::replace_all(cell, rule.find, rule.replace, next);
                    }
                    const int at = note_of[c];
                    if (at < 0) {
                        note_of[c] = static_cast<int>(row_notes.size());
                        row_notes.push_back({c, next, {rule.line}});
                        cur[c] = row_notes.back().value;
                    } else {
                        PlainNote& note = row_notes[static_cast<std::size_t>(at)];
                        note.value.swap(next);
                        note.lines.push_back(rule.line);
                        cur[c] = note.value;
                    }
                    changed = true;
                };
                const std::vector<std::uint32_t>& columns = rule.filtered ? rule.columns : all_columns;
                const std::size_t find_size = rule.find.size();
                for (const std::uint32_t c : columns) {
                    if (c >= width) break;
                    const std::string_view cell = cur[c];
                    if (rule.whole) {
                        if (cell.size() != find_size || std::memcmp(cell.data(), rule.find.data(), find_size) != 0)
                            continue;
                    } else if (cell.size() < find_size || !plain_detail::contains(cell, rule.find)) {
                        continue;
                    }
                    apply(c, cell);
                }
                if (changed && rule.key >= 0) row_keys[static_cast<std::size_t>(rule.key)] = 1;
            }
            const std::size_t o = s * n + i;
            out.row_begin[o] = static_cast<std::uint32_t>(out.notes.size());
            for (std::size_t c = 0; c < width; ++c) {
                if (note_of[c] >= 0) out.notes.push_back(std::move(row_notes[static_cast<std::size_t>(note_of[c])]));
            }
            out.row_count[o] = static_cast<std::uint32_t>(out.notes.size()) - out.row_begin[o];
        }
    }
    return out;
}

}  // namespace tolvane::bench
