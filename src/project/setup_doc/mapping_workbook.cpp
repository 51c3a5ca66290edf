#include "project/setup_doc/mapping_workbook.h"

#include "platform/file_replace.h"

#include "project/xlsx/xlsx_write_util.h"
#include "util/text.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <system_error>

namespace tolvane::mapping_workbook {
namespace {

constexpr std::array<const char*, 8> kHeaders = {"Find",    "Replace",     "Column", "WholeCell",
                                                 "Enabled", "Description", "Key",    "Parent"};
constexpr std::array<double, 8> kWidths = {28, 28, 18, 12, 12, 40, 20, 20};

std::string trimmed(std::string_view s) {
    std::size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r' || s[a] == '\n' || s[a] == '\f' || s[a] == '\v')) ++a;
    while (b > a &&
           (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n' || s[b - 1] == '\f' ||
            s[b - 1] == '\v'))
        --b;
    return std::string(s.substr(a, b - a));
}

lxw_error write_text(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col, std::string_view value, lxw_format* format) {
    const std::string escaped = xlsx::escape_xlsx_text(value);
    return worksheet_write_string(sheet, row, col, escaped.c_str(), format);
}

}  // namespace

std::string xlsx_error_text(lxw_error error) { return lxw_strerror(error); }

std::string cell_to_text(const xlsx::XlsxCell& cell) {
    using Kind = xlsx::XlsxCell::Kind;
    switch (cell.kind) {
        case Kind::Empty: return {};
        case Kind::Text:
        case Kind::Error: return cell.text;
        case Kind::Boolean: return cell.number != 0 ? "TRUE" : "FALSE";
        case Kind::Number: break;
    }
    const double v = cell.number;
    if (std::isnan(v)) return "NaN";
    if (std::trunc(v) == v) {
        constexpr double kTwo63 = 9223372036854775808.0;
        std::int64_t n = 0;
        if (v >= kTwo63) {
            n = std::numeric_limits<std::int64_t>::max();
        } else if (v < -kTwo63) {
            n = std::numeric_limits<std::int64_t>::min();
        } else {
            n = static_cast<std::int64_t>(v);
        }
        return std::to_string(n);
    }
    std::array<char, 400> buf{};
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
    if (ec != std::errc()) return fmt::format("{}", v);
    return std::string(buf.data(), end);
}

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

MappingSheetFormats add_mapping_sheet_formats(lxw_workbook* workbook, std::uint32_t title_fill_rgb,
                                              std::uint32_t title_font_rgb) {
    MappingSheetFormats f;
    f.text = workbook_add_format(workbook);
    format_set_num_format(f.text, "@");
    f.header = workbook_add_format(workbook);
    format_set_bold(f.header);
    format_set_num_format(f.header, "@");
    f.title = workbook_add_format(workbook);
    format_set_bold(f.title);
    format_set_font_size(f.title, 12);
    format_set_bg_color(f.title, static_cast<lxw_color_t>(title_fill_rgb));
    format_set_pattern(f.title, LXW_PATTERN_SOLID);
    format_set_font_color(f.title, static_cast<lxw_color_t>(title_font_rgb));
    return f;
}

lxw_error set_mapping_sheet_columns(lxw_worksheet* sheet, const MappingSheetFormats& formats) {
    for (lxw_col_t c = 0; c < kWidths.size(); ++c) {
        if (const lxw_error e = worksheet_set_column(sheet, c, c, kWidths[c], formats.text); e != LXW_NO_ERROR) return e;
    }
    return LXW_NO_ERROR;
}

std::string write_mapping_sheet_cells(lxw_worksheet* sheet, const MappingSet& set, const MappingSheetFormats& formats) {
    auto fail = [](lxw_error e) { return xlsx_error_text(e); };
    if (lxw_error e = write_text(sheet, 0, 0, "Mapping set: " + set.name, formats.title)) return fail(e);
    for (lxw_col_t c = 0; c < kHeaders.size(); ++c) {
        if (lxw_error e = write_text(sheet, 1, c, kHeaders[c], formats.header)) return fail(e);
    }
    worksheet_freeze_panes(sheet, 2, 0);
    lxw_row_t row = 2;
    for (const TranscoRule& rule : set.rules) {
        const std::array<std::string_view, 8> cells = {rule.find,
                                                       rule.replace,
                                                       rule.column_filter ? std::string_view(*rule.column_filter) : "",
                                                       rule.whole_cell ? "TRUE" : "FALSE",
                                                       rule.enabled ? "TRUE" : "FALSE",
                                                       rule.description,
                                                       rule.key,
                                                       rule.parent_key};
        for (lxw_col_t c = 0; c < cells.size(); ++c) {
            if (lxw_error e = write_text(sheet, row, c, cells[c], formats.text)) return fail(e);
        }
        ++row;
    }
    return {};
}

std::string export_mapping_sets_xlsx(const std::filesystem::path& path, const std::vector<MappingSet>& sets) {
    // Written beside the target under a name of its own, then renamed over it.
    std::random_device rd;
    std::filesystem::path temp = path;
    temp += fmt::format(".{:08x}.tmp", rd());
    lxw_workbook* workbook = workbook_new(temp.c_str());
    if (workbook == nullptr) return fmt::format("Failed to save Excel: cannot create {}", path.string());
    auto discard = [&](std::string error) {
        lxw_workbook_free(workbook);
        return error;
    };
    if (sets.empty()) (void)workbook_add_worksheet(workbook, "Sheet1");
    xlsx::SheetNamer namer;
    for (std::size_t p = 0; p < sets.size(); ++p) {
        const MappingSet& set = sets[p];
        const MappingSheetFormats formats = add_mapping_sheet_formats(workbook, 0x1F3864, 0xFFFFFF);
        const std::string name = namer.unique(xlsx::safe_sheet_name(set.name, p));
        if (const lxw_error e = workbook_validate_sheet_name(workbook, name.c_str()); e != LXW_NO_ERROR) {
            return discard(fmt::format("Sheet '{}': {}", name, xlsx_error_text(e)));
        }
        lxw_worksheet* sheet = workbook_add_worksheet(workbook, name.c_str());
        if (sheet == nullptr) return discard(fmt::format("Sheet '{}': {}", name, "the sheet cannot be added"));
        if (const lxw_error e = set_mapping_sheet_columns(sheet, formats); e != LXW_NO_ERROR) {
            return discard(xlsx_error_text(e));
        }
        if (std::string error = write_mapping_sheet_cells(sheet, set, formats); !error.empty()) {
            return discard(std::move(error));
        }
    }
    if (const lxw_error e = workbook_close(workbook); e != LXW_NO_ERROR) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        return fmt::format("Failed to save Excel: {}", xlsx_error_text(e));
    }
    if (auto failed = platform::replace_with_written_file(temp, path))
        return fmt::format("Failed to save Excel: {}", std::system_category().message(failed->error_code));
    return {};
}

