/*
 * Stores each whole row as its cell texts back to back, followed by an array of end offsets, and
 * reads cells back through small views over that memory. A row under construction lives above the
 * last block's used mark: cell_space reserves, commit_cell records a length, and end_row writes
 * the ends and moves the mark past them. Tables hold pieces of such views next to the arenas that
 * own the bytes. Edits write a new row into an arena no other table holds, then swap the view in a
 * piece, copying that piece first if it is shared. Insert, erase and resize finish with reindex,
 * because finding a row depends on the piece starts it computes.
 */
#include "project/table/text_table.h"

#include "platform/files/memory_advice.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <ostream>
#include <stdexcept>

namespace tolvane {

namespace {

// The largest end offset that fits 16 bits: a row with 65535 bytes of text is still narrow, one
// with 65536 is wide.
constexpr std::size_t kNarrowLimit = std::numeric_limits<std::uint16_t>::max();
constexpr std::size_t kFirstBlock = 4 << 10;
// Limits growth by halves, not requests: new_block still makes a larger block when one row needs
// it.
constexpr std::size_t kLargestBlock = 16 << 20;
constexpr std::size_t kPrefaultStep = 1 << 20;

// Works for powers of two, since the mask clears the low bits: align_up(13, 4) is 16 & ~3 = 16,
// and align_up(16, 4) stays 16.
std::size_t align_up(std::size_t n, std::size_t align) { return (n + align - 1) & ~(align - 1); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// RowView

std::string_view RowView::operator[](std::size_t cell) const {
    // The cell must be below size(), as no branch checks it. A cell starts where the previous one
    // ends: for "ab", "" and "c" the ends are 2, 2, 3, so cell 1 starts at 2 with length 0.
    switch (m_kind) {
        case Narrow: {
            const auto* ends = static_cast<const std::uint16_t*>(m_ends);
            const std::size_t begin = cell == 0 ? 0 : ends[cell - 1];
            return {m_text + begin, ends[cell] - begin};
        }
        case Wide: {
            const auto* ends = static_cast<const std::uint32_t*>(m_ends);
            const std::size_t begin = cell == 0 ? 0 : ends[cell - 1];
            return {m_text + begin, ends[cell] - begin};
        }
        default: {
            // A cell without an entry, or one marked kSameValue, is read from the base. The base
            // may itself be a patched row, so the lookup can pass through several records.
            const auto* changed = reinterpret_cast<const ChangedRow*>(m_text);
            const ChangedRow::Entry* hit = changed->find(cell);
            if (hit == nullptr || (hit->cell & ChangedRow::kSameValue) != 0) return changed->base[cell];
            return changed->value(static_cast<std::size_t>(hit - changed->entries()));
        }
    }
}

// The view keeps the record's address, so the record must outlive it. The cell count comes from
// the base: a patch replaces values but cannot widen or shorten the row.
RowView RowView::of(const ChangedRow& changed) {
    return RowView(reinterpret_cast<const char*>(&changed), nullptr, changed.base.m_cells, Patched);
}

// Binary search, which relies on entries ascending by cell. The flag shares the word with the cell
// number and is masked off before comparing; the returned entry may still carry it, so callers
// test it themselves.
const ChangedRow::Entry* ChangedRow::find(std::size_t cell) const {
    std::size_t lo = 0, hi = count;
    const Entry* e = entries();
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        const std::uint32_t c = e[mid].cell & ~kSameValue;
        if (c == cell) return e + mid;
        if (c < cell) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return nullptr;
}

std::string_view ChangedRow::value(std::size_t k) const {
    const Entry* e = entries();
    if ((e[k].cell & kSameValue) != 0) return base[e[k].cell & ~kSameValue];
    // An entry marked kSameValue adds no text but repeats the previous end, so its successor still
    // finds its start. Values "xy", same, "z" have ends 2, 2, 3, and the last one reads bytes 2 to
    // 3.
    const std::size_t begin = k == 0 ? 0 : (e[k - 1].value_end & ~kSeveralLines);
    return {text() + begin, (e[k].value_end & ~kSeveralLines) - begin};
}

std::span<const std::uint32_t> ChangedRow::line_ids(std::size_t k) const {
    const Entry& e = entries()[k];
    // A single id sits in the entry itself, and the span points right there. Any other number is
    // stored as a count followed by the ids: 7 and 9 become 2, 7, 9, and the span covers the last
    // two. No ids become a lone 0.
    if ((e.value_end & kSeveralLines) == 0) return {&e.lines, 1};
    const std::uint32_t* p = extra_lines() + e.lines;
    return {p + 1, p[0]};
}

std::size_t RowView::text_size() const {
    // The last end offset is the size of the whole text; without cells there is no last end to
    // read.
    if (m_cells == 0) return 0;
    if (m_kind == Narrow) return static_cast<const std::uint16_t*>(m_ends)[m_cells - 1];
    if (m_kind == Wide) return static_cast<const std::uint32_t*>(m_ends)[m_cells - 1];
    std::size_t total = 0;
    for (std::size_t c = 0; c < m_cells; ++c) total += (*this)[c].size();
    return total;
}

std::optional<std::string_view> RowView::contiguous_text() const {
    if (m_kind == Patched) return std::nullopt;
    return std::string_view(m_text, text_size());
}

std::vector<std::string> RowView::to_vector() const {
    std::vector<std::string> out;
    out.reserve(m_cells);
    for (std::size_t c = 0; c < m_cells; ++c) out.emplace_back((*this)[c]);
    return out;
}

bool operator==(const RowView& a, const RowView& b) {
    if (a.m_cells != b.m_cells) return false;
    // The same stored row (an unedited row and its source, a row no rule changed).
    if (a.m_text == b.m_text && a.m_ends == b.m_ends && a.m_kind == b.m_kind) return true;
    if (a.m_kind != RowView::Patched && b.m_kind != RowView::Patched) {
        // Equal cell ends and equal text, when both are laid out alike.
        const std::size_t size = a.text_size();
        if (size != b.text_size()) return false;
        // The ends must match as well as the text: "ab", "c" and "a", "bc" share the text "abc"
        // but have ends 2, 3 and 1, 3. Narrow and wide arrays can't be compared bytewise, so mixed
        // kinds go on to the cell loop, as when a RowBuffer view, which is wide even for short
        // text, meets a narrow row.
        if (a.m_kind == b.m_kind) {
            const std::size_t width = a.m_kind == RowView::Narrow ? 2 : 4;
            return std::memcmp(a.m_ends, b.m_ends, width * a.m_cells) == 0 &&
                   std::memcmp(a.m_text, b.m_text, size) == 0;
        }
    }
    for (std::size_t c = 0; c < a.m_cells; ++c) {
        if (a[c] != b[c]) return false;
    }
    return true;
}

bool operator==(const RowView& a, const std::vector<std::string>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t c = 0; c < b.size(); ++c) {
        if (a[c] != b[c]) return false;
    }
    return true;
}

std::ostream& operator<<(std::ostream& out, const RowView& row) {
    out << '{';
    for (std::size_t c = 0; c < row.size(); ++c) out << (c == 0 ? "\"" : ", \"") << row[c] << '"';
    return out << '}';
}

// ---------------------------------------------------------------------------------------------
// TableArena

TableArena::~TableArena() {
    // Large blocks are the aligned ones (new_block).
    for (Block& block : m_blocks) {
        if (block.size >= platform::kHugePageWorthy) {
            platform::free_aligned(block.data);
        } else {
            std::free(block.data);
        }
    }
}

TableArena::TableArena(std::size_t first_block) : m_first_block(first_block) {}

void TableArena::new_block(std::size_t at_least) {
    // A new block is half of what was allocated so far, within the two limits: after 40 MiB the
    // half is 20 MiB, cut to 16 MiB. Rows go to the last block from then on, so the free tail of
    // the previous one stays unused.
    std::size_t size = std::max(at_least, std::clamp(m_allocated / 2, kFirstBlock, kLargestBlock));
    if (m_blocks.empty()) size = std::max(size, m_first_block);
    char* data = nullptr;
    if (size >= platform::kHugePageWorthy) {
        // Large blocks on huge-page boundaries, so that filling them faults rarely.
        size = (size + platform::kHugePageSize - 1) & ~(platform::kHugePageSize - 1);
        data = static_cast<char*>(platform::allocate_aligned(platform::kHugePageSize, size));
        platform::advise_huge_pages(data, size);
    } else {
        data = static_cast<char*>(std::malloc(size));
    }
    if (data == nullptr) throw std::bad_alloc();
    m_blocks.push_back({data, size, 0, size < platform::kHugePageWorthy ? size : 0});
    m_allocated += size;
}

void TableArena::prefault_to(std::size_t end) {
    // Large blocks are mapped a few megabytes ahead of the writes.
    Block& last = m_blocks.back();
    const std::size_t to = std::min(last.size, end + kPrefaultStep);
    platform::prefault(last.data + last.prefaulted, to - last.prefaulted);
    last.prefaulted = to;
}

void TableArena::release_unused() {
    if (m_blocks.empty()) return;
    Block& last = m_blocks.back();
    if (last.size < platform::kHugePageWorthy) return;
    // The open row lies above the used mark and has to be kept too. Rounding up spares the page
    // that holds the last written byte: with 10000 bytes in use, the first 12288 stay.
    const std::size_t keep = align_up(last.used + m_open_size, 4096);
    if (last.prefaulted > keep) {
        platform::release_pages(last.data + keep, last.prefaulted - keep);
        // Lowering the mark keeps the arena writable: a later row that passes it has its pages
        // mapped again.
        last.prefaulted = keep;
    }
}

// A row's text must be contiguous, so when the last block lacks room the open text moves to a new
// block. Pointers from an earlier cell_space call then no longer lead into the open row. Finished
// rows stay where they are.
void TableArena::ensure(std::size_t bytes) {
    if (!m_blocks.empty()) {
        const Block& last = m_blocks.back();
        const std::size_t end = last.used + m_open_size + bytes;
        if (end <= last.size) {
            if (end > last.prefaulted) prefault_to(end);
            return;
        }
    }
    // The open row's text starts at the last block's `used` mark; carry it along.
    const char* open = m_blocks.empty() ? nullptr : m_blocks.back().data + m_blocks.back().used;
    // The old text's address is taken before this call, because afterwards back() names the new
    // block. The old block is not freed, so the copy below can still read from it.
    new_block(m_open_size + bytes);
    Block& block = m_blocks.back();
    // Small blocks count as mapped: they fault a few times at most.
    if (block.size < platform::kHugePageWorthy) block.prefaulted = block.size;
    prefault_to(m_open_size + bytes);
    if (m_open_size != 0) std::memcpy(block.data, open, m_open_size);
}

void* TableArena::allocate(std::size_t bytes, std::size_t align) {
    // Only between rows: no open row text to carry along.
    if (m_blocks.empty() || align_up(m_blocks.back().used, align) + bytes > m_blocks.back().size) {
        // The extra `align` bytes leave room for aligning the start within the new block.
        new_block(bytes + align);
    }
    Block& block = m_blocks.back();
    const std::size_t at = align_up(block.used, align);
    block.used = at + bytes;
    if (block.used > block.prefaulted) prefault_to(block.used);
    return block.data + at;
}

// Reserves without advancing anything: the bytes join the row when commit_cell is given the length
// actually written, which must not exceed `max_bytes`.
char* TableArena::cell_space(std::size_t max_bytes) {
    ensure(max_bytes);
    return m_blocks.back().data + m_blocks.back().used + m_open_size;
}

void TableArena::commit_cell(std::size_t bytes) {
    m_open_size += bytes;
    // Ends count from the start of the row, not of the block, so they stay right when ensure moves
    // the open text. They are kept in 32 bits until end_row knows the final size.
    m_open_ends.push_back(static_cast<std::uint32_t>(m_open_size));
}

RowView TableArena::end_row() {
    const bool narrow = m_open_size <= kNarrowLimit;
    const std::size_t width = narrow ? 2 : 4;
    const std::size_t cells = m_open_ends.size();
    // Up to width - 1 bytes may be lost to aligning the ends: narrow text ending at offset 105 has
    // its ends at 106. This call can move the text to another block, so the block and text
    // pointers are taken after it.
    ensure(width - 1 + width * cells);
    Block& block = m_blocks.back();
    char* text = block.data + block.used;
    // Blocks come from malloc, so offsets aligned here are aligned addresses.
    const std::size_t ends_at = align_up(block.used + m_open_size, width);
    char* ends = block.data + ends_at;
    if (narrow) {
        auto* out = reinterpret_cast<std::uint16_t*>(ends);
        // No offset is cut here: ends never decrease, and the last one was tested against
        // kNarrowLimit.
        for (std::size_t c = 0; c < cells; ++c) out[c] = static_cast<std::uint16_t>(m_open_ends[c]);
    } else if (cells != 0) {
        std::memcpy(ends, m_open_ends.data(), 4 * cells);
    }
    block.used = ends_at + width * cells;
    m_open_size = 0;
    m_open_ends.clear();
    return RowView(text, ends, static_cast<std::uint32_t>(cells), narrow ? RowView::Narrow : RowView::Wide);
}

void TableArena::discard_row() {
    // The used mark never passed the open text, so the next row simply overwrites it.
    m_open_size = 0;
    m_open_ends.clear();
}

template <class Cells>
RowView TableArena::add_cells(const Cells& cells) {
    std::size_t total = 0;
    for (const auto& cell : cells) total += cell.size();
    // All the text is reserved at once, so `out` stays good through the loop. The cells may be
    // views into this same arena, since adding a block doesn't move older ones. No row may be
    // open, or its cells would become part of this one.
    char* out = cell_space(total);
    for (const auto& cell : cells) {
        // An empty view may hold a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!cell.empty()) std::memcpy(out, cell.data(), cell.size());
        out += cell.size();
        commit_cell(cell.size());
    }
    return end_row();
}

RowView TableArena::add_row(const std::vector<std::string>& cells) { return add_cells(cells); }
RowView TableArena::add_row(const std::vector<std::string_view>& cells) { return add_cells(cells); }
RowView TableArena::add_row(const RowView& row) { return add_cells(row); }

const ChangedRow* TableArena::add_changed_row(const RowView& base, const std::vector<CellChange>& changes) {
    std::size_t text = 0;
    std::size_t extra = 0;
    for (const CellChange& c : changes) {
        if (!c.same_value) text += c.value.size();
        if (c.line_ids.size() != 1) extra += 1 + c.line_ids.size();
    }
    const auto count = static_cast<std::uint32_t>(changes.size());
    // The record is one run: header, entries, extra line ids, then text. The 4-byte parts come
    // before the text, which needs no alignment and can follow directly.
    const std::size_t bytes = sizeof(ChangedRow) + sizeof(ChangedRow::Entry) * count + 4 * extra + text;
    auto* row = static_cast<ChangedRow*>(allocate(bytes, alignof(ChangedRow)));
    row->base = base;
    // Both counts must be set before the accessors below are called, as these compute their
    // addresses from them.
    row->count = count;
    row->extra = static_cast<std::uint32_t>(extra);
    auto* entries = const_cast<ChangedRow::Entry*>(row->entries());
    auto* lines = const_cast<std::uint32_t*>(row->extra_lines());
    char* out = const_cast<char*>(row->text());
    std::uint32_t end = 0;
    std::uint32_t at = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        const CellChange& c = changes[k];
        ChangedRow::Entry& e = entries[k];
        e.cell = c.cell | (c.same_value ? ChangedRow::kSameValue : 0);
        if (!c.same_value && !c.value.empty()) {
            std::memcpy(out + end, c.value.data(), c.value.size());
            end += static_cast<std::uint32_t>(c.value.size());
        }
        e.value_end = end;
        if (c.line_ids.size() == 1) {
            e.lines = c.line_ids[0];
        } else {
            // The flag goes into the stored end, not into `end`, so later values are unaffected.
            // For ids {4, 5}, {8}, {6, 7} the extra array is 2, 4, 5, 2, 6, 7; the first entry
            // stores offset 0, the second the id 8 itself, the third offset 3.
            e.value_end |= ChangedRow::kSeveralLines;
            e.lines = at;
            lines[at++] = static_cast<std::uint32_t>(c.line_ids.size());
            for (std::uint32_t id : c.line_ids) lines[at++] = id;
        }
    }
    return row;
}

// ---------------------------------------------------------------------------------------------
// TextTable

TextTable::TextTable(const std::vector<std::vector<std::string>>& rows) {
    reserve(rows.size());
    for (const auto& row : rows) push_back(row);
}

TextTable::TextTable(std::initializer_list<std::vector<std::string>> rows) {
    reserve(rows.size());
    for (const auto& row : rows) push_back(row);
}

std::vector<RowView>& SharedRowList::rows_to_change() {
    // Only this holder can copy its list, and only on its own thread: a count of one stays one.
    if (m_list == nullptr) {
        m_list = new List;
    } else if (m_list->holders.load(std::memory_order_acquire) != 1) {
        // The rows are copied before reset gives up this holder's count, since the old list could
        // be deleted once that is gone. Just the views are copied; the cell text stays in the
        // arenas.
        auto own = std::make_unique<List>();
        own->rows = m_list->rows;
        reset();
        m_list = own.release();
    }
    return m_list->rows;
}

const RowView& TextTable::at(std::size_t row) const {
    if (row >= m_size)
        throw std::out_of_range("TextTable::at: row " + std::to_string(row) + " of " + std::to_string(m_size));
    return (*this)[row];
}

TextTable::Place TextTable::locate_searched(std::size_t row) const {
    // Finds the first piece starting after `row` and steps back one. With starts 0, 4096, 4100,
    // row 4097 gives piece 1, offset 1. The row must exist: an empty table has no piece to step
    // back to.
    const auto after = std::upper_bound(m_starts.begin(), m_starts.end(), row);
    const auto piece = static_cast<std::size_t>(after - m_starts.begin()) - 1;
    return {piece, row - m_starts[piece]};
}

void TextTable::reindex() {
    m_starts.resize(m_pieces.size());
    std::size_t row = 0;
    bool uniform = true;
    for (std::size_t k = 0; k < m_pieces.size(); ++k) {
        m_starts[k] = row;
        const std::size_t rows = m_pieces[k].rows().size();
        row += rows;
        const bool last = k + 1 == m_pieces.size();
        // The last piece may be short but not over-full: with 5000 rows in it, division would send
        // its row 4096 to a piece that doesn't exist.
        if (last ? rows > kPieceRows : rows != kPieceRows) uniform = false;
    }
    m_size = row;
    m_uniform = uniform;
}

TableArena& TextTable::own_arena() {
    // An arena nobody else holds may grow: no other table reads what is added.
    if (m_storage.empty() || m_storage.back().use_count() != 1) m_storage.push_back(std::make_shared<TableArena>());
    return *m_storage.back();
}

void TextTable::clear() {
    m_pieces.clear();
    m_starts.clear();
    m_size = 0;
    m_uniform = true;
    m_storage.clear();
}

void TextTable::push_view(const RowView& row) {
    // A new piece after a full one keeps the pieces uniform.
    if (m_pieces.empty() || m_pieces.back().rows().size() >= kPieceRows) {
        // The start is the row count before the append. Starts and size are updated here directly,
        // so appending row by row needs no reindex over all pieces.
        m_starts.push_back(m_size);
        m_pieces.emplace_back();
    }
    m_pieces.back().rows_to_change().push_back(row);
    ++m_size;
}

void TextTable::push_back(const std::vector<std::string>& row) { push_view(own_arena().add_row(row)); }

// The text is copied, so the source's storage need not be kept, and a patched row is stored whole.
void TextTable::push_back(const RowView& row) { push_view(own_arena().add_row(row)); }

void TextTable::insert(std::size_t at, const std::vector<std::string>& row) {
    const RowView view = own_arena().add_row(row);
    if (at >= m_size) {
        push_view(view);
        return;
    }
    const Place p = locate(at);
    std::vector<RowView>& list = m_pieces[p.piece].rows_to_change();
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(p.offset), view);
    // A piece grown by inserts is split, so that copying it stays cheap.
    if (list.size() > 2 * kPieceRows) {
        SharedRowList tail;
        tail.rows_to_change().assign(list.begin() + static_cast<std::ptrdiff_t>(kPieceRows), list.end());
        list.resize(kPieceRows);
        m_pieces.insert(m_pieces.begin() + static_cast<std::ptrdiff_t>(p.piece + 1), std::move(tail));
    }
    reindex();
}

