#pragma once

// A per-row list (a table's ticks, its row map) held in pieces of a few thousand entries that
// copies share: a copy costs one pointer per piece, and a change copies only the piece it falls
// in while another copy still holds it. So a job may keep a snapshot of a million-row list for
// long while the grid goes on changing its own.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tolvane {

template <class T>
class PieceList {
public:
    // Entries per piece as a list is built; a piece that grows by inserts is split past twice this.
    static constexpr std::size_t kPieceSize = 4096;

    using value_type = T;
    using size_type = std::size_t;

    // Reads entries by value (a list of bool has no references to give).
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using iterator_concept = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = T;

        const_iterator() = default;
        const_iterator(const PieceList* list, std::size_t at) : m_list(list), m_at(at) {}
        T operator*() const { return (*m_list)[m_at]; }
        T operator[](difference_type n) const { return (*m_list)[m_at + static_cast<std::size_t>(n)]; }
        const_iterator& operator++() {
            ++m_at;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator old = *this;
            ++m_at;
            return old;
        }
        const_iterator& operator--() {
            --m_at;
            return *this;
        }
        const_iterator operator--(int) {
            const_iterator old = *this;
            --m_at;
            return old;
        }
        const_iterator& operator+=(difference_type n) {
            m_at += static_cast<std::size_t>(n);
            return *this;
        }
        const_iterator& operator-=(difference_type n) {
            m_at -= static_cast<std::size_t>(n);
            return *this;
        }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return static_cast<difference_type>(a.m_at) - static_cast<difference_type>(b.m_at);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.m_at == b.m_at; }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.m_at <=> b.m_at; }

    private:
        const PieceList* m_list = nullptr;
        std::size_t m_at = 0;
    };
    using iterator = const_iterator;

    PieceList() = default;
    PieceList(std::size_t count, const T& value) { resize(count, value); }
    PieceList(const std::vector<T>& values) { assign(values.begin(), values.end()); }  // NOLINT: read like the vector
    PieceList(std::initializer_list<T> values) { assign(values.begin(), values.end()); }

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    T operator[](std::size_t i) const {
        const Place p = locate(i);
        return m_pieces[p.piece].entries()[p.offset];
    }
    T at(std::size_t i) const {
        if (i >= m_size) throw std::out_of_range("PieceList::at");
        return (*this)[i];
    }
    T back() const { return (*this)[m_size - 1]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, m_size}; }

    void set(std::size_t i, const T& value) {
        const Place p = locate(i);
        m_pieces[p.piece].to_change()[p.offset] = value;
    }
    void clear() {
        m_pieces.clear();
        m_starts.clear();
        m_size = 0;
        m_uniform = true;
    }
    // Entries past `count` go; new ones read `value`.
    void resize(std::size_t count, const T& value = T()) {
        if (count < m_size) {
            const Place p = locate(count);
            m_pieces.resize(p.piece + (p.offset > 0 ? 1 : 0));
            if (p.offset > 0) m_pieces.back().to_change().resize(p.offset);
            m_size = count;
            // The pieces kept keep their sizes.
            if (!m_uniform) m_starts.resize(m_pieces.size());
            return;
        }
        // Growth fills the last piece, then adds full ones: the pieces before stay as they were.
        while (m_size < count) {
            if (m_pieces.empty() || m_pieces.back().entries().size() >= kPieceSize) {
                m_pieces.emplace_back();
                if (!m_uniform) m_starts.push_back(m_size);
            }
            std::vector<T>& last = m_pieces.back().to_change();
            const std::size_t add = std::min(count - m_size, kPieceSize - last.size());
            last.insert(last.end(), add, value);
            m_size += add;
        }
    }
    void push_back(const T& value) { resize(m_size + 1, value); }
    // Places `value` before entry `i` (at the end when `i` is the size).
    void insert(std::size_t i, const T& value) {
        if (i >= m_size) return push_back(value);
        const Place p = locate(i);
        std::vector<T>& piece = m_pieces[p.piece].to_change();
        piece.insert(piece.begin() + static_cast<std::ptrdiff_t>(p.offset), value);
        ++m_size;
        if (piece.size() > 2 * kPieceSize) {
            // The second half becomes a piece of its own.
            Piece tail;
            tail.to_change().assign(piece.begin() + static_cast<std::ptrdiff_t>(kPieceSize), piece.end());
            piece.resize(kPieceSize);
            m_pieces.insert(m_pieces.begin() + static_cast<std::ptrdiff_t>(p.piece) + 1, std::move(tail));
        }
        reindex();
    }
    void erase(std::size_t i) {
        const Place p = locate(i);
        std::vector<T>& piece = m_pieces[p.piece].to_change();
        piece.erase(piece.begin() + static_cast<std::ptrdiff_t>(p.offset));
        if (piece.empty()) m_pieces.erase(m_pieces.begin() + static_cast<std::ptrdiff_t>(p.piece));
        --m_size;
        reindex();
    }

    std::vector<T> to_vector() const {
        std::vector<T> out;
        out.reserve(m_size);
        for (const Piece& piece : m_pieces) out.insert(out.end(), piece.entries().begin(), piece.entries().end());
        return out;
    }

    // The pieces, in order: each a stretch of consecutive entries. For scans and tests.
    std::size_t piece_count() const { return m_pieces.size(); }
    const std::vector<T>& piece(std::size_t k) const { return m_pieces[k].entries(); }
    // The same address for two lists that share the piece.
    const void* piece_identity(std::size_t k) const { return m_pieces[k].identity(); }

    friend bool operator==(const PieceList& a, const PieceList& b) {
        return a.m_size == b.m_size && std::equal(a.begin(), a.end(), b.begin());
    }
    friend bool operator==(const PieceList& a, const std::vector<T>& b) {
        return a.m_size == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }

