#pragma once
// The task upload job: completes the upload files with the destination's own copy of the task,
// posts the upload ZIP as a task CSV import and hands the import's ProcessId to the watch. It
// gets copies and shared records only, never App.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "http/client.h"
#include "project/records/records.h"
#include "project/transco/upload_builder.h"
#include "settings/connection_credentials.h"
#include "tasks/import_watch.h"
#include "tasks/runtime/job_slot.h"
#include "tasks/oracle_api/oracle_api_common.h"
#include "tasks/runtime/step_hook.h"

namespace tolvane::tasks {

inline constexpr std::string_view kUploadLogTarget = "tolvane_setup::tasks::orchestrator";

// One running upload or resumed watch, from its start until the frame collects its outcome. The
// name says import: Oracle imports what we upload.
struct ImportJob {
    std::string task_code;
    SharedImportSlot slot;
    std::uint32_t project_id = 0;
    SharedProcessIdCell process_id;
    // Launch generation under upload_generation_key: a later upload of the same task supersedes
    // this one, whose outcome then no longer changes the task or its files.
    Generations::Ticket ticket = 0;
    // Points a test may stop the frame at around the save of the ProcessId:
    // "upload.before_pid_save", "upload.after_pid_save". Production passes none.
    StepHook hook;
};

// The Generations key of the uploads of one task.
std::string upload_generation_key(std::uint32_t project_id, std::string_view task_code);

// A task with business objects: the files to upload and the folder whose "_import" copy the job
// rewrites once the files are complete (none: no copy).
struct PackageUpload {
    UploadPackage package;
    std::string export_folder;
};

// A task without business objects: the finished single-entry ZIP.
struct SingleTableUpload {
    ByteString zip;
};

using UploadContent = std::variant<PackageUpload, SingleTableUpload>;

struct ImportJobInput {
    http::Client client;
    ConnectionCredentials credentials;  // the destination's
    std::string task_code;
    UploadContent content;
    std::optional<std::string> api_language;  // only the pre-export sends it
    std::optional<std::string> functional_area_code;
    SharedImportSlot slot;
    SharedProcessIdCell process_id;
    // Time-outs, the sleeper of every wait (pre-export polls, watch) and the job's stop token.
    oracle::CallOptions options;
    // Guards the "_import" rewrite: skipped once a newer upload of the task has started.
    SharedGenerations generations;
    Generations::Ticket ticket = 0;
    std::string generation_key;
    // Held while the job writes into the task folder, which a data load may be replacing.
    std::shared_ptr<std::mutex> folder_writes;
    // When set, the POST goes out only once the frame has saved that it is being sent
    // (ProcessIdCell::record_send); a job run without a frame sets it false.
    bool record_send = true;
    // Points a test may stop the job at: "upload.before_record", "upload.before_post",
    // "upload.after_post". Production passes none.
    StepHook hook;
};

// Replaces every file that holds no data row (or does not read as CSV) by the destination's file
// of the same business-object code (exact case), when there is one. No file is added or removed.
void fill_from_destination_export(std::vector<UploadCsvFile>& files,
                                  const std::unordered_map<std::string, ByteString>& destination_files_by_bo);

// The whole upload: pre-export (package form only), completion, ZIP, the recording of the send,
// POST, then watch_import, which fills the slot. An early failure fills the slot with its error
// text; a POST whose answer was lost also marks the cell (mark_answer_lost). The POST is sent at
// most once.
void task_import_job(ImportJobInput input);

}  // namespace tolvane::tasks
