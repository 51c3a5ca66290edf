/*
 * Finds the task codes of each offering, or of each functional area of an offering, by reading the
 * manifest of an offering CSV package. The targets come from the project's offerings and areas;
 * each is then run on its own, from a cached ZIP if that is usable, else through an Oracle export
 * that is resumed or created, polled and downloaded. The runs share the export records, the
 * results and the progress of DiscoveryRun. An export's record is put in place before polling
 * starts and removed when the target ends, except at shut-down, since the next start resumes from
 * it.
 */
#include "tasks/orchestrator/discovery.h"

#include <fmt/format.h>

#include <new>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "logger/logger.h"
#include "project/storage/package.h"
#include "project/storage/storage.h"
#include "tasks/oracle_api/oracle_offering_export.h"
#include "util/time_text.h"

namespace tolvane::tasks::orchestrator {
namespace {

// What discovery takes from a package, whether cached or downloaded.
struct Manifest {
    std::vector<std::string> task_codes;
    // Matched to task_codes by code, not by position; a task code may have no entry here.
    std::vector<std::pair<std::string, std::uint32_t>> sequences;
};

// Both codes must agree, and an absent functional area equals only another absent one, so a record
// for a whole offering is not taken for one of its areas.
bool same_target(const DiscoveryExportState& record, const DiscoveryTarget& target) {
    return record.offering_code == target.offering_code && record.functional_area_code == target.functional_area_code;
}

// None sends the caller on to Oracle: no cached path, a file that cannot be read, no metadata in
// it, or metadata without tasks.
std::optional<Manifest> manifest_from_cached_zip(const DiscoveryLaunchItem& item) {
    if (!item.cached_zip) return std::nullopt;
    std::optional<ByteString> bytes;
    try {
        bytes = read_file_bytes(*item.cached_zip);
    } catch (const std::bad_alloc&) {
        // The cached package only spares an export: without it discovery asks Oracle again.
        LOG_WARN(kLogTarget, "Not enough memory to read cached ZIP {}", item.cached_zip->string());
    }
    if (!bytes) return std::nullopt;
    std::optional<CsvPackageMetadata> meta = parse_csv_package_metadata(*bytes);
    // An empty task list counts as a miss here, while discover accepts one from a fresh download
    // as a result with no tasks.
    if (!meta || meta->task_short_names.empty()) return std::nullopt;
    LOG_INFO(kLogTarget, "Discovery {}: {} tasks from cached ZIP {}", item.target.offering_code,
             meta->task_short_names.size(), item.cached_zip->string());
    return Manifest{std::move(meta->task_short_names), std::move(meta->task_sequences)};
}

// The export that serves the target: the persisted one when Oracle still knows it, else a new
// one. Gives the export and whether Oracle already reported it complete.
Result<std::pair<oracle::OfferingExportStarted, bool>, std::string> export_for(const DiscoveryRun& run,
                                                                               const DiscoveryLaunchItem& item,
                                                                               const oracle::CallOptions& options) {
    const DiscoveryTarget& t = item.target;
    const SourceAccess& s = run.source;
    // Resuming needs both parts: the process id is what gets polled, the URL is what gets
    // downloaded afterwards.
    if (item.resume_dl_url && !item.resume_dl_url->empty() && item.resume_process_id > 0) {
        auto completed = oracle::check_offering_export_completed(s.client, s.credentials, s.api_language,
                                                                 t.offering_code, item.resume_process_id, options);
        if (completed) {
            LOG_INFO(kLogTarget, "Discovery {} ({}): resuming ProcessId={} (completed={})", t.offering_code,
                     optional_code_text(t.functional_area_code), item.resume_process_id, *completed);
            return std::pair{oracle::OfferingExportStarted{item.resume_process_id, *item.resume_dl_url}, *completed};
        }
        // Only Oracle's word that it does not know the process makes a new export: while it cannot
        // be asked, the persisted export may still be running and is polled again.
        if (oracle::offering_failure_is_final(completed.error())) return unexpected(completed.error());
        // The error text decides: one that starts with "HTTP 404" goes on to a new export, while
        // "HTTP 503" or a text without a status keeps the persisted one. Final failures were
        // returned above, so they never reach this test.
        if (!completed.error().starts_with("HTTP 4")) {
            LOG_WARN(kLogTarget, "Discovery {} ({}): persisted ProcessId={} not checked ({}) \u2014 polling it again",
                     t.offering_code, optional_code_text(t.functional_area_code), item.resume_process_id,
                     completed.error());
            return std::pair{oracle::OfferingExportStarted{item.resume_process_id, *item.resume_dl_url}, false};
        }
        LOG_WARN(kLogTarget, "Discovery {} ({}): persisted ProcessId={} unusable ({}) \u2014 starting a new export",
                 t.offering_code, optional_code_text(t.functional_area_code), item.resume_process_id,
                 completed.error());
    }
    auto created = oracle::create_offering_export(s.client, s.credentials, s.api_language, t.offering_code,
                                                  t.functional_area_code, options);
    if (!created) return unexpected(created.error());
    // False makes the caller poll the new export at least once before it downloads.
    return std::pair{std::move(created).value(), false};
}

// Steps in order: cached manifest, export, record, polling, download, parsing. The first failure
// ends the target with its error text, and discover_target does the clean-up and reporting for
// every way out.
Result<Manifest, std::string> discover(const DiscoveryRun& run, const DiscoveryLaunchItem& item, std::stop_token stop) {
    if (auto cached = manifest_from_cached_zip(item)) return std::move(*cached);

    const DiscoveryTarget& t = item.target;
    const SourceAccess& s = run.source;
    const oracle::CallOptions options = s.call_options(stop);
    auto found = export_for(run, item, options);
    if (!found) return unexpected(found.error());
    auto [process, complete] = std::move(found).value();

    // Structured bindings are not captured by lambdas on every compiler we build with.
    DiscoveryExportState record{t.offering_code, t.functional_area_code, process.process_id, process.dl_url,
                                time_text::utc_now()};
    // Erasing and adding in one change keeps a single record per target, even when a new export
    // takes the place of a persisted one. The version returned is the state that the save below is
    // waited for.
    const std::uint64_t version = run.exports->change([&](std::vector<DiscoveryExportState>& records) {
        std::erase_if(records, [&](const DiscoveryExportState& r) { return same_target(r, t); });
        records.push_back(std::move(record));
    });
    // The frame saves the record at once; an export created here is polled only once it is on
    // disk, so that a kill from here on polls it at the next start instead of creating another.
    wake_ui();
    // The ids are compared because export_for may have created a new export although the item
    // carried one to resume; a new id then has to be saved first.
    const bool resumed = item.resume_dl_url && process.process_id == item.resume_process_id;
    if (!resumed) {
        run.exports->wait_until_saved(version, stop);
        reach(run.hook, "discovery.export_created");
    }

    // An export already reported complete skips the loop. Otherwise each check, the first
    // included, comes after a full interval.
    for (std::uint32_t attempt = 1; attempt <= kDiscoveryMaxChecks && !complete; ++attempt) {
        if (!s.wait(kDiscoveryCheckInterval, stop)) return unexpected(std::string("stopped at shut-down"));
        reach(run.hook, "discovery.before_status_check");
        auto checked = oracle::check_offering_export_completed(s.client, s.credentials, s.api_language, t.offering_code,
                                                               process.process_id, options);
        // A failed check counts as "not yet": the export may still finish; unless Oracle refused
        // it for good (a 401), which asking again for half an hour would not change.
        if (checked && *checked) {
            complete = true;
            break;
        }
        if (!checked && oracle::offering_failure_is_final(checked.error())) return unexpected(checked.error());
        // Six checks are counted as one minute, so attempt 12 logs "2 min"; the time the requests
        // themselves take is not included.
        if (attempt % 6 == 0)
            LOG_INFO(kLogTarget, "Discovery {} ({}): ProcessId={} still running on Oracle ({} min elapsed)",
                     t.offering_code, optional_code_text(t.functional_area_code), process.process_id, attempt / 6);
    }
    if (!complete)
        return unexpected(
            fmt::format("export {} ({}) timed out", t.offering_code, optional_code_text(t.functional_area_code)));

    // For a resumed export this is the persisted URL, so the download needs nothing more from the
    // run that created it.
    auto package = oracle::download_offering_csv(s.client, s.credentials, s.api_language, process.dl_url, options);
    if (!package) return unexpected(package.error());
    std::optional<CsvPackageMetadata> meta = parse_csv_package_metadata(package->zip);
    if (!meta) return unexpected(std::string("no ASM_SETUP_CSV_METADATA.xml in export"));
    return Manifest{std::move(meta->task_short_names), std::move(meta->task_sequences)};
}

}  // namespace

// An absent area leaves the part after the bar empty: offering "A" with area "B" gives "A|B",
// without an area "A|".
std::string discovery_key(std::string_view offering_code, const std::optional<std::string>& functional_area_code) {
    return fmt::format("{}|{}", offering_code, functional_area_code.value_or(std::string()));
}

std::string optional_code_text(const std::optional<std::string>& code) {
    return code ? fmt::format("Some(\"{}\")", *code) : std::string("None");
}

// Gives one target per functional area whose parent is among the project's offerings; areas
// without such a parent are skipped. With offerings A and B and a single area F under A, the
// result is just A with F.
std::vector<DiscoveryTarget> discovery_targets(const Project& project) {
    std::vector<DiscoveryTarget> targets;
    if (project.offerings.empty()) return targets;
    std::unordered_set<std::string> offering_codes;
    for (const Offering& o : project.offerings) offering_codes.insert(o.FeatureCode);
    for (const FunctionalArea& area : project.functional_areas) {
        if (area.ParentFeatureCode && offering_codes.contains(*area.ParentFeatureCode))
            targets.push_back(DiscoveryTarget{*area.ParentFeatureCode, area.FeatureCode});
    }
    // The fallback is all or nothing: a single matching area is enough to keep per-offering
    // targets out of the list.
    if (!targets.empty()) return targets;
    LOG_WARN(kLogTarget,
             "Discovery: no functional-area\u2192offering match ({} FAs, {} offerings) \u2014 falling back to "
             "per-offering discovery",
             project.functional_areas.size(), project.offerings.size());
    for (const Offering& o : project.offerings) targets.push_back(DiscoveryTarget{o.FeatureCode, std::nullopt});
    return targets;
}

// Runs one target to its end and counts it as done whether it succeeded or failed, so one failing
// target does not hold up the total.
void discover_target(const DiscoveryRun& run, const DiscoveryLaunchItem& item, std::stop_token stop) {
    const DiscoveryTarget& t = item.target;
    // The same label has to be passed at the start and at the end of the item.
    const std::string label = t.functional_area_code.value_or(t.offering_code);
    run.progress->item_started(label);
    wake_ui();
    Result<Manifest, std::string> outcome = unexpected(std::string());
    try {
        outcome = discover(run, item, stop);
    } catch (const std::bad_alloc&) {
        outcome = unexpected(std::string("Not enough memory to read the offering package"));
    }

    // A failed target leaves no record either, so the next run starts it afresh; closing the
    // program keeps it, so that the next start polls that export again.
    if (!stop.stop_requested()) {
        // This also runs after a cached ZIP served the target, which clears a record left by an
        // earlier run.
        run.exports->change([&](std::vector<DiscoveryExportState>& records) {
            std::erase_if(records, [&](const DiscoveryExportState& r) { return same_target(r, t); });
        });
    }

    const std::string fa_text = optional_code_text(t.functional_area_code);
    // The outcome is added and the counts are read in the same call, so the two figures reported
    // below belong to one state of the results.
    auto [done, found] = run.results->with([&](DiscoveryResults& results) {
        if (!outcome) {
            LOG_WARN(kLogTarget, "Discovery {} ({}): failed \u2014 {}", t.offering_code, fa_text, outcome.error());
            results.errors.push_back(fmt::format("{}: {}", t.offering_code, outcome.error()));
        } else {
            const Manifest& m = outcome.value();
            LOG_INFO(
                kLogTarget,
                "Discovery {} ({}): done \u2014 {} tasks extracted ({} with a manifest sequence), result persisted",
                t.offering_code, fa_text, m.task_codes.size(), m.sequences.size());
            std::unordered_map<std::string, std::uint32_t> sequence_of;
            // The last entry wins when a code is listed twice: 10 and then 20 leaves 20.
            for (const auto& [code, seq] : m.sequences) sequence_of[code] = seq;
            for (const std::string& code : m.task_codes) {
                auto seq = sequence_of.find(code);
                // One entry per listed code, in manifest order; a code without a sequence is kept,
                // with none in its place.
                results.found.push_back(
                    DiscoveredTask{code, t.offering_code, t.functional_area_code,
                                   seq == sequence_of.end() ? std::nullopt : std::optional<std::uint32_t>(seq->second),
                                   item.target_index});
            }
            // Added even when the task list is empty, so a target that found nothing differs from
            // a failed one, which leaves only an error text.
            results.outcomes.push_back(TargetOutcome{t.offering_code, m.task_codes, t.functional_area_code});
        }
        results.count_done();
        return std::pair{results.done, results.found.size()};
    });
    run.progress->item_ended(label);
    run.progress->set_done(done, label);
    // The total over the targets ended so far, not the number this one found.
    run.progress->set_found(found);
    wake_ui();
}

}  // namespace tolvane::tasks::orchestrator
