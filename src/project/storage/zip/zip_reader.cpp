/*
 * Reads ZIP archives held in memory. libzip opens and lists the archive, while a separate parse of
 * the central directory finds where each entry's bytes lie, and the two must agree before an entry
 * is used. Reading all entries runs in a fixed order: open, check entry count and overlaps, scan
 * the directory against the size limit, then unpack on one or more threads and collect in
 * directory order. Unpacking works straight on the stored bytes, either into one vector or piece
 * by piece into a sink, and both ways share the same decompressor loops through an input and an
 * output interface. The archive object keeps a view of the caller's bytes, which must outlive it.
 */
#include "project/storage/zip/zip_reader.h"

#include "project/storage/zip/zip_deflate.h"
#include "util/utf8.h"

#include <bzlib.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <fmt/format.h>
#include <limits>
#include <new>
#include <thread>

#include "platform/process/cpu_count.h"
#include "platform/files/memory_advice.h"

namespace tolvane::zip {
namespace {

// Method ids as they stand in the ZIP headers. These four can be unpacked; ZipArchive::entry
// refuses an entry with another id before its data is touched.
constexpr std::uint16_t kMethodStore = 0;
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint16_t kMethodBzip2 = 12;
constexpr std::uint16_t kMethodZstd = 93;
// Declared unpacked bytes, here 4 MiB (4,194,304), from which read_entries starts extra threads;
// below it the calling thread does the work alone.
constexpr std::uint64_t kParallelThreshold = 4ull << 20;

std::string libzip_error_text(zip_error_t* error) {
    const char* text = zip_error_strerror(error);
    return text != nullptr ? std::string(text) : std::string("unknown ZIP error");
}

// Also names methods that cannot be unpacked, so that the refusal tells the user what the entry
// uses: 9 gives "Deflate64", an unlisted 50 gives "method 50".
std::string method_name(std::uint16_t method) {
    switch (method) {
        case kMethodStore:
            return "stored";
        case kMethodDeflate:
            return "Deflate";
        case kMethodBzip2:
            return "bzip2";
        case kMethodZstd:
            return "Zstandard";
        case 9:
            return "Deflate64";
        case 14:
            return "LZMA";
        case 95:
            return "XZ";
        case 98:
            return "PPMd";
        case 99:
            return "AES encryption";
        default:
            return fmt::format("method {}", method);
    }
}

// Output beyond the declared size is probed with this scratch buffer.
constexpr std::size_t kProbe = 64;

std::string size_mismatch(const ZipEntryInfo& info) {
    return fmt::format("entry \"{}\" does not unpack to its declared size of {} bytes", info.name, info.size);
}

std::string crc_mismatch(const ZipEntryInfo& info) {
    return fmt::format("CRC error in entry \"{}\": the data does not match its checksum", info.name);
}

std::string damaged(const ZipEntryInfo& info, std::string_view what) {
    return fmt::format("entry \"{}\" has damaged {} data", info.name, what);
}

// None of these three readers checks bounds: the caller must have made sure that 2, 4 or 8 bytes
// follow `pos`. The low byte comes first, so 50 4B reads as 0x4B50.
std::uint16_t le16(std::span<const std::uint8_t> b, std::uint64_t pos) {
    return static_cast<std::uint16_t>(b[pos] | (b[pos + 1] << 8));
}
std::uint32_t le32(std::span<const std::uint8_t> b, std::uint64_t pos) {
    return static_cast<std::uint32_t>(le16(b, pos)) | (static_cast<std::uint32_t>(le16(b, pos + 2)) << 16);
}
std::uint64_t le64(std::span<const std::uint8_t> b, std::uint64_t pos) {
    return static_cast<std::uint64_t>(le32(b, pos)) | (static_cast<std::uint64_t>(le32(b, pos + 4)) << 32);
}

// Record signatures as le32 reads them: the bytes "PK" 03 04 give 0x04034b50.
constexpr std::uint32_t kLocalHeaderSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64LocatorSig = 0x07064b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
// Cannot clash with a real data offset, since those are checked to be no larger than the archive's
// size.
constexpr std::uint64_t kNoOffset = std::numeric_limits<std::uint64_t>::max();

// Where one entry's bytes lie in the archive, from the central directory and its local header.
struct EntrySpan {
    std::uint64_t header_offset = 0;
    std::uint64_t data_offset = kNoOffset;  // kNoOffset: the local header is missing or damaged
    // From the central directory, with the ZIP64 value in place of a full 32-bit field. entry()
    // compares it with libzip's figure.
    std::uint64_t compressed_size = 0;
};

// Reads the central directory that the end record at `end_pos` describes. None when it does not
// hold exactly `expected` well-formed records inside the archive.
std::optional<std::vector<EntrySpan>> central_directory_at(std::span<const std::uint8_t> b, std::uint64_t end_pos,
                                                           std::size_t expected) {
    // The caller guarantees the 22 bytes of the end record at `end_pos`; the other offsets come
    // from the archive itself and are checked before they are read.
    const std::uint64_t n = b.size();
    std::uint64_t count = le16(b, end_pos + 10);
    std::uint64_t cd_size = le32(b, end_pos + 12);
    std::uint64_t cd_offset = le32(b, end_pos + 16);
    // A ZIP64 locator is 20 bytes long and sits directly before the end record. When it is there,
    // count, size and offset are all taken from the ZIP64 end record it points to.
    if (end_pos >= 20 && le32(b, end_pos - 20) == kEnd64LocatorSig) {
        const std::uint64_t end64 = le64(b, end_pos - 20 + 8);
        // `end64 > n` has to be tested first, as `n - end64` would wrap around otherwise. The 56
        // bytes cover the last field read, at +48 to +55.
        if (end64 > n || n - end64 < 56 || le32(b, end64) != kEnd64Sig) return std::nullopt;
        count = le64(b, end64 + 32);
        cd_size = le64(b, end64 + 40);
        cd_offset = le64(b, end64 + 48);
    }
    // Written as a subtraction because `cd_offset + cd_size` could overflow with 64-bit values
    // from the archive. The match with `expected` also keeps the loop and the reservation to
    // libzip's entry count.
    if (count != expected || cd_offset > n || cd_size > n - cd_offset) return std::nullopt;
    const std::uint64_t cd_end = cd_offset + cd_size;
    std::vector<EntrySpan> spans;
    spans.reserve(expected);
    std::uint64_t p = cd_offset;
    for (std::uint64_t i = 0; i < count; ++i) {
        // `p` cannot pass `cd_end`, since each step is first checked against the rest of the
        // directory, so the difference does not wrap. 46 bytes is the fixed part of a central
        // record.
        if (cd_end - p < 46 || le32(b, p) != kCentralSig) return std::nullopt;
        std::uint64_t compressed = le32(b, p + 20);
        std::uint64_t size = le32(b, p + 24);
        const std::uint64_t name_len = le16(b, p + 28);
        const std::uint64_t extra_len = le16(b, p + 30);
        const std::uint64_t comment_len = le16(b, p + 32);
        std::uint64_t offset = le32(b, p + 42);
        // The three variable parts follow the fixed one: a name of 8 bytes, an extra field of 20
        // and no comment make a record of 74 bytes.
        const std::uint64_t record = 46 + name_len + extra_len + comment_len;
        if (cd_end - p < record) return std::nullopt;
        // The Zip64 extra field carries, in this order, each value whose 32-bit field is full.
        std::uint64_t x = p + 46 + name_len;
        const std::uint64_t x_end = x + extra_len;
        // Each extra block starts with a 2-byte id and a 2-byte length. Blocks with other ids are
        // stepped over until the ZIP64 one turns up.
        while (x_end - x >= 4) {
            const std::uint16_t id = le16(b, x);
            const std::uint64_t len = le16(b, x + 2);
            // A block that claims more than is left ends the search, and the 32-bit values stay as
            // read.
            if (x_end - x - 4 < len) break;
            if (id == 0x0001) {
                std::uint64_t f = x + 4;
                const std::uint64_t f_end = f + len;
                // Values are packed without gaps, so `f` moves on just for a field that is full.
                // With `size` and `offset` full but `compressed` not, `size` is at `f` and
                // `offset` at `f + 8`.
                for (std::uint64_t* field : {&size, &compressed, &offset}) {
                    if (*field != 0xFFFFFFFFu) continue;
                    if (f_end - f < 8) break;
                    *field = le64(b, f);
                    f += 8;
                }
                break;
            }
            x += 4 + len;
        }
        EntrySpan span;
        span.header_offset = offset;
        span.compressed_size = compressed;
        // A bad local header does not fail the whole directory: the span keeps kNoOffset, and
        // entry() later refuses that one entry by name.
        if (offset <= n && n - offset >= 30 && le32(b, offset) == kLocalHeaderSig) {
            // The name and extra lengths are read again from the local header, because its extra
            // field may differ in length from the central record's. A header at 100 with a name of
            // 8 and no extra field puts the data at 138.
            const std::uint64_t data = offset + 30 + le16(b, offset + 26) + le16(b, offset + 28);
            // Holding this here is what lets raw_data cut its view without a bounds check of its
            // own.
            if (data <= n && n - data >= compressed) span.data_offset = data;
        }
        spans.push_back(span);
        p += record;
    }
    return spans;
}

// The central directory as libzip found it: the end record nearest the end of the archive
// whose directory holds together and has libzip's number of entries.
std::optional<std::vector<EntrySpan>> central_directory(std::span<const std::uint8_t> b, std::size_t expected) {
    const std::uint64_t n = b.size();
    if (n < 22) return std::nullopt;
    // The end record has 22 bytes plus a comment of at most 65535, so it cannot start earlier. For
    // an archive of 100,000 bytes the search goes down to 34,443.
    const std::uint64_t lowest = n > 22 + 65535 ? n - 22 - 65535 : 0;
    // The decrement happens in the test, so the body sees `n - 22` first and `lowest` last, and
    // the unsigned `pos` does not run below zero inside the loop.
    for (std::uint64_t pos = n - 22 + 1; pos-- > lowest;) {
        if (b[pos] != 'P' || le32(b, pos) != kEndSig) continue;
        // The signature may also occur by chance inside the archive comment. Such a place fails
        // the checks and the search goes on towards the front.
        if (auto spans = central_directory_at(b, pos, expected)) return spans;
    }
    return std::nullopt;
}

// The stored bytes, handed to a decompressor a piece at a time. A piece already read is given
// back when the next is asked for (`release`: the bytes are a mapped file's).
class InputPieces {
public:
    // A piece size of 0 is raised to 1; otherwise next() would hand out empty pieces and
    // exhausted() would never become true.
    InputPieces(std::span<const std::uint8_t> all, std::size_t piece, bool release)
        : m_all(all), m_piece(std::max<std::size_t>(piece, 1)), m_release(release) {}
    ~InputPieces() { give_back(); }
    // A copy would give the same piece back a second time.
    InputPieces(const InputPieces&) = delete;
    InputPieces& operator=(const InputPieces&) = delete;

