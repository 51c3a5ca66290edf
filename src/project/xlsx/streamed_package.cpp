/*
 * Builds the final package by copying the ZIP entries of one written by the library and splicing
 * already deflated cells into the worksheet parts that were left without them. Such a part becomes
 * a head, the cells from the scratch file and a tail, three byte runs that read as one Deflate
 * stream. Sizes and CRC are known before the local header goes out, so the output is written
 * strictly forward. Offsets are counted as bytes pass and end up in the central directory. Each
 * stream must be finished beforehand, as finish() sets the totals used here.
 */
#include "project/xlsx/streamed_package.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "platform/files/file_read.h"
#include "project/storage/zip/zip_fields.h"
#include "project/storage/zip/zip_reader.h"
#include "project/storage/zip/zip_writer.h"
#include "project/xlsx/xlsx_reader.h"

namespace tolvane::xlsx {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCopyPiece = 64u << 10;
constexpr std::uint64_t kMax32 = 0xFFFFFFFFull;

// Stream operations may fail without setting errno. The fallback keeps the result nonzero, which
// ScratchFile relies on to know that it has failed. Callers clear errno first so that an old value
// is not reported.
int last_error() { return errno != 0 ? errno : EIO; }

using zip::put16;
using zip::put32;
using zip::put64;

// What the central directory needs to know about an entry once its data has been written. `offset`
// is where its local header starts, and method 8 is Deflate.
struct Entry {
    std::string name;
    std::uint16_t method = 8;
    std::uint32_t crc = 0;
    std::uint64_t deflated = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
};

bool is_ascii(std::string_view s) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass
    // as ASCII.
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The fields both records of an entry share. A size is written as 0xFFFFFFFF where `big_size` /
// `big_deflated`, its value going in the ZIP64 extra field; only that field makes the extra part,
// and it asks for version 4.5.
zip::HeaderFields header_fields(const Entry& e, zip::DosDateTime stamp, bool big_size, bool big_deflated,
                                std::uint16_t extra_length) {
    const auto fit = [](bool big, std::uint64_t v) {
        return big ? static_cast<std::uint32_t>(kMax32) : static_cast<std::uint32_t>(v);
    };
    // Flag 0x0800 declares the name to be UTF-8; it is set only for names that plain ASCII cannot
    // hold.
    return {.version_needed = static_cast<std::uint16_t>(extra_length != 0 ? 45 : 20),
            .flags = static_cast<std::uint16_t>(is_ascii(e.name) ? 0 : 0x0800),
            .method = e.method,
            .stamp = stamp,
            .crc = e.crc,
            .compressed_size = fit(big_deflated, e.deflated),
            .size = fit(big_size, e.size),
            .name_length = static_cast<std::uint16_t>(e.name.size()),
            .extra_length = extra_length};
}

// The local header; ZIP64 sizes when either passes 32 bits.
std::string local_header(const Entry& e, zip::DosDateTime stamp) {
    // The test is >= because 0xFFFFFFFF itself is the marker for "see the extra field". A local
    // ZIP64 field must hold both sizes, so one large size moves both: 5 GiB deflated to 1 GiB
    // writes two markers. The 20 bytes are a 4-byte field header and two 8-byte sizes, the
    // original size first.
    const bool big = e.size >= kMax32 || e.deflated >= kMax32;
    std::string out;
    put32(out, 0x04034b50);
    zip::put_header_fields(out, header_fields(e, stamp, big, big, big ? 20 : 0));
    out += e.name;
    if (big) {
        put16(out, 0x0001);
        put16(out, 16);
        put64(out, e.size);
        put64(out, e.deflated);
    }
    return out;
}

// Unlike the local header, the ZIP64 field here holds only the values that do not fit, in the
// fixed order size, deflated size, offset. An entry of 6 GiB deflated to 500 MiB at offset 5 GiB
// gets two values, 16 bytes, and an extra length of 20. Readers tell which values are present from
// the markers in the 32-bit fields, so the two must agree.
void central_record(std::string& out, const Entry& e, zip::DosDateTime stamp) {
    const bool big_size = e.size >= kMax32;
    const bool big_deflated = e.deflated >= kMax32;
    const bool big_offset = e.offset >= kMax32;
    std::string extra;
    if (big_size) put64(extra, e.size);
    if (big_deflated) put64(extra, e.deflated);
    if (big_offset) put64(extra, e.offset);
    const bool big = !extra.empty();
    put32(out, 0x02014b50);
    // The high byte 3 names Unix as the host system, which makes the upper half of the external
    // attributes below a Unix mode: a regular file with permissions 644.
    put16(out, (3u << 8) | (big ? 45u : 20u));
    zip::put_header_fields(
        out, header_fields(e, stamp, big_size, big_deflated, static_cast<std::uint16_t>(big ? extra.size() + 4 : 0)));
    put16(out, 0);  // comment
    put16(out, 0);  // disk
    put16(out, 0);  // internal attributes
    put32(out, 0100644u << 16);
    put32(out, big_offset ? static_cast<std::uint32_t>(kMax32) : static_cast<std::uint32_t>(e.offset));
    out += e.name;
    if (big) {
        put16(out, 0x0001);
        put16(out, static_cast<std::uint32_t>(extra.size()));
        out += extra;
    }
}

void end_records(std::string& out, std::uint64_t entries, std::uint64_t cd_offset, std::uint64_t cd_size) {
    if (entries >= 0xFFFF || cd_offset >= kMax32 || cd_size >= kMax32) {
        // The ZIP64 end record directly follows the directory, so its position is the directory's
        // end. The locator written after it carries this position.
        const std::uint64_t record = cd_offset + cd_size;
        put32(out, 0x06064b50);
        // The record's size leaves out its own first 12 bytes, the signature and this field: 56 -
        // 12 = 44.
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, entries);
        put64(out, entries);
        put64(out, cd_size);
        put64(out, cd_offset);
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, record);
        put32(out, 1);
        // Once the ZIP64 records exist, all three values in the classic record become markers,
        // even those that would have fitted.
        entries = 0xFFFF;
        cd_offset = cd_size = kMax32;
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(std::min<std::uint64_t>(entries, 0xFFFF)));
    put16(out, static_cast<std::uint32_t>(std::min<std::uint64_t>(entries, 0xFFFF)));
    put32(out, static_cast<std::uint32_t>(std::min(cd_size, kMax32)));
    put32(out, static_cast<std::uint32_t>(std::min(cd_offset, kMax32)));
    put16(out, 0);
}

