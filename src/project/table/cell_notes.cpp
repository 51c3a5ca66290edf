#include "project/table/cell_notes.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace tolvane {

namespace {

template <class Storage>
void share_into(Storage& storage, std::shared_ptr<TableArena> arena) {
    if (std::find(storage.begin(), storage.end(), arena) == storage.end()) storage.insert(storage.begin(), std::move(arena));
}

template <class Storage>
TableArena& own_arena_of(Storage& storage) {
    if (storage.empty() || storage.back().use_count() != 1) storage.push_back(std::make_shared<TableArena>());
    return *storage.back();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CellOriginals

std::optional<std::string> CellOriginals::RowRef::operator[](std::size_t cell) const {
    auto found = m_notes->find(m_row, cell);
    if (!found) return std::nullopt;
    return std::string(*found);
}

CellOriginals::RowRef::operator OriginalsRow() const {
    OriginalsRow out(size());
    m_notes->for_each_noted(m_row, [&](std::uint32_t cell, std::string_view text) { out[cell] = std::string(text); });
    return out;
}

CellOriginals::CellOriginals(const std::vector<OriginalsRow>& rows) {
    m_rows.reserve(rows.size());
    for (const OriginalsRow& row : rows) push_row(row);
}

std::optional<std::string_view> CellOriginals::find(std::size_t row, std::size_t cell) const {
    const Row& r = m_rows[row];
    if (r.record == nullptr) return std::nullopt;
    if (r.changed_row) {
        const auto* changed = static_cast<const ChangedRow*>(r.record);
        if (changed->find(cell) == nullptr) return std::nullopt;
        return changed->base[cell];
    }
    const auto* record = static_cast<const Record*>(r.record);
    const std::uint32_t* cells = record->cells();
    const std::uint32_t* hit = std::lower_bound(cells, cells + record->count, static_cast<std::uint32_t>(cell));
    if (hit == cells + record->count || *hit != cell) return std::nullopt;
    return record->texts[record->whole_row ? cell : static_cast<std::size_t>(hit - cells)];
}

std::vector<OriginalsRow> CellOriginals::to_vectors() const {
    std::vector<OriginalsRow> out;
    out.reserve(m_rows.size());
    for (std::size_t r = 0; r < m_rows.size(); ++r) out.push_back((*this)[r]);
    return out;
}

namespace {

std::vector<std::pair<std::uint32_t, std::string_view>> noted(const CellOriginals& notes, std::size_t row) {
    std::vector<std::pair<std::uint32_t, std::string_view>> out;
    notes.for_each_noted(row, [&](std::uint32_t cell, std::string_view text) { out.emplace_back(cell, text); });
    return out;
}

}  // namespace

bool operator==(const CellOriginals& a, const CellOriginals& b) {
    if (a.m_rows.size() != b.m_rows.size()) return false;
    for (std::size_t r = 0; r < a.m_rows.size(); ++r) {
        if (a.m_rows[r].width != b.m_rows[r].width) return false;
        if ((a.m_rows[r].record == nullptr) != (b.m_rows[r].record == nullptr)) return false;
        if (a.m_rows[r].record != nullptr && noted(a, r) != noted(b, r)) return false;
    }
    return true;
}

TableArena& CellOriginals::own_arena() { return own_arena_of(m_storage); }

void CellOriginals::push_row(const OriginalsRow& row) {
    std::vector<std::uint32_t> cells;
    std::vector<std::string_view> texts;
    for (std::size_t c = 0; c < row.size(); ++c) {
        if (!row[c]) continue;
        cells.push_back(static_cast<std::uint32_t>(c));
        texts.push_back(*row[c]);
    }
    const auto width = static_cast<std::uint32_t>(row.size());
    if (cells.empty()) {
        m_rows.push_back({nullptr, width, false});
        return;
    }
    TableArena& arena = own_arena();
    const RowView view = arena.add_row(texts);
    m_rows.push_back({make_record(arena, view, cells, false), width, false});
}

void CellOriginals::share_storage(const TextTable& table) {
    for (const auto& arena : table.storage()) share_into(m_storage, arena);
}

void CellOriginals::share_storage(std::shared_ptr<TableArena> arena) { share_into(m_storage, std::move(arena)); }

const CellOriginals::Record* CellOriginals::make_record(TableArena& arena, const RowView& texts,
                                                        std::span<const std::uint32_t> cells, bool whole_row) {
    auto* record = static_cast<Record*>(arena.allocate(sizeof(Record) + 4 * cells.size(), alignof(Record)));
    record->texts = texts;
    record->count = static_cast<std::uint32_t>(cells.size());
    record->whole_row = whole_row ? 1 : 0;
    std::memcpy(const_cast<std::uint32_t*>(record->cells()), cells.data(), 4 * cells.size());
    return record;
}

// ---------------------------------------------------------------------------------------------
// CellTraces

TraceCell CellTraces::RowRef::operator[](std::size_t cell) const {
    TraceCell out;
    m_notes->for_each_traced(m_row, [&](std::uint32_t c, std::span<const std::uint32_t> ids,
                                        const std::vector<std::string>& lines) {
        if (c != cell) return;
        for (std::uint32_t id : ids) out.push_back(lines[id]);
    });
    return out;
}

CellTraces::RowRef::operator TraceRow() const {
    TraceRow out(size());
    m_notes->for_each_traced(m_row, [&](std::uint32_t cell, std::span<const std::uint32_t> ids,
                                        const std::vector<std::string>& lines) {
        for (std::uint32_t id : ids) out[cell].push_back(lines[id]);
    });
    return out;
}

CellTraces::CellTraces(const std::vector<TraceRow>& rows) {
    m_rows.reserve(rows.size());
    for (const TraceRow& row : rows) push_row(row);
}

std::vector<TraceRow> CellTraces::to_vectors() const {
    std::vector<TraceRow> out(m_rows.size());
    for (std::size_t r = 0; r < m_rows.size(); ++r) {
        out[r].resize(m_rows[r].width);
        for_each_traced(r, [&](std::uint32_t cell, std::span<const std::uint32_t> ids, const std::vector<std::string>& lines) {
            for (std::uint32_t id : ids) out[r][cell].push_back(lines[id]);
        });
    }
    return out;
}

namespace {

std::vector<std::pair<std::uint32_t, std::vector<std::string_view>>> traced(const CellTraces& notes, std::size_t row) {
    std::vector<std::pair<std::uint32_t, std::vector<std::string_view>>> out;
    notes.for_each_traced(row, [&](std::uint32_t cell, std::span<const std::uint32_t> ids,
                                   const std::vector<std::string>& lines) {
        std::vector<std::string_view> texts;
        for (std::uint32_t id : ids) texts.emplace_back(lines[id]);
        out.emplace_back(cell, std::move(texts));
    });
    return out;
}

}  // namespace

bool operator==(const CellTraces& a, const CellTraces& b) {
    if (a.m_rows.size() != b.m_rows.size()) return false;
    for (std::size_t r = 0; r < a.m_rows.size(); ++r) {
        if (a.m_rows[r].width != b.m_rows[r].width) return false;
        if ((a.m_rows[r].record == nullptr) != (b.m_rows[r].record == nullptr)) return false;
        if (a.m_rows[r].record != nullptr && traced(a, r) != traced(b, r)) return false;
    }
    return true;
}

TableArena& CellTraces::own_arena() { return own_arena_of(m_storage); }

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
    m_rows.push_back({count == 0 ? nullptr : make_record(own_arena(), entries, count), width, false});
}

void CellTraces::share_storage(std::shared_ptr<TableArena> arena) { share_into(m_storage, std::move(arena)); }

const CellTraces::Record* CellTraces::make_record(TableArena& arena, std::span<const std::uint32_t> entries,
                                                  std::uint32_t count) {
    auto* record = static_cast<Record*>(arena.allocate(4 + 4 * entries.size(), alignof(Record)));
    record->count = count;
    std::memcpy(const_cast<std::uint32_t*>(record->entries()), entries.data(), 4 * entries.size());
    return record;
}

}  // namespace tolvane