    // Ends the use of the piece before it, so a decompressor may call this only once it has
    // consumed that one fully. Pieces of 4 over 10 bytes come as 4, 4 and 2; after that the result
    // is empty.
    std::span<const std::uint8_t> next() {
        give_back();
        const std::size_t n = std::min(m_piece, m_all.size() - m_pos);
        m_last = m_all.subspan(m_pos, n);
        m_pos += n;
        return m_last;
    }
    bool exhausted() const { return m_pos == m_all.size(); }

private:
    void give_back() {
        if (m_release && !m_last.empty())
            platform::release_pages(const_cast<std::uint8_t*>(m_last.data()), m_last.size());
        // Clearing the view keeps the destructor from releasing a piece that next() has already
        // given back.
        m_last = {};
    }

    std::span<const std::uint8_t> m_all;
    std::size_t m_piece;
    bool m_release;
    std::size_t m_pos = 0;
    std::span<const std::uint8_t> m_last;
};

// Where a decompressor writes: a window to fill, then how much of it it filled.
class OutputWindow {
public:
    virtual ~OutputWindow() = default;
    // Room for at most `remaining` bytes, never empty while `remaining` is not zero.
    virtual std::span<std::uint8_t> space(std::uint64_t remaining) = 0;
    // False when the bytes cannot be taken: the decompressor stops.
    virtual bool commit(std::size_t n) = 0;
};

// The whole entry in one buffer that starts small and grows towards the declared size only as
// data arrives, so that a header declaring a huge size over a few bytes of data costs no big
// allocation.
class VectorOutput final : public OutputWindow {
public:
    VectorOutput(std::vector<std::uint8_t>& out, std::size_t limit) : m_out(out), m_limit(limit) {}
    std::span<std::uint8_t> space(std::uint64_t) override {
        // Grows only when the buffer is full, doubling from at least 1 MiB up to the limit: for 5
        // MiB the sizes are 1, 2, 4 and 5 MiB. The resize may move the data, so an earlier window
        // must not be used after this call.
        if (m_produced == m_out.size() && m_out.size() < m_limit)
            m_out.resize(std::min(m_limit, std::max<std::size_t>(m_out.size() * 2, 1u << 20)));
        return {m_out.data() + m_produced, m_out.size() - m_produced};
    }
    // The vector is not trimmed at the end. It never grows past the limit, and success needs
    // exactly that many bytes, so a successful entry fills it completely.
    bool commit(std::size_t n) override {
        m_produced += n;
        return true;
    }

private:
    std::vector<std::uint8_t>& m_out;
    std::size_t m_limit;
    std::size_t m_produced = 0;
};

// Pieces of one buffer handed on as each fills, with their running CRC-32.
class PieceOutput final : public OutputWindow {
public:
    // The sink is kept by reference and must outlive this object.
    PieceOutput(std::size_t piece, const std::function<bool(std::span<const std::uint8_t>)>& sink)
        : m_buffer(std::max<std::size_t>(piece, 1)), m_sink(sink) {}
    // commit() empties a full buffer at once, so there is room here unless the sink has refused
    // and the run is over.
    std::span<std::uint8_t> space(std::uint64_t remaining) override {
        const std::size_t room = m_buffer.size() - m_filled;
        return {m_buffer.data() + m_filled, static_cast<std::size_t>(std::min<std::uint64_t>(room, remaining))};
    }
    // Gives the sink's answer when this fills the buffer; until then the bytes just wait.
    bool commit(std::size_t n) override {
        m_filled += n;
        return m_filled < m_buffer.size() || flush();
    }
    // Must be called once more after the last byte, for the piece that did not fill the buffer:
    // with 64 KiB pieces, 150 KiB reach the sink as 64, 64 and 22. The CRC takes in the piece
    // before the sink sees it.
    bool flush() {
        if (m_filled == 0) return true;
        const std::span<const std::uint8_t> piece(m_buffer.data(), m_filled);
        m_crc = crc32_of(piece, m_crc);
        m_filled = 0;
        return m_sink(piece);
    }
    std::uint32_t crc() const { return m_crc; }