private:
    // One piece, shared by the copies of a list. The only holder writes it in place; the count is
    // read with acquire and dropped with release, so whatever a copy released on another thread
    // read of it is done before that write.
    class Piece {
    public:
        Piece() : m_data(new Data) {}
        Piece(const Piece& other) : m_data(other.m_data) { m_data->holders.fetch_add(1, std::memory_order_relaxed); }
        Piece(Piece&& other) noexcept : m_data(std::exchange(other.m_data, nullptr)) {}
        Piece& operator=(Piece other) noexcept {
            std::swap(m_data, other.m_data);
            return *this;
        }
        ~Piece() {
            if (m_data != nullptr && m_data->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete m_data;
        }
        const std::vector<T>& entries() const { return m_data->entries; }
        const void* identity() const { return m_data; }
        // The entries to write: a copy of its own when another list still holds them.
        std::vector<T>& to_change() {
            if (m_data->holders.load(std::memory_order_acquire) != 1) {
                Data* own = new Data;
                own->entries = m_data->entries;
                *this = Piece(own);
            }
            return m_data->entries;
        }

    private:
        struct Data {
            std::atomic<std::size_t> holders{1};
            std::vector<T> entries;
        };
        explicit Piece(Data* data) : m_data(data) {}
        Data* m_data = nullptr;
    };

    struct Place {
        std::size_t piece = 0;
        std::size_t offset = 0;
    };
    Place locate(std::size_t i) const {
        if (m_uniform) return {i / kPieceSize, i % kPieceSize};
        const auto after = std::upper_bound(m_starts.begin(), m_starts.end(), i);
        const std::size_t k = static_cast<std::size_t>(after - m_starts.begin()) - 1;
        return {k, i - m_starts[k]};
    }
    // After pieces changed in size: whether every piece but the last is full and the last no
    // larger, else their starts.
    void reindex() {
        m_uniform = m_pieces.empty() || m_pieces.back().entries().size() <= kPieceSize;
        for (std::size_t k = 0; m_uniform && k + 1 < m_pieces.size(); ++k)
            m_uniform = m_pieces[k].entries().size() == kPieceSize;
        m_starts.clear();
        if (m_uniform) return;
        m_starts.reserve(m_pieces.size());
        std::size_t start = 0;
        for (const Piece& piece : m_pieces) {
            m_starts.push_back(start);
            start += piece.entries().size();
        }
    }
    template <class It>
    void assign(It first, It last) {
        clear();
        while (first != last) {
            Piece piece;
            std::vector<T>& entries = piece.to_change();
            entries.reserve(std::min<std::size_t>(kPieceSize, static_cast<std::size_t>(std::distance(first, last))));
            for (; first != last && entries.size() < kPieceSize; ++first) entries.push_back(*first);
            m_size += entries.size();
            m_pieces.push_back(std::move(piece));
        }
    }

    std::vector<Piece> m_pieces;
    // When the pieces are not uniform: m_starts[k] is the first entry of piece k.
    std::vector<std::size_t> m_starts;
    std::size_t m_size = 0;
    bool m_uniform = true;
};

}  // namespace tolvane
