/*
 * Runs the export and the import of a setup document as jobs that report through a slot. Each does
 * its work inside fill_or_error, reaches its hook point first, and then puts either a value or the
 * error text of the step that failed. The import has two steps, reading and placing, and the
 * second takes over the project made by the first.
 */
#include "tasks/setup_doc.h"

#include "project/setup_doc/export.h"
#include "project/setup_doc/import.h"
#include "project/setup_doc/place.h"
#include "platform/files/utf8_path.h"

namespace tolvane::tasks {

void setup_doc_export_job(const SetupDocExportInput& input, setup_doc::SetupDocProgress& progress,
                          const SetupDocExportSlot& slot) {
    fill_or_error(*slot, "write the setup document", [&] {
        reach(input.hook, "setup_doc_export.start");
        auto written = setup_doc::export_setup_doc(input.project, input.client, input.logo_path, input.target,
                                                   input.task_codes, input.colors, progress);
        if (written) {
            slot->put_value(platform::path_to_utf8(input.target));
        } else {
            slot->put_error(written.error());
        }
    });
}

void setup_doc_import_job(const std::filesystem::path& path, const std::filesystem::path& csv_exports_root,
                          const std::vector<std::string>& taken_folders, const SetupDocImportSlot& slot,
                          const StepHook& hook) {
    fill_or_error(*slot, "read the setup document", [&] {
        reach(hook, "setup_doc_import.start");
        auto imported = setup_doc::import_setup_doc(path);
        // Returning here leaves the lambda, so a document that cannot be read never gets as far as
        // placing.
        if (!imported) return slot->put_error(imported.error());
        auto placed = setup_doc::place_setup_doc_project(std::move(imported).value(), csv_exports_root, taken_folders);
        if (!placed) return slot->put_error(placed.error());
        slot->put_value(std::move(placed).value());
    });
}

}  // namespace tolvane::tasks
