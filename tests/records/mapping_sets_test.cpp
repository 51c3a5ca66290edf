/*
 * Builds small projects and tasks in memory and checks which mapping sets apply to a business
 * object, then how columns, rows, export states and base URLs are read. Sets come from the
 * project, or from its legacy rules when it has none, and are then filtered by the object's own id
 * list or else the task's. One route looks a single object up directly; the other prepares a
 * selection and queries it by code. In the id lists an absent optional means no restriction, while
 * an empty list means nothing is enabled, and the two must not be merged.
 */
#include "project/records/mapping_sets.h"

#include <gtest/gtest.h>

#include "project/records/records_urls.h"
#include "project/records/row_state.h"

using namespace tolvane;

namespace {

// The rule's id follows from the set's, so set 4 is named "set 4" and holds rule 40. Sets with
// different ids therefore differ in content too, and comparing whole sets would show a mix-up.
MappingSet set_of(std::uint32_t id, std::string name = {}) {
    MappingSet s;
    s.id = id;
    s.name = name.empty() ? "set " + std::to_string(id) : name;
    s.rules.push_back(TranscoRule{id * 10, 1, "a", "b", std::nullopt, false, "", "", "", true});
    return s;
}

// Keeps the order of the sets, so comparing the result checks order and repeats as well as
// membership.
std::vector<std::uint32_t> ids_of(const std::vector<MappingSet>& sets) {
    std::vector<std::uint32_t> ids;
    for (const auto& s : sets) ids.push_back(s.id);
    return ids;
}

TranscoRule legacy_rule() {
    TranscoRule r;
    r.id = 7;
    r.priority = 1;
    r.find = "x";
    r.replace = "y";
    return r;
}

// The order of the ids becomes the project's set order, which the filtering tests rely on.
Project project_with_sets(std::vector<std::uint32_t> ids) {
    Project p;
    for (auto id : ids) p.mapping_sets.push_back(set_of(id));
    return p;
}

// Passing nullopt makes an object without a list of its own, which is not the same as one whose
// list is empty.
BusinessObjectCsv bo(std::string code, std::optional<std::vector<std::uint32_t>> ids) {
    BusinessObjectCsv b;
    b.bo_code = std::move(code);
    b.enabled_mapping_set_ids = std::move(ids);
    return b;
}

}  // namespace

TEST(EffectiveMappingSets, SetsWinOverLegacyRulesAndLegacyBecomesDefaultSet) {
    Project p = project_with_sets({4});
    p.transcoding_rules.push_back(legacy_rule());
    auto sets = effective_mapping_sets(p);
    // One set, not two: while the project has sets of its own, the legacy rule is left out and not
    // added as a further set.
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0], p.mapping_sets[0]);

    p.mapping_sets.clear();
    sets = effective_mapping_sets(p);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].id, 1u);
    EXPECT_EQ(sets[0].name, "Default");
    EXPECT_EQ(sets[0].rules, p.transcoding_rules);

    p.transcoding_rules.clear();
    // With neither sets nor rules the result is empty, not a "Default" set without rules.
    EXPECT_TRUE(effective_mapping_sets(p).empty());
    TaskState t;
    EXPECT_TRUE(enabled_mapping_sets(p, t, std::nullopt).empty());
    EXPECT_TRUE(mapping_sets_for_business_object(mapping_set_selection(p, t), "BO").empty());
}

TEST(EnabledMappingSets, LegacyDefaultSetIsSelectedById) {
    Project p;
    p.transcoding_rules.push_back(legacy_rule());
    TaskState t;
    // Id 1 belongs to the set made from the legacy rules. The project stores no set, yet a task
    // can enable this one by id, and a list naming only 2 turns it off.
    t.enabled_mapping_set_ids = std::vector<std::uint32_t>{1};
    EXPECT_EQ(ids_of(enabled_mapping_sets(p, t, std::nullopt)), (std::vector<std::uint32_t>{1}));
    t.enabled_mapping_set_ids = std::vector<std::uint32_t>{2};
    EXPECT_TRUE(enabled_mapping_sets(p, t, std::nullopt).empty());
}

TEST(EnabledMappingSets, FilteringKeepsSetOrderAndIgnoresIdOrderRepeatsAndUnknownIds) {
    Project p = project_with_sets({5, 3, 9});
    TaskState t;
    // Absent list: every set; empty list: none.
    EXPECT_EQ(ids_of(enabled_mapping_sets(p, t, std::nullopt)), (std::vector<std::uint32_t>{5, 3, 9}));
    t.enabled_mapping_set_ids = std::vector<std::uint32_t>{};
    EXPECT_TRUE(enabled_mapping_sets(p, t, std::nullopt).empty());
    // Going through the project's 5, 3, 9 and keeping what is listed gives 5, 9. The second 9 adds
    // nothing and the unknown 7 is ignored.
    t.enabled_mapping_set_ids = std::vector<std::uint32_t>{9, 5, 9, 7};
    EXPECT_EQ(ids_of(enabled_mapping_sets(p, t, std::nullopt)), (std::vector<std::uint32_t>{5, 9}));
}

