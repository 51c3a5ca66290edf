/*
 * Turns icon bytes into RGBA pixels, or paints a picture when they cannot be decoded. decode_icon
 * looks at the leading bytes and passes PNG and BMP data straight to stb_image, while an ICO
 * container is walked entry by entry and the entry with the most pixels is kept. Bitmap entries
 * are first rebuilt as a BMP file in memory, because stb_image needs the file header they lack. A
 * failed decode travels up as an empty optional until load_window_icon_from replaces it with the
 * generated picture, so its callers get an image either way.
 */
#include "ui/icon.h"

#include "logger/logger.h"
#include "ui/embedded.h"

#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tolvane::ui {
namespace {

constexpr const char* kTarget = "tolvane_setup::ui::icon";

std::uint32_t read_le16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
std::uint32_t read_le32(const std::uint8_t* p) {
    // The top byte is widened before the shift: as a plain int, a value of 128 or more would be
    // shifted into the sign bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void write_le32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

bool starts_with_png(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    return bytes.size() >= 8 && std::memcmp(bytes.data(), kSignature, 8) == 0;
}

// Wants the six-byte header with a zero word, type 1 and at least one entry; decode_ico reads the
// count without a length check of its own and relies on this.
bool starts_with_ico(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 6 && read_le16(bytes.data()) == 0 && read_le16(bytes.data() + 2) == 1 &&
           read_le16(bytes.data() + 4) > 0;
}

std::optional<IconImage> decode_with_reader(std::span<const std::uint8_t> bytes) {
    // stb_image takes the length as an int, so longer input is refused before the cast could make
    // it negative.
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
    int width = 0, height = 0, channels = 0;
    // The last argument asks for four channels whatever the source has, which is why the copy
    // below counts width * height * 4 bytes.
    stbi_uc* data = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, 4);
    if (!data) return std::nullopt;
    IconImage image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.pixels.assign(data, data + static_cast<std::size_t>(width) * height * 4);
    stbi_image_free(data);
    return image;
}

// An ICO BMP entry is a DIB without file header, twice as high (colour rows, then a 1-bit
// transparency mask). Give it a file header and its real height, decode, then apply the mask.
std::optional<IconImage> decode_ico_bitmap(std::span<const std::uint8_t> dib) {
    if (dib.size() < 40) return std::nullopt;
    std::uint32_t header_size = read_le32(dib.data());
    if (header_size < 40 || header_size > dib.size()) return std::nullopt;
    auto width = static_cast<std::int32_t>(read_le32(dib.data() + 4));
    auto double_height = static_cast<std::int32_t>(read_le32(dib.data() + 8));
    std::uint32_t bpp = read_le16(dib.data() + 14);
    std::uint32_t colours = read_le32(dib.data() + 32);
    if (width <= 0 || width > 4096 || double_height <= 0 || double_height > 8192 || bpp == 0 || bpp > 32)
        return std::nullopt;
    std::int32_t height = double_height / 2;
    if (height <= 0) return std::nullopt;
    // A colour count of zero means the full palette for the depth. At 8 bits that is 256 colours
    // of 4 bytes, so after a 40-byte header the pixels begin at 1064.
    if (bpp <= 8 && colours == 0) colours = 1u << bpp;
    std::uint64_t palette = bpp <= 8 ? static_cast<std::uint64_t>(colours) * 4 : 0;
    std::uint64_t pixel_offset = header_size + palette;

    std::vector<std::uint8_t> file(14 + dib.size());
    file[0] = 'B';
    file[1] = 'M';
    write_le32(file.data() + 2, static_cast<std::uint32_t>(file.size()));
    // The pixel offset counts from the start of the file, hence the extra 14: 1064 in the entry
    // becomes 1078 here.
    write_le32(file.data() + 10, static_cast<std::uint32_t>(14 + pixel_offset));
    std::memcpy(file.data() + 14, dib.data(), dib.size());
    // With the doubled height left in place, the reader would take the mask rows for more colour
    // rows.
    write_le32(file.data() + 14 + 8, static_cast<std::uint32_t>(height));
    auto image = decode_with_reader(file);
    if (!image) return std::nullopt;

    // A 32-bit entry skips the mask and keeps the alpha that the reader returned.
    if (bpp < 32) {
        // Rows are padded to whole 4-byte units. A width of 48 at 24 bits gives 144 bytes per
        // colour row and 8 per mask row.
        std::uint64_t colour_stride = ((static_cast<std::uint64_t>(width) * bpp + 31) / 32) * 4;
        std::uint64_t mask_offset = pixel_offset + colour_stride * height;
        std::uint64_t mask_stride = ((static_cast<std::uint64_t>(width) + 31) / 32) * 4;
        // A mask that runs past the entry is ignored, and the image is kept as decoded.
        if (mask_offset + mask_stride * height <= dib.size()) {
            for (std::int32_t y = 0; y < height; ++y) {
                // Mask rows are stored bottom to top while the decoded pixels run top to bottom,
                // so y = 0 reads the last stored row.
                const std::uint8_t* row = dib.data() + mask_offset + mask_stride * (height - 1 - y);
                for (std::int32_t x = 0; x < width; ++x) {
                    // The leftmost pixel is the highest bit of its byte; a set bit makes the pixel
                    // fully transparent.
                    if ((row[x / 8] >> (7 - x % 8)) & 1)
                        image->pixels[(static_cast<std::size_t>(y) * width + x) * 4 + 3] = 0;
                }
            }
        }
    }
    return image;
}

std::optional<IconImage> decode_ico(std::span<const std::uint8_t> bytes) {
    std::uint32_t count = read_le16(bytes.data() + 4);
    if (bytes.size() < 6 + 16ull * count) return std::nullopt;
    std::optional<IconImage> best;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = bytes.data() + 6 + 16 * i;
        std::uint32_t size = read_le32(entry + 8);
        std::uint32_t offset = read_le32(entry + 12);
        // The offset is tested first so that the subtraction cannot wrap below zero. A bad entry
        // is skipped and the others still get their chance.
        if (offset > bytes.size() || size > bytes.size() - offset || size == 0) continue;
        auto data = bytes.subspan(offset, size);
        auto image = starts_with_png(data) ? decode_with_reader(data) : decode_ico_bitmap(data);
        // The comparison is strict, so of two entries with equal area the earlier one stays.
        if (image && (!best || std::uint64_t{image->width} * image->height > std::uint64_t{best->width} * best->height))
            best = std::move(image);
    }
    return best;
}

}  // namespace

