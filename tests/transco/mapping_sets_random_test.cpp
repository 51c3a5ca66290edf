// Several mapping sets mapped in one pass over the cells must give what running each set alone
// on the input gives: random tables and rule lists against the plain loop, with keys that other
// sets declare, sets without active rules, long whole-cell finds and cells past the headers.
#include "project/transco/transcoding.h"
#include "support/reference_transcoder.h"

#include <gtest/gtest.h>

#include <random>

namespace tolvane {
namespace {

using testing::reference_apply;

TEST(ApplyMappingSets, SeveralSetsMatchReferenceOnRandomInput) {
    const unsigned seed = 9191;
    std::mt19937 rng(seed);
    const std::vector<std::string> atoms = {"a", "b",  "ab",   "abcd", "x", "é",  "→",
                                            " ", "cd", "dabc", "Q",    "",  "bb", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"};
    auto text = [&](int max_atoms) {
        std::string s;
        const int n = static_cast<int>(rng() % (max_atoms + 1));
        for (int i = 0; i < n; ++i) s += atoms[rng() % atoms.size()];
        return s;
    };
    const std::vector<std::string> header_pool = {"A", "B", "C", "A", "D"};
    const std::vector<std::string> keys = {"", "", "k1", "k2", "k3"};
    std::size_t traced_cells = 0;
    for (int round = 0; round < 1500; ++round) {
        std::vector<std::string> headers(header_pool.begin(), header_pool.begin() + rng() % 6);
        std::vector<CsvRow> rows(rng() % 10);
        for (CsvRow& row : rows) {
            row.resize(rng() % 7);
            for (std::string& cell : row) cell = text(3);
        }
        std::vector<MappingSet> sets(rng() % 4);
        for (std::size_t s = 0; s < sets.size(); ++s) {
            sets[s].id = static_cast<std::uint32_t>(s + 1);
            // Each set declares its own keys only: k1 in the first set, k2 in the second, k3 in any.
            sets[s].rules.resize(rng() % 12);
            for (std::size_t i = 0; i < sets[s].rules.size(); ++i) {
                TranscoRule& r = sets[s].rules[i];
                r.id = static_cast<std::uint32_t>(i + 1);
                r.priority = static_cast<std::uint32_t>(rng() % 30);
                r.find = text(2);
                r.replace = text(2);
                r.whole_cell = rng() % 2 == 0;
                if (rng() % 3 == 0) r.column_filter = std::vector<std::string>{"A", "B", "D", "Z"}[rng() % 4];
                r.enabled = rng() % 7 != 0;
                const std::string key = keys[rng() % keys.size()];
                if (key == "k3" || (key == "k1" && s == 0) || (key == "k2" && s == 1)) r.key = key;
                r.parent_key = std::vector<std::string>{"", "", "k1", "k2", "k3"}[rng() % 5];
            }
        }
        const TranscodedTable fast = apply_mapping_sets(sets, headers, rows);
        const TranscodedTable expected = reference_apply(sets, headers, rows);
        ASSERT_TRUE(fast == expected) << "seed " << seed << " round " << round;
        for (std::size_t o = 0; o < fast.rule_trace.size(); ++o) {
            fast.rule_trace.for_each_traced(o, [&](std::uint32_t, auto, const auto&) { ++traced_cells; });
        }
        bool any = false;
        for (const MappingSet& set : sets) {
            for (const TranscoRule& r : set.rules) {
                if (!r.enabled || r.find.empty()) continue;
                for (const CsvRow& row : rows) {
                    for (std::size_t c = 0; c < row.size(); ++c) {
                        if (r.column_filter && !(c < headers.size() && headers[c] == *r.column_filter)) continue;
                        any = any || (r.whole_cell ? row[c] == r.find : row[c].find(r.find) != std::string::npos);
                    }
                }
            }
        }
        ASSERT_EQ(rules_match_any_cell(rows, headers, sets), any) << "seed " << seed << " round " << round;
    }
    // The generator must exercise changes, not only untouched tables.
    EXPECT_GT(traced_cells, 1500u);
}

}  // namespace
}  // namespace tolvane
