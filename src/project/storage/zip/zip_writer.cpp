/*
 * Builds a complete ZIP archive in memory. It checks the entries, cuts their data into pieces,
 * compresses the pieces on one or more threads, then appends local headers with data, the central
 * directory and the end record. A thread writes only to the piece it has claimed, and the pieces
 * are joined by index, so thread timing does not affect the bytes. Sizes and checksums are known
 * before the headers are written, so no header has to be patched afterwards.
 */
#include "project/storage/zip/zip_writer.h"

#include "project/storage/zip/zip_deflate.h"
#include "project/storage/zip/zip_fields.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <exception>
#include <fmt/format.h>
#include <limits>
#include <thread>

#include "platform/process/cpu_count.h"

namespace tolvane::zip {
namespace {

// Large entries are deflated in independent pieces (each primed with the previous 32 KiB as
// dictionary and closed with a sync flush, so the pieces concatenate to one valid stream).
// The piece size is fixed so that the archive bytes do not depend on the thread count.
constexpr std::size_t kPieceSize = 1u << 20;
// Deflate can refer back at most 32 KiB, so a longer dictionary would gain nothing.
constexpr std::size_t kDictSize = 32u * 1024u;
constexpr std::size_t kParallelThreshold = 2u * kPieceSize;
constexpr std::uint64_t kMaxEntrySize = 0xFFFFFFFEull;  // 0xFFFFFFFF would mean ZIP64
constexpr std::uint64_t kMaxOffset = 0xFFFFFFFEull;
constexpr int kDeflateLevel = 6;

// One unit of compression work. `begin` and `end` are a half-open range within the data of entry
// number `entry`, and `last` marks the piece that closes the Deflate stream. The remaining fields
// are results, filled in by the thread that claims the piece; a non-empty `error` means the other
// results must not be used.
struct Piece {
    std::size_t entry = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
    bool last = false;
    std::vector<std::uint8_t> out;
    std::uint32_t crc = 0;
    std::string error;
};

// Deflates one piece; returns an error text or empty.
std::string deflate_piece(std::span<const std::uint8_t> data, Piece& piece, const FastDeflate* fast) {
    // This path ignores `begin` and `end`, so it relies on write_archive making one piece per
    // entry whenever a fast compressor is passed.
    if (fast != nullptr) {
        // Whole entries only: libdeflate cannot continue a stream across pieces.
        auto out = fast->compress(data, kDeflateLevel);
        if (!out) return "cannot start the Deflate compressor";
        piece.out = std::move(*out);
        piece.crc = fast->crc32(data);
        return {};
    }
    z_stream zs{};
    // Negative window bits select raw Deflate without the zlib header and trailer, which is the
    // form a ZIP entry stores.
    if (deflateInit2(&zs, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return "cannot start the Deflate compressor";
    }
    if (piece.begin > 0) {
        // The dictionary is the input just before this piece, clipped at the start of the entry. A
        // piece beginning at 1048576 is primed with bytes 1015808 to 1048575, which the reader
        // will already have unpacked when it gets there.
        const std::size_t dict_begin = piece.begin > kDictSize ? piece.begin - kDictSize : 0;
        deflateSetDictionary(&zs, data.data() + dict_begin, static_cast<uInt>(piece.begin - dict_begin));
    }
    const std::size_t in_len = piece.end - piece.begin;
    // The size need not be exact, because the loop below enlarges the buffer whenever it is full.
    piece.out.resize(deflateBound(&zs, static_cast<uLong>(in_len)) + 64);
    zs.next_in = const_cast<Bytef*>(data.data() + piece.begin);
    zs.avail_in = static_cast<uInt>(in_len);
    // Only the last piece may end the stream. A final block in an earlier piece would make a
    // reader stop there and drop the rest of the entry.
    const int flush = piece.last ? Z_FINISH : Z_SYNC_FLUSH;
    std::size_t produced = 0;
    for (;;) {
        // Doubling keeps what was already produced; `next_out` is set again on each pass because
        // resize may move the buffer.
        if (produced == piece.out.size()) piece.out.resize(piece.out.size() * 2 + 64);
        zs.next_out = piece.out.data() + produced;
        zs.avail_out = static_cast<uInt>(piece.out.size() - produced);
        const int rc = deflate(&zs, flush);
        produced = piece.out.size() - zs.avail_out;
        if (rc == Z_STREAM_END) break;
        // Z_BUF_ERROR only says that no progress was possible with the space given, so it is not
        // treated as a failure.
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            deflateEnd(&zs);
            return fmt::format("Deflate failed (zlib code {})", rc);
        }
        // A sync flush has no end code of its own. It is finished once all input is taken and
        // output space is left over; a full buffer could mean that flushed bytes are still
        // waiting.
        if (!piece.last && zs.avail_in == 0 && zs.avail_out > 0) break;  // sync flush complete
    }
    deflateEnd(&zs);
    piece.out.resize(produced);
    piece.crc = static_cast<std::uint32_t>(crc32(0L, data.data() + piece.begin, static_cast<uInt>(in_len)));
    return {};
}

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Compresses all pieces and returns when every one is done. Failures are left in the `error` field
// of the piece, to be picked up when the archive is put together.
void run_pieces(std::span<const ZipWriteEntry> entries, std::vector<Piece>& pieces, unsigned threads,
                const FastDeflate* fast) {
    // Largest pieces first, so that one big entry does not start last and run alone.
    std::vector<std::size_t> order(pieces.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Only the order of work is sorted, through indexes. `pieces` itself stays in archive order,
    // which the joining step depends on.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return pieces[a].end - pieces[a].begin > pieces[b].end - pieces[b].begin;
    });
    std::atomic<std::size_t> next{0};
    auto work = [&]() {
        for (;;) {
            // The atomic counter gives each index to exactly one thread, so the pieces need no
            // lock.
            const std::size_t i = next.fetch_add(1);
            if (i >= pieces.size()) return;
            Piece& piece = pieces[order[i]];
            // An exception leaving a thread function would terminate the program, so it is turned
            // into the error text of the piece.
            try {
                piece.error = deflate_piece(entries[piece.entry].data, piece, fast);
            } catch (const std::exception& e) {
                piece.error = e.what();
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            pool.emplace_back(work);
        } catch (const std::exception&) {
            break;  // fewer threads is fine; the calling thread still works
        }
    }
    work();
    // The threads use local variables of this function by reference, so they must all end before
    // it returns.
    for (auto& th : pool) th.join();
}

}  // namespace

// Packs the date as year since 1980, month and day in 7, 4 and 5 bits, and the time as hour,
// minute and half seconds in 5, 6 and 5 bits. For 2024-03-15 13:45:31 the date is 44*512 + 3*32 +
// 15 = 22639 and the time is 13*2048 + 45*32 + 15 = 28079, which reads back as 13:45:30.
DosDateTime dos_time_from_utc(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    if (gmtime_r(&t, &tm) == nullptr) return {};
    const int year = tm.tm_year + 1900;
    if (year < 1980 || year > 2107) return {};
    DosDateTime out;
    out.date = static_cast<std::uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    out.time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    return out;
}

ZipWriteOutcome write_archive(std::span<const ZipWriteEntry> entries, const ZipWriteOptions& options) {
    ZipWriteOutcome outcome;
    // Drops whatever was already written, so a failed outcome never carries part of an archive.
    auto fail = [&](ZipWriteError::Stage stage, std::string text) {
        outcome.bytes.clear();
        outcome.bytes.shrink_to_fit();
        outcome.error = ZipWriteError{stage, std::move(text)};
        return std::move(outcome);
    };

    // Entry checks come first so that a refused entry costs no compression work.
    std::size_t total_in = 0;
    for (const auto& e : entries) {
        if (e.name.empty()) return fail(ZipWriteError::Stage::Entry, "empty entry name");
        if (e.name.size() > 0xFFFF) return fail(ZipWriteError::Stage::Entry, "entry name too long");
        if (e.data.size() > kMaxEntrySize) {
            return fail(ZipWriteError::Stage::Entry,
                        fmt::format("entry \"{}\" holds {} bytes, more than a ZIP entry without ZIP64 can hold", e.name,
                                    e.data.size()));
        }
        total_in += e.data.size();
    }
    if (entries.size() > 0xFFFF) {
        return fail(ZipWriteError::Stage::Finalize, "too many entries for a ZIP archive without ZIP64");
    }

    const FastDeflate* fast = options.use_fast_deflate ? FastDeflate::get() : nullptr;
    const std::size_t piece_size = fast != nullptr ? std::numeric_limits<std::size_t>::max() : kPieceSize;
    std::vector<Piece> pieces;
    // The pieces of entry i are those from first_piece[i] up to, but not including, first_piece[i
    // + 1]. The extra element at the end makes this hold for the last entry too.
    std::vector<std::size_t> first_piece(entries.size() + 1, 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        first_piece[i] = pieces.size();
        const std::size_t n = entries[i].data.size();
        std::size_t begin = 0;
        // The body runs at least once, so an empty entry still gets one piece, marked last, and
        // thus a valid empty Deflate stream.
        do {
            Piece p;
            p.entry = i;
            p.begin = begin;
            // With 1 MiB pieces, 2500000 bytes become 0..1048576, 1048576..2097152 and
            // 2097152..2500000. Comparing the remainder, not `begin + piece_size`, avoids overflow
            // when the piece size is the largest std::size_t.
            p.end = n - begin > piece_size ? begin + piece_size : n;
            p.last = p.end == n;
            pieces.push_back(std::move(p));
            begin = pieces.back().end;
        } while (begin < n);
    }
    first_piece[entries.size()] = pieces.size();

    unsigned threads = 1;
    if (total_in >= kParallelThreshold && options.max_threads > 1) {
        threads = std::min<unsigned>(options.max_threads, platform::usable_cpu_count());
        // More threads than pieces would find nothing to do.
        threads = std::min<unsigned>(threads, static_cast<unsigned>(pieces.size()));
    }
    run_pieces(entries, pieces, threads, fast);

    // Fixed sizes of the ZIP records: 22 bytes for the end record, 30 for a local header and 46
    // for a central one. The name counts twice because both headers repeat it.
    std::size_t archive_size = 22;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        archive_size += 30 + 46 + 2 * entries[i].name.size();
        for (std::size_t p = first_piece[i]; p < first_piece[i + 1]; ++p) archive_size += pieces[p].out.size();
    }

