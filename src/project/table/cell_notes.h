#pragma once

// What mapping noted per cell of a table, kept only for the cells it changed: the value a cell
// had before its first change (CellOriginals) and the trace lines of the rules that changed it
// (CellTraces). Both keep the table's shape (cells per row), so that they read, compare and
// serialise like the full per-cell lists: a cell without a note reads as none or as no lines.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "project/table/text_table.h"

namespace tolvane {

// Per cell the value before the first change (none: unchanged).
using OriginalsRow = std::vector<std::optional<std::string>>;
// Per cell the trace lines of the rules that changed it.
using TraceCell = std::vector<std::string>;
using TraceRow = std::vector<TraceCell>;

// Iterates the rows of a note list as its row references.
template <class Notes, class Ref>
class NoteRowIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Ref;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Ref;
    NoteRowIterator(const Notes* notes, std::size_t row) : m_notes(notes), m_row(row) {}
    Ref operator*() const { return (*m_notes)[m_row]; }
    NoteRowIterator& operator++() { ++m_row; return *this; }
    NoteRowIterator operator++(int) { NoteRowIterator old = *this; ++m_row; return old; }
    friend bool operator==(const NoteRowIterator& a, const NoteRowIterator& b) { return a.m_row == b.m_row; }

private:
    const Notes* m_notes;
    std::size_t m_row;
};

class CellOriginals {
public:
    // A row's noted cells (ascending) and where their texts are: cell k's text is
    // texts[cells[k]] when `whole_row`, else texts[k].
    struct Record {
        RowView texts;
        std::uint32_t count = 0;
        std::uint32_t whole_row = 0;
        const std::uint32_t* cells() const { return reinterpret_cast<const std::uint32_t*>(this + 1); }
    };

    class RowRef {
    public:
        RowRef(const CellOriginals* notes, std::size_t row) : m_notes(notes), m_row(row) {}
        std::size_t size() const { return m_notes->width(m_row); }
        std::optional<std::string> operator[](std::size_t cell) const;
        operator OriginalsRow() const;  // NOLINT: reads like the list it stands for

    private:
        const CellOriginals* m_notes;
        std::size_t m_row;
    };

    CellOriginals() = default;
    CellOriginals(const std::vector<OriginalsRow>& rows);  // NOLINT: built like the lists it holds

    std::size_t size() const { return m_rows.size(); }
    bool empty() const { return m_rows.empty(); }
    RowRef operator[](std::size_t row) const { return {this, row}; }
    NoteRowIterator<CellOriginals, RowRef> begin() const { return {this, 0}; }
    NoteRowIterator<CellOriginals, RowRef> end() const { return {this, size()}; }
    std::size_t width(std::size_t row) const { return m_rows[row].width; }
    // The noted value of a cell, if any.
    std::optional<std::string_view> find(std::size_t row, std::size_t cell) const;
    // Calls visit(cell, text) for the noted cells of a row, ascending.
    template <class Visit>
    void for_each_noted(std::size_t row, Visit&& visit) const;
    std::vector<OriginalsRow> to_vectors() const;

    friend bool operator==(const CellOriginals& a, const CellOriginals& b);

    // --- building ---
    void push_row(const OriginalsRow& row);
    // --- assembly by the mapping engine ---
    void share_storage(const TextTable& table);
    void share_storage(std::shared_ptr<TableArena> arena);
    void resize_rows(std::size_t rows) { m_rows.resize(rows); }
    // The record (may be null: nothing noted) must live in storage shared with this object. A
    // changed row's originals are its base row's cells.
    void set_row(std::size_t row, std::uint32_t width, const Record* record) { m_rows[row] = {record, width, false}; }
    void set_row(std::size_t row, std::uint32_t width, const ChangedRow* record) { m_rows[row] = {record, width, true}; }
    static const Record* make_record(TableArena& arena, const RowView& texts, std::span<const std::uint32_t> cells,
                                     bool whole_row);

private:
    struct Row {
        const void* record = nullptr;
        std::uint32_t width = 0;
        bool changed_row = false;
    };
    TableArena& own_arena();

    std::vector<Row> m_rows;
    std::vector<std::shared_ptr<TableArena>> m_storage;
};

template <class Visit>
void CellOriginals::for_each_noted(std::size_t row, Visit&& visit) const {
    const Row& r = m_rows[row];
    if (r.record == nullptr) return;
    if (r.changed_row) {
        const auto* changed = static_cast<const ChangedRow*>(r.record);
        for (std::size_t k = 0; k < changed->count; ++k) {
            const std::uint32_t cell = changed->cell(k);
            visit(cell, changed->base[cell]);
        }
        return;
    }
    const auto* record = static_cast<const Record*>(r.record);
    for (std::uint32_t k = 0; k < record->count; ++k) {
        const std::uint32_t cell = record->cells()[k];
        visit(cell, record->texts[record->whole_row ? cell : k]);
    }
}

