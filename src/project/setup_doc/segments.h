#pragma once
// Multi-line cells of a task sheet. On writing, a column whose values are all short multi-line
// texts becomes numbered segment columns "H▸1" … "H▸N", one line per column; on reading, a run
// of segment columns is joined back into one column. Both sides agree so that reading what was
// written gives back the headers and cells that went in, including three texts that would
// otherwise read differently:
//   - a header that itself reads as a segment header ("Notes▸1"), or that ends with the mark, is
//     written with one more mark at its end, which the reader removes;
//   - a column whose header equals the header just before it is never split (the reader would
//     join it to that column);
//   - a first data cell that starts like a block row ("# BO: ", after any backslashes) gets one
//     more backslash in front, which the reader removes.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "project/setup_doc/records.h"

namespace tolvane::setup_doc {

// "▸" (U+25B8).
inline constexpr std::string_view kSegmentMark = "\xe2\x96\xb8";
inline constexpr std::string_view kBlockMarker = "# BO: ";
inline constexpr std::size_t kMinSegments = 2;
inline constexpr std::size_t kMaxSegments = 20;
inline constexpr std::size_t kMaxSegmentLineBytes = 30;

using TextRow = std::vector<std::string>;

struct SegmentColumnInfo {
    bool split = false;
    std::size_t count = 0;
    friend bool operator==(const SegmentColumnInfo&, const SegmentColumnInfo&) = default;
};

struct SegmentedBlock {
    std::vector<std::string> headers;
    const SetupDocBlock* block = nullptr;  // the block it was made from (its bo_code)
    std::vector<TextRow> rows;
};

struct ColumnGroup {
    std::string name;
    std::size_t width = 1;
    friend bool operator==(const ColumnGroup&, const ColumnGroup&) = default;
};

// --- Writing side.

// One per block, same order; the blocks must outlive the result.
std::vector<SegmentedBlock> segment_bo_blocks(const std::vector<SetupDocBlock>& blocks);
// What segment_bo_blocks does to one block, without its rows: the headers as written and which
// columns split. A row is then written as split_row_segments (when any column splits) with its
// first cell through escape_first_data_cell, one row at a time.
struct SegmentLayout {
    std::vector<std::string> headers;
    std::vector<SegmentColumnInfo> columns;
    bool any_split = false;
};
SegmentLayout segment_layout(const SetupDocBlock& block);
// Which of the first `header_count` columns split, and into how many segments.
std::vector<SegmentColumnInfo> count_column_segments(const std::vector<TextRow>& rows, std::size_t header_count);
std::pair<std::vector<std::string>, std::vector<TextRow>> expand_segment_columns(
    const std::vector<std::string>& headers, const std::vector<TextRow>& rows,
    const std::vector<SegmentColumnInfo>& columns);
TextRow split_row_segments(const TextRow& row, const std::vector<SegmentColumnInfo>& columns);
// Exactly n texts: the lines of `cell`, padded with empty texts or cut.
std::vector<std::string> split_cell_segments(std::string_view cell, std::size_t n);

// --- Reading side.

// True when the text after the first mark is an optional "+" and 1 or more digits fitting 64 bits.
bool is_segment_header(std::string_view header);
// The column groups of a header row (escaped headers come back as they were written).
std::vector<ColumnGroup> segment_column_groups(const std::vector<std::string>& headers);
std::vector<TextRow> regroup_segment_rows(const std::vector<TextRow>& rows, const std::vector<ColumnGroup>& groups);
// The headers and rows of one block as read, with every run of segment columns joined back.
std::pair<std::vector<std::string>, std::vector<TextRow>> regroup_segment_columns(
    const std::vector<std::string>& headers, const std::vector<TextRow>& rows);

// --- The escapes of the first data cell.
bool starts_like_block_row(std::string_view cell);
// "\"*k "# BO: …" gets one more "\"; anything else is unchanged.
std::string escape_first_data_cell(std::string cell);
// Removes the one "\" that escape_first_data_cell added.
std::string unescape_first_data_cell(std::string cell);

}  // namespace tolvane::setup_doc
