#include "project/editor/diff_model.h"

#include <algorithm>
#include <string_view>

#include "project/records/row_state.h"
#include "project/transco/transcoding.h"

namespace tolvane::editor {

namespace {

// Reads a row as its cells joined with U+0001, piece by piece, without building the text.
class JoinedCursor {
public:
    explicit JoinedCursor(const RowView& row) : m_row(row), m_pieces(row.empty() ? 0 : 2 * row.size() - 1) { load(); }

    bool done() const { return m_piece.empty(); }
    std::string_view rest() const { return m_piece; }
    void advance(std::size_t n) {
        m_piece.remove_prefix(n);
        if (m_piece.empty()) load();
    }

private:
    // Pieces alternate: cell 0, separator, cell 1, ...; empty cells are skipped over.
    void load() {
        static constexpr std::string_view kSeparator = "\x01";
        while (m_piece.empty() && m_next < m_pieces) {
            const std::size_t k = m_next++;
            m_piece = k % 2 == 0 ? m_row[k / 2] : kSeparator;
        }
    }

    const RowView& m_row;
    std::size_t m_pieces;
    std::size_t m_next = 0;
    std::string_view m_piece;
};

// The two rows' joined texts are equal.
bool joined_equal(const RowView& a, const RowView& b) {
    if (a.size() == b.size() && a == b) return true;
    JoinedCursor left(a), right(b);
    while (!left.done() && !right.done()) {
        const std::size_t n = std::min(left.rest().size(), right.rest().size());
        if (left.rest().substr(0, n) != right.rest().substr(0, n)) return false;
        left.advance(n);
        right.advance(n);
    }
    return left.done() && right.done();
}

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

}  // namespace

void dedupe_diff_rows(std::vector<DiffRow>& rows, const CsvRows& mapped_rows) {
    // Rows in strictly rising working-row order (one applied set or none) cannot repeat.
    bool rising = true;
    for (std::size_t i = 1; i < rows.size() && rising; ++i) rising = rows[i - 1].working_index < rows[i].working_index;
    if (rising) return;
    // A repeat shares its working row with a row kept before it, so only the rows kept for the
    // same working row are compared: per working row, a chain of the kept rows (most often none
    // or one, one per applied set at most when the sets agree).
    std::size_t working_end = 0;
    for (const DiffRow& r : rows) working_end = std::max(working_end, r.working_index + 1);
    std::vector<std::uint32_t> last_kept(working_end, kNone);  // per working row
    std::vector<std::uint32_t> earlier_kept;                   // per kept row: the one before it
    earlier_kept.reserve(rows.size());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const DiffRow row = rows[i];
        const RowView& cells = mapped_rows[row.mapped_index];
        bool repeat = false;
        for (std::uint32_t k = last_kept[row.working_index]; k != kNone; k = earlier_kept[k]) {
            if (joined_equal(mapped_rows[rows[k].mapped_index], cells)) {
                repeat = true;
                break;
            }
        }
        if (repeat) continue;
        earlier_kept.push_back(last_kept[row.working_index]);
        last_kept[row.working_index] = static_cast<std::uint32_t>(kept);
        rows[kept++] = row;
    }
    rows.resize(kept);
}

DiffModel build_diff_model(const CsvRows& working, const CsvRows& source, const std::vector<std::string>& headers,
                           const std::optional<RowTicks>& row_visible,
                           const std::optional<RowSources>& row_source_indices, const std::vector<MappingSet>& sets) {
    TranscodedTable mapped = apply_mapping_sets(sets, headers, working);
    DiffModel model;
    const std::size_t source_count = source.size();
    std::vector<bool> matched(source_count, false);
    // Under rules most rows are listed: room for all at once rather than growing by copies.
    model.rows.reserve(mapped.rows.size());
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
