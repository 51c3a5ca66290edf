#pragma once
// Reading a setup document back into a new project whose tasks replay the document's rows into a
// destination. Sheets are recognised by their names (`_Meta`, `Index`, `_Manifest`) and by their
// first cell ("TaskCode": a task, "Find" or "Mapping set: …": a mapping set), so workbooks edited
// or made by hand in the same layout read too. Reads only; writes nothing.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "project/records/text_bounds.h"
#include "project/setup_doc/records.h"
#include "project/setup_doc/sheets/sheet_rows.h"
#include "project/xlsx/xlsx_reader.h"
#include "util/result.h"

namespace tolvane::setup_doc {

enum class SheetKind { Mapping, Task, Ignored };
SheetKind sheet_kind(std::string_view first_cell);

// Gathers the sheets of one document, in workbook order, and builds the project from them.
class SetupDocReader {
public:
    // The rows may be moved out of (task rows go into the task's table one by one). `first_row`
    // and `first_column`: where the rows start in the sheet, for the cell named by an error.
    void add_sheet(const std::string& name, SheetRowTexts rows, std::uint32_t first_row = 0,
                   std::uint32_t first_column = 0);
    // The first error met, else: "No task sheets found in the setup document" when no task sheet
    // gave a task. The project is named by the `_Meta` "Project" row, else `fallback_name`.
    // Errors met while adding sheets: a sheet name or a cell of a sheet that is read that is not
    // UTF-8 (naming the sheet and the cell), a task code that two task sheets give (both
    // would share one task folder), and a name or rules over the bounds of
    // project/records/text_bounds.h.
    Result<SetupDocImport> finish(const std::string& fallback_name) &&;

private:
    void read_meta(const SheetRowTexts& rows);
    void read_manifest(const SheetRowTexts& rows);
    void read_mapping(const std::string& name, const SheetRowTexts& rows);
    void read_task(const std::string& name, SheetRowTexts& rows);

    std::map<std::string, std::string> m_meta;
    std::map<std::string, ByteString> m_manifests;
    std::vector<MappingSet> m_sets;
    std::vector<TaskState> m_tasks;
    std::map<std::string, std::string> m_task_sheets;  // task code -> the sheet that gave it
    std::optional<std::string> m_error;
    std::uint32_t m_next_rule_id = 1;
    RuleIntake m_rule_intake;
};

// The whole import. Errors: "Failed to open Excel: {}" (not a readable workbook, or refused by
// the reader's limits), "Sheet '{}': {}" (a sheet that cannot be read, so that no task is
// silently left out), the errors of SetupDocReader.
Result<SetupDocImport> import_setup_doc(const std::filesystem::path& path, const xlsx::XlsxLimits& limits = {});

}  // namespace tolvane::setup_doc
