/*
 * Turns short multi-line cells into runs of numbered columns for writing, and joins such runs back
 * on reading. When writing, a block's layout is worked out from all its rows first, because one
 * unsuitable cell keeps its whole column unsplit; headers and rows are then expanded with that
 * same layout. When reading, the headers alone decide the column groups, and the rows are joined
 * by the widths of those groups. Both directions use the same tests for segment headers and block
 * rows, so changing a test changes what is escaped as well as what is read back.
 */
#include "project/setup_doc/segments.h"

#include <algorithm>
#include <limits>

#include "util/text.h"

namespace tolvane::setup_doc {

namespace {

bool contains_mark(std::string_view text) { return text.find(kSegmentMark) != std::string_view::npos; }

bool ends_with_mark(std::string_view text) { return text.ends_with(kSegmentMark); }

// Headers the reader would take for segment headers, or whose final mark it would remove.
std::string escape_header(const std::string& header) {
    // "Notes▸1" goes out as "Notes▸1▸" and "Total▸" as "Total▸▸"; a header such as "a▸b", which is
    // neither case, is left alone.
    if (is_segment_header(header) || ends_with_mark(header)) return header + std::string(kSegmentMark);
    return header;
}

// Cell text split at every line feed (a trailing LF gives a trailing empty part).
std::vector<std::string_view> lines_of(std::string_view cell) { return text::split(cell, '\n'); }

std::string join_lines(const std::vector<std::string>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out.push_back('\n');
        out += parts[i];
    }
    return out;
}

// Split and joined again (trailing empty segments dropped), the cell must come back unchanged.
bool survives_split(std::string_view cell, std::size_t n) {
    const std::vector<std::string> parts = split_cell_segments(cell, n);
    std::size_t kept = parts.size();
    while (kept > 0 && parts[kept - 1].empty()) --kept;
    // Padding and a real trailing line feed look alike once split: "a\n" with n = 2 gives "a" and
    // "", joins to "a" and fails, while a plain "a" passes.
    return join_lines(parts, kept) == cell;
}

}  // namespace

std::vector<std::string> split_cell_segments(std::string_view cell, std::size_t n) {
    std::vector<std::string> out;
    out.reserve(n);
    for (std::string_view line : lines_of(cell)) {
        if (out.size() == n) break;
        out.emplace_back(line);
    }
    while (out.size() < n) out.emplace_back();
    return out;
}

// Takes two passes per column: the first finds the largest line count and rules out carriage
// returns and overlong lines, the second needs that final count to test each cell's round trip.
// Rows too short to reach the column are ignored. Cells "a\nb" and "c" give {true, 2}; a further
// cell "d\n" would keep the column whole.
std::vector<SegmentColumnInfo> count_column_segments(const std::vector<TextRow>& rows, std::size_t header_count) {
    std::vector<SegmentColumnInfo> columns(header_count);
    for (std::size_t c = 0; c < header_count; ++c) {
        bool any_lf = false;
        bool any_cr = false;
        std::size_t max_lines = 0;
        bool long_line = false;
        for (const TextRow& row : rows) {
            if (any_cr || long_line) break;  // the column stays whole whatever follows
            if (c >= row.size()) continue;
            const std::string& cell = row[c];
            if (cell.find('\n') == std::string::npos) {
                // One line: only its length and a carriage return matter.
                if (cell.find('\r') != std::string::npos) any_cr = true;
                // The limit counts bytes, not characters: a line of exactly 30 bytes fits, 16
                // two-byte letters do not.
                if (cell.size() > kMaxSegmentLineBytes) long_line = true;
                max_lines = std::max<std::size_t>(max_lines, 1);
                continue;
            }
            any_lf = true;
            if (cell.find('\r') != std::string::npos) any_cr = true;
            const std::vector<std::string_view> lines = lines_of(cell);
            max_lines = std::max(max_lines, lines.size());
            for (std::string_view line : lines) {
                if (line.size() > kMaxSegmentLineBytes) long_line = true;
            }
        }
        // A column of single-line values also ends here, keeping its default entry of no split and
        // count 0.
        if (!any_lf || any_cr || max_lines < kMinSegments || max_lines > kMaxSegments || long_line) continue;
        bool all_survive = true;
        for (const TextRow& row : rows) {
            if (c < row.size() && !survives_split(row[c], max_lines)) {
                all_survive = false;
                break;
            }
        }
        if (all_survive) columns[c] = {true, max_lines};
    }
    return columns;
}

