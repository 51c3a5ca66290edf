#pragma once

// The transcoding engine: runs the find-and-replace rules of mapping sets over
// a table, keeping per cell the value before the first change and one trace
// line per change, and the cheap "would any rule change a cell" test behind
// the `has_transcoded_data` flags.
//
// Semantics are those of the plain loop "for each active rule in list order,
// for each row, for each cell"; rows are independent of one another, so the
// engine runs row by row with the rules indexed (whole-cell rules hashed by
// find text, substring rules by their first bytes) and keeps that order.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "project/records/mapping_sets.h"
#include "project/records/records.h"

namespace tolvane {

struct TranscodedTable {
    CsvRows rows;
    CellOriginals row_originals;
    CellTraces rule_trace;
    std::vector<std::uint64_t> row_source_indices;

    friend bool operator==(const TranscodedTable&, const TranscodedTable&) = default;
};

// "r#{priority}: {find}→{replace}".
std::string rule_trace_line(const TranscoRule& rule);

// One rule list prepared for one header list. Not thread-safe: give each
// thread its own runner.
class RuleRunner {
public:
    RuleRunner(const std::vector<TranscoRule>& rules, const std::vector<std::string>& headers);
    ~RuleRunner();
    RuleRunner(RuleRunner&&) noexcept;
    RuleRunner& operator=(RuleRunner&&) noexcept;

    // True when some rule is enabled and has a non-empty find text.
    bool has_active_rules() const;
    // The trace lines of the active rules, in rule order (what trace ids index).
    const std::vector<std::string>& trace_lines() const;

    // Runs the rules over one row, exactly as transcode_table does; the outcome stays in the
    // runner until the next run. Returns true when any rule changed (matched) a cell.
    bool run(const RowView& row);
    // After run(): the cells that rules matched, ascending; a cell's value now; and its trace
    // as active-rule ids in the order of the changes.
    const std::vector<std::uint32_t>& touched_cells() const;
    std::string_view value(std::size_t cell) const;

    // The same on a row held as texts, in place. `originals` and `trace`, when given, must
    // have one entry per cell and receive the values before the first change and the lines.
    bool run(CsvRow& row, OriginalsRow* originals, TraceRow* trace);

    // True when some active rule matches some cell of the row as it is (no
    // chaining, no parent-key gate).
    bool matches_any_cell(const RowView& row);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

TranscodedTable transcode_table(const std::vector<TranscoRule>& rules, const std::vector<std::string>& headers,
                                const CsvRows& rows);

// No set: the rows unchanged. Several sets: each runs on the unchanged input
// and the results are concatenated in set order (k sets give k x n rows).
// Unchanged rows share the input's storage; changed rows hold only their
// changed cells, and notes are kept for changed cells only.
TranscodedTable apply_mapping_sets(const std::vector<MappingSet>& sets, const std::vector<std::string>& headers,
                                   const CsvRows& rows);

// Calls `visit(mapped_row, source_row_index, traced)` for every row that
// apply_mapping_sets would give, in its order, without building the per-cell
// originals and traces. `traced` tells whether any cell got a trace line. The
// row view is valid during the call only.
template <class Visit>
void for_each_mapped_row(const std::vector<MappingSet>& sets, const std::vector<std::string>& headers,
                         const CsvRows& rows, Visit&& visit) {
    if (sets.empty()) {
        for (std::size_t i = 0; i < rows.size(); ++i) visit(rows[i], i, false);
        return;
    }
    RowBuffer scratch;
    for (const MappingSet& set : sets) {
        RuleRunner runner(set.rules, headers);
        const bool active = runner.has_active_rules();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (!active || !runner.run(rows[i])) {
                visit(rows[i], i, false);
                continue;
            }
            scratch.clear();
            for (std::size_t c = 0; c < rows[i].size(); ++c) scratch.add(runner.value(c));
            visit(scratch.view(), i, true);
        }
    }
}

// True when some set has a rule that may change a cell (enabled, with a find text).
bool has_active_rules(const std::vector<MappingSet>& sets);

bool rules_match_any_cell(const CsvRows& rows, const std::vector<std::string>& headers,
                          const std::vector<MappingSet>& sets);

// The sets that apply to a business object: its own id list, else the task's,
// else all of the selection's sets.
std::vector<MappingSet> mapping_sets_for_object(const MappingSetSelection& selection, const BusinessObjectCsv& bo);

void refresh_task_transcoding_flag(TaskState& task, const std::vector<MappingSet>& sets);
void refresh_bo_transcoding_flag(BusinessObjectCsv& bo, const std::vector<MappingSet>& sets);
void refresh_bo_transcoding_flags(TaskState& task, const MappingSetSelection& selection);
void refresh_transcoding_flags(Project& project);

}  // namespace tolvane
