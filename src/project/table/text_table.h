#pragma once

// The compact table store: the cells of a table live in append-only arenas (one text run and
// one array of 16- or 32-bit cell ends per row), a table is a list of row views into them, and
// copies of a table share the arenas. A row changed after sharing is written anew into an arena
// of the table's own, so working rows cost nothing until edited. A row may also be a patch of
// another row (only its changed cells stored), which is what mapping produces.

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "project/table/position_iterator.h"

namespace tolvane {

class TableArena;

// A read-only view of one row's cells, valid while a table holding its arena lives.
class RowView {
public:
    RowView() = default;

    std::size_t size() const { return m_cells; }
    bool empty() const { return m_cells == 0; }
    std::string_view operator[](std::size_t cell) const;
    std::string_view front() const { return (*this)[0]; }
    std::string_view back() const { return (*this)[m_cells - 1]; }
    // Bytes of all cell texts together.
    std::size_t text_size() const;

    using iterator = IndexIterator<RowView, std::string_view>;
    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, m_cells}; }

    // The cells' texts as one run, in cell order without separators, when the row is stored
    // whole (not a patch of another row); none for a patched row. For scans of a whole row.
    std::optional<std::string_view> contiguous_text() const;

    std::vector<std::string> to_vector() const;
    operator std::vector<std::string>() const { return to_vector(); }  // NOLINT: rows read like vectors

    // The view of a changed row (its base row with the changed values).
    static RowView of(const struct ChangedRow& changed);

    // Same number of cells and byte-equal cells.
    friend bool operator==(const RowView& a, const RowView& b);
    friend bool operator==(const RowView& a, const std::vector<std::string>& b);

private:
    friend class TableArena;
    friend class RowBuffer;

    enum Kind : std::uint32_t { Narrow = 0, Wide = 1, Patched = 2 };

    RowView(const char* text, const void* ends, std::uint32_t cells, Kind kind)
        : m_text(text), m_ends(ends), m_cells(cells), m_kind(kind) {}

    // Narrow and Wide: the row's text and its cell ends (16 or 32 bits, relative to m_text).
    // Patched: m_text points at a ChangedRow.
    const char* m_text = nullptr;
    const void* m_ends = nullptr;
    std::uint32_t m_cells = 0;
    std::uint32_t m_kind = Narrow;
};

std::ostream& operator<<(std::ostream& out, const RowView& row);

// One row built in reusable memory (rows made on the fly); its view is valid until the next
// change of the buffer.
class RowBuffer {
public:
    void clear() {
        m_text.clear();
        m_ends.clear();
    }
    void add(std::string_view cell) {
        m_text.append(cell);
        m_ends.push_back(static_cast<std::uint32_t>(m_text.size()));
    }
    RowView view() const {
        return RowView(m_text.data(), m_ends.data(), static_cast<std::uint32_t>(m_ends.size()), RowView::Wide);
    }

private:
    std::string m_text;
    std::vector<std::uint32_t> m_ends;
};

// A row of which some cells were changed (by mapping): the row it was made from and, per
// changed cell (ascending), its value now and the ids of the trace lines of its changes. One
// record serves the mapped row, its originals (the base row's cells) and its traces.
struct ChangedRow {
    struct Entry {
        std::uint32_t cell;       // kSameValue set: matched, but the value is the base row's
        std::uint32_t value_end;  // end of the value in text() (it starts where the previous
                                  // ends); kSeveralLines set: `lines` is an offset in extra_lines()
        std::uint32_t lines;      // the one line id, or the offset of [n, ids...]
    };
    static constexpr std::uint32_t kSameValue = 0x80000000u;
    static constexpr std::uint32_t kSeveralLines = 0x80000000u;

    RowView base;
    std::uint32_t count = 0;
    std::uint32_t extra = 0;

    const Entry* entries() const { return reinterpret_cast<const Entry*>(this + 1); }
    const std::uint32_t* extra_lines() const { return reinterpret_cast<const std::uint32_t*>(entries() + count); }
    const char* text() const { return reinterpret_cast<const char*>(extra_lines() + extra); }
    std::uint32_t cell(std::size_t k) const { return entries()[k].cell & ~kSameValue; }
    // The entry of `cell`, or none.
    const Entry* find(std::size_t cell) const;
    // The value of entry k as the row reads it.
    std::string_view value(std::size_t k) const;
    // The trace line ids of entry k, in the order of the changes.
    std::span<const std::uint32_t> line_ids(std::size_t k) const;
};