// The used range of the sheet: the cells written, and the columns the library counts in it
// (those given a format), as the library's own dimension would be.
std::optional<std::string> dimension_of(std::string_view library_ref, const SheetStream& stream) {
    // Only the columns are widened by the library's reference; the rows come from the cells alone.
    // A reference of "A1:D1" with cells in B1:C10 gives "A1:D10". The stream must hold at least
    // one cell, since the span of an empty one has first above last.
    SheetStream::Span span = stream.span();
    for (std::string_view ref = library_ref; !ref.empty();) {
        const std::size_t colon = ref.find(':');
        const auto cell = parse_cell_reference(ref.substr(0, colon));
        if (!cell) return std::nullopt;
        span.first_col = std::min(span.first_col, cell->second);
        span.last_col = std::max(span.last_col, cell->second);
        ref = colon == std::string_view::npos ? std::string_view() : ref.substr(colon + 1);
    }
    std::string out = cell_name(span.first_row, span.first_col);
    // A single cell is written as "B2", not as "B2:B2".
    if (span.first_row != span.last_row || span.first_col != span.last_col)
        out += ":" + cell_name(span.last_row, span.last_col);
    return out;
}

// The worksheet without cells cut where the cells go: the part before them (its dimension
// set) and the part after them (with the links).
std::optional<std::pair<std::string, std::string>> split_empty_sheet(std::string_view xml, const SheetStream& stream) {
    constexpr std::string_view kDimension = "<dimension ref=\"";
    constexpr std::string_view kNoCells = "<sheetData/>";
    const std::size_t dimension = xml.find(kDimension);
    const std::size_t cells = xml.find(kNoCells);
    // The texts are matched exactly, so a sheet that already has cells, or whose dimension does
    // not come first, is refused rather than cut in the wrong place.
    if (dimension == std::string_view::npos || cells == std::string_view::npos || dimension > cells)
        return std::nullopt;
    const std::size_t ref_begin = dimension + kDimension.size();
    const std::size_t ref_end = xml.find('"', ref_begin);
    if (ref_end == std::string_view::npos || ref_end > cells) return std::nullopt;
    const auto ref = dimension_of(xml.substr(ref_begin, ref_end - ref_begin), stream);
    if (!ref) return std::nullopt;
    std::string before(xml.substr(0, ref_begin));
    before += *ref;
    before += xml.substr(ref_end, cells - ref_end);
    // The self-closed element is opened here and closed at the start of the second part, so the
    // streamed rows land inside it.
    before += "<sheetData>";
    std::string_view rest = xml.substr(cells + kNoCells.size());
    std::string after = "</sheetData>";
    const std::string links = stream.hyperlinks_xml();
    if (!links.empty()) {
        // The elements a worksheet may hold after its links, in the order the format fixes.
        std::size_t at = rest.rfind("</worksheet>");
        for (const std::string_view later :
             {"<printOptions", "<pageMargins", "<pageSetup", "<headerFooter", "<rowBreaks", "<colBreaks", "<drawing",
              "<legacyDrawing", "<picture", "<tableParts", "<extLst"}) {
            // An absent element gives npos, the largest value, so the minimum is the earliest
            // element present. With both <pageMargins and <drawing in the rest, the links go
            // before <pageMargins; with none of them, before </worksheet>.
            at = std::min(at, rest.find(later));
        }
        if (at == std::string_view::npos) return std::nullopt;
        after += rest.substr(0, at);
        after += links;
        after += rest.substr(at);
    } else {
        after += rest;
    }
    return std::pair{std::move(before), std::move(after)};
}

