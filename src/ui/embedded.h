#pragma once
// Files compiled into the program at build time (see tolvane_embed in cmake/tolvane.cmake).
#include <cstddef>

namespace tolvane::embedded {

// resources/icone.ico: the window icon (a PNG image).
extern const unsigned char icone_ico[];
extern const std::size_t icone_ico_size;

// Inter Regular and Bold from the system's fonts-inter package (GUI build only).
extern const unsigned char font_regular[];
extern const std::size_t font_regular_size;
extern const unsigned char font_bold[];
extern const std::size_t font_bold_size;
// Font Awesome 4.7 from the system's fonts-font-awesome package: the icon glyphs.
extern const unsigned char font_icons[];
extern const std::size_t font_icons_size;

}  // namespace tolvane::embedded
