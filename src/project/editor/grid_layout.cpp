/*
 * Works out column widths from character counts and cuts cell texts by the same
 * points-per-character factor. The two functions do not depend on each other. shown_cell_text
 * returns a view of either its input or the caller's scratch, so both must stay unchanged while
 * the view is in use.
 */
#include "project/editor/grid_layout.h"

#include <algorithm>
#include <cmath>

#include "util/utf8.h"

namespace tolvane::editor {

std::vector<float> auto_column_widths(const std::optional<std::vector<float>>& stored,
                                      const std::vector<std::string>& headers, const CsvRows& rows) {
    std::vector<float> widths(headers.size());
    const std::size_t sample = std::min(rows.size(), kWidthSampleRows);
    for (std::size_t i = 0; i < headers.size(); ++i) {
        // A non-finite stored width falls through to the automatic one, because clamp would pass
        // NaN on.
        if (stored && i < stored->size() && std::isfinite((*stored)[i])) {
            widths[i] = std::clamp((*stored)[i], kMinColumnWidth, kMaxColumnWidth);
            continue;
        }
        std::size_t n = utf8::char_count(headers[i]);
        for (std::size_t r = 0; r < sample; ++r) {
            if (i < rows[r].size()) n = std::max(n, utf8::char_count(rows[r][i]));
        }
        // Ten characters give 10 x 6.4 + 16 = 80 points; four give 41.6, raised to 56.
        widths[i] = std::clamp(static_cast<float>(n) * kPointsPerChar + 16.0f, kMinColumnWidth, kMaxAutoColumnWidth);
    }
    return widths;
}

std::string_view shown_cell_text(std::string_view text, float width, std::string& scratch) {
    // A width of 56 leaves 48 points, and 48 / 6.4 = 7.5 gives room for 7 characters; the lower
    // bound of 8 points keeps room at 1 at least.
    const std::size_t room = static_cast<std::size_t>(std::floor(std::max(width - 8.0f, 8.0f) / kPointsPerChar));
    // A row holds one line: a text of several shows its first line and "…".
    if (const std::size_t line_end = text.find_first_of("\r\n"); line_end != std::string_view::npos) {
        scratch.assign(utf8::truncate_chars(text.substr(0, line_end), room > 1 ? room - 1 : 0));
        scratch.append("\xe2\x80\xa6");
        return scratch;
    }
    // Bytes bound characters: a text of at most `room` bytes fits without counting.
    if (text.size() <= room) return text;
    if (utf8::truncate_chars(text, room).size() == text.size()) return text;  // at most room characters
    scratch.clear();
    if (room > 1) scratch.append(utf8::truncate_chars(text, room - 1));
    scratch.append("\xe2\x80\xa6");
    return scratch;
}

}  // namespace tolvane::editor
