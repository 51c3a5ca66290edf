#include "project/transco/upload_builder.h"

#include <gtest/gtest.h>

#include "project/transco/csv_dialect.h"
#include "project/records/row_state.h"
#include "project/transco/transcoding.h"

#include <random>
#include <unordered_set>

namespace tolvane {
namespace {

TranscoRule rule(std::string find, std::string replace, bool whole_cell = true) {
    TranscoRule r;
    r.id = 1;
    r.priority = 1;
    r.find = std::move(find);
    r.replace = std::move(replace);
    r.whole_cell = whole_cell;
    return r;
}

BusinessObjectCsv object(std::string code, CsvRows raw, CsvRows working) {
    BusinessObjectCsv bo;
    bo.bo_code = std::move(code);
    bo.csv_headers = std::vector<std::string>{"Code", "Name"};
    bo.csv_rows_raw = std::move(raw);
    bo.csv_rows = std::move(working);
    return bo;
}

const ByteString kMetadata = {'<', 'x', '/', '>'};

CsvRows uploaded_rows(const UploadPackage& package, std::size_t file) {
    auto table = parse_csv_bytes(std::span<const std::uint8_t>(package.files.at(file).csv_bytes));
    EXPECT_TRUE(table.has_value());
    return table ? table->csv_rows : CsvRows{};
}

MappingSetSelection selection_of(std::vector<MappingSet> sets, const TaskState& task) {
    return MappingSetSelection(std::move(sets), task);
}

TEST(BuildUploadCsvs, ErrorTexts) {
    TaskState task;
    task.task_code = "T1";
    task.business_objects = {object("BO", {{"1", "a"}}, {{"1", "b"}})};
    auto missing = build_upload_csvs(task, selection_of({}, task), std::nullopt);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "Task T1 has no import manifest on disk — reload the task (↺) first");

    TaskState empty;
    empty.task_code = "T2";
    auto nothing = build_upload_csvs(empty, selection_of({}, empty), kMetadata);
    ASSERT_FALSE(nothing.has_value());
    EXPECT_EQ(nothing.error(), "Nothing to import for task T2 — no row differs from the source (check Compare/Diff)");

    // Objects without headers give no file; their rows do not count.
    TaskState headerless;
    headerless.task_code = "T3";
    BusinessObjectCsv bo;
    bo.bo_code = "X";
    bo.csv_rows = CsvRows{};
    headerless.business_objects = {bo};
    auto none = build_upload_csvs(headerless, selection_of({}, headerless), kMetadata);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), "Nothing to import for task T3 — no row differs from the source (check Compare/Diff)");
}

TEST(BuildUploadCsvs, SelectsMappedTickedRowsMissingFromSource) {
    TaskState task;
    task.task_code = "T";
    BusinessObjectCsv changed = object("BO1", {{"1", "US"}, {"2", "same"}, {"3", "keep"}, {"4", "hand"}},
                                       {{"1", "US"},
                                        {"2", "same"},
                                        {"3", "keep"},
                                        {"3", "keep"},
                                        {"1", "US"},
                                        {"9", "new"},
                                        {"2", "same"},
                                        {"5", "x"}});
    // Working row 7 is new but unticked.
    changed.row_visible = std::vector<bool>{true, true, true, true, true, true, true, false};
    BusinessObjectCsv untouched = object("BO2", {{"1", "a"}}, {{"1", "a"}});
    task.business_objects = {changed, untouched};
    MappingSet set{7, "s", {rule("US", "FR"), rule("same", "same")}};
    auto package = build_upload_csvs(task, selection_of({set}, task), kMetadata);
    ASSERT_TRUE(package.has_value()) << package.error();
    ASSERT_EQ(package->files.size(), 2u);
    EXPECT_EQ(package->files[0].bo_code, "BO1");
    // Traced rows go even when equal to a source row (find == replace); a
    // row text goes once; unchanged source rows and unticked rows stay.
    EXPECT_EQ(uploaded_rows(*package, 0), (CsvRows{{"1", "FR"}, {"2", "same"}, {"9", "new"}}));
    // Header-only file for the object that selected nothing.
    EXPECT_EQ(std::string(package->files[1].csv_bytes.begin(), package->files[1].csv_bytes.end()), "Code,Name\n");
    EXPECT_EQ(package->metadata_xml, kMetadata);
}

