#pragma once
// The grid's persistence of a changed working table: the table's edited copy written with every
// working row and its side file (tick list and row map) as one pair, so that a reload brings back every row, ticked or
// not, against its own source row. The table is a business object's (its pair in the task folder, which reload and
// upload read) or, for a task without business objects, the task's own (in the project folder). Built from a snapshot
// so that it runs off the UI thread.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "project/records/records.h"
#include "project/storage/edited_pair.h"
#include "util/result.h"

namespace tolvane::editor {

struct EditedCopySnapshot {
    std::string task_code;
    std::vector<std::string> headers;
    CsvRows rows;
    std::optional<RowTicks> row_visible;
    std::optional<RowSources> row_source_indices;
    // The project's folder; none writes no file.
    std::optional<std::filesystem::path> folder;
    // The business object whose table this is; none: the task's own table.
    std::optional<std::string> bo_code;
    // Held while the files are replaced (App::jobs.task_folder_writes); none: no lock.
    std::shared_ptr<std::mutex> folder_writes;
    PairStepHook hook;  // tests only
};

struct EditedCopyOutcome {
    // The first failure, in English, naming the file; empty when everything worked.
    std::string error;
    // Written, but a folder could not be flushed to disk after it: why, naming the folder.
    std::string not_flushed;
};

// Takes the task's table fields (sharing the rows' storage and the pieces of the row lists, not
// copying cells or entries).
EditedCopySnapshot snapshot_for_edited_copy(const TaskState& task, const std::optional<std::string>& folder);
// Takes a business object's table fields, for a write that comes after the editor moved on.
EditedCopySnapshot snapshot_for_edited_copy(const TaskState& task, const BusinessObjectCsv& bo,
                                            const std::optional<std::string>& folder);

// With a folder, replaces the table's pair (see project/storage/edited_pair.h):
// <folder>/<task>.edited.csv and .editmeta.json, or <folder>/<task>/<bo>.edited.csv and
// .editmeta.json for a business object. Files whose content is unchanged are not rewritten.
// The rows are written once, as the copy's bytes; nothing of them stays in memory afterwards.
EditedCopyOutcome build_edited_copy(const EditedCopySnapshot& snapshot);

}  // namespace tolvane::editor
