/*
 * Turns a workbook into a fresh project plus the decoded manifests, kept by task code.
 * import_setup_doc feeds the sheets one at a time, in workbook order, to a SetupDocReader, whose
 * add_sheet picks a parser by the sheet's name first and by its top-left cell second. The parsers
 * fill members that finish then moves into the result, so one reader serves one document. The
 * first error is kept: it turns later add_sheet calls into no-ops, and finish returns it instead
 * of a project.
 */
#include "project/setup_doc/import.h"

#include <algorithm>

#include <fmt/format.h>

#include "logger/logger.h"
#include "project/records/text_bounds.h"
#include "project/setup_doc/layout.h"
#include "project/setup_doc/segments.h"
#include "project/setup_doc/sheets/sheet_text.h"
#include "util/base64.h"
#include "util/text.h"
#include "util/time_text.h"
#include "util/utf8.h"
#include "platform/files/utf8_path.h"

namespace tolvane::setup_doc {

namespace {

constexpr const char* kTarget = "tolvane_setup::project::setup_doc::import";

// Cells beyond the grid read as empty, so short or missing rows need no checks in the callers. The
// reference points into `rows` (or at a static empty string) and must not be used once that row is
// moved out.
const std::string& cell(const SheetRowTexts& rows, std::size_t r, std::size_t c) {
    static const std::string kEmpty;
    if (r >= rows.size() || c >= rows[r].size()) return kEmpty;
    return rows[r][c];
}

bool is_block_row(const std::vector<std::string>& row) {
    return !row.empty() && std::string_view(row[0]).starts_with(kBlockMarker);
}

const char* kind_label(SheetKind kind) {
    switch (kind) {
        case SheetKind::Mapping:
            return "mapping";
        case SheetKind::Task:
            return "task";
        case SheetKind::Ignored:
            break;
    }
    return "ignored";
}

// The row count is taken before `rows` is moved away. Rows start visible and are their own source:
// three rows get the indices 0, 1, 2. A block with headers but no rows still gives an object, with
// both data flags false.
BusinessObjectCsv business_object(std::string bo_code, std::vector<std::string> headers, CsvRows rows) {
    BusinessObjectCsv bo;
    bo.bo_code = std::move(bo_code);
    const std::size_t n = rows.size();
    bo.csv_headers = std::move(headers);
    bo.csv_rows = std::move(rows);
    bo.row_visible = std::vector<bool>(n, true);
    std::vector<std::uint64_t> indices(n);
    for (std::size_t i = 0; i < n; ++i) indices[i] = i;
    bo.row_source_indices = std::move(indices);
    bo.has_transcoded_data = n > 0;
    bo.has_csv_data = n > 0;
    return bo;
}

}  // namespace

// Case and surrounding blanks count: "taskcode" or " Find" is ignored. Only "Mapping set:" may
// have more text after it.
SheetKind sheet_kind(std::string_view first_cell) {
    if (first_cell == "Find" || first_cell.starts_with("Mapping set:")) return SheetKind::Mapping;
    if (first_cell == "TaskCode") return SheetKind::Task;
    return SheetKind::Ignored;
}

void SetupDocReader::add_sheet(const std::string& name, SheetRowTexts rows, std::uint32_t first_row,
                               std::uint32_t first_column) {
    if (m_error) return;
    if ((m_error = invalid_sheet_name(name))) return;
    if (rows.empty() || name == kIndexSheet) return;
    const std::string& first = cell(rows, 0, 0);
    const SheetKind kind = sheet_kind(first);
    // By its first cell, "Project", a written _Meta sheet would count as ignored, so the names are
    // tested as well. Sheets that are not read may hold bad text without failing the import.
    const bool read = name == kMetaSheet || name == kManifestSheet || kind != SheetKind::Ignored;
    if (read && (m_error = invalid_cell_text(name, rows, first_row, first_column))) return;
    // The names must be handled before the kind: _Manifest also starts with "TaskCode" and would
    // otherwise be parsed as a task.
    if (name == kMetaSheet) return read_meta(rows);
    if (name == kManifestSheet) return read_manifest(rows);
    LOG_INFO(kTarget, "SetupDoc import: sheet '{}' first-cell='{}' rows={} \xe2\x86\x92 {}", name,
             utf8::decode_lossy(first), rows.size(), kind_label(kind));
    if (kind == SheetKind::Mapping) read_mapping(name, rows);
    if (kind == SheetKind::Task) read_task(name, rows);
}

void SetupDocReader::read_meta(const SheetRowTexts& rows) {
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const std::string& key = cell(rows, r, 0);
        // A repeated key keeps its last value. A key with an empty value is stored too, so a blank
        // "Project" row gives an empty name, not the fallback.
        if (!key.empty()) m_meta[key] = cell(rows, r, 1);
    }
}

