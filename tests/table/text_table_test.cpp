// The compact table store: rows read back exactly whatever their layout (short rows, rows past
// 64 KB, changed rows over a base row), copies never see one another's edits, and the notes of
// changed cells read like the full per-cell lists they replace.
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "project/table/cell_notes.h"
#include "project/table/text_table.h"
#include "project/transco/csv_dialect.h"

namespace tolvane {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Rows of every shape the store lays out differently: no cell, empty cells, a cell past the
// 16-bit offsets, a row of many cells, text with NUL and non-ASCII bytes.
Rows shaped_rows() {
    return {
        {},
        {""},
        {"", "", ""},
        {"a", "", "b"},
        {std::string(70000, 'x'), "tail"},
        {"head", std::string(65535, 'y')},
        std::vector<std::string>(3000, "c"),
        {std::string("n\0ul", 4), "\xC3\xA9t\xC3\xA9"},
    };
}

TEST(TextTable, ReadsBackEveryRowShape) {
    const Rows rows = shaped_rows();
    const TextTable table(rows);
    ASSERT_EQ(table.size(), rows.size());
    EXPECT_EQ(table.to_vectors(), rows);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        ASSERT_EQ(table[r].size(), rows[r].size()) << "row " << r;
        std::size_t text = 0;
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            EXPECT_EQ(table[r][c], rows[r][c]) << "row " << r << " cell " << c;
            text += rows[r][c].size();
        }
        EXPECT_EQ(table[r].text_size(), text) << "row " << r;
    }
}

// Many random rows cross arena blocks while a row is open; every row must survive the move.
TEST(TextTable, RandomRowsRoundTripThroughTheStoreAndTheCsvReader) {
    const unsigned seed = 4242;
    std::mt19937 rng(seed);
    Rows rows;
    for (int r = 0; r < 3000; ++r) {
        std::vector<std::string> row(1 + rng() % 12);
        for (std::string& cell : row) {
            const std::size_t size = rng() % 50 == 0 ? 5000 + rng() % 70000 : rng() % 20;
            cell.assign(size, static_cast<char>('a' + rng() % 26));
        }
        rows.push_back(std::move(row));
    }
    const TextTable table(rows);
    ASSERT_EQ(table.to_vectors(), rows) << "seed " << seed;

    const std::vector<std::string> headers{"H"};
    const auto bytes = rows_to_csv_bytes(headers, table);
    ASSERT_TRUE(bytes.has_value());
    const auto back = parse_csv_bytes(std::span<const std::uint8_t>(*bytes));
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(back->csv_rows == table) << "seed " << seed;
}

TEST(TextTable, CopiesShareCellsButNotEdits) {
    TextTable original(Rows{{"a", "b"}, {"c"}});
    TextTable copy = original;
    copy.set_cell(0, 1, "changed");
    copy.set_cell(1, 3, "wider");
    copy.push_back(std::vector<std::string>{"added"});
    copy.insert(0, {"first"});
    EXPECT_EQ(original.to_vectors(), (Rows{{"a", "b"}, {"c"}}));
    EXPECT_EQ(copy.to_vectors(), (Rows{{"first"}, {"a", "changed"}, {"c", "", "", "wider"}, {"added"}}));

    // Edits of the original after the copy leave the copy as it is.
    original.set_cell(1, 0, "C");
    original.erase(0);
    EXPECT_EQ(original.to_vectors(), (Rows{{"C"}}));
    EXPECT_EQ(copy[2][0], "c");

    // A copy outlives the table it was made from.
    TextTable survivor;
    {
        TextTable temporary(Rows{{"kept", "cells"}});
        survivor = temporary.slice(0, 1);
    }
    EXPECT_EQ(survivor.to_vectors(), (Rows{{"kept", "cells"}}));
}

