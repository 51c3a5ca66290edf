/*
 * Maps a package ZIP and decompresses it entry by entry into `folder`, passing content on in
 * pieces instead of holding it whole. The work runs in a fixed order: open, check the limits, scan
 * the entries, check their names, then one pass over them in archive order. That pass also covers
 * a package already known to be refused, without writing, because a damaged entry is reported
 * ahead of a bad name. Committed files are listed in WrittenFiles, which deletes them on a fault
 * or an exception and keeps them on success.
 */
#include "project/storage/package_unpack.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "platform/files/file_replace.h"
#include "platform/files/mapped_file.h"
#include "platform/files/utf8_path.h"
#include "project/storage/package.h"
#include "util/text.h"

namespace tolvane {

namespace fs = std::filesystem;

namespace {

std::string cannot_write(const fs::path& path, int error_code) {
    return fmt::format("Cannot write {}: {}", platform::path_to_utf8(path), std::strerror(error_code));
}

// The files written so far, removed again unless the whole package was unpacked.
class WrittenFiles {
public:
    WrittenFiles() = default;
    WrittenFiles(const WrittenFiles&) = delete;
    WrittenFiles& operator=(const WrittenFiles&) = delete;
    // Removal errors are ignored: the fault being returned is the one the caller needs, and one
    // file that cannot be removed must not stop the removal of the rest.
    ~WrittenFiles() {
        if (m_kept) return;
        std::error_code ignored;
        for (const fs::path& path : m_paths) fs::remove(path, ignored);
    }
    void add(fs::path path) { m_paths.push_back(std::move(path)); }
    void keep() { m_kept = true; }

private:
    std::vector<fs::path> m_paths;
    bool m_kept = false;
};

// `storing` is false here, which puts the blame on the package and not on the disk.
Result<UnpackedPackage, UnpackFault> package_fault(std::string text) {
    return unexpected(UnpackFault{std::move(text), false});
}

Result<UnpackedPackage, UnpackFault> unpack(const fs::path& zip_path, const fs::path& folder,
                                            const UnpackOptions& options, WrittenFiles& written) {
    auto mapped = platform::MappedFile::open(zip_path, /*populate=*/false);
    if (!mapped) {
        return unexpected(UnpackFault{
            fmt::format("Cannot read {}: {}", platform::path_to_utf8(zip_path), std::strerror(errno)), true});
    }
    const std::string_view view = mapped->bytes();
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(view.data()), view.size());

    zip::ZipReadError error;
    auto archive = zip::ZipArchive::open(bytes, error);
    if (!archive) return package_fault(package_zip_error_text(error));
    if (auto refused = zip::check_archive(*archive, options.limits))
        return package_fault(package_zip_error_text(*refused));

    // Every entry is looked at before anything is unpacked, as read_package_zip does.
    zip::EntryScan scan = zip::scan_entries(*archive, options.limits);
    if (scan.refused) return package_fault(package_zip_error_text(*scan.refused));
    const std::vector<zip::ZipEntryInfo>& entries = scan.entries;
    // Set when the scan had to stop at an entry. The entries before it are still decompressed
    // below, so damage in one of them is reported first. With the list cut short, the names are
    // not judged.
    const std::optional<zip::ZipReadError>& stop = scan.stop;
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const auto& info : entries) names.push_back(info.name);
    const std::string names_fault = stop ? std::string() : csv_entry_names_fault(names);
    // A package that will be refused anyway is still read through, so that a damaged entry is
    // reported before its neighbours' names, but nothing of it is written.
    const bool keep = !stop && names_fault.empty();
    std::optional<std::size_t> manifest_index;
    // The first match wins, whatever its case or folder: "sub/asm_setup_csv_metadata.XML" is
    // written as ASM_SETUP_CSV_METADATA.xml, and a second such entry is only read through.
    for (std::size_t i = 0; i < entries.size() && !manifest_index; ++i) {
        if (is_xml_entry_name(entries[i].name) &&
            text::to_lower_ascii(entries[i].name).ends_with("asm_setup_csv_metadata.xml"))
            manifest_index = i;
    }

    UnpackedPackage out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const zip::ZipEntryInfo& info = entries[i];
        const bool csv = is_csv_entry_name(info.name);
        std::string code = csv ? entry_file_stem(info.name) : std::string();
        std::optional<fs::path> target;
        // `target` stays empty for entries that are checked but not stored, and for every entry
        // once `keep` is false.
        if (keep && csv) {
            target = folder / platform::path_from_utf8(code + ".csv");
        } else if (keep && manifest_index == i) {
            target = folder / platform::path_from_utf8(std::string(kCsvMetadataFileName));
        }
        std::unique_ptr<platform::ReplacementFile> file;
        if (target) {
            platform::ReplaceOptions replace;
            replace.create_folder = false;
            replace.flush_folder = false;  // the caller flushes the folder once
            file = std::make_unique<platform::ReplacementFile>(*target, replace);
            if (const auto& failed = file->failed())
                return unexpected(UnpackFault{cannot_write(*target, failed->error_code), true});
        }
        // The observer sees a piece before it is written, and also pieces of a package that is
        // refused later, so its results count only once the unpacking succeeds.
        const zip::PieceSink sink = [&](std::span<const std::uint8_t> piece) {
            if (csv && options.observe) options.observe(code, piece);
            if (!file) return true;
            file->write(std::string_view(reinterpret_cast<const char*>(piece.data()), piece.size()));
            return !file->failed();
        };
        std::string fault;
        if (!zip::decompress_entry_to(info, archive->raw_data(info), sink, fault, options.piece, true)) {
            // A failed write also ends the decompression through the sink, so the file is asked
            // first; otherwise a full disk would be reported as a damaged entry.
            if (file && file->failed())
                return unexpected(UnpackFault{cannot_write(*target, file->failed()->error_code), true});
            return package_fault(package_zip_error_text({zip::ZipReadError::Stage::ReadEntry, std::move(fault)}));
        }
        if (!file) continue;
        // The path is listed for removal only after the commit has succeeded.
        if (auto failed = file->commit())
            return unexpected(UnpackFault{cannot_write(*target, failed->error_code), true});
        written.add(*target);
        if (csv) {
            out.csv_names.push_back(std::move(code));
        } else {
            out.manifest = true;
        }
    }
    // Reached only when each scanned entry decompressed without a fault.
    if (stop) return package_fault(package_zip_error_text(*stop));
    if (!names_fault.empty()) return package_fault(names_fault);
    return out;
}

}  // namespace

Result<UnpackedPackage, UnpackFault> unpack_package_file(const fs::path& zip_path, const fs::path& folder,
                                                         const UnpackOptions& options) {
    // Declared outside the try block so that the files already committed are removed after a
    // failed allocation too.
    WrittenFiles written;
    try {
        auto result = unpack(zip_path, folder, options, written);
        if (result) written.keep();
        return result;
    } catch (const std::bad_alloc&) {
        return package_fault("Not enough memory to read the package");
    }
}

}  // namespace tolvane
