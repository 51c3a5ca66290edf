/*
 * Binds libdeflate at run time and wraps it for whole-buffer Deflate and CRC-32 work. The first
 * call of get() loads the library and resolves its functions into one table, which later calls
 * share; a null result means the library cannot be used. Each compression or decompression makes
 * its own codec object and frees it before returning, so calls share nothing but that table.
 */
#include "project/zip_deflate.h"

#include <dlfcn.h>

#include <cstdlib>

namespace tolvane::zip {

// The few entry points used, with libdeflate's stable C signatures (libdeflate.h, 1.x).
struct FastDeflate::Api {
    void* (*alloc_compressor)(int level) = nullptr;
    std::size_t (*compress)(void* c, const void* in, std::size_t in_n, void* out, std::size_t out_n) = nullptr;
    std::size_t (*compress_bound)(void* c, std::size_t in_n) = nullptr;
    void (*free_compressor)(void* c) = nullptr;
    void* (*alloc_decompressor)() = nullptr;
    int (*decompress_ex)(void* d, const void* in, std::size_t in_n, void* out, std::size_t out_n,
                         std::size_t* actual_in, std::size_t* actual_out) = nullptr;
    void (*free_decompressor)(void* d) = nullptr;
    std::uint32_t (*crc32)(std::uint32_t crc, const void* data, std::size_t n) = nullptr;
};

namespace {

template <class F>
bool bind(void* lib, const char* name, F& out) {
    // F comes from the table member passed in, so the cast trusts the signature declared in Api. A
    // mismatch with the library would compile and go wrong only when called.
    out = reinterpret_cast<F>(dlsym(lib, name));
    return out != nullptr;
}

std::optional<FastDeflate::Api> load_api() {
    // The variable's presence alone counts: an empty value or "0" also turns the library off.
    if (std::getenv("TOLVANE_NO_LIBDEFLATE") != nullptr) return std::nullopt;
    void* lib = dlopen("libdeflate.so.0", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return std::nullopt;
    FastDeflate::Api api;
    // One missing function refuses the whole library, so the methods can call through the table
    // without testing single pointers.
    const bool ok = bind(lib, "libdeflate_alloc_compressor", api.alloc_compressor) &&
                    bind(lib, "libdeflate_deflate_compress", api.compress) &&
                    bind(lib, "libdeflate_deflate_compress_bound", api.compress_bound) &&
                    bind(lib, "libdeflate_free_compressor", api.free_compressor) &&
                    bind(lib, "libdeflate_alloc_decompressor", api.alloc_decompressor) &&
                    bind(lib, "libdeflate_deflate_decompress_ex", api.decompress_ex) &&
                    bind(lib, "libdeflate_free_decompressor", api.free_decompressor) &&
                    bind(lib, "libdeflate_crc32", api.crc32);
    if (!ok) {
        dlclose(lib);
        return std::nullopt;
    }
    return api;  // the library stays loaded for the life of the process
}

}  // namespace

const FastDeflate* FastDeflate::get() {
    // Initialised once, thread-safe, never changed afterwards.
    static const std::optional<Api> api = load_api();
    // Holds a pointer into `api`, so it must come after it, and `api` must be static too.
    static const FastDeflate instance(api ? &*api : nullptr);
    return api ? &instance : nullptr;
}

std::optional<std::vector<std::uint8_t>> FastDeflate::compress(std::span<const std::uint8_t> in, int level) const {
    void* c = m_api->alloc_compressor(level);
    if (c == nullptr) return std::nullopt;
    // Sized for the worst case, then cut to the bytes written.
    std::vector<std::uint8_t> out(m_api->compress_bound(c, in.size()));
    const std::size_t n = m_api->compress(c, in.data(), in.size(), out.data(), out.size());
    m_api->free_compressor(c);
    if (n == 0) return std::nullopt;  // cannot happen with the bound, but never trust a zero
    out.resize(n);
    return out;
}

bool FastDeflate::decompress_exact(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) const {
    void* d = m_api->alloc_decompressor();
    if (d == nullptr) return false;
    std::size_t used_in = 0;
    std::size_t produced = 0;
    // 0: success; other codes: bad data, short output, insufficient space.
    const int rc = m_api->decompress_ex(d, in.data(), in.size(), out.data(), out.size(), &used_in, &produced);
    m_api->free_decompressor(d);
    // Because the produced count is asked for, libdeflate reports success for a stream that ends
    // early. 90 bytes unpacked into a span of 100 give rc 0, and the size test turns that into
    // false.
    return rc == 0 && produced == out.size();
}

std::uint32_t FastDeflate::crc32(std::span<const std::uint8_t> data) const {
    // 0 is the starting value of a new checksum, so an empty span gives 0.
    return m_api->crc32(0, data.data(), data.size());
}

}  // namespace tolvane::zip
