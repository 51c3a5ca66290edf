#include "tasks/orchestrator/upload.h"

#include <fmt/format.h>

#include "logger/logger.h"
#include "project/storage/storage.h"
#include "platform/files/utf8_path.h"
#include "project/storage/zip/zip_upload.h"
#include "project/transco/csv_dialect.h"
#include "tasks/oracle_api/oracle_export.h"
#include "tasks/oracle_api/oracle_import.h"

namespace tolvane::tasks {

std::string upload_generation_key(std::uint32_t project_id, std::string_view task_code) {
    return fmt::format("upload/{}/{}", project_id, task_code);
}

void fill_from_destination_export(std::vector<UploadCsvFile>& files,
                                  const std::unordered_map<std::string, ByteString>& destination_files_by_bo) {
    for (UploadCsvFile& file : files) {
        std::optional<CsvTable> table = parse_csv_bytes(std::span<const std::uint8_t>(file.csv_bytes));
        if (table && !table->csv_rows.empty()) continue;
        auto it = destination_files_by_bo.find(file.bo_code);
        if (it != destination_files_by_bo.end()) file.csv_bytes = it->second;
    }
}

namespace {

// Runs the pre-export and completes the files; gives the ZIP or its error.
Result<ByteString> complete_package(ImportJobInput& in, PackageUpload& upload) {
    std::unordered_map<std::string, ByteString> destination_files_by_bo;
    auto exported = oracle::export_task(in.client, in.credentials, in.task_code, in.api_language, in.options);
    if (exported) {
        LOG_INFO(kUploadLogTarget, "Import {}: destination pre-export returned {} BO files", in.task_code,
                 exported->csv_files.size());
        // A later entry with the same code wins; the pre-export's metadata is not used.
        for (PackageFile& file : exported->csv_files) destination_files_by_bo[file.name] = std::move(file.content);
    } else {
        LOG_WARN(kUploadLogTarget, "Import {}: destination pre-export failed ({}) \u2014 importing delta only",
                 in.task_code, exported.error());
    }
    fill_from_destination_export(upload.package.files, destination_files_by_bo);

    if (!upload.export_folder.empty()) {
        std::unique_lock<std::mutex> writes;
        if (in.folder_writes) writes = std::unique_lock(*in.folder_writes);
        // Best effort: the copy only shows the user what was sent; a newer upload's copy stays.
        if (!in.generations || in.generations->is_current(in.generation_key, in.ticket)) {
            auto written = write_import_package_dir(platform::path_from_utf8(upload.export_folder), in.task_code,
                                                    upload.package.files, upload.package.metadata_xml);
            if (!written)
                LOG_WARN(kUploadLogTarget, "Import {}: copy of the upload not written: {}", in.task_code,
                         written.error());
        }
    }
    return build_import_zip(upload.package.files, upload.package.metadata_xml);
}

}  // namespace

namespace {

void run_task_import(ImportJobInput& in) {
    ByteString zip;
    if (auto* single = std::get_if<SingleTableUpload>(&in.content)) {
        zip = std::move(single->zip);
    } else {
        Result<ByteString> built = complete_package(in, std::get<PackageUpload>(in.content));
        if (!built) {
            in.slot->put_error(built.error());
            return;
        }
        zip = std::move(built).value();
    }
    // Closing the program during the pre-export: the import is not started at all.
    if (in.options.stop.stop_requested()) return;

    reach(in.hook, "upload.before_record");
    if (in.record_send) {
        // Saved before the POST: after a crash the next start knows the import may exist.
        std::optional<std::string> refused = in.process_id->record_send(in.options.stop);
        if (in.options.stop.stop_requested()) return;
        if (refused) {
            in.slot->put_error(std::move(*refused));
            return;
        }
    }
    reach(in.hook, "upload.before_post");
    Result<std::int64_t, oracle::ImportPostFailure> created =
        oracle::post_task_import(in.client, in.credentials, in.task_code, in.functional_area_code, zip, in.options);
    reach(in.hook, "upload.after_post");
    if (!created) {
        if (!created.error().answered) in.process_id->mark_answer_lost();
        in.slot->put_error(std::move(created.error().text));
        return;
    }
    in.process_id->set(*created);
    wake_ui();  // the frame stores the ProcessId at once, so a restart can resume the watch

    zip = ByteString();  // not needed while the import is watched
    watch_import(ImportWatchInput{in.client, in.credentials, in.task_code, *created, in.slot, in.options});
}

}  // namespace

void task_import_job(ImportJobInput in) {
    fill_or_out_of_memory(*in.slot, "upload task " + in.task_code, [&] { run_task_import(in); });
}

}  // namespace tolvane::tasks