    static std::uint32_t crc32_of(std::span<const std::uint8_t> data, std::uint32_t running) {
        if (const FastDeflate* fast = FastDeflate::get()) return fast->crc32(data, running);
        uLong crc = running;
        for (std::size_t pos = 0; pos < data.size();) {
            // zlib takes the length as a uInt, so larger data goes through in steps of 1 GiB, each
            // continuing the CRC of the one before.
            const auto chunk = static_cast<uInt>(std::min<std::size_t>(data.size() - pos, 1u << 30));
            crc = crc32(crc, data.data() + pos, chunk);
            pos += chunk;
        }
        return static_cast<std::uint32_t>(crc);
    }

private:
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_filled = 0;
    std::uint32_t m_crc = 0;
    const std::function<bool(std::span<const std::uint8_t>)>& m_sink;
};

// The three decompressors: each stops at the declared size, probes for more output beyond it,
// and gives false with `error` set for damage, or with `error` empty when the output refused.

// Takes what one step of a decompressor made: output in the probe past the declared size is a
// size mismatch; other output is handed to `out`. False when the decompressor must stop.
bool take_output(const ZipEntryInfo& info, bool into_probe, std::size_t made, std::uint64_t& produced,
                 OutputWindow& out, std::string& error) {
    if (made == 0) return true;
    if (into_probe) {
        error = size_mismatch(info);
        return false;
    }
    produced += made;
    if (!out.commit(made)) {
        // An empty error is how the caller tells a sink that wanted to stop from damaged data.
        error.clear();
        return false;
    }
    return true;
}

// The end of a stream that stopped without fault: it must have made the declared size.
bool whole_size(const ZipEntryInfo& info, std::uint64_t produced, std::string& error) {
    if (produced == info.size) return true;
    error = size_mismatch(info);
    return false;
}

// Each round refills the input if it is used up, offers a window, runs inflate and hands on what
// was made. The output is counted before the return code is judged, so too much output is reported
// as a size mismatch and the last bytes before the end of the stream are not lost.
bool inflate_into(const ZipEntryInfo& info, InputPieces& in, OutputWindow& out, std::string& error) {
    const std::uint64_t limit = info.size;
    z_stream zs{};
    // Negative window bits select raw Deflate, which is how ZIP stores it: without a zlib header
    // or trailer.
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) {
        error = "cannot start the Deflate decompressor";
        return false;
    }
    std::uint8_t probe[kProbe];
    std::uint64_t produced = 0;
    int rc = Z_OK;
    for (;;) {
        // Refilled only when zlib has taken everything, because next() may release the pages of
        // the piece before.
        if (zs.avail_in == 0 && !in.exhausted()) {
            const auto piece = in.next();
            zs.next_in = const_cast<Bytef*>(piece.data());
            zs.avail_in = static_cast<uInt>(piece.size());
        }
        // At the declared size the stream may still have its end marker to read, so it runs on
        // with the probe as output. A sound stream writes nothing there. An entry of size 0 uses
        // the probe from the first round.
        const bool into_probe = produced == limit;
        const std::span<std::uint8_t> window =
            into_probe ? std::span<std::uint8_t>(probe) : out.space(limit - produced);
        zs.next_out = window.data();
        zs.avail_out = static_cast<uInt>(std::min<std::size_t>(window.size(), 1u << 30));
        const uInt before = zs.avail_out;
        rc = inflate(&zs, Z_NO_FLUSH);
        const uInt made = before - zs.avail_out;
        if (!take_output(info, into_probe, made, produced, out, error)) {
            inflateEnd(&zs);
            return false;
        }
        if (rc == Z_STREAM_END) break;
        // Input was refilled above and the window has room, so Z_BUF_ERROR without output means
        // that the stream needs bytes the archive does not have.
        if (rc != Z_OK && !(rc == Z_BUF_ERROR && made > 0)) {
            inflateEnd(&zs);
            error = damaged(info, "Deflate");
            return false;
        }
        // Catches the call that returns Z_OK after swallowing the last input without output and
        // without reaching the end of the stream.
        if (zs.avail_in == 0 && in.exhausted() && made == 0) {
            inflateEnd(&zs);
            error = damaged(info, "Deflate");  // input ended inside the stream
            return false;
        }
    }
    inflateEnd(&zs);
    return whole_size(info, produced, error);
}

// The same loop as inflate_into, with one difference: bzip2 reports a lack of input as BZ_OK, so a
// stalled stream has to be noticed from the counters.
bool bunzip_into(const ZipEntryInfo& info, InputPieces& in, OutputWindow& out, std::string& error) {
    const std::uint64_t limit = info.size;
    bz_stream bz{};
    if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) {
        error = "cannot start the bzip2 decompressor";
        return false;
    }
    char probe[kProbe];
    std::uint64_t produced = 0;
    for (;;) {
        if (bz.avail_in == 0 && !in.exhausted()) {
            const auto piece = in.next();
            bz.next_in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(piece.data()));
            bz.avail_in = static_cast<unsigned>(piece.size());
        }
        const bool into_probe = produced == limit;
        if (into_probe) {
            bz.next_out = probe;
            bz.avail_out = kProbe;
        } else {
            const std::span<std::uint8_t> window = out.space(limit - produced);
            bz.next_out = reinterpret_cast<char*>(window.data());
            bz.avail_out = static_cast<unsigned>(std::min<std::size_t>(window.size(), 1u << 30));
        }
        const unsigned before = bz.avail_out;
        const unsigned in_before = bz.avail_in;
        const int rc = BZ2_bzDecompress(&bz);
        // Either counter moving is enough, since bzip2 can read much of a block before the first
        // output byte appears.
        const bool progress = before != bz.avail_out || in_before != bz.avail_in;
        const unsigned made = before - bz.avail_out;
        if (!take_output(info, into_probe, made, produced, out, error)) {
            BZ2_bzDecompressEnd(&bz);
            return false;
        }
        if (rc == BZ_STREAM_END) break;
        if (rc != BZ_OK) {
            BZ2_bzDecompressEnd(&bz);
            error = damaged(info, "bzip2");
            return false;
        }
        if (!progress) {  // needs input that is not there
            BZ2_bzDecompressEnd(&bz);
            error = damaged(info, "bzip2");
            return false;
        }
    }
    BZ2_bzDecompressEnd(&bz);
    return whole_size(info, produced, error);
}

