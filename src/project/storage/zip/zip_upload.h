#pragma once
// The upload ZIP that Oracle imports: one CSV entry per business object, in package order, then
// ASM_SETUP_CSV_METADATA.xml; every entry Deflate level 6 with the build time (UTC) as its
// MS-DOS time stamp.
#include <chrono>
#include <vector>

#include "project/records/records.h"
#include "project/transco/upload_builder.h"
#include "util/result.h"

namespace tolvane {

// Errors: "ZIP write error: {}" (an entry cannot be started or written, including a
// business-object code that is not one plain file name and an entry over 4294967294 bytes),
// "ZIP finalize error: {}" (the central directory cannot be written).
Result<ByteString> build_import_zip(const std::vector<UploadCsvFile>& files, const ByteString& metadata_xml);

// The same with a fixed build time, for reproducible archives.
Result<ByteString> build_import_zip_at(const std::vector<UploadCsvFile>& files, const ByteString& metadata_xml,
                                       std::chrono::system_clock::time_point build_time);

}  // namespace tolvane
