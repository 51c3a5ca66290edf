/*
 * Reads and writes the settings record through one field table, so that reading, writing and the
 * positional lookup agree on keys and order. A large document is first scanned with its projects
 * skipped and their byte ranges noted, then several threads parse those ranges into the project
 * elements already in place. When that path gives no result, the whole text is read in one pass. A
 * thread-local pointer switches the project codec between the two ways. Writing uses the same
 * table, with an overload that takes the projects from a separate list.
 */
#include "settings/app_settings.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/process/cpu_count.h"

#include "project/records/records_json.h"
#include "settings/connection_json.h"
#include "util/json_record.h"

namespace tolvane {
namespace {

// While set, the projects of the document being read are only checked for syntax and their
// byte ranges noted, to be read afterwards on several threads.
thread_local std::vector<std::pair<std::size_t, std::size_t>>* t_project_spans = nullptr;

// List element codec for projects. With t_project_spans null it parses the project; otherwise it
// notes the range and leaves `v` as it was, yet still returns true, so the list gains a
// placeholder for read_split to fill.
struct ProjectCodec {
    using type = Project;
    static bool read(json::Reader& r, type& v) {
        if (t_project_spans == nullptr) return deserialize_project(r, v);
        // Moves to the value before its offset is taken, so the noted range begins at the project
        // itself.
        r.peek_ws();
        const std::size_t begin = r.offset();
        if (!r.skip_value()) return false;
        t_project_spans->emplace_back(begin, r.offset());
        return true;
    }
    static void write(json::Writer& w, const type& v) { serialize_project(v, w); }
};

using json::defaulted;

// The order here sets both the key order and the positions: "connections" is 0, "projects" 17 and
// "setup_doc_color_header" 26. A field put in the middle shifts those after it, so the struct and
// kAppSettingsFieldCount must change along with it.
const json::RecordSpec<AppSettings>& app_settings_spec() {
    // Every field may be left out; the mapping counters then read as 0, unlike the default record.
    static const json::RecordSpec<AppSettings> spec(
        "AppSettings", {
                           defaulted<&AppSettings::connections>("connections"),
                           defaulted<&AppSettings::connection_id_counter>("connection_id_counter"),
                           defaulted<&AppSettings::source_connection_id>("source_connection_id"),
                           defaulted<&AppSettings::destination_connection_id>("destination_connection_id"),
                           defaulted<&AppSettings::language>("language", "English"),
                           defaulted<&AppSettings::log_level>("log_level"),
                           defaulted<&AppSettings::bulk_import_concurrency>("bulk_import_concurrency", 1),
                           defaulted<&AppSettings::developer_mode>("developer_mode"),
                           defaulted<&AppSettings::default_file_path>("default_file_path"),
                           defaulted<&AppSettings::global_proxy>("global_proxy"),
                           defaulted<&AppSettings::last_active_tab>("last_active_tab"),
                           defaulted<&AppSettings::last_opened_tab>("last_opened_tab"),
                           defaulted<&AppSettings::excel_list_separator>("excel_list_separator"),
                           defaulted<&AppSettings::refresh_dff>("refresh_dff"),
                           defaulted<&AppSettings::hidden_tabs>("hidden_tabs"),
                           defaulted<&AppSettings::api_language>("api_language"),
                           defaulted<&AppSettings::theme>("theme", "dark"),
                           defaulted<&AppSettings::projects, json::List<ProjectCodec>>("projects"),
                           defaulted<&AppSettings::project_id_counter>("project_id_counter"),
                           defaulted<&AppSettings::mapping_set_id_counter>("mapping_set_id_counter", 0),
                           defaulted<&AppSettings::mapping_rule_id_counter>("mapping_rule_id_counter", 0),
                           defaulted<&AppSettings::task_name_cache>("task_name_cache"),
                           defaulted<&AppSettings::env_task_cache>("env_task_cache"),
                           defaulted<&AppSettings::logo_path>("logo_path"),
                           defaulted<&AppSettings::setup_doc_color_primary>("setup_doc_color_primary", "1F3864"),
                           defaulted<&AppSettings::setup_doc_color_secondary>("setup_doc_color_secondary", "2E5395"),
                           defaulted<&AppSettings::setup_doc_color_header>("setup_doc_color_header", "D9E1F2"),
                       });
    return spec;
}

}  // namespace

std::optional<std::size_t> app_settings_field_index(std::string_view key) {
    int i = app_settings_spec().find(key);
    // The table answers an unknown key with a negative number, which must not reach the cast to an
    // unsigned type.
    if (i < 0) return std::nullopt;
    return static_cast<std::size_t>(i);
}

bool read_app_settings(json::Reader& reader, AppSettings& out) {
    return json::read_record(reader, app_settings_spec(), out);
}

namespace {

// Below this size the document is read in one pass.
constexpr std::size_t kSplitReadBytes = 4u << 20;

// Reads the document with its projects read on several threads: first the document with each
// project only checked for syntax, then each project from its own bytes. None when anything
// fails (the one-pass read then gives the error as it stands) or when the document is small.
std::optional<AppSettings> read_split(std::string_view text, json::InputKind kind) {
    const unsigned cpus = platform::usable_cpu_count();
    // With one CPU or less than 4 MiB (4194304 bytes) of text, the second pass is not worth its
    // cost.
    if (cpus < 2 || text.size() < kSplitReadBytes) return std::nullopt;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    // Affects this thread alone. It has to be null again before any later read here, which would
    // otherwise skip its projects and append to a vector that no longer exists.
    t_project_spans = &spans;
    auto shell = json::read_document<AppSettings>(text, kind, read_app_settings);
    t_project_spans = nullptr;
    // Span i is parsed into projects[i], so the two counts must agree before any index is used.
    if (!shell || spans.size() != shell->projects.size()) return std::nullopt;

    std::vector<Project>& projects = shell->projects;
    // Each `next++` hands an index to exactly one worker. Workers thus write to different elements
    // of a vector that is not resized meanwhile, and need no lock.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        // An exception leaving a thread's function would end the process, so it is turned into a
        // failure here.
        try {
            for (std::size_t i = next++; i < spans.size() && !failed; i = next++) {
                // Ranges are half-open: a project noted as (120, 180) is read from the 60 bytes
                // starting at 120. Error offsets would count from that slice rather than the
                // document, one reason the one-pass read reports errors instead.
                json::Reader r(text.substr(spans[i].first, spans[i].second - spans[i].first), kind);
                if (!deserialize_project(r, projects[i]) || !r.end_document()) failed = true;
            }
        } catch (...) {
            failed = true;
        }
    };
    // This thread works too, so 16 CPUs and 5 projects give 5: four in the pool and this one.
    // Without projects the result is 0, no thread starts and work() returns at once.
    const auto threads = static_cast<unsigned>(std::min<std::size_t>({cpus, 8, spans.size()}));
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // the threads that started take the rest
        }
    }
    work();
    // The workers hold references to locals of this function, so they must all have ended before
    // it returns. Joining also makes their writes visible here.
    for (std::thread& t : pool) t.join();
    if (failed) return std::nullopt;
    return std::move(shell).value();
}

}  // namespace