TextRow split_row_segments(const TextRow& row, const std::vector<SegmentColumnInfo>& columns) {
    TextRow out;
    out.reserve(row.size());
    for (std::size_t c = 0; c < row.size(); ++c) {
        // Cells beyond the known columns are copied whole. A short row stays short, which is
        // harmless because regroup_segment_rows takes absent cells as empty texts.
        if (c < columns.size() && columns[c].split) {
            for (std::string& part : split_cell_segments(row[c], columns[c].count)) out.push_back(std::move(part));
        } else {
            out.push_back(row[c]);
        }
    }
    return out;
}

// Headers and rows are expanded independently, so a caller passes an empty list for the half it
// does not need: segment_layout wants only the headers, segment_bo_blocks only the rows. Header
// "H" with count 2 becomes "H▸1" and "H▸2".
std::pair<std::vector<std::string>, std::vector<TextRow>> expand_segment_columns(
    const std::vector<std::string>& headers, const std::vector<TextRow>& rows,
    const std::vector<SegmentColumnInfo>& columns) {
    std::vector<std::string> out_headers;
    for (std::size_t c = 0; c < headers.size(); ++c) {
        if (c < columns.size() && columns[c].split) {
            for (std::size_t n = 1; n <= columns[c].count; ++n) {
                out_headers.push_back(headers[c] + std::string(kSegmentMark) + std::to_string(n));
            }
        } else {
            out_headers.push_back(headers[c]);
        }
    }
    std::vector<TextRow> out_rows;
    out_rows.reserve(rows.size());
    for (const TextRow& row : rows) out_rows.push_back(split_row_segments(row, columns));
    return {std::move(out_headers), std::move(out_rows)};
}

SegmentLayout segment_layout(const SetupDocBlock& block) {
    SegmentLayout layout;
    // One header with the mark anywhere in it, even one that needs no escape, keeps every column
    // of the block whole.
    const bool marked =
        std::any_of(block.headers.begin(), block.headers.end(), [](const std::string& h) { return contains_mark(h); });
    layout.columns.resize(block.headers.size());
    std::vector<std::string> headers = block.headers;
    if (marked) {
        // Nothing is split; headers the reader would misread carry one more mark.
        for (std::string& h : headers) h = escape_header(h);
    } else {
        layout.columns = count_column_segments(block.delta_rows, block.headers.size());
        // A split column right after a column of the same name would be read as part of it.
        for (std::size_t c = 1; c < layout.columns.size(); ++c) {
            // With headers "N", "N" and a split second column, the sheet would show "N", "N▸1",
            // "N▸2", which segment_column_groups reads as one group of width 3.
            if (block.headers[c] == block.headers[c - 1]) layout.columns[c] = {};
        }
    }
    // Taken only after the columns are final, since this flag and the headers below must describe
    // the same layout.
    layout.any_split =
        std::any_of(layout.columns.begin(), layout.columns.end(), [](const SegmentColumnInfo& c) { return c.split; });
    layout.headers = expand_segment_columns(headers, {}, layout.columns).first;
    return layout;
}

std::vector<SegmentedBlock> segment_bo_blocks(const std::vector<SetupDocBlock>& blocks) {
    std::vector<SegmentedBlock> out;
    out.reserve(blocks.size());
    // Has to stay a reference: the result stores the address of the caller's element, and a local
    // copy would leave that pointer dangling.
    for (const SetupDocBlock& block : blocks) {
        SegmentLayout layout = segment_layout(block);
        auto rows = expand_segment_columns({}, block.delta_rows, layout.columns).second;
        // Escaped after the split, because the first segment is what lands in the first cell of
        // the written row.
        for (TextRow& row : rows) {
            if (!row.empty()) row[0] = escape_first_data_cell(std::move(row[0]));
        }
        out.push_back({std::move(layout.headers), &block, std::move(rows)});
    }
    return out;
}

