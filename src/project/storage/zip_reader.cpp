/*
 * Reads a ZIP archive from memory and unpacks its entries. libzip is used only for the directory
 * and the raw stored bytes; decompression, size checks and checksums are done here.
 * read_all_entries collects the stored bytes one entry after another on the calling thread,
 * unpacks them on one or more threads, and then gathers the results in archive order. The result
 * is all or nothing: the first failure in archive order is reported and no entries are returned
 * with it.
 */
#include "project/storage/zip_reader.h"

#include "project/storage/zip_deflate.h"

#include <bzlib.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <fmt/format.h>
#include <limits>
#include <thread>

#include "platform/cpu_count.h"

namespace tolvane::zip {
namespace {

// Method numbers from the ZIP format that can be unpacked here. Supporting another one takes a
// case in both ZipArchive::entry and decompress_entry.
constexpr std::uint16_t kMethodStore = 0;
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint16_t kMethodBzip2 = 12;
constexpr std::uint16_t kMethodZstd = 93;
// Compared with the total declared unpacked size; below 4 MiB everything is unpacked on the
// calling thread.
constexpr std::uint64_t kParallelThreshold = 4ull << 20;

std::string libzip_error_text(zip_error_t* error) {
    const char* text = zip_error_strerror(error);
    return text != nullptr ? std::string(text) : std::string("unknown ZIP error");
}

// Used for error messages only. It also knows methods that cannot be unpacked, so that a refusal
// can name them.
std::string method_name(std::uint16_t method) {
    switch (method) {
        case kMethodStore: return "stored";
        case kMethodDeflate: return "Deflate";
        case kMethodBzip2: return "bzip2";
        case kMethodZstd: return "Zstandard";
        case 9: return "Deflate64";
        case 14: return "LZMA";
        case 95: return "XZ";
        case 98: return "PPMd";
        case 99: return "AES encryption";
        default: return fmt::format("method {}", method);
    }
}

// Output beyond the declared size is probed with this scratch buffer.
constexpr std::size_t kProbe = 64;

// The output buffer starts small and grows towards the declared size only as data arrives, so
// that a header declaring a huge size over a few bytes of data costs no big allocation.
void grow_if_full(std::vector<std::uint8_t>& out, std::size_t produced, std::size_t limit) {
    // Does nothing while there is room or once the limit is reached. With a limit of 5 MiB, a full
    // 1 MiB buffer grows to 2, 4 and then 5 MiB. The size never passes the limit, so a decoder
    // that has produced exactly `limit` bytes leaves `out` at its final size and no trimming is
    // needed.
    if (produced < out.size() || out.size() >= limit) return;
    out.resize(std::min(limit, std::max<std::size_t>(out.size() * 2, 1u << 20)));
}

std::string size_mismatch(const ZipEntryInfo& info) {
    return fmt::format("entry \"{}\" does not unpack to its declared size of {} bytes", info.name, info.size);
}

std::string damaged(const ZipEntryInfo& info, std::string_view what) {
    return fmt::format("entry \"{}\" has damaged {} data", info.name, what);
}

// Unpacks a raw Deflate stream piecemeal and succeeds only if it ends after exactly the declared
// number of bytes. `out` may arrive with any size up to that number; its contents are overwritten
// from the start. Each early return must release the zlib state first.
bool inflate_into(const ZipEntryInfo& info, std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out,
                  std::string& error) {
    const auto limit = static_cast<std::size_t>(info.size);
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) {
        error = "cannot start the Deflate decompressor";
        return false;
    }
    std::uint8_t probe[kProbe];
    zs.next_in = const_cast<Bytef*>(in.data());
    std::size_t in_left = in.size();
    std::size_t produced = 0;
    int rc = Z_OK;
    for (;;) {
        if (zs.avail_in == 0 && in_left > 0) {
            // zlib counts in 32-bit `uInt`, so larger input is announced in steps of 1 GiB.
            // `next_in` is set only once because zlib moves it forward itself and the input is
            // contiguous.
            const auto chunk = static_cast<uInt>(std::min<std::size_t>(in_left, 1u << 30));
            zs.avail_in = chunk;
            in_left -= chunk;
        }
        grow_if_full(out, produced, limit);
        // Once the declared size is reached, the stream may still hold its end marker, so decoding
        // must go on. Output then goes to the scratch buffer, where a single byte proves that the
        // entry is larger than declared. An entry declared as 0 bytes starts in this state.
        const bool into_probe = produced == limit;
        if (into_probe) {
            zs.next_out = probe;
            zs.avail_out = kProbe;
        } else {
            zs.next_out = out.data() + produced;
            zs.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - produced, 1u << 30));
        }
        const uInt before = zs.avail_out;
        rc = inflate(&zs, Z_NO_FLUSH);
        const uInt made = before - zs.avail_out;
        if (into_probe && made > 0) {
            inflateEnd(&zs);
            error = size_mismatch(info);
            return false;
        }
        produced += into_probe ? 0 : made;
        if (rc == Z_STREAM_END) break;
        // Z_BUF_ERROR is tolerated only if this call produced output; without any, another pass
        // would change nothing.
        if (rc != Z_OK && !(rc == Z_BUF_ERROR && made > 0)) {
            inflateEnd(&zs);
            error = damaged(info, "Deflate");
            return false;
        }
        if (zs.avail_in == 0 && in_left == 0 && made == 0) {
            inflateEnd(&zs);
            error = damaged(info, "Deflate");  // input ended inside the stream
            return false;
        }
    }
    inflateEnd(&zs);
    // The stream ended properly but gave fewer bytes than declared.
    if (produced != limit) {
        error = size_mismatch(info);
        return false;
    }
    return true;
}

