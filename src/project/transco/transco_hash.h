#pragma once

// Hashing helpers of the transcoding engine and the upload builders: a quick
// hash for short cell texts and an open-addressing index from hashes to
// positions, for sets whose members live elsewhere (rows, CSV records) and are
// compared on a hash hit.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "project/records/records.h"

namespace tolvane::transco {

inline std::uint64_t load_bytes(const unsigned char* p, std::size_t n) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, n);
    return v;
}

inline std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 31;
    h *= 0x9E3779B97F4A7C15ULL;
    h ^= h >> 29;
    return h;
}

// Not for hostile inputs' worst cases: hits are always confirmed by a
// comparison, so a collision costs time only.
inline std::uint64_t text_hash(std::string_view text, std::uint64_t seed = 0) {
    constexpr std::uint64_t k1 = 0x9E3779B97F4A7C15ULL, k2 = 0xC2B2AE3D27D4EB4FULL;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size();
    std::uint64_t h = (seed + n) * k1;
    while (n > 16) {
        h = (h ^ (load_bytes(p, 8) * k2)) * k1;
        h = (h ^ (load_bytes(p + 8, 8) * k1)) * k2;
        p += 16;
        n -= 16;
    }
    const std::uint64_t a = n >= 8 ? load_bytes(p, 8) : load_bytes(p, n);
    const std::uint64_t b = n > 8 ? load_bytes(p + n - 8, 8) : 0;
    h = (h ^ (a * k2)) * k1;
    h = (h ^ (b * k1)) * k2;
    return mix(h);
}

// Where rows are compared or de-duplicated, a row stands for its row text: its cells joined by
// the byte 0x01. Two rows are the same when their row texts are equal, so ["a", "b"] equals
// ["a\x01b"], and a row without cells equals a row of one empty cell.
// Rows are CsvRow or RowView.
template <class Row>
void row_text(const Row& row, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i != 0) out.push_back('\x01');
        out += std::string_view(row[i]);
    }
}

// Hash of a row's row text, built in `scratch`.
template <class Row>
std::uint64_t row_text_hash(const Row& row, std::string& scratch) {
    row_text(row, scratch);
    return text_hash(scratch);
}

// Walks a row's row text piece by piece without building it.
template <class Row>
class RowTextCursor {
public:
    explicit RowTextCursor(const Row& row) : m_row(row) {}
    // The rest of the current cell, or the separator after it; empty at the end.
    std::string_view piece() const {
        if (m_cell >= m_row.size()) return {};
        const std::string_view cell = m_row[m_cell];
        if (m_pos < cell.size()) return std::string_view(cell).substr(m_pos);
        return m_cell + 1 < m_row.size() ? std::string_view("\x01", 1) : std::string_view();
    }
    // Moves past `n` bytes of the current piece.
    void advance(std::size_t n) {
        if (m_pos < std::string_view(m_row[m_cell]).size()) {
            m_pos += n;
        } else {
            ++m_cell;
            m_pos = 0;
        }
    }

private:
    const Row& m_row;
    std::size_t m_cell = 0;
    std::size_t m_pos = 0;
};

// True when the two rows have the same row text.
template <class RowA, class RowB>
bool same_row_text(const RowA& a, const RowB& b) {
    if (a == b) return true;
    RowTextCursor<RowA> x(a);
    RowTextCursor<RowB> y(b);
    for (;;) {
        const std::string_view p = x.piece(), q = y.piece();
        if (p.empty() || q.empty()) return p.empty() && q.empty();
        const std::size_t n = std::min(p.size(), q.size());
        if (p.substr(0, n) != q.substr(0, n)) return false;
        x.advance(n);
        y.advance(n);
    }
}

// Hash to position index with linear probing; a lookup visits every entry
// with the same hash and lets the caller compare the members.
class HashIndex {
public:
    void reserve(std::size_t count) {
        std::size_t capacity = 16;
        while (capacity < count * 2) capacity *= 2;
        if (capacity > m_slots.size()) rehash(capacity);
    }

    template <class Equal>
    bool contains(std::uint64_t hash, Equal&& equal) const {
        if (m_slots.empty()) return false;
        for (std::size_t i = hash & m_mask; m_slots[i].position != kEmpty; i = (i + 1) & m_mask) {
            if (m_slots[i].hash == hash && equal(m_slots[i].position)) return true;
        }
        return false;
    }

    void insert(std::uint64_t hash, std::size_t position) {
        if ((m_size + 1) * 2 > m_slots.size()) rehash(std::max<std::size_t>(16, m_slots.size() * 2));
        place(hash, position);
        ++m_size;
    }

private:
    static constexpr std::size_t kEmpty = std::numeric_limits<std::size_t>::max();
    struct Slot {
        std::uint64_t hash = 0;
        std::size_t position = kEmpty;
    };

    void place(std::uint64_t hash, std::size_t position) {
        std::size_t i = hash & m_mask;
        while (m_slots[i].position != kEmpty) i = (i + 1) & m_mask;
        m_slots[i] = {hash, position};
    }

    void rehash(std::size_t capacity) {
        std::vector<Slot> old = std::move(m_slots);
        m_slots.assign(capacity, Slot{});
        m_mask = capacity - 1;
        for (const Slot& slot : old) {
            if (slot.position != kEmpty) place(slot.hash, slot.position);
        }
    }

    std::vector<Slot> m_slots;
    std::size_t m_mask = 0;
    std::size_t m_size = 0;
};

}  // namespace tolvane::transco