TEST(EnabledMappingSets, BusinessObjectListOverridesTaskListOnlyWhenPresent) {
    Project p = project_with_sets({1, 2, 3});
    TaskState t;
    t.enabled_mapping_set_ids = std::vector<std::uint32_t>{2};
    // Listed against the project's order, so the checks can tell the raw id list from the
    // resulting sets.
    t.business_objects.push_back(bo("OWN", std::vector<std::uint32_t>{3, 1}));
    t.business_objects.push_back(bo("NOLIST", std::nullopt));
    t.business_objects.push_back(bo("DUP", std::vector<std::uint32_t>{1}));
    t.business_objects.push_back(bo("DUP", std::vector<std::uint32_t>{3}));

    using Ids = std::vector<std::uint32_t>;
    struct Case {
        std::optional<std::string> code;
        Ids enabled;   // enabled_mapping_sets
        Ids selected;  // MappingSetSelection
    } cases[] = {
        {"OWN", {1, 3}, {1, 3}},
        {"NOLIST", {2}, {2}},
        {"MISSING", {2}, {2}},
        {std::nullopt, {2}, {2}},
        // First object wins for the direct lookup, the last for the selection.
        {"DUP", {1}, {3}},
    };
    const MappingSetSelection sel = mapping_set_selection(p, t);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code.value_or("<none>"));
        EXPECT_EQ(ids_of(enabled_mapping_sets(p, t, c.code)), c.enabled);
        // The direct lookup accepts an absent code and then uses the task's list. The selection is
        // queried by code, so that case is skipped for it.
        if (c.code) {
            EXPECT_EQ(ids_of(mapping_sets_for_business_object(sel, *c.code)), c.selected);
        }
    }
    // The raw list keeps its own order, 3 then 1, while the sets it enables came out above in
    // project order, 1 then 3.
    EXPECT_EQ(business_object_mapping_set_ids(sel, "OWN"), (Ids{3, 1}));
    EXPECT_EQ(business_object_mapping_set_ids(sel, "DUP"), (Ids{3}));
    // nullopt tells the caller to fall back on the task's list; an empty list would mean no sets
    // at all.
    EXPECT_EQ(business_object_mapping_set_ids(sel, "NOLIST"), std::nullopt);
    EXPECT_EQ(business_object_mapping_set_ids(sel, "MISSING"), std::nullopt);

    // Without a task list every set applies to objects without their own list.
    t.enabled_mapping_set_ids.reset();
    // The selection is built again after the reset, so it reflects the task without its list.
    EXPECT_EQ(ids_of(mapping_sets_for_business_object(mapping_set_selection(p, t), "NOLIST")), (Ids{1, 2, 3}));
}

TEST(TaskColumnHeaders, HeadersOrFallbackNamesFromFirstRow) {
    TaskState t;
    EXPECT_TRUE(task_column_headers(t).empty());
    t.csv_headers = std::vector<std::string>{};
    t.csv_rows = CsvRows{{"a", "b", "c"}, {"d"}};
    // An empty header list counts as no headers. The names then follow the width of the first row,
    // three columns here, and the shorter second row has no say.
    EXPECT_EQ(task_column_headers(t), (std::vector<std::string>{"Col 0", "Col 1", "Col 2"}));
    t.csv_headers = std::vector<std::string>{"H1", "H2"};
    // Real headers are returned as they are: two names for a three-column row, with no "Col 2"
    // added.
    EXPECT_EQ(task_column_headers(t), (std::vector<std::string>{"H1", "H2"}));
    t.csv_headers.reset();
    t.csv_rows = CsvRows{};
    EXPECT_TRUE(task_column_headers(t).empty());
}

TEST(DefaultColumnNames, RangeIsHalfOpen) {
    EXPECT_EQ(default_column_names(2, 4), (std::vector<std::string>{"Col 2", "Col 3"}));
    EXPECT_TRUE(default_column_names(3, 3).empty());
    // A start beyond the end gives no names. Taken as an unsigned count, 1 - 5 would wrap to a
    // huge number.
    EXPECT_TRUE(default_column_names(5, 1).empty());
}

TEST(ExportStateListsEqual, ComparesEveryFieldInOrder) {
    TaskExportState a{"T1", std::nullopt, 10, "u", "2024-01-01 00:00:00"};
    TaskExportState b{"T2", "FA", 11, "v", "2024-01-01 00:00:01"};
    EXPECT_TRUE(export_state_lists_equal(std::vector<TaskExportState>{}, std::vector<TaskExportState>{}));
    EXPECT_TRUE(export_state_lists_equal(std::vector{a, b}, std::vector{a, b}));
    EXPECT_FALSE(export_state_lists_equal(std::vector{a, b}, std::vector{b, a}));
    // The shorter list is a prefix of the longer one, so comparing only the common part would call
    // them equal.
    EXPECT_FALSE(export_state_lists_equal(std::vector{a}, std::vector{a, a}));
    auto later = a;
    later.started_at = "2024-01-01 00:00:09";
    EXPECT_FALSE(export_state_lists_equal(std::vector{a}, std::vector{later}));
    auto with_area = a;
    with_area.functional_area_code = "";
    // An area that is present but empty is not the same as an absent one.
    EXPECT_FALSE(export_state_lists_equal(std::vector{a}, std::vector{with_area}));

    DiscoveryExportState d1{"OFF", "FA", 1, "", ""};
    auto d2 = d1;
    d2.process_id = 2;
    EXPECT_FALSE(export_state_lists_equal(std::vector{d1}, std::vector{d2}));
    OfferingExportState o1{"OFF", std::nullopt, 1, "u", "s"};
    EXPECT_TRUE(export_state_lists_equal(std::vector{o1}, std::vector{o1}));
}

