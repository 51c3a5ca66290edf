#pragma once
// A workbook being written with libxlsxwriter: sheets, cached cell formats, text cells and links,
// and a save that replaces the target only once the whole file is written. A workbook that is
// dropped without a successful save writes nothing. Every workbook this program writes goes
// through here: the setup document and the mapping-set workbook.
//
// Large sheets are written row by row: their cells do not go through the library but are written
// as XML and deflated as they come (xlsx/sheet_stream.h), beside a scratch file, and join the
// library's parts at the save (xlsx/streamed_package.h). Such a sheet must be written row after
// row (any column order within a row), is complete once the next sheet is added, and stores its
// texts in the cells (inline strings). Other sheets keep their cells until the save and share
// their texts.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "util/result.h"

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

namespace tolvane::xlsx {
class SheetStream;
class ScratchFile;
}  // namespace tolvane::xlsx

namespace tolvane::setup_doc {

// The properties of one cell format; equal specs share one format of the workbook.
struct CellFormatSpec {
    bool bold = false;
    bool italic = false;
    bool text = false;  // number format "@"
    bool wrap = false;
    bool underline = false;
    double size = 0;  // 0: the writer's default
    std::optional<std::uint32_t> font_color;
    std::optional<std::uint32_t> fill;

    CellFormatSpec& set_bold() {
        bold = true;
        return *this;
    }
    CellFormatSpec& set_italic() {
        italic = true;
        return *this;
    }
    CellFormatSpec& set_text() {
        text = true;
        return *this;
    }
    CellFormatSpec& set_wrap() {
        wrap = true;
        return *this;
    }
    CellFormatSpec& set_underline() {
        underline = true;
        return *this;
    }
    CellFormatSpec& set_size(double points) {
        size = points;
        return *this;
    }
    CellFormatSpec& set_font(std::uint32_t rgb) {
        font_color = rgb;
        return *this;
    }
    CellFormatSpec& set_fill(std::uint32_t rgb) {
        fill = rgb;
        return *this;
    }

    auto key() const {
        return std::make_tuple(bold, italic, text, wrap, underline, size, font_color.value_or(0x1000000u),
                               fill.value_or(0x1000000u));
    }
};

// The display text of a libxlsxwriter error code.
std::string xlsx_error_text(int error);
// The text of an error met while the file was written, in the user's words: for a failed write,
// the cause the system gave in `os_error` (errno right after the call), "the disk is full" for
// a full disk; otherwise xlsx_error_text.
std::string xlsx_file_error_text(int error, int os_error);

// The text as the cell must hold it so that readers give it back: invalid UTF-8 replaced, and a
// literal "_xHHHH_" written as "_x005F_xHHHH_" (readers decode that form; control characters are
// encoded by the writer itself).
std::string xlsx_cell_text(std::string_view text);

class XlsxSheet {
public:
    XlsxSheet(lxw_worksheet* sheet, class XlsxBook* book, xlsx::SheetStream* stream = nullptr)
        : m_sheet(sheet), m_book(book), m_stream(stream) {}

    lxw_worksheet* raw() const { return m_sheet; }
    // Cells past the sheet's last row or column are refused with the writer's text.
    // A text cell (an empty text leaves the cell blank, with its format).
    Status write_text(std::size_t row, std::size_t col, std::string_view text, const CellFormatSpec& format = {});
    // The same with a format the caller took from the book once (XlsxBook::format), for rows of
    // many cells.
    Status write_text(std::size_t row, std::size_t col, std::string_view text, lxw_format* format);
    // A link to `target` ("internal:'Sheet'!A1") showing `text`.
    Status write_link(std::size_t row, std::size_t col, const std::string& target, std::string_view text,
                      const CellFormatSpec& format);
    // Width in characters; the format becomes the columns' default format.
    Status set_columns(std::uint16_t first, std::uint16_t last, double width,
                       const std::optional<CellFormatSpec>& format = std::nullopt);
    void freeze_rows(std::uint32_t rows);
    void hide_gridlines();
    // Image bytes (PNG, JPEG, BMP) with its top-left corner at the cell, scaled.
    Status insert_image(std::uint32_t row, std::uint16_t col, const std::string& bytes, double scale);

private:
    lxw_worksheet* m_sheet;
    class XlsxBook* m_book;
    xlsx::SheetStream* m_stream;  // the cells of a row-by-row sheet
};

class XlsxBook {
public:
    // The file is written at `target` by save(), through a temporary file beside it.
    static Result<std::unique_ptr<XlsxBook>> create(const std::filesystem::path& target);

    // The text as the cell gets it (xlsx_cell_text), in a buffer the book reuses: valid until
    // the next call.
    const char* cell_text(std::string_view text);
    // The same without a copy when the text needs no change.
    std::string_view cell_view(std::string_view text);
    ~XlsxBook();
    XlsxBook(const XlsxBook&) = delete;
    XlsxBook& operator=(const XlsxBook&) = delete;

    lxw_workbook* raw() const { return m_book; }
    // Adds a sheet; the error is the writer's text for a refused name. `row_by_row`: see above;
    // only for sheets whose texts all pass xlsx::reads_back_inline.
    Result<XlsxSheet> add_sheet(const std::string& name, bool row_by_row = false);
    lxw_format* format(const CellFormatSpec& spec);
    // Writes the file; the error is the writer's or the file system's text.
    Status save();

private:
    XlsxBook(lxw_workbook* book, std::filesystem::path temp, std::filesystem::path target);

    struct Streamed {
        std::unique_ptr<xlsx::SheetStream> stream;
        std::size_t number = 0;  // the worksheet's position, from 1
        std::uint64_t body_offset = 0;
    };
    void finish_streams();
    Status close_library_book(lxw_workbook* book);
    Status save_streamed(lxw_workbook* book);

    lxw_workbook* m_book;
    std::filesystem::path m_temp;
    std::filesystem::path m_target;
    std::map<decltype(CellFormatSpec{}.key()), lxw_format*> m_formats;
    std::string m_cell;
    std::size_t m_sheets = 0;
    std::vector<Streamed> m_streamed;
    std::unique_ptr<xlsx::ScratchFile> m_body;  // the streamed sheets' deflated cells
};

}  // namespace tolvane::setup_doc