std::optional<IconImage> decode_icon(std::span<const std::uint8_t> bytes) {
    if (starts_with_ico(bytes)) return decode_ico(bytes);
    // Only formats with a signature: the reader would otherwise take stray bytes for a TGA image.
    if (starts_with_png(bytes) || (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M'))
        return decode_with_reader(bytes);
    return std::nullopt;
}

IconImage generated_icon() {
    constexpr std::uint32_t kSize = 64;
    IconImage image;
    image.width = kSize;
    image.height = kSize;
    image.pixels.assign(kSize * kSize * 4, 0);
    auto channel = [](float value) { return static_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f)); };
    for (std::uint32_t y = 0; y < kSize; ++y) {
        float t = static_cast<float>(y) / static_cast<float>(kSize);
        std::uint8_t r = channel(41.0f + 30.0f * t);
        std::uint8_t g = channel(98.0f + 20.0f * t);
        std::uint8_t b = channel(218.0f - 30.0f * t);
        for (std::uint32_t x = 0; x < kSize; ++x) {
            float dx = static_cast<float>(x) - 31.5f;
            float dy = static_cast<float>(y) - 31.5f;
            // Measured from the centre at 31.5, a corner pixel lies about 44.5 away and stays
            // transparent from the zero fill, while the middle of an edge, about 31.5 away, is
            // painted.
            if (std::sqrt(dx * dx + dy * dy) >= 37.0f) continue;
            std::uint8_t* p = &image.pixels[(y * kSize + x) * 4];
            p[0] = r;
            p[1] = g;
            p[2] = b;
            p[3] = 255;
        }
    }
    return image;
}

IconImage load_window_icon_from(std::span<const std::uint8_t> bytes) {
    if (auto image = decode_icon(bytes)) {
        LOG_INFO(kTarget, "Loaded icon from ICO-embedded PNG: {}\u00d7{}", image->width, image->height);
        return std::move(*image);
    }
    LOG_WARN(kTarget, "Could not decode icone.ico, falling back to generated icon");
    return generated_icon();
}

IconImage load_window_icon() { return load_window_icon_from({embedded::icone_ico, embedded::icone_ico_size}); }

}  // namespace tolvane::ui
