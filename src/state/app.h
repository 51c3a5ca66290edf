#pragma once
// The application state: built once at start-up, owned by the UI loop and touched only on the UI
// thread. It holds no GUI type; the frame's housekeeping (autosave, status expiry) is here as
// plain functions so that it can be tested without a window. Jobs never see App: they get copies
// and shared records (tasks/runtime/job_slot.h).
#include <cassert>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/client.h"
#include "i18n/i18n.h"
#include "logger/app_error.h"
#include "logger/logger.h"
#include "platform/desktop.h"
#include "project/records/records.h"
#include "settings/connection_credentials.h"
#include "settings/credential_store.h"
#include "settings/manager.h"
#include "state/file_jobs.h"
#include "state/grid_jobs.h"
#include "state/restore.h"
#include "state/task_open_job.h"
#include "state/theme_palette.h"
#include "state/workspace.h"
#include "tasks/runtime/job_slot.h"
#include "tasks/orchestrator/connection_test.h"
#include "tasks/oracle_api/oracle_api_common.h"
#include "tasks/orchestrator/data_load.h"
#include "tasks/orchestrator/discovery.h"
#include "tasks/orchestrator/offering_downloads.h"
#include "tasks/orchestrator/rescan.h"
#include "tasks/orchestrator/upload.h"
#include "tasks/orchestrator/task_names.h"
#include "tasks/orchestrator/task_search.h"
#include "tasks/runtime/runtime.h"
#include "tasks/setup_doc.h"
#include "tasks/runtime/step_hook.h"

namespace tolvane {

enum class StatusKind : std::uint8_t { Success = 0, Error = 1, Info = 2, Warning = 3 };

struct StatusMessage {
    std::string text;
    StatusKind kind = StatusKind::Info;
    tasks::SteadyTime set_at;
    std::uint64_t frame = 0;  // App::frame_serial when it was set
};

enum class MainTab : std::uint8_t { Projects = 0, Connections = 1, Settings = 2, Logs = 3 };
enum class ProjectView : std::uint8_t { Dashboard = 0, Tasks = 1, Mappings = 2 };

// The fields of the connection window.
struct ConnectionForm {
    std::string name;
    std::string url;
    std::string username;
    std::string password;               // typed in only; a stored password is never decrypted into the form
    std::string auth_method = "basic";  // "basic", "oauth2" or "sso"
    std::optional<std::uint32_t> editing_id;
    std::optional<std::string> test_message;
    std::optional<bool> test_success;
    std::optional<std::string> name_error;
    bool show_password = false;
    bool testing = false;

