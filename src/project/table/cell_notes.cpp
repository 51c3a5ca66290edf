/*
 * Builds, reads and compares the per-row note records behind the two list classes. Building packs
 * the noted cells of a row into one arena record and stores it with the row's width, or stores a
 * null record when nothing is noted. Reads go through the visitors of the header, which also
 * accept rows whose record is a changed row of the mapping engine. Traces hold line ids rather
 * than text, so each read resolves them through the list's shared line table.
 */
#include "project/table/cell_notes.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace tolvane {

// ---------------------------------------------------------------------------------------------
// CellOriginals

std::optional<std::string> CellOriginals::cell_notes(std::size_t row, std::size_t cell) const {
    auto found = find(row, cell);
    if (!found) return std::nullopt;
    return std::string(*found);
}

OriginalsRow CellOriginals::row_notes(std::size_t row) const {
    // Starts at the full width with empty optionals, so cells the visitor skips read as unchanged.
    OriginalsRow out(width(row));
    for_each_noted(row, [&](std::uint32_t cell, std::string_view text) { out[cell] = std::string(text); });
    return out;
}

CellOriginals::CellOriginals(const std::vector<OriginalsRow>& rows) {
    m_rows.reserve(rows.size());
    for (const OriginalsRow& row : rows) push_row(row);
}

// The view points into storage the list shares, so it must not outlive that storage; `cell_notes`
// returns a copy instead.
std::optional<std::string_view> CellOriginals::find(std::size_t row, std::size_t cell) const {
    std::optional<std::string_view> found;
    visit_record<Record>(
        row,
        [&](const ChangedRow& changed) {
            if (changed.find(cell) != nullptr) found = changed.base[cell];
        },
        [&](const Record& record) {
            const std::uint32_t* cells = record.cells();
            // The cells ascend, which the binary search relies on. The cast may wrap a huge index,
            // but the check below compares the full `cell`: 2^32 + 3 finds cell 3 and is still
            // rejected.
            const std::uint32_t* hit = std::lower_bound(cells, cells + record.count, static_cast<std::uint32_t>(cell));
            // With noted cells {2, 5}, cell 5 reads texts[5] for a whole row, else texts[1].
            if (hit != cells + record.count && *hit == cell)
                found = record.texts[record.whole_row ? cell : static_cast<std::size_t>(hit - cells)];
        });
    return found;
}

namespace {

// Flattens a row to cell and text pairs, so rows compare equal whatever record layout holds them.
std::vector<std::pair<std::uint32_t, std::string_view>> noted(const CellOriginals& notes, std::size_t row) {
    std::vector<std::pair<std::uint32_t, std::string_view>> out;
    notes.for_each_noted(row, [&](std::uint32_t cell, std::string_view text) { out.emplace_back(cell, text); });
    return out;
}

}  // namespace

bool operator==(const CellOriginals& a, const CellOriginals& b) { return CellOriginals::same_rows(a, b, noted); }

void CellOriginals::push_row(const OriginalsRow& row) {
    std::vector<std::uint32_t> cells;
    std::vector<std::string_view> texts;
    for (std::size_t c = 0; c < row.size(); ++c) {
        // Only a missing value is skipped; an empty string is a note and is kept.
        if (!row[c]) continue;
        cells.push_back(static_cast<std::uint32_t>(c));
        texts.push_back(*row[c]);
    }
    const auto width = static_cast<std::uint32_t>(row.size());
    // Must stay null rather than a record of zero cells, since `same_rows` compares null against
    // non-null before any content.
    if (cells.empty()) {
        m_rows.push_back({nullptr, width, false});
        return;
    }
    TableArena& arena = own_arena();
    const RowView view = arena.add_row(texts);
    m_rows.push_back({make_record(arena, view, cells, false), width, false});
}

void CellOriginals::share_storage(const TextTable& table) {
    for (const auto& arena : table.storage()) share_storage(arena);
}

const CellOriginals::Record* CellOriginals::make_record(TableArena& arena, const RowView& texts,
                                                        std::span<const std::uint32_t> cells, bool whole_row) {
    // One block holds the header and, right behind it, the cell numbers that `cells()` reads;
    // three cells add 12 bytes.
    auto* record = static_cast<Record*>(arena.allocate(sizeof(Record) + 4 * cells.size(), alignof(Record)));
    record->texts = texts;
    record->count = static_cast<std::uint32_t>(cells.size());
    record->whole_row = whole_row ? 1 : 0;
    std::memcpy(const_cast<std::uint32_t*>(record->cells()), cells.data(), 4 * cells.size());
    return record;
}

