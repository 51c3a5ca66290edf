/*
 * Filters, colours, clears and exports the log lines that the app holds in memory. A line's
 * severity is not stored beside it but read from a bracketed tag such as [WARN] in its text. The
 * lines are guarded by their mutex, which is held while they are walked or cleared. An export
 * joins the text under that lock, releases it, and only then writes the file and reports the
 * outcome in the status.
 */
#include "app/logs_actions.h"

#include <fmt/format.h>

#include "platform/paths.h"
#include "project/storage/storage.h"
#include "platform/files/utf8_path.h"

namespace tolvane::app {
namespace fs = std::filesystem;

namespace {

bool contains(std::string_view line, std::string_view tag) { return line.find(tag) != std::string_view::npos; }

}  // namespace

bool log_line_passes_filter(std::string_view line, std::string_view level) {
    // Runs parallel to kLogLevels: the same index must mean the same level in both arrays, because
    // the position found in one is used to index the other.
    static constexpr std::string_view kTags[] = {"[TRACE]", "[DEBUG]", "[INFO]", "[WARN]", "[ERROR]"};
    std::size_t from = 0;
    while (from < std::size(kLogLevels) && kLogLevels[from] != level) ++from;
    // Index 0 is "TRACE" and the array's size means that no level matched. Returning here also
    // lets through lines without a tag, which the loop below would refuse.
    if (from == 0 || from == std::size(kLogLevels)) return true;
    // For "WARN" `from` is 3, so [WARN] and [ERROR] are looked for; a line with only [INFO] fails.
    for (std::size_t i = from; i < std::size(kTags); ++i)
        if (contains(line, kTags[i])) return true;
    return false;
}

std::vector<std::string> filtered_log_lines(log::LogLines& lines, std::string_view level) {
    // Holds copies, so the result stays valid when the log changes after the lock is released.
    std::vector<std::string> out;
    std::lock_guard lock(lines.mutex);
    for (const std::string& line : lines.lines)
        if (log_line_passes_filter(line, level)) out.push_back(line);
    return out;
}

// The order of the tests sets the precedence. [INFO] is not tested, so such a line gets the Normal
// tone, as an untagged one does.
LogLineTone log_line_tone(std::string_view line) {
    if (contains(line, "[ERROR]")) return LogLineTone::Error;
    if (contains(line, "[WARN]")) return LogLineTone::Warn;
    if (contains(line, "[DEBUG]")) return LogLineTone::Debug;
    if (contains(line, "[TRACE]")) return LogLineTone::Trace;
    return LogLineTone::Normal;
}

const Rgba& log_tone_colour(const ThemePalette& palette, LogLineTone tone) {
    switch (tone) {
        case LogLineTone::Error:
            return palette.status_error();
        case LogLineTone::Warn:
            return palette.status_warning();
        case LogLineTone::Debug:
            return palette.text_secondary();
        case LogLineTone::Trace:
            return palette.text_muted();
        case LogLineTone::Normal:
            // With no default label, a compiler that checks enum switches can report a new tone
            // without a colour. Normal leaves the switch for the primary text colour.
            break;
    }
    return palette.text_primary();
}

void set_logs_level_filter(App& app, std::string_view level) { app.views.logs_level_filter = std::string(level); }

void clear_logs(App& app) {
    std::lock_guard lock(app.log_lines->mutex);
    app.log_lines->lines.clear();
}

fs::path logs_export_folder(App& app, const std::optional<fs::path>& documents) {
    // Returned as it is, without creating it, so that export_logs can still find out that it does
    // not exist.
    if (const auto& configured = app.settings_manager.settings.default_file_path)
        return platform::path_from_utf8(*configured);
    if (!documents) return fs::path(".");
    fs::path folder = (documents->empty() ? fs::path(".") : *documents) / "Tolvane";
    std::error_code ignored;  // a folder that cannot be made shows as the write's failure
    fs::create_directories(folder, ignored);
    return folder;
}

std::string joined_log_text(log::LogLines& lines) {
    std::string text;
    std::lock_guard lock(lines.mutex);
    for (std::size_t i = 0; i < lines.lines.size(); ++i) {
        // The separator goes before each line but the first: "a" and "b" give "a\nb", and an empty
        // log gives an empty text.
        if (i) text += '\n';
        text += lines.lines[i];
    }
    return text;
}

std::optional<fs::path> export_logs(App& app, const std::optional<fs::path>& documents) {
    const fs::path folder = logs_export_folder(app, documents);
    const fs::path file = folder / platform::path_from_utf8(kLogsFileName);
    // Shows the reason and returns none, so that a failing path can end in a single return.
    auto fail = [&](const std::string& reason) -> std::optional<fs::path> {
        app.set_status(app.i18n.labelled(app.i18n.t("project.export_failed"), reason), StatusKind::Error);
        return std::nullopt;
    };
    // The atomic writer makes missing folders; a mistyped default folder must fail instead.
    std::error_code ec;
    // `ec` can be clear although the test fails, for instance when the path names a regular file;
    // the "no such file or directory" text then stands in for the missing reason.
    if (!fs::is_directory(folder, ec))
        return fail(
            fmt::format("Cannot write {}: {}", platform::path_to_utf8(file),
                        ec ? ec.message() : std::make_error_code(std::errc::no_such_file_or_directory).message()));
    // The lock is released when this returns, so threads that log do not wait for the disk.
    const std::string text = joined_log_text(*app.log_lines);
    Status written = write_file_atomic(file, ByteString(text.begin(), text.end()));
    if (!written) return fail(written.error());
    app.set_status(app.i18n.t_arg("logs.exported_to", platform::path_to_utf8(file)), StatusKind::Success);
    return file;
}

std::optional<fs::path> export_logs(App& app) { return export_logs(app, platform::documents_dir()); }

}  // namespace tolvane::app