    static ConnectionForm from_connection(const Connection& connection);
};

struct NewProjectForm {
    bool open = false;
    std::string name;
    std::optional<std::uint32_t> source_connection_id;
    std::optional<std::uint32_t> dest_connection_id;
};

// The tasks of a project waiting for their upload to the destination ("Upload to destination"):
// the name says import, as the queue's field does, but these are uploads.
struct BulkImportQueue {
    std::uint32_t project_id = 0;
    std::deque<std::string> task_codes;
};

template <class T>
struct ProjectJob {
    std::uint32_t project_id = 0;
    tasks::SharedJobSlot<T> slot;
};

// A setup-document export being followed: its slot, the project it writes and its progress.
struct SetupDocExportJob {
    tasks::SetupDocExportSlot slot;
    std::uint32_t project_id = 0;
    setup_doc::SharedSetupDocProgress progress;
};

enum class ConnectionSaveResult { Saved, DuplicateName, InvalidUrl, EncryptionFailed, TextTooLong };

// Why a connection URL as typed cannot be tested or saved, in the user's words; none when it can.
// Test and Save give the same text for the same URL.
std::optional<std::string> connection_url_error(const I18n& i18n, std::string_view typed_url);

inline constexpr std::chrono::seconds kAutosaveDelay{5};
// Tasks the delayed save copies into its snapshot per frame at most, and the time after which a
// frame's share ends sooner, so that no frame copies a long list.
inline constexpr std::size_t kSaveTasksPerFrame = 128;
inline constexpr std::chrono::microseconds kSaveShareTime{1000};
inline constexpr std::chrono::seconds kStatusLifetime{5};

// The one place where an HTTP client is made. Decrypts the proxy password (a failure logs a Warn
// line naming the proxy and uses an empty password). `base` carries test-only options.
http::Client build_http_client(const std::optional<ProxyConfig>& proxy, const CredentialKey& key,
                               const http::ClientOptions& base = {});

// The projects as the settings file keeps them: every task and business object without its
// table data (csv_raw, csv_rows, csv_rows_raw, row_originals, rule_trace), and without the per-row
// lists (row_visible, row_source_indices) of business objects and of tasks that have them. Saves
// write that form straight from App::projects; this copy is for a save that must run on a
// snapshot. Those data are moved aside while the records are copied and moved back after, so a
// table of a million rows costs the copy nothing; `projects` is the same afterwards.
std::vector<Project> clone_projects(std::vector<Project>& projects);

// Every job that runs off the frame, with what the frame needs to follow it: its slot, progress
// record, cancel flag and launch generations, and the inputs the launchers copy into jobs. Only the
// frame changes these; each job owns its own record.
struct RunningJobs {
    // The open task's business objects being read from its folder; none when no read runs.
    std::optional<TaskOpenJob> task_open_job;
    // The grid's filter, diff and edited-copy jobs and their last results (state/grid_jobs.h).
    GridJobs grid_jobs;
    // Work found at start-up or queued by the user, started by the frame when it can run.
    PendingAutoActions pending_auto_actions;
    std::vector<PendingImportWatch> pending_import_watches;
    std::optional<BulkImportQueue> bulk_import_queue;  // uploads waiting to start

    std::optional<ProjectJob<std::vector<Offering>>> offerings_slot;
    std::optional<ProjectJob<std::vector<FunctionalArea>>> functional_areas_slot;
    // Each multi-item job (load_job, discovery_job, download_job) owns its progress record and
    // names the data folder it writes into; no other job kind reports into them.
    tasks::SharedCancelFlag load_cancel;
    tasks::SharedCancelFlag download_cancel;
    // Launch generations, one table per kind of job and key: a stopped or superseded job's late
    // results are dropped. Data loads by task folder (tasks::task_folder_key), uploads by project
    // and task (tasks::upload_generation_key), resumed offering downloads by project.
    tasks::SharedGenerations load_generations = std::make_shared<tasks::Generations>();
    tasks::SharedGenerations upload_generations = std::make_shared<tasks::Generations>();
    tasks::SharedGenerations download_generations = std::make_shared<tasks::Generations>();

    // The running test of the connection window; null when none runs or its result was collected.
    tasks::ConnectionTestSlot connection_test_slot;
    // The project ZIP import under way (read and placed off the frame); null when none runs.
    tasks::SharedJobSlot<Project> project_import_slot;

    // Task uploads and import watches: every running upload and resumed watch in start order,
    // each until the frame has collected its outcome (the bulk queue counts them), and the
    // per-request time-outs of their Oracle calls (tests shorten them).
    std::vector<tasks::ImportJob> import_jobs;  // uploads (the name says import)
    oracle::OracleTimeouts upload_timeouts;

    // What the launchers copy into the jobs that read the source (discovery, offering downloads,
    // data loads): the per-request time-outs of their Oracle calls (tests shorten them), and the
    // named points where a test stops the process (tasks/runtime/step_hook.h); never set in production.
    oracle::OracleTimeouts source_timeouts;
    tasks::StepHook step_hook;

