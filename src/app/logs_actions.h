#pragma once
// The logic behind the Logs tab: the level filter, the colour of a line, Clear and Export.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/app.h"

namespace tolvane::app {

// The levels offered by the filter, least severe first.
inline constexpr std::string_view kLogLevels[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
inline constexpr std::string_view kLogsFileName = "tolvane-logs.txt";

// A line passes when it carries the chosen level's tag or a more severe one anywhere; "TRACE"
// and any text that is not a level let every line through.
bool log_line_passes_filter(std::string_view line, std::string_view level);

// The lines passing `level`, in order; takes the log's lock for the copy.
std::vector<std::string> filtered_log_lines(log::LogLines& lines, std::string_view level);

enum class LogLineTone { Normal, Error, Warn, Debug, Trace };
// By the most severe tag found, so a message quoting "[ERROR]" reads as an error.
LogLineTone log_line_tone(std::string_view line);
const Rgba& log_tone_colour(const ThemePalette& palette, LogLineTone tone);

void set_logs_level_filter(App& app, std::string_view level);
void clear_logs(App& app);

// The folder of an export: default_file_path when set; else <documents>/Tolvane, created when
// missing (a failure is left to the write), with "." standing in for a missing Documents folder;
// else ".".
std::filesystem::path logs_export_folder(App& app, const std::optional<std::filesystem::path>& documents);

// Every line, whatever the filter, joined by "\n" with none after the last.
std::string joined_log_text(log::LogLines& lines);

// Export to File: writes joined_log_text atomically into logs_export_folder/tolvane-logs.txt. A
// folder from default_file_path is never created. Success: "Logs exported to: <path>"; failure:
// "Export failed: <reason>" as Error. Returns the file written, or none.
std::optional<std::filesystem::path> export_logs(App& app, const std::optional<std::filesystem::path>& documents);
// The same with the user's Documents folder.
std::optional<std::filesystem::path> export_logs(App& app);

}  // namespace tolvane::app