// Unlike the other two loops, this one does not stop at the first end of a frame: an entry may
// consist of several Zstandard frames, and it is finished when the input is used up at a frame's
// end.
bool unzstd_into(const ZipEntryInfo& info, InputPieces& in, OutputWindow& out, std::string& error) {
    const std::uint64_t limit = info.size;
    ZSTD_DCtx* dctx = ZSTD_createDCtx();
    if (dctx == nullptr) {
        error = "cannot start the Zstandard decompressor";
        return false;
    }
    std::uint8_t probe[kProbe];
    ZSTD_inBuffer input{nullptr, 0, 0};
    std::uint64_t produced = 0;
    // Holds the last result of ZSTD_decompressStream, where 0 means a frame fully decoded and
    // written out. Starting at 1 keeps empty input from passing as a finished frame.
    std::size_t last = 1;
    bool ok = true;
    for (;;) {
        if (input.pos == input.size && !in.exhausted()) {
            const auto piece = in.next();
            input = ZSTD_inBuffer{piece.data(), piece.size(), 0};
        }
        if (input.pos == input.size && in.exhausted() && last == 0) break;
        const bool into_probe = produced == limit;
        ZSTD_outBuffer output{probe, kProbe, 0};
        if (!into_probe) {
            const std::span<std::uint8_t> window = out.space(limit - produced);
            output = ZSTD_outBuffer{window.data(), window.size(), 0};
        }
        const std::size_t in_before = input.pos;
        last = ZSTD_decompressStream(dctx, &output, &input);
        // Checked before the output is counted, as an error code is returned in the same value as
        // the hint for more input.
        if (ZSTD_isError(last)) {
            error = damaged(info, "Zstandard");
            ok = false;
            break;
        }
        if (!take_output(info, into_probe, output.pos, produced, out, error)) {
            ok = false;
            break;
        }
        // A round without progress is final if input is left over or no more can come. If another
        // piece is waiting, the loop goes round and fetches it.
        if (output.pos == 0 && input.pos == in_before && (input.pos < input.size || in.exhausted())) {
            if (last != 0) {
                error = damaged(info, "Zstandard");  // input ended inside a frame
                ok = false;
            }
            break;
        }
    }
    ZSTD_freeDCtx(dctx);
    return ok && whole_size(info, produced, error);
}

