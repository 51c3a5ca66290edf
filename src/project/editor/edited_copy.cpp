#include "project/editor/edited_copy.h"

#include "project/records/mapping_sets.h"
#include "project/records/row_state.h"
#include "project/storage/storage.h"
#include "project/storage/storage_paths.h"
#include "project/transco/csv_dialect.h"

namespace tolvane::editor {

EditedCopySnapshot snapshot_for_edited_copy(const TaskState& task, CsvRawRows raw_rows,
                                            const std::optional<std::string>& folder) {
    EditedCopySnapshot s;
    s.task_code = task.task_code;
    s.headers = task_column_headers(task);
    if (task.csv_rows) s.rows = *task.csv_rows;
    s.row_visible = task.row_visible;
    s.row_source_indices = task.row_source_indices;
    s.raw_rows = raw_rows;
    if (folder) s.folder = std::filesystem::path(*folder);
    return s;
}

EditedCopySnapshot snapshot_for_edited_copy(const TaskState& task, const BusinessObjectCsv& bo, CsvRawRows raw_rows,
                                            const std::optional<std::string>& folder) {
    TaskState table;
    table.task_code = task.task_code;
    table.csv_headers = bo.csv_headers;
    table.csv_rows = bo.csv_rows;
    table.row_visible = bo.row_visible;
    table.row_source_indices = bo.row_source_indices;
    EditedCopySnapshot s = snapshot_for_edited_copy(table, raw_rows, folder);
    s.bo_code = bo.bo_code;
    return s;
}

std::optional<Result<ByteString>> csv_raw_bytes(const std::vector<std::string>& headers, const CsvRows& rows,
                                                const std::optional<std::vector<bool>>& row_visible,
                                                CsvRawRows raw_rows) {
    if (raw_rows == CsvRawRows::All) return rows_to_csv_bytes(headers, rows);
    CsvRows ticked;
    ticked.share_storage(rows);
    for (std::size_t w = 0; w < rows.size(); ++w)
        if (row_is_visible(row_visible, w)) ticked.push_view(rows[w]);
    if (ticked.empty()) {
        if (raw_rows == CsvRawRows::TickedElseUnchanged) return std::nullopt;
        return rows_to_csv_bytes(headers, rows);
    }
    return rows_to_csv_bytes(headers, ticked);
}

EditedCopyOutcome build_edited_copy(const EditedCopySnapshot& s) {
    EditedCopyOutcome out;
    auto raw = csv_raw_bytes(s.headers, s.rows, s.row_visible, s.raw_rows);
    if (raw) {
        if (*raw) {
            out.csv_raw = std::move(**raw);
        } else {
            out.error = raw->error();
        }
    }
    if (!s.folder) return out;
    // The file holds every working row, ticked or not; the side file says which are ticked.
    const bool same_bytes = s.raw_rows == CsvRawRows::All && out.csv_raw;
    std::optional<Result<ByteString>> all_rows;
    if (!same_bytes) all_rows = rows_to_csv_bytes(s.headers, s.rows);
    const ByteString* bytes = same_bytes ? &*out.csv_raw : (*all_rows ? &**all_rows : nullptr);
    if (bytes == nullptr) {
        if (out.error.empty()) out.error = all_rows->error();
        return out;
    }
    const std::size_t n = s.rows.size();
    std::vector<bool> visible(n);
    for (std::size_t w = 0; w < n; ++w) visible[w] = row_is_visible(s.row_visible, w);
    const std::vector<std::uint64_t> sources = resolved_row_source_indices(s.row_source_indices, n);
    if (auto r = unsafe_component_reason("task code", s.task_code); !r.empty()) {
        out.error = std::move(r);
        return out;
    }
    const std::filesystem::path dir = s.bo_code ? task_dir_path(*s.folder, s.task_code) : *s.folder;
    const std::string& stem = s.bo_code ? *s.bo_code : s.task_code;
    std::unique_lock<std::mutex> held;
    if (s.folder_writes) held = std::unique_lock(*s.folder_writes);
    auto written = write_edited_pair(dir, stem, *bytes, visible, sources, s.hook);
    if (!written) out.error = written.error();
    return out;
}

}  // namespace tolvane::editor
