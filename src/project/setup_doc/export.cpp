/*
 * Builds the setup workbook in two stages: gathering the changed rows of each task, then writing
 * them out as sheets. Gathering works on a copy of each stored task, fills it from the export
 * folder, applies the chosen mapping sets and keeps the resulting delta rows as blocks. Writing
 * needs only those blocks and the project, and saves the book at the very end. An error in either
 * stage ends the export and is handed to the caller, and progress is reported along the way.
 */
#include "project/setup_doc/export.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "logger/logger.h"
#include "project/records/mapping_sets.h"
#include "project/records/row_state.h"
#include "project/setup_doc/layout.h"
#include "project/setup_doc/mapping_sheet.h"
#include "project/setup_doc/sheets/sheet_names.h"
#include "project/setup_doc/sheets/xlsx_book.h"
#include "project/storage/storage.h"
#include "project/storage/task_reload.h"
#include "project/transco/upload_builder.h"
#include "project/xlsx/xlsx_write_util.h"
#include "util/time_text.h"
#include "platform/files/utf8_path.h"

namespace tolvane::setup_doc {
namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "tolvane_setup::project::setup_doc::export";

// Looks at business objects only, so a task that holds just a task-level CSV still counts as
// having no rows here.
bool has_any_rows(const TaskState& task) {
    return std::any_of(task.business_objects.begin(), task.business_objects.end(), [](const BusinessObjectCsv& bo) {
        return (bo.csv_rows && !bo.csv_rows->empty()) || (bo.csv_rows_raw && !bo.csv_rows_raw->empty());
    });
}

std::size_t row_count(const std::optional<CsvRows>& rows) { return rows ? rows->size() : 0; }

// The business object's own choice wins over the task's, and with neither the full list applies. A
// list that is present but empty is still a choice and does not fall through to the next one.
std::vector<MappingSet> sets_for(const std::vector<MappingSet>& effective,
                                 const std::optional<std::vector<std::uint32_t>>& own,
                                 const std::optional<std::vector<std::uint32_t>>& task_ids) {
    if (own) return filter_mapping_sets(effective, *own);
    if (task_ids) return filter_mapping_sets(effective, *task_ids);
    return effective;
}

std::optional<SetupDocBlock> block_of(const BusinessObjectCsv& bo, const std::vector<MappingSet>& sets,
                                      const std::string& code) {
    DeltaRows delta = transcoded_delta_rows(bo, sets);
    // No headers means there is nothing to lay out. Headers without rows still make a block, which
    // then adds zero to the task's total.
    if (delta.headers.empty()) return std::nullopt;
    return SetupDocBlock{code, std::move(delta.headers), delta.rows.to_vectors()};
}

// Fills an empty copy of the task from its files: business objects from the task folder, then
// the task-level CSV and its edited copy with its side file.
Status load_task_files(TaskState& task, const fs::path& folder, const MappingSetSelection& selection) {
    // One business object with rows in memory is enough to skip this reload for the whole task.
    if (!has_any_rows(task)) {
        if (auto reloaded = reload_task_from_disk(task, folder, selection); !reloaded) return reloaded;
    }
    if (!task.csv_rows) {
        // Read exactly as a reload reads them: the edited copy with its side file's ticks and row
        // map, so that the document holds the rows an upload would send.
        Project one;
        one.export_folder = platform::path_to_utf8(folder);
        // The reload works on a whole project, so the task is moved into a temporary one. It is
        // moved back before the status is tested, so the caller's task is never left hollow when
        // the reload fails.
        one.task_states.push_back(std::move(task));
        const Status reloaded = reload_project_csvs(one);
        task = std::move(one.task_states.front());
        if (!reloaded) return reloaded;
    }
    if (!task.csv_rows) {
        // An edited copy without its downloaded file: every row counts as new.
        if (auto edited = read_edited_csv_file(folder, task.task_code)) task.csv_rows = std::move(*edited);
    }
    return ok();
}

std::vector<SetupDocBlock> task_blocks(const TaskState& task, const std::vector<MappingSet>& effective,
                                       const std::vector<MappingSet>& task_sets) {
    std::vector<SetupDocBlock> blocks;
    // Business objects take precedence: once a task has one, its task-level CSV is not used, even
    // if none of the objects gives a block.
    if (!task.business_objects.empty()) {
        for (const BusinessObjectCsv& bo : task.business_objects) {
            const auto sets = sets_for(effective, bo.enabled_mapping_set_ids, task.enabled_mapping_set_ids);
            if (auto block = block_of(bo, sets, bo.bo_code)) blocks.push_back(std::move(*block));
        }
        return blocks;
    }
    std::vector<std::string> headers;
    if (task.csv_headers && !task.csv_headers->empty()) {
        headers = *task.csv_headers;
    } else if (task.csv_rows && !task.csv_rows->empty()) {
        // The width comes from the first row alone: three cells there give "Col 0", "Col 1" and
        // "Col 2".
        headers = default_column_names(0, task.csv_rows->front().size());
    }
    if (headers.empty() || !task.csv_rows) return blocks;
    // The task-level CSV is dressed up as a business object carrying the task's code, so both
    // kinds of task go through the same delta computation. It needs no set choice of its own,
    // since the caller has already resolved task_sets.
    BusinessObjectCsv flat;
    flat.bo_code = task.task_code;
    flat.csv_headers = headers;
    flat.csv_rows = *task.csv_rows;
    // An empty source table is left absent, so it is passed on in the same form as a missing one.
    if (task.csv_rows_raw && !task.csv_rows_raw->empty()) flat.csv_rows_raw = *task.csv_rows_raw;
    // No list means every row is ticked, which is spelled out here as one true per row.
    flat.row_visible = task.row_visible ? *task.row_visible : RowTicks(task.csv_rows->size(), true);
    flat.row_source_indices = task.row_source_indices;
    if (auto block = block_of(flat, task_sets, task.task_code)) blocks.push_back(std::move(*block));
    return blocks;
}

std::size_t delta_total(const std::vector<SetupDocBlock>& blocks) {
    std::size_t total = 0;
    for (const SetupDocBlock& b : blocks) total += b.delta_rows.size();
    return total;
}

void log_task(const TaskState& task, const std::vector<MappingSet>& task_sets, std::size_t total) {
    // Leaves before any text is built, so the summary costs nothing when debug logging is off.
    if (!log::enabled(log::Level::Debug)) return;
    std::vector<std::string> sources;
    for (const BusinessObjectCsv& bo : task.business_objects) {
        sources.push_back(
            fmt::format("{}[raw={},cur={}]", bo.bo_code, row_count(bo.csv_rows_raw), row_count(bo.csv_rows)));
    }
    if (task.business_objects.empty()) {
        sources.push_back(fmt::format("flat[raw={},cur={}]", row_count(task.csv_rows_raw), row_count(task.csv_rows)));
    }
    LOG_DEBUG(kTarget, "SetupDoc task {}: {} mapping set(s), sources [{}] \xe2\x86\x92 {} delta row(s)", task.task_code,
              task_sets.size(), fmt::join(sources, ", "), total);
}

// Helps explain why a task that was asked for by code has no delta rows: it logs the enabled
// rules, whether any of their find texts occurs in the data, and a sample row.
void log_empty_task(const TaskState& task, const std::vector<MappingSet>& task_sets) {
    if (!log::enabled(log::Level::Debug)) return;
    std::vector<const TranscoRule*> rules;
    for (const MappingSet& set : task_sets) {
        for (const TranscoRule& rule : set.rules) {
            if (rule.enabled) rules.push_back(&rule);
        }
    }
    std::vector<std::string> finds;
    // Only the first eight find texts are printed, but the search below still tries every enabled
    // rule.
    for (std::size_t i = 0; i < rules.size() && i < 8; ++i) finds.push_back(fmt::format("\"{}\"", rules[i]->find));
    bool found = false;
    std::string first_row;
    bool first_taken = false;
    for (const BusinessObjectCsv& bo : task.business_objects) {
        if (!bo.csv_rows) continue;
        if (!first_taken && !bo.csv_rows->empty()) {
            first_row = fmt::format("{}", fmt::join(bo.csv_rows->front().to_vector(), " | "));
            first_taken = true;
        }
        for (const RowView& row : *bo.csv_rows) {
            for (std::string_view cell : row) {
                for (const TranscoRule* rule : rules) {
                    // A plain substring test that ignores the rule's column filter, so a hit does
                    // not prove that the rule applies to that cell. Empty find texts are skipped
                    // because they would match everything.
                    if (!rule->find.empty() && cell.find(rule->find) != std::string_view::npos) found = true;
                }
                if (found) break;
            }
            // The flag stays set, so any later business object is left after its first row.
            if (found) break;
        }
    }
    LOG_DEBUG(kTarget,
              "SetupDoc task {} EMPTY: {} enabled rule(s) finds=[{}], any find present in data={}, first data row=[{}]",
              task.task_code, rules.size(), fmt::join(finds, ", "), found, first_row);
}

std::string functional_area_label(const Project& project, const TaskState& task) {
    if (!task.functional_area_code) return {};
    for (const FunctionalArea& area : project.functional_areas) {
        if (area.FeatureCode == *task.functional_area_code) {
            if (area.FeatureName) return *area.FeatureName;
            // The first area with the code decides. If it has no name, the search ends and the
            // code itself becomes the label.
            break;
        }
    }
    return *task.functional_area_code;
}

}  // namespace