// Works like inflate_into, with the same demand for an exact size, but on the bzip2 interface.
bool bunzip_into(const ZipEntryInfo& info, std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out,
                 std::string& error) {
    const auto limit = static_cast<std::size_t>(info.size);
    bz_stream bz{};
    if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) {
        error = "cannot start the bzip2 decompressor";
        return false;
    }
    char probe[kProbe];
    std::size_t in_pos = 0;
    std::size_t produced = 0;
    for (;;) {
        if (bz.avail_in == 0 && in_pos < in.size()) {
            const auto chunk = static_cast<unsigned>(std::min<std::size_t>(in.size() - in_pos, 1u << 30));
            bz.next_in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(in.data() + in_pos));
            bz.avail_in = chunk;
            in_pos += chunk;
        }
        grow_if_full(out, produced, limit);
        const bool into_probe = produced == limit;
        if (into_probe) {
            bz.next_out = probe;
            bz.avail_out = kProbe;
        } else {
            bz.next_out = reinterpret_cast<char*>(out.data() + produced);
            bz.avail_out = static_cast<unsigned>(std::min<std::size_t>(out.size() - produced, 1u << 30));
        }
        const unsigned before = bz.avail_out;
        const unsigned in_before = bz.avail_in;
        const int rc = BZ2_bzDecompress(&bz);
        // bzip2 returns BZ_OK even when it could do nothing for lack of input. Comparing both
        // counters shows that case, which would otherwise loop forever on a truncated entry.
        const bool progress = before != bz.avail_out || in_before != bz.avail_in;
        const unsigned made = before - bz.avail_out;
        if (into_probe && made > 0) {
            BZ2_bzDecompressEnd(&bz);
            error = size_mismatch(info);
            return false;
        }
        produced += into_probe ? 0 : made;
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
    if (produced != limit) {
        error = size_mismatch(info);
        return false;
    }
    return true;
}

