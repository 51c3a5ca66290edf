/*
 * Reads what a finished import left in a task folder and turns it into the import-log dialog. A
 * load request starts a blocking job that fills a slot, and the app keeps a record holding the
 * same slot plus the project and task it was asked for. The per-frame collection empties that slot
 * and then opens the dialog, reports an error or says that there is no log. The verdict, totals
 * and layout functions work only on the data handed to them and touch no app state.
 */
#include "app/editor/import_log_actions.h"

#include <filesystem>
#include <system_error>

#include "app/file_jobs.h"
#include "project/storage/storage.h"
#include "project/storage/storage_paths.h"
#include "util/utf8.h"
#include "util/text.h"
#include "platform/files/utf8_path.h"

namespace tolvane::app {
namespace fs = std::filesystem;

namespace {

// The error_code overload makes a failed lookup count as "not there" instead of throwing, and a
// directory of that name does not count either.
bool file_exists(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// The file's text, or empty when it is missing, unreadable or not UTF-8.
std::string read_utf8_text(const fs::path& path) {
    std::optional<ByteString> bytes = read_file_bytes(path);
    if (!bytes) return {};
    std::string text(bytes->begin(), bytes->end());
    if (!utf8::is_valid(text)) return {};
    return text;
}

}  // namespace

namespace {

// What a finished import left in the task folder, as the dialog shows it; none without a log.
std::optional<ImportLogDialog> read_task_import_status(const fs::path& folder, const std::string& task_code,
                                                       const std::string& task_name) {
    const fs::path log_path = task_dir_path(folder, task_code) / platform::path_from_utf8(kImportLogFileName);
    // The log decides whether there is a dialog at all: a folder with a summary but no log still
    // gives none.
    if (!file_exists(log_path)) return std::nullopt;

    ImportLogDialog dialog;
    dialog.task_name = task_name;
    dialog.task_code = task_code;
    dialog.log_path = log_path;

    const fs::path summary_path = import_summary_path(folder, task_code);
    // The path is kept as soon as the file exists, even when its content cannot be used. The
    // parsed summary counts only if it has rows or skipped rows; an empty parse falls through to
    // the log below.
    if (file_exists(summary_path)) {
        dialog.summary_report_path = summary_path;
        const std::string html = read_utf8_text(summary_path);
        if (!html.empty()) {
            if (std::optional<ImportLogSummary> parsed = parse_import_report_html(html);
                parsed && (!parsed->rows.empty() || !parsed->skipped_rows.empty())) {
                dialog.summary = std::move(*parsed);
                dialog.from_summary_report = true;
            }
        }
    }
    const std::string log_text = read_utf8_text(log_path);
    // With a usable HTML summary the log adds only the business-object errors. Otherwise the whole
    // summary comes from the log text and bo_errors keeps its initial value.
    if (dialog.from_summary_report) {
        dialog.bo_errors = business_object_errors_from_log(log_text);
    } else {
        dialog.summary = parse_import_log(log_text);
    }
    if (const fs::path report = import_report_path(folder, task_code); file_exists(report))
        dialog.detailed_report_path = report;
    return dialog;
}

// "No import log yet …", or that the log of a finished import is still to come from Oracle.
void show_no_import_log(App& app, const Project* project, const std::string& task_code) {
    // A completed import whose log Oracle has not given yet keeps its ProcessId until then.
    const TaskState* task = find_task(project, task_code);
    const bool pending = task != nullptr && task->import_status.kind == ImportStatus::Kind::Imported &&
                         task->import_process_id.has_value();
    app.set_status(pending ? app.i18n.t("task.upload_results_pending") : app.i18n.t("task_list.no_import_log"),
                   StatusKind::Info);
}

}  // namespace

void load_task_import_status(App& app, const Project& project, const std::string& task_code,
                             const std::string& task_name) {
    // The task code becomes part of a path, so it must pass as a single path component before the
    // job starts, and the folder must be set before the capture below dereferences it.
    if (!project.export_folder || !is_safe_path_component(task_code))
        return show_no_import_log(app, &project, task_code);
    // A later request replaces an earlier one still reading: only the last one's dialog opens.
    auto slot = tasks::make_job_slot<std::optional<ImportLogDialog>>();
    // The job works on its own copies of the folder, code and name, so it does not depend on the
    // project staying loaded. Its copy of the slot handle stays usable when a later request
    // overwrites the record.
    app.runtime->spawn_blocking(
        [slot, folder = platform::path_from_utf8(*project.export_folder), task_code, task_name](std::stop_token) {
            run_file_job(*slot, "read the import log",
                         [&] { slot->put_value(read_task_import_status(folder, task_code, task_name)); });
        });
    app.jobs.file_jobs.import_status = ImportStatusJob{std::move(slot), project.id, task_code};
    app.set_status(app.i18n.t("task_list.reading_import_log"), StatusKind::Info);
}

// The result has three layers: no outcome yet means the job still runs, an outcome without a value
// is an error text, and an empty optional inside a value means that no log was found.
void collect_import_status(App& app) {
    if (!app.jobs.file_jobs.import_status) return;
    auto outcome = app.jobs.file_jobs.import_status->slot->take();
    if (!outcome) return;
    // The record is moved out before it is reset, because its project id and task code are still
    // needed for the no-log status.
    const ImportStatusJob job = std::move(*app.jobs.file_jobs.import_status);
    app.jobs.file_jobs.import_status.reset();
    if (!outcome->has_value()) {
        app.set_status(outcome->error(), StatusKind::Error);
        return;
    }
    if (!outcome->value()) return show_no_import_log(app, app.find_project(job.project_id), job.task_code);
    clear_status_if(app, app.i18n.t("task_list.reading_import_log"));
    app.views.import_log_dialog = std::move(*outcome->value());
}

// Failures outrank warnings: a row with 2 failed and 5 warnings is Errors.
ImportVerdict import_row_verdict(const ImportReportRow& row) {
    if (row.failed > 0) return ImportVerdict::Errors;
    if (row.warnings > 0) return ImportVerdict::Warnings;
    return ImportVerdict::Success;
}

ImportVerdict import_log_verdict(const ImportLogSummary& summary) {
    // Skipped rows alone are enough for Warnings. A warning must not end the loop, since a later
    // row may still have failed: warnings 1 followed by failed 1 gives Errors.
    bool warnings = !summary.skipped_rows.empty();
    for (const ImportReportRow& row : summary.rows) {
        if (row.failed > 0) return ImportVerdict::Errors;
        if (row.warnings > 0) warnings = true;
    }
    return warnings ? ImportVerdict::Warnings : ImportVerdict::Success;
}

ImportLogTotals import_log_totals(const ImportLogSummary& summary) {
    ImportLogTotals totals;
    for (const ImportReportRow& row : summary.rows) {
        totals.processed += row.processed;
        totals.failed += row.failed;
        totals.warnings += row.warnings;
    }
    return totals;
}

bool same_bo_name(std::string_view a, std::string_view b) { return text::iequals_ascii(a, b); }

// Each row view points into dialog.summary.rows, so the layout is valid only while the dialog
// lives and its rows stay unchanged.
ImportLogLayout import_log_layout(const ImportLogDialog& dialog) {
    ImportLogLayout layout;
    std::vector<bool> shown(dialog.bo_errors.size(), false);
    for (const ImportReportRow& row : dialog.summary.rows) {
        ImportLogRowView view{&row, import_row_verdict(row), row.messages};
        // There is no break after a match: one row can take several groups, and two rows of the
        // same name both list the group. With groups "Items" and "Taxes" and one row "items", the
        // row takes group 0 and unmatched_groups is {1}.
        for (std::size_t g = 0; g < dialog.bo_errors.size(); ++g) {
            const ImportLogBoErrors& group = dialog.bo_errors[g];
            if (!same_bo_name(group.bo_name, row.business_object)) continue;
            view.lines.insert(view.lines.end(), group.messages.begin(), group.messages.end());
            shown[g] = true;
        }
        layout.rows.push_back(std::move(view));
    }
    for (std::size_t g = 0; g < shown.size(); ++g)
        if (!shown[g]) layout.unmatched_groups.push_back(g);
    return layout;
}

}  // namespace tolvane::app