TEST(BuildUploadCsvs, SetChoiceHandEditsAndMissingSourceRows) {
    TaskState task;
    task.task_code = "T";
    task.enabled_mapping_set_ids = std::vector<std::uint32_t>{1};
    // Edited by hand into another source row's text: not uploaded.
    BusinessObjectCsv edited = object("E", {{"1", "a"}, {"2", "b"}}, {{"2", "b"}, {"2", "b"}});
    edited.enabled_mapping_set_ids = std::vector<std::uint32_t>{};  // no set at all
    // No source rows at all: every visible, distinct row goes.
    BusinessObjectCsv fresh = object("F", {}, {{"1", "x"}, {"1", "x"}, {"2", "y"}});
    fresh.csv_rows_raw.reset();
    // Two sets changing a row to the same text: uploaded once.
    BusinessObjectCsv twice = object("W", {{"1", "a"}}, {{"1", "a"}});
    twice.enabled_mapping_set_ids = std::vector<std::uint32_t>{1, 2};
    task.business_objects = {edited, fresh, twice};
    MappingSet one{1, "one", {rule("a", "z")}};
    MappingSet two{2, "two", {rule("a", "z")}};
    auto package = build_upload_csvs(task, selection_of({one, two}, task), kMetadata);
    ASSERT_TRUE(package.has_value()) << package.error();
    EXPECT_TRUE(uploaded_rows(*package, 0).empty());
    EXPECT_EQ(uploaded_rows(*package, 1), (CsvRows{{"1", "x"}, {"2", "y"}}));
    EXPECT_EQ(uploaded_rows(*package, 2), (CsvRows{{"1", "z"}}));
}

// A rule whose parent key never opened on the row changes nothing, so the
// row is not traced and stays out as a source row.
TEST(BuildUploadCsvs, ClosedGateLeavesRowUntraced) {
    TaskState task;
    task.task_code = "T";
    task.business_objects = {object("BO", {{"1", "v"}}, {{"1", "v"}})};
    TranscoRule parent = rule("P", "Q");
    parent.key = "k";
    TranscoRule child = rule("v", "w");
    child.parent_key = "k";
    MappingSet set{1, "s", {parent, child}};
    auto package = build_upload_csvs(task, selection_of({set}, task), kMetadata);
    ASSERT_FALSE(package.has_value());
    EXPECT_EQ(package.error(), "Nothing to import for task T — no row differs from the source (check Compare/Diff)");
    EXPECT_TRUE(transcoded_delta_rows(task.business_objects[0], {set}).rows.empty());
}

TEST(BuildUploadCsvs, CellsGoOutByteForByte) {
    TaskState task;
    task.task_code = "T";
    task.business_objects = {object("BO", {}, {{"1", std::string("\xFF")}})};
    auto package = build_upload_csvs(task, selection_of({}, task), kMetadata);
    ASSERT_TRUE(package.has_value()) << package.error();
    const ByteString& bytes = package->files.at(0).csv_bytes;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "Code,Name\n1,\xFF\n");
}

