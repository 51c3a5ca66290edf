#pragma once
// In-memory ZIP writer for the archives this program hands out (upload packages, project
// exports): every entry Deflate level 6, one MS-DOS time stamp for the whole archive, no
// directory entries, no comment, no ZIP64.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::zip {

// MS-DOS date and time fields as stored in ZIP headers (2-second resolution).
struct DosDateTime {
    std::uint16_t date = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
    std::uint16_t time = 0;

    friend bool operator==(const DosDateTime&, const DosDateTime&) = default;
};

// The UTC calendar time of `when` in MS-DOS form; 1980-01-01 00:00:00 when the year falls
// outside 1980..2107, which the form cannot hold.
DosDateTime dos_time_from_utc(std::chrono::system_clock::time_point when);

struct ZipWriteEntry {
    std::string name;                    // stored as given; flagged UTF-8 when not plain ASCII
    std::span<const std::uint8_t> data;  // must stay alive until write_archive returns
};

// Which step failed: starting or writing an entry, or writing the central directory.
struct ZipWriteError {
    enum class Stage { Entry, Finalize };
    Stage stage = Stage::Entry;
    std::string description;
};

struct ZipWriteOptions {
    DosDateTime stamp;
    // Upper bound on worker threads used to compress large archives; 1 keeps all work on the
    // calling thread. Small archives are always compressed on the calling thread.
    unsigned max_threads = 8;
    // Compress with libdeflate when it is installed (whole entries, about three times faster);
    // otherwise, or when false, zlib in 1 MiB pieces. Either way Deflate at level 6.
    bool use_fast_deflate = true;
};

// Writes the entries, in order, into one complete archive. Each entry's content may hold at
// most 4294967294 bytes (no ZIP64). On error nothing is returned but the error.
struct ZipWriteOutcome {
    std::vector<std::uint8_t> bytes;
    std::optional<ZipWriteError> error;
};
ZipWriteOutcome write_archive(std::span<const ZipWriteEntry> entries, const ZipWriteOptions& options);

}  // namespace tolvane::zip