// The Zstandard counterpart of the two decoders above. Failures inside the loop set `ok` and
// break, so the context is freed in one place.
bool unzstd_into(const ZipEntryInfo& info, std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out,
                 std::string& error) {
    const auto limit = static_cast<std::size_t>(info.size);
    ZSTD_DCtx* dctx = ZSTD_createDCtx();
    if (dctx == nullptr) {
        error = "cannot start the Zstandard decompressor";
        return false;
    }
    std::uint8_t probe[kProbe];
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    std::size_t produced = 0;
    // Holds the last result of ZSTD_decompressStream, where 0 means a frame is complete and fully
    // flushed. Starting at 1 makes the loop run even for empty input, which is then reported as
    // damaged.
    std::size_t last = 1;
    bool ok = true;
    // Input left after a completed frame keeps the loop going, so several frames in a row are
    // unpacked as one content.
    while (input.pos < input.size || last != 0) {
        grow_if_full(out, produced, limit);
        const bool into_probe = produced == limit;
        ZSTD_outBuffer output = into_probe ? ZSTD_outBuffer{probe, kProbe, 0}
                                           : ZSTD_outBuffer{out.data() + produced, out.size() - produced, 0};
        const std::size_t in_before = input.pos;
        last = ZSTD_decompressStream(dctx, &output, &input);
        if (ZSTD_isError(last)) {
            error = damaged(info, "Zstandard");
            ok = false;
            break;
        }
        if (into_probe && output.pos > 0) {
            error = size_mismatch(info);
            ok = false;
            break;
        }
        produced += into_probe ? 0 : output.pos;
        // Neither side moved, so a further call would not help. Inside a frame this means
        // truncated input; after a finished frame it simply ends the loop.
        if (output.pos == 0 && input.pos == in_before) {
            if (last != 0) {
                error = damaged(info, "Zstandard");  // input ended inside a frame
                ok = false;
            }
            break;
        }
    }
    ZSTD_freeDCtx(dctx);
    if (ok && produced != limit) {
        error = size_mismatch(info);
        ok = false;
    }
    return ok;
}

}  // namespace

