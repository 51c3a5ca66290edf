/*
 * Builds benchmark input in memory from seeded random engines and turns it into CSV text. The
 * dense and sparse tables share the same value pools and cell helpers, and csv_text serialises the
 * result; narrow_csv_text skips the table and writes its text directly. The helpers draw from the
 * engine passed to them, so adding, removing or reordering a draw shifts the values generated
 * after it. The rules of mapping_sets are written against these same pools, with some finds chosen
 * to hit and others to miss, so a change to a pool also changes how much work the mapping does.
 */
#pragma once
// Generated tables for the table benchmarks: a dense business object (200,000 rows x 40
// columns, about 75 MB of CSV), a sparse one (120 columns, three quarters of the optional
// cells empty, about 65 MB) and three mapping sets of 300 rules. Same seed, same bytes.

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "project/records/records.h"

namespace tolvane::bench {

using PlainRows = std::vector<std::vector<std::string>>;

// Nothing ties the row width to the header count: csv_text writes each record with the cells it
// has. The table generators keep the two equal themselves.
struct PlainTable {
    std::vector<std::string> headers;
    PlainRows rows;
};

// Uses one draw and returns a copy. The pool must not be empty, as the remainder would then divide
// by zero.
inline std::string pick(std::mt19937& rng, const std::vector<std::string>& pool) { return pool[rng() % pool.size()]; }

// Numbers from 0, so a count of 60 ends at 59. The pattern is known only at run time, hence
// fmt::runtime, and a malformed one throws instead of failing to compile.
inline std::vector<std::string> numbered(const char* pattern, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(fmt::format(fmt::runtime(pattern), i));
    return out;
}

// Built on the first call and kept, so picking a cell costs no formatting. The values run from
// BU_US_00 to BU_US_59.
inline const std::vector<std::string>& business_units() {
    static const std::vector<std::string> v = numbered("BU_US_{:02}", 60);
    return v;
}
// Runs from ACCT_C0000 to ACCT_C0399, half the range that the mapping rules ask for.
inline const std::vector<std::string>& codes() {
    static const std::vector<std::string> v = numbered("ACCT_C{:04}", 400);
    return v;
}
// Each name contains "Ledger", so the substring rule on LedgerName has a match in every row.
inline const std::vector<std::string> kLedgers = {"US Primary Ledger", "US Secondary Ledger", "CA Primary Ledger",
                                                  "UK Primary Ledger", "Corporate Ledger"};
inline const std::vector<std::string> kCurrencies = {"USD", "EUR", "GBP", "CAD", "JPY"};
inline const std::vector<std::string> kWords = {"Acme", "Corp",   "North", "Supply", "Ledger", "Asset", "Tax",
                                                "Rate", "Region", "West",  "Group",  "Main",   "Plant", "Store"};

// Joins two to four words. About one text in 20 gains a comma and one in 100 gains quotes, so the
// CSV reader meets quoted cells and doubled quotes as well as plain ones.
inline std::string description(std::mt19937& rng) {
    std::string text;
    const int words = 2 + static_cast<int>(rng() % 3);
    for (int w = 0; w < words; ++w) {
        if (w != 0) text += ' ';
        text += pick(rng, kWords);
    }
    if (rng() % 20 == 0) text += ", Inc.";
    if (rng() % 100 == 0) text += " \"draft\"";
    return text;
}

// One cell of the generated columns past the fifth, by column kind.
inline std::string attribute(std::mt19937& rng, std::size_t column) {
    // The kind follows from the column index, so a column keeps one kind in all rows: column 6
    // holds codes, column 7 flags and column 8 dates. Days stop at 28 so that each date exists in
    // every month. Kind 3 is empty in about a quarter of cells and the default kind in about a
    // third.
    switch (column % 6) {
        case 0:
            return pick(rng, codes());
        case 1:
            return rng() % 2 ? "Y" : "N";
        case 2:
            return fmt::format("2024-{:02}-{:02}", 1 + rng() % 12, 1 + rng() % 28);
        case 3:
            return rng() % 4 ? fmt::format("Supplier Site {}", rng() % 5000) : "";
        case 4:
            return fmt::format("{}.{:02}", rng() % 100000, rng() % 100);
        default:
            return rng() % 3 ? pick(rng, codes()) : "";
    }
}

// The first five names match the cells that the table generators push by hand. The rest carry
// their column index, so the first is Attribute05. Asking for fewer than five columns still gives
// five.
inline std::vector<std::string> headers(std::size_t columns) {
    std::vector<std::string> out = {"RecordId", "BusinessUnit", "LedgerName", "CurrencyCode", "Description"};
    for (std::size_t c = out.size(); c < columns; ++c) out.push_back(fmt::format("Attribute{:02}", c));
    return out;
}

// The five fixed cells must be pushed in the order of the headers, with attribute filling columns
// 5 to 39. RecordId counts up from 100000 and is therefore unique.
inline PlainTable dense_table(std::size_t rows = 200000) {
    constexpr std::size_t kColumns = 40;
    PlainTable t;
    std::mt19937 rng(12345);
    t.headers = headers(kColumns);
    t.rows.reserve(rows);
    for (std::size_t r = 0; r < rows; ++r) {
        std::vector<std::string> row;
        row.reserve(kColumns);
        row.push_back(std::to_string(100000 + r));
        row.push_back(pick(rng, business_units()));
        row.push_back(pick(rng, kLedgers));
        row.push_back(pick(rng, kCurrencies));
        row.push_back(description(rng));
        for (std::size_t c = 5; c < kColumns; ++c) row.push_back(attribute(rng, c));
        t.rows.push_back(std::move(row));
    }
    return t;
}

// Ten required columns, then 110 optional ones of which three quarters are empty.
inline PlainTable sparse_table(std::size_t rows = 150000) {
    constexpr std::size_t kColumns = 120, kRequired = 10;
    PlainTable t;
    std::mt19937 rng(54321);
    t.headers = headers(kColumns);
    t.rows.reserve(rows);
    for (std::size_t r = 0; r < rows; ++r) {
        std::vector<std::string> row;
        row.reserve(kColumns);
        row.push_back(std::to_string(100000 + r));
        row.push_back(pick(rng, business_units()));
        row.push_back(pick(rng, kLedgers));
        row.push_back(pick(rng, kCurrencies));
        row.push_back(description(rng));
        for (std::size_t c = 5; c < kRequired; ++c) row.push_back(pick(rng, codes()));
        for (std::size_t c = kRequired; c < kColumns; ++c) {
            // A cell that passes the one-in-four draw can still come back empty from attribute, so
            // the real share of empty cells is about 77%.
            std::string cell = rng() % 4 == 0 ? attribute(rng, c) : std::string();
            row.push_back(std::move(cell));
        }
        t.rows.push_back(std::move(row));
    }
    return t;
}

// The CSV text of a table, written independently of the program's writer.
inline std::string csv_text(const PlainTable& t) {
    std::string out;
    // Appends one record, quoting a cell only if it holds a comma, a quote or a line break
    // character. A record without cells gives a lone line break, which dense_record in the task
    // fixture relies on when it strips the first character.
    auto record = [&](const std::vector<std::string>& cells) {
        for (std::size_t c = 0; c < cells.size(); ++c) {
            if (c != 0) out += ',';
            const std::string& cell = cells[c];
            if (cell.find_first_of(",\"\r\n") == std::string::npos) {
                out += cell;
                continue;
            }
            out += '"';
            for (char ch : cell) {
                out += ch;
                // A quote inside a quoted cell is written twice: Tax "draft" becomes "Tax
                // ""draft""".
                if (ch == '"') out += '"';
            }
            out += '"';
        }
        out += '\n';
    };
    record(t.headers);
    for (const auto& row : t.rows) record(row);
    return out;
}

// Three sets of 300 rules: whole-cell codes (some absent from the data), column-filtered
// whole-cell and substring rules, unfiltered substrings, and a few keyed parent/child pairs.
inline std::vector<MappingSet> mapping_sets() {
    std::vector<MappingSet> sets;
    for (std::uint32_t s = 0; s < 3; ++s) {
        MappingSet set{s + 1, fmt::format("Set {}", s + 1), {}};
        // Appends a rule and returns a pointer to it so that the caller can set a key. The pointer
        // is good only until the next add, which may move the vector's elements.
        auto add = [&](std::string find, std::string replace, bool whole, std::optional<std::string> column) {
            TranscoRule rule;
            // Ids stay unique across sets because a set holds fewer than 1000 rules: the second
            // set starts at 1001. Priorities start again at 1 in each set.
            rule.id = static_cast<std::uint32_t>(s * 1000 + set.rules.size() + 1);
            rule.priority = static_cast<std::uint32_t>(set.rules.size() + 1);
            rule.find = std::move(find);
            rule.replace = std::move(replace);
            rule.whole_cell = whole;
            rule.column_filter = std::move(column);
            set.rules.push_back(std::move(rule));
            return &set.rules.back();
        };
        // The step of 7 spreads the finds over 800 codes, of which only the first 400 exist. In
        // the first set, i = 57 looks for ACCT_C0399, which occurs, and i = 58 for ACCT_C0406,
        // which does not.
        for (int i = 0; i < 120; ++i) {
            add(fmt::format("ACCT_C{:04}", (i * 7 + s * 13) % 800), fmt::format("D{:04}", i), true, std::nullopt);
        }
        // The finds wrap at 90, so i = 0 and i = 30 share a find but differ in replacement.
        // Numbers from 60 up match no unit.
        for (int i = 0; i < 40; ++i) {
            add(fmt::format("BU_US_{:02}", (i * 3 + s) % 90), fmt::format("BU_FR_{:02}", i), true, "BusinessUnit");
        }
        // The first five finds are real currencies; later ones such as USD5 do not occur.
        for (int i = 0; i < 20; ++i) {
            add(kCurrencies[i % kCurrencies.size()] + (i < 5 ? "" : std::to_string(i)), "EUR", true, "CurrencyCode");
        }
        // The first 14 rules cover each word once, starting at a different word per set. The later
        // ones carry a number, as in Acme14, and find nothing.
        for (int i = 0; i < 40; ++i) {
            add(kWords[(i + s) % kWords.size()] + (i < 14 ? "" : std::to_string(i)), fmt::format("W{}", i), false,
                "Description");
        }
        // No generated cell contains a Q, so these rules add search work without a match.
        for (int i = 0; i < 70; ++i) add(fmt::format("Q{}x{}", i, s), "z", false, std::nullopt);
        add("Ledger", "Grand livre", false, "LedgerName");
        add("_US_", "_FR_", false, std::nullopt)->key = "bu";
        // Of 2004- to 2074-, only 2024- occurs in the dates. The parent key names the _US_ rule
        // added just above. These eight bring the set to 300: 120 + 40 + 20 + 40 + 70 + 1 + 1 + 8.
        for (int i = 0; i < 8; ++i) add(fmt::format("20{}4-", i), "2025-", false, std::nullopt)->parent_key = "bu";
        while (set.rules.size() < 300) add(fmt::format("never{}", set.rules.size()), "x", false, std::nullopt);
        sets.push_back(std::move(set));
    }
    return sets;
}

// CSV text of short rows of eight cells (about 65 bytes) with the mix of an export: codes,
// names, dates, amounts, empty cells; at least `bytes` long.
inline std::string narrow_csv_text(std::size_t bytes, unsigned seed) {
    // Positions matter: 5 and 6 are drawn as currencies, 7 and 8 as flags, and the length of 12 is
    // repeated in the draws below.
    static const char* const words[] = {"Supplier", "Site", "Ledger", "Vision Operations", "Corporate", "USD",
                                        "EUR",      "Y",    "N",      "2024-01-01",        "Standard",  "Active"};
    std::mt19937 rng(seed);
    std::string out = "Code,Name,Description,StartDate,Amount,Flag,Parent,Currency\n";
    // The loop can pass the limit by one row, and a row is well under 256 bytes, so the text never
    // has to be reallocated.
    out.reserve(bytes + 256);
    while (out.size() < bytes) {
        out += 'C' + std::to_string(rng() % 100000) + ',' + words[rng() % 12] + ' ' + std::to_string(rng() % 1000);
        // The quoted cell contains a comma and must be read as one cell. The date is built from
        // single digits, months 1 to 9 and days 10 to 19, so it is always valid.
        out += ",\"" + std::string(words[rng() % 12]) + ", " + words[rng() % 12] + "\",2024-0";
        out += std::to_string(1 + rng() % 9) + "-1" + std::to_string(rng() % 10) + ',';
        out += std::to_string(rng() % 1000000) + '.' + std::to_string(rng() % 100) + ',' + words[7 + rng() % 2];
        // The two commas leave the Parent cell empty in every row.
        out += ",," + std::string(words[5 + rng() % 2]) + '\n';
    }
    return out;
}

}  // namespace tolvane::bench
