/*
 * Packs a set of CSV files and their metadata document into one ZIP held in memory. The shorter
 * entry point passes the current clock time to the timed one, which names the entries, has the
 * archive writer compress them and turns its failure stage into an error prefix. The entries only
 * refer to the caller's bytes, so both inputs must stay alive for the whole call.
 */
#include "project/storage/zip/zip_upload.h"

#include <fmt/format.h>

#include "project/storage/package.h"
#include "project/storage/storage_paths.h"
#include "project/storage/zip/zip_writer.h"

namespace tolvane {

Result<ByteString> build_import_zip(const std::vector<UploadCsvFile>& files, const ByteString& metadata_xml) {
    return build_import_zip_at(files, metadata_xml, std::chrono::system_clock::now());
}

Result<ByteString> build_import_zip_at(const std::vector<UploadCsvFile>& files, const ByteString& metadata_xml,
                                       std::chrono::system_clock::time_point build_time) {
    std::vector<zip::ZipWriteEntry> entries;
    entries.reserve(files.size() + 1);
    for (const auto& file : files) {
        // The code becomes an entry name, so one bad code ends the build before anything is
        // compressed.
        if (auto reason = unsafe_component_reason("business object code", file.bo_code); !reason.empty()) {
            return unexpected(fmt::format("ZIP write error: {}", reason));
        }
        entries.push_back(zip::ZipWriteEntry{file.bo_code + ".csv", file.csv_bytes});
    }
    entries.push_back(zip::ZipWriteEntry{std::string(kCsvMetadataFileName), metadata_xml});

    zip::ZipWriteOptions options;
    options.stamp = zip::dos_time_from_utc(build_time);
    auto written = zip::write_archive(entries, options);
    if (written.error) {
        const char* prefix =
            written.error->stage == zip::ZipWriteError::Stage::Finalize ? "ZIP finalize error" : "ZIP write error";
        return unexpected(fmt::format("{}: {}", prefix, written.error->description));
    }
    return std::move(written.bytes);
}

}  // namespace tolvane
