#pragma once
// The mapping-set sheets of a setup document: the sheet format of the mapping-set workbook
// (mapping_workbook.h), its title in the document's primary colour, and a link back to Index
// in I1.
#include <string>

#include "project/records/records.h"
#include "project/setup_doc/records.h"
#include "project/setup_doc/sheets/xlsx_book.h"
#include "util/result.h"

namespace tolvane::setup_doc {

// Adds the set's sheet under `sheet_name`; gives the sheet name, "Sheet '{}': {}" when the
// workbook refuses the name, or the writer's text for any other refused step.
Result<std::string> write_mapping_set_sheet(XlsxBook& book, const MappingSet& set, const std::string& sheet_name,
                                            const SetupDocColors& colors);

}  // namespace tolvane::setup_doc
