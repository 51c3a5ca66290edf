/*
 * Holds the colour tables of the two themes and hands them out as palettes. Both tables follow the
 * position order that the named accessors of ThemePalette rely on, so entries at the same position
 * serve the same role in either theme. dark() and light() return references to shared palettes,
 * while for_theme returns a copy of one.
 */
#include "state/theme_palette.h"

namespace tolvane {
namespace {

// Splits 0xRRGGBB into an opaque colour; the narrowing casts drop the higher bits, so 0x2962DA
// gives 41, 98, 218.
constexpr Rgba rgb(std::uint32_t hex) {
    return Rgba{static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8),
                static_cast<std::uint8_t>(hex), 255};
}

// Keep exactly kSize entries: more do not compile, but missing ones at the end silently become
// opaque black.
constexpr std::array<Rgba, ThemePalette::kSize> kDark{{
    rgb(0x12161C), rgb(0x12161C), rgb(0x181C24), rgb(0x1C212A), rgb(0x141820), rgb(0x1E222C), rgb(0x2962DA),
    rgb(0x12161C), rgb(0xDCE6F5), rgb(0x8C9BAF), rgb(0x505F73), rgb(0xFFFFFF), rgb(0x4169E1), rgb(0x172541),
    rgb(0x2ECC71), rgb(0x142D1E), rgb(0xE67E22), rgb(0x2D1C0A), rgb(0xE74C3C), rgb(0x2D0F0C), rgb(0x4A90D9),
    rgb(0x262C36), rgb(0x4169E1), rgb(0x2ECC71), rgb(0xE67E22), rgb(0xE74C3C), rgb(0x0F1C2D), rgb(0x93C5FD),
    rgb(0x301010), rgb(0xFC8181), rgb(0x062819), rgb(0x6EE7B7), rgb(0x2D260C), rgb(0xFDE047), rgb(0x261919),
    rgb(0x64C864), rgb(0x4169E1), rgb(0x14171E), rgb(0x8C9BAF), rgb(0xFFFFFF), rgb(0x1C212A),
}};

constexpr std::array<Rgba, ThemePalette::kSize> kLight{{
    rgb(0xF8F9FB), rgb(0xF8F9FB), rgb(0xFFFFFF), rgb(0xF4F6FA), rgb(0xF3F4F7), rgb(0xEDF0F6), rgb(0xDBE8FF),
    rgb(0xE5E7EC), rgb(0x0F141E), rgb(0x5A697D), rgb(0xA0AFC3), rgb(0xFFFFFF), rgb(0x375FD7), rgb(0xDBEAFE),
    rgb(0x2ECC71), rgb(0xDCFAEB), rgb(0xE67E22), rgb(0xFFF3DC), rgb(0xE74C3C), rgb(0xFFEBE9), rgb(0x4A90D9),
    rgb(0xD7DCE6), rgb(0x375FD7), rgb(0x2ECC71), rgb(0xE67E22), rgb(0xE74C3C), rgb(0xDBEAFE), rgb(0x1E40AF),
    rgb(0xFEE2E2), rgb(0xB91C1C), rgb(0xD1FAE5), rgb(0x064E3B), rgb(0xFEF3C7), rgb(0x926800), rgb(0xFFEBE9),
    rgb(0x64C864), rgb(0x375FD7), rgb(0xEDF0F6), rgb(0x5A697D), rgb(0xFFFFFF), rgb(0xFFFFFF),
}};

}  // namespace

const ThemePalette& ThemePalette::dark() {
    // The static lives until the program ends, so callers may keep the reference.
    static const ThemePalette palette{kDark};
    return palette;
}

const ThemePalette& ThemePalette::light() {
    static const ThemePalette palette{kLight};
    return palette;
}

ThemePalette ThemePalette::for_theme(std::string_view theme) { return theme == "light" ? light() : dark(); }

}  // namespace tolvane
