#pragma once
// A small reader of XLSX workbooks (Office Open XML spreadsheets) over our ZIP reader and
// pugixml: the worksheet names in the workbook's order and a worksheet's used area as rows of
// typed cells. It reads what spreadsheet programs save, not only our own files: shared and inline
// strings (rich-text runs joined, phonetic runs left out), numbers, booleans, errors, formula
// results, cells and rows without a reference. Dates come as the numbers they are stored as; a
// number keeps the text it is written with, an empty value ("<v/>") is an empty cell.
// Every text is `_xHHHH_`-unescaped. A damaged or hostile file (not a ZIP, missing or broken XML
// parts, oversized parts, a huge shared-string table, a sheet too large to hold, a document type
// declaration, more cell text than the limits) gives an error text, never a crash or an unbounded
// allocation. Sheets and the shared-string table are read as they are inflated, a piece at a
// time; each shared string is held once and cells refer to it until the caller places them.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::xlsx {

struct XlsxLimits {
    std::uint64_t max_file_bytes = 512ull << 20;
    // Unpacked size of one XML part, and of all parts read from one workbook.
    std::uint64_t max_part_bytes = 256ull << 20;
    std::uint64_t max_total_bytes = 1ull << 30;
    std::uint64_t max_shared_strings = 4'000'000;
    // Cells held for one sheet's used area (empty cells inside the area count).
    std::uint64_t max_cells = 10'000'000;
    std::uint64_t max_entries = 10'000;
    std::uint64_t max_sheets = 4'096;
    // Parts read whole into a tree (the workbook, relationships): their tree is a multiple of
    // their size.
    std::uint64_t max_tree_part_bytes = 16ull << 20;
    // Text handed out: one cell's, and all cells' of the workbook together. A shared string
    // counts each time a cell refers to it.
    std::uint64_t max_cell_bytes = 4ull << 20;
    std::uint64_t max_text_bytes = 256ull << 20;
    // Cells with a value handed out by the whole workbook.
    std::uint64_t max_total_cells = 12'000'000;
};

struct XlsxCell {
    enum class Kind : std::uint8_t { Empty, Text, Number, Boolean, Error };
    Kind kind = Kind::Empty;
    double number = 0;  // Number; Boolean as 0 or 1
    // Text; the error code ("#N/A") for Error; for Number the value as the file writes it
    // ("1E+20"), empty for a number made in memory.
    std::string text;

    static XlsxCell make_text(std::string t) { return {Kind::Text, 0, std::move(t)}; }
    static XlsxCell make_number(double v, std::string written = {}) { return {Kind::Number, v, std::move(written)}; }
    static XlsxCell make_bool(bool v) { return {Kind::Boolean, v ? 1.0 : 0.0, {}}; }
    friend bool operator==(const XlsxCell&, const XlsxCell&) = default;
};

// A cell as the reader hands it out while a sheet is read: `text` (Text and Error) refers to the
// reader's shared strings or to the row being read, and is valid only during the visit.
struct XlsxCellView {
    std::uint32_t row = 0;     // zero-based
    std::uint32_t column = 0;  // zero-based
    XlsxCell::Kind kind = XlsxCell::Kind::Empty;
    double number = 0;
    std::string_view text;
};

// Gets the cells of one <row> element that hold a value, in the file's order (a file may list
// rows out of order or give a cell a reference of another row). Returning false stops the
// reading with the visitor's `error`.
using XlsxRowVisitor = std::function<bool(std::span<const XlsxCellView> cells, std::string& error)>;

// The used area: from the top-left to the bottom-right cell that holds a value. `rows[0][0]` is
// the cell at (first_row, first_column), both zero-based. Each row stops at its last cell with a
// value, so rows may be shorter than the area and empty.
struct XlsxSheet {
    std::uint32_t first_row = 0;
    std::uint32_t first_column = 0;
    std::vector<std::vector<XlsxCell>> rows;
};

class XlsxReader {
public:
    static std::optional<XlsxReader> open_file(const std::filesystem::path& path, std::string& error,
                                               const XlsxLimits& limits = {});
    static std::optional<XlsxReader> open_bytes(std::vector<std::uint8_t> bytes, std::string& error,
                                                const XlsxLimits& limits = {});
    XlsxReader(XlsxReader&&) noexcept;
    XlsxReader& operator=(XlsxReader&&) noexcept;
    ~XlsxReader();

    // Worksheets only (chart sheets and macro sheets are left out), in the workbook's order.
    const std::vector<std::string>& sheet_names() const;
    const XlsxLimits& limits() const;
    // The unpacked size of a worksheet's part as its archive declares it, for sizing what is read
    // from it; 0 when there is no such sheet or part.
    std::uint64_t sheet_bytes(std::size_t index) const;
    std::optional<XlsxSheet> read_sheet(std::size_t index, std::string& error);
    // Streams a sheet's cells to `visit` without placing them; false with `error` set when the
    // sheet cannot be read, breaks a limit or the visitor refuses.
    bool for_each_row(std::size_t index, const XlsxRowVisitor& visit, std::string& error);

private:
    struct Impl;
    explicit XlsxReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// Decodes the `_xHHHH_` escapes by which workbooks store characters XML cannot carry: "_x000D_"
// is a carriage return, "_x005F_" a literal underscore. A malformed escape stays as it is.
std::string unescape_xlsx_text(std::string_view text);

// Zero-based (row, column) of an A1 reference such as "C12"; none when it is not one, or lies
// beyond the largest sheet (1048576 rows, 16384 columns).
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_cell_reference(std::string_view ref);

}  // namespace tolvane::xlsx
