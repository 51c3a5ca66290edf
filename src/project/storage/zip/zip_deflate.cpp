#include "project/storage/zip/zip_deflate.h"

#include <libdeflate.h>

#include <cstdlib>

namespace tolvane::zip {

struct FastDeflate::Api {};

const FastDeflate* FastDeflate::get() {
    // Tests set TOLVANE_NO_LIBDEFLATE to exercise the zlib path; read once, never changed.
    static const bool disabled = std::getenv("TOLVANE_NO_LIBDEFLATE") != nullptr;
    static const Api api;
    static const FastDeflate instance(&api);
    return disabled ? nullptr : &instance;
}

std::optional<std::vector<std::uint8_t>> FastDeflate::compress(std::span<const std::uint8_t> in, int level) const {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    if (c == nullptr) return std::nullopt;
    std::vector<std::uint8_t> out(libdeflate_deflate_compress_bound(c, in.size()));
    const std::size_t n = libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size());
    libdeflate_free_compressor(c);
    if (n == 0) return std::nullopt;  // cannot happen with the bound, but never trust a zero
    out.resize(n);
    return out;
}

bool FastDeflate::decompress_exact(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) const {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    if (d == nullptr) return false;
    std::size_t used_in = 0;
    std::size_t produced = 0;
    // Success only: bad data, short output and insufficient space all refuse the entry.
    const libdeflate_result rc =
        libdeflate_deflate_decompress_ex(d, in.data(), in.size(), out.data(), out.size(), &used_in, &produced);
    libdeflate_free_decompressor(d);
    return rc == LIBDEFLATE_SUCCESS && produced == out.size();
}

std::uint32_t FastDeflate::crc32(std::span<const std::uint8_t> data, std::uint32_t running) const {
    return libdeflate_crc32(running, data.data(), data.size());
}

}  // namespace tolvane::zip