// ---------------------------------------------------------------------------------------------
// CellTraces

TraceCell CellTraces::cell_notes(std::size_t row, std::size_t cell) const {
    // Entries vary in length, so the whole row is walked; an untraced cell yields an empty list.
    TraceCell out;
    for_each_traced(row,
                    [&](std::uint32_t c, std::span<const std::uint32_t> ids, const std::vector<std::string>& lines) {
                        if (c != cell) return;
                        for (std::uint32_t id : ids) out.push_back(lines[id]);
                    });
    return out;
}

TraceRow CellTraces::row_notes(std::size_t row) const {
    TraceRow out(width(row));
    for_each_traced(row,
                    [&](std::uint32_t cell, std::span<const std::uint32_t> ids, const std::vector<std::string>& lines) {
                        for (std::uint32_t id : ids) out[cell].push_back(lines[id]);
                    });
    return out;
}

CellTraces::CellTraces(const std::vector<TraceRow>& rows) {
    m_rows.reserve(rows.size());
    for (const TraceRow& row : rows) push_row(row);
}

namespace {

// Ids are positions in each list's own line table, so equality has to compare the texts behind
// them.
std::vector<std::pair<std::uint32_t, std::vector<std::string_view>>> traced(const CellTraces& notes, std::size_t row) {
    std::vector<std::pair<std::uint32_t, std::vector<std::string_view>>> out;
    notes.for_each_traced(
        row, [&](std::uint32_t cell, std::span<const std::uint32_t> ids, const std::vector<std::string>& lines) {
            std::vector<std::string_view> texts;
            for (std::uint32_t id : ids) texts.emplace_back(lines[id]);
            out.emplace_back(cell, std::move(texts));
        });
    return out;
}

}  // namespace

bool operator==(const CellTraces& a, const CellTraces& b) { return CellTraces::same_rows(a, b, traced); }

// Returns the position of an equal line or appends it. Lines are never reordered or removed here,
// and a copied table keeps its order, so ids in earlier records stay valid.
std::uint32_t CellTraces::line_id(const std::string& line) {
    // Lines are interned while rows are pushed; a list shared with a copy is copied first.
    if (!m_lines || m_lines.use_count() != 1) {
        m_lines = std::make_shared<std::vector<std::string>>(m_lines ? *m_lines : std::vector<std::string>{});
    }
    auto& lines = const_cast<std::vector<std::string>&>(*m_lines);
    for (std::size_t i = lines.size(); i > 0; --i) {
        if (lines[i - 1] == line) return static_cast<std::uint32_t>(i - 1);
    }
    lines.push_back(line);
    return static_cast<std::uint32_t>(lines.size() - 1);
}

// Cell 2 with lines of ids 0 and 4 becomes [2, 2, 0, 4]; `count` rises by one per traced cell, not
// per number.
void CellTraces::push_row(const TraceRow& row) {
    std::vector<std::uint32_t> entries;
    std::uint32_t count = 0;
    for (std::size_t c = 0; c < row.size(); ++c) {
        if (row[c].empty()) continue;
        entries.push_back(static_cast<std::uint32_t>(c));
        entries.push_back(static_cast<std::uint32_t>(row[c].size()));
        for (const std::string& line : row[c]) entries.push_back(line_id(line));
        ++count;
    }
    const auto width = static_cast<std::uint32_t>(row.size());
    // An untraced row gets null, which `row_traced` tests, and takes no arena.
    m_rows.push_back({count == 0 ? nullptr : make_record(own_arena(), entries, count), width, false});
}

const CellTraces::Record* CellTraces::make_record(TableArena& arena, std::span<const std::uint32_t> entries,
                                                  std::uint32_t count) {
    // Four bytes for `count`, then the entries directly after it: [2, 2, 0, 4] takes 20 bytes.
    auto* record = static_cast<Record*>(arena.allocate(4 + 4 * entries.size(), alignof(Record)));
    record->count = count;
    std::memcpy(const_cast<std::uint32_t*>(record->entries()), entries.data(), 4 * entries.size());
    return record;
}

}  // namespace tolvane
