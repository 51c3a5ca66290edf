/*
 * Checks how rules rewrite table cells, first on small tables worked out by hand, then by
 * comparing with the plain loops reference_transcode and reference_apply on random and large
 * input. transcode_table runs one rule list over the rows; apply_mapping_sets runs each set on the
 * same input and joins the results. A result holds the mapped rows together with original texts,
 * rule traces and source row indices, which must agree in shape. rules_match_any_cell and
 * refresh_transcoding_flags only answer whether rules find something. Random tests use fixed seeds
 * and report the round, so a failure can be repeated.
 */
#include "project/transco/transcoding.h"
#include "support/reference_transcoder.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_set>

namespace tolvane {
namespace {

using testing::reference_apply;
using testing::reference_transcode;

// The number becomes both id and priority, while the place in the list stays independent. That
// lets a case put rule(2) before rule(1) and show that list order decides.
TranscoRule rule(std::uint32_t priority, std::string find, std::string replace, bool whole_cell = false,
                 std::optional<std::string> column = std::nullopt) {
    TranscoRule r;
    r.id = priority;
    r.priority = priority;
    r.find = std::move(find);
    r.replace = std::move(replace);
    r.whole_cell = whole_cell;
    r.column_filter = std::move(column);
    return r;
}

// A rule that changes a cell opens its key, and a rule with a parent key waits until that key is
// open on the row. Empty strings mean no key and no gate.
TranscoRule keyed(TranscoRule r, std::string key, std::string parent_key) {
    r.key = std::move(key);
    r.parent_key = std::move(parent_key);
    return r;
}

// The key stays on the rule, which matters because a disabled rule still declares it.
TranscoRule disabled(TranscoRule r) {
    r.enabled = false;
    return r;
}

TEST(TranscodeTable, TraceLineText) {
    // The literal is split because a hex escape takes in every hex digit after it, and the F of
    // FR01 would be read as part of \x92. The three bytes are the arrow in UTF-8.
    EXPECT_EQ(rule_trace_line(rule(3, "US01", "FR01")),
              "r#3: US01\xE2\x86\x92"
              "FR01");
    const TranscodedTable t = transcode_table({rule(12, "a", "")}, {"H"}, {{"xa"}});
    EXPECT_EQ(t.rule_trace[0][0], (TraceCell{"r#12: a→"}));
}

// Each case lists its rules, the input row under headers A,B and the expected
// mapped row; expectations come from the rule semantics (chaining, whole cell,
// substring, filters, gates).
TEST(TranscodeTable, RuleSemantics) {
    struct Case {
        std::string name;
        std::vector<TranscoRule> rules;
        CsvRow input;
        CsvRow expected;
    };
    // Each rule runs once, in list order: A→B then B→C gives C, but with the two swapped A stops
    // at B. Substring search goes on after the match, so "aa"→"b" turns "aaa" into "ba". A third
    // cell has no header here, so a column filter cannot match it. A parent key that no rule
    // declares does not gate; one declared only by a disabled rule, or by the waiting rule itself,
    // gates and never opens.
    const std::vector<Case> cases = {
        {"whole cell exact only", {rule(1, "A", "Z", true)}, {"A ", "a"}, {"A ", "a"}},
        {"whole cell match", {rule(1, "A", "Z", true)}, {"A", "xA"}, {"Z", "xA"}},
        {"substring leftmost non-overlapping", {rule(1, "aa", "b")}, {"aaa", "x"}, {"ba", "x"}},
        {"substring every occurrence", {rule(1, "X", "Y")}, {"aXbX", "X"}, {"aYbY", "Y"}},
        {"rules chain in list order", {rule(2, "A", "B", true), rule(1, "B", "C", true)}, {"A", "B"}, {"C", "C"}},
        {"earlier rule does not see later output",
         {rule(1, "B", "C", true), rule(2, "A", "B", true)},
         {"A", "x"},
         {"B", "x"}},
        {"column filter", {rule(1, "x", "y", false, "B")}, {"x", "x", "x"}, {"x", "y", "x"}},
        {"column filter beyond headers", {rule(1, "x", "y", false, "B")}, {"x", "q", "x"}, {"x", "q", "x"}},
        {"filter is case-sensitive", {rule(1, "x", "y", false, "b")}, {"x", "x"}, {"x", "x"}},
        {"disabled rule", {disabled(rule(1, "x", "y"))}, {"x", "x"}, {"x", "x"}},
        {"empty find is inactive", {rule(1, "", "y")}, {"", "x"}, {"", "x"}},
        {"parent gate opened",
         {keyed(rule(1, "P", "Q", true), "k", ""), keyed(rule(2, "v", "w"), "", "k")},
         {"P", "v"},
         {"Q", "w"}},
        {"parent gate closed",
         {keyed(rule(1, "P", "Q", true), "k", ""), keyed(rule(2, "v", "w"), "", "k")},
         {"R", "v"},
         {"R", "v"}},
        {"child before parent",
         {keyed(rule(1, "v", "w"), "", "k"), keyed(rule(2, "P", "Q", true), "k", "")},
         {"P", "v"},
         {"Q", "v"}},
        {"unknown parent does not gate", {keyed(rule(1, "v", "w"), "", "nokey")}, {"x", "v"}, {"x", "w"}},
        {"disabled parent still gates",
         {disabled(keyed(rule(1, "P", "Q"), "k", "")), keyed(rule(2, "v", "w"), "", "k")},
         {"P", "v"},
         {"P", "v"}},
        {"self key does not open own gate", {keyed(rule(1, "v", "w"), "k", "k")}, {"v", "v"}, {"v", "v"}},
        {"same key opens gate for later rule on same cell",
         {keyed(rule(1, "a", "b"), "k", ""), keyed(rule(2, "b", "c"), "", "k")},
         {"a", "x"},
         {"c", "x"}},
    };
    for (const Case& c : cases) {
        const TranscodedTable t = transcode_table(c.rules, {"A", "B"}, {c.input});
        ASSERT_EQ(t.rows.size(), 1u) << c.name;
        EXPECT_EQ(t.rows[0], c.expected) << c.name;
        // The row check above covers cell text only; this one also covers originals, traces and
        // source indices.
        EXPECT_EQ(t, reference_transcode(c.rules, {"A", "B"}, {c.input})) << c.name;
    }
}

TEST(TranscodeTable, OriginalsAndTraceOfChainedChanges) {
    const std::vector<TranscoRule> rules = {rule(5, "US", "FR"), rule(9, "FR01", "DE01", true), rule(1, "zz", "zz")};
    const TranscodedTable t = transcode_table(rules, {"A"}, {{"US01"}, {"other"}, {"zz"}});
    EXPECT_EQ(t.rows, (CsvRows{{"DE01"}, {"other"}, {"zz"}}));
    // The original is the input text, not a step between: US01 becomes FR01, then DE01, and US01
    // is kept.
    EXPECT_EQ(t.row_originals[0][0], std::optional<std::string>("US01"));
    // The second rule needs the whole cell to be FR01, which exists only after the first has run.
    EXPECT_EQ(t.rule_trace[0][0], (TraceCell{"r#5: US→FR", "r#9: FR01→DE01"}));
    // An untouched cell has no original at all, rather than a copy of its own text.
    EXPECT_FALSE(t.row_originals[1][0].has_value());
    EXPECT_TRUE(t.rule_trace[1][0].empty());
    // find equal to replace still counts as a change
    EXPECT_EQ(t.row_originals[2][0], std::optional<std::string>("zz"));
    EXPECT_EQ(t.rule_trace[2][0], (TraceCell{"r#1: zz→zz"}));
    EXPECT_EQ(t.row_source_indices, (std::vector<std::uint64_t>{0, 1, 2}));
}

TEST(TranscodeTable, ShapesFollowRaggedRows) {
    // The rows have 0, 3 and 1 cells under a single header. Originals and trace must follow each
    // row's own length, not the header count.
    const TranscodedTable t = transcode_table({rule(1, "a", "b")}, {"A"}, {{}, {"a", "a", "a"}, {"x"}});
    ASSERT_EQ(t.rows.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(t.row_originals[i].size(), t.rows[i].size());
        EXPECT_EQ(t.rule_trace[i].size(), t.rows[i].size());
    }
    EXPECT_EQ(t.rows[1], (CsvRow{"b", "b", "b"}));
}

TEST(ApplyMappingSets, SetsRunOnTheInputAndConcatenate) {
    MappingSet first{1, "one", {rule(1, "a", "b")}};
    MappingSet second{2, "two", {rule(1, "b", "c")}};
    const CsvRows rows = {{"a"}, {"b"}, {"x"}};
    const TranscodedTable t = apply_mapping_sets({first, second}, {"A"}, rows);
    // The second set reads the input, not the first set's output: "a" stays "a" there and only the
    // input "b" becomes "c". Unchanged rows are kept, so three rows and two sets give six rows.
    EXPECT_EQ(t.rows, (CsvRows{{"b"}, {"b"}, {"x"}, {"a"}, {"c"}, {"x"}}));
    // Indices start again for each set, since they point into the input rows.
    EXPECT_EQ(t.row_source_indices, (std::vector<std::uint64_t>{0, 1, 2, 0, 1, 2}));

    // Without sets the input passes through once, instead of giving an empty table.
    const TranscodedTable none = apply_mapping_sets({}, {"A"}, rows);
    EXPECT_EQ(none.rows, rows);
    EXPECT_EQ(none.row_source_indices, (std::vector<std::uint64_t>{0, 1, 2}));
    EXPECT_FALSE(none.row_originals[0][0].has_value());
    EXPECT_EQ(none, reference_apply({}, {"A"}, rows));

    // A parent key in another set does not gate.
    MappingSet parent{3, "p", {keyed(rule(1, "a", "q"), "k", "")}};
    MappingSet child{4, "c", {keyed(rule(1, "x", "y"), "", "k")}};
    const TranscodedTable keyed_sets = apply_mapping_sets({parent, child}, {"A"}, rows);
    // Row 5 is the third row of the second set. In that set nothing declares "k", so the rule runs
    // ungated.
    EXPECT_EQ(keyed_sets.rows[5], (CsvRow{"y"}));
}

TEST(RulesMatchAnyCell, NoChainingNoGate) {
    MappingSet set{1, "s", {keyed(rule(1, "P", "Q", true), "k", ""), keyed(rule(2, "v", "w"), "", "k")}};
    // Mapping would leave this row alone, because no "P" opens the gate for "v". The answer is
    // still true: it tells that an active rule's find occurs in a cell it may look at, not that
    // mapping would change the table.
    EXPECT_TRUE(rules_match_any_cell({{"x", "v"}}, {"A", "B"}, {set}));
    MappingSet chain{1, "s", {rule(1, "a", "b", true), rule(2, "b", "c", true)}};
    EXPECT_FALSE(rules_match_any_cell({{"z"}}, {"A"}, {chain}));
    MappingSet filtered{1, "s", {rule(1, "a", "b", true, "B")}};
    // Both "a" cells are out of the filter's reach: one is under A, the other is past the headers.
    EXPECT_FALSE(rules_match_any_cell({{"a", "x", "a"}}, {"A", "B"}, {filtered}));
    EXPECT_TRUE(rules_match_any_cell({{"x", "a"}}, {"A", "B"}, {filtered}));
    // No rows, no sets and no enabled rule each give false.
    EXPECT_FALSE(rules_match_any_cell({}, {"A"}, {chain}));
    EXPECT_FALSE(rules_match_any_cell({{"a"}}, {"A"}, {}));
    EXPECT_FALSE(rules_match_any_cell({{"a"}}, {"A"}, {MappingSet{1, "s", {disabled(rule(1, "a", "b"))}}}));
}

TEST(TranscodingFlags, RefreshersFollowSelectionAndKeepFlagWithoutSourceRows) {
    Project project;
    project.mapping_sets = {MappingSet{1, "one", {rule(1, "US", "FR")}}, MappingSet{2, "two", {rule(1, "DE", "IT")}}};
    TaskState plain;
    // The header list is present but empty; rules without a column filter still reach the cell.
    plain.csv_headers = std::vector<std::string>{};
    plain.csv_rows = CsvRows{{"xDE"}};
    plain.csv_rows_raw = CsvRows{{"xDE"}};
    plain.enabled_mapping_set_ids = std::vector<std::uint32_t>{1};
    TaskState no_rows;
    // Set beforehand, so the refresh can be seen to leave it alone rather than compute false.
    no_rows.has_transcoded_data = true;
    TaskState with_objects;
    BusinessObjectCsv bo_match;
    bo_match.bo_code = "A";
    bo_match.csv_headers = std::vector<std::string>{"H"};
    bo_match.csv_rows_raw = CsvRows{{"DE"}};
    bo_match.enabled_mapping_set_ids = std::vector<std::uint32_t>{2};
    BusinessObjectCsv bo_other = bo_match;
    bo_other.bo_code = "B";
    // Without a choice of its own the object falls back to the task's sets, here set 1, whose "US"
    // is not in its "DE" cell.
    bo_other.enabled_mapping_set_ids.reset();
    with_objects.enabled_mapping_set_ids = std::vector<std::uint32_t>{1};
    with_objects.business_objects = {bo_match, bo_other};
    project.task_states = {plain, no_rows, with_objects};

    refresh_transcoding_flags(project);
    EXPECT_FALSE(project.task_states[0].has_transcoded_data);  // only set 1 applies, US not present
    EXPECT_TRUE(project.task_states[1].has_transcoded_data);   // no source rows: left as it was
    EXPECT_TRUE(project.task_states[2].business_objects[0].has_transcoded_data);
    EXPECT_FALSE(project.task_states[2].business_objects[1].has_transcoded_data);
    // One matching object is enough to raise the flag of the task.
    EXPECT_TRUE(project.task_states[2].has_transcoded_data);

    // With no choice on the task every set applies, so set 2 now finds "DE" inside "xDE".
    project.task_states[0].enabled_mapping_set_ids.reset();
    refresh_transcoding_flags(project);
    EXPECT_TRUE(project.task_states[0].has_transcoded_data);
}

// Differential test: the indexed engine against the plain loop above on
// random tables and rule lists, with keys, gates, filters and chains.
TEST(TranscodeTable, MatchesReferenceOnRandomInput) {
    const unsigned seed = 4242;
    std::mt19937 rng(seed);
    // The atoms overlap and repeat so that finds meet inside cells and one rule's output feeds
    // another. The empty atom also yields empty finds, which are inactive.
    const std::vector<std::string> short_atoms = {"a", "b", "ab", "aa", "ba", "x", "é", "→", " ", ""};
    // Finds of four bytes and more take another index path than short ones.
    const std::vector<std::string> long_atoms = {"abcd", "bcdab", "ab", "cd", "dabc", "é→é", "a", "abcdabcd"};
    // The lambda below captures this pointer by reference, so changing it halfway switches all
    // later texts to the other atoms.
    const std::vector<std::string>* atoms = &short_atoms;
    auto text = [&](int max_atoms) {
        std::string s;
        const int n = static_cast<int>(rng() % (max_atoms + 1));
        for (int i = 0; i < n; ++i) s += (*atoms)[rng() % atoms->size()];
        return s;
    };
    // "A" appears twice, so a filter on it must hit both columns.
    const std::vector<std::string> header_pool = {"A", "B", "C", "A"};
    const std::vector<std::string> keys = {"", "", "k1", "k2", "k3"};
    std::size_t trace_lines = 0;
    for (int round = 0; round < 3000; ++round) {
        if (round == 1500) atoms = &long_atoms;
        // There are 0 to 4 headers against rows of 0 to 5 cells, so some cells lie past the
        // headers.
        std::vector<std::string> headers(header_pool.begin(), header_pool.begin() + rng() % 5);
        std::vector<CsvRow> rows(rng() % 12);
        for (CsvRow& row : rows) {
            row.resize(rng() % 6);
            for (std::string& cell : row) cell = text(3);
        }
        std::vector<TranscoRule> rules(rng() % 14);
        for (std::size_t i = 0; i < rules.size(); ++i) {
            TranscoRule& r = rules[i];
            r.id = static_cast<std::uint32_t>(i + 1);
            r.priority = static_cast<std::uint32_t>(rng() % 20);
            r.find = text(2);
            r.replace = text(2);
            r.whole_cell = rng() % 2 == 0;
            // "D" and the empty name are never headers, so rules filtered on them must change
            // nothing.
            if (rng() % 3 == 0) r.column_filter = std::vector<std::string>{"A", "B", "C", "D", ""}[rng() % 5];
            r.enabled = rng() % 6 != 0;
            r.key = keys[rng() % keys.size()];
            // "zz" is never declared as a key and therefore must not gate.
            r.parent_key = std::vector<std::string>{"", "", "", "k1", "k2", "zz"}[rng() % 6];
        }
        const TranscodedTable fast = transcode_table(rules, headers, rows);
        const TranscodedTable slow = reference_transcode(rules, headers, rows);
        ASSERT_EQ(fast, slow) << "seed " << seed << " round " << round;
        // The runner's answer "some rule changed a cell" agrees with the trace.
        RuleRunner runner(rules, headers);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // run rewrites the row it is given, so it gets a copy. One runner serves all rows of
            // the round, so a key opened on one row must not stay open for the next.
            CsvRow row = rows[i];
            bool traced = false;
            for (const TraceCell& cell : slow.rule_trace[i]) traced = traced || !cell.empty();
            // The answer must hold even with null passed for the last two arguments.
            ASSERT_EQ(runner.run(row, nullptr, nullptr), traced) << "seed " << seed << " round " << round;
            ASSERT_EQ(row, slow.rows[i]);
        }
        for (const TraceRow& row : fast.rule_trace) {
            for (const TraceCell& cell : row) trace_lines += cell.size();
        }
        // Works out the expected answer from the input cells alone, leaving out keys and chaining
        // as rules_match_any_cell does.
        bool any = false;
        for (const TranscoRule& r : rules) {
            if (!r.enabled || r.find.empty()) continue;
            for (const CsvRow& row : rows) {
                for (std::size_t c = 0; c < row.size(); ++c) {
                    // The bound is tested first, because headers[c] must not be read for a cell
                    // past the headers.
                    if (r.column_filter && !(c < headers.size() && headers[c] == *r.column_filter)) continue;
                    any = any || (r.whole_cell ? row[c] == r.find : row[c].find(r.find) != std::string::npos);
                }
            }
        }
        ASSERT_EQ(rules_match_any_cell(rows, headers, {MappingSet{1, "s", rules}}), any)
            << "seed " << seed << " round " << round;
    }
    // The generator must exercise changes, not only untouched tables.
    EXPECT_GT(trace_lines, 2000u);
}

// A table large enough to be mapped by several threads gives the same result
// as the plain loop, set by set.
TEST(ApplyMappingSets, LargeTableMatchesReference) {
    const unsigned seed = 777;
    std::mt19937 rng(seed);
    std::vector<std::string> headers;
    // Names repeat after 30, so H0 to H9 each head two columns and a filter on one of them covers
    // both.
    for (int c = 0; c < 40; ++c) headers.push_back("H" + std::to_string(c % 30));
    std::vector<CsvRow> rows(9000);
    for (CsvRow& row : rows) {
        // About one row in fifty gets a 41st cell with no header, which only unfiltered rules can
        // reach.
        row.resize(rng() % 50 == 0 ? 41 : 40);
        for (std::string& cell : row) cell = "v" + std::to_string(rng() % 60);
    }
    std::vector<MappingSet> sets;
    for (std::uint32_t s = 0; s < 2; ++s) {
        MappingSet set{s + 1, "s", {}};
        for (std::uint32_t i = 0; i < 40; ++i) {
            TranscoRule r =
                rule(i + 1, "v" + std::to_string(rng() % 60), "v" + std::to_string(rng() % 60), rng() % 2 == 0);
            if (rng() % 3 == 0) r.column_filter = "H" + std::to_string(rng() % 30);
            // Rules at 0, 10, 20 and 30 declare "k", and those at 3, 10, 17, 24, 31 and 38 wait
            // for it. The rule at 3 can be opened only by the one at 0, and the rule at 10 does
            // both, so its own key cannot open it.
            if (i % 10 == 0) r.key = "k";
            if (i % 7 == 3) r.parent_key = "k";
            set.rules.push_back(r);
        }
        sets.push_back(set);
    }
    const TranscodedTable fast = apply_mapping_sets(sets, headers, rows);
    const TranscodedTable expected = reference_apply(sets, headers, rows);
    // Two sets over 9000 rows; the size is asserted before the full comparison.
    ASSERT_EQ(fast.rows.size(), 18000u);
    EXPECT_TRUE(fast == expected) << "seed " << seed;
}

}  // namespace
}  // namespace tolvane