// A copy that takes a row list of its own spares the table it came from the copy of every view
// at its next edit; a copy that shares the list costs that copy, and neither sees the other's edit.
TEST(TextTable, ACopyWithItsOwnRowListLeavesTheOriginalsListInPlace) {
    TextTable original(Rows{{"a", "b"}, {"c"}, {"d"}});
    const RowView* list = &original[0];
    TextTable unshared = original;
    unshared.unshare_rows();
    original.set_cell(1, 0, "C");
    EXPECT_EQ(&original[0], list) << "edited in place";
    EXPECT_EQ(unshared[1][0], "c");

    TextTable shared = original;
    original.set_cell(2, 0, "D");
    EXPECT_NE(&original[0], list) << "copied before the edit";
    EXPECT_EQ(shared[2][0], "d");
    EXPECT_EQ(original.to_vectors(), (Rows{{"a", "b"}, {"C"}, {"D"}}));
}

// Rows "r<i>" with a value "v<i>", enough of them to fill several pieces of the row list.
Rows numbered_rows(std::size_t n) {
    Rows rows;
    rows.reserve(n);
    for (std::size_t i = 0; i < n; ++i) rows.push_back({"r" + std::to_string(i), "v" + std::to_string(i)});
    return rows;
}

// Every way of reading the rows (whole list, walk, index) gives the model's rows.
void expect_reads(const TextTable& table, const Rows& model) {
    ASSERT_EQ(table.size(), model.size());
    ASSERT_EQ(table.to_vectors(), model);
    std::size_t r = 0;
    for (const RowView& row : table) {
        ASSERT_TRUE(row == model[r]) << "walked row " << r;
        ++r;
    }
    ASSERT_EQ(r, model.size());
    for (r = 0; r < model.size(); ++r) ASSERT_TRUE(table[r] == model[r]) << "indexed row " << r;
    std::size_t in_pieces = 0;
    for (std::size_t k = 0; k < table.piece_count(); ++k) {
        EXPECT_FALSE(table.piece(k).empty()) << "piece " << k;
        EXPECT_LE(table.piece(k).size(), 2 * TextTable::kPieceRows) << "piece " << k;
        in_pieces += table.piece(k).size();
    }
    EXPECT_EQ(in_pieces, model.size());
}

// A cell written while a copy (the writer's snapshot) holds the table copies only the piece of the
// row list the row lies in: the other pieces stay shared, and the copy reads the rows it took.
TEST(TextTable, ACellWriteCopiesOnlyItsPieceWhileACopyHoldsTheRest) {
    constexpr std::size_t P = TextTable::kPieceRows;
    const Rows rows = numbered_rows(3 * P + 10);
    TextTable table(rows);
    ASSERT_EQ(table.piece_count(), 4u);
    const TextTable snapshot = table;
    table.set_cell(P + 5, 1, "typed");
    for (std::size_t k = 0; k < table.piece_count(); ++k) {
        if (k == 1) {
            EXPECT_NE(table.piece_identity(k), snapshot.piece_identity(k)) << "the written piece is the table's own";
        } else {
            EXPECT_EQ(table.piece_identity(k), snapshot.piece_identity(k)) << "piece " << k << " copied";
        }
    }
    // The next key into the same piece writes it in place.
    const void* own = table.piece_identity(1);
    table.set_cell(P + 6, 1, "again");
    EXPECT_EQ(table.piece_identity(1), own);
    EXPECT_EQ(table[P + 5][1], "typed");
    EXPECT_EQ(table[P + 6][1], "again");
    expect_reads(snapshot, rows);
    EXPECT_FALSE(table == snapshot);
    // The same rows in pieces of other identity compare equal.
    table.set_cell(P + 5, 1, rows[P + 5][1]);
    table.set_cell(P + 6, 1, rows[P + 6][1]);
    EXPECT_TRUE(table == snapshot);
}

