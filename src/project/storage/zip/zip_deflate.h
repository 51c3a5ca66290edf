#pragma once
// Fast Deflate: libdeflate compresses and decompresses whole buffers two to three times faster
// than zlib. Callers keep a zlib path for streams and for tests that switch libdeflate off.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tolvane::zip {

class FastDeflate {
public:
    // The fast path, or nullptr when TOLVANE_NO_LIBDEFLATE is set. Safe to call from any thread.
    static const FastDeflate* get();

    // Raw Deflate of the whole input at `level`; none when the compressor cannot be made.
    std::optional<std::vector<std::uint8_t>> compress(std::span<const std::uint8_t> in, int level) const;
    // Inflates a raw Deflate stream that must produce exactly `out.size()` bytes; false for damaged
    // data or any other size.
    bool decompress_exact(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) const;
    // `running`: the CRC of the bytes before `data`, for a value taken in pieces.
    std::uint32_t crc32(std::span<const std::uint8_t> data, std::uint32_t running = 0) const;

    struct Api;
    explicit FastDeflate(const Api* api) : m_api(api) {}

private:
    const Api* m_api;
};

}  // namespace tolvane::zip
