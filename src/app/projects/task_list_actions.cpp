/*
 * Turns a project's task states into the grouped, filtered rows of the task list, keeps the counts
 * of its action bar and applies what the bar and the rows request. Tasks are sorted into an index,
 * index entries that pass the filters become cached rows, and a hash key tells whether those rows
 * still fit. Long lists are worked through in shares over several frames, with the progress held
 * in app.views.task_list and earlier rows served meanwhile. The rows from refresh_task_list_cache
 * are the input of the counting and bulk functions. Further functions word the status cells, write
 * long messages to files and pick the rows in view.
 */
#include "app/projects/task_list_actions.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <random>
#include <set>

#include <fmt/format.h>

#include "app/data_load/launch_data_load.h"
#include "app/editor/import_log_actions.h"
#include "app/discovery/launch_discovery.h"
#include "app/upload/launch_upload.h"
#include "platform/paths.h"
#include "platform/files/private_file.h"
#include "platform/files/utf8_path.h"
#include "tasks/oracle_api/oracle_api_common.h"
#include "tasks/runtime/ui_wake.h"
#include "util/text.h"
#include "util/utf8.h"

namespace tolvane::app {
namespace {

namespace fs = std::filesystem;

// FNV-1a over the key's inputs; each variable-length input carries its length so that two
// different sequences of inputs never run into the same bytes.
struct KeyHash {
    // Starts at the 64-bit FNV offset basis, but can be seeded with an earlier value instead: the
    // whole state is this one number, which is how check_task_flags resumes a hash in a later
    // frame.
    std::uint64_t value = 14695981039346656037ull;
    void byte(std::uint8_t b) {
        // The exclusive-or comes before the multiplication, as FNV-1a requires. The product wraps
        // around at 64 bits, which is defined for unsigned numbers and part of the hash.
        value ^= b;
        value *= 1099511628211ull;
    }
    void number(std::uint64_t n) {
        // Lowest byte first by shifting, so the result does not depend on the machine's byte
        // order.
        for (int i = 0; i < 8; ++i) byte(static_cast<std::uint8_t>(n >> (8 * i)));
    }
    void text(const std::string& s) {
        // "ab" then "c" feeds 2, a, b, 1, c, while "a" then "bc" feeds 1, a, 2, b, c; without the
        // lengths both would feed a, b, c.
        number(s.size());
        for (unsigned char c : s) byte(c);
    }
};

// The task at a listed row, or null for a header or an index past the tasks.
const TaskState* listed_task(const Project& project, const TaskListRow& row) {
    // Rows can be older than the task states they point into, so the index is checked before it is
    // used.
    if (row.is_header || row.task_index >= project.task_states.size()) return nullptr;
    return &project.task_states[row.task_index];
}

bool still_to_load(const TaskState& task) {
    // A failed load counts as missing, so loading the missing tasks tries it again. Tasks that are
    // loading or loaded are left out.
    return task.load_status.kind == LoadStatus::Kind::NotLoaded || task.load_status.kind == LoadStatus::Kind::Error;
}

// The first 16 bytes ("%Y-%m-%d %H:%M"), or the whole text when they would cut a character.
std::string short_date(const std::optional<std::string>& stamp) {
    if (!stamp) return {};
    if (stamp->size() <= 16) return *stamp;
    // A byte of the form 10xxxxxx continues a character, so a cut before it would split that
    // character. In "2024-03-05 14:07:33" byte 16 is the second colon, and the text is cut to
    // "2024-03-05 14:07".
    if ((static_cast<unsigned char>((*stamp)[16]) & 0xC0) == 0x80) return *stamp;
    return stamp->substr(0, 16);
}

// "⬇ 2024-03-05 14:07 · abcd", "⬇ 2024-03-05 14:07" or "⬇ downloaded".
std::string done_text(const char* arrow, const std::optional<std::string>& stamp, const std::optional<std::string>& url,
                      const std::string& word) {
    const std::string date = short_date(stamp);
    // The text falls back in steps: without a stamp the plain word, without a known host the date
    // alone.
    if (date.empty()) return fmt::format("{} {}", arrow, word);
    const std::string host = url ? oracle::env_short_name(*url) : std::string();
    if (host.empty()) return fmt::format("{} {}", arrow, date);
    return fmt::format("{} {} \u00B7 {}", arrow, date, host);
}

std::string random_suffix() {
    std::random_device device;
    std::uniform_int_distribution<std::uint32_t> digits;
    // Padded to eight hex digits, so the suffix has a fixed length. It can repeat, which
    // write_full_message_file allows for by trying again.
    return fmt::format("{:08x}", digits(device));
}

}  // namespace

// ---- Rows ---------------------------------------------------------------------------------------

bool task_counts_as_hidden(const TaskState& task) { return task.hidden || task.csv_exportable == false; }

namespace {

// The start of the tasks' key, before the tasks themselves.
KeyHash tasks_key_start(std::uint32_t project_id, const Project& project) {
    // Used by the whole read and by the read in shares. Both must begin with the same bytes, or a
    // finished pass would give a different key for unchanged tasks and rebuild the rows for
    // nothing.
    KeyHash h;
    h.number(project_id);
    h.number(project.task_states.size());
    return h;
}

// What the rows read of a task besides its name and module.
void add_task_flags(KeyHash& h, const TaskState& t) {
    // Three states need two bits: 0 unknown, 1 exportable, 2 not exportable. A task with CSV data
    // that is hidden and not exportable gives 1 + 4 + 16 = 21. A further flag that
    // append_task_list_rows comes to read belongs in here too, or the rows would not follow its
    // changes.
    const std::uint8_t exportable = !t.csv_exportable ? 0 : (*t.csv_exportable ? 1 : 2);
    h.byte(
        static_cast<std::uint8_t>(t.has_csv_data | (t.has_transcoded_data << 1) | (t.hidden << 2) | (exportable << 3)));
}

}  // namespace

std::uint64_t task_list_tasks_key(std::uint32_t project_id, const Project& project) {
    // Names and modules are left out of the key. A change to them shows only through
    // tasks_revision, so code that changes them must bump it.
    KeyHash h = tasks_key_start(project_id, project);
    for (const TaskState& t : project.task_states) add_task_flags(h, t);
    return h.value;
}

namespace {

std::uint64_t filters_key(std::uint64_t tasks_key, const std::string& name_filter,
                          const std::optional<std::string>& module_filter, const Project& project) {
    KeyHash h;
    // The tasks' key goes in first, so the result changes with the tasks as well as with the
    // filters.
    h.number(tasks_key);
    h.text(name_filter);
    h.byte(static_cast<std::uint8_t>(project.show_only_parameterized | (project.show_hidden_tasks << 1) |
                                     (project.show_only_mapped << 2)));
    // Tells no module filter apart from a filter on an empty module name.
    h.byte(module_filter.has_value());
    if (module_filter) h.text(*module_filter);
    return h.value;
}

// What the action bar counts of a task: TaskListTally's kSelected and kMissing.
std::uint8_t tally_flags(const TaskState& t) {
    return static_cast<std::uint8_t>((t.selected ? TaskListTally::kSelected : 0) |
                                     (still_to_load(t) ? TaskListTally::kMissing : 0));
}

void tally_add(TaskListTally& tally, std::size_t task_index, std::uint8_t flags) {
    // The flags are kept per task so that a later check can take off exactly what the task added
    // before. A task may be added once per tally, since `listed` grows with each call.
    tally.flags[task_index] = static_cast<std::uint8_t>(TaskListTally::kListed | flags);
    ++tally.listed;
    tally.selected += (flags & TaskListTally::kSelected) != 0;
    tally.missing += (flags & TaskListTally::kMissing) != 0;
}

// Index entries [begin, end) that pass the filters, appended to `out` under their module headers
// and counted into `tally`.
void append_task_list_rows(const Project& project, const TaskListIndex& index, std::string_view folded_filter,
                           const std::optional<std::string>& module_filter, const I18n& i18n, std::size_t begin,
                           std::size_t end, std::optional<std::string>& group, TaskListCache& out,
                           TaskListTally& tally) {
    for (std::size_t i = begin; i < end; ++i) {
        const TaskListIndex::Entry& e = index.sorted[i];
        // The index may have been built in an earlier frame, so an entry past the tasks is passed
        // over.
        if (e.task_index >= project.task_states.size()) continue;
        const TaskState& t = project.task_states[e.task_index];
        // The filter must already be lower case, as the folded names are. An empty filter lets
        // every name through.
        if (!folded_filter.empty() && e.folded_name.find(folded_filter) == std::string::npos) continue;
        if (module_filter && t.module != module_filter) continue;
        if (task_counts_as_hidden(t) && !project.show_hidden_tasks) continue;
        // Takes precedence over show_only_parameterized, whose condition it includes: a mapped
        // task needs CSV data and transcoded data.
        if (project.show_only_mapped) {
            if (!(t.has_csv_data && t.has_transcoded_data)) continue;
        } else if (project.show_only_parameterized && !t.has_csv_data) {
            continue;
        }
        // A header is written when a task that passed the filters has another module than the last
        // one listed, so a module with nothing to list gets no header. Modules A, A, B give
        // header, task, task, header, task. `group` belongs to the caller, so a share that starts
        // in the middle of a module does not repeat its header.
        if (t.module != group) {
            out.rows.push_back(TaskListRow{module_group_label(t.module, out.module_names, i18n), t.module, 0, true});
            group = t.module;
        }
        out.rows.push_back(TaskListRow{{}, t.module, e.task_index, false});
        tally_add(tally, e.task_index, tally_flags(t));
    }
}

TaskListTally empty_tally(const Project& project) {
    TaskListTally tally;
    tally.flags.assign(project.task_states.size(), 0);
    return tally;
}

// With room for every row the index can give (a header per module at most), so that the rows
// of a long list are not moved while they are built.
TaskListCache rows_shell(const TaskListIndex& index) {
    TaskListCache cache;
    cache.modules = index.modules;
    cache.module_names = index.module_names;
    cache.rows.reserve(index.sorted.size() + index.modules.size());
    return cache;
}

// `tally` counts `rows`; `checked` when nothing may have changed since (built in this frame),
// else a check of the counts starts.
void install_task_list_rows(App& app, TaskListCache rows, std::uint64_t tasks_revision, std::uint64_t key,
                            TaskListTally tally, bool checked) {
    // The installed set belongs together: rows, tasks revision, key and tally are replaced in one
    // go, so that a later refresh does not match the key of one set against the rows of another.
    app.views.task_list.task_list_visible_count = tally.listed;
    app.views.task_list.task_list_cache = std::make_shared<const TaskListCache>(std::move(rows));
    app.views.task_list.task_list_tasks_revision = tasks_revision;
    app.views.task_list.task_list_cache_hash = key;
    // Ties the counts to these rows; task_list_counts recounts when it is handed rows of another
    // revision.
    tally.rows_revision = app.views.task_list.task_list_cache->revision.value;
    // At the end of the rows no check is under way; at 0 task_list_counts reads the rows again, a
    // share per call.
    tally.next = checked ? app.views.task_list.task_list_cache->rows.size() : 0;
    tally.again = false;
    app.views.task_list.task_list_tally = std::move(tally);
}

// The tasks' key for this frame: the check starts over at once for other tasks (the key read whole,
// as the rows are then rebuilt whole), else goes on by a share of the tasks, a frame that input or
// a job woke starting a pass. The key of the last whole pass.
std::uint64_t check_task_flags(App& app, const Project& project) {
    TaskListCheck& check = app.views.task_list.task_list_check;
    const std::size_t count = project.task_states.size();
    if (check.project_id != project.id || check.tasks_revision != project.tasks_revision.value ||
        check.count != count) {
        // `next` is set to `count`, so no pass is under way until a woken frame starts one.
        check = TaskListCheck{
            project.id, project.tasks_revision.value, count, task_list_tasks_key(project.id, project), 0, count, false};
        return check.key;
    }
    // A pass in progress runs on to its end and `again` orders another, because tasks it has
    // already read may just have changed.
    if (app.frame_woken) {
        if (check.next >= count)
            check.next = 0;
        else
            check.again = true;
    }
    if (check.next < count) {
        // Continues from the stored hash state, so a key built over several frames equals the one
        // task_list_tasks_key gives for the same flags in one read.
        KeyHash h = check.next == 0 ? tasks_key_start(project.id, project) : KeyHash{check.partial};
        const std::size_t end = std::min(count, check.next + kTaskFlagsPerFrame);
        for (std::size_t i = check.next; i < end; ++i) add_task_flags(h, project.task_states[i]);
        check.partial = h.value;
        check.next = end;
        if (end == count) {
            // Until a pass is whole the earlier key is returned. A partial hash would match
            // nothing and set off a rebuild in each frame.
            check.key = h.value;
            if (check.again) {
                check.next = 0;
                check.again = false;
            }
        }
    }
    return check.key;
}

// The counts read again from every listed task, at once.
void recount_task_list(App& app, const Project& project, const TaskListCache& rows) {
    // Starts from cleared flags instead of correcting the old ones, so it suits bulk changes and
    // rows that the tally does not know.
    TaskListTally tally = empty_tally(project);
    for (const TaskListRow& row : rows.rows)
        if (const TaskState* t = listed_task(project, row)) tally_add(tally, row.task_index, tally_flags(*t));
    tally.rows_revision = rows.revision.value;
    // Everything has just been read, so no check is due.
    tally.next = rows.rows.size();
    app.views.task_list.task_list_tally = std::move(tally);
}

}  // namespace

std::uint64_t task_list_key(std::uint32_t project_id, const std::string& name_filter,
                            const std::optional<std::string>& module_filter, const Project& project) {
    // Reads every task in one go, unlike refresh_task_list_rows, which takes the tasks' key from
    // the check in shares.
    return filters_key(task_list_tasks_key(project_id, project), name_filter, module_filter, project);
}

std::string module_group_label(const std::optional<std::string>& module,
                               const std::map<std::string, std::string>& module_names, const I18n& i18n) {
    if (!module) return i18n.t("task_list.other_module");
    // An offering's own name comes first, then a translation, then the bare code. "Accounts
    // Payable" is looked up as "module.accounts_payable".
    if (auto named = module_names.find(*module); named != module_names.end()) return named->second;
    std::string key = "module." + text::to_lower(*module);
    std::replace(key.begin(), key.end(), ' ', '_');
    std::string found = i18n.t(key);
    // A missing translation comes back as the key itself or as the key between question marks;
    // both mean that there is no name to show.
    if (found == key || found == "??" + key + "??") return *module;
    return found;
}

TaskListIndex build_task_list_index(const Project& project) {
    TaskListIndex index;
    index.sorted.reserve(project.task_states.size());
    std::string folded;
    for (std::size_t i = 0; i < project.task_states.size(); ++i) {
        // Writes into the same buffer for every task, which saves building a new string each time;
        // the index keeps its own copy.
        text::to_lower_into(project.task_states[i].task_name, folded);
        index.sorted.push_back({i, folded});
    }
    // Stable, so tasks of one module whose names differ only in case keep the project's order
    // instead of changing places between rebuilds.
    std::stable_sort(index.sorted.begin(), index.sorted.end(),
                     [&](const TaskListIndex::Entry& a, const TaskListIndex::Entry& b) {
                         const auto& ma = project.task_states[a.task_index].module;
                         const auto& mb = project.task_states[b.task_index].module;
                         // Tasks with a module come before those without, which puts the group of
                         // other tasks at the end of the list.
                         if (ma.has_value() != mb.has_value()) return ma.has_value();
                         if (ma && *ma != *mb) return *ma < *mb;
                         return a.folded_name < b.folded_name;
                     });
    // When two offerings share a code, the name of the later one stays.
    for (const Offering& o : project.offerings) index.module_names[o.FeatureCode] = o.FeatureName;
    // The set drops repeats and sorts the codes by the same comparison as the tasks above, so the
    // modules come in the order of the headers, with the entry for no module last.
    std::set<std::string> codes;
    bool some_without = false;
    for (const TaskState& t : project.task_states) {
        if (t.module)
            codes.insert(*t.module);
        else
            some_without = true;
    }
    for (const std::string& c : codes) index.modules.emplace_back(c);
    if (some_without) index.modules.emplace_back(std::nullopt);
    return index;
}

TaskListCache build_task_list_rows(const Project& project, const std::string& name_filter,
                                   const std::optional<std::string>& module_filter, const I18n& i18n) {
    // Builds in one call from the project alone, with nothing kept in App. The tally is needed by
    // the shared helper and is then dropped.
    const TaskListIndex index = build_task_list_index(project);
    TaskListCache cache = rows_shell(index);
    std::optional<std::string> group;  // tasks without module before any header need none
    TaskListTally tally = empty_tally(project);
    append_task_list_rows(project, index, text::to_lower(name_filter), module_filter, i18n, 0, index.sorted.size(),
                          group, cache, tally);
    return cache;
}

namespace {

std::shared_ptr<const TaskListCache> refresh_task_list_rows(App& app, const Project& project) {
    const std::uint64_t revision = project.tasks_revision.value;
    // Must be worked out before check_task_flags runs: that call brings the check up to this
    // project, revision and count, after which the comparisons would hold even for other tasks.
    const bool same_tasks = app.views.task_list.task_list_cache && app.views.task_list.task_list_index &&
                            app.views.task_list.task_list_tasks_revision == revision &&
                            app.views.task_list.task_list_check.project_id == project.id &&
                            app.views.task_list.task_list_check.tasks_revision == revision &&
                            app.views.task_list.task_list_check.count == project.task_states.size();
    const std::uint64_t tasks_key = check_task_flags(app, project);
    const std::uint64_t key =
        filters_key(tasks_key, app.views.task_list.task_name_filter, app.views.task_list.task_module_filter, project);
    // The shown rows fit again, for example after a letter was typed and deleted, so a build begun
    // for the filter in between is dropped.
    if (same_tasks && app.views.task_list.task_list_cache_hash == key) {
        app.views.task_list.task_list_build.reset();
        return app.views.task_list.task_list_cache;
    }
    if (!same_tasks) {
        // The tasks changed (or the rows were dropped): sorted again, and the rows built at once.
        app.views.task_list.task_list_build.reset();
        // Rebuilt before the rows, because its entries are positions in task_states and would name
        // the wrong tasks after a change.
        app.views.task_list.task_list_index = std::make_shared<const TaskListIndex>(build_task_list_index(project));
        app.views.task_list.task_list_index_hash = tasks_key;
        TaskListCache rows = rows_shell(*app.views.task_list.task_list_index);
        std::optional<std::string> group;
        TaskListTally tally = empty_tally(project);
        append_task_list_rows(project, *app.views.task_list.task_list_index,
                              text::to_lower(app.views.task_list.task_name_filter),
                              app.views.task_list.task_module_filter, app.i18n, 0,
                              app.views.task_list.task_list_index->sorted.size(), group, rows, tally);
        // Rows and counts were read in this same frame, so they are installed as checked.
        install_task_list_rows(app, std::move(rows), revision, key, std::move(tally), true);
        return app.views.task_list.task_list_cache;
    }
    // Only the filters changed: the rows follow a share of the sorted tasks per frame, and the rows
    // of the earlier filters stay on screen until the new ones are whole.
    const TaskListIndex& index = *app.views.task_list.task_list_index;
    // Rows built so far passed the earlier filters and cannot be mixed with new ones, so another
    // key starts the build over. The key covers the task flags too: a task hidden during the build
    // has the same effect once the check has read it.
    if (!app.views.task_list.task_list_build || app.views.task_list.task_list_build->key != key) {
        app.views.task_list.task_list_build.emplace();
        app.views.task_list.task_list_build->key = key;
        // Filters are copied into the build, so that all its shares apply the same ones.
        app.views.task_list.task_list_build->folded_filter = text::to_lower(app.views.task_list.task_name_filter);
        app.views.task_list.task_list_build->module_filter = app.views.task_list.task_module_filter;
        app.views.task_list.task_list_build->rows = rows_shell(index);
        app.views.task_list.task_list_build->tally = empty_tally(project);
    }
    TaskListBuild& build = *app.views.task_list.task_list_build;
    const bool first_share = build.next == 0;
    // With a share of 4 and 10 entries, three frames read [0, 4), [4, 8) and [8, 10), and the rows
    // are installed in the third.
    const std::size_t end = std::min(index.sorted.size(), build.next + kTaskListEntriesPerFrame);
    append_task_list_rows(project, index, build.folded_filter, build.module_filter, app.i18n, build.next, end,
                          build.group, build.rows, build.tally);
    build.next = end;
    if (build.next < index.sorted.size()) {
        tasks::wake_ui();  // the next share is read in the next frame, without waiting for input
        return app.views.task_list.task_list_cache;
    }
    // Built over several frames, the counts of the first shares may have changed since.
    install_task_list_rows(app, std::move(build.rows), revision, key, std::move(build.tally), first_share);
    app.views.task_list.task_list_build.reset();
    return app.views.task_list.task_list_cache;
}

}  // namespace

std::shared_ptr<const TaskListCache> refresh_task_list_cache(App& app, const Project& project) {
    // The rows come first because installing them replaces the whole tally, and a frame request
    // set before that would be lost.
    auto rows = refresh_task_list_rows(app, project);
    // A pass of the check under way asks for the next frame at once.
    if (app.views.task_list.task_list_check.next < project.task_states.size())
        app.views.task_list.task_list_tally.wants_frame = true;
    return rows;
}

// ---- Bulk action bar ---------------------------------------------------------------------------

TaskListCounts task_list_counts(App& app, std::uint32_t project_id, const TaskListCache& rows) {
    TaskListCounts counts;
    const Project* project = app.find_project(project_id);
    if (project == nullptr) return counts;
    TaskListTally& tally = app.views.task_list.task_list_tally;
    // The flags are found by task position, so they fit only the same rows over the same number of
    // tasks. Otherwise they are rebuilt whole before anything is compared with them.
    if (tally.rows_revision != rows.revision.value || tally.flags.size() != project->task_states.size())
        recount_task_list(app, *project, rows);
    // A frame that input or a job woke may have changed what is counted: a check reads every row
    // after it.
    if (app.frame_woken) {
        // A finished check starts over; one that is under way finishes first and then runs again.
        if (tally.next >= rows.rows.size())
            tally.next = 0;
        else
            tally.again = true;
    }
    const std::size_t end = std::min(rows.rows.size(), tally.next + kTaskListEntriesPerFrame);
    for (std::size_t i = tally.next; i < end; ++i) {
        const TaskState* t = listed_task(*project, rows.rows[i]);
        if (t == nullptr) continue;
        std::uint8_t& was = tally.flags[rows.rows[i].task_index];
        const auto now = static_cast<std::uint8_t>(TaskListTally::kListed | tally_flags(*t));
        // An unchanged task costs one comparison, and the sums below need care only for real
        // changes.
        if (now == was) continue;
        // The new state is added and the old one taken off: ticking a task goes from 0 to 1 and
        // adds one, while a task that stays ticked adds and subtracts the same. Adding first keeps
        // the unsigned sums from dipping below zero on the way.
        tally.selected += (now & TaskListTally::kSelected) != 0;
        tally.selected -= (was & TaskListTally::kSelected) != 0;
        tally.missing += (now & TaskListTally::kMissing) != 0;
        tally.missing -= (was & TaskListTally::kMissing) != 0;
        was = now;
    }
    tally.next = end;
    // The check that `again` asked for starts at the next call, over all rows.
    if (tally.next >= rows.rows.size() && tally.again) {
        tally.next = 0;
        tally.again = false;
    }
    if (tally.next < rows.rows.size()) tally.wants_frame = true;
    counts.listed = tally.listed;
    counts.selected = tally.selected;
    counts.missing = tally.missing;
    // An empty list does not count as all selected, although 0 equals 0.
    counts.all_selected = counts.listed != 0 && counts.listed == counts.selected;
    return counts;
}

std::vector<std::string> listed_task_codes(const App& app, std::uint32_t project_id, const TaskListCache& rows,
                                           bool only_missing) {
    std::vector<std::string> codes;
    const Project* project = app.find_project(project_id);
    if (project == nullptr) return codes;
    for (const TaskListRow& row : rows.rows) {
        const TaskState* t = listed_task(*project, row);
        // Codes are collected in list order, so the caller receives them as the user sees them.
        if (t != nullptr && (!only_missing || still_to_load(*t))) codes.push_back(t->task_code);
    }
    return codes;
}

void select_listed_tasks(App& app, std::uint32_t project_id, const TaskListCache& rows, bool value) {
    Project* project = app.find_project(project_id);
    if (project == nullptr) return;
    for (const TaskListRow& row : rows.rows) {
        // Tasks that the filters keep off the list are not rows here and keep their ticks.
        if (listed_task(*project, row) != nullptr) project->task_states[row.task_index].selected = value;
    }
    app.settings_dirty = true;
    // Counted whole at once, so that the bar does not follow the change share by share.
    recount_task_list(app, *project, rows);
}

namespace {

// Hides or shows the ticked tasks of the list. Gives how many it counts: every ticked task when
// hiding, only the hidden ones it showed when showing.
std::optional<std::size_t> set_selected_hidden(App& app, std::uint32_t project_id, const TaskListCache& rows,
                                               bool hidden) {
    Project* project = app.find_project(project_id);
    // No value means that the project is gone, and the callers then show no status; a count of 0
    // is still reported.
    if (project == nullptr) return std::nullopt;
    std::size_t n = 0;
    for (const TaskListRow& row : rows.rows) {
        if (listed_task(*project, row) == nullptr) continue;
        TaskState& t = project->task_states[row.task_index];
        // With three ticked tasks of which one is hidden, hiding counts 3 and showing counts 1. A
        // task listed as hidden only because it is not exportable is not counted when showing, as
        // its own flag was not set.
        if (!t.selected || (!hidden && !t.hidden)) continue;
        t.hidden = hidden;
        ++n;
    }
    app.settings_dirty = true;
    return n;
}

}  // namespace

void hide_selected_tasks(App& app, std::uint32_t project_id, const TaskListCache& rows) {
    // The rows are not rebuilt here: the hidden bit changes the tasks' key once check_task_flags
    // has read the tasks again, and the list follows from that.
    if (const auto n = set_selected_hidden(app, project_id, rows, true))
        app.set_status(app.i18n.t_count("task_list.hidden_n_tasks", *n), StatusKind::Info);
}

void show_selected_tasks(App& app, std::uint32_t project_id, const TaskListCache& rows) {
    if (const auto n = set_selected_hidden(app, project_id, rows, false))
        app.set_status(app.i18n.t_count("task_list.shown_n_tasks", *n), StatusKind::Info);
}

void load_listed_tasks(App& app, std::uint32_t project_id, const TaskListCache& rows, bool only_missing) {
    load_tasks(app, project_id, listed_task_codes(app, project_id, rows, only_missing));
    // Launching the load can change load statuses, on which the missing count depends, so the rows
    // are counted after it and the project is looked up anew.
    if (const Project* project = app.find_project(project_id)) recount_task_list(app, *project, rows);
}

void add_selected_to_setup_doc(App& app, std::uint32_t project_id, const TaskListCache& rows) {
    Project* project = app.find_project(project_id);
    if (project == nullptr) return;
    std::size_t n = 0;
    for (const TaskListRow& row : rows.rows) {
        const TaskState* t = listed_task(*project, row);
        // insert tells whether the code was new, and this adds 0 or 1: tasks already in the setup
        // document are not counted.
        if (t != nullptr && t->selected) n += project->setup_doc_tasks.insert(t->task_code).second;
    }
    app.settings_dirty = true;
    app.set_status(app.i18n.t_count("project.added_n_to_setup_doc", n), StatusKind::Info);
}

// The job object exists for as long as the load runs, so its presence is the answer.
bool data_load_running(const App& app) { return app.jobs.load_job.has_value(); }
bool mapping_rescan_running(const App& app) { return app.jobs.rescan_progress.has_value(); }

// ---- Task rows ----------------------------------------------------------------------------------

TaskRowTexts TaskRowTexts::from(const I18n& i18n) {
    // The texts are given by position, so their order must follow the fields of TaskRowTexts.
    // Looked up once, they serve the cells of many rows.
    return TaskRowTexts{i18n.t("task_list.status_downloading"),    i18n.t("task_list.status_download_error"),
                        i18n.t("task_list.status_downloaded"),     i18n.t("task_list.status_uploading"),
                        i18n.t("task_list.status_uploaded"),       i18n.t("task_list.status_upload_failed"),
                        i18n.t("task_list.status_may_be_running"), i18n.t("task.upload_may_be_running")};
}

StatusCell download_cell(const TaskState& task, const TaskRowTexts& texts) {
    // Each kind returns its own cell and there is no default, so that a compiler can point out a
    // kind added later. The third value is the full message, which open_full_message can write to
    // a file.
    switch (task.load_status.kind) {
        case LoadStatus::Kind::NotLoaded:
            return {"\u2014", CellTone::Muted, std::nullopt};
        case LoadStatus::Kind::Loading:
            return {"\u23F3 " + texts.downloading, CellTone::Warning, std::nullopt};
        case LoadStatus::Kind::Loaded:
            return {done_text("\u2B07", task.loaded_at, task.source_env_url, texts.downloaded), CellTone::Success,
                    std::nullopt};
        case LoadStatus::Kind::Error:
            return {"\u2717 " + texts.download_error, CellTone::Error, task.load_status.error};
    }
    return {};
}

StatusCell upload_cell(const TaskState& task, const TaskRowTexts& texts) {
    switch (task.import_status.kind) {
        // Exporting and exported tasks have not been sent yet, so the upload column shows the same
        // dash as for an untouched task.
        case ImportStatus::Kind::NotExported:
        case ImportStatus::Kind::Exporting:
        case ImportStatus::Kind::Exported:
            return {"\u2014", CellTone::Muted, std::nullopt};
        case ImportStatus::Kind::Importing:
            return {"\u23F3 " + texts.uploading, CellTone::Warning, std::nullopt};
        case ImportStatus::Kind::Imported:
            return {done_text("\u2B06", task.import_date, task.dest_env_url, texts.uploaded), CellTone::Success,
                    std::nullopt};
        case ImportStatus::Kind::Error:
            return {"\u2717 " + texts.upload_failed, CellTone::Error, task.import_status.error};
        case ImportStatus::Kind::Unconfirmed:
            // The outcome is unknown, so the cell warns instead of reporting a failure, and the
            // recorded error is put in brackets after the explanation.
            return {"? " + texts.may_be_running, CellTone::Warning,
                    texts.may_be_running_message + " (" + task.import_status.error + ")"};
    }
    return {};
}

const char* upload_hint_key(const Project& project, const TaskState& task) {
    // The first reason that applies is the one given, so a missing destination hides the later
    // ones. The last key doubles as the verdict: task_can_upload compares with it, and the two
    // strings must change together.
    if (!project.dest_connection_id) return "project.upload_no_destination";
    if (task.import_status.kind == ImportStatus::Kind::Importing) return "project.upload_importing";
    // Hand edits alone do not make an upload: the rows go up once a mapping set changes a cell.
    if (!task.has_transcoded_data && !task.is_setup_doc) return "project.upload_nothing_mapped";
    return "project.import_task";
}

bool task_can_upload(const Project& project, const TaskState& task) {
    return std::string_view(upload_hint_key(project, task)) == "project.import_task";
}

bool task_has_import_outcome(const TaskState& task) {
    // An unconfirmed upload is left out, since it is not known how it ended.
    return task.import_status.kind == ImportStatus::Kind::Imported ||
           task.import_status.kind == ImportStatus::Kind::Error;
}

CellTone import_result_tone(const TaskState& task) {
    if (!task.import_log_severity) return CellTone::Muted;
    // The severity is stored as a number; one that matches no case leaves the switch and gets the
    // muted tone.
    switch (static_cast<ImportLogSeverity>(*task.import_log_severity)) {
        case ImportLogSeverity::Success:
            return CellTone::Success;
        case ImportLogSeverity::Warnings:
            return CellTone::Warning;
        case ImportLogSeverity::Errors:
            return CellTone::Error;
    }
    return CellTone::Muted;
}

void set_task_selected(App& app, std::uint32_t project_id, std::size_t task_index, bool value) {
    Project* project = app.find_project(project_id);
    if (project == nullptr || task_index >= project->task_states.size()) return;
    TaskState& task = project->task_states[task_index];
    TaskListTally& tally = app.views.task_list.task_list_tally;
    // The count moves only for a listed task whose recorded tick differs from `value`. Ticking
    // takes 4 to 5; the same request again finds the flag already set and leaves 5, so nothing is
    // counted twice.
    if (task_index < tally.flags.size() && (tally.flags[task_index] & TaskListTally::kListed) != 0 &&
        ((tally.flags[task_index] & TaskListTally::kSelected) != 0) != value) {
        // Counted at once: the bar follows the click in the next frame.
        tally.flags[task_index] ^= TaskListTally::kSelected;
        if (value)
            ++tally.selected;
        else
            --tally.selected;
    }
    task.selected = value;
    app.settings_dirty = true;
}

void open_task_in_editor(App& app, const std::string& task_code) {
    app.views.open_task = task_code;
    // The search window belongs to the list: it does not come back over it when the task closes.
    app.views.oracle_search_results.reset();
    // Drops the editor's choice from the task opened before, so that the new task does not start
    // on it.
    app.views.editor.selected_bo.reset();
    app.views.editor.loaded_bo_key.reset();
}

void apply_task_row_requests(App& app, std::uint32_t project_id, const TaskRowRequests& requests) {
    // Finds the project and the task anew for each request instead of keeping a pointer across
    // calls that may change the lists. A stale index gives null and the request is passed over.
    auto task_at = [&](std::size_t index) -> TaskState* {
        Project* project = app.find_project(project_id);
        if (project == nullptr || index >= project->task_states.size()) return nullptr;
        return &project->task_states[index];
    };
    if (requests.hide) {
        if (TaskState* t = task_at(*requests.hide)) {
            t->hidden = true;
            app.settings_dirty = true;
        }
    }
    if (requests.restore) {
        if (TaskState* t = task_at(*requests.restore)) {
            t->hidden = false;
            app.settings_dirty = true;
        }
    }
    if (requests.open) open_task_in_editor(app, *requests.open);
    if (requests.download) load_task(app, project_id, *requests.download);
    if (requests.upload) request_task_upload(app, project_id, *requests.upload);
    if (requests.toggle_in_doc) {
        if (Project* project = app.find_project(project_id)) {
            auto& doc = project->setup_doc_tasks;
            // erase returns how many it removed: 0 means that the task was not in the document, so
            // it is added. One request thus serves both directions.
            if (doc.erase(*requests.toggle_in_doc) == 0) doc.insert(*requests.toggle_in_doc);
            app.settings_dirty = true;
        }
    }
    if (requests.show_import_result) {
        if (const Project* project = app.find_project(project_id)) {
            load_task_import_status(app, *project, requests.show_import_result->first,
                                    requests.show_import_result->second);
        }
    }
    if (requests.hide_module) {
        if (Project* project = app.find_project(project_id)) {
            std::size_t n = 0;
            // Walks all tasks of the project, not the listed rows, so tasks that a filter keeps
            // off the list are hidden as well. `n` includes those already hidden, and a task
            // without a module never matches.
            for (TaskState& t : project->task_states) {
                if (t.module != *requests.hide_module) continue;
                t.hidden = true;
                ++n;
            }
            app.settings_dirty = true;
            app.set_status(
                fmt::format("{} \u2014 {}", app.i18n.t_count("task_list.hidden_n_tasks", n), *requests.hide_module),
                StatusKind::Info);
        }
    }
}

std::string full_message_file_name(const std::string& task_code) {
    // Only letters and digits of the code are used, so separators in it cannot lead the file to
    // another folder.
    return "erp_task_" + text::letters_and_digits(task_code) + ".log";
}

std::optional<fs::path> full_message_folder() { return platform::private_message_folder(); }

std::optional<fs::path> write_full_message_file(const std::string& task_code, const std::string& text) {
    const auto dir = full_message_folder();
    if (!dir) return std::nullopt;
    const std::string stem = full_message_file_name(task_code);
    // The suffix goes before the extension: a stem "erp_task_Ab1.log" can become
    // "erp_task_Ab1_0f3c9a12.log".
    const std::string base = stem.substr(0, stem.size() - 4);  // without ".log"
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string name = base + "_" + random_suffix() + ".log";
        const int code = platform::write_new_private_file(*dir, name, text);
        if (code == 0) return *dir / platform::path_from_utf8(name);
        // Only a name that is already taken is worth another suffix; another error, such as a full
        // disk, would meet the next name too. After 16 taken names the function gives up with no
        // path.
        if (code != EEXIST) break;
    }
    return std::nullopt;
}

