#pragma once
// Unpacking an Oracle CSV package that lies on disk straight into a task folder, a piece at a
// time: neither the archive nor an entry is ever held whole, so a large package costs a few
// pieces of memory, not its size.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "project/storage/zip/zip_reader.h"
#include "util/result.h"

namespace tolvane {

inline constexpr std::size_t kUnpackPiece = std::size_t{1} << 20;

struct UnpackedPackage {
    std::vector<std::string> csv_names;  // business-object codes, archive order
    bool manifest = false;               // ASM_SETUP_CSV_METADATA.xml was written
};

struct UnpackFault {
    std::string text;
    bool storing = false;  // a file could not be written; otherwise the package is at fault
};

struct UnpackOptions {
    zip::ZipLimits limits;
    // The most held at once of an entry's stored bytes and of its content.
    std::size_t piece = kUnpackPiece;
    // Each piece of each CSV entry as it is written, after its business-object code.
    std::function<void(const std::string& code, std::span<const std::uint8_t> piece)> observe;
};

// Unpacks the package ZIP at `zip_path` into `folder` (which must exist): each CSV entry as
// "{stem}.csv", the first entry named like the metadata file as ASM_SETUP_CSV_METADATA.xml; the
// other entries are read and checked but not kept. The archive is mapped and its pages given back
// as they are read. The same checks, the same fault in the same order and the same texts as
// read_package_zip over the same bytes; on any fault every file written here is removed again.
Result<UnpackedPackage, UnpackFault> unpack_package_file(const std::filesystem::path& zip_path,
                                                         const std::filesystem::path& folder,
                                                         const UnpackOptions& options = {});

}  // namespace tolvane