void TextTable::erase(std::size_t row) {
    const Place p = locate(row);
    std::vector<RowView>& list = m_pieces[p.piece].rows_to_change();
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(p.offset));
    // An empty piece would have the same start as its successor, and each piece must hold a row.
    // The erased row's text stays in its arena.
    if (list.empty()) m_pieces.erase(m_pieces.begin() + static_cast<std::ptrdiff_t>(p.piece));
    reindex();
}

void TextTable::set_cell(std::size_t row, std::size_t cell, std::string_view text) {
    const RowView old = (*this)[row];
    // These views point into arenas that stay in m_storage, so they remain readable while the new
    // row is written, even if own_arena opens another arena.
    std::vector<std::string_view> cells(old.begin(), old.end());
    // Setting cell 5 of a three-cell row gives six cells, with 3 and 4 empty.
    if (cell >= cells.size()) cells.resize(cell + 1);
    cells[cell] = text;
    set_view(row, own_arena().add_row(cells));
}

void TextTable::resize_views(std::size_t rows) {
    if (rows < m_size) {
        if (rows == 0) {
            m_pieces.clear();
        } else {
            const Place last = locate(rows - 1);
            m_pieces.erase(m_pieces.begin() + static_cast<std::ptrdiff_t>(last.piece + 1), m_pieces.end());
            // Of the pieces kept, just this one is cut, so it is the one copied if shared; those
            // before it stay shared.
            m_pieces.back().rows_to_change().resize(last.offset + 1);
        }
        reindex();
        return;
    }
    std::size_t left = rows - m_size;
    // The last piece is filled before new ones are added, so that uniform pieces stay uniform.
    // Growing 5000 rows to 10000 adds 3192 to the second piece and puts 1808 in a third.
    if (left != 0 && !m_pieces.empty() && m_pieces.back().rows().size() < kPieceRows) {
        std::vector<RowView>& last = m_pieces.back().rows_to_change();
        const std::size_t added = std::min(left, kPieceRows - last.size());
        last.resize(last.size() + added);
        left -= added;
    }
    m_pieces.reserve(m_pieces.size() + (left + kPieceRows - 1) / kPieceRows);
    while (left != 0) {
        const std::size_t added = std::min(left, kPieceRows);
        SharedRowList piece;
        piece.rows_to_change().resize(added);
        m_pieces.push_back(std::move(piece));
        left -= added;
    }
    reindex();
}

