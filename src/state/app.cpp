#include "state/app.h"

#include "project/storage/edited_pair.h"
#include "project/storage/task_reload.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <new>
#include <utility>

#include "project/records/project_ops.h"
#include "project/records/records_json.h"
#include "project/records/records_urls.h"
#include "tasks/runtime/ui_wake.h"
#include "util/text.h"
#include "platform/files/utf8_path.h"

namespace tolvane {
namespace {

constexpr const char* kTarget = "tolvane_setup::state";

std::string_view trim(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// The per-row lists of one record, while they are aside.
struct RowLists {
    std::optional<RowTicks> visible;
    std::optional<RowSources> sources;
};

template <class Record>
RowLists take_row_lists(Record& r) {
    return RowLists{std::exchange(r.row_visible, std::nullopt), std::exchange(r.row_source_indices, std::nullopt)};
}

template <class Record>
void put_row_lists(Record& r, RowLists& lists) {
    r.row_visible = std::move(lists.visible);
    r.row_source_indices = std::move(lists.sources);
}

// Every task's and business object's table data, and the per-row lists that the settings file
// does not keep, moved out of the projects for as long as it lives and moved back when it goes
// (also when the copy in between runs out of memory).
class TableDataAside {
public:
    explicit TableDataAside(std::vector<Project>& projects) : m_projects(projects) {
        std::size_t records = 0;
        for (const Project& p : projects)
            for (const TaskState& t : p.task_states) records += 1 + t.business_objects.size();
        // The only allocations; the moves below cannot fail.
        m_aside.reserve(records);
        m_lists.reserve(records);
        for (Project& p : projects) {
            for (TaskState& t : p.task_states) {
                m_aside.push_back(take_table_data(t));
                m_lists.push_back(settings_keep_task_row_lists(t) ? RowLists{} : take_row_lists(t));
                for (BusinessObjectCsv& bo : t.business_objects) {
                    m_aside.push_back(take_table_data(bo));
                    m_lists.push_back(take_row_lists(bo));
                }
            }
        }
    }
    ~TableDataAside() {
        std::size_t at = 0;
        for (Project& p : m_projects) {
            for (TaskState& t : p.task_states) {
                put_table_data(t, m_aside[at]);
                if (!settings_keep_task_row_lists(t)) put_row_lists(t, m_lists[at]);
                ++at;
                for (BusinessObjectCsv& bo : t.business_objects) {
                    put_table_data(bo, m_aside[at]);
                    put_row_lists(bo, m_lists[at]);
                    ++at;
                }
            }
        }
    }
    TableDataAside(const TableDataAside&) = delete;
    TableDataAside& operator=(const TableDataAside&) = delete;

private:
    std::vector<Project>& m_projects;
    std::vector<TableData> m_aside;
    std::vector<RowLists> m_lists;
};

// One task's table data and the per-row lists the settings file does not keep, moved out of it for
// as long as this lives and moved back when it goes (also when the copy in between runs out of
// memory).
class TaskDataAside {
public:
    explicit TaskDataAside(TaskState& task) : m_task(task) {
        // The only allocations; the moves below cannot fail.
        m_aside.reserve(1 + task.business_objects.size());
        m_lists.reserve(1 + task.business_objects.size());
        m_aside.push_back(take_table_data(task));
        m_lists.push_back(settings_keep_task_row_lists(task) ? RowLists{} : take_row_lists(task));
        for (BusinessObjectCsv& bo : task.business_objects) {
            m_aside.push_back(take_table_data(bo));
            m_lists.push_back(take_row_lists(bo));
        }
    }
    ~TaskDataAside() {
        put_table_data(m_task, m_aside[0]);
        if (!settings_keep_task_row_lists(m_task)) put_row_lists(m_task, m_lists[0]);
        for (std::size_t i = 0; i < m_task.business_objects.size(); ++i) {
            put_table_data(m_task.business_objects[i], m_aside[i + 1]);
            put_row_lists(m_task.business_objects[i], m_lists[i + 1]);
        }
    }
    TaskDataAside(const TaskDataAside&) = delete;
    TaskDataAside& operator=(const TaskDataAside&) = delete;

private:
    TaskState& m_task;
    std::vector<TableData> m_aside;
    std::vector<RowLists> m_lists;
};

// A project's records but its tasks, with room for them.
Project project_without_tasks(Project& project) {
    struct TasksAside {
        Project& project;
        std::vector<TaskState> tasks;
        ~TasksAside() { project.task_states = std::move(tasks); }
    } aside{project, std::move(project.task_states)};
    Project copy = project;
    copy.task_states.reserve(aside.tasks.size());
    return copy;
}

}  // namespace

http::Client build_http_client(const std::optional<ProxyConfig>& proxy, const CredentialKey& key,
                               const http::ClientOptions& base) {
    http::ClientOptions options = base;
    if (proxy && proxy->enabled && !trim(proxy->address).empty()) {
        http::ProxySettings settings{.enabled = true,
                                     .address = proxy->address,
                                     .port = proxy->port,
                                     .username = proxy->username,
                                     .password = {}};
        // The password is decrypted only for a proxy that will be used: a rejected URL goes direct
        // with its one Error line and nothing else.
        std::optional<std::string> url = http::proxy_url(settings);
        bool usable = url && !http::proxy_url_problem(*url);
        if (usable && !trim(proxy->username).empty() && !proxy->encrypted_password.empty()) {
            auto password = decrypt_credential(proxy->encrypted_password, key);
            if (password) {
                settings.password = std::move(password.value());
            } else {
                LOG_WARN(kTarget, "The password of proxy {} could not be decrypted \u2014 using an empty password",
                         http::redact_url(*url));
            }
        }
        options.proxy = std::move(settings);
    }
    return http::Client::build(options);
}

std::vector<Project> clone_projects(std::vector<Project>& projects) {
    const TableDataAside aside(projects);
    return projects;
}

ConnectionForm ConnectionForm::from_connection(const Connection& connection) {
    ConnectionForm form;
    form.name = connection.name;
    form.url = connection.url;
    if (const auto* basic = std::get_if<BasicAuth>(&connection.auth_method)) {
        form.username = basic->username;
        form.auth_method = "basic";
    } else if (std::holds_alternative<OAuth2>(connection.auth_method)) {
        form.auth_method = "oauth2";
    } else {
        form.auth_method = "sso";
    }
    form.editing_id = connection.id;
    return form;
}

App::App(SettingsManager settings, std::shared_ptr<tasks::Runtime> rt, CredentialKey key, I18n texts,
         std::shared_ptr<log::LogLines> lines)
    : settings_manager(std::move(settings)),
      runtime(std::move(rt)),
      credential_key(std::move(key)),
      i18n(std::move(texts)),
      log_lines(std::move(lines)) {
    const AppSettings& s = settings_manager.settings;
    http_client = build_http_client(s.global_proxy, credential_key);
    proxy_form = proxy_form_from(s.global_proxy);
    theme = s.theme;
    palette = ThemePalette::for_theme(theme);
    api_language = s.api_language;
    // The stored language is honoured when a catalogue has that name.
    i18n.set_language(s.language);

    // The App holds the projects from here on; saves write them from here (save_settings_now).
    projects = std::move(settings_manager.settings.projects);
    settings_manager.settings.projects = {};
    connections = s.connections;
    connection_id_counter = s.connection_id_counter;
    source_connection_id = s.source_connection_id;
    destination_connection_id = s.destination_connection_id;
    last_save_time = now();

    RestoreCounters counters{.mapping_set_id_counter = std::max<std::uint32_t>(s.mapping_set_id_counter, 10),
                             .mapping_rule_id_counter = std::max<std::uint32_t>(s.mapping_rule_id_counter, 100),
                             .project_id_counter = s.project_id_counter,
                             .connection_id_counter = s.connection_id_counter};
    RestoreOutcome restored = restore_projects_at_startup(projects, connections, counters);
    mapping_set_id_counter = counters.mapping_set_id_counter;
    mapping_rule_id_counter = counters.mapping_rule_id_counter;
    project_id_counter = counters.project_id_counter;
    connection_id_counter = counters.connection_id_counter;
    jobs.pending_import_watches = std::move(restored.pending_import_watches);
    jobs.pending_auto_actions = restored.pending_auto_actions;
    remove_interrupted_writes();
    // Before any table is read: the reads take the lists from the side files.
    for (const Project& project : projects) {
        const CarriedRowLists carried = carry_row_lists_into_side_files(project);
        if (carried.written > 0)
            LOG_INFO(kTarget, "Moved the ticks of {} table(s) of project {} from the settings into their side files",
                     carried.written, project.name);
        for (const std::string& error : carried.errors)
            LOG_WARN(kTarget, "Cannot move the ticks of project {} into their side files: {}", project.name, error);
    }
}

void App::remove_interrupted_writes() {
    for (const Project& project : projects) {
        if (!project.export_folder) continue;
        if (const std::size_t removed =
                tolvane::remove_interrupted_writes(platform::path_from_utf8(*project.export_folder));
            removed > 0)
            LOG_INFO(kTarget, "Removed {} file(s) left by an interrupted write in {}", removed, *project.export_folder);
    }
}

void PanelRequests::apply(App& app) {
    // Swapped out first: a request may queue another, which must not land in the list being run.
    while (!m_pending.empty()) {
        std::vector<std::function<void(App&)>> batch;
        batch.swap(m_pending);
        for (auto& request : batch) request(app);
    }
}

void App::set_status(std::string text, StatusKind kind) {
    assert_ui_thread();
    // poll_jobs keeps frame_serial odd while it collects job results and even otherwise: within
    // one collection an Error is not hidden by the summary that follows it, while a status set
    // by a click always shows.
    const bool collecting = (frame_serial & 1) != 0;
    if (collecting && status_message && status_message->frame == frame_serial &&
        status_message->kind == StatusKind::Error && kind != StatusKind::Error)
        return;
    status_message = StatusMessage{std::move(text), kind, now(), frame_serial};
}

std::optional<AppError> App::sync_settings() {
    AppSettings& s = settings_manager.settings;
    s.connections = connections;
    s.connection_id_counter = connection_id_counter;
    s.source_connection_id = source_connection_id;
    s.destination_connection_id = destination_connection_id;
    s.language = i18n.current_language();
    s.theme = theme;
    s.api_language = api_language;
    s.project_id_counter = project_id_counter;
    s.mapping_set_id_counter = mapping_set_id_counter;
    s.mapping_rule_id_counter = mapping_rule_id_counter;
    auto proxy = proxy_from_form(proxy_form, s.global_proxy, credential_key);
    if (!proxy) return proxy.error();
    s.global_proxy = std::move(proxy.value());
    return std::nullopt;
}

Result<void, AppError> App::save_settings_now() {
    finish_settings_save();  // one writer of the file at a time; this save is the newer one
    // A proxy password that cannot be encrypted leaves the stored proxy as it was; the rest saves.
    std::optional<AppError> sync_error = sync_settings();
    Result<void, AppError> saved = settings_manager.save(projects);
    if (!saved) return saved;
    settings_dirty = false;
    m_retry.soon = false;
    last_save_time = now();
    m_retry.last_failed.reset();
    if (sync_error) return unexpected(*sync_error);
    return {};
}

void App::note_save_failure(const AppError& error) {
    bool first_of_run = !m_retry.last_failed.has_value();
    m_retry.last_failed = now();
    if (first_of_run) {
        LOG_ERROR(kTarget, "Could not save settings: {}", fmt_app_error(error));
        // Errors leaving the core are shown in their English text form, as job errors are.
        set_status(fmt_app_error(error), StatusKind::Error);
    }
}

void App::save_settings_from_page() {
    settings_dirty = true;
    Result<void, AppError> saved = save_settings_now();
    http_client = build_http_client(settings_manager.settings.global_proxy, credential_key);
    if (saved) {
        set_status(i18n.t("settings.settings_saved"), StatusKind::Success);
    } else if (saved.error().kind == AppError::Kind::Crypto) {
        LOG_ERROR(kTarget, "Could not store the proxy password: {}", fmt_app_error(saved.error()));
        set_status(fmt_app_error(saved.error()), StatusKind::Error);
    } else {
        m_retry.last_failed.reset();  // the page reports this failure itself, whatever ran before
        note_save_failure(saved.error());
    }
}

// A delayed save under way: the job fills `outcome` once; the frame takes it.
struct App::BackgroundSave {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result<void, AppError>> outcome;
    std::optional<AppError> sync_error;  // from the snapshot: the proxy password was not stored
    tasks::SteadyTime started_at;        // the save counts from when its snapshot was taken
};

// The snapshot of a delayed save while its tasks are copied, a share per frame. The tasks are
// copied from the lists they were counted in: projects or task lists replaced meanwhile have it
// taken again whole.
struct App::SaveSnapshot {
    std::shared_ptr<const SettingsManager> settings;
    std::vector<Project> projects;  // the records, their tasks so far
    struct Source {
        std::uint32_t id = 0;
        const TaskState* tasks = nullptr;
        std::size_t count = 0;
    };
    std::vector<Source> sources;
    std::size_t project = 0;  // the next task to copy: project, then task
    std::size_t task = 0;
};

void App::start_background_save() {
    auto job = std::make_shared<BackgroundSave>();
    job->sync_error = sync_settings();
    job->started_at = now();
    // The snapshot: later edits change the working copies only and mark the next save.
    // The record holds no projects (App does): they join the snapshot without their table data.
    m_save_snapshot = std::make_shared<SaveSnapshot>();
    m_save_snapshot->settings = std::make_shared<const SettingsManager>(settings_manager);
    settings_dirty = false;
    m_retry.soon = false;
    m_save_in_flight = job;
    continue_save_snapshot(false);
}

void App::continue_save_snapshot(bool whole) {
    SaveSnapshot& snap = *m_save_snapshot;
    const bool same_lists =
        snap.sources.size() == projects.size() &&
        std::equal(projects.begin(), projects.end(), snap.sources.begin(),
                   [](const Project& p, const SaveSnapshot::Source& s) {
                       return p.id == s.id && p.task_states.data() == s.tasks && p.task_states.size() == s.count;
                   });
    if (!same_lists) {
        // First share, or the lists were replaced: the records again, and every task now if a copy
        // had begun.
        whole = whole || !snap.sources.empty();
        snap.projects.clear();
        snap.sources.clear();
        snap.project = snap.task = 0;
        for (Project& p : projects) {
            snap.projects.push_back(project_without_tasks(p));
            snap.sources.push_back({p.id, p.task_states.data(), p.task_states.size()});
        }
    }
    // A share ends after kSaveTasksPerFrame tasks, or sooner once its time is up: fresh memory
    // costs a page fault per page, which makes a task's copy far slower on some machines.
    const tasks::SteadyTime until = now() + kSaveShareTime;
    std::size_t budget = whole ? SIZE_MAX : kSaveTasksPerFrame;
    while (snap.project < projects.size() && budget > 0) {
        std::vector<TaskState>& from = projects[snap.project].task_states;
        std::vector<TaskState>& into = snap.projects[snap.project].task_states;
        for (; snap.task < from.size() && budget > 0; ++snap.task) {
            const TaskDataAside aside(from[snap.task]);
            into.push_back(from[snap.task]);
            --budget;
            if (!whole && now() >= until) budget = 0;
        }
        if (snap.task == from.size()) {
            ++snap.project;
            snap.task = 0;
        }
    }
    if (snap.project < projects.size()) return;
    auto snapshot = std::move(snap.settings);
    auto project_snapshot = std::make_shared<const std::vector<Project>>(std::move(snap.projects));
    m_save_snapshot.reset();
    const std::shared_ptr<BackgroundSave> job = m_save_in_flight;
    runtime->spawn_blocking([job, snapshot, project_snapshot](std::stop_token) {
        Result<void, AppError> saved = unexpected(AppError::settings_io("Not enough memory to save the settings"));
        try {
            saved = snapshot->save(*project_snapshot);
        } catch (const std::bad_alloc&) {}
        {
            std::lock_guard lock(job->mutex);
            job->outcome.emplace(std::move(saved));
        }
        job->done.notify_all();
        tasks::wake_ui();
    });
}

void App::collect_background_save(bool wait) {
    if (!m_save_in_flight) return;
    if (m_save_snapshot) {
        if (!wait) return;
        continue_save_snapshot(true);
    }
    std::optional<Result<void, AppError>> saved;
    {
        std::unique_lock lock(m_save_in_flight->mutex);
        if (wait) m_save_in_flight->done.wait(lock, [&] { return m_save_in_flight->outcome.has_value(); });
        if (!m_save_in_flight->outcome) return;
        saved = std::move(m_save_in_flight->outcome);
    }
    const std::optional<AppError> sync_error = std::move(m_save_in_flight->sync_error);
    const tasks::SteadyTime started_at = m_save_in_flight->started_at;
    m_save_in_flight.reset();
    if (!*saved) {
        settings_dirty = true;
        note_save_failure(saved->error());
        m_retry.last_failed = started_at;
        return;
    }
    last_save_time = started_at;
    m_retry.last_failed.reset();
    // The file was written; only the new proxy password could not be stored.
    if (sync_error) LOG_ERROR(kTarget, "Could not store the proxy password: {}", fmt_app_error(*sync_error));
}

void App::finish_settings_save() { collect_background_save(/*wait=*/true); }

void App::tick(bool close_requested) {
    collect_background_save(/*wait=*/close_requested);
    tasks::SteadyTime t = now();
    if (close_requested) {
        Result<void, AppError> saved = save_settings_now();
        if (!saved) LOG_ERROR(kTarget, "Could not save settings on close: {}", fmt_app_error(saved.error()));
    }
    if (status_message && t - status_message->set_at >= kStatusLifetime) status_message.reset();
    if (m_save_snapshot) {
        continue_save_snapshot(false);
    } else if (settings_dirty && !m_save_in_flight && (m_retry.soon || t - last_save_time >= kAutosaveDelay) &&
               (!m_retry.last_failed || t - *m_retry.last_failed >= kAutosaveDelay)) {
        start_background_save();
    }
}

void App::save_settings_soon() {
    settings_dirty = true;
    m_retry.soon = true;
}

std::optional<tasks::SteadyTime> App::next_autosave_at() const {
    if (m_save_snapshot) return now();
    if (!settings_dirty) return std::nullopt;
    tasks::SteadyTime due = m_retry.soon ? now() : last_save_time + kAutosaveDelay;
    if (m_retry.last_failed) due = std::max(due, *m_retry.last_failed + kAutosaveDelay);
    return due;
}

std::optional<std::string> connection_url_error(const I18n& i18n, std::string_view typed_url) {
    auto problem = http::credential_url_problem(normalize_base_url(typed_url));
    if (!problem) return std::nullopt;
    switch (problem->fault) {
        case http::UrlFault::Malformed:
            return i18n.t_arg("connection.err_url_invalid", problem->detail);
        case http::UrlFault::Scheme:
            return i18n.t_arg("connection.err_url_scheme", problem->detail);
        case http::UrlFault::UserInfo:
            return i18n.t("connection.err_url_user_info");
        // The HTTP client's own text for this refusal, which a test of such a URL has always shown.
        case http::UrlFault::PlainHttp:
            return "Refusing to send credentials over plain HTTP to " + problem->detail;
    }
    return std::nullopt;
}

ConnectionSaveResult App::save_connection_form() {
    ConnectionForm& form = views.connection_form;
    std::string name(trim(form.name));
    for (const Connection& c : connections) {
        if (form.editing_id && c.id == *form.editing_id) continue;
        if (text::iequals_ascii(trim(c.name), name)) {
            form.name_error = i18n.t("connection.name_duplicate");
            return ConnectionSaveResult::DuplicateName;
        }
    }
    if (auto url_error = connection_url_error(i18n, form.url)) {
        // Shown where a test shows its failure, so that Save and Test read alike.
        form.test_success = false;
        form.test_message = std::move(url_error);
        return ConnectionSaveResult::InvalidUrl;
    }
    auto existing = std::find_if(connections.begin(), connections.end(),
                                 [&](const Connection& c) { return form.editing_id && c.id == *form.editing_id; });

    Connection conn;
    conn.name = name;
    conn.url = normalize_base_url(form.url);
    if (form.auth_method == "basic") {
        BasicAuth basic{.username = std::string(trim(form.username)), .encrypted_password = {}};
        if (!form.password.empty()) {
            auto encrypted = encrypt_credential(form.password, credential_key);
            if (!encrypted) {
                LOG_ERROR(kTarget, "Could not encrypt the password of connection {}: {}", name,
                          fmt_app_error(encrypted.error()));
                set_status(fmt_app_error(encrypted.error()), StatusKind::Error);
                return ConnectionSaveResult::EncryptionFailed;
            }
            basic.encrypted_password = std::move(encrypted.value());
        } else if (existing != connections.end()) {
            if (const auto* stored = std::get_if<BasicAuth>(&existing->auth_method)) {
                basic.encrypted_password = stored->encrypted_password;
            }
        }
        conn.auth_method = std::move(basic);
    } else if (form.auth_method == "oauth2") {
        conn.auth_method = OAuth2{};
    } else {
        conn.auth_method = Sso{};
    }

    if (existing != connections.end()) {
        conn.id = existing->id;
        *existing = std::move(conn);
    } else {
        // An edited connection deleted meanwhile is saved as a new one rather than lost.
        conn.id = connection_id_counter++;
        connections.push_back(std::move(conn));
    }
    settings_dirty = true;
    set_status(i18n.t("connection.saved"), StatusKind::Success);
    views.connection_window_open = false;
    views.connection_form = ConnectionForm{};
    return ConnectionSaveResult::Saved;
}

std::string App::new_project_source_label() const {
    if (views.new_project_form.source_connection_id) {
        for (const Connection& c : connections) {
            if (c.id == *views.new_project_form.source_connection_id) return c.name;
        }
    }
    return i18n.t("main.not_assigned");
}

std::string App::new_project_dest_label() const {
    if (views.new_project_form.dest_connection_id) {
        for (const Connection& c : connections) {
            if (c.id == *views.new_project_form.dest_connection_id) return c.name;
        }
    }
    return i18n.t("main.not_assigned");
}

Project* App::find_project(std::uint32_t id) {
    auto it = std::find_if(projects.begin(), projects.end(), [id](const Project& p) { return p.id == id; });
    return it == projects.end() ? nullptr : &*it;
}

const Project* App::find_project(std::uint32_t id) const { return const_cast<App*>(this)->find_project(id); }

const Connection* App::find_connection(const std::optional<std::uint32_t>& id) const {
    if (!id) return nullptr;
    auto it = std::find_if(connections.begin(), connections.end(), [&](const Connection& c) { return c.id == *id; });
    return it == connections.end() ? nullptr : &*it;
}

std::optional<std::string> App::connection_url(const std::optional<std::uint32_t>& id) const {
    const Connection* c = find_connection(id);
    return c ? std::optional<std::string>(c->url) : std::nullopt;
}

}  // namespace tolvane
