#pragma once
// Reading ZIP archives held in memory. libzip parses the archive structure; the entry data is
// decompressed here (stored, Deflate, bzip2, Zstandard) and checked against its CRC-32, so the
// methods this libzip build lacks still read. Before anything is decompressed the archive is
// checked as a whole (see ZipLimits and read_all_entries), so that a small hostile archive cannot
// make the program allocate gigabytes or spend seconds on data it will refuse anyway.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tolvane::zip {

struct ZipLimits {
    // Sum of the uncompressed sizes of all entries of one archive, declared and produced.
    std::uint64_t max_total_uncompressed = 2ull << 30;
    // Number of entries (directories included) of one archive.
    std::uint64_t max_entries = 65535;
};

// Which step failed, mirroring the steps callers report: opening the archive (damage, too many
// entries, entries sharing their data), opening an entry (encryption, unsupported method,
// damaged header, a name that is not UTF-8), reading an entry's content (damaged data, checksum
// mismatch, size limit), or memory running out while unpacking (the description then says what
// was being done, "unpacking entry "X" of N bytes").
struct ZipReadError {
    enum class Stage { Archive, Entry, ReadEntry, OutOfMemory };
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
    // Where the entry's local header starts and its stored data begins in the archive bytes.
    std::uint64_t header_offset = 0;
    std::uint64_t data_offset = 0;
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
    // Entry metadata; fails (Stage::Entry) for encrypted entries, unsupported methods, stored
    // data outside the archive and names that are not valid UTF-8.
    std::optional<ZipEntryInfo> entry(std::size_t index, ZipReadError& error) const;
    // The stored (still compressed) bytes of an entry, a view into the archive's memory.
    std::span<const std::uint8_t> raw_data(const ZipEntryInfo& info) const;
    // Empty when no two entries' local headers and stored data overlap; otherwise names two
    // entries that share bytes (the trick by which a tiny archive unpacks to gigabytes).
    std::string overlapping_entries() const;

private:
    struct Impl;
    explicit ZipArchive(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// Decompresses stored bytes into exactly `info.size` bytes and checks the CRC-32. The error
// text names the entry. `use_fast` allows libdeflate where installed (see zip_deflate.h).
// Throws std::bad_alloc when the output cannot be allocated.
std::optional<std::vector<std::uint8_t>> decompress_entry(const ZipEntryInfo& info,
                                                          std::span<const std::uint8_t> stored, std::string& error,
                                                          bool use_fast = true);

// Takes one piece of an entry's content; false stops the unpacking (the taker keeps its reason).
using PieceSink = std::function<bool(std::span<const std::uint8_t>)>;

// decompress_entry for an entry too large to hold: the content goes to `sink` in pieces of at
// most `piece` bytes, the stored bytes are read `piece` bytes at a time and, with
// `release_stored` (an archive mapped from a file), given back as they are read. The same checks
// and error texts; false with `error` empty when `sink` refused a piece.
bool decompress_entry_to(const ZipEntryInfo& info, std::span<const std::uint8_t> stored, const PieceSink& sink,
                         std::string& error, std::size_t piece, bool release_stored);

struct ZipEntryContent {
    std::string name;
    std::vector<std::uint8_t> content;
};

// Reads every entry (directories included, with their content) in index order, decompressing
// on several threads when the archive is large. Before anything is decompressed the archive is
// refused when it holds more than `limits.max_entries` entries, when two entries share stored
// bytes, or when the declared sizes add up to more than `limits.max_total_uncompressed`; while
// decompressing, what is really produced counts against the same total. Otherwise the first
// failing entry in index order decides the error, so the outcome does not depend on the thread
// count. Running out of memory gives Stage::OutOfMemory, never an exception.
struct ZipReadOutcome {
    std::vector<ZipEntryContent> entries;
    std::optional<ZipReadError> error;
};
ZipReadOutcome read_all_entries(std::span<const std::uint8_t> bytes, const ZipLimits& limits = {},
                                unsigned max_threads = 8, bool use_fast = true);

// The checks of the whole archive that read_all_entries makes before it reads an entry: the
// number of entries, and entries that share stored bytes. None when the archive passes.
std::optional<ZipReadError> check_archive(const ZipArchive& archive, const ZipLimits& limits);

// Adds an entry's declared size to `total`, the running sum of the entries before it. Empty text
// while the sum stays within the limit.
std::string check_entry_limits(const ZipEntryInfo& info, std::uint64_t& total, const ZipLimits& limits);

// The entries of an archive in index order, each checked against the limits before anything is
// decompressed. An entry that cannot be opened ends the list: `stop` says why, and the entries
// after it are not read. An entry past the limits refuses the whole archive (`refused`).
struct EntryScan {
    std::vector<ZipEntryInfo> entries;
    std::optional<ZipReadError> stop;
    std::optional<ZipReadError> refused;
    std::uint64_t total = 0;  // the declared sizes of `entries`
};
EntryScan scan_entries(const ZipArchive& archive, const ZipLimits& limits);

}  // namespace tolvane::zip