std::string setup_doc_save_error(const std::string& writer_error) {
    return fmt::format("Failed to save setup document: {}", writer_error);
}

Result<std::vector<SetupDocTask>> gather_setup_doc_tasks(const Project& project,
                                                         const std::optional<std::vector<std::string>>& task_codes) {
    std::vector<SetupDocTask> tasks;
    // Without an export folder the result is an empty list, not an error.
    if (!project.export_folder) return tasks;
    const fs::path folder(platform::path_from_utf8(*project.export_folder));
    std::optional<std::unordered_set<std::string>> wanted;
    // An absent list means all tasks, while a present but empty list selects none.
    if (task_codes) wanted.emplace(task_codes->begin(), task_codes->end());
    const std::vector<MappingSet> effective = effective_mapping_sets(project);

    for (const TaskState& stored : project.task_states) {
        if (wanted && wanted->count(stored.task_code) == 0) continue;
        const bool listed = wanted.has_value();
        // The files are loaded into this copy, so the project passed in stays as it was.
        TaskState task = stored;
        if (auto loaded = load_task_files(task, folder, MappingSetSelection(effective, task)); !loaded) {
            return unexpected(loaded.error());
        }
        // Chosen after loading, from the loaded copy, and used for the task-level CSV and the log
        // lines. Business objects resolve their own sets in task_blocks.
        const std::vector<MappingSet> task_sets =
            task.enabled_mapping_set_ids ? filter_mapping_sets(effective, *task.enabled_mapping_set_ids) : effective;
        std::vector<SetupDocBlock> blocks = task_blocks(task, effective, task_sets);
        const std::size_t total = delta_total(blocks);
        log_task(task, task_sets, total);
        if (listed && total == 0) log_empty_task(task, task_sets);
        // A task without delta rows is dropped from a full export but kept when its code was
        // listed, so an explicit request still gets its sheet.
        if (!listed && total == 0) continue;

        std::optional<ByteString> manifest = read_csv_metadata_xml(folder, task.task_code);
        // An empty manifest is treated as absent.
        if (manifest && manifest->empty()) manifest.reset();
        tasks.push_back(SetupDocTask{task.task_code, task.task_name, functional_area_label(project, task),
                                     std::move(blocks), task.functional_area_code, std::move(manifest)});
    }
    // Orders by functional area code, then by task code. Tasks without an area compare as empty
    // text and so come ahead of those with a non-empty code, and full ties keep the project's
    // order.
    std::stable_sort(tasks.begin(), tasks.end(), [](const SetupDocTask& a, const SetupDocTask& b) {
        // The conditional yields a temporary string, which the const reference keeps alive until
        // the comparison ends.
        const std::string& area_a = a.functional_area_code ? *a.functional_area_code : std::string();
        const std::string& area_b = b.functional_area_code ? *b.functional_area_code : std::string();
        if (area_a != area_b) return area_a < area_b;
        return a.task_code < b.task_code;
    });
    return tasks;
}