// One changed cell, as given to TableArena::add_changed_row.
struct CellChange {
    std::uint32_t cell = 0;
    bool same_value = false;
    std::string_view value;
    std::span<const std::uint32_t> line_ids;
};

// Append-only memory for rows; what it holds never moves, so views stay valid while it lives.
// Not thread-safe: one writer at a time, and nobody writes an arena a table shares.
class TableArena {
public:
    TableArena() = default;
    // `first_block`: size of the first block, for a writer that knows about how much comes (pages
    // not written to take no memory).
    explicit TableArena(std::size_t first_block);
    ~TableArena();
    TableArena(const TableArena&) = delete;
    TableArena& operator=(const TableArena&) = delete;

    RowView add_row(const std::vector<std::string>& cells);
    RowView add_row(const std::vector<std::string_view>& cells);
    RowView add_row(const RowView& row);
    // A changed row over `base`; `changes` ascending by cell, each below base.size().
    const ChangedRow* add_changed_row(const RowView& base, const std::vector<CellChange>& changes);
    // Raw space of `bytes` bytes aligned to `align`.
    void* allocate(std::size_t bytes, std::size_t align);

    // Row building in place (the CSV reader): room for the next cell (at most `max_bytes`,
    // contiguous with the open row's text), then its length; end_row closes the row.
    char* cell_space(std::size_t max_bytes);
    void commit_cell(std::size_t bytes);
    RowView end_row();
    void discard_row();
    std::size_t open_cells() const { return m_open_ends.size(); }

    std::size_t allocated_bytes() const { return m_allocated; }
    // Gives back the memory mapped ahead of the writes, once writing is done.
    void release_unused();

private:
    struct Block {
        char* data = nullptr;
        std::size_t size = 0;
        std::size_t used = 0;
        std::size_t prefaulted = 0;
    };
    void prefault_to(std::size_t end);
    // Room for `bytes` more bytes after the open row's text (moving that text when needed).
    void ensure(std::size_t bytes);
    void new_block(std::size_t at_least);
    template <class Cells>
    RowView add_cells(const Cells& cells);

    std::vector<Block> m_blocks;
    std::size_t m_allocated = 0;
    std::size_t m_first_block = 0;
    // The open row: its text starts at the last block's `used` mark.
    std::size_t m_open_size = 0;
    std::vector<std::uint32_t> m_open_ends;
};

// A stretch of a table's row list that copies of the table share. A table that finds itself the
// only holder writes the stretch in place; the count is read with acquire and dropped with
// release, so whatever a copy released on another thread read of it is done before that write.
class SharedRowList {
public:
    SharedRowList() = default;
    SharedRowList(const SharedRowList& other) : m_list(other.m_list) {
        if (m_list != nullptr) m_list->holders.fetch_add(1, std::memory_order_relaxed);
    }
    SharedRowList(SharedRowList&& other) noexcept : m_list(other.m_list) { other.m_list = nullptr; }
    SharedRowList& operator=(SharedRowList other) noexcept {
        std::swap(m_list, other.m_list);
        return *this;
    }
    ~SharedRowList() { reset(); }

    void reset() {
        if (m_list != nullptr && m_list->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete m_list;
        m_list = nullptr;
    }
    bool empty() const { return m_list == nullptr; }
    const void* identity() const { return m_list; }
    const std::vector<RowView>& rows() const { return m_list->rows; }
    // The list to write: a new one when another table still holds this one.
    std::vector<RowView>& rows_to_change();

private:
    struct List {
        std::atomic<std::size_t> holders{1};
        std::vector<RowView> rows;
    };
    List* m_list = nullptr;
};

// The rows of a table. Copies share storage and the list of rows, which is held in pieces of at
// most a few thousand row views: a change copies only the piece it falls in when a copy still
// shares it, so an edit next to a snapshot held for long (the writer's) costs a piece, not the
// whole list. Changes never alter what a copy sees.
class TextTable {
public:
    // Rows per piece as a table is built; a piece that grows by inserts is split past twice this.
    static constexpr std::size_t kPieceRows = 4096;

    using value_type = RowView;

    class const_iterator : public PositionIterator<const_iterator> {
    public:
        using value_type = RowView;
        using pointer = const RowView*;
        using reference = const RowView&;

        const_iterator() = default;
        const_iterator(const TextTable* table, std::size_t row) : PositionIterator(row), m_table(table) {}
        const RowView& operator*() const { return at(); }
        const RowView* operator->() const { return &at(); }
        const RowView& operator[](difference_type n) const {
            return (*m_table)[position() + static_cast<std::size_t>(n)];
        }
        // A step forward stays in the piece's views while it can; any other move finds them again.
        void moved(difference_type n) {
            if (n == 1 && m_here != nullptr && ++m_here != m_stop) return;
            m_here = nullptr;
        }

