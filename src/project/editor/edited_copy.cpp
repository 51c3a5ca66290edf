/*
 * Captures a task's or a business object's table in a snapshot and later writes that snapshot out
 * as an edited pair. Both snapshot_for_edited_copy overloads go through one template, and
 * build_edited_copy takes its input from the snapshot alone, so the two stages can run at
 * different times. The snapshot functions leave folder_writes and hook unset, so a caller that
 * wants the lock puts it in before the build.
 */
#include "project/editor/edited_copy.h"

#include "project/records/mapping_sets.h"
#include "project/records/row_state.h"
#include "project/storage/storage.h"
#include "project/storage/storage_paths.h"
#include "project/transco/csv_dialect.h"
#include "project/transco/upload_builder.h"
#include "platform/files/utf8_path.h"

namespace tolvane::editor {

namespace {

// The table fields of a task or a business object (they share the names), rows shared.
template <class Table>
EditedCopySnapshot snapshot_of(const std::string& task_code, std::vector<std::string> headers, const Table& table,
                               const std::optional<std::string>& folder) {
    EditedCopySnapshot s;
    s.task_code = task_code;
    s.headers = std::move(headers);
    if (table.csv_rows) s.rows = *table.csv_rows;
    s.row_visible = table.row_visible;
    s.row_source_indices = table.row_source_indices;
    if (folder) s.folder = platform::path_from_utf8(*folder);
    return s;
}

}  // namespace

EditedCopySnapshot snapshot_for_edited_copy(const TaskState& task, const std::optional<std::string>& folder) {
    return snapshot_of(task.task_code, task_column_headers(task), task, folder);
}

EditedCopySnapshot snapshot_for_edited_copy(const TaskState& task, const BusinessObjectCsv& bo,
                                            const std::optional<std::string>& folder) {
    EditedCopySnapshot s = snapshot_of(task.task_code, business_object_headers(bo), bo, folder);
    s.bo_code = bo.bo_code;
    return s;
}

EditedCopyOutcome build_edited_copy(const EditedCopySnapshot& s) {
    EditedCopyOutcome out;
    if (!s.folder) return out;
    // The task code becomes part of a path, as directory or as file stem, so it is checked before
    // a path is built from it.
    if (auto r = unsafe_component_reason("task code", s.task_code); !r.empty()) {
        out.error = std::move(r);
        return out;
    }
    const std::size_t n = s.rows.size();
    // The flags get exactly one entry per row, even when the snapshot carries no tick list.
    std::vector<bool> visible(n);
    for (std::size_t w = 0; w < n; ++w) visible[w] = row_is_visible(s.row_visible, w);
    const std::vector<std::uint64_t> sources = resolved_row_source_indices(s.row_source_indices, n);
    const std::filesystem::path dir = s.bo_code ? task_dir_path(*s.folder, s.task_code) : *s.folder;
    const std::string& stem = s.bo_code ? *s.bo_code : s.task_code;
    // Declared outside the condition so that a lock taken here lasts until the function returns,
    // past the write; without a mutex it stays empty.
    std::unique_lock<std::mutex> held;
    if (s.folder_writes) held = std::unique_lock(*s.folder_writes);
    // The file holds every working row, ticked or not; the side file says which are ticked.
    const auto pieces = [&](const std::function<bool(std::string_view)>& sink) {
        return rows_to_csv_pieces(s.headers, s.rows, sink);
    };
    auto written = write_edited_pair(dir, stem, pieces, visible, sources, s.hook);
    if (!written) {
        out.error = written.error();
    } else {
        // Kept apart from error, because the pair itself was written.
        out.not_flushed = std::move(written->not_flushed);
    }
    return out;
}

}  // namespace tolvane::editor