void TextTable::unshare_rows() {
    // Called for its side effect: each piece still shared is replaced by a copy, and later writes
    // find a single holder.
    for (SharedRowList& piece : m_pieces) piece.rows_to_change();
}

std::vector<std::vector<std::string>> TextTable::to_vectors() const {
    std::vector<std::vector<std::string>> out;
    out.reserve(size());
    for (const SharedRowList& piece : m_pieces)
        for (const RowView& row : piece.rows()) out.push_back(row.to_vector());
    return out;
}

TextTable TextTable::slice(std::size_t begin, std::size_t end) const {
    TextTable out;
    // The views pushed below point into these arenas, so the slice must hold them. Its pieces are
    // built anew from its first row, so it shares text but no piece with this table. The range
    // must satisfy begin <= end <= size(), as the row count is an unsigned difference.
    out.m_storage = m_storage;
    out.reserve(end - begin);
    for (auto it = this->begin() + static_cast<std::ptrdiff_t>(begin),
              stop = this->begin() + static_cast<std::ptrdiff_t>(end);
         it != stop; ++it)
        out.push_view(*it);
    return out;
}

std::size_t TextTable::arena_bytes() const {
    std::size_t total = 0;
    for (const auto& arena : m_storage) total += arena->allocated_bytes();
    return total;
}

