#pragma once
// The compare mode's model: the working rows run through the mapping sets (in memory only), and
// every resulting row that differs from its source row sorted into why: changed by a rule, by
// hand, added, or unticked. Pure; built off the UI thread and tagged by its caller with the table
// revision it was built from.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "project/records/records.h"

namespace tolvane::editor {

enum class DiffKind : std::uint8_t { Transco = 0, Manual = 1, Added = 2, Deleted = 3 };

struct DiffRow {
    bool has_source = false;
    // Index into the source rows; meaningful only with has_source (a Deleted row without source
    // keeps the entry its row map gave it).
    std::size_t source_index = 0;
    std::size_t mapped_index = 0;   // into mapped_rows and rule_trace
    std::size_t working_index = 0;  // the working row the mapped row was made from
    DiffKind kind = DiffKind::Transco;

    friend bool operator==(const DiffRow&, const DiffRow&) = default;
};

struct DiffModel {
    // One copy of the working rows per applied set, set after set (unchanged rows share storage).
    CsvRows mapped_rows;
    CellTraces rule_trace;
    std::vector<DiffRow> rows;  // in mapped-row order, without repeats
    std::size_t unmatched_source_count = 0;
    // Bumped by whatever changes `rows` after the build; views derived from the rows key on it.
    Revision revision;
};

// Ticks and source rows read as everywhere else (row_state.h): no tick list means every row
// ticked, no row map means each working row comes from the source row of its own index.
DiffModel build_diff_model(const CsvRows& working, const CsvRows& source, const std::vector<std::string>& headers,
                           const std::optional<RowTicks>& row_visible,
                           const std::optional<RowSources>& row_source_indices, const std::vector<MappingSet>& sets);

// Keeps the first of the rows with the same working row and the same mapped cells joined with
// U+0001; the order of the kept rows does not change.
void dedupe_diff_rows(std::vector<DiffRow>& rows, const CsvRows& mapped_rows);

// The entries that are not Deleted, in order.
std::vector<const DiffRow*> diff_rows_without_deleted(const std::vector<DiffRow>& rows);

}  // namespace tolvane::editor