std::vector<TranscoRule> read_mapping_sheet_rules(const std::vector<std::vector<xlsx::XlsxCell>>& rows,
                                                  const std::function<std::uint32_t()>& next_rule_id) {
    std::vector<TranscoRule> rules;
    auto text_at = [](const std::vector<xlsx::XlsxCell>& row, std::size_t i) {
        return i < row.size() ? cell_to_text(row[i]) : std::string();
    };
    bool header_found = false;
    for (const auto& row : rows) {
        const std::string first = text_at(row, 0);
        if (!header_found) {
            header_found = trimmed(first) == "Find";
            continue;
        }
        if (trimmed(first).empty()) continue;
        TranscoRule rule;
        rule.find = first;
        rule.replace = text_at(row, 1);
        if (std::string column = text_at(row, 2); !trimmed(column).empty()) rule.column_filter = std::move(column);
        rule.whole_cell = parse_cell_bool(text_at(row, 3), false);
        rule.enabled = parse_cell_bool(text_at(row, 4), true);
        rule.description = text_at(row, 5);
        rule.key = text_at(row, 6);
        rule.parent_key = text_at(row, 7);
        rule.priority = static_cast<std::uint32_t>(rules.size() + 1);
        rule.id = next_rule_id();
        rules.push_back(std::move(rule));
    }
    return rules;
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
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto sheet = reader->read_sheet(i, error);
        if (!sheet) {
            out.sets.clear();
            out.error = fmt::format("Sheet '{}': {}", names[i], error);
            return out;
        }
        MappingSet set;
        set.rules = read_mapping_sheet_rules(sheet->rows, [&] { return mapping_rule_id_counter++; });
        set.id = mapping_set_id_counter++;
        set.name = names[i];
        out.sets.push_back(std::move(set));
    }
    return out;
}

}  // namespace tolvane::mapping_workbook
