#include "project/editor/diff_model.h"

#include <functional>
#include <string_view>
#include <unordered_set>

#include "project/records/row_state.h"
#include "project/transco/transcoding.h"

namespace tolvane::editor {

namespace {

// The row's cells joined with U+0001, read as one byte stream without building it.
template <class Visit>
void for_each_joined_piece(const RowView& row, Visit&& visit) {
    static constexpr std::string_view kSeparator = "\x01";
    for (std::size_t c = 0; c < row.size(); ++c) {
        if (c != 0) visit(kSeparator);
        visit(row[c]);
    }
}

std::size_t joined_hash(const RowView& row) {
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a over the joined bytes
    for_each_joined_piece(row, [&](std::string_view piece) {
        for (char ch : piece) {
            h ^= static_cast<unsigned char>(ch);
            h *= 1099511628211ull;
        }
    });
    return static_cast<std::size_t>(h);
}

bool joined_equal(const RowView& a, const RowView& b) {
    // Compares the two joined streams piece by piece.
    std::string left, right;
    left.reserve(a.text_size() + a.size());
    right.reserve(b.text_size() + b.size());
    for_each_joined_piece(a, [&](std::string_view p) { left.append(p); });
    for_each_joined_piece(b, [&](std::string_view p) { right.append(p); });
    return left == right;
}

}  // namespace

void dedupe_diff_rows(std::vector<DiffRow>& rows, const CsvRows& mapped_rows) {
    struct Key {
        std::size_t working;
        const RowView* row;
        std::size_t hash;
    };
    struct Hash {
        std::size_t operator()(const Key& k) const { return k.hash ^ (k.working * 0x9E3779B97F4A7C15ull); }
    };
    struct Equal {
        bool operator()(const Key& a, const Key& b) const {
            return a.working == b.working && a.hash == b.hash && joined_equal(*a.row, *b.row);
        }
    };
    std::unordered_set<Key, Hash, Equal> seen;
    seen.reserve(rows.size());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const RowView& row = mapped_rows[rows[i].mapped_index];
        if (!seen.insert(Key{rows[i].working_index, &row, joined_hash(row)}).second) continue;
        rows[kept++] = rows[i];
    }
    rows.resize(kept);
}

DiffModel build_diff_model(const CsvRows& working, const CsvRows& source, const std::vector<std::string>& headers,
                           const std::optional<std::vector<bool>>& row_visible,
                           const std::optional<std::vector<std::uint64_t>>& row_source_indices,
                           const std::vector<MappingSet>& sets) {
    TranscodedTable mapped = apply_mapping_sets(sets, headers, working);
    DiffModel model;
    const std::size_t source_count = source.size();
    std::vector<bool> matched(source_count, false);
    for (std::size_t m = 0; m < mapped.rows.size(); ++m) {
        const std::size_t w =
            m < mapped.row_source_indices.size() ? static_cast<std::size_t>(mapped.row_source_indices[m]) : 0;
        const bool ticked = row_is_visible(row_visible, w);
        const std::uint64_t entry = row_source_entry(row_source_indices, w);
        const bool has_source = entry != kNoSourceRow && entry < static_cast<std::uint64_t>(source_count);
        const std::size_t s = static_cast<std::size_t>(entry);
        if (has_source) matched[s] = true;
        if (!ticked) {
            model.rows.push_back(DiffRow{has_source, s, m, w, DiffKind::Deleted});
            continue;
        }
        if (!has_source) {
            model.rows.push_back(DiffRow{false, 0, m, w, DiffKind::Added});
            continue;
        }
        const bool traced = m < mapped.rule_trace.size() && mapped.rule_trace.row_traced(m);
        if (traced) {
            model.rows.push_back(DiffRow{true, s, m, w, DiffKind::Transco});
        } else if (!(mapped.rows[m] == source[s])) {
            model.rows.push_back(DiffRow{true, s, m, w, DiffKind::Manual});
        }
    }
    dedupe_diff_rows(model.rows, mapped.rows);
    for (bool mark : matched)
        if (!mark) ++model.unmatched_source_count;
    model.mapped_rows = std::move(mapped.rows);
    model.rule_trace = std::move(mapped.rule_trace);
    return model;
}

std::vector<const DiffRow*> diff_rows_without_deleted(const std::vector<DiffRow>& rows) {
    std::vector<const DiffRow*> out;
    for (const DiffRow& row : rows)
        if (row.kind != DiffKind::Deleted) out.push_back(&row);
    return out;
}

}  // namespace tolvane::editor