void open_full_message(App& app, const std::string& task_code, const StatusCell& upload, const StatusCell& download) {
    // When both columns carry a message, the one of the upload is opened.
    const std::optional<std::string>& message = upload.message ? upload.message : download.message;
    if (!message) return;
    if (auto path = write_full_message_file(task_code, *message)) app.desktop->open_path(*path);
}

// ---- Oracle task search -------------------------------------------------------------------------

void collect_oracle_search(App& app) {
    // With no result ready, the earlier ones stay on screen.
    if (auto hits = take_oracle_search_result(app)) app.views.oracle_search_results = std::move(*hits);
}

void add_found_task(App& app, std::uint32_t project_id, const std::string& task_code, const std::string& task_name) {
    if (Project* project = app.find_project(project_id)) {
        // Matched by code alone, so a task known under another name is not added twice.
        const bool present = std::any_of(project->task_states.begin(), project->task_states.end(),
                                         [&](const TaskState& t) { return t.task_code == task_code; });
        if (!present) {
            TaskState t;
            t.task_code = task_code;
            t.task_name = task_name;
            project->task_states.push_back(std::move(t));
            // Needed so that the index, the checks and the dashboard figures notice the new task
            // and are rebuilt for it.
            project->tasks_revision.bump();
        }
    }
    app.views.task_list.task_list_cache.reset();
    app.settings_dirty = true;
    // Runs for a task that was already present too, so choosing a search hit also loads it again.
    load_task(app, project_id, task_code);
}