std::uint32_t crc_of(std::string_view text) {
    return static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

}  // namespace

ScratchFile::ScratchFile(fs::path path) : m_path(std::move(path)) {
    // Pieces are large: each goes to the system at once, and a failure is seen at its write.
    m_file.rdbuf()->pubsetbuf(nullptr, 0);
    errno = 0;
    // Opened for both directions, since the pieces are written first and read back later; trunc
    // drops whatever the path held before.
    m_file.open(m_path, std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
    if (!m_file.is_open()) m_error = last_error();
}

ScratchFile::~ScratchFile() {
    // Closed first, because some systems refuse to remove an open file. A failed removal is
    // ignored, as a destructor has no way to report it.
    if (m_file.is_open()) m_file.close();
    std::error_code ignored;
    fs::remove(m_path, ignored);
}

bool ScratchFile::append(std::string_view bytes) {
    // The first error sticks: later appends and copies fail at once and error() keeps the original
    // cause.
    if (m_error != 0) return false;
    errno = 0;
    // Reading and writing share one file position, so it is set again before each write in case
    // copy() has moved it. m_size grows only after a full write, so it does not count a piece that
    // failed.
    m_file.seekp(static_cast<std::streamoff>(m_size));
    m_file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!m_file) {
        m_error = last_error();
        return false;
    }
    m_size += bytes.size();
    return true;
}

// Passes the range on in pieces of at most 64 KiB, so memory stays small whatever the sheet's
// size. When `to` refuses a piece, error() stays 0; the caller uses that to tell a failed output
// from a failed scratch file. A range reaching past the end of the file is a read error.
bool ScratchFile::copy(std::uint64_t offset, std::uint64_t size, const std::function<bool(std::string_view)>& to) {
    if (m_error != 0) return false;
    std::string piece;
    errno = 0;
    m_file.seekg(static_cast<std::streamoff>(offset));
    while (size > 0) {
        piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, kCopyPiece)));
        m_file.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        if (!m_file) {
            m_error = last_error();
            return false;
        }
        if (!to(piece)) return false;
        size -= piece.size();
    }
    return true;
}

