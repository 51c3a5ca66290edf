#pragma once
// The cells of a large worksheet written as XML while they come and deflated a piece at a time,
// so that neither the rows nor the sheet's XML is ever held whole. The deflated cells go to a
// sink (a scratch file); write_streamed_package later puts them into the worksheet part of a
// package written without them (see streamed_package.h).
//
// Texts are inline strings, given as they must read back: UTF-8 without the control characters
// and `_xHHHH_` forms that some readers decode only in shared strings (reads_back_inline).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::xlsx {

// Where the deflated pieces go, in order; false when they could not be stored.
using DeflatedSink = std::function<bool(std::string_view deflated)>;

class SheetStream {
public:
    // `threads`: pieces deflated side by side (1 deflates on the calling thread).
    SheetStream(DeflatedSink sink, unsigned threads);
    ~SheetStream();
    SheetStream(const SheetStream&) = delete;
    SheetStream& operator=(const SheetStream&) = delete;

    // A text cell with its style index (0: none). Rows come in ascending order, the cells of a
    // row in any order; a later cell of the same place wins. False for a row already left or
    // once the stream is finished.
    bool text(std::uint32_t row, std::uint32_t col, std::uint32_t style, std::string_view text);
    // A cell without a value that keeps its style.
    bool blank(std::uint32_t row, std::uint32_t col, std::uint32_t style);
    // The cell at (row, col) links to `location` in the workbook ("'Index'!A1").
    void link(std::uint32_t row, std::uint32_t col, std::string_view location);

    // Writes the last row and waits for every piece; false when the sink refused one.
    bool finish();
    bool finished() const { return m_finished; }
    bool sink_failed() const;

    bool empty() const { return m_cells == 0; }
    // After finish(): what the deflated cells hold, for the ZIP entry around them. The pieces end
    // with a sync flush, so a stream that follows them continues one Deflate stream.
    std::uint64_t raw_size() const { return m_raw_size; }
    std::uint64_t deflated_size() const { return m_deflated_size; }
    std::uint32_t crc() const { return m_crc; }
    // The rows and columns the cells written span (none: first > last).
    struct Span {
        std::uint32_t first_row, last_row, first_col, last_col;
    };
    Span span() const { return {m_min_row, m_max_row, m_min_col, m_max_col}; }
    // The <hyperlinks> element of the links, empty without any.
    std::string hyperlinks_xml() const;

    struct Pieces;

private:
    struct Cell {
        std::uint32_t col;
        std::uint32_t style;
        std::size_t offset;  // into m_row_text
        std::size_t length;
        bool blank;
    };
    struct Link {
        std::uint32_t row;
        std::uint32_t col;
        std::string location;
    };

    bool enter_row(std::uint32_t row, std::uint32_t col);
    void write_row();
    void ship_piece(bool last);

    std::unique_ptr<Pieces> m_pieces;
    std::uint32_t m_row = 0;
    bool m_any_row = false;
    bool m_finished = false;
    bool m_sorted = true;
    std::vector<Cell> m_row_cells;
    std::string m_row_text;
    std::string m_xml;  // the piece being filled
    std::vector<Link> m_links;
    std::uint64_t m_cells = 0;
    std::uint32_t m_min_row = UINT32_MAX, m_max_row = 0, m_min_col = UINT32_MAX, m_max_col = 0;
    std::uint64_t m_raw_size = 0;
    std::uint64_t m_deflated_size = 0;
    std::uint32_t m_crc = 0;
};

// "C12" for the zero-based row 11 and column 2.
std::string cell_name(std::uint32_t row, std::uint32_t col);

// Raw Deflate of `text` at the writers' level: `last` ends the stream, otherwise it ends with a
// sync flush so that more may follow. Appended to `out`.
void deflate_text(std::string_view text, bool last, std::string& out);

}  // namespace tolvane::xlsx
