#pragma once

// What mapping noted per cell of a table, kept only for the cells it changed: the value a cell
// had before its first change (CellOriginals) and the trace lines of the rules that changed it
// (CellTraces). Both keep the table's shape (cells per row), so that they read, compare and
// serialise like the full per-cell lists: a cell without a note reads as none or as no lines.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "project/table/position_iterator.h"
#include "project/table/text_table.h"

namespace tolvane {

// Per cell the value before the first change (none: unchanged).
using OriginalsRow = std::vector<std::optional<std::string>>;
// Per cell the trace lines of the rules that changed it.
using TraceCell = std::vector<std::string>;
using TraceRow = std::vector<TraceCell>;

// A row of a note list, read like the list of its cells' notes (`Cell` each, `Row` whole).
template <class Notes, class Cell, class Row>
class NoteRowRef {
public:
    using iterator = IndexIterator<NoteRowRef, Cell>;

    NoteRowRef(const Notes* notes, std::size_t row) : m_notes(notes), m_row(row) {}
    std::size_t size() const { return m_notes->width(m_row); }
    Cell operator[](std::size_t cell) const { return m_notes->cell_notes(m_row, cell); }
    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, size()}; }
    operator Row() const { return m_notes->row_notes(m_row); }  // NOLINT: reads like the list it stands for

private:
    const Notes* m_notes;
    std::size_t m_row;
};

// What both note lists keep per row: its width and its record, either a record of the list's
// own kind or a changed row of the mapping engine (whose cells are the noted ones), in storage
// shared with the list. `Notes` derives from this and names its row reference `RowRef`.
template <class Notes>
class NoteRows {
public:
    std::size_t size() const { return m_rows.size(); }
    bool empty() const { return m_rows.empty(); }
    auto operator[](std::size_t row) const { return typename Notes::RowRef(&notes(), row); }
    auto begin() const { return IndexIterator<Notes, typename Notes::RowRef>(&notes(), 0); }
    auto end() const { return IndexIterator<Notes, typename Notes::RowRef>(&notes(), size()); }
    std::size_t width(std::size_t row) const { return m_rows[row].width; }
    // Every row as the list of its cells' notes.
    auto to_vectors() const {
        std::vector<decltype(notes().row_notes(0))> out;
        out.reserve(size());
        for (std::size_t r = 0; r < size(); ++r) out.push_back(notes().row_notes(r));
        return out;
    }

    // --- assembly by the mapping engine ---
    void share_storage(std::shared_ptr<TableArena> arena) {
        if (std::find(m_storage.begin(), m_storage.end(), arena) == m_storage.end())
            m_storage.insert(m_storage.begin(), std::move(arena));
    }
    void resize_rows(std::size_t rows) { m_rows.resize(rows); }
    // The record (may be null: nothing noted) must live in storage shared with this object. A
    // changed row's notes are its changed cells.
    void set_row(std::size_t row, std::uint32_t width, const ChangedRow* record) {
        m_rows[row] = {record, width, true};
    }

protected:
    struct Row {
        const void* record = nullptr;
        std::uint32_t width = 0;
        bool changed_row = false;
    };

    void set_own_row(std::size_t row, std::uint32_t width, const void* record) { m_rows[row] = {record, width, false}; }
    // An arena this object alone holds, for rows pushed one by one.
    TableArena& own_arena() {
        if (m_storage.empty() || m_storage.back().use_count() != 1) m_storage.push_back(std::make_shared<TableArena>());
        return *m_storage.back();
    }
    // Calls on_changed(ChangedRow&) or on_own(Record&) with the row's record, nothing when none.
    template <class Record, class OnChanged, class OnOwn>
    void visit_record(std::size_t row, OnChanged&& on_changed, OnOwn&& on_own) const {
        const Row& r = m_rows[row];
        if (r.record == nullptr) return;
        if (r.changed_row)
            on_changed(*static_cast<const ChangedRow*>(r.record));
        else
            on_own(*static_cast<const Record*>(r.record));
    }
    // Same widths, same rows noted, and for each noted row equal `notes_of(list, row)`.
    template <class NotesOf>
    static bool same_rows(const Notes& a, const Notes& b, NotesOf notes_of) {
        if (a.m_rows.size() != b.m_rows.size()) return false;
        for (std::size_t r = 0; r < a.m_rows.size(); ++r) {
            if (a.m_rows[r].width != b.m_rows[r].width) return false;
            if ((a.m_rows[r].record == nullptr) != (b.m_rows[r].record == nullptr)) return false;
            if (a.m_rows[r].record != nullptr && notes_of(a, r) != notes_of(b, r)) return false;
        }
        return true;
    }

    std::vector<Row> m_rows;
    std::vector<std::shared_ptr<TableArena>> m_storage;

private:
    const Notes& notes() const { return static_cast<const Notes&>(*this); }
};

