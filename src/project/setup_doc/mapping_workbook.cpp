/*
 * Turns mapping sets into worksheets and worksheets back into mapping sets. Export names the
 * sheets, then writes title, headers and rules from top to bottom; import streams each sheet
 * through StreamedRuleRows and falls back to reading it whole when the cell order or the first
 * column rules streaming out. Both reading paths have to pick the same rows as rules, as does
 * RuleRowCounter, so a change to one belongs in all three. Merging relies on mapping_sheet_names
 * giving the same names as the export did, which holds for the same sets in the same order.
 */
#include "project/setup_doc/mapping_workbook.h"

#include "project/records/text_bounds.h"
#include "project/setup_doc/records.h"
#include "project/setup_doc/sheets/sheet_text.h"
#include "project/setup_doc/sheets/xlsx_book.h"
#include "project/xlsx/xlsx_write_util.h"
#include "util/text.h"
#include "util/utf8.h"

#include <fmt/format.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace tolvane::mapping_workbook {
namespace {

// The order is the column order that the readers index by position; of these headers they look for
// "Find" only, so moving a column means changing the writer and both readers.
constexpr std::array<const char*, 8> kHeaders = {"Find",    "Replace",     "Column", "WholeCell",
                                                 "Enabled", "Description", "Key",    "Parent"};
constexpr std::array<double, 8> kWidths = {28, 28, 18, 12, 12, 40, 20, 20};

// Strips spaces and the control characters from tab to carriage return. The result is a view into
// the argument, so the text behind it must outlive it.
std::string_view trimmed(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

// The zero row and column are fillers: the conversion looks at kind, number and text only.
std::string cell_to_text(const xlsx::XlsxCell& cell) {
    return cell_to_text(xlsx::XlsxCellView{0, 0, cell.kind, cell.number, cell.text});
}

std::string cell_to_text(const xlsx::XlsxCellView& cell) {
    using Kind = xlsx::XlsxCell::Kind;
    switch (cell.kind) {
        case Kind::Empty:
            return {};
        case Kind::Text:
        case Kind::Error:
            return std::string(cell.text);
        case Kind::Boolean:
            return cell.number != 0 ? "TRUE" : "FALSE";
        case Kind::Number:
            break;
    }
    // 2^63 is exact as a double while the largest 64-bit integer is not, hence `>=` above and `<`
    // below: -2^63 itself still fits the cast, +2^63 does not.
    const double v = cell.number;
    constexpr double kTwo63 = 9223372036854775808.0;
    // A number no 64-bit integer holds (1E+20, 1.5E+300, INF) keeps the text the file gives it;
    // clamping it would hand out another number.
    if (!std::isfinite(v) || (std::trunc(v) == v && (v >= kTwo63 || v < -kTwo63))) {
        if (!cell.text.empty()) return std::string(cell.text);
        return fmt::format("{}", v);
    }
    // The range test above has to come first, because casting a double outside the integer's range
    // is undefined. 42.0 gives "42" and -0.0 gives "0".
    if (std::trunc(v) == v) return std::to_string(static_cast<std::int64_t>(v));
    // Fixed notation of tiny fractions is long: 5E-324 needs 326 characters, which 400 covers.
    // 1.5E-7 comes out as "0.00000015".
    std::array<char, 400> buf{};
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
    if (ec != std::errc()) return fmt::format("{}", v);
    return std::string(buf.data(), end);
}

// A blank cell is in neither list and so takes the fallback; the rule readers pass false for
// WholeCell and true for Enabled, so a row with just Find and Replace is an enabled rule.
bool parse_cell_bool(std::string_view text, bool fallback) {
    const std::string t = text::to_lower_ascii(trimmed(text));
    for (const char* yes : {"1", "o", "x", "y", "yes", "oui", "true", "vrai"}) {
        if (t == yes) return true;
    }
    for (const char* no : {"0", "n", "no", "non", "faux", "false"}) {
        if (t == no) return false;
    }
    return fallback;
}

// Called once per book, with the result shared by its sheets, so that formats do not multiply with
// the number of sets.
MappingSheetFormats add_mapping_sheet_formats(setup_doc::XlsxBook& book, std::uint32_t title_fill_rgb,
                                              std::uint32_t title_font_rgb) {
    using setup_doc::CellFormatSpec;
    MappingSheetFormats f;
    f.text = book.format(CellFormatSpec().set_text());
    f.header = book.format(CellFormatSpec().set_bold().set_text());
    f.title = book.format(CellFormatSpec().set_bold().set_size(12).set_fill(title_fill_rgb).set_font(title_font_rgb));
    return f;
}

// The column format also covers cells below the last rule, so a value typed there later, such as
// 007, stays text. Stops at the first refused column, leaving the earlier ones set.
Status set_mapping_sheet_columns(setup_doc::XlsxSheet& sheet, const MappingSheetFormats& formats) {
    for (lxw_col_t c = 0; c < kWidths.size(); ++c) {
        if (const lxw_error e = worksheet_set_column(sheet.raw(), c, c, kWidths[c], formats.text); e != LXW_NO_ERROR) {
            return unexpected(setup_doc::xlsx_error_text(e));
        }
    }
    return ok();
}

// One text that fails decides for the whole sheet, and the answer is needed when the sheet is
// added. The fixed texts, such as headers and TRUE/FALSE, are not tested; a new field written to
// the sheet has to be added here too.
bool reads_back_inline(const MappingSet& set) {
    if (!xlsx::reads_back_inline(set.name)) return false;
    return std::all_of(set.rules.begin(), set.rules.end(), [](const TranscoRule& r) {
        return xlsx::reads_back_inline(r.find) && xlsx::reads_back_inline(r.replace) &&
               (!r.column_filter || xlsx::reads_back_inline(*r.column_filter)) &&
               xlsx::reads_back_inline(r.description) && xlsx::reads_back_inline(r.key) &&
               xlsx::reads_back_inline(r.parent_key);
    });
}

// Cells go out strictly by row and then by column, as a sheet written row by row requires. An
// error returns at once and leaves the sheet partly filled, so the caller must give up the book.
std::string write_mapping_sheet_cells(setup_doc::XlsxSheet& sheet, const MappingSet& set,
                                      const MappingSheetFormats& formats) {
    if (auto s = sheet.write_text(0, 0, "Mapping set: " + set.name, formats.title); !s) return s.error();
    for (std::size_t c = 0; c < kHeaders.size(); ++c) {
        if (auto s = sheet.write_text(1, c, kHeaders[c], formats.header); !s) return s.error();
    }
    sheet.freeze_rows(2);
    // Rows count from zero: index 2 is sheet row 3, just below the title and the headers.
    std::size_t row = 2;
    for (const TranscoRule& rule : set.rules) {
        // The views point into `rule` and live only for this pass. An absent filter and an empty
        // one both become an empty cell, so both read back as absent.
        const std::array<std::string_view, 8> cells = {rule.find,
                                                       rule.replace,
                                                       rule.column_filter ? std::string_view(*rule.column_filter) : "",
                                                       rule.whole_cell ? "TRUE" : "FALSE",
                                                       rule.enabled ? "TRUE" : "FALSE",
                                                       rule.description,
                                                       rule.key,
                                                       rule.parent_key};
        for (std::size_t c = 0; c < cells.size(); ++c) {
            if (auto s = sheet.write_text(row, c, cells[c], formats.text); !s) return s.error();
        }
        ++row;
    }
    return {};
}

// Each name depends on the set's position and on the names handed out before it, so the whole list
// must be named in order; naming one set by itself could give another result.
std::vector<std::string> mapping_sheet_names(const std::vector<MappingSet>& sets) {
    xlsx::SheetNamer namer;
    std::vector<std::string> names;
    names.reserve(sets.size());
    for (std::size_t p = 0; p < sets.size(); ++p) names.push_back(namer.unique(xlsx::safe_sheet_name(sets[p].name, p)));
    return names;
}

void merge_imported_mapping_sets(std::vector<MappingSet>& sets, std::vector<MappingSet> imported) {
    // Taken before anything is appended: the names are those of the export the sheets came from.
    const std::vector<std::string> sheet_names = mapping_sheet_names(sets);
    // Matching stops at the sets that were there at the start. `sheet_names` has entries for those
    // alone, and two imported sheets with the same new name are both appended rather than merged
    // with each other.
    const std::size_t existing = sets.size();
    for (MappingSet& set : imported) {
        // `existing` doubles as "no match", since it is one past the last index searched.
        std::size_t match = existing;
        for (std::size_t i = 0; i < existing && match == existing; ++i) {
            if (sheet_names[i] == set.name) match = i;
        }
        // Tried only after no sheet name fits. With a set "Sales/2024" exported as "Sales_2024"
        // and another set really named "Sales_2024", the sheet "Sales_2024" goes to whichever set
        // the export gave that name.
        for (std::size_t i = 0; i < existing && match == existing; ++i) {
            if (sets[i].name == set.name) match = i;
        }
        if (match != existing) {
            // The rules are replaced, not combined, so rules absent from the sheet are gone. The
            // id given to the imported set is dropped.
            sets[match].rules = std::move(set.rules);
        } else {
            sets.push_back(std::move(set));
        }
    }
}

std::string export_mapping_sets_xlsx(const std::filesystem::path& path, const std::vector<MappingSet>& sets) {
    auto created = setup_doc::XlsxBook::create(path);
    if (!created) return fmt::format("Failed to save Excel: {}", created.error());
    setup_doc::XlsxBook& book = *created.value();
    // A workbook needs at least one worksheet, so an empty list still gets a blank one.
    if (sets.empty()) {
        if (auto added = book.add_sheet("Sheet1"); !added)
            return fmt::format("Failed to save Excel: {}", added.error());
    }
    const MappingSheetFormats formats = add_mapping_sheet_formats(book, setup_doc::kDefaultPrimary, 0xFFFFFF);
    const std::vector<std::string> names = mapping_sheet_names(sets);
    for (std::size_t p = 0; p < sets.size(); ++p) {
        const MappingSet& set = sets[p];
        const std::string& name = names[p];
        // `names` and `sets` run in parallel, and the name was already made unique, so it is used
        // as it stands.
        auto added = book.add_sheet(name, reads_back_inline(set));
        if (!added) return fmt::format("Sheet '{}': {}", name, added.error());
        setup_doc::XlsxSheet sheet = added.value();
        // Unlike in the setup document, a refused column format ends the export here.
        if (auto s = set_mapping_sheet_columns(sheet, formats); !s) return s.error();
        if (std::string error = write_mapping_sheet_cells(sheet, set, formats); !error.empty()) return error;
    }
    if (auto saved = book.save(); !saved) return fmt::format("Failed to save Excel: {}", saved.error());
    return {};
}

std::vector<TranscoRule> read_mapping_sheet_rules(const std::vector<std::vector<xlsx::XlsxCell>>& rows,
                                                  const std::function<std::uint32_t()>& next_rule_id) {
    std::vector<TranscoRule> rules;
    // Rows may be shorter than eight cells; a missing cell reads as empty text, so a sheet without
    // the later columns still loads.
    auto text_at = [](const std::vector<xlsx::XlsxCell>& row, std::size_t i) {
        return i < row.size() ? cell_to_text(row[i]) : std::string();
    };
    bool header_found = false;
    for (const auto& row : rows) {
        const std::string first = text_at(row, 0);
        // The title row and anything else above the headers is passed over. Once the header is
        // found the test is not repeated, so a later row that starts with "Find" is a rule.
        if (!header_found) {
            header_found = trimmed(first) == "Find";
            continue;
        }
        if (trimmed(first).empty()) continue;
        TranscoRule rule;
        // Trimming only decides whether the cell is blank; the text keeps its own leading and
        // trailing spaces, which may matter to the search.
        rule.find = first;
        rule.replace = text_at(row, 1);
        if (std::string column = text_at(row, 2); !trimmed(column).empty()) rule.column_filter = std::move(column);
        rule.whole_cell = parse_cell_bool(text_at(row, 3), false);
        rule.enabled = parse_cell_bool(text_at(row, 4), true);
        rule.description = text_at(row, 5);
        rule.key = text_at(row, 6);
        rule.parent_key = text_at(row, 7);
        // Skipped rows leave no gap: with a blank row between two rules, the priorities are still
        // 1 and 2. Ids are likewise asked for kept rows only.
        rule.priority = static_cast<std::uint32_t>(rules.size() + 1);
        rule.id = next_rule_id();
        rules.push_back(std::move(rule));
    }
    return rules;
}

// Makes the same two decisions as the rule readers, header first and then non-blank first cells,
// so that the count agrees with the rules they build.
void RuleRowCounter::take(std::string_view first_cell) {
    const std::string_view first = trimmed(first_cell);
    if (!m_header_found) {
        m_header_found = first == "Find";
    } else if (!first.empty()) {
        ++m_count;
    }
}

std::size_t count_mapping_sheet_rules(const std::vector<std::vector<xlsx::XlsxCell>>& rows) {
    RuleRowCounter counter;
    // A row without cells still counts as a blank one, which the counter ignores.
    for (const auto& row : rows) counter.take(row.empty() ? std::string() : cell_to_text(row[0]));
    return counter.count();
}

namespace {

// The fewest bytes of sheet XML a rule row takes ('<row><c t="s"><v>0</v></c></row>'), and the
// most rules room is made for before a sheet is read (about 29 MB of address space).
constexpr std::uint64_t kSmallestRuleRowBytes = 32;
// This bounds the reservation, not the sheet: past 131072 rules the vector simply grows.
constexpr std::uint64_t kMostRulesReserved = 1u << 17;

// The cells of the row being read, columns A to H, and what the sheet held so far.
class StreamedRuleRows {
public:
    StreamedRuleRows(std::string_view sheet_name, const std::function<bool(std::size_t)>& may_build,
                     std::uint64_t max_cells)
        : m_sheet_name(sheet_name), m_may_build(may_build), m_max_cells(max_cells) {}

    // False stops the reading: a limit (with `error`) or cells out of order (out_of_order()).
    bool take(const xlsx::XlsxCellView& cell, std::string& error) {
        // Positions must rise strictly, so a repeated cell is out of order too: after B3, another
        // B3 or A3 stops the reading while C3 or A4 goes on.
        if (m_any && (cell.row < m_last_row || (cell.row == m_last_row && cell.column <= m_last_column))) {
            m_out_of_order = true;
            error = "cells out of order";
            return false;
        }
        // Tested before counting, so a sheet with exactly the allowed number of cells passes.
        if (m_cells >= m_max_cells) {
            error = fmt::format("the sheet holds more than {} cells", m_max_cells);
            return false;
        }
        ++m_cells;
        // The first cell of a new row closes the row before it. This must run before the fields
        // below change, since end_row still needs the old row's length.
        if (!m_any || cell.row != m_last_row) end_row();
        m_any = true;
        m_last_row = cell.row;
        m_last_column = cell.column;
        m_min_column = std::min(m_min_column, cell.column);
        // Columns rise within a row, so the last one sets the length. Gaps count as well: cells in
        // A and H alone make a length of 8.
        m_row_length = cell.column + 1;
        if (!m_out.bad_text && !cell.text.empty() && !utf8::is_valid(cell.text))
            m_out.bad_text = setup_doc::cell_text_problem(m_sheet_name, cell.row, cell.column);
        // Cells right of H are not kept, but they have already counted towards the limits and the
        // UTF-8 check.
        if (cell.column < m_texts.size()) {
            std::string& text = m_texts[cell.column];
            if (cell.kind == xlsx::XlsxCell::Kind::Text || cell.kind == xlsx::XlsxCell::Kind::Error) {
                text.assign(cell.text);
            } else {
                text = cell_to_text(cell);
            }
        }
        return true;
    }

    // Room for `rules` rules, so that a long sheet's rules are not moved as they come.
    void reserve(std::size_t rules) { m_out.rules.reserve(rules); }

    bool out_of_order() const { return m_out_of_order; }
    bool starts_at_column_a() const { return !m_any || m_min_column == 0; }

    // The rules read, once every row is in; none when the used area is too large.
    std::optional<SheetRules> finish(std::string& error) {
        // No later cell closes the last row, so it is closed here; without this the sheet's last
        // rule would be lost.
        end_row();
        // The cell count cannot catch this case: a few cells far to the right make a large area,
        // although each row adds just one cell.
        if (m_area > m_max_cells) {
            error = fmt::format("the sheet's used area holds more than {} cells", m_max_cells);
            return std::nullopt;
        }
        // Room reserved from the sheet's size and left mostly unused goes back.
        if (m_out.rules.capacity() > 2 * m_out.rules.size() + 64) m_out.rules.shrink_to_fit();
        return std::move(m_out);
    }

private:
    void end_row() {
        if (!m_any) return;
        m_area += m_row_length;
        const std::string_view first = trimmed(m_texts[0]);
        if (!m_header_found) {
            m_header_found = first == "Find";
        } else if (!first.empty()) {
            ++m_out.count;
            // Once false this stays false, and `may_build` is not asked again. Rows after that are
            // only counted.
            m_building = m_building && !m_out.bad_text && m_may_build(m_out.count);
            if (m_building) {
                TranscoRule rule;
                rule.find = m_texts[0];
                rule.replace = m_texts[1];
                if (!trimmed(m_texts[2]).empty()) rule.column_filter = m_texts[2];
                rule.whole_cell = parse_cell_bool(m_texts[3], false);
                rule.enabled = parse_cell_bool(m_texts[4], true);
                rule.description = m_texts[5];
                rule.key = m_texts[6];
                rule.parent_key = m_texts[7];
                // Building runs without a break from the first rule, so this equals the rule's
                // position. The id is left for read_mapping_sheet to set.
                rule.priority = static_cast<std::uint32_t>(m_out.rules.size() + 1);
                m_out.rules.push_back(std::move(rule));
            } else if (!m_out.rules.empty()) {
                // Swapping with an empty vector gives the memory back at once, where clear() would
                // keep it.
                std::vector<TranscoRule>().swap(m_out.rules);
            }
        }
        // Without this, a cell missing from the next row would show this row's text. Clearing also
        // lets the strings reuse their buffers.
        for (std::string& text : m_texts) text.clear();
    }

    std::string_view m_sheet_name;
    // Held by reference, as the sheet name is held as a view: both must outlive this object.
    const std::function<bool(std::size_t)>& m_may_build;
    std::uint64_t m_max_cells;
    std::array<std::string, kHeaders.size()> m_texts;
    bool m_any = false;
    bool m_out_of_order = false;
    bool m_header_found = false;
    bool m_building = true;
    std::uint32_t m_last_row = 0;
    std::uint32_t m_last_column = 0;
    std::uint32_t m_min_column = UINT32_MAX;
    std::uint32_t m_row_length = 0;
    std::uint64_t m_cells = 0;
    std::uint64_t m_area = 0;
    SheetRules m_out;
};

}  // namespace

std::optional<SheetRules> read_mapping_sheet(xlsx::XlsxReader& reader, std::size_t index, std::string_view sheet_name,
                                             const std::function<std::uint32_t()>& next_rule_id,
                                             const std::function<bool(std::size_t)>& may_build, std::string& error) {
    std::optional<SheetRules> out;
    {
        // The inner scope frees the streamed rules before the sheet is read whole, so the two are
        // not in memory together.
        StreamedRuleRows rows(sheet_name, may_build, reader.limits().max_cells);
        // As many rules as the sheet's XML could hold rows, within a bound: the room is address
        // space until rules fill it, and a sheet read into a vector that grows would move every
        // rule several times, each time into fresh pages.
        rows.reserve(static_cast<std::size_t>(
            std::min<std::uint64_t>(reader.sheet_bytes(index) / kSmallestRuleRowBytes, kMostRulesReserved)));
        const bool read = reader.for_each_row(
            index,
            [&](std::span<const xlsx::XlsxCellView> cells, std::string& why) {
                for (const xlsx::XlsxCellView& cell : cells) {
                    if (!rows.take(cell, why)) return false;
                }
                return true;
            },
            error);
        // Three ways on: a complete reading from column A is finished, a real read error is
        // returned, and out-of-order cells or a later first column leave `out` empty for the
        // reading below. An oversized area fails without a second try.
        if (read && rows.starts_at_column_a()) {
            out = rows.finish(error);
            if (!out) return std::nullopt;
        } else if (!rows.out_of_order() && !read) {
            return std::nullopt;
        }
    }
    if (!out) {
        // Cells out of order or right of column A: placed first, as any reader places them.
        error.clear();
        auto sheet = reader.read_sheet(index, error);
        if (!sheet) return std::nullopt;
        out.emplace();
        out->bad_text = setup_doc::invalid_cell_text(sheet_name, *sheet);
        out->count = count_mapping_sheet_rules(sheet->rows);
        // Asked once here, with the final count, because the rows are already in memory.
        if (!out->bad_text && may_build(out->count)) {
            // The zero ids are placeholders; real ones are given below, for both paths.
            out->rules = read_mapping_sheet_rules(sheet->rows, [] { return 0u; });
        }
    }
    // Streaming may have built rules before it met the bad cell. Dropping them first means they
    // use up no ids.
    if (out->bad_text) {
        out->rules.clear();
    }
    for (TranscoRule& rule : out->rules) rule.id = next_rule_id();
    return out;
}

MappingImport import_mapping_sets_xlsx(const std::filesystem::path& path, std::uint32_t& mapping_set_id_counter,
                                       std::uint32_t& mapping_rule_id_counter) {
    MappingImport out;
    std::string error;
    auto reader = xlsx::XlsxReader::open_file(path, error);
    if (!reader) {
        out.error = fmt::format("Failed to open Excel: {}", error);
        return out;
    }
    const auto& names = reader->sheet_names();
    if (names.empty()) {
        out.error = "No worksheets found in the Excel file";
        return out;
    }
    // One intake serves all sheets, so its bounds apply to the file and not to each sheet.
    RuleIntake intake;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Names and rules go into the settings file, which holds UTF-8 only.
        auto bad_text = setup_doc::invalid_sheet_name(names[i]);
        // Rules are built only while the file stays within its bounds; the count decides.
        const auto may_build = [&](std::size_t n) { return !bad_text && !intake.refuse_count(n); };
        auto sheet = read_mapping_sheet(
            *reader, i, names[i], [&] { return mapping_rule_id_counter++; }, may_build, error);
        if (!sheet) {
            out.sets.clear();
            out.error = fmt::format("Sheet '{}': {}", names[i], error);
            return out;
        }
        // A bad sheet name is reported ahead of a bad cell in that sheet.
        if (!bad_text) bad_text = std::move(sheet->bad_text);
        if (bad_text) {
            out.sets.clear();
            out.error = std::move(*bad_text);
            return out;
        }
        MappingSet set;
        // `may_build` only yields yes or no, so the count is put to the intake again for the
        // refusal itself. This comes before the rules are used, since a refused count leaves them
        // unbuilt.
        auto refused = intake.refuse_count(sheet->count);
        if (!refused) {
            set.rules = std::move(sheet->rules);
            refused = intake.add(names[i], set.rules);
        }
        // The import is all or nothing: one refused sheet discards the sets already read. The rule
        // ids they took are not handed back to the counter.
        if (refused) {
            out.sets.clear();
            out.error = fmt::format("Sheet '{}': {}", names[i], refused->english());
            out.refusal = std::move(refused);
            return out;
        }
        set.id = mapping_set_id_counter++;
        // The name comes from the sheet tab, not from the title in A1; merge_imported_mapping_sets
        // matches on it.
        set.name = names[i];
        out.sets.push_back(std::move(set));
    }
    return out;
}

}  // namespace tolvane::mapping_workbook