// Runs the entry's decompressor; the stored method only checks the size.
bool decompress_into(const ZipEntryInfo& info, InputPieces& in, OutputWindow& out, std::string& error) {
    // Both callers copy stored entries themselves, so that method has no case here and would end
    // in the default.
    switch (info.method) {
        case kMethodDeflate:
            return inflate_into(info, in, out, error);
        case kMethodBzip2:
            return bunzip_into(info, in, out, error);
        case kMethodZstd:
            return unzstd_into(info, in, out, error);
        default:
            error = fmt::format("entry \"{}\" uses the {} compression, which is not supported", info.name,
                                method_name(info.method));
            return false;
    }
}

}  // namespace

// A backslash counts as well as the slash the ZIP format prescribes. The empty name is no
// directory, and testing for it first keeps back() valid.
bool is_directory_name(const std::string& name) { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }

struct ZipArchive::Impl {
    zip_t* archive = nullptr;
    // A view of the caller's memory, not a copy; libzip reads from the same bytes.
    std::span<const std::uint8_t> bytes;
    std::vector<EntrySpan> spans;  // by entry index
    ~Impl() {
        // Discarding closes the archive without writing anything back.
        if (archive != nullptr) zip_discard(archive);
    }
};

ZipArchive::ZipArchive(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// Defaulted here and not in the class, because unique_ptr needs the complete Impl to destroy it.
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

std::optional<ZipArchive> ZipArchive::open(std::span<const std::uint8_t> bytes, ZipReadError& error) {
    // libzip takes an empty buffer for an empty archive; an empty download is no package.
    if (bytes.empty()) {
        error = {ZipReadError::Stage::Archive, "Not a zip archive (no data)"};
        return std::nullopt;
    }
    zip_error_t ze;
    zip_error_init(&ze);
    // The 0 tells libzip not to free the buffer, which stays the caller's.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &ze);
    if (source == nullptr) {
        error = {ZipReadError::Stage::Archive, libzip_error_text(&ze)};
        zip_error_fini(&ze);
        return std::nullopt;
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &ze);
    if (archive == nullptr) {
        // Only a successful open hands the source over to the archive; after a failure it still
        // has to be freed here.
        zip_source_free(source);
        std::string text = libzip_error_text(&ze);
        // libzip also reports an entry name flagged UTF-8 that is not valid UTF-8 this way.
        if (zip_error_code_zip(&ze) == ZIP_ER_INCONS) {
            text += " (its directory is damaged or holds an entry name that is not valid UTF-8)";
        }
        error = {ZipReadError::Stage::Archive, std::move(text)};
        zip_error_fini(&ze);
        return std::nullopt;
    }
    zip_error_fini(&ze);
    auto impl = std::make_unique<Impl>();
    // From here Impl closes the archive, including on the return for a damaged directory below.
    impl->archive = archive;
    impl->bytes = bytes;
    const zip_int64_t entries = zip_get_num_entries(archive, 0);
    // The entry count from libzip selects the matching end record, so that index i means the same
    // entry in `spans` and in libzip.
    auto spans = central_directory(bytes, entries > 0 ? static_cast<std::size_t>(entries) : 0);
    if (!spans) {
        error = {ZipReadError::Stage::Archive, "the archive's central directory is damaged"};
        return std::nullopt;
    }
    impl->spans = std::move(*spans);
    return ZipArchive(std::move(impl));
}

std::size_t ZipArchive::size() const {
    const zip_int64_t n = zip_get_num_entries(m_impl->archive, 0);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::optional<ZipEntryInfo> ZipArchive::entry(std::size_t index, ZipReadError& error) const {
    zip_stat_t st;
    zip_stat_init(&st);
    // With this flag, names not marked as UTF-8 are taken as CP437 and converted to UTF-8.
    if (zip_stat_index(m_impl->archive, index, ZIP_FL_ENC_STRICT, &st) != 0) {
        error = {ZipReadError::Stage::Entry, libzip_error_text(zip_get_error(m_impl->archive))};
        return std::nullopt;
    }
    ZipEntryInfo info;
    info.name = (st.valid & ZIP_STAT_NAME) && st.name != nullptr ? std::string(st.name) : std::string();
    // libzip lets through flagged names that are only shaped like UTF-8 (overlong forms,
    // surrogates); such a name could be written to disk but never read back.
    if (!utf8::is_valid(info.name)) {
        error = {ZipReadError::Stage::Entry, fmt::format("entry name \"{}\" is marked as UTF-8 but is not valid UTF-8",
                                                         utf8::decode_lossy(info.name))};
        return std::nullopt;
    }
    // A field that libzip does not mark as valid counts as 0.
    info.method = (st.valid & ZIP_STAT_COMP_METHOD) ? st.comp_method : 0;
    info.compressed_size = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    info.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    info.crc = (st.valid & ZIP_STAT_CRC) ? st.crc : 0;
    info.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    if (info.encrypted) {
        error = {ZipReadError::Stage::Entry,
                 fmt::format("entry \"{}\" is encrypted; encrypted packages are not supported", info.name)};
        return std::nullopt;
    }
    switch (info.method) {
        case kMethodStore:
        case kMethodDeflate:
        case kMethodBzip2:
        case kMethodZstd:
            break;
        default:
            error = {ZipReadError::Stage::Entry,
                     fmt::format("entry \"{}\" uses the {} compression, which is not supported", info.name,
                                 method_name(info.method))};
            return std::nullopt;
    }
    const EntrySpan& span = m_impl->spans[index];
    // libzip and the parse above must agree on the stored size. Past this check the range from
    // `data_offset` on is known to lie inside the archive.
    if (span.data_offset == kNoOffset || span.compressed_size != info.compressed_size) {
        error = {ZipReadError::Stage::Entry,
                 fmt::format("entry \"{}\" claims stored data that the archive does not hold", info.name)};
        return std::nullopt;
    }
    info.header_offset = span.header_offset;
    info.data_offset = span.data_offset;
    return info;
}

// `info` must come from entry() of this same archive, which has checked the range; subspan itself
// checks nothing. The view is valid as long as the caller's bytes are.
std::span<const std::uint8_t> ZipArchive::raw_data(const ZipEntryInfo& info) const {
    return m_impl->bytes.subspan(static_cast<std::size_t>(info.data_offset),
                                 static_cast<std::size_t>(info.compressed_size));
}

std::string ZipArchive::overlapping_entries() const {
    struct Range {
        std::uint64_t begin, end;
        std::size_t index;
    };
    std::vector<Range> ranges;
    ranges.reserve(m_impl->spans.size());
    for (std::size_t i = 0; i < m_impl->spans.size(); ++i) {
        const EntrySpan& s = m_impl->spans[i];
        // An entry without a readable local header fails when it is opened.
        if (s.data_offset == kNoOffset) continue;
        // The range starts at the local header, so an entry whose data reaches into the next
        // header counts as overlapping too.
        ranges.push_back({s.header_offset, s.data_offset + s.compressed_size, i});
    }
    // Equal starts are ordered by index, which makes the pair named in the message the same on
    // each run.
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) {
        return a.begin != b.begin ? a.begin < b.begin : a.index < b.index;
    });
    for (std::size_t k = 1; k < ranges.size(); ++k) {
        // Comparing neighbours is enough: with the starts sorted and each range ending before the
        // next begins, no two can meet. [0, 150) and [100, 300) are reported because 100 < 150.
        if (ranges[k].begin >= ranges[k - 1].end) continue;
        auto name = [&](std::size_t index) {
            const char* text = zip_get_name(m_impl->archive, index, ZIP_FL_ENC_STRICT);
            return utf8::decode_lossy(text != nullptr ? text : "");
        };
        const std::size_t a = std::min(ranges[k - 1].index, ranges[k].index);
        const std::size_t b = std::max(ranges[k - 1].index, ranges[k].index);
        return fmt::format("entries \"{}\" and \"{}\" share stored data", name(a), name(b));
    }
    return {};
}