// Accepts a backslash as well as the slash that ZIP prescribes, so both "data/" and "data\" count
// as directories. An empty name does not.
bool is_directory_name(const std::string& name) {
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// Owns the libzip handle. zip_discard closes it without trying to write anything back.
struct ZipArchive::Impl {
    zip_t* archive = nullptr;
    std::size_t archive_size = 0;
    ~Impl() {
        if (archive != nullptr) zip_discard(archive);
    }
};

// The move operations and the destructor are defined here, after Impl, because destroying an Impl
// needs its complete type.
ZipArchive::ZipArchive(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

// Opens the archive over the caller's bytes without copying them, so `bytes` must outlive the
// returned ZipArchive. On failure `error` is set and nothing is returned.
std::optional<ZipArchive> ZipArchive::open(std::span<const std::uint8_t> bytes, ZipReadError& error) {
    // libzip takes an empty buffer for an empty archive; an empty download is no package.
    if (bytes.empty()) {
        error = {ZipReadError::Stage::Archive, "Not a zip archive (no data)"};
        return std::nullopt;
    }
    zip_error_t ze;
    zip_error_init(&ze);
    // The 0 tells libzip not to free the buffer, which still belongs to the caller.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &ze);
    if (source == nullptr) {
        error = {ZipReadError::Stage::Archive, libzip_error_text(&ze)};
        zip_error_fini(&ze);
        return std::nullopt;
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &ze);
    if (archive == nullptr) {
        // libzip takes over the source only when opening succeeds, so after a failure it has to be
        // freed here. After success, freeing it as well would be a double free.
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
    impl->archive = archive;
    impl->archive_size = bytes.size();
    return ZipArchive(std::move(impl));
}

std::size_t ZipArchive::size() const {
    const zip_int64_t n = zip_get_num_entries(m_impl->archive, 0);
    // libzip reports a missing archive as -1, which must not turn into a huge unsigned count.
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Reads the directory data of one entry and refuses what cannot be unpacked: encrypted entries,
// other methods and impossible stored sizes. A returned entry has therefore passed the checks that
// raw_data and decompress_entry build on.
std::optional<ZipEntryInfo> ZipArchive::entry(std::size_t index, ZipReadError& error) const {
    zip_stat_t st;
    zip_stat_init(&st);
    // With this flag, names not marked as UTF-8 are read as CP437, as the ZIP format says, and
    // returned as UTF-8.
    if (zip_stat_index(m_impl->archive, index, ZIP_FL_ENC_STRICT, &st) != 0) {
        error = {ZipReadError::Stage::Entry, libzip_error_text(zip_get_error(m_impl->archive))};
        return std::nullopt;
    }
    ZipEntryInfo info;
    // libzip marks in `valid` which fields it filled in; the others are replaced by an empty name
    // or 0.
    info.name = (st.valid & ZIP_STAT_NAME) && st.name != nullptr ? std::string(st.name) : std::string();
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
        case kMethodZstd: break;
        default:
            error = {ZipReadError::Stage::Entry, fmt::format("entry \"{}\" uses the {} compression, which is not supported",
                                                             info.name, method_name(info.method))};
            return std::nullopt;
    }
    // raw_data allocates `compressed_size` bytes up front, so this check keeps that allocation no
    // larger than the archive itself.
    if (info.compressed_size > m_impl->archive_size) {
        error = {ZipReadError::Stage::Entry,
                 fmt::format("entry \"{}\" claims more stored data than the archive holds", info.name)};
        return std::nullopt;
    }
    return info;
}

// Returns the bytes of an entry as stored, still compressed. `info` must come from entry() with
// the same index, since its size sets how much is read.
std::optional<std::vector<std::uint8_t>> ZipArchive::raw_data(const ZipEntryInfo& info, std::size_t index,
                                                              ZipReadError& error) const {
    // ZIP_FL_COMPRESSED makes libzip skip decompression and with it the checksum test, which
    // decompress_entry does instead.
    zip_file_t* file = zip_fopen_index(m_impl->archive, index, ZIP_FL_COMPRESSED);
    if (file == nullptr) {
        error = {ZipReadError::Stage::Entry, libzip_error_text(zip_get_error(m_impl->archive))};
        return std::nullopt;
    }
    std::vector<std::uint8_t> data(info.compressed_size);
    std::size_t got = 0;
    // One read may return fewer bytes than asked for, so reading goes on until the buffer is full,
    // the data ends or an error occurs.
    while (got < data.size()) {
        const zip_int64_t n = zip_fread(file, data.data() + got, data.size() - got);
        if (n < 0) {
            error = {ZipReadError::Stage::ReadEntry,
                     fmt::format("entry \"{}\": {}", info.name, libzip_error_text(zip_file_get_error(file)))};
            zip_fclose(file);
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    zip_fclose(file);
    if (got != data.size()) {
        error = {ZipReadError::Stage::ReadEntry, fmt::format("entry \"{}\" is cut short", info.name)};
        return std::nullopt;
    }
    return data;
}

// Unpacks the stored bytes of one entry and checks the result against the declared size and
// checksum. It uses no archive handle and no shared buffers, which lets read_all_entries call it
// from several threads. When it returns nothing, `error` says why.
std::optional<std::vector<std::uint8_t>> decompress_entry(const ZipEntryInfo& info,
                                                          std::span<const std::uint8_t> stored, std::string& error,
                                                          bool use_fast) {
    // Keeps the size within std::size_t and ensures that doubling the buffer in grow_if_full
    // cannot overflow.
    if (info.size > std::numeric_limits<std::size_t>::max() / 2) {
        error = size_mismatch(info);
        return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    try {
        // For compressed methods the first buffer is eight times the stored size, but at least 1
        // MiB and at most the declared size. With 500000 stored bytes and 10000000 declared, it
        // starts at 4000000.
        const std::size_t first = info.method == kMethodStore
                                      ? static_cast<std::size_t>(info.size)
                                      : std::min<std::size_t>(static_cast<std::size_t>(info.size),
                                                              std::max<std::size_t>(1u << 20, stored.size() * 8));
        out.resize(first);
    } catch (const std::exception&) {
        error = fmt::format("entry \"{}\" is too large to unpack in memory", info.name);
        return std::nullopt;
    }
    bool ok = false;
    switch (info.method) {
        case kMethodStore:
            ok = stored.size() == out.size();
            if (ok) {
                std::copy(stored.begin(), stored.end(), out.begin());
            } else {
                error = size_mismatch(info);
            }
            break;
        case kMethodDeflate: {
            // Deflate cannot expand more than about 1032:1, so a larger declared size is damage
            // that the streaming path below reports precisely.
            const FastDeflate* fast = use_fast ? FastDeflate::get() : nullptr;
            // The division allows a little more than Deflate can reach. For a declared 1100000
            // bytes at least 1000 stored bytes are needed before the full buffer is allocated for
            // the fast decoder.
            if (fast != nullptr && info.size / 1100 <= stored.size()) {
                out.resize(static_cast<std::size_t>(info.size));
                ok = fast->decompress_exact(stored, out);
                if (ok) break;
                // The fast decoder gives no reason for a failure, so the entry is decoded again by
                // the streaming path, which has the final say. It begins with a small buffer again
                // and grows it as usual.
                out.assign(std::min<std::size_t>(out.size(), 1u << 20), 0);
            }
            ok = inflate_into(info, stored, out, error);
            break;
        }
        case kMethodBzip2: ok = bunzip_into(info, stored, out, error); break;
        case kMethodZstd: ok = unzstd_into(info, stored, out, error); break;
        default: error = fmt::format("entry \"{}\" uses the {} compression, which is not supported", info.name,
                                     method_name(info.method));
    }
    if (!ok) return std::nullopt;
    uLong crc = crc32(0L, Z_NULL, 0);
    if (const FastDeflate* fast = use_fast ? FastDeflate::get() : nullptr) {
        crc = fast->crc32(out);
    } else {
        // zlib takes the length as a 32-bit `uInt`, so the checksum is carried through steps of at
        // most 1 GiB. An empty entry skips the loop and keeps the start value 0.
        std::size_t pos = 0;
        while (pos < out.size()) {
            const auto chunk = static_cast<uInt>(std::min<std::size_t>(out.size() - pos, 1u << 30));
            crc = crc32(crc, out.data() + pos, chunk);
            pos += chunk;
        }
    }
    if (static_cast<std::uint32_t>(crc) != info.crc) {
        error = fmt::format("CRC error in entry \"{}\": the data does not match its checksum", info.name);
        return std::nullopt;
    }
    return out;
}

// Returns the reason for a refusal, or an empty text. `total` carries the declared sizes from one
// call to the next, so the caller starts it at 0 and passes the same variable for the whole
// archive.
std::string check_entry_limits(const ZipEntryInfo& info, std::uint64_t& total, const ZipLimits& limits) {
    // The first test ensures that the subtraction in the second cannot wrap around, and adding the
    // sizes could overflow. With a limit of 1000, a total of 700 and a size of 400, 700 > 600
    // refuses the entry.
    if (info.size > limits.max_total_uncompressed || total > limits.max_total_uncompressed - info.size) {
        return fmt::format("the archive would unpack to more than {} MB; refused as a possible ZIP bomb",
                           limits.max_total_uncompressed / 1000000);
    }
    total += info.size;
    // Small entries are exempt, as short repetitive content can reach a high ratio. The division
    // rounds down: with a maximum ratio of 100 and 100 stored bytes, 10099 bytes pass and 10100
    // are refused. Counting an empty stored size as 1 avoids dividing by zero.
    if (info.size > limits.ratio_min_size &&
        info.size / std::max<std::uint64_t>(info.compressed_size, 1) > limits.max_ratio) {
        return fmt::format("entry \"{}\" would expand from {} to {} bytes; refused as a possible ZIP bomb", info.name,
                           info.compressed_size, info.size);
    }
    return {};
}

ZipReadOutcome read_all_entries(std::span<const std::uint8_t> bytes, const ZipLimits& limits, unsigned max_threads,
                                bool use_fast) {
    ZipReadOutcome outcome;
    ZipReadError error;
    auto archive = ZipArchive::open(bytes, error);
    if (!archive) {
        outcome.error = error;
        return outcome;
    }

    // Carries one entry from collecting to the final result. Once work starts, only the thread
    // that claimed the element touches it.
    struct Pending {
        ZipEntryInfo info;
        std::vector<std::uint8_t> stored;
        std::vector<std::uint8_t> content;
        std::string error;
    };
    std::vector<Pending> pending;
    std::optional<ZipReadError> stop;  // first failure found while collecting
    std::uint64_t total = 0;
    const std::size_t count = archive->size();
    pending.reserve(count);
    // All libzip calls are made in this loop on the calling thread, because one archive handle
    // must not be used by several threads at once. A failure ends the collecting, but the entries
    // before it are still unpacked.
    for (std::size_t i = 0; i < count && !stop; ++i) {
        auto info = archive->entry(i, error);
        if (!info) {
            stop = error;
            break;
        }
        // Checked before the stored bytes are read, so a refused entry costs no memory. Declared
        // sizes are enough here because the decoders refuse any output beyond them.
        if (auto limit = check_entry_limits(*info, total, limits); !limit.empty()) {
            stop = ZipReadError{ZipReadError::Stage::ReadEntry, std::move(limit)};
            break;
        }
        auto stored = archive->raw_data(*info, i, error);
        if (!stored) {
            stop = error;
            break;
        }
        pending.push_back(Pending{std::move(*info), std::move(*stored), {}, {}});
    }

    std::atomic<std::size_t> next{0};
    auto work = [&]() {
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= pending.size()) return;
            Pending& p = pending[i];
            // Catches what unpacking may throw, such as a failed allocation, since an exception
            // leaving a thread would terminate the program.
            try {
                auto content = decompress_entry(p.info, p.stored, p.error, use_fast);
                if (content) p.content = std::move(*content);
            } catch (const std::exception& e) {
                p.error = fmt::format("entry \"{}\": {}", p.info.name, e.what());
            }
            // Frees the compressed bytes as soon as they are used up, which lowers the peak memory
            // for large archives.
            std::vector<std::uint8_t>().swap(p.stored);
        }
    };
    unsigned threads = 1;
    // An entry is never split between threads, so a single one is always unpacked on the calling
    // thread.
    if (total >= kParallelThreshold && max_threads > 1 && pending.size() > 1) {
        threads = std::min<unsigned>({max_threads, platform::usable_cpu_count(),
                                      static_cast<unsigned>(pending.size())});
    }
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            pool.emplace_back(work);
        } catch (const std::exception&) {
            // If no further thread can be started, those already running and the calling thread
            // share the work.
            break;
        }
    }
    work();
    // The threads refer to `pending` and `next`, so the results may be read only after all of them
    // have ended.
    for (auto& th : pool) th.join();

    for (auto& p : pending) {
        // These entries all come before the one that stopped the collecting, so their errors are
        // reported ahead of `stop`. If entry 2 has a wrong checksum and entry 5 is encrypted, the
        // checksum error is returned.
        if (!p.error.empty()) {
            outcome.error = ZipReadError{ZipReadError::Stage::ReadEntry, std::move(p.error)};
            outcome.entries.clear();
            return outcome;
        }
        outcome.entries.push_back(ZipEntryContent{std::move(p.info.name), std::move(p.content)});
    }
    if (stop) {
        outcome.error = stop;
        outcome.entries.clear();
    }
    return outcome;
}

}  // namespace tolvane::zip
