#pragma once

// Creating and copying projects and mapping sets with fresh ids, and keeping a
// rule list's priorities equal to the rules' 1-based positions. Everything
// works in place on the caller's lists and id counters (a counter holds the
// next id to give); nothing touches the disk.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "project/records/records.h"

namespace tolvane {

// Appends an empty project named `name`; returns its id.
std::uint32_t create_project(std::vector<Project>& projects, std::uint32_t& project_id_counter, std::string name);

// Appends a copy of project `source_id`: its tasks (listed, nothing loaded),
// its effective mapping sets (legacy rules included) under fresh ids and its
// setup-document task set. None, with no counter moved, when no project has
// that id.
std::optional<std::uint32_t> duplicate_project(std::vector<Project>& projects, std::uint32_t& project_id_counter,
                                               std::uint32_t& mapping_set_id_counter,
                                               std::uint32_t& mapping_rule_id_counter, std::uint32_t source_id,
                                               std::string name);

// Fresh tasks keeping only code, name, module, functional area, hidden and
// csv_exportable.
std::vector<TaskState> copy_project_tasks(const std::vector<TaskState>& tasks);

// Copies with fresh ids, consumed set by set: the set id, then its rules' ids.
std::vector<MappingSet> copy_mapping_sets(const std::vector<MappingSet>& sets, std::uint32_t& mapping_set_id_counter,
                                          std::uint32_t& mapping_rule_id_counter);

std::vector<TranscoRule> copy_transco_rules(const std::vector<TranscoRule>& rules,
                                            std::uint32_t& mapping_rule_id_counter);

// Appends a copy of set `source_id` named `name`; none when no set has it.
std::optional<std::uint32_t> duplicate_mapping_set(std::vector<MappingSet>& sets, std::uint32_t& mapping_set_id_counter,
                                                   std::uint32_t& mapping_rule_id_counter, std::uint32_t source_id,
                                                   std::string name);

// A project that entered from a file (project ZIP, setup document) brings ids that the counters
// may give again, so that a set or rule made later would share one (and deleting it would delete
// both). Its sets and rules, legacy rules included, take fresh ids from the counters in list
// order; task and business-object set lists follow their sets, and ids that named no set are
// dropped (they selected nothing, but would select a set made later under that id).
void renumber_imported_mapping_ids(Project& project, std::uint32_t& mapping_set_id_counter,
                                   std::uint32_t& mapping_rule_id_counter);

// Swap the first rule with that id with its neighbour and renumber; nothing
// changes (not even priorities) when there is no such rule or no neighbour.
void move_rule_up(std::vector<TranscoRule>& rules, std::uint32_t rule_id);
void move_rule_down(std::vector<TranscoRule>& rules, std::uint32_t rule_id);

// Removes every rule with that id, then renumbers (also when none had it).
void delete_rule(std::vector<TranscoRule>& rules, std::uint32_t rule_id);

// The table data of a task or business object, moved out whole: what a copy of the records
// leaves behind, and what leaves memory once a task is saved.
struct TableData {
    std::optional<ByteString> csv_raw;
    std::optional<CsvRows> csv_rows;
    std::optional<CsvRows> csv_rows_raw;
    std::optional<CellOriginals> row_originals;
    std::optional<CellTraces> rule_trace;
};

// Moves the record's table data out, leaving none; moves cannot fail.
template <class Record>
TableData take_table_data(Record& r) {
    return TableData{std::exchange(r.csv_raw, std::nullopt), std::exchange(r.csv_rows, std::nullopt),
                     std::exchange(r.csv_rows_raw, std::nullopt), std::exchange(r.row_originals, std::nullopt),
                     std::exchange(r.rule_trace, std::nullopt)};
}

// Moves `data` back into the record.
template <class Record>
void put_table_data(Record& r, TableData& data) {
    r.csv_raw = std::move(data.csv_raw);
    r.csv_rows = std::move(data.csv_rows);
    r.csv_rows_raw = std::move(data.csv_rows_raw);
    r.row_originals = std::move(data.row_originals);
    r.rule_trace = std::move(data.rule_trace);
}

// The task's open table written back to its business object: rows, bytes, ticks, column widths,
// row sources, originals and traces (headers and the rows as read stay the object's own).
void copy_table_to_business_object(BusinessObjectCsv& bo, const TaskState& task);

// Replaces the nine task-level table fields by copies of the object's (absent stays absent).
void copy_business_object_in(TaskState& task, const BusinessObjectCsv& bo);

}  // namespace tolvane
