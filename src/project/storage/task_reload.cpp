#include "project/storage/task_reload.h"

#include "util/time_text.h"

#include "project/transco/csv_dialect.h"
#include "project/records/project_ops.h"
#include "project/records/row_state.h"
#include "project/storage/edited_pair.h"
#include "project/storage/storage.h"
#include "project/storage/storage_paths.h"
#include "project/transco/transcoding.h"
#include "platform/files/utf8_path.h"

#include <fmt/format.h>

#include <new>

namespace tolvane {
namespace fs = std::filesystem;

namespace {

std::string out_of_memory(std::string_view what) { return fmt::format("Not enough memory to read {}", what); }

// The working rows of the business object's edited copy, read in pieces: each row that reads as
// its source row (by `sources`, else its own index) takes the source row's cells, the others are
// copied into storage of their own. So the edited copy's text is never resident whole and every
// unedited cell is held once. None when there is no edited copy.
std::optional<CsvRows> read_shared_working_rows(const fs::path& folder, std::string_view task_code,
                                                std::string_view bo_code, const CsvRows& source,
                                                const std::vector<std::uint64_t>* sources) {
    CsvRows working;
    working.share_storage(source);
    const bool read = read_bo_edited_csv_pieces(folder, task_code, bo_code, [&](const CsvRows& piece) {
        for (const RowView& row : piece) {
            const std::size_t w = working.size();
            const std::uint64_t s = sources == nullptr ? w : w < sources->size() ? (*sources)[w] : kNoSourceRow;
            if (s < source.size() && source[s] == row) {
                working.push_view(source[s]);
            } else {
                working.push_back(row);
            }
        }
    });
    if (!read) return std::nullopt;
    return working;
}

}  // namespace

std::optional<std::vector<BusinessObjectCsv>> read_task_business_objects(const fs::path& folder,
                                                                         std::string_view task_code,
                                                                         const MappingSetSelection& selection,
                                                                         const BoFileProgress& progress) {
    std::vector<BoCsvFile> files = read_task_bo_tables(folder, task_code, progress);
    if (files.empty()) return std::nullopt;

    std::vector<BusinessObjectCsv> objects;
    objects.reserve(files.size());
    for (BoCsvFile& file : files) {
        BusinessObjectCsv bo;
        bo.bo_code = file.bo_code;
        bo.has_csv_data = !file.csv_rows.empty();
        // The lists of the pair that fits the copy on disk; a code that is no safe file name has
        // no edited copy.
        auto meta = read_edited_pair_lists(task_dir_path(folder, task_code), file.bo_code);
        auto edited = read_shared_working_rows(folder, task_code, file.bo_code, file.csv_rows,
                                               meta ? &meta->row_source_indices : nullptr);
        // Unedited, the working rows are the source rows: both lists view the same cells.
        CsvRows working = edited ? std::move(*edited) : file.csv_rows;
        const std::size_t n = working.size();
        if (meta && meta->row_visible.size() == n && meta->row_source_indices.size() == n) {
            bo.row_visible = std::move(meta->row_visible);
            bo.row_source_indices = std::move(meta->row_source_indices);
        } else {
            bo.row_visible = std::vector<bool>(n, true);
            bo.row_source_indices = identity_row_source_indices(n);
        }
        bo.csv_headers = std::move(file.csv_headers);
        bo.csv_rows_raw = std::move(file.csv_rows);
        bo.csv_rows = std::move(working);
        bo.enabled_mapping_set_ids = business_object_mapping_set_ids(selection, bo.bo_code);
        refresh_bo_transcoding_flag(bo, mapping_sets_for_business_object(selection, bo.bo_code));
        objects.push_back(std::move(bo));
    }
    return objects;
}

void take_task_business_objects(TaskState& task, std::vector<BusinessObjectCsv> objects) {
    task.business_objects = std::move(objects);

    bool any_data = false;
    bool any_mapped = false;
    for (const auto& bo : task.business_objects) {
        any_data = any_data || bo.has_csv_data;
        any_mapped = any_mapped || bo.has_transcoded_data;
    }
    task.has_csv_data = any_data;
    task.has_transcoded_data = any_mapped;
    task.load_status = LoadStatus::loaded();

    if (task.is_setup_doc) {
        bool rows = false;
        for (const auto& bo : task.business_objects) rows = rows || (bo.csv_rows && !bo.csv_rows->empty());
        task.has_csv_data = rows;
        task.has_transcoded_data = rows;
    }
}

namespace {

void reload_task(TaskState& task, const fs::path& folder, const MappingSetSelection& selection) {
    auto objects = read_task_business_objects(folder, task.task_code, selection);
    if (objects) take_task_business_objects(task, std::move(*objects));
}

}  // namespace

Status reload_task_from_disk(TaskState& task, const fs::path& folder, const MappingSetSelection& selection) {
    // reload_task changes the task only once every file is read, by moves that cannot fail.
    try {
        reload_task(task, folder, selection);
    } catch (const std::bad_alloc&) {
        return unexpected(out_of_memory(fmt::format("the files of task {}", task.task_code)));
    }
    return ok();
}

Status reload_project_csvs(Project& project) {
    if (!project.export_folder) return ok();
    const fs::path folder = platform::path_from_utf8(*project.export_folder);
    try {
        const std::string stamp = time_text::utc_now();
        for (TaskState& task : project.task_states) {
            auto read = read_csv_file(folder, task.task_code);
            if (!read) continue;
            EditedPair edited = read_edited_pair(folder, task.task_code);
            // Everything that allocates comes before the task is touched.
            const bool has_copy = edited.rows.has_value();
            CsvRows working = has_copy ? std::move(*edited.rows) : read->table.csv_rows;
            auto sources = identity_row_source_indices(working.size());
            // The grid's side file brings back the ticks and the row map of every working row;
            // a copy without one (or one that does not fit it) reads as all ticked, row by row.
            std::optional<std::vector<bool>> visible;
            if (has_copy) {
                auto& meta = edited.meta;
                if (meta && meta->row_visible.size() == working.size() &&
                    meta->row_source_indices.size() == working.size()) {
                    visible = std::move(meta->row_visible);
                    sources = std::move(meta->row_source_indices);
                }
            }
            std::string export_date = stamp;
            task.has_csv_data = !read->table.csv_rows.empty();
            task.csv_headers = std::move(read->table.csv_headers);
            task.csv_rows = std::move(working);
            task.row_source_indices = std::move(sources);
            if (visible) task.row_visible = std::move(visible);
            task.csv_rows_raw = std::move(read->table.csv_rows);
            task.csv_raw = std::move(read->bytes);
            task.import_status = ImportStatus::exported();
            task.has_transcoded_data = false;
            task.export_date = std::move(export_date);
        }
        refresh_transcoding_flags(project);
    } catch (const std::bad_alloc&) {
        return unexpected(out_of_memory(fmt::format("the task files of project {}", project.name)));
    }
    return ok();
}

Status save_task_edits(std::vector<Project>& projects, std::uint32_t project_id, std::string_view task_code,
                       std::string_view bo_code) {
    Project* project = nullptr;
    for (auto& p : projects) {
        if (p.id == project_id) {
            project = &p;
            break;
        }
    }
    if (project == nullptr) return ok();
    const std::optional<std::string> folder = project->export_folder;
    TaskState* task = nullptr;
    for (auto& t : project->task_states) {
        if (t.task_code == task_code) {
            task = &t;
            break;
        }
    }
    if (task == nullptr) return ok();

    std::vector<std::string> headers;
    if (task->csv_headers && !task->csv_headers->empty()) {
        headers = *task->csv_headers;
    } else {
        const std::size_t cells = task->csv_rows && !task->csv_rows->empty() ? task->csv_rows->front().size() : 0;
        headers = default_column_names(0, cells);
    }

    std::optional<ByteString> csv_bytes;
    std::vector<bool> visible;
    std::vector<std::uint64_t> sources;
    std::optional<std::string> build_error;
    if (task->csv_rows) {
        auto built = rows_to_csv_bytes(headers, *task->csv_rows);
        if (built) {
            csv_bytes = std::move(*built);
        } else {
            build_error = built.error();
        }
        const std::size_t n = task->csv_rows->size();
        visible.reserve(n);
        sources.reserve(n);
        // A side file shorter than the rows would be ignored on reload, bringing soft-deleted
        // rows back; rows past the end of a list are ticked and their own source.
        for (std::size_t w = 0; w < n; ++w) {
            visible.push_back(row_is_visible(task->row_visible, w));
            sources.push_back(task->row_source_indices && w < task->row_source_indices->size()
                                  ? (*task->row_source_indices)[w]
                                  : static_cast<std::uint64_t>(w));
        }
    }

    for (auto& bo : task->business_objects) {
        if (bo.bo_code != bo_code) continue;
        copy_table_to_business_object(bo, *task);
        break;
    }

    if (!folder || !task->csv_rows) return ok();
    if (build_error) return unexpected(*build_error);
    if (auto r = unsafe_component_reason("task code", task_code); !r.empty()) return unexpected(std::move(r));
    if (auto r = unsafe_component_reason("business object code", bo_code); !r.empty()) return unexpected(std::move(r));
    auto written = write_edited_pair(task_dir_path(platform::path_from_utf8(*folder), task_code), bo_code, *csv_bytes,
                                     visible, sources);
    if (!written) return unexpected(std::move(written).error());
    return ok();
}

namespace {

bool file_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// The two lists, one entry per row, as a side file holds them.
std::pair<std::vector<bool>, std::vector<std::uint64_t>> complete_lists(const std::optional<RowTicks>& visible,
                                                                        const std::optional<RowSources>& sources) {
    const std::size_t n = visible ? visible->size() : sources ? sources->size() : 0;
    return {visible ? visible->to_vector() : std::vector<bool>(n, true),
            sources ? sources->to_vector() : identity_row_source_indices(n)};
}

}  // namespace

CarriedRowLists carry_row_lists_into_side_files(const Project& project) {
    CarriedRowLists out;
    if (!project.export_folder) return out;
    const fs::path folder = platform::path_from_utf8(*project.export_folder);
    const auto note = [&](const Status& written) {
        if (written) {
            ++out.written;
        } else {
            out.errors.push_back(written.error());
        }
    };
    for (const TaskState& task : project.task_states) {
        if (!is_safe_path_component(task.task_code)) continue;
        if (task.business_objects.empty()) {
            // Without a copy the lists stay where they are: the settings keep a table task's.
            if (!task.row_visible && !task.row_source_indices) continue;
            const std::string code = task.task_code;
            if (!file_exists(folder / platform::path_from_utf8(code + ".edited.csv")) ||
                file_exists(folder / platform::path_from_utf8(code + ".editmeta.json")))
                continue;
            const auto [visible, sources] = complete_lists(task.row_visible, task.row_source_indices);
            note(write_task_edit_meta(folder, code, visible, sources));
            continue;
        }
        const fs::path dir = task_dir_path(folder, task.task_code);
        for (const BusinessObjectCsv& bo : task.business_objects) {
            if (!bo.row_visible && !bo.row_source_indices) continue;
            if (!is_safe_path_component(bo.bo_code)) continue;
            if (file_exists(dir / platform::path_from_utf8(bo.bo_code + ".editmeta.json"))) continue;
            if (!file_exists(dir / platform::path_from_utf8(bo.bo_code + ".edited.csv")) &&
                !file_exists(dir / platform::path_from_utf8(bo.bo_code + ".csv")))
                continue;
            const auto [visible, sources] = complete_lists(bo.row_visible, bo.row_source_indices);
            note(write_edit_meta(folder, task.task_code, bo.bo_code, visible, sources));
        }
    }
    return out;
}

bool task_csvs_need_transcoding(const fs::path& folder, std::string_view task_code,
                                const MappingSetSelection& selection) {
    // Read in pieces, and not at all where no rule could match: this runs right after a load,
    // beside the tables just read.
    std::vector<MappingSet> sets;  // those of the file being read
    bool found = false;
    scan_task_bo_csv_pieces(
        folder, task_code,
        [&](std::string_view bo_code) {
            sets = mapping_sets_for_business_object(selection, bo_code);
            return has_active_rules(sets);
        },
        [&](std::string_view, const std::vector<std::string>& headers, const CsvRows& piece) {
            found = rules_match_any_cell(piece, headers, sets);
            return !found;
        });
    return found;
}

}  // namespace tolvane