    // Task discovery, resumed offering downloads, task-name look-ups and the Oracle task search
    // (with offerings_slot and functional_areas_slot above).
    std::optional<tasks::orchestrator::DiscoveryJob> discovery_job;
    tasks::orchestrator::SharedExportRecords<DiscoveryExportState> discovery_export_records;
    std::optional<tasks::orchestrator::DownloadJob> download_job;
    tasks::orchestrator::SharedExportRecords<OfferingExportState> download_export_records;
    std::vector<tasks::orchestrator::NameFetchEntry> name_fetch_jobs;
    tasks::orchestrator::TaskSearchSlot oracle_search_slot;  // null: no search tracked

    // Task data load, mapping rescans and CSV reloads from disk (app/data_load/launch_data_load.h,
    // app/data_load/polling_data.h). The load also uses load_cancel.
    std::optional<tasks::LoadJob> load_job;
    std::shared_ptr<tasks::TaskExportRecords> load_export_records;
    // The one lock of every task folder of every project. Held by whatever changes what a task
    // folder holds: a data load's swap of the folder (never while it downloads or stages the
    // files), an upload's "_import" copy, the UI thread's writes of import logs and reports, the
    // grid's writer of edited copies with their side files, and the start-up removal of what
    // interrupted writes left. Held briefly: the UI thread takes it and must never wait behind a
    // download.
    std::shared_ptr<std::mutex> task_folder_writes = std::make_shared<std::mutex>();
    std::optional<tasks::ProjectRescan> rescan_progress;
    std::shared_ptr<tasks::CsvReloadProgress> csv_reload_progress;
    std::optional<tasks::ProjectCsvReload> csv_reload_results;

    // Setup documents (app/setup_docs/setup_doc_actions.h): the export followed until its outcome is
    // collected (a second one is refused meanwhile), the import likewise (null: none), and the
    // client named on a document's cover (empty unless set).
    std::optional<SetupDocExportJob> setup_doc_export_slot;
    tasks::SetupDocImportSlot setup_doc_import_slot;
    std::string setup_doc_client;

