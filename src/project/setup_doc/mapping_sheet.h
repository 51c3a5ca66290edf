#pragma once
// The mapping-set sheets of a setup document: one sheet per mapping set, the set's title in A1,
// the rule columns from row 2 and a link back to Index in I1. The mapping-set workbook of the
// Mappings view uses the same columns.
#include <string>

#include "project/records/records.h"
#include "project/setup_doc/records.h"
#include "project/setup_doc/xlsx_book.h"
#include "util/result.h"

namespace tolvane::setup_doc {

inline constexpr const char* kMappingHeaders[8] = {"Find",    "Replace",     "Column", "WholeCell",
                                                   "Enabled", "Description", "Key",    "Parent"};

// Adds the set's sheet under `sheet_name`; gives the sheet name, "Sheet '{}': {}" when the
// workbook refuses the name, or the writer's text for any other refused step.
Result<std::string> write_mapping_set_sheet(XlsxBook& book, const MappingSet& set, const std::string& sheet_name,
                                            const SetupDocColors& colors);

}  // namespace tolvane::setup_doc
