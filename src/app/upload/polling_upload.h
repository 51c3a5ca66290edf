#pragma once
// Collection steps of uploads and import watches, run by the frame in this order. Each is a plain
// function over App on the UI thread; none waits.
#include "state/app.h"

namespace tolvane::app {

// Takes the start-up list of imports that were still running on Oracle and resumes each watch.
void start_interrupted_import_watches(App& app);

// Records what running uploads tell their tasks, and saves the settings at once when anything
// was recorded: a POST about to go out (the task's import_sent_at; the job sends only once this
// save succeeded, else it is refused and nothing is sent), and the ProcessId as soon as Oracle
// gave it, so that a restart resumes the watch. Only a task's latest upload writes them.
void collect_upload_process_ids(App& app);

// Applies finished uploads and watches to their tasks and removes exactly those entries from
// `import_jobs`:
// - an outcome: Imported, ProcessId cleared, import date and destination URL, the severity from
//   the status code or else from the log and summary report (Warnings when neither could be
//   read), import_log.txt / import_summary.html / import_report.html written, and a status
//   "Imported task: {}" (Success), "Imported task with warnings: {}" (Warning) or "Imported task
//   with errors: {}" (Error). When the log or a report could not be fetched, the ProcessId stays
//   (the next start fetches them), the severity is at least Warnings, no error text is written
//   as the log (an earlier log is removed) and the status says the log is still to come;
// - an error of a watch resumed only to fetch the results of a completed import: it stays
//   Imported with its ProcessId, and the status says the log is still to come;
// - an error after the POST may have reached Oracle (its answer lost, or the watch of a known
//   ProcessId failed): Unconfirmed with the reason, ProcessId kept, status "{}: the import may be
//   running on Oracle — check it before uploading again ({})";
// - the 4-hour text: the task stays Importing with its ProcessId; Info "{} — {}";
// - any other error (nothing reached Oracle, or Oracle refused the POST): Error with the text, severity Errors, "Import
// failed:\n{}" as the log;
//   status Error "Import failed for {}: {}".
// A file that cannot be written is named in the status. An outcome of an upload that a later
// upload of the same task superseded is only logged: the task follows its latest upload.
// Applied within the frame budget; the rest waits for the next frame.
void collect_upload_results(App& app);

// Starts queued uploads from the front while fewer uploads run than bulk_import_concurrency
// allows (0 counts as 1, above 20 as 20). A task that is already uploading is dropped from the
// queue, never started twice; a refused start is dropped as well. An emptied queue is removed.
void drain_bulk_import_queue(App& app);

}  // namespace tolvane::app
