#pragma once
// The window icon: decoded from the image embedded in the program, or drawn when that fails, so
// start-up never fails for want of an icon. Needs no GUI context.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tolvane::ui {

struct IconImage {
    std::vector<std::uint8_t> pixels;  // RGBA, straight alpha, rows top to bottom
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Recognises the format from the leading bytes: PNG, BMP, or an ICO container with PNG or BMP
// entries (the largest entry is taken). Anything else is refused.
std::optional<IconImage> decode_icon(std::span<const std::uint8_t> bytes);

// 64 x 64: a blue gradient square with its corners cut off by a circle.
IconImage generated_icon();

// Decodes `bytes`, logging the outcome; falls back to generated_icon().
IconImage load_window_icon_from(std::span<const std::uint8_t> bytes);

// The embedded icon.
IconImage load_window_icon();

}  // namespace tolvane::ui