void SetupDocReader::read_manifest(const SheetRowTexts& rows) {
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const std::string& code = cell(rows, r, 0);
        if (code.empty()) continue;
        std::string joined;
        // Puts back together the base64 text that write_manifest_sheet cuts over columns 1, 2, 3
        // and on; column order matters.
        for (std::size_t c = 1; c < rows[r].size(); ++c) joined += rows[r][c];
        const std::string_view encoded = text::trim(joined);
        if (encoded.empty()) continue;
        auto decoded = base64::decode_bytes(encoded);
        // A manifest that does not decode is left out without an error, and the task's rows still
        // come in.
        if (!decoded) continue;
        m_manifests[code] = std::move(decoded).value();
    }
}

void SetupDocReader::read_mapping(const std::string& name, const SheetRowTexts& rows) {
    MappingSet set;
    set.id = static_cast<std::uint32_t>(m_sets.size() + 1);
    set.name = name;
    // Stopped at the first sheet that passes the bounds, and before a sheet of too many rules
    // is built.
    auto refused = m_rule_intake.refuse_count(count_mapping_sheet_rules(rows));
    if (!refused) {
        // Rule ids run on from sheet to sheet: if the first set takes 1 to 5, the next starts at
        // 6, so two sets never share an id.
        set.rules = read_mapping_sheet_rules(rows, [this] { return m_next_rule_id++; });
        refused = m_rule_intake.add(name, set.rules);
    }
    if (refused) {
        m_error = fmt::format("Sheet '{}': {}", name, refused->english());
        return;
    }
    m_sets.push_back(std::move(set));
}

