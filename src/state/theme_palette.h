/*
 * Gives fixed positions in a colour array their meaning on screen, the same for both themes. Index
 * and named access both return references into `colors`, which last only as long as the palette
 * they come from. The positions are shared with the tables that fill the array, so moving an entry
 * means changing both.
 */
#pragma once
// The 41 colours of the dark and the light theme; screens pick them by position or by name.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tolvane {

// Eight bits per channel; a default value is opaque black, not transparent.
struct Rgba {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct ThemePalette {
    static constexpr std::size_t kSize = 41;
    std::array<Rgba, kSize> colors{};

    // The light set only for exactly "light"; the dark set for any other text, "" included.
    static ThemePalette for_theme(std::string_view theme);
    // These return shared objects, whereas for_theme makes a copy.
    static const ThemePalette& dark();
    static const ThemePalette& light();

    // There is no range check: the index must be below kSize.
    const Rgba& operator[](std::size_t index) const { return colors[index]; }

    // Named entries (zero-based positions).
    const Rgba& bg_app() const { return colors[0]; }
    const Rgba& bg_window() const { return colors[1]; }
    const Rgba& bg_surface() const { return colors[2]; }
    const Rgba& bg_subtle() const { return colors[3]; }
    const Rgba& bg_input() const { return colors[4]; }
    const Rgba& bg_hover() const { return colors[5]; }
    const Rgba& bg_pressed() const { return colors[6]; }
    const Rgba& bg_inset() const { return colors[7]; }
    const Rgba& text_primary() const { return colors[8]; }
    const Rgba& text_secondary() const { return colors[9]; }
    const Rgba& text_muted() const { return colors[10]; }
    const Rgba& text_on_accent() const { return colors[11]; }
    const Rgba& accent() const { return colors[12]; }
    const Rgba& accent_soft() const { return colors[13]; }
    const Rgba& status_success() const { return colors[14]; }
    // From here on the positions have gaps. Entries 15, 17, 19, 22 to 35 and 37 have no accessor
    // and are reached by index.
    const Rgba& status_warning() const { return colors[16]; }
    const Rgba& status_error() const { return colors[18]; }
    const Rgba& status_info() const { return colors[20]; }
    const Rgba& border() const { return colors[21]; }
    const Rgba& selection_fill() const { return colors[36]; }
    const Rgba& text_tab_inactive() const { return colors[38]; }
    const Rgba& text_on_selection() const { return colors[39]; }
    const Rgba& bg_elevated() const { return colors[40]; }
};

}  // namespace tolvane