bool is_segment_header(std::string_view header) {
    // Only the first mark counts: "H▸1▸2" leaves "1▸2", which is not all digits, so it is no
    // segment header.
    const std::size_t mark = header.find(kSegmentMark);
    if (mark == std::string_view::npos) return false;
    std::string_view number = header.substr(mark + kSegmentMark.size());
    if (number.starts_with('+')) number.remove_prefix(1);
    if (number.empty()) return false;
    std::uint64_t value = 0;
    for (char ch : number) {
        if (ch < '0' || ch > '9') return false;
        const auto digit = static_cast<std::uint64_t>(ch - '0');
        // Tests for overflow before multiplying. 18446744073709551615 still passes, as the value
        // before its last digit equals the bound; with a final 6 the bound drops by one and the
        // header is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

std::vector<ColumnGroup> segment_column_groups(const std::vector<std::string>& headers) {
    std::vector<ColumnGroup> groups;
    for (const std::string& header : headers) {
        // Must come before the plain case below, which would keep the added mark: "Notes▸1▸" comes
        // back as "Notes▸1" with width 1.
        if (ends_with_mark(header)) {
            // An escaped header: one mark was added on writing.
            groups.push_back({header.substr(0, header.size() - kSegmentMark.size()), 1});
            continue;
        }
        if (!is_segment_header(header)) {
            groups.push_back({header, 1});
            continue;
        }
        // This name ends before the first mark and so holds none, while a header the writer
        // escaped still holds its own mark after the added one is removed. The two can therefore
        // never be joined.
        std::string name = header.substr(0, header.find(kSegmentMark));
        // Only a group that came from a segment or plain header can grow; an escaped header's
        // name is compared like any other.
        if (!groups.empty() && groups.back().name == name) {
            // Only names are compared, not numbers: "H▸1", "H▸2", "K" give widths 2 and 1, but
            // "H▸3" followed by "H▸7" is one group as well.
            ++groups.back().width;
        } else {
            groups.push_back({std::move(name), 1});
        }
    }
    return groups;
}

std::vector<TextRow> regroup_segment_rows(const std::vector<TextRow>& rows, const std::vector<ColumnGroup>& groups) {
    std::vector<TextRow> out;
    out.reserve(rows.size());
    // The lambda below returns a reference, so the text for absent cells has to outlive the call.
    static const std::string kEmpty;
    for (const TextRow& row : rows) {
        TextRow joined;
        joined.reserve(groups.size());
        std::size_t d = 0;
        for (const ColumnGroup& group : groups) {
            auto cell = [&](std::size_t i) -> const std::string& { return i < row.size() ? row[i] : kEmpty; };
            if (group.width == 1) {
                joined.push_back(cell(d));
            } else {
                // Trailing empty segments are padding and are dropped, inner ones are real empty
                // lines: "a", "", "b" gives "a\n\nb", while "a", "", "" gives "a".
                std::size_t kept = group.width;
                while (kept > 0 && cell(d + kept - 1).empty()) --kept;
                std::string text;
                for (std::size_t i = 0; i < kept; ++i) {
                    if (i) text.push_back('\n');
                    text += cell(d + i);
                }
                joined.push_back(std::move(text));
            }
            // Advances by the full width, not by the cells kept, so the next group starts at its
            // own first column.
            d += group.width;
        }
        out.push_back(std::move(joined));
    }
    return out;
}

std::pair<std::vector<std::string>, std::vector<TextRow>> regroup_segment_columns(
    const std::vector<std::string>& headers, const std::vector<TextRow>& rows) {
    // Names and rows use the same groups, so each returned row has exactly one cell per returned
    // header.
    const std::vector<ColumnGroup> groups = segment_column_groups(headers);
    std::vector<std::string> names;
    names.reserve(groups.size());
    for (const ColumnGroup& g : groups) names.push_back(g.name);
    return {std::move(names), regroup_segment_rows(rows, groups)};
}

bool starts_like_block_row(std::string_view cell) {
    // An empty cell, or one of backslashes alone, has no other character and is no block row.
    const std::size_t first = cell.find_first_not_of('\\');
    return first != std::string_view::npos && cell.substr(first).starts_with(kBlockMarker);
}

std::string escape_first_data_cell(std::string cell) {
    if (starts_like_block_row(cell)) cell.insert(cell.begin(), '\\');
    return cell;
}

std::string unescape_first_data_cell(std::string cell) {
    // A cell that starts with a backslash but has no block marker after it was never escaped, so
    // it keeps its backslash.
    if (cell.starts_with('\\') && starts_like_block_row(cell)) cell.erase(cell.begin());
    return cell;
}

}  // namespace tolvane::setup_doc
