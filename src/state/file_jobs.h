#pragma once
// The file work of the editor, the task list and the Mappings view that runs as jobs: the
// mapping workbook written or read, the Target files, the grid's viewing copy and the import
// result read from a task folder. Each kind runs once at a time; a record is set while its job
// runs and is cleared by the frame that collects the outcome.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "project/records/records.h"
#include "project/records/text_bounds.h"
#include "state/workspace.h"
#include "tasks/runtime/job_slot.h"

namespace tolvane {

// "Export Excel" of the Mappings view: the number of sets written.
struct MappingExportJob {
    tasks::SharedJobSlot<std::size_t> slot;
};

// "Import Excel": the sets read, their ids numbered from 0 (the frame numbers them from the
// counters when it adds them).
// A file that a bound refused comes back as its refusal, which the window words from its
// catalogue; any other failure as the slot's error text.
struct MappingImportRead {
    std::vector<MappingSet> sets;
    std::optional<FileTextRefusal> refusal;
};
struct MappingImportJob {
    tasks::SharedJobSlot<MappingImportRead> slot;
    std::uint32_t project_id = 0;
};

// "Target": the "_import" folder written.
struct TargetFilesJob {
    tasks::SharedJobSlot<std::filesystem::path> slot;
    std::uint32_t project_id = 0;
    std::string task_code;
};

// The grid's viewing copy, then opened in the spreadsheet program or with the default program.
enum class GridExportOpen : std::uint8_t { Spreadsheet, DefaultProgram };
struct GridExportJob {
    tasks::SharedJobSlot<std::filesystem::path> slot;
    GridExportOpen open = GridExportOpen::Spreadsheet;
};

// A task's import result read from its folder: the dialog's content, or none without a log.
struct ImportStatusJob {
    tasks::SharedJobSlot<std::optional<ImportLogDialog>> slot;
    std::uint32_t project_id = 0;
    std::string task_code;
};

struct FileJobs {
    std::optional<MappingExportJob> mapping_export;
    std::optional<MappingImportJob> mapping_import;
    std::optional<TargetFilesJob> target_files;
    std::optional<GridExportJob> grid_export;
    std::optional<ImportStatusJob> import_status;
};

}  // namespace tolvane