    // File work run as jobs (state/file_jobs.h): the mapping workbook, Target, the grid's viewing
    // copy and the import result of a task.
    FileJobs file_jobs;
};

// The task list of the Tasks view: its filters and the rows built from them.
struct TaskListView {
    // An empty name and no module show every task.
    std::string task_name_filter;
    std::optional<std::string> task_module_filter;
    // Null: the task list rebuilds its rows on its next draw. The revision of the project's tasks
    // (Project::tasks_revision) and the hash after it are the key it was built for.
    std::shared_ptr<const TaskListCache> task_list_cache;
    std::size_t task_list_visible_count = 0;
    std::uint64_t task_list_tasks_revision = 0;
    std::uint64_t task_list_cache_hash = 0;
    // The sorted tasks the rows are filtered from, and the key of the tasks it was built for; the
    // build under way when the rows of a long list follow new filter inputs.
    std::shared_ptr<const TaskListIndex> task_list_index;
    std::uint64_t task_list_index_hash = 0;
    std::optional<TaskListBuild> task_list_build;
    TaskListTally task_list_tally;
    // Follows the tasks' flags for the rows, a share per frame.
    TaskListCheck task_list_check;
};

struct App;

// What the panels ask of App while they draw (save, delete, start a job, change the projects or
// connections), applied in order by the frame right after the panels are drawn: nothing a panel
// reads changes under it while it draws, and the owner acts.
class PanelRequests {
public:
    void push(std::function<void(App&)> request) { m_pending.push_back(std::move(request)); }
    bool empty() const { return m_pending.empty(); }
    // Runs the queued requests in order. One queued by a request runs in the same call, after them.
    void apply(App& app);

private:
    std::vector<std::function<void(App&)>> m_pending;
};

// The view state of the screens: which one shows, and per panel its forms, dialogs, filters,
// selections and caches. Nothing here is saved.
struct PanelViews {
    // The shell: tab, opened project, its view and the task open in the editor (none shows the
    // task list).
    MainTab active_tab = MainTab::Projects;
    ProjectView project_view = ProjectView::Dashboard;
    std::optional<std::uint32_t> open_project;
    std::optional<std::string> open_task;
    // Connections tab and its window.
    ConnectionForm connection_form;
    bool connection_window_open = false;
    // Projects tab.
    NewProjectForm new_project_form;
    std::optional<std::uint32_t> project_pending_delete;
    // Logs tab.
    std::string logs_level_filter = "INFO";
    // Workspace of the opened project (state/workspace.h).
    EditorState editor;
    GridState grid;
    TaskListView task_list;
    // The dashboard's figures, counted a share of the tasks per frame.
    DashboardTally dashboard_tally;
    MappingsViewState mappings_view;
    std::optional<ImportLogDialog> import_log_dialog;
    // A task whose import may be running on Oracle, waiting for the user to confirm that it is
    // uploaded again: (project id, task code).
    std::optional<std::pair<std::uint32_t, std::string>> upload_pending_confirmation;
    // The last successful Oracle search's hits; the result window is open while set.
    std::optional<std::vector<tasks::orchestrator::TaskSearchHit>> oracle_search_results;
    PanelRequests requests;
};

struct App {
    // Builds the state from the loaded settings: the HTTP client from the global proxy, the proxy
    // form, theme and palette, the stored language (when a catalogue has it), the repaired
    // projects with their counters, and the start-up actions. Never fails.
    App(SettingsManager settings, std::shared_ptr<tasks::Runtime> runtime, CredentialKey key, I18n i18n,
        std::shared_ptr<log::LogLines> log_lines);

    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // --- Services and shared resources.
    SettingsManager settings_manager;
    std::shared_ptr<tasks::Runtime> runtime;
    http::Client http_client;
    CredentialKey credential_key;
    I18n i18n;
    std::shared_ptr<log::LogLines> log_lines;
    // File dialogs and opening folders; tests put their own answers here.
    std::shared_ptr<platform::Desktop> desktop = platform::make_system_desktop();

    // --- Working copies of persisted values (written back by sync_settings). The projects live
    // only here: the settings record holds none once the App is built, and saves write these.
    std::vector<Connection> connections;
    std::uint32_t connection_id_counter = 0;
    std::optional<std::uint32_t> source_connection_id;
    std::optional<std::uint32_t> destination_connection_id;
    std::vector<Project> projects;
    std::uint32_t project_id_counter = 0;
    std::uint32_t mapping_set_id_counter = 10;
    std::uint32_t mapping_rule_id_counter = 100;
    std::string theme;
    ThemePalette palette;
    std::optional<std::string> api_language;
    ProxyForm proxy_form;

    // --- Run-time state (never persisted).
    std::optional<StatusMessage> status_message;
    // Counts the frames' collections (poll_jobs); statuses of one frame share it.
    std::uint64_t frame_serial = 0;
    bool settings_dirty = false;
    tasks::SteadyTime last_save_time;
    // False on a frame the window drew only because a timer fell due (no input, no job woke it):
    // nothing but that frame's own work changed App since the frame before. Tests leave it true.
    bool frame_woken = true;

    // Every running job, its slot, progress, cancel flag and launch generations.
    RunningJobs jobs;
    // What each screen remembers from one frame to the next.
    PanelViews views;

    // --- Operations.

    // Replaces the status message; stamped with the runtime's clock. An Error is never replaced
    // by a status of another kind set in the same frame: the user must see what went wrong.
    void set_status(std::string text, StatusKind kind);

    // Copies the working state, the projects excepted, into the settings record. The proxy is
    // stored from the form (a switched-off form is stored switched off); when the typed proxy
    // password cannot be encrypted the stored proxy is left as it was and the error comes back.
    std::optional<AppError> sync_settings();

    // Waits for a background save, then sync_settings and saves the record with `projects` on
    // this thread. A success clears settings_dirty and stamps last_save_time.
    Result<void, AppError> save_settings_now();

