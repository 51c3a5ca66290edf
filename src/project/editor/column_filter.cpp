#include "project/editor/column_filter.h"

#include <algorithm>
#include <thread>

#include "util/text.h"

namespace tolvane::editor {

std::string prepare_filter_text(std::string_view typed) { return text::to_lower(text::trim(typed)); }

namespace {

bool is_ascii(std::string_view s) {
    unsigned char any = 0;
    for (char c : s) any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

}  // namespace

bool cell_matches_filter(std::string_view cell, std::string_view needle, FilterScratch& scratch) {
    if (cell.size() < needle.size() && is_ascii(cell)) return false;
    if (is_ascii(cell)) {
        // ASCII lower-cases byte by byte into ASCII: no Unicode work, and a needle with other
        // characters cannot match.
        scratch.lowered.resize(cell.size());
        for (std::size_t i = 0; i < cell.size(); ++i) {
            const char c = cell[i];
            scratch.lowered[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
        }
        return std::string_view(scratch.lowered).find(needle) != std::string_view::npos;
    }
    return text::to_lower(cell).find(needle) != std::string::npos;
}

bool row_matches_filter(const RowView& row, std::optional<std::size_t> column, std::string_view needle,
                        FilterScratch& scratch) {
    if (column) return *column < row.size() && cell_matches_filter(row[*column], needle, scratch);
    for (std::size_t c = 0; c < row.size(); ++c)
        if (cell_matches_filter(row[c], needle, scratch)) return true;
    return false;
}

std::optional<std::vector<std::size_t>> filtered_row_indices(std::optional<std::size_t> column,
                                                             std::string_view needle, const CsvRows& rows,
                                                             std::size_t row_count, unsigned threads,
                                                             std::stop_token stop) {
    row_count = std::min(row_count, rows.size());
    std::vector<std::size_t> out;
    if (needle.empty()) {
        out.resize(row_count);
        for (std::size_t i = 0; i < row_count; ++i) out[i] = i;
        return out;
    }
    // Chunks of rows per thread; each keeps its matches, joined in order at the end.
    const std::size_t parts = std::max<std::size_t>(1, std::min<std::size_t>(threads, row_count / 4096 + 1));
    std::vector<std::vector<std::size_t>> found(parts);
    auto scan = [&](std::size_t part) {
        const std::size_t begin = row_count * part / parts;
        const std::size_t end = row_count * (part + 1) / parts;
        FilterScratch scratch;
        for (std::size_t i = begin; i < end; ++i) {
            if ((i & 0x3FFF) == 0 && stop.stop_requested()) return;
            if (row_matches_filter(rows[i], column, needle, scratch)) found[part].push_back(i);
        }
    };
    if (parts == 1) {
        scan(0);
    } else {
        std::vector<std::jthread> workers;
        workers.reserve(parts - 1);
        for (std::size_t p = 1; p < parts; ++p) workers.emplace_back(scan, p);
        scan(0);
    }
    if (stop.stop_requested()) return std::nullopt;
    std::size_t total = 0;
    for (const auto& f : found) total += f.size();
    out.reserve(total);
    for (const auto& f : found) out.insert(out.end(), f.begin(), f.end());
    return out;
}

}  // namespace tolvane::editor