Status export_setup_doc(const Project& project, const std::string& client, const std::optional<std::string>& logo_path,
                        const fs::path& target, const std::optional<std::vector<std::string>>& task_codes,
                        const SetupDocColors& colors, SetupDocProgress& progress) {
    // The number of tasks is not known yet, so the stage is reported as 0 of 0.
    progress.set(kStageGathering, 0, 0);
    auto gathered = gather_setup_doc_tasks(project, task_codes);
    if (!gathered) return unexpected(gathered.error());
    return write_setup_doc(project, client, logo_path, target, gathered.value(), colors, progress);
}

Status write_setup_doc(const Project& project, const std::string& client, const std::optional<std::string>& logo_path,
                       const fs::path& target, const std::vector<SetupDocTask>& tasks, const SetupDocColors& colors,
                       SetupDocProgress& progress) {
    // Taken from the project by the same call that gathering uses, so the project should not
    // change between the two stages, or the mapping sheets would no longer match the delta rows.
    const std::vector<MappingSet> sets = effective_mapping_sets(project);

    auto created = XlsxBook::create(target);
    if (!created) return unexpected(created.error());
    XlsxBook& book = *created.value();
    // Index comes first in the file; it is filled last, once the sheets it lists exist.
    auto index = book.add_sheet(kIndexSheet);
    if (!index) return unexpected(index.error());

    if (auto s = write_meta_sheet(book, project, client, tasks, sets.size()); !s) return s;
    if (auto s = write_manifest_sheet(book, tasks); !s) return s;

    // The fixed sheet names are entered first, and mapping and task sheets share this one set, so
    // a task whose code equals a mapping sheet's name is still told apart from it.
    SheetNames used;
    used.insert(kIndexSheet);
    used.insert(kMetaSheet);
    used.insert(kManifestSheet);
    std::vector<std::string> mapping_sheets;
    for (std::size_t i = 0; i < sets.size(); ++i) {
        const std::string name =
            unique_sheet_name(xlsx::safe_sheet_name("Mapping " + sets[i].name, i), used, sets[i].name.size());
        auto written = write_mapping_set_sheet(book, sets[i], name, colors);
        if (!written) return unexpected(written.error());
        // The index is given the name the writer returns, not the one that was asked for.
        mapping_sheets.push_back(written.value());
    }

    const std::size_t n = tasks.size();
    progress.set(kStageTaskSheets, 0, n);
    std::vector<SetupDocIndexEntry> entries;
    entries.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const SetupDocTask& task = tasks[i];
        const std::string name = unique_task_sheet_name(task.task_code, used);
        if (auto s = write_task_sheet(book, name, task, colors); !s) return s;
        // Entries follow the order of the tasks as passed in, so the index lists them in the same
        // sequence as their sheets.
        entries.push_back({name, task.task_name, task.functional_area_label});
        progress.set(kStageTaskSheets, i + 1, n);
    }

    progress.set(kStageIndex, n, n);
    // This handle was obtained before the other sheets were added, which is what keeps the index
    // in first place although its content is written now.
    XlsxSheet index_sheet = index.value();
    if (auto s = write_index_sheet(index_sheet, project, client, logo_path, entries, mapping_sheets, colors,
                                   time_text::utc_now());
        !s) {
        return s;
    }

    progress.set(kStageSaving, n, n);
    // Reached only when every sheet was written, since each failure above returns without saving.
    // The writer's message is wrapped here so that the user sees which step failed.
    if (auto saved = book.save(); !saved) return unexpected(setup_doc_save_error(saved.error()));
    progress.set(kStageDone, n, n);
    return ok();
}

}  // namespace tolvane::setup_doc