class CellOriginals : public NoteRows<CellOriginals> {
public:
    // A row's noted cells (ascending) and where their texts are: cell k's text is
    // texts[cells[k]] when `whole_row`, else texts[k].
    struct Record {
        RowView texts;
        std::uint32_t count = 0;
        std::uint32_t whole_row = 0;
        const std::uint32_t* cells() const { return reinterpret_cast<const std::uint32_t*>(this + 1); }
    };

    using RowRef = NoteRowRef<CellOriginals, std::optional<std::string>, OriginalsRow>;

    CellOriginals() = default;
    CellOriginals(const std::vector<OriginalsRow>& rows);  // NOLINT: built like the lists it holds

    // The noted value of a cell, if any.
    std::optional<std::string_view> find(std::size_t row, std::size_t cell) const;
    std::optional<std::string> cell_notes(std::size_t row, std::size_t cell) const;
    OriginalsRow row_notes(std::size_t row) const;
    // Calls visit(cell, text) for the noted cells of a row, ascending.
    template <class Visit>
    void for_each_noted(std::size_t row, Visit&& visit) const;

    friend bool operator==(const CellOriginals& a, const CellOriginals& b);

    // --- building ---
    void push_row(const OriginalsRow& row);
    // --- assembly by the mapping engine ---
    using NoteRows::share_storage;
    void share_storage(const TextTable& table);
    using NoteRows::set_row;
    // A changed row's originals are its base row's cells.
    void set_row(std::size_t row, std::uint32_t width, const Record* record) { set_own_row(row, width, record); }
    static const Record* make_record(TableArena& arena, const RowView& texts, std::span<const std::uint32_t> cells,
                                     bool whole_row);
};

template <class Visit>
void CellOriginals::for_each_noted(std::size_t row, Visit&& visit) const {
    visit_record<Record>(
        row,
        [&](const ChangedRow& changed) {
            for (std::size_t k = 0; k < changed.count; ++k) {
                const std::uint32_t cell = changed.cell(k);
                visit(cell, changed.base[cell]);
            }
        },
        [&](const Record& record) {
            for (std::uint32_t k = 0; k < record.count; ++k) {
                const std::uint32_t cell = record.cells()[k];
                visit(cell, record.texts[record.whole_row ? cell : k]);
            }
        });
}

class CellTraces : public NoteRows<CellTraces> {
public:
    // A row's traced cells: `count` entries of [cell, line count, line ids...] after the header,
    // cells ascending; line ids index the line list.
    struct Record {
        std::uint32_t count = 0;
        const std::uint32_t* entries() const { return &count + 1; }
    };

    using RowRef = NoteRowRef<CellTraces, TraceCell, TraceRow>;

    CellTraces() = default;
    CellTraces(const std::vector<TraceRow>& rows);  // NOLINT: built like the lists it holds

    // The trace lines of a cell, of each cell of a row.
    TraceCell cell_notes(std::size_t row, std::size_t cell) const;
    TraceRow row_notes(std::size_t row) const;
    // True when some cell of the row has a trace line.
    bool row_traced(std::size_t row) const { return m_rows[row].record != nullptr; }
    // Calls visit(cell, line_ids, lines) for each traced cell of the row, cells ascending; the
    // cell's trace texts are lines[id] for its ids in order.
    template <class Visit>
    void for_each_traced(std::size_t row, Visit&& visit) const;

    friend bool operator==(const CellTraces& a, const CellTraces& b);

    // --- building ---
    void push_row(const TraceRow& row);
    // --- assembly by the mapping engine ---
    // The line texts that ids refer to; set before any row.
    void set_lines(std::shared_ptr<const std::vector<std::string>> lines) { m_lines = std::move(lines); }
    using NoteRows::set_row;
    void set_row(std::size_t row, std::uint32_t width, const Record* record) { set_own_row(row, width, record); }
    // `entries`: [cell, line count, line ids...] per traced cell, cells ascending.
    static const Record* make_record(TableArena& arena, std::span<const std::uint32_t> entries, std::uint32_t count);

private:
    std::uint32_t line_id(const std::string& line);

    std::shared_ptr<const std::vector<std::string>> m_lines;
};

template <class Visit>
void CellTraces::for_each_traced(std::size_t row, Visit&& visit) const {
    visit_record<Record>(
        row,
        [&](const ChangedRow& changed) {
            for (std::size_t k = 0; k < changed.count; ++k) visit(changed.cell(k), changed.line_ids(k), *m_lines);
        },
        [&](const Record& record) {
            const std::uint32_t* p = record.entries();
            for (std::uint32_t k = 0; k < record.count; ++k) {
                const std::uint32_t cell = p[0];
                const std::uint32_t n = p[1];
                visit(cell, std::span<const std::uint32_t>(p + 2, n), *m_lines);
                p += 2 + n;
            }
        });
}

}  // namespace tolvane
