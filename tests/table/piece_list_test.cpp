// The per-row lists held in shared pieces: every edit reads back as the same edit on a plain
// vector, also across piece boundaries and where pieces grow, split, empty or are cut; copies
// keep what they saw; a change while a copy holds the list copies only its own piece.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "project/table/piece_list.h"

namespace tolvane {
namespace {

template <class T>
void expect_reads(const PieceList<T>& list, const std::vector<T>& model) {
    ASSERT_EQ(list.size(), model.size());
    ASSERT_EQ(list.to_vector(), model);
    std::size_t i = 0;
    for (T value : list) {
        ASSERT_EQ(value, model[i]) << "walked entry " << i;
        ++i;
    }
    ASSERT_EQ(i, model.size());
    for (i = 0; i < model.size(); ++i) ASSERT_EQ(list[i], model[i]) << "indexed entry " << i;
    std::size_t in_pieces = 0;
    for (std::size_t k = 0; k < list.piece_count(); ++k) {
        EXPECT_FALSE(list.piece(k).empty()) << "piece " << k;
        EXPECT_LE(list.piece(k).size(), 2 * PieceList<T>::kPieceSize) << "piece " << k;
        in_pieces += list.piece(k).size();
    }
    EXPECT_EQ(in_pieces, model.size());
}

// Random edits next to piece boundaries and anywhere, against a vector; `value(step)` makes the
// entry each step writes.
template <class T, class Value>
void edits_match_a_vector(Value value) {
    constexpr std::size_t P = PieceList<T>::kPieceSize;
    std::vector<T> model;
    for (std::size_t i = 0; i < 2 * P + 3; ++i) model.push_back(value(i));
    PieceList<T> list(model);
    std::vector<std::pair<PieceList<T>, std::vector<T>>> copies;
    const unsigned seed = 4099;
    std::mt19937 rng(seed);
    SCOPED_TRACE(seed);
    const auto pick = [&](std::size_t n) -> std::size_t {
        if (n == 0) return 0;
        const std::size_t at = rng() % 2 == 0 ? (1 + rng() % 2) * P - 1 + rng() % 3 : rng() % n;
        return std::min(at, n - 1);
    };
    for (std::size_t step = 0; step < 3000; ++step) {
        const T v = value(step * 7 + 1);
        switch (rng() % 6) {
            case 0: {
                const std::size_t at = std::min(pick(model.size()) + rng() % 2, model.size());
                list.insert(at, v);
                model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), v);
                break;
            }
            case 1:
                if (model.empty()) break;
                {
                    const std::size_t at = pick(model.size());
                    list.erase(at);
                    model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
                }
                break;
            case 2:
                if (model.empty()) break;
                {
                    const std::size_t at = pick(model.size());
                    list.set(at, v);
                    model[at] = v;
                }
                break;
            case 3:
                list.push_back(v);
                model.push_back(v);
                break;
            case 4:
                if (copies.size() < 6) copies.emplace_back(list, model);
                break;
            default: {
                // Cut inside a piece or grown by part of one.
                const std::size_t n = rng() % 2 == 0 ? pick(model.size()) : model.size() + rng() % (P + 5);
                list.resize(n, v);
                model.resize(n, v);
                break;
            }
        }
        if (step % 500 == 0) expect_reads(list, model);
    }
    expect_reads(list, model);

    // A piece that takes more than twice its entries by inserts is split.
    const std::size_t pieces = list.piece_count();
    for (std::size_t i = 0; i < 2 * P + 1; ++i) {
        list.insert(7, value(i));
        model.insert(model.begin() + 7, value(i));
    }
    EXPECT_GT(list.piece_count(), pieces);
    expect_reads(list, model);
    for (const auto& [copy, entries] : copies) expect_reads(copy, entries);

    // The last piece of a list of full pieces growing past its size by inserts, not yet split.
    std::vector<T> full(2 * P);
    for (std::size_t i = 0; i < full.size(); ++i) full[i] = value(i);
    PieceList<T> grown(full);
    for (std::size_t i = 0; i < P / 2; ++i) {
        grown.insert(P + 1, value(i + 5));
        full.insert(full.begin() + static_cast<std::ptrdiff_t>(P + 1), value(i + 5));
    }
    expect_reads(grown, full);

    EXPECT_TRUE(list == model);
    if (!model.empty()) {
        model.back() = static_cast<T>(model.back() ? 0 : 1);
        EXPECT_FALSE(list == model);
    }
}

TEST(PieceList, EditsOfTicksMatchAVector) {
    edits_match_a_vector<bool>([](std::size_t i) { return i % 3 != 0; });
}

TEST(PieceList, EditsOfARowMapMatchAVector) {
    edits_match_a_vector<std::uint64_t>([](std::size_t i) { return static_cast<std::uint64_t>(i * 2654435761u); });
}

// A tick written while a copy (a write's snapshot) holds the list copies only the piece the row
// lies in; the next one in that piece writes in place; the copy reads what it took.
TEST(PieceList, AChangeCopiesOnlyItsPieceWhileACopyHoldsTheRest) {
    constexpr std::size_t P = PieceList<std::uint64_t>::kPieceSize;
    std::vector<std::uint64_t> entries(3 * P + 10);
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = i;
    PieceList<std::uint64_t> list(entries);
    ASSERT_EQ(list.piece_count(), 4u);
    const PieceList<std::uint64_t> snapshot = list;
    list.set(P + 5, 99);
    for (std::size_t k = 0; k < list.piece_count(); ++k) {
        if (k == 1) {
            EXPECT_NE(list.piece_identity(k), snapshot.piece_identity(k)) << "the written piece is the list's own";
        } else {
            EXPECT_EQ(list.piece_identity(k), snapshot.piece_identity(k)) << "piece " << k << " copied";
        }
    }
    const void* own = list.piece_identity(1);
    list.set(P + 6, 98);
    EXPECT_EQ(list.piece_identity(1), own);
    EXPECT_EQ(list[P + 5], 99u);
    EXPECT_EQ(list[P + 6], 98u);
    expect_reads(snapshot, entries);
    // Appending and resizing to the same size leave the shared pieces shared.
    list.resize(list.size(), 0);
    list.push_back(1);
    EXPECT_EQ(list.piece_identity(0), snapshot.piece_identity(0));
    EXPECT_EQ(list.piece_identity(2), snapshot.piece_identity(2));
    expect_reads(snapshot, entries);
}

}  // namespace
}  // namespace tolvane
