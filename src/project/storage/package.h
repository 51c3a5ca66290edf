#pragma once
// Oracle's CSV package ZIP: one CSV file per business object plus XML files, among them the
// package metadata file ASM_SETUP_CSV_METADATA.xml. Pure operations over bytes in memory.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "project/records/records.h"
#include "project/storage/zip/zip_reader.h"
#include "util/result.h"

namespace tolvane {

inline constexpr std::string_view kCsvMetadataFileName = "ASM_SETUP_CSV_METADATA.xml";

struct PackageFile {
    std::string name;
    ByteString content;

    friend bool operator==(const PackageFile&, const PackageFile&) = default;
};

// Both lists in archive order. `csv_files` are named by the entry's file stem (the
// business-object code), `xml_files` by the full entry name as stored. Contents are the
// uncompressed bytes, never decoded here.
struct PackageZipFiles {
    std::vector<PackageFile> csv_files;
    std::vector<PackageFile> xml_files;
};

struct CsvPackageMetadata {
    std::optional<std::string> object_type;
    std::optional<std::string> object_short_name;
    std::vector<std::string> task_short_names;
    std::vector<std::string> business_object_short_names;
    std::vector<std::pair<std::string, std::uint32_t>> task_sequences;

    friend bool operator==(const CsvPackageMetadata&, const CsvPackageMetadata&) = default;
};

struct PackageTaskNames {
    std::vector<PackageFile> csv_files;
    std::unordered_map<std::string, std::string> task_names;  // TaskCode -> TaskName
};

// The file stem of an entry name: its last component ("/" and "\" separate), cut before the
// last "."; a component without a ".", or whose only "." is its first character, is whole.
std::string entry_file_stem(std::string_view entry_name);

// Splits a package into its CSV and XML entries; other entries are dropped, whatever their
// names. Errors: "ZIP read error: {}", "ZIP entry error: {}", "ZIP read entry error: {}", and
// "Not enough memory to read the package ({})". Besides the reader's own faults and `limits`
// (see read_all_entries), a package is refused (as an entry error) when a CSV entry's name could
// lead outside a folder (absolute, drive prefix, "..", control characters) or its stem is not a
// usable file name, ends in ".edited", or is the stem of another CSV entry: each stem becomes
// one file of the task folder, and no entry may silently replace another.
// The reader's error as the package texts word it: "ZIP read error: {}", "ZIP entry error: {}",
// "ZIP read entry error: {}", "Not enough memory to read the package ({})".
std::string package_zip_error_text(const zip::ZipReadError& error);
// The refusal of read_package_zip for its entry names (every entry's, in archive order), or empty.
std::string csv_entry_names_fault(const std::vector<std::string>& names);
// Entries that become business-object files, and the XML entries among the others.
bool is_csv_entry_name(std::string_view name);
bool is_xml_entry_name(std::string_view name);

// True when the bytes start with a ZIP signature (a local file header or an empty archive's end
// record), so they are a ZIP and never Base64 text.
bool looks_like_zip(std::span<const std::uint8_t> bytes);

Result<PackageZipFiles> read_package_zip(std::span<const std::uint8_t> bytes, const zip::ZipLimits& limits = {});

// Strict standard Base64 (padding required, no white space), then read_package_zip; only the
// CSV files are kept. "Base64 decode error: {}" when the text is not Base64.
Result<std::vector<PackageFile>> decode_package_file_content(std::string_view base64_text,
                                                             const zip::ZipLimits& limits = {});

// read_package_zip plus the TaskCode -> TaskName pairs of every XML entry (paired by
// position; a later pair for the same code wins).
Result<PackageTaskNames> task_names_from_package_zip(std::span<const std::uint8_t> bytes);

// Reads the first entry whose name ends with ASM_SETUP_CSV_METADATA.xml (any case). None for
// every failure: not a ZIP, an unopenable entry before it, no such entry, unreadable entry, not
// enough memory.
std::optional<CsvPackageMetadata> parse_csv_package_metadata(std::span<const std::uint8_t> bytes,
                                                             const zip::ZipLimits& limits = {});

// Texts between "<tag>" and the next "</tag>", trimmed; a byte-exact text search, not XML.
std::vector<std::string> xml_tag_texts(std::string_view text, std::string_view tag);

// Non-empty texts, each kept at its first occurrence.
std::vector<std::string> unique_texts(const std::vector<std::string>& texts);

// Decodes bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

}  // namespace tolvane