    // The Settings page's Save: saves at once, rebuilds the HTTP client from the stored proxy and
    // shows "Settings saved" only when everything succeeded, else an Error status.
    void save_settings_from_page();

    // Per-frame housekeeping, in this order: the outcome of a background save that ended, the
    // save on a close request (after waiting for a background save; a failure is logged), the
    // expiry of the status message after 5 s, and the delayed save: once settings_dirty is set and
    // 5 s have passed since the last successful save, a snapshot of the settings is taken and
    // written by a blocking-pool job, so the frame never waits for the file. The snapshot copies
    // a share of the tasks per frame (kSaveTasksPerFrame, fewer once kSaveShareTime has passed;
    // all at once when the projects or their task lists are replaced meanwhile); settings_dirty is cleared when it
    // starts, so that an edit meanwhile marks the next save, and set again when that save fails. A failed save is
    // logged at Error and shown as an Error status once per run of failures and retried at most every 5 s.
    void tick(bool close_requested = false);

    // At start, before any job can write: removes what writes interrupted by a kill or a power
    // cut left in the projects' data folders (temporary files).
    void remove_interrupted_writes();

    // True while a delayed save takes its snapshot or runs in the background.
    bool settings_save_in_flight() const { return m_save_in_flight != nullptr; }
    // Waits for a background save to end (its snapshot completed at once) and applies its outcome
    // as tick would.
    void finish_settings_save();

    // When tick will next try the delayed save or copy a share of its snapshot (at once), or none
    // while nothing is dirty. The frame loop sleeps until then when nothing else happens.
    std::optional<tasks::SteadyTime> next_autosave_at() const;

    // Marks the settings dirty and has the next tick start their save without the 5 s delay
    // (after a save still running; a failed save still waits its 5 s): for what a kill must not
    // lose, such as the handle of a process just started on Oracle.
    void save_settings_soon();

    // The connection window's Save/Update. Duplicate names (trimmed, ASCII case ignored, the
    // edited connection excepted) fill the form's name_error and change nothing; a password that
    // cannot be encrypted keeps the window open with an Error status and changes nothing.
    ConnectionSaveResult save_connection_form();

    std::string new_project_source_label() const;
    std::string new_project_dest_label() const;

    Project* find_project(std::uint32_t id);
    const Project* find_project(std::uint32_t id) const;
    // The saved connection with that id; null for none or a deleted one.
    const Connection* find_connection(const std::optional<std::uint32_t>& id) const;
    // Its URL as saved; none for none or a deleted connection.
    std::optional<std::string> connection_url(const std::optional<std::uint32_t>& id) const;

    tasks::SteadyTime now() const { return runtime->now(); }

    // Guards the rule that App is touched only on the thread that built it (the UI thread).
    void assert_ui_thread() const { assert(std::this_thread::get_id() == m_ui_thread); }

private:
    struct BackgroundSave;
    struct SaveSnapshot;

    void note_save_failure(const AppError& error);
    void start_background_save();
    // Copies the next share of the snapshot's tasks (`whole`: every one left); hands the snapshot
    // to its job once complete.
    void continue_save_snapshot(bool whole);
    // Applies the outcome of the background save when it has one (or, with `wait`, once it has).
    void collect_background_save(bool wait);

    std::shared_ptr<BackgroundSave> m_save_in_flight;
    // The snapshot of the delayed save while it is being copied; its job is m_save_in_flight.
    std::shared_ptr<SaveSnapshot> m_save_snapshot;
    std::thread::id m_ui_thread = std::this_thread::get_id();

    struct SaveRetry {
        // When the last failed save was tried; none while saves succeed.
        std::optional<tasks::SteadyTime> last_failed;
        // The next tick starts the save without the delay.
        bool soon = false;
    };
    SaveRetry m_retry;
};

}  // namespace tolvane