std::size_t TextTable::text_size() const {
    std::size_t total = 0;
    for (const SharedRowList& piece : m_pieces)
        for (const RowView& row : piece.rows()) total += row.text_size();
    return total;
}

bool operator==(const TextTable& a, const TextTable& b) {
    if (a.size() != b.size()) return false;
    // Equal sizes and equal starts mean equal piece lengths, so both lists can be read with one
    // index. Tables with the same rows can still be split differently after inserts or erases, and
    // are then compared row by row.
    if (a.m_starts == b.m_starts) {
        // Pieces laid out alike: a piece both share is equal without reading it.
        for (std::size_t k = 0; k < a.m_pieces.size(); ++k) {
            if (a.m_pieces[k].identity() == b.m_pieces[k].identity()) continue;
            const std::vector<RowView>& x = a.m_pieces[k].rows();
            const std::vector<RowView>& y = b.m_pieces[k].rows();
            for (std::size_t r = 0; r < x.size(); ++r)
                if (!(x[r] == y[r])) return false;
        }
        return true;
    }
    return std::equal(a.begin(), a.end(), b.begin());
}

void TextTable::share_storage(const TextTable& other) {
    for (const auto& arena : other.m_storage) share_storage(arena);
}

void TextTable::share_storage(std::shared_ptr<TableArena> arena) {
    if (std::find(m_storage.begin(), m_storage.end(), arena) == m_storage.end()) {
        // Placed in front because own_arena looks at the back: appended there, a shared arena
        // would hide the one this table is filling, and the next edit would open another.
        m_storage.insert(m_storage.begin(), std::move(arena));
    }
}

std::ostream& operator<<(std::ostream& out, const TextTable& table) {
    out << '{';
    for (std::size_t r = 0; r < table.size(); ++r) out << (r == 0 ? "" : ", ") << table[r];
    return out << '}';
}

}  // namespace tolvane