std::optional<std::vector<std::uint8_t>> decompress_entry(const ZipEntryInfo& info,
                                                          std::span<const std::uint8_t> stored, std::string& error,
                                                          bool use_fast) {
    // Keeps the conversions to size_t exact and the doubling in VectorOutput from overflowing.
    if (info.size > std::numeric_limits<std::size_t>::max() / 2) {
        error = size_mismatch(info);
        return std::nullopt;
    }
    if (info.method == kMethodStore && stored.size() != info.size) {
        error = size_mismatch(info);
        return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    // A first guess that trusts the stored size more than the declared one: 10 KiB stored with 1
    // GiB declared starts at 1 MiB, 1 MiB stored starts at 8 MiB, and an entry declaring 300 bytes
    // gets 300.
    const std::size_t first = info.method == kMethodStore
                                  ? static_cast<std::size_t>(info.size)
                                  : std::min<std::size_t>(static_cast<std::size_t>(info.size),
                                                          std::max<std::size_t>(1u << 20, stored.size() * 8));
    out.resize(first);
    bool ok = false;
    if (info.method == kMethodStore) {
        std::copy(stored.begin(), stored.end(), out.begin());
        ok = true;
    } else {
        // Deflate cannot expand more than about 1032:1, so a larger declared size is damage
        // that the streaming path below reports precisely.
        const FastDeflate* fast = use_fast && info.method == kMethodDeflate ? FastDeflate::get() : nullptr;
        // 1100 leaves a margin over the possible ratio. It also bounds the full allocation on the
        // next line: 1000 stored bytes declaring 1,100,000 pass, while 1,101,100 go to the
        // streaming path.
        if (fast != nullptr && info.size / 1100 <= stored.size()) {
            out.resize(static_cast<std::size_t>(info.size));
            ok = fast->decompress_exact(stored, out);
            // The fast path gives no reason for a failure, so the entry is unpacked again by zlib,
            // which sets the error text, or succeeds if libdeflate merely could not be started.
            if (!ok) out.assign(std::min<std::size_t>(out.size(), 1u << 20), 0);
        }
        if (!ok) {
            InputPieces in(stored, std::size_t{1} << 30, false);
            VectorOutput window(out, static_cast<std::size_t>(info.size));
            ok = decompress_into(info, in, window, error);
        }
    }
    if (!ok) return std::nullopt;
    uLong crc = crc32(0L, Z_NULL, 0);
    // With `use_fast` off, both the unpacking and the checksum stay on zlib.
    if (const FastDeflate* fast = use_fast ? FastDeflate::get() : nullptr) {
        crc = fast->crc32(out);
    } else {
        std::size_t pos = 0;
        while (pos < out.size()) {
            const auto chunk = static_cast<uInt>(std::min<std::size_t>(out.size() - pos, 1u << 30));
            crc = crc32(crc, out.data() + pos, chunk);
            pos += chunk;
        }
    }
    if (static_cast<std::uint32_t>(crc) != info.crc) {
        error = crc_mismatch(info);
        return std::nullopt;
    }
    return out;
}

// The sink gets its pieces before the CRC of the whole entry is known, so what it received counts
// only once this returns true. False with an empty `error` means that the sink itself stopped the
// run.
bool decompress_entry_to(const ZipEntryInfo& info, std::span<const std::uint8_t> stored, const PieceSink& sink,
                         std::string& error, std::size_t piece, bool release_stored) {
    error.clear();
    PieceOutput out(piece, sink);
    InputPieces in(stored, piece, release_stored);
    if (info.method == kMethodStore) {
        if (stored.size() != info.size) {
            error = size_mismatch(info);
            return false;
        }
        while (!in.exhausted()) {
            const auto part = in.next();
            for (std::size_t pos = 0; pos < part.size();) {
                const std::span<std::uint8_t> window = out.space(part.size() - pos);
                std::copy_n(part.data() + pos, window.size(), window.data());
                pos += window.size();
                if (!out.commit(window.size())) return false;
            }
        }
    } else if (!decompress_into(info, in, out, error)) {
        return false;
    }
    // Has to come before the CRC comparison, since the last partial piece enters the checksum only
    // when it is flushed.
    if (!out.flush()) return false;
    if (out.crc() != info.crc) {
        error = crc_mismatch(info);
        return false;
    }
    return true;
}

namespace {

std::string bomb_text(const ZipLimits& limits) {
    return fmt::format("the archive would unpack to more than {} MB; refused as a possible ZIP bomb",
                       limits.max_total_uncompressed / 1000000);
}

}  // namespace

// Gives an empty text and adds the size to `total` when the entry fits; a refused entry leaves
// `total` unchanged. The first test keeps the subtraction from wrapping, and no sum can overflow.
// With a limit of 100 and a total of 70, a size of 40 is refused because 70 > 60.
std::string check_entry_limits(const ZipEntryInfo& info, std::uint64_t& total, const ZipLimits& limits) {
    if (info.size > limits.max_total_uncompressed || total > limits.max_total_uncompressed - info.size) {
        return bomb_text(limits);
    }
    total += info.size;
    return {};
}

// Ends early in two ways: `stop` for an entry that cannot be read, `refused` for one that breaks
// the size limit. In both cases `entries` holds the ones before it, in directory order.
EntryScan scan_entries(const ZipArchive& archive, const ZipLimits& limits) {
    EntryScan scan;
    ZipReadError error;
    const std::size_t count = archive.size();
    scan.entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto info = archive.entry(i, error);
        if (!info) {
            scan.stop = error;
            break;
        }
        if (auto limit = check_entry_limits(*info, scan.total, limits); !limit.empty()) {
            scan.refused = ZipReadError{ZipReadError::Stage::ReadEntry, std::move(limit)};
            break;
        }
        scan.entries.push_back(std::move(*info));
    }
    return scan;
}

