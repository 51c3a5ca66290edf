#pragma once
// The grid's sizes that need no GUI: column widths from the stored ones or the texts, and the
// shortening of a cell text to the room of its column (6.4 points per character, no measuring).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/records/records.h"

namespace tolvane::editor {

inline constexpr float kMinColumnWidth = 56.0f;
inline constexpr float kMaxColumnWidth = 640.0f;
inline constexpr float kMaxAutoColumnWidth = 240.0f;
inline constexpr float kPointsPerChar = 6.4f;
inline constexpr std::size_t kWidthSampleRows = 60;

// One width per header: the stored width clamped to 56..640, else from the longest of the
// header and the column's cells in the first 60 rows (characters x 6.4 + 16, clamped to 56..240).
std::vector<float> auto_column_widths(const std::optional<std::vector<float>>& stored,
                                      const std::vector<std::string>& headers, const CsvRows& rows);

// The text as a cell of `width` points shows it: whole when it fits, else its first room - 1
// characters and "…", or "…" alone when the room is 1 or less. A text of several lines shows
// its first line (cut the same way) and "…".
std::string_view shown_cell_text(std::string_view text, float width, std::string& scratch);

}  // namespace tolvane::editor
