/*
 * Turns table cells into tab-separated clipboard text and puts such text back into a table.
 * Copying quotes only the fields that would otherwise be misread; the line reader undoes this and
 * hands over one line at a time. A Paster writes those lines from a start cell, never adds rows or
 * cells, and counts what falls outside. paste_tsv feeds it straight from the text, paste_cells
 * from lines already parsed.
 */
#include "project/editor/clipboard_tsv.h"

#include <algorithm>

namespace tolvane::editor {

namespace {

void append_field(std::string& out, std::string_view cell) {
    // A quote further inside needs no quoting, because the reader gives it meaning only at a
    // field's start: 5" stays 5", while "a becomes """a".
    const bool quote = cell.find_first_of("\t\r\n") != std::string_view::npos || (!cell.empty() && cell.front() == '"');
    if (!quote) {
        out.append(cell);
        return;
    }
    out += '"';
    for (char c : cell) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

}  // namespace

std::string cells_to_tsv(const CsvRows& rows, CellRect rect) {
    // The corners may come in either order and both are included: rows 3 and 1 copy rows 1 to 3.
    // Parts beyond the table or a short row are left out.
    const std::size_t r0 = std::min(rect.row0, rect.row1), r1 = std::max(rect.row0, rect.row1);
    const std::size_t c0 = std::min(rect.col0, rect.col1), c1 = std::max(rect.col0, rect.col1);
    std::string out;
    for (std::size_t r = r0; r <= r1 && r < rows.size(); ++r) {
        const RowView& row = rows[r];
        for (std::size_t c = c0; c <= c1 && c < row.size(); ++c) {
            if (c != c0) out += '\t';
            append_field(out, row[c]);
        }
        out += '\n';
    }
    return out;
}

namespace {

// Calls `on_line` with the fields of each line in turn (the vector is reused), so that a long
// text is never held as a whole table of fields.
template <class OnLine>
void for_each_tsv_line(std::string_view text, OnLine&& on_line) {
    if (text.empty()) return;
    std::vector<std::string> line;
    std::string field;
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto end_line = [&] {
        line.push_back(std::move(field));
        // A moved-from string has no defined content, so it is cleared before reuse.
        field.clear();
        on_line(line);
        line.clear();
    };
    bool at_field_start = true;
    while (i < n) {
        const char c = text[i];
        if (at_field_start && c == '"') {
            // Quoted: up to the quote not doubled; what follows it up to the separator is kept.
            ++i;
            // Tabs and line breaks in here are data. Without a closing quote, the rest of the text
            // goes into this field.
            while (i < n) {
                if (text[i] == '"') {
                    if (i + 1 < n && text[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += text[i++];
            }
            // A later quote in the same field is now ordinary text, and an empty quoted field at
            // the end of the text still counts as a field.
            at_field_start = false;
            continue;
        }
        at_field_start = false;
        if (c == '\t') {
            line.push_back(std::move(field));
            field.clear();
            at_field_start = true;
            ++i;
        } else if (c == '\n' || (c == '\r' && i + 1 < n && text[i + 1] == '\n')) {
            i += c == '\r' ? 2 : 1;
            end_line();
            at_field_start = true;
        } else {
            field += c;
            ++i;
        }
    }
    // No empty last line after a final line break.
    if (!at_field_start || !line.empty() || !field.empty()) end_line();
}

// Writes line after line from (row, col), counting what does not fit.
class Paster {
public:
    Paster(CsvRows& rows, std::size_t row, std::size_t col, std::size_t column_count)
        : m_rows(rows), m_row(row), m_col(col), m_column_count(column_count), m_out{false, row, col, 0, 0} {}

    void line(const std::vector<std::string>& fields) {
        // Counted even for a line below the last row, so that finish knows the full height of the
        // paste.
        const std::size_t k = m_lines++;
        m_widest = std::max(m_widest, fields.size());
        const std::size_t r = m_row + k;
        if (r >= m_rows.size()) {
            ++m_out.rows_left_out;
            return;
        }
        // Cells from the start column to the row's end. In a row of 5 cells with start column 3,
        // room is 2, so a line of 4 fields leaves 2 out.
        const std::size_t room = m_col < m_rows[r].size() ? m_rows[r].size() - m_col : 0;
        if (fields.size() > room) m_out.cells_left_out += fields.size() - room;
        for (std::size_t j = 0; j < fields.size() && j < room; ++j) {
            const std::size_t c = m_col + j;
            // Equal cells are not written, so changed stays false when a paste alters nothing.
            if (m_rows[r][c] == fields[j]) continue;
            m_rows.set_cell(r, c, fields[j]);
            m_out.changed = true;
        }
    }

    PasteOutcome finish() {
        if (m_lines > 0) {
            // Relies on the table having a row, or size() - 1 would wrap; both callers return
            // early for an empty one. Start row 2 with 3 lines ends at row 4, or at the last row
            // if that comes first.
            m_out.end_row = std::min(m_rows.size() - 1, m_row + m_lines - 1);
            m_out.end_col =
                std::min(m_column_count == 0 ? 0 : m_column_count - 1, m_col + std::max<std::size_t>(m_widest, 1) - 1);
        }
        return m_out;
    }

private:
    CsvRows& m_rows;
    std::size_t m_row, m_col, m_column_count;
    PasteOutcome m_out;
    std::size_t m_lines = 0;
    std::size_t m_widest = 0;
};

}  // namespace

std::vector<std::vector<std::string>> parse_tsv(std::string_view text) {
    std::vector<std::vector<std::string>> lines;
    // The line is copied because the reader clears and refills the same vector.
    for_each_tsv_line(text, [&](const std::vector<std::string>& line) { lines.push_back(line); });
    return lines;
}

PasteOutcome paste_cells(CsvRows& rows, std::size_t row, std::size_t col, std::size_t column_count,
                         const std::vector<std::vector<std::string>>& lines) {
    if (rows.empty()) return PasteOutcome{false, row, col, 0, 0};
    Paster paster(rows, row, col, column_count);
    for (const auto& line : lines) paster.line(line);
    return paster.finish();
}

Result<PasteOutcome> paste_tsv(CsvRows& rows, std::size_t row, std::size_t col, std::size_t column_count,
                               std::string_view text) {
    // Checked before any parsing, so a refused text leaves the table untouched.
    if (text.size() > kPasteBytesLimit) return unexpected(std::string("too large"));
    if (rows.empty()) return PasteOutcome{false, row, col, 0, 0};
    Paster paster(rows, row, col, column_count);
    for_each_tsv_line(text, [&](const std::vector<std::string>& line) { paster.line(line); });
    return paster.finish();
}

}  // namespace tolvane::editor