    struct Central {
        std::uint32_t crc = 0;
        std::uint64_t csize = 0;
        std::uint64_t offset = 0;
        std::uint16_t flags = 0;
    };
    std::vector<Central> central(entries.size());
    // Version needed 2.0 (Deflate), every entry deflated.
    const auto header_fields = [&](std::size_t i) {
        // Local and central headers are both built from here, so their shared fields cannot
        // disagree. The entry's `central` element must be filled in before the call.
        const Central& c = central[i];
        return HeaderFields{.version_needed = 20,
                            .flags = c.flags,
                            .method = 8,
                            .stamp = options.stamp,
                            .crc = c.crc,
                            .compressed_size = static_cast<std::uint32_t>(c.csize),
                            .size = static_cast<std::uint32_t>(entries[i].data.size()),
                            .name_length = static_cast<std::uint16_t>(entries[i].name.size()),
                            .extra_length = 0};
    };
    auto& out = outcome.bytes;
    try {
        out.reserve(archive_size);
    } catch (const std::exception&) {
        return fail(ZipWriteError::Stage::Entry, "not enough memory for the archive");
    }

    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        Central& c = central[i];
        std::uint32_t crc = 0;
        for (std::size_t p = first_piece[i]; p < first_piece[i + 1]; ++p) {
            const Piece& piece = pieces[p];
            if (!piece.error.empty()) {
                return fail(ZipWriteError::Stage::Entry, fmt::format("entry \"{}\": {}", e.name, piece.error));
            }
            c.csize += piece.out.size();
            // Joins the checksums of the pieces without reading the data again. The combination
            // needs the uncompressed length of the piece being appended, not its compressed size.
            crc = p == first_piece[i] ? piece.crc
                                      : static_cast<std::uint32_t>(crc32_combine(
                                            crc, piece.crc, static_cast<z_off_t>(piece.end - piece.begin)));
        }
        c.crc = crc;
        // Must be taken before the local header is appended, since the central directory points to
        // the start of that header.
        c.offset = out.size();
        c.flags = is_ascii(e.name) ? 0 : 0x0800;
        // Data that does not compress grows slightly, so an entry that passed the size check at
        // the top can still end up too large here.
        if (c.csize > kMaxEntrySize) {
            return fail(ZipWriteError::Stage::Entry, fmt::format("entry \"{}\" is too large when compressed", e.name));
        }
        if (c.offset > kMaxOffset) {
            return fail(ZipWriteError::Stage::Entry, "the archive would pass 4 GiB, which needs ZIP64");
        }
        put32(out, 0x04034b50);
        put_header_fields(out, header_fields(i));
        out.insert(out.end(), e.name.begin(), e.name.end());
        for (std::size_t p = first_piece[i]; p < first_piece[i + 1]; ++p) {
            out.insert(out.end(), pieces[p].out.begin(), pieces[p].out.end());
            // Swapping with an empty vector frees the memory at once, where clear() would keep it.
            // This limits how long an entry exists both as pieces and in the archive.
            std::vector<std::uint8_t>().swap(pieces[p].out);
        }
    }

    const std::uint64_t cd_offset = out.size();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        const Central& c = central[i];
        put32(out, 0x02014b50);
        put16(out, (3u << 8) | 20u);  // made by: Unix, 2.0
        put_header_fields(out, header_fields(i));
        put16(out, 0);               // comment
        put16(out, 0);               // disk
        put16(out, 0);               // internal attributes
        put32(out, 0100644u << 16);  // regular file, rw-r--r--
        put32(out, static_cast<std::uint32_t>(c.offset));
        out.insert(out.end(), e.name.begin(), e.name.end());
    }
    const std::uint64_t cd_size = out.size() - cd_offset;
    if (cd_offset > kMaxOffset || cd_size > kMaxOffset) {
        return fail(ZipWriteError::Stage::Finalize, "the central directory would pass 4 GiB, which needs ZIP64");
    }
    // The end record: two disk numbers, the entry count for this disk and in total, the size and
    // offset of the central directory, and the length of an empty comment. Both counts are equal
    // because the archive is one volume.
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(cd_size));
    put32(out, static_cast<std::uint32_t>(cd_offset));
    put16(out, 0);
    return outcome;
}

}  // namespace tolvane::zip
