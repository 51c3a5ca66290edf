#pragma once
// A workbook whose large worksheets are streamed (SheetStream) beside a package the library wrote
// without their cells: the deflated cells wait in a scratch file, and write_streamed_package
// copies the library's parts as they are and gives each streamed worksheet its cells, its
// dimension and its links. The cells are deflated once; nothing is inflated again but the
// library's small worksheet parts.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/xlsx/sheet_stream.h"

namespace tolvane::xlsx {

// A file of our own beside the target, removed when dropped. Failures are kept, not thrown.
class ScratchFile {
public:
    explicit ScratchFile(std::filesystem::path path);
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    bool append(std::string_view bytes);
    std::uint64_t size() const { return m_size; }
    // Hands bytes [offset, offset + size) to `to`, a piece at a time.
    bool copy(std::uint64_t offset, std::uint64_t size, const std::function<bool(std::string_view)>& to);
    // The system's error number of the first failure, 0 while none.
    int error() const { return m_error; }

private:
    std::filesystem::path m_path;
    std::fstream m_file;
    std::uint64_t m_size = 0;
    int m_error = 0;
};

struct StreamedPart {
    std::string name;                     // "xl/worksheets/sheet3.xml"
    const SheetStream* stream = nullptr;  // finished
    std::uint64_t body_offset = 0;        // where its deflated cells start in the scratch file
};

struct PackageWriteError {
    int os_error = 0;  // a failed read or write: the system's error number
    std::string text;  // anything else
};

// Writes the package `library` with the streamed parts filled in, handing its bytes in order to
// `write` (false: stop). Each streamed part must be a worksheet without cells as the library
// writes one. Gives an error when a part cannot be read or written.
std::optional<PackageWriteError> write_streamed_package(const std::filesystem::path& library,
                                                        const std::vector<StreamedPart>& parts, ScratchFile& body,
                                                        const std::function<bool(std::string_view)>& write,
                                                        const std::function<int()>& write_error);

}  // namespace tolvane::xlsx
