// Feeds arbitrary bytes to the CSV reader; whatever it accepts must write back
// and read again to the same table (the reader's output is already trimmed).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "project/transco/csv_dialect.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    const auto table = parse_csv_bytes(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!table) return 0;
    auto bytes = rows_to_csv_bytes(table->csv_headers, table->csv_rows);
    if (!bytes) std::abort();  // cells that were read are UTF-8, so they can be written
    const auto again = parse_csv_bytes(std::span<const std::uint8_t>(*bytes));
    if (!again) std::abort();
    CsvTable expected = *table;
    // The writer turns an empty header record and empty rows into one empty cell.
    if (expected.csv_headers.empty()) expected.csv_headers.emplace_back();
    for (std::size_t r = 0; r < expected.csv_rows.size(); ++r) {
        if (expected.csv_rows[r].empty()) expected.csv_rows.set_cell(r, 0, {});
    }
    if (!(*again == expected)) std::abort();
    return 0;
}
