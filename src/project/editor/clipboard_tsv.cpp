#include "project/editor/clipboard_tsv.h"

#include <algorithm>

namespace tolvane::editor {

namespace {

void append_field(std::string& out, std::string_view cell) {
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

std::vector<std::vector<std::string>> parse_tsv(std::string_view text) {
    std::vector<std::vector<std::string>> lines;
    if (text.empty()) return lines;
    std::vector<std::string> line;
    std::string field;
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto end_line = [&] {
        line.push_back(std::move(field));
        field.clear();
        lines.push_back(std::move(line));
        line.clear();
    };
    bool at_field_start = true;
    while (i < n) {
        const char c = text[i];
        if (at_field_start && c == '"') {
            // Quoted: up to the quote not doubled; what follows it up to the separator is kept.
            ++i;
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
    return lines;
}

PasteOutcome paste_cells(CsvRows& rows, std::size_t row, std::size_t col, std::size_t column_count,
                         const std::vector<std::vector<std::string>>& lines) {
    PasteOutcome out{false, row, col};
    if (rows.empty()) return out;
    std::size_t widest = 0;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        widest = std::max(widest, lines[k].size());
        const std::size_t r = row + k;
        if (r >= rows.size()) continue;
        for (std::size_t j = 0; j < lines[k].size(); ++j) {
            const std::size_t c = col + j;
            if (c >= rows[r].size()) break;
            if (rows[r][c] == lines[k][j]) continue;
            rows.set_cell(r, c, lines[k][j]);
            out.changed = true;
        }
    }
    if (!lines.empty()) {
        out.end_row = std::min(rows.size() - 1, row + lines.size() - 1);
        out.end_col = std::min(column_count == 0 ? 0 : column_count - 1, col + std::max<std::size_t>(widest, 1) - 1);
    }
    return out;
}

}  // namespace tolvane::editor