// Rows are the same when their cells joined by the byte 0x01 are: another split of the same
// text, or a row without cells against one empty cell.
TEST(RowText, RowsWithTheSameJoinedTextAreTheSame) {
    struct Case {
        const char* label;
        CsvRows source;
        CsvRows working;
        CsvRows uploaded;  // expected, in order
    };
    const std::vector<Case> cases = {
        {"split differently from a source row",
         {{"a\x01"
           "b"}},
         {{"a", "b"}, {"c", "d"}},
         {{"c", "d"}}},
        {"two working rows, one text",
         {},
         {{"a",
           "\x01"
           "b"},
          {"a\x01", "b"},
          {"x"}},
         {{"a",
           "\x01"
           "b"},
          {"x"}}},
        {"no cells and one empty cell", {}, {{}, {""}, {"y"}}, {{""}, {"y"}}},
        {"different texts stay", {{"a", "b"}}, {{"a", "b", ""}, {"ab"}}, {{"a", "b", ""}, {"ab"}}},
    };
    for (const auto& c : cases) {
        TaskState task;
        task.task_code = "T";
        task.business_objects = {object("BO", c.source, c.working)};
        auto package = build_upload_csvs(task, selection_of({}, task), kMetadata);
        ASSERT_TRUE(package.has_value()) << c.label << ": " << package.error();
        auto expected = rows_to_csv_bytes({"Code", "Name"}, c.uploaded);
        ASSERT_TRUE(expected.has_value());
        EXPECT_EQ(package->files.at(0).csv_bytes, *expected) << c.label;
    }
    // The delta lists a working row's mapped text once per text, however its cells split it.
    BusinessObjectCsv bo = object("BO", {}, {{"a", "b"}});
    MappingSet one{1, "one", {rule("a", "a\x01")}};
    MappingSet two{2,
                   "two",
                   {rule("b",
                         "\x01"
                         "b")}};
    EXPECT_EQ(transcoded_delta_rows(bo, {one, two}).rows, (CsvRows{{"a\x01", "b"}}))
        << "[a\\x01, b] and [a, \\x01b] differ in cells but not in row text";
}

TEST(TranscodedDeltaRows, ComparesEachRowWithItsOwnSource) {
    BusinessObjectCsv bo =
        object("BO", {{"1", "a"}, {"2", "b"}, {"3", "c"}},
               {{"1", "a"}, {"1", "a"}, {"2", "b"}, {"9", "n"}, {"3", "c"}, {"3", "zz"}, {"x", "US"}});
    // Working row 1 points at source row 1 but holds source row 0's text;
    // row 3 was added; row 5 is soft-deleted; row 6 points past the source
    // rows and so has none (beyond the tick list, hence ticked).
    bo.row_source_indices = std::vector<std::uint64_t>{0, 1, 1, kNoSourceRow, 2, 2, 99};
    bo.row_visible = std::vector<bool>{true, true, true, true, true, false};
    MappingSet set{1, "s", {rule("US", "FR")}};
    const DeltaRows delta = transcoded_delta_rows(bo, {set});
    EXPECT_EQ(delta.headers, (std::vector<std::string>{"Code", "Name"}));
    EXPECT_EQ(delta.rows, (CsvRows{{"1", "a"}, {"9", "n"}, {"x", "FR"}}));
}

TEST(TranscodedDeltaRows, DeduplicatesPerWorkingRowOnly) {
    BusinessObjectCsv bo = object("BO", {{"1", "a"}, {"1", "a"}}, {{"1", "a"}, {"1", "a"}});
    MappingSet one{1, "one", {rule("a", "z")}};
    MappingSet two{2, "two", {rule("a", "z")}};
    const DeltaRows delta = transcoded_delta_rows(bo, {one, two});
    // Both working rows, each once although two sets map it.
    EXPECT_EQ(delta.rows, (CsvRows{{"1", "z"}, {"1", "z"}}));

    // No tick list: every row counts (none is treated as deleted).
    BusinessObjectCsv plain = object("P", {{"1", "a"}}, {{"1", "a"}, {"2", "b"}});
    plain.row_source_indices.reset();
    plain.row_visible.reset();
    EXPECT_EQ(transcoded_delta_rows(plain, {}).rows, (CsvRows{{"2", "b"}}));

    // No headers: fallback names, rows still returned.
    BusinessObjectCsv headerless = plain;
    headerless.csv_headers.reset();
    const DeltaRows d = transcoded_delta_rows(headerless, {});
    EXPECT_EQ(d.headers, (std::vector<std::string>{"Col 0", "Col 1"}));
    EXPECT_EQ(d.rows, (CsvRows{{"2", "b"}}));
}