// Inserts, erases, cell writes and appends at and around piece boundaries read exactly as the same
// operations on a plain list, also where a piece grows past splitting, empties or is cut by a
// resize; copies taken along the way keep what they saw.
TEST(TextTable, EditsAcrossPieceBoundariesMatchAPlainList) {
    constexpr std::size_t P = TextTable::kPieceRows;
    Rows model = numbered_rows(2 * P + 3);
    TextTable table(model);
    std::vector<std::pair<TextTable, Rows>> copies;
    const unsigned seed = 2718;
    std::mt19937 rng(seed);
    SCOPED_TRACE(seed);
    // Rows next to a piece boundary (of the first layout), or anywhere.
    const auto pick_row = [&](std::size_t n) -> std::size_t {
        if (n == 0) return 0;
        const std::size_t at = rng() % 2 == 0 ? (1 + rng() % 2) * P - 1 + rng() % 3 : rng() % n;
        return std::min(at, n - 1);
    };
    for (int step = 0; step < 2000; ++step) {
        const std::string text = "s" + std::to_string(step);
        switch (rng() % 5) {
            case 0: {
                const std::size_t at = std::min(pick_row(model.size()) + rng() % 2, model.size());
                table.insert(at, std::vector<std::string>{text});
                model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), std::vector<std::string>{text});
                break;
            }
            case 1: {
                const std::size_t at = pick_row(model.size());
                table.erase(at);
                model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            }
            case 2: {
                const std::size_t row = pick_row(model.size());
                const std::size_t cell = rng() % 4;  // past the row's end widens it
                table.set_cell(row, cell, text);
                if (model[row].size() <= cell) model[row].resize(cell + 1);
                model[row][cell] = text;
                break;
            }
            case 3:
                table.push_back(std::vector<std::string>{text, "end"});
                model.push_back({text, "end"});
                break;
            default:
                if (copies.size() < 6) copies.emplace_back(table, model);
                break;
        }
        if (step % 400 == 0) expect_reads(table, model);
    }
    expect_reads(table, model);

    // A piece that takes more than twice its rows by inserts is split.
    const std::size_t pieces = table.piece_count();
    for (std::size_t i = 0; i < 2 * P + 1; ++i) {
        table.insert(P + 7, std::vector<std::string>{"grown"});
        model.insert(model.begin() + static_cast<std::ptrdiff_t>(P + 7), std::vector<std::string>{"grown"});
    }
    EXPECT_GT(table.piece_count(), pieces);
    expect_reads(table, model);

    // A whole piece erased, then the table cut inside a piece and grown again with empty rows.
    const std::size_t first = table.piece(0).size();
    const std::size_t second = table.piece(1).size();
    const std::size_t before = table.piece_count();
    for (std::size_t i = 0; i < second; ++i) {
        table.erase(first);
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(first));
    }
    EXPECT_EQ(table.piece_count(), before - 1);
    expect_reads(table, model);
    table.resize_views(P + 1);
    model.resize(P + 1);
    expect_reads(table, model);
    table.resize_views(3 * P);
    model.resize(3 * P);
    expect_reads(table, model);

    // A slice across a boundary, and every copy as it was taken.
    EXPECT_EQ(table.slice(P - 2, P + 3).to_vectors(), Rows(model.begin() + P - 2, model.begin() + P + 3));
    for (const auto& [copy, rows] : copies) expect_reads(copy, rows);
}

// A changed row reads as its base with the changed values, whether the value differs or was
// matched without change; the notes read the base's cells and the lines in order.
// Sorting and the ranges library take the row and cell iterators as random-access ones.
static_assert(std::random_access_iterator<TextTable::const_iterator>);
static_assert(std::random_access_iterator<RowView::iterator>);

// The row iterator reads a piece's views one after another while it steps forward; every other
// move finds the piece again. Each walk must read the row at its position, across pieces.
TEST(TextTable, IteratorReadsTheRowAtItsPositionAcrossPieces) {
    const std::size_t n = 2 * TextTable::kPieceRows + 5;
    Rows model;
    for (std::size_t i = 0; i < n; ++i) model.push_back({std::to_string(i)});
    const TextTable table(model);

    std::size_t i = 0;
    for (auto it = table.begin(); it != table.end(); ++it, ++i) ASSERT_EQ((*it)[0], model[i][0]) << i;
    EXPECT_EQ(i, n);
    auto back = table.end();
    for (std::size_t k = n; k-- > 0;) ASSERT_EQ((--back)->front(), model[k][0]) << k;

    auto it = table.begin();
    std::ptrdiff_t at = 0;
    for (std::ptrdiff_t jump : {std::ptrdiff_t{1}, std::ptrdiff_t(TextTable::kPieceRows) - 2, std::ptrdiff_t{1},
                                std::ptrdiff_t{1}, std::ptrdiff_t{-3}, std::ptrdiff_t(TextTable::kPieceRows) + 4}) {
        it += jump;
        at += jump;
        EXPECT_EQ(it - table.begin(), at);
        EXPECT_EQ(it->front(), model[static_cast<std::size_t>(at)][0]) << at;
        EXPECT_EQ(table.begin()[at].front(), model[static_cast<std::size_t>(at)][0]) << at;
    }
    const auto row = table[3];
    EXPECT_EQ(std::vector<std::string>(row.begin(), row.end()), model[3]);
}

