// Arbitrary bytes as an XLSX workbook: the reader must return sheets or an error, never crash,
// hang or read out of bounds, and what it returns must stay within its limits.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "project/xlsx/xlsx_reader.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Tighter than the defaults so that one input cannot use the fuzzer's whole memory budget.
    tolvane::xlsx::XlsxLimits limits;
    limits.max_part_bytes = 16u << 20;
    limits.max_total_bytes = 64u << 20;
    limits.max_cells = 1u << 20;
    limits.max_shared_strings = 1u << 16;
    std::string error;
    auto reader = tolvane::xlsx::XlsxReader::open_bytes(std::vector<std::uint8_t>(data, data + size), error, limits);
    if (!reader) {
        check(!error.empty());
        return 0;
    }
    for (std::size_t i = 0; i < reader->sheet_names().size(); ++i) {
        std::string sheet_error;
        if (auto sheet = reader->read_sheet(i, sheet_error)) {
            std::uint64_t cells = 0;
            for (const auto& row : sheet->rows) cells += row.size();
            check(cells <= limits.max_cells);
            if (!sheet->rows.empty()) check(!sheet->rows.front().empty() && !sheet->rows.back().empty());
        } else {
            check(!sheet_error.empty());
        }
    }
    (void)tolvane::xlsx::unescape_xlsx_text(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