std::string row_text(const CsvRow& row) {
    std::string text;
    for (std::size_t c = 0; c < row.size(); ++c) {
        if (c != 0) text += '\x01';
        text += row[c];
    }
    return text;
}

// The selection exactly as written, on the full mapped table.
CsvRows reference_upload_rows(const BusinessObjectCsv& bo, const std::vector<MappingSet>& sets) {
    const std::vector<std::string> headers = business_object_headers(bo);
    std::unordered_set<std::string> source;
    for (const RowView& row : bo.csv_rows_raw.value_or(CsvRows{})) source.insert(row_text(row));
    const TranscodedTable mapped = apply_mapping_sets(sets, headers, bo.csv_rows.value_or(CsvRows{}));
    std::unordered_set<std::string> seen;
    CsvRows selected;
    for (std::size_t i = 0; i < mapped.rows.size(); ++i) {
        if (!row_is_visible(bo.row_visible, mapped.row_source_indices[i])) continue;
        bool traced = false;
        for (const TraceCell& cell : mapped.rule_trace[i]) traced = traced || !cell.empty();
        const std::string text = row_text(mapped.rows[i]);
        if (!traced && !source.empty() && source.count(text) != 0) continue;
        if (!seen.insert(text).second) continue;
        selected.push_back(mapped.rows[i]);
    }
    return selected;
}

TEST(BuildUploadCsvs, MatchesReferenceOnRandomObjects) {
    const unsigned seed = 99;
    std::mt19937 rng(seed);
    // Cells holding the separator byte and rows of one to three cells give rows that differ in
    // cells but not in row text.
    auto cell = [&] {
        return std::vector<std::string>{"a",
                                        "b",
                                        "c",
                                        "a,b",
                                        "\"q\"",
                                        "",
                                        "a\x01",
                                        "\x01"
                                        "b"}[rng() % 8];
    };
    auto row = [&] {
        CsvRow r;
        for (std::size_t n = 1 + rng() % 3; n > 0; --n) r.push_back(cell());
        return r;
    };
    for (int round = 0; round < 300; ++round) {
        BusinessObjectCsv bo = object("BO", {}, {});
        for (std::size_t i = rng() % 6; i > 0; --i) bo.csv_rows_raw->push_back(row());
        for (std::size_t i = rng() % 10; i > 0; --i) bo.csv_rows->push_back(row());
        if (rng() % 2 == 0) {
            bo.row_visible = std::vector<bool>();
            for (std::size_t i = rng() % 10; i > 0; --i) bo.row_visible->push_back(rng() % 3 != 0);
        }
        std::vector<MappingSet> sets;
        for (std::uint32_t s = rng() % 3; s > 0; --s) {
            MappingSet set{s, "s", {rule(cell(), cell(), rng() % 2 == 0), rule(cell(), cell(), rng() % 2 == 0)}};
            // Gated rules that find nothing to open them must leave rows untraced.
            if (rng() % 2 == 0) set.rules[0].key = "k";
            if (rng() % 2 == 0) set.rules[1].parent_key = "k";
            sets.push_back(set);
        }
        TaskState task;
        task.task_code = "T";
        task.business_objects = {bo};
        const CsvRows expected = reference_upload_rows(bo, sets);
        auto package = build_upload_csvs(task, selection_of(sets, task), kMetadata);
        if (expected.empty()) {
            ASSERT_FALSE(package.has_value()) << "seed " << seed << " round " << round;
            continue;
        }
        ASSERT_TRUE(package.has_value()) << "seed " << seed << " round " << round;
        auto expected_bytes = rows_to_csv_bytes(*bo.csv_headers, expected);
        ASSERT_TRUE(expected_bytes.has_value());
        ASSERT_EQ(package->files[0].csv_bytes, *expected_bytes) << "seed " << seed << " round " << round;
    }
}

}  // namespace
}  // namespace tolvane