TEST(RowState, VisibilityDefaultsToTicked) {
    std::optional<std::vector<bool>> none;
    EXPECT_TRUE(row_is_visible(none, 0));
    EXPECT_TRUE(row_is_visible(none, 99));
    std::optional<std::vector<bool>> ticks = std::vector<bool>{true, false};
    EXPECT_TRUE(row_is_visible(ticks, 0));
    EXPECT_FALSE(row_is_visible(ticks, 1));
    EXPECT_TRUE(row_is_visible(ticks, 2));  // beyond the list

    BusinessObjectCsv b;
    b.row_visible = std::vector<bool>{false};
    EXPECT_FALSE(row_is_visible(b, 0));
    TaskState t;
    // A task with no tick list shows its rows, just as the bare optional does.
    EXPECT_TRUE(row_is_visible(t, 0));
}

TEST(RowState, SourceIndices) {
    using Ix = std::optional<RowSources>;
    // Absent list: identity.
    EXPECT_EQ(row_source_index(Ix{}, 2, 5), std::optional<std::size_t>(2));
    EXPECT_EQ(row_source_index(Ix{}, 5, 5), std::nullopt);  // past the source rows
    // Entry n gives the source row behind row n. With five source rows, 3 and 0 are usable,
    // kNoSourceRow marks a row without a source, and 7 is out of range.
    Ix ix = std::vector<std::uint64_t>{3, kNoSourceRow, 0, 7};
    EXPECT_EQ(row_source_index(ix, 0, 5), std::optional<std::size_t>(3));
    EXPECT_EQ(row_source_index(ix, 1, 5), std::nullopt);  // added row
    EXPECT_EQ(row_source_index(ix, 2, 5), std::optional<std::size_t>(0));
    EXPECT_EQ(row_source_index(ix, 3, 5), std::nullopt);  // index beyond csv_rows_raw
    EXPECT_EQ(row_source_index(ix, 4, 5), std::nullopt);  // list ends before the row
    EXPECT_EQ(identity_row_source_indices(3), (std::vector<std::uint64_t>{0, 1, 2}));
    // The four entries are filled out to five with kNoSourceRow. The out-of-range 7 is kept, so an
    // entry still needs a range check before it is used as an index.
    EXPECT_EQ(resolved_row_source_indices(ix, 5), (std::vector<std::uint64_t>{3, kNoSourceRow, 0, 7, kNoSourceRow}));

    TaskState t;
    t.csv_rows_raw = CsvRows{{"a"}, {"b"}};
    // Two source rows exist, so 1 is the last valid index and 2 is just past the end.
    t.row_source_indices = std::vector<std::uint64_t>{1, 2};
    EXPECT_EQ(row_source_index(t, 0), std::optional<std::size_t>(1));
    EXPECT_EQ(row_source_index(t, 1), std::nullopt);
    t.csv_rows_raw.reset();
    // The index list is still set, but its entry 1 no longer has a row to point to.
    EXPECT_EQ(row_source_index(t, 0), std::nullopt);  // no source rows at all
}

TEST(Urls, NormalizeBaseUrlAndHost) {
    struct Case {
        const char* in;
        const char* base;
        const char* host;
    } cases[] = {
        {"  https://Ex.Oracle.com//  ", "https://Ex.Oracle.com/", "ex.oracle.com"},
        {"https://h.example:443/fscm", "https://h.example:443/fscm/", "h.example"},
        {"http://LOCALHOST/", "http://LOCALHOST/", "localhost"},
        {"HTTPS://Upper.Example", "HTTPS://Upper.Example/", "https"},  // upper-case scheme is kept
        {"https://https://Twice.Example:8443/x", "https://https://Twice.Example:8443/x/", "twice.example"},
        {"bare.host/x", "bare.host/x/", "bare.host"},
        {"", "/", ""},
        {" /// ", "/", ""},
        {"\u00A0https://nbsp.example/\u3000", "https://nbsp.example/", "nbsp.example"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        // Outer blanks go before the slashes are settled, and they include the no-break space and
        // the ideographic space. Input of nothing but blanks and slashes still gives "/", with an
        // empty host.
        EXPECT_EQ(normalize_base_url(c.in), c.base);
        EXPECT_EQ(url_host(c.in), c.host);
    }
}
