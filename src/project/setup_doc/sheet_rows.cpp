#include "project/setup_doc/sheet_rows.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "util/text.h"

namespace tolvane::setup_doc {

namespace {

std::string number_text(double value) {
    if (!std::isfinite(value)) return std::to_string(value);
    if (value == std::trunc(value)) {
        constexpr double kMax = 9223372036854775807.0;
        if (value >= kMax) return std::to_string(std::numeric_limits<std::int64_t>::max());
        if (value <= -kMax) return std::to_string(std::numeric_limits<std::int64_t>::min());
        return std::to_string(static_cast<std::int64_t>(value));
    }
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return std::string(buffer, result.ptr);
}

const std::string& cell_at(const std::vector<std::string>& row, std::size_t i) {
    static const std::string kEmpty;
    return i < row.size() ? row[i] : kEmpty;
}

}  // namespace

std::string cell_to_text(const xlsx::XlsxCell& cell) {
    using Kind = xlsx::XlsxCell::Kind;
    switch (cell.kind) {
    case Kind::Text: return cell.text;
    case Kind::Number: return number_text(cell.number);
    case Kind::Boolean: return cell.number != 0 ? "TRUE" : "FALSE";
    case Kind::Error: return cell.text;
    case Kind::Empty: break;
    }
    return {};
}

SheetRowTexts sheet_row_texts(const xlsx::XlsxSheet& sheet) {
    SheetRowTexts rows;
    rows.reserve(sheet.rows.size());
    for (const auto& row : sheet.rows) {
        std::vector<std::string> texts;
        texts.reserve(row.size());
        for (const xlsx::XlsxCell& cell : row) texts.push_back(cell_to_text(cell));
        rows.push_back(std::move(texts));
    }
    return rows;
}

bool parse_cell_bool(std::string_view value, bool fallback) {
    const std::string t = text::to_lower_ascii(text::trim(value));
    for (const char* yes : {"1", "o", "x", "y", "yes", "oui", "true", "vrai"}) {
        if (t == yes) return true;
    }
    for (const char* no : {"0", "n", "no", "non", "faux", "false"}) {
        if (t == no) return false;
    }
    return fallback;
}

std::vector<TranscoRule> read_mapping_sheet_rules(const SheetRowTexts& rows,
                                                  const std::function<std::uint32_t()>& next_id) {
    std::vector<TranscoRule> rules;
    bool header_found = false;
    for (const auto& row : rows) {
        const std::string_view first = text::trim(cell_at(row, 0));
        if (!header_found) {
            header_found = first == "Find";
            continue;
        }
        if (first.empty()) continue;
        TranscoRule rule;
        rule.find = cell_at(row, 0);
        rule.replace = cell_at(row, 1);
        if (!text::trim(cell_at(row, 2)).empty()) rule.column_filter = cell_at(row, 2);
        rule.whole_cell = parse_cell_bool(cell_at(row, 3), false);
        rule.enabled = parse_cell_bool(cell_at(row, 4), true);
        rule.description = cell_at(row, 5);
        rule.key = cell_at(row, 6);
        rule.parent_key = cell_at(row, 7);
        rule.priority = static_cast<std::uint32_t>(rules.size() + 1);
        rule.id = next_id();
        rules.push_back(std::move(rule));
    }
    return rules;
}

}  // namespace tolvane::setup_doc