void SetupDocReader::read_task(const std::string& name, SheetRowTexts& rows) {
    const std::string& code = cell(rows, 0, 1);
    if (code.empty()) return;
    TaskState task;
    task.task_code = code;
    task.task_name = cell(rows, 1, 1);
    if (!cell(rows, 2, 1).empty()) task.functional_area_code = cell(rows, 2, 1);

    // The scan starts just below the three head values. The "Replayable" row and the blank row
    // after it carry no marker and are stepped over.
    std::size_t r = 3;
    while (r < rows.size()) {
        if (!is_block_row(rows[r])) {
            ++r;
            continue;
        }
        std::string bo_code(text::trim(std::string_view(rows[r][0]).substr(kBlockMarker.size())));
        std::vector<std::string> headers;
        ++r;
        if (r < rows.size()) {
            headers = rows[r];
            while (!headers.empty() && text::trim(headers.back()).empty()) headers.pop_back();
            ++r;
        }
        const std::vector<ColumnGroup> groups = segment_column_groups(headers);
        std::vector<std::string> names;
        names.reserve(groups.size());
        for (const ColumnGroup& g : groups) names.push_back(g.name);
        const bool joins = std::any_of(groups.begin(), groups.end(), [](const ColumnGroup& g) { return g.width > 1; });
        // Each row goes into the table as it is read, and its cells are freed.
        CsvRows joined;
        for (; r < rows.size() && !is_block_row(rows[r]); ++r) {
            TextRow values = std::move(rows[r]);
            // Trailing blank headers are gone by now, so this pads short rows and cuts cells past
            // the last header: with three headers, a row of five cells loses two. Without headers
            // the row becomes empty, the next test skips it, and values[0] is not reached.
            values.resize(headers.size());
            if (std::all_of(values.begin(), values.end(), [](const std::string& v) { return v.empty(); })) continue;
            // Undone before the regrouping, the reverse of write_task_sheet, which splits a row
            // first and then escapes its first cell.
            values[0] = unescape_first_data_cell(std::move(values[0]));
            if (joins) values = std::move(regroup_segment_rows({std::move(values)}, groups).front());
            joined.push_back(values);
        }
        LOG_INFO(kTarget, "SetupDoc import {}: BO '{}' read with {} header(s), {} data row(s)", task.task_code, bo_code,
                 names.size(), joined.size());
        task.business_objects.push_back(business_object(std::move(bo_code), std::move(names), std::move(joined)));
    }
    // Left before the code is registered, so a sheet without blocks cannot clash with a real sheet
    // of the same task.
    if (task.business_objects.empty()) return;
    // Both tasks would read and write one task folder, each ending up with the other's rows.
    if (const auto [it, fresh] = m_task_sheets.emplace(task.task_code, name); !fresh) {
        m_error = fmt::format("The setup document holds task {} twice: sheets '{}' and '{}'", task.task_code,
                              it->second, name);
        return;
    }

    task.load_status = LoadStatus::loaded();
    task.import_status = ImportStatus::exported();
    task.has_transcoded_data = true;
    task.has_csv_data = true;
    task.is_setup_doc = true;
    // The rows already carry what the mapping sets changed. The task starts with an empty list,
    // while finish still puts the sets into the project.
    task.enabled_mapping_set_ids = std::vector<std::uint32_t>{};
    task.sequence = 0;
    m_tasks.push_back(std::move(task));
}

Result<SetupDocImport> SetupDocReader::finish(const std::string& fallback_name) && {
    if (m_error) return unexpected(*m_error);
    if (m_tasks.empty()) return unexpected(std::string("No task sheets found in the setup document"));
    SetupDocImport out;
    Project& project = out.project;
    const auto name = m_meta.find("Project");
    project.name = name != m_meta.end() ? name->second : fallback_name;
    project.updated_at = time_text::utc_now();
    const auto created = m_meta.find("Created");
    project.created_at = created != m_meta.end() ? created->second : project.updated_at;
    std::stable_sort(m_tasks.begin(), m_tasks.end(),
                     [](const TaskState& a, const TaskState& b) { return a.task_code < b.task_code; });
    // Must come before the move below, which empties m_tasks.
    for (const TaskState& task : m_tasks) project.setup_doc_tasks.insert(task.task_code);
    project.task_states = std::move(m_tasks);
    project.tasks_revision.bump();
    project.mapping_sets = std::move(m_sets);
    project.is_setup_doc = true;
    if (auto refused = file_project_text_refusal(project)) return unexpected(refused->english());
    out.manifests = std::move(m_manifests);
    return out;
}

Result<SetupDocImport> import_setup_doc(const std::filesystem::path& path, const xlsx::XlsxLimits& limits) {
    std::string error;
    auto reader = xlsx::XlsxReader::open_file(path, error, limits);
    if (!reader) return unexpected(fmt::format("Failed to open Excel: {}", error));
    SetupDocReader doc;
    const std::vector<std::string> names = reader->sheet_names();
    for (std::size_t i = 0; i < names.size(); ++i) {
        SheetOrigin origin;
        auto rows = read_sheet_row_texts(*reader, i, error, &origin);
        if (!rows) return unexpected(fmt::format("Sheet '{}': {}", names[i], error));
        doc.add_sheet(names[i], std::move(*rows), origin.row, origin.column);
    }
    const std::string stem = platform::path_to_utf8(path.stem());
    // The file name serves only when _Meta has no "Project" row; a stem that is not valid UTF-8
    // gives way to a fixed name.
    return std::move(doc).finish(!stem.empty() && utf8::is_valid(stem) ? stem : std::string("Setup project"));
}

}  // namespace tolvane::setup_doc
