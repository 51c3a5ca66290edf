#pragma once

// The rows of a task that leave the program: the upload CSV files (mapped,
// ticked rows that differ from what the source already has) and, per business
// object, the delta rows of the setup document.

#include <optional>
#include <string>
#include <vector>

#include "project/records/mapping_sets.h"
#include "project/records/records.h"
#include "util/result.h"

namespace tolvane {

struct UploadCsvFile {
    std::string bo_code;
    ByteString csv_bytes;

    friend bool operator==(const UploadCsvFile&, const UploadCsvFile&) = default;
};

struct UploadPackage {
    // In the order of the task's business objects; only objects with headers.
    std::vector<UploadCsvFile> files;
    ByteString metadata_xml;

    friend bool operator==(const UploadPackage&, const UploadPackage&) = default;
};

struct DeltaRows {
    std::vector<std::string> headers;
    CsvRows rows;

    friend bool operator==(const DeltaRows&, const DeltaRows&) = default;
};

// The headers of a business object: its own when present and not empty, else
// "Col {}" names for the cells of its first working row.
std::vector<std::string> business_object_headers(const BusinessObjectCsv& bo);

// One CSV file per business object with headers, holding the mapped, ticked
// rows that are traced or absent from the source rows, each row text once (a
// row's text: its cells joined by the byte 0x01). Errors: no metadata bytes;
// no business object selected a row; not enough memory for a file.
Result<UploadPackage> build_upload_csvs(const TaskState& task, const MappingSetSelection& selection,
                                        const std::optional<ByteString>& metadata_xml);

// The mapped, ticked rows of one business object that are traced, differ from
// their own source row, or have none; a working row's same mapped row text
// under several sets is listed once.
DeltaRows transcoded_delta_rows(const BusinessObjectCsv& bo, const std::vector<MappingSet>& sets);

}  // namespace tolvane
