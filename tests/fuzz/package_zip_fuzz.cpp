// Arbitrary bytes as an Oracle package ZIP and as a project ZIP: every reader must return a
// value or an error, never crash, hang or read out of bounds; and what it accepts must pass the
// archive checks (sizes within the limit, one file per entry, names that are safe UTF-8).
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "project/storage/package.h"
#include "project/storage/zip/project_zip.h"
#include "project/storage/storage_paths.h"
#include "project/storage/zip/zip_reader.h"
#include "util/utf8.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// Entries of one list land on distinct, safe file names.
void check_names(const std::vector<tolvane::PackageFile>& files, std::uint64_t& total) {
    std::set<std::string> names;
    for (const auto& f : files) {
        check(tolvane::is_safe_path_component(f.name));
        check(tolvane::utf8::is_valid(f.name));
        check(names.insert(f.name).second);
        total += f.content.size();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    // Tighter than the defaults so that one input cannot use the fuzzer's whole memory budget.
    tolvane::zip::ZipLimits limits;
    limits.max_total_uncompressed = 64u << 20;
    limits.max_entries = 512;
    if (auto files = tolvane::read_package_zip(bytes, limits)) {
        std::uint64_t total = 0;
        check_names(files->csv_files, total);
        for (const auto& f : files->csv_files) check(!f.name.ends_with(".edited"));
        for (const auto& f : files->xml_files) {
            check(tolvane::utf8::is_valid(f.name));
            total += f.content.size();
        }
        check(total <= limits.max_total_uncompressed);
    }
    if (auto project = tolvane::read_project_zip_bytes(bytes, limits)) {
        std::uint64_t total = 0;
        check_names(project->csv_files, total);
        check_names(project->edited_csv_files, total);
        check(total <= limits.max_total_uncompressed);
    }
    (void)tolvane::parse_csv_package_metadata(bytes, limits);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)tolvane::xml_tag_texts(text, "TaskShortName");
    (void)tolvane::utf8_lossy(bytes);
    if (size < 4096) (void)tolvane::decode_package_file_content(text, limits);
    return 0;
}
