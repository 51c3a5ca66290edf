#pragma once
// Worksheet names of a setup document. Spreadsheet programs hold two names that differ only in
// case for the same sheet, so the set of used names compares them ignoring case.
#include <cstddef>
#include <string>
#include <string_view>

#include "project/xlsx/xlsx_write_util.h"

namespace tolvane::setup_doc {

inline constexpr std::size_t kMaxSheetNameChars = 31;

using SheetNames = xlsx::SheetNamer;

// `name` itself when free, else `name` cut to make room for "_1", "_2", … up to "_999", the
// first free one; "T{fallback_number}" after that, itself numbered when taken. The result is
// added to `used`.
std::string unique_sheet_name(std::string_view name, SheetNames& used, std::size_t fallback_number);

// The sheet name of a task: its code with invalid characters replaced, cut to 31 characters (a
// leading or trailing apostrophe, which sheet names cannot have, and an empty code become "_"),
// made unique among `used` ("T{byte length of the code}" after 999 clashes) and added to it.
std::string unique_task_sheet_name(std::string_view task_code, SheetNames& used);

}  // namespace tolvane::setup_doc