Result<AppSettings, json::Error> deserialize_app_settings(std::string_view text, json::InputKind kind) {
    // No result means either that the split read did not apply or that it failed; both lead to the
    // full read below, which starts afresh from the text.
    if (std::optional<AppSettings> split = read_split(text, kind)) return std::move(*split);
    return json::read_document<AppSettings>(text, kind, read_app_settings);
}

void serialize_app_settings(const AppSettings& settings, json::Writer& writer) {
    json::write_record(writer, app_settings_spec(), settings);
}

std::string app_settings_to_json(const AppSettings& settings) {
    json::Writer writer(json::Writer::Style::Indented);
    serialize_app_settings(settings, writer);
    return writer.take();
}

void serialize_app_settings(const AppSettings& settings, const std::vector<Project>& projects, json::Writer& writer) {
    writer.begin_object();
    for (const auto& field : app_settings_spec().fields()) {
        writer.key(field.key);
        // Matched by key text: if the key in the table were renamed without this one,
        // settings.projects would be written in place of `projects`.
        if (field.key != "projects") {
            field.write(writer, settings);
            continue;
        }
        writer.begin_array();
        for (const Project& project : projects) serialize_project_without_table_data(project, writer);
        writer.end_array();
    }
    writer.end_object();
}

std::string app_settings_to_json(const AppSettings& settings, const std::vector<Project>& projects) {
    json::Writer writer(json::Writer::Style::Indented);
    serialize_app_settings(settings, projects, writer);
    return writer.take();
}

}  // namespace tolvane