// No value means that the archive passes. The count is tested first, as the overlap check sorts
// one range per entry. Shared data is refused because the same stored bytes could then be unpacked
// many times over.
std::optional<ZipReadError> check_archive(const ZipArchive& archive, const ZipLimits& limits) {
    const std::size_t count = archive.size();
    if (count > limits.max_entries) {
        return ZipReadError{ZipReadError::Stage::Archive,
                            fmt::format("the archive holds {} entries, more than the {} allowed; refused as a "
                                        "possible ZIP bomb",
                                        count, limits.max_entries)};
    }
    if (std::string overlap = archive.overlapping_entries(); !overlap.empty()) {
        return ZipReadError{ZipReadError::Stage::Archive, fmt::format("{}; refused as a possible ZIP bomb", overlap)};
    }
    return std::nullopt;
}

namespace {

ZipReadOutcome read_entries(std::span<const std::uint8_t> bytes, const ZipLimits& limits, unsigned max_threads,
                            bool use_fast) {
    ZipReadOutcome outcome;
    ZipReadError error;
    auto archive = ZipArchive::open(bytes, error);
    if (!archive) {
        outcome.error = error;
        return outcome;
    }
    // The whole archive is checked before anything is decompressed.
    if (auto refused = check_archive(*archive, limits)) {
        outcome.error = std::move(refused);
        return outcome;
    }

    // One slot per entry. A slot is written by the one thread that drew its index, so the slots
    // need no lock.
    struct Pending {
        ZipEntryInfo info;
        std::span<const std::uint8_t> stored;
        std::vector<std::uint8_t> content;
        std::string error;
        // A flag and not a text, because composing a message could run out of memory again.
        bool out_of_memory = false;
    };
    EntryScan scan = scan_entries(*archive, limits);
    // A broken limit fails at once, while `stop` waits until the entries before it are unpacked,
    // since one of those may hold an earlier error.
    if (scan.refused) {
        outcome.error = std::move(scan.refused);
        return outcome;
    }
    const std::optional<ZipReadError>& stop = scan.stop;
    const std::uint64_t total = scan.total;
    std::vector<Pending> pending;
    pending.reserve(scan.entries.size());
    for (ZipEntryInfo& info : scan.entries) {
        const auto stored = archive->raw_data(info);
        pending.push_back(Pending{std::move(info), stored, {}, {}, false});
    }

    // What is produced counts too: the decompressors stop at each declared size, so this holds
    // the sum to the limit even should a declared size be misread.
    std::atomic<std::uint64_t> produced{0};
    std::atomic<std::size_t> next{0};
    auto work = [&]() {
        for (;;) {
            // fetch_add gives each index to exactly one thread, and a thread that finishes early
            // simply draws the next.
            const std::size_t i = next.fetch_add(1);
            if (i >= pending.size()) return;
            Pending& p = pending[i];
            // An exception leaving a std::thread ends the program, so failures are kept in the
            // slot and reported after the join.
            try {
                auto content = decompress_entry(p.info, p.stored, p.error, use_fast);
                if (!content) continue;
                // fetch_add returns the sum before this entry, hence the second addition. With a
                // limit of 100 and 60 already produced, 50 more make 110 and the entry is refused.
                if (produced.fetch_add(content->size()) + content->size() > limits.max_total_uncompressed) {
                    p.error = bomb_text(limits);
                    continue;
                }
                p.content = std::move(*content);
            } catch (const std::bad_alloc&) {
                p.out_of_memory = true;
            } catch (const std::exception& e) {
                p.error = fmt::format("entry \"{}\": {}", p.info.name, e.what());
            }
        }
    };
    unsigned threads = 1;
    if (total >= kParallelThreshold && max_threads > 1 && pending.size() > 1) {
        // The calling thread is counted: a maximum of 8, 4 usable processors and 3 entries give 3
        // threads, two of them started below.
        threads =
            std::min<unsigned>({max_threads, platform::usable_cpu_count(), static_cast<unsigned>(pending.size())});
    }
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            pool.emplace_back(work);
        } catch (const std::exception&) {
            break;  // fewer threads: the work is the same
        }
    }
    work();
    // The slots may be read only after the join, which makes the other threads' writes visible
    // here.
    for (auto& th : pool) th.join();

    // Walks in directory order, so the entry named in an error does not depend on which thread
    // finished first. One failure discards the contents collected so far.
    for (auto& p : pending) {
        if (p.out_of_memory) {
            outcome.entries.clear();
            outcome.error = ZipReadError{ZipReadError::Stage::OutOfMemory,
                                         fmt::format("unpacking entry \"{}\" of {} bytes", p.info.name, p.info.size)};
            return outcome;
        }
        if (!p.error.empty()) {
            outcome.entries.clear();
            outcome.error = ZipReadError{ZipReadError::Stage::ReadEntry, std::move(p.error)};
            return outcome;
        }
        outcome.entries.push_back(ZipEntryContent{std::move(p.info.name), std::move(p.content)});
    }
    // Comes last because the unreadable entry follows the ones just checked; an error in one of
    // them is reported in its place.
    if (stop) {
        outcome.error = stop;
        outcome.entries.clear();
    }
    return outcome;
}

}  // namespace

ZipReadOutcome read_all_entries(std::span<const std::uint8_t> bytes, const ZipLimits& limits, unsigned max_threads,
                                bool use_fast) {
    // Catches memory running out while the archive is opened, checked and listed or the results
    // are gathered; the workers record their own failures by entry.
    try {
        return read_entries(bytes, limits, max_threads, use_fast);
    } catch (const std::bad_alloc&) {
        ZipReadOutcome outcome;
        outcome.error = ZipReadError{ZipReadError::Stage::OutOfMemory, "reading its directory"};
        return outcome;
    }
}

}  // namespace tolvane::zip
