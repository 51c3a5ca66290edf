#pragma once
// Little-endian field writers for ZIP records, for any byte list with push_back (std::string,
// std::vector<std::uint8_t>).
#include <cstdint>

#include "project/storage/zip/zip_writer.h"

namespace tolvane::zip {

template <class Bytes>
void put16(Bytes& out, std::uint32_t v) {
    using Byte = typename Bytes::value_type;
    out.push_back(static_cast<Byte>(v & 0xFF));
    out.push_back(static_cast<Byte>((v >> 8) & 0xFF));
}

template <class Bytes>
void put32(Bytes& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

template <class Bytes>
void put64(Bytes& out, std::uint64_t v) {
    put32(out, static_cast<std::uint32_t>(v & 0xFFFFFFFFu));
    put32(out, static_cast<std::uint32_t>(v >> 32));
}

// The run of fields a local header and a central record share, from "version needed" to the
// extra field's length. Sizes that do not fit are given as 0xFFFFFFFF, their ZIP64 values in
// the extra field.
struct HeaderFields {
    std::uint16_t version_needed = 20;
    std::uint16_t flags = 0;
    std::uint16_t method = 8;
    DosDateTime stamp;
    std::uint32_t crc = 0;
    std::uint32_t compressed_size = 0;
    std::uint32_t size = 0;
    std::uint16_t name_length = 0;
    std::uint16_t extra_length = 0;
};

template <class Bytes>
void put_header_fields(Bytes& out, const HeaderFields& f) {
    put16(out, f.version_needed);
    put16(out, f.flags);
    put16(out, f.method);
    put16(out, f.stamp.time);
    put16(out, f.stamp.date);
    put32(out, f.crc);
    put32(out, f.compressed_size);
    put32(out, f.size);
    put16(out, f.name_length);
    put16(out, f.extra_length);
}

}  // namespace tolvane::zip
