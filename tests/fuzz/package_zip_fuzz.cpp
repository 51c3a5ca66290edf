// Arbitrary bytes as an Oracle package ZIP: every reader must return a value or an error,
// never crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "project/storage/package.h"
#include "project/storage/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    // Tighter than the defaults so that one input cannot use the fuzzer's whole memory budget.
    tolvane::zip::ZipLimits limits;
    limits.max_total_uncompressed = 64u << 20;
    limits.ratio_min_size = 1u << 20;
    auto files = tolvane::read_package_zip(bytes, limits);
    if (files) {
        for (const auto& f : files->csv_files) {
            if (f.name.empty()) __builtin_trap();  // a stem is never empty
        }
    }
    (void)tolvane::parse_csv_package_metadata(bytes);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)tolvane::xml_tag_texts(text, "TaskShortName");
    (void)tolvane::utf8_lossy(bytes);
    if (size < 4096) (void)tolvane::decode_package_file_content(text);
    return 0;
}