    private:
        // The row's view; a walk through a piece reads the piece's views one after another.
        const RowView& at() const {
            if (m_here == nullptr) {
                const std::span<const RowView> rest = m_table->rest_of_piece(position());
                m_here = rest.data();
                m_stop = rest.data() + rest.size();
            }
            return *m_here;
        }

        const TextTable* m_table = nullptr;
        mutable const RowView* m_here = nullptr;  // the row's view, when known
        mutable const RowView* m_stop = nullptr;  // the end of its piece
    };
    using iterator = const_iterator;

    TextTable() = default;
    TextTable(const std::vector<std::vector<std::string>>& rows);  // NOLINT: built like the rows it holds
    TextTable(std::initializer_list<std::vector<std::string>> rows);

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const RowView& operator[](std::size_t row) const {
        const Place p = locate(row);
        return m_pieces[p.piece].rows()[p.offset];
    }
    const RowView& at(std::size_t row) const;
    const RowView& front() const { return (*this)[0]; }
    const RowView& back() const { return (*this)[m_size - 1]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, m_size}; }

    void reserve(std::size_t rows) { m_pieces.reserve((rows + kPieceRows - 1) / kPieceRows); }
    void clear();
    void push_back(const std::vector<std::string>& row);
    void push_back(const RowView& row);
    void insert(std::size_t at, const std::vector<std::string>& row);
    void erase(std::size_t row);
    // Replaces one cell; a cell past the row's end widens the row with empty cells.
    void set_cell(std::size_t row, std::size_t cell, std::string_view text);

    std::vector<std::vector<std::string>> to_vectors() const;
    // Rows [begin, end), sharing this table's storage.
    TextTable slice(std::size_t begin, std::size_t end) const;
    // Bytes of cell text of all rows.
    std::size_t text_size() const;
    // Bytes of the arena blocks this table holds (shared ones included).
    std::size_t arena_bytes() const;

    friend bool operator==(const TextTable& a, const TextTable& b);

    // --- assembly by the reader and the mapping engine ---
    // Keeps the storage of `other` alive in this table, so that its row views may be placed here.
    void share_storage(const TextTable& other);
    void share_storage(std::shared_ptr<TableArena> arena);
    // Places a view held by this table's storage (see share_storage).
    void push_view(const RowView& row);
    // Rows added by this are empty views, to be set with set_view.
    void resize_views(std::size_t rows);
    // Threads may set views of distinct rows at once, once the table is sized and not shared.
    void set_view(std::size_t row, const RowView& view) {
        const Place p = locate(row);
        m_pieces[p.piece].rows_to_change()[p.offset] = view;
    }
    const std::vector<std::shared_ptr<TableArena>>& storage() const { return m_storage; }
    // Gives this copy a row list of its own, for a job that holds its copy for long and wants
    // none of its pieces shared with the table it came from.
    void unshare_rows();

    // The row list's pieces, in order: each a stretch of consecutive rows. For tests and scans.
    std::size_t piece_count() const { return m_pieces.size(); }
    std::span<const RowView> piece(std::size_t k) const { return m_pieces[k].rows(); }
    // The same address for two tables that share the piece.
    const void* piece_identity(std::size_t k) const { return m_pieces[k].identity(); }

private:
    struct Place {
        std::size_t piece = 0;
        std::size_t offset = 0;
    };
    Place locate(std::size_t row) const {
        if (m_uniform) return {row / kPieceRows, row % kPieceRows};
        return locate_searched(row);
    }
    Place locate_searched(std::size_t row) const;
    // The views from `row` to the end of its piece.
    std::span<const RowView> rest_of_piece(std::size_t row) const {
        const Place p = locate(row);
        return std::span<const RowView>(m_pieces[p.piece].rows()).subspan(p.offset);
    }
    // After pieces changed in size: their first rows and whether every piece but the last is full.
    void reindex();
    TableArena& own_arena();

    // Each piece holds at least one row; m_starts[k] is the first row of piece k.
    std::vector<SharedRowList> m_pieces;
    std::vector<std::size_t> m_starts;
    std::size_t m_size = 0;
    // Every piece but the last holds kPieceRows rows: a row's piece is found by division.
    bool m_uniform = true;
    std::vector<std::shared_ptr<TableArena>> m_storage;
};

std::ostream& operator<<(std::ostream& out, const TextTable& table);

}  // namespace tolvane