// ---- Virtual scrolling --------------------------------------------------------------------------

RowRange visible_row_range(float viewport_top, float viewport_bottom, float row_height, std::size_t row_count) {
    // Written as a negation so that a NaN height is caught along with zero and negative ones. All
    // rows are then drawn, and the divisions below are not reached.
    if (!(row_height > 0.0f)) return {0, row_count};
    const double first_q = std::floor(static_cast<double>(viewport_top) / row_height);
    // One row more than the viewport touches. With top 100, bottom 300 and height 24 the rows are
    // [4, 14): 100 / 24 rounds down to 4, and 300 / 24 rounds up to 13, plus 1.
    const double end_q = std::ceil(static_cast<double>(viewport_bottom) / row_height) + 1.0;
    // Negative values are caught before the conversion, which is undefined for a negative number
    // below the range of an unsigned type.
    std::size_t first = first_q < 0 ? 0 : static_cast<std::size_t>(first_q);
    std::size_t end = end_q < 0 ? 0 : static_cast<std::size_t>(end_q);
    // Past the end the window moves back and keeps its size: [4, 14) over 12 rows becomes [2, 12).
    // A scroll position left over from a longer list thus still shows rows. With fewer rows than
    // the window holds, it starts at 0.
    if (end > row_count) {
        const std::size_t span = end > first ? end - first : 0;
        end = row_count;
        first = row_count > span ? row_count - span : 0;
    }
    // Keeps the range valid when the bottom lies above the top; the result is then empty instead
    // of reversed.
    if (first > end) first = end;
    return {first, end};
}

}  // namespace tolvane::app
