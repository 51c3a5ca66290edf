#pragma once

// Hashing helpers of the transcoding engine and the upload builders: a quick
// hash for short cell texts and an open-addressing index from hashes to
// positions, for sets whose members live elsewhere (rows, CSV records) and are
// compared on a hash hit.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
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

// Hash of a row's cells in order (its cell count included).
template <class Row>
std::uint64_t row_hash(const Row& row) {
    std::uint64_t h = mix(row.size() + 1);
    for (std::size_t c = 0; c < row.size(); ++c) h = text_hash(row[c], h);
    return h;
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