std::optional<PackageWriteError> write_streamed_package(const fs::path& library, const std::vector<StreamedPart>& parts,
                                                        ScratchFile& body,
                                                        const std::function<bool(std::string_view)>& write,
                                                        const std::function<int()>& write_error) {
    std::vector<std::uint8_t> bytes;
    if (auto failed = platform::read_regular_file(library, bytes)) {
        return PackageWriteError{failed->error_code, failed->error_code == 0 ? failed->reason() : std::string()};
    }
    zip::ZipReadError zip_error;
    auto archive = zip::ZipArchive::open(bytes, zip_error);
    if (!archive) return PackageWriteError{0, zip_error.description};

    const zip::DosDateTime stamp = zip::dos_time_from_utc(std::chrono::system_clock::now());
    std::uint64_t offset = 0;
    std::vector<Entry> written;
    // All output goes through here, so `offset` is the position of the next byte in the package.
    auto put = [&](std::string_view piece) {
        offset += piece.size();
        return write(piece);
    };
    auto write_failed = [&]() { return PackageWriteError{write_error(), {}}; };

    for (std::size_t i = 0; i < archive->size(); ++i) {
        auto info = archive->entry(i, zip_error);
        if (!info) return PackageWriteError{0, zip_error.description};
        // The raw, still compressed bytes are taken, so an unchanged entry is copied without
        // inflating it and keeps its method and CRC.
        const auto stored = archive->raw_data(*info);
        Entry entry{info->name, info->method, info->crc, info->compressed_size, info->size, offset};
        const auto part =
            std::find_if(parts.begin(), parts.end(), [&](const StreamedPart& p) { return p.name == info->name; });
        // A sheet whose stream has no cells is copied as the library wrote it, which also keeps an
        // empty span away from dimension_of.
        if (part == parts.end() || part->stream->empty()) {
            if (!put(local_header(entry, stamp)) ||
                !put(std::string_view(reinterpret_cast<const char*>(stored.data()), stored.size())))
                return write_failed();
            written.push_back(std::move(entry));
            continue;
        }
        std::string error;
        const auto content = zip::decompress_entry(*info, stored, error);
        if (!content) return PackageWriteError{0, error};
        const std::string_view xml(reinterpret_cast<const char*>(content->data()), content->size());
        const auto halves = split_empty_sheet(xml, *part->stream);
        if (!halves) return PackageWriteError{0, fmt::format("the part \"{}\" has no place for its cells", info->name)};
        std::string head, tail;
        // The head ends with a sync flush on a byte boundary and without a final block, so the
        // cells can follow it directly. Only the tail carries the final block that ends the joined
        // stream.
        deflate_text(halves->first, false, head);
        deflate_text(halves->second, true, tail);
        const SheetStream& s = *part->stream;
        entry.method = 8;
        entry.size = halves->first.size() + s.raw_size() + halves->second.size();
        entry.deflated = head.size() + s.deflated_size() + tail.size();
        // The CRC covers the uncompressed text of all three runs and is joined from their separate
        // checksums and lengths, without inflating the cells again. A head of 900 bytes, cells of
        // 1,000,000 and a tail of 300 give a size of 1,001,200, combined first with length
        // 1,000,000 and then with 300.
        std::uint32_t crc = crc_of(halves->first);
        crc = static_cast<std::uint32_t>(crc32_combine(crc, s.crc(), static_cast<z_off_t>(s.raw_size())));
        entry.crc = static_cast<std::uint32_t>(
            crc32_combine(crc, crc_of(halves->second), static_cast<z_off_t>(halves->second.size())));
        if (!put(local_header(entry, stamp)) || !put(head)) return write_failed();
        if (!body.copy(part->body_offset, s.deflated_size(), put)) {
            return body.error() != 0 ? PackageWriteError{body.error(), {}} : write_failed();
        }
        if (!put(tail)) return write_failed();
        written.push_back(std::move(entry));
    }

    std::string directory;
    for (const Entry& e : written) central_record(directory, e, stamp);
    const std::uint64_t cd_offset = offset;
    // Taken before end_records appends to the same string, as the size must count the central
    // records alone.
    const std::uint64_t cd_size = directory.size();
    end_records(directory, written.size(), cd_offset, cd_size);
    if (!put(directory)) return write_failed();
    return std::nullopt;
}

}  // namespace tolvane::xlsx