TEST(TextTable, ChangedRowsReadAsBaseWithChanges) {
    TextTable base(Rows{{"US01", "keep", "x", "zz"}});
    auto arena = std::make_shared<TableArena>();
    const std::vector<std::uint32_t> ids = {0, 2, 1};
    const std::vector<CellChange> changes = {
        {0, false, "FR01", std::span<const std::uint32_t>(ids).subspan(0, 2)},
        {2, false, "", std::span<const std::uint32_t>(ids).subspan(2, 1)},
        {3, true, "zz", std::span<const std::uint32_t>(ids).subspan(1, 1)},
    };
    const ChangedRow* changed = arena->add_changed_row(base[0], changes);

    TextTable mapped;
    mapped.share_storage(base);
    mapped.share_storage(arena);
    mapped.push_view(RowView::of(*changed));
    EXPECT_EQ(mapped.to_vectors(), (Rows{{"FR01", "keep", "", "zz"}}));
    EXPECT_TRUE(mapped[0] == (std::vector<std::string>{"FR01", "keep", "", "zz"}));

    CellOriginals originals;
    originals.share_storage(base);
    originals.share_storage(arena);
    originals.resize_rows(1);
    originals.set_row(0, 4, changed);
    EXPECT_EQ(originals.to_vectors(),
              (std::vector<OriginalsRow>{{std::string("US01"), std::nullopt, std::string("x"), std::string("zz")}}));

    CellTraces traces;
    traces.set_lines(std::make_shared<std::vector<std::string>>(std::vector<std::string>{"r#1", "r#2", "r#3"}));
    traces.share_storage(arena);
    traces.resize_rows(1);
    traces.set_row(0, 4, changed);
    EXPECT_EQ(traces.to_vectors(), (std::vector<TraceRow>{{{"r#1", "r#3"}, {}, {"r#2"}, {"r#3"}}}));

    // The same notes built from the full lists compare equal, and differ when a line does.
    EXPECT_EQ(traces, CellTraces(traces.to_vectors()));
    EXPECT_EQ(originals, CellOriginals(originals.to_vectors()));
    EXPECT_FALSE(traces == CellTraces(std::vector<TraceRow>{{{"r#1"}, {}, {"r#2"}, {"r#3"}}}));
}

TEST(CellNotes, KeepTheShapeOfRowsWithoutNotes) {
    const std::vector<OriginalsRow> originals = {{}, {std::nullopt, std::nullopt}, {std::nullopt, std::string("o")}};
    const std::vector<TraceRow> traces = {{{}, {}}, {}, {{"a", "b"}, {}, {"a"}}};
    EXPECT_EQ(CellOriginals(originals).to_vectors(), originals);
    EXPECT_EQ(CellTraces(traces).to_vectors(), traces);
    // Same noted cells, other widths: not equal.
    EXPECT_FALSE(CellOriginals(originals) ==
                 CellOriginals(std::vector<OriginalsRow>{{}, {std::nullopt}, {std::nullopt, std::string("o")}}));
    // A row reads the same cell by cell as whole.
    const CellTraces traced(traces);
    EXPECT_EQ(TraceRow(traced[2].begin(), traced[2].end()), traces[2]);
    EXPECT_EQ(traced[2][0], traces[2][0]);
    const CellOriginals noted(originals);
    EXPECT_EQ(noted[2][1], originals[2][1]);
    EXPECT_EQ(OriginalsRow(noted[1]), originals[1]);
}

}  // namespace
}  // namespace tolvane
