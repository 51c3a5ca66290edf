// The diff model's classes as a table of cases, with mapping sets run for real.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "project/editor/diff_model.h"

namespace tolvane::editor {
namespace {

using Rows = std::vector<std::vector<std::string>>;
// Marks a working row that came from no source row, such as an added or duplicated one. Ticked, it
// is listed as Added; unticked, as Deleted.
constexpr std::uint64_t N = kNoSourceRow;
const std::vector<std::string> kHeaders = {"Code", "Name"};

// Rules get priorities from 1 up in the order given, and ids of set id times 100 plus the
// priority: the second rule of set 1 is 102. Ids stay apart between sets while a set has fewer
// than 100 rules.
MappingSet set_of(std::uint32_t id, std::vector<std::pair<std::string, std::string>> rules) {
    MappingSet set{id, "Set " + std::to_string(id), {}};
    std::uint32_t p = 1;
    for (auto& [find, replace] : rules) {
        TranscoRule r;
        r.id = id * 100 + p;
        r.priority = p++;
        r.find = find;
        r.replace = replace;
        set.rules.push_back(r);
    }
    return set;
}

struct Expected {
    std::size_t working;
    DiffKind kind;
    bool has_source;
};

struct Case {
    const char* name;
    Rows working;
    Rows source;
    std::optional<std::vector<bool>> visible;
    // Index i holds the source row of working row i; without the list, row i is set against source
    // row i.
    std::optional<std::vector<std::uint64_t>> sources;
    std::vector<MappingSet> sets;
    std::vector<Expected> expected;
    // Source rows that no working row points at: in the case with every row unticked, sources 0
    // and 1 are used and row 2 of src is left, which makes 1.
    std::size_t unmatched;
};

TEST(DiffModel, TableOfCases) {
    const Rows src = {{"A", "a"}, {"B", "b"}, {"C", "c"}};
    // An unticked row is Deleted whatever its source or rules, and a ticked one without a source
    // is Added. A traced rule makes a row Transco even if its cells end up equal to the source, as
    // a to z and back to a does; a difference with no rule behind it is Manual. Each set maps its
    // own copy of a row, and copies with equal cells are listed once: rules A to x and A to y give
    // two Deleted, rules that touch nothing give one.
    const std::vector<Case> cases = {
        {"no set: manual exactly when the cells differ",
         {{"A", "a"}, {"B", "typed"}, {"C", "c"}},
         src,
         std::vector<bool>(3, true),
         std::vector<std::uint64_t>{0, 1, 2},
         {},
         {{1, DiffKind::Manual, true}},
         0},
        {"a rule and a later rule back: traced, so Transco",
         {{"A", "a"}},
         {{"A", "a"}},
         std::vector<bool>{true},
         std::vector<std::uint64_t>{0},
         {set_of(1, {{"a", "z"}, {"z", "a"}})},
         {{0, DiffKind::Transco, true}},
         0},
        {"more cells than the source row is Manual",
         {{"A", "a", "extra"}},
         {{"A", "a"}},
         std::vector<bool>{true},
         std::vector<std::uint64_t>{0},
         {},
         {{0, DiffKind::Manual, true}},
         0},
        {"fewer cells than the source row is Manual",
         {{"A"}},
         {{"A", "a"}},
         std::vector<bool>{true},
         std::vector<std::uint64_t>{0},
         {},
         {{0, DiffKind::Manual, true}},
         0},
        {"two sets leaving a row alone: not listed",
         {{"A", "a"}},
         {{"A", "a"}},
         std::vector<bool>{true},
         std::vector<std::uint64_t>{0},
         {set_of(1, {{"Q", "q"}}), set_of(2, {{"W", "w"}})},
         {},
         0},
        {"two sets mapping an unticked row alike: one Deleted",
         {{"A", "a"}},
         {{"A", "a"}},
         std::vector<bool>{false},
         std::vector<std::uint64_t>{0},
         {set_of(1, {{"Q", "q"}}), set_of(2, {{"W", "w"}})},
         {{0, DiffKind::Deleted, true}},
         0},
        {"two sets mapping an unticked row differently: two Deleted",
         {{"A", "a"}},
         {{"A", "a"}},
         std::vector<bool>{false},
         std::vector<std::uint64_t>{0},
         {set_of(1, {{"A", "x"}}), set_of(2, {{"A", "y"}})},
         {{0, DiffKind::Deleted, true}, {0, DiffKind::Deleted, true}},
         0},
        {"hand edit under two untouching sets: one Manual",
         {{"A", "typed"}},
         {{"A", "a"}},
         std::vector<bool>{true},
         std::vector<std::uint64_t>{0},
         {set_of(1, {{"Q", "q"}}), set_of(2, {{"W", "w"}})},
         {{0, DiffKind::Manual, true}},
         0},
        {"added row ticked, duplicated row unticked",
         {{"A", "a"}, {"N", "n"}, {"A", "a"}},
         {{"A", "a"}},
         std::vector<bool>{true, true, false},
         std::vector<std::uint64_t>{0, N, N},
         {},
         {{1, DiffKind::Added, false}, {2, DiffKind::Deleted, false}},
         0},
        {"a source index past the source rows counts as none",
         {{"A", "a"}},
         {{"A", "a"}},
         std::vector<bool>{true},
         std::vector<std::uint64_t>{5},
         {},
         {{0, DiffKind::Added, false}},
         1},
        {"every row unticked: all Deleted, unpointed source rows counted",
         {{"A", "a"}, {"B", "b"}},
         src,
         std::vector<bool>{false, false},
         std::vector<std::uint64_t>{0, 1},
         {},
         {{0, DiffKind::Deleted, true}, {1, DiffKind::Deleted, true}},
         1},
        {"no tick list: every row ticked, nothing Deleted",
         {{"A", "a"}, {"B", "x"}},
         {{"A", "a"}, {"B", "b"}},
         std::nullopt,
         std::vector<std::uint64_t>{0, 1},
         {},
         {{1, DiffKind::Manual, true}},
         0},
        {"no row map: each row against its own source row",
         {{"A", "a"}, {"B", "x"}},
         {{"A", "a"}, {"B", "b"}},
         std::nullopt,
         std::nullopt,
         {},
         {{1, DiffKind::Manual, true}},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DiffModel model =
            build_diff_model(CsvRows(c.working), CsvRows(c.source), kHeaders, c.visible, c.sources, c.sets);
        ASSERT_EQ(model.rows.size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(model.rows[i].working_index, c.expected[i].working) << i;
            EXPECT_EQ(model.rows[i].kind, c.expected[i].kind) << i;
            EXPECT_EQ(model.rows[i].has_source, c.expected[i].has_source) << i;
            // Merging repeats drops listed rows, not mapped ones, so the index of a row that stays
            // still has to point into mapped_rows.
            EXPECT_LT(model.rows[i].mapped_index, model.mapped_rows.size());
        }
        EXPECT_EQ(model.unmatched_source_count, c.unmatched);
        // One mapped copy per working row and set, or one per row without sets: one row under two
        // sets gives 2 even where nothing is listed, three rows without sets give 3.
        EXPECT_EQ(model.mapped_rows.size(), c.working.size() * std::max<std::size_t>(1, c.sets.size()));
    }
}

// The literal below is split because \x01b would be read as the single character 0x1B, b being a
// hex digit.
TEST(DiffModel, DedupeKeysOnTheJoinedCells) {
    // ["a\x01b"] and ["a", "b"] join alike; the working index still tells rows apart.
    const CsvRows mapped(Rows{{"a\x01"
                               "b"},
                              {"a", "b"},
                              {"a", "b"}});
    // The third value is the mapped index, the fourth the working row. The first two share working
    // row 4 and the joined text, so the second goes; the last belongs to working row 5 and stays.
    std::vector<DiffRow> rows = {
        {false, 0, 0, 4, DiffKind::Added}, {false, 0, 1, 4, DiffKind::Added}, {false, 0, 2, 5, DiffKind::Added}};
    dedupe_diff_rows(rows, mapped);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].mapped_index, 0u);
    EXPECT_EQ(rows[1].mapped_index, 2u);
    // Both remaining rows are Added, so there is no Deleted row to take out.
    EXPECT_EQ(diff_rows_without_deleted(rows).size(), 2u);
}

// Repeats are found among the rows of one working row wherever they stand in the list (one copy
// per applied set: the copies of a row are far apart), compared as joined cells.
TEST(DiffModel, DedupeTableOfCases) {
    struct Case {
        const char* name;
        Rows mapped;
        std::vector<std::size_t> working;  // per mapped row, listed in this order
        std::vector<std::size_t> kept;     // mapped indices left
    };
    // In the first case mapped rows 2 and 3 repeat 0 and 1 with another row between, so comparing
    // neighbours alone would miss them. No cell and one empty cell both join to an empty text; two
    // empty cells join to the separator alone and so differ. The separator also keeps ab, c apart
    // from a, bc. With working rows 3, 1, 2 the list keeps its order: it is not sorted by working
    // row.
    const std::vector<Case> cases = {
        {"copies of two rows, set after set", {{"a", "1"}, {"b", "2"}, {"a", "1"}, {"b", "2"}}, {0, 1, 0, 1}, {0, 1}},
        {"a copy that differs stays", {{"a", "1"}, {"b", "2"}, {"a", "X"}, {"b", "2"}}, {0, 1, 0, 1}, {0, 1, 2}},
        {"three sets, the third repeats the first", {{"a"}, {"b"}, {"a"}}, {7, 7, 7}, {0, 1}},
        {"the same cells from other working rows stay", {{"a"}, {"a"}, {"a"}}, {3, 1, 2}, {0, 1, 2}},
        {"no cell and one empty cell join alike", {{}, {""}}, {0, 0}, {0}},
        {"one and two empty cells differ", {{""}, {"", ""}}, {0, 0}, {0, 1}},
        {"a cell that ends like the other's first", {{"ab", "c"}, {"a", "bc"}}, {0, 0}, {0, 1}},
        {"a prefix of the other row", {{"a", "b"}, {"a", "b", ""}}, {0, 0}, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CsvRows mapped(c.mapped);
        std::vector<DiffRow> rows;
        for (std::size_t m = 0; m < c.working.size(); ++m)
            rows.push_back(DiffRow{false, 0, m, c.working[m], DiffKind::Added});
        dedupe_diff_rows(rows, mapped);
        std::vector<std::size_t> kept;
        for (const DiffRow& r : rows) kept.push_back(r.mapped_index);
        EXPECT_EQ(kept, c.kept);
    }
}

}  // namespace
}  // namespace tolvane::editor