class CellTraces {
public:
    // A row's traced cells: `count` entries of [cell, line count, line ids...] after the header,
    // cells ascending; line ids index the line list.
    struct Record {
        std::uint32_t count = 0;
        const std::uint32_t* entries() const { return &count + 1; }
    };

    class RowRef {
    public:
        class iterator {
        public:
            using iterator_category = std::forward_iterator_tag;
            using value_type = TraceCell;
            using difference_type = std::ptrdiff_t;
            using pointer = void;
            using reference = TraceCell;
            iterator(const RowRef* row, std::size_t cell) : m_row(row), m_cell(cell) {}
            TraceCell operator*() const { return (*m_row)[m_cell]; }
            iterator& operator++() { ++m_cell; return *this; }
            iterator operator++(int) { iterator old = *this; ++m_cell; return old; }
            friend bool operator==(const iterator& a, const iterator& b) { return a.m_cell == b.m_cell; }

        private:
            const RowRef* m_row;
            std::size_t m_cell;
        };

        RowRef(const CellTraces* notes, std::size_t row) : m_notes(notes), m_row(row) {}
        std::size_t size() const { return m_notes->width(m_row); }
        TraceCell operator[](std::size_t cell) const;
        iterator begin() const { return {this, 0}; }
        iterator end() const { return {this, size()}; }
        operator TraceRow() const;  // NOLINT: reads like the list it stands for

    private:
        const CellTraces* m_notes;
        std::size_t m_row;
    };

    CellTraces() = default;
    CellTraces(const std::vector<TraceRow>& rows);  // NOLINT: built like the lists it holds

    std::size_t size() const { return m_rows.size(); }
    bool empty() const { return m_rows.empty(); }
    RowRef operator[](std::size_t row) const { return {this, row}; }
    NoteRowIterator<CellTraces, RowRef> begin() const { return {this, 0}; }
    NoteRowIterator<CellTraces, RowRef> end() const { return {this, size()}; }
    std::size_t width(std::size_t row) const { return m_rows[row].width; }
    // True when some cell of the row has a trace line.
    bool row_traced(std::size_t row) const { return m_rows[row].record != nullptr; }
    // Calls visit(cell, line_ids, lines) for each traced cell of the row, cells ascending; the
    // cell's trace texts are lines[id] for its ids in order.
    template <class Visit>
    void for_each_traced(std::size_t row, Visit&& visit) const;
    std::vector<TraceRow> to_vectors() const;

    friend bool operator==(const CellTraces& a, const CellTraces& b);

    // --- building ---
    void push_row(const TraceRow& row);
    // --- assembly by the mapping engine ---
    // The line texts that ids refer to; set before any row.
    void set_lines(std::shared_ptr<const std::vector<std::string>> lines) { m_lines = std::move(lines); }
    void share_storage(std::shared_ptr<TableArena> arena);
    void resize_rows(std::size_t rows) { m_rows.resize(rows); }
    void set_row(std::size_t row, std::uint32_t width, const Record* record) { m_rows[row] = {record, width, false}; }
    void set_row(std::size_t row, std::uint32_t width, const ChangedRow* record) { m_rows[row] = {record, width, true}; }
    // `entries`: [cell, line count, line ids...] per traced cell, cells ascending.
    static const Record* make_record(TableArena& arena, std::span<const std::uint32_t> entries, std::uint32_t count);

private:
    struct Row {
        const void* record = nullptr;
        std::uint32_t width = 0;
        bool changed_row = false;
    };
    TableArena& own_arena();
    std::uint32_t line_id(const std::string& line);

    std::vector<Row> m_rows;
    std::vector<std::shared_ptr<TableArena>> m_storage;
    std::shared_ptr<const std::vector<std::string>> m_lines;
};

template <class Visit>
void CellTraces::for_each_traced(std::size_t row, Visit&& visit) const {
    const Row& r = m_rows[row];
    if (r.record == nullptr) return;
    if (r.changed_row) {
        const auto* changed = static_cast<const ChangedRow*>(r.record);
        for (std::size_t k = 0; k < changed->count; ++k) visit(changed->cell(k), changed->line_ids(k), *m_lines);
        return;
    }
    const auto* record = static_cast<const Record*>(r.record);
    const std::uint32_t* p = record->entries();
    for (std::uint32_t k = 0; k < record->count; ++k) {
        const std::uint32_t cell = p[0];
        const std::uint32_t n = p[1];
        visit(cell, std::span<const std::uint32_t>(p + 2, n), *m_lines);
        p += 2 + n;
    }
}

}  // namespace tolvane
