#pragma once
// Reading ZIP archives held in memory. libzip parses the archive structure; the entry data is
// decompressed here (stored, Deflate, bzip2, Zstandard) and checked against its CRC-32, so the
// methods this libzip build lacks still read. Sizes are bounded (see ZipLimits) so that a small
// hostile archive cannot make the program allocate gigabytes.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tolvane::zip {

struct ZipLimits {
    // Sum of the declared uncompressed sizes of all entries of one archive.
    std::uint64_t max_total_uncompressed = 2ull << 30;
    // An entry larger than `ratio_min_size` may expand at most this many times its stored size.
    std::uint64_t max_ratio = 200;
    std::uint64_t ratio_min_size = 32ull << 20;
};

// Which step failed, mirroring the steps callers report: opening the archive, opening an
// entry (encryption, unsupported method, damaged header), or reading an entry's content
// (damaged data, checksum mismatch, size limits).
struct ZipReadError {
    enum class Stage { Archive, Entry, ReadEntry };
    Stage stage = Stage::Archive;
    std::string description;
};

struct ZipEntryInfo {
    std::string name;  // UTF-8: flagged names as stored, others converted from code page 437
    std::uint16_t method = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    bool encrypted = false;
};

// True for a name ending with "/" or "\": a directory entry.
bool is_directory_name(const std::string& name);

// A read-only view of an archive in caller-owned memory, which must outlive it.
class ZipArchive {
public:
    static std::optional<ZipArchive> open(std::span<const std::uint8_t> bytes, ZipReadError& error);
    ZipArchive(ZipArchive&&) noexcept;
    ZipArchive& operator=(ZipArchive&&) noexcept;
    ~ZipArchive();

    std::size_t size() const;
    // Entry metadata; fails (Stage::Entry) for encrypted entries and unsupported methods.
    std::optional<ZipEntryInfo> entry(std::size_t index, ZipReadError& error) const;
    // The stored (still compressed) bytes of an entry (Stage::ReadEntry on failure).
    std::optional<std::vector<std::uint8_t>> raw_data(const ZipEntryInfo& info, std::size_t index,
                                                      ZipReadError& error) const;

private:
    struct Impl;
    explicit ZipArchive(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// Decompresses stored bytes into exactly `info.size` bytes and checks the CRC-32. The error
// text names the entry. `use_fast` allows libdeflate where installed (see zip_deflate.h).
std::optional<std::vector<std::uint8_t>> decompress_entry(const ZipEntryInfo& info,
                                                          std::span<const std::uint8_t> stored, std::string& error,
                                                          bool use_fast = true);

struct ZipEntryContent {
    std::string name;
    std::vector<std::uint8_t> content;
};

// Reads every entry (directories included, with their content) in index order, decompressing
// on several threads when the archive is large. The first failing entry in index order decides
// the error, so the outcome does not depend on the thread count.
struct ZipReadOutcome {
    std::vector<ZipEntryContent> entries;
    std::optional<ZipReadError> error;
};
ZipReadOutcome read_all_entries(std::span<const std::uint8_t> bytes, const ZipLimits& limits = {},
                                unsigned max_threads = 8, bool use_fast = true);

// Checks an entry's declared sizes against the limits, `total` being the running sum of the
// entries before it (updated). Empty text when the entry is within the limits.
std::string check_entry_limits(const ZipEntryInfo& info, std::uint64_t& total, const ZipLimits& limits);

}  // namespace tolvane::zip
