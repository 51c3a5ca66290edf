#include "ui/fonts.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "ui/embedded.h"

namespace tolvane::ui {
namespace {

// Latin with its extensions (French included), punctuation, arrows, maths, shapes and symbols.
constexpr ImWchar kTextRanges[] = {0x0020, 0x024F, 0x2000, 0x206F, 0x20A0, 0x20CF, 0x2100, 0x21FF,
                                   0x2200, 0x22FF, 0x2300, 0x23FF, 0x2460, 0x24FF, 0x2500, 0x25FF,
                                   0x2600, 0x27BF, 0x2B00, 0x2BFF, 0};
constexpr ImWchar kIconRanges[] = {0xF000, 0xF2E0, 0};

// Symbols the interface font lacks, drawn with the icon glyph of the same meaning.
constexpr std::pair<ImWchar, ImWchar> kSymbolIcons[] = {
    {0x2714, 0xF00C},  // ✔ check
    {0x2715, 0xF00D},  // ✕ times
    {0x270F, 0xF040},  // ✏ pencil
    {0x2139, 0xF05A},  // ℹ info-circle
    {0x23F3, 0xF252},  // ⏳ hourglass-half
    {0x23F9, 0xF04D},  // ⏹ stop
    {0x2B07, 0xF063},  // ⬇ arrow-down
    {0x25B8, 0xF0DA},  // ▸ caret-right
    {0x21C4, 0xF0EC},  // ⇄ exchange
    {0x27F3, 0xF021},  // ⟳ refresh
    {0x29C9, 0xF24D},  // ⧉ clone
    {0x2795, 0xF067},  // ➕ plus
    {0x26B7, 0xF084},  // ⚷ key
};

// Indices in the atlas's font list, in the order install_fonts adds them.
constexpr int kBody = 0, kBold = 1, kHeading = 2, kSmall = 3, kMono = 4;

ImFont* add_font(ImGuiIO& io, const unsigned char* data, std::size_t size, const char* name, float pixels) {
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;  // the bytes live in the program image
    std::strncpy(config.Name, name, sizeof config.Name - 1);
    ImFont* font = io.Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(data), static_cast<int>(size), pixels,
                                                  &config, kTextRanges);
    ImFontConfig icons;
    icons.FontDataOwnedByAtlas = false;
    icons.MergeMode = true;
    icons.PixelSnapH = true;
    icons.GlyphMinAdvanceX = pixels;  // icons line up in columns
    std::strncpy(icons.Name, "FontAwesome", sizeof icons.Name - 1);
    io.Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(embedded::font_icons),
                                   static_cast<int>(embedded::font_icons_size), pixels * 0.9f, &icons, kIconRanges);
    return font;
}

}  // namespace

void install_fonts(ImGuiIO& io, float scale) {
    auto px = [scale](float points) { return std::round(points * scale); };
    using embedded::font_bold;
    using embedded::font_regular;
    ImFont* body = add_font(io, font_regular, embedded::font_regular_size, "IBMPlexSans", px(13.0f));
    add_font(io, font_bold, embedded::font_bold_size, "IBMPlexSans-Bold", px(13.0f));
    add_font(io, font_regular, embedded::font_regular_size, "IBMPlexSans", px(18.0f));
    add_font(io, font_regular, embedded::font_regular_size, "IBMPlexSans", px(10.5f));
    add_font(io, font_regular, embedded::font_regular_size, "IBMPlexSans", px(12.0f));
    io.FontDefault = body;
    io.Fonts->Build();
    for (ImFont* font : io.Fonts->Fonts) {
        for (auto [symbol, glyph] : kSymbolIcons) {
            if (!font->FindGlyphNoFallback(symbol) && font->FindGlyphNoFallback(glyph)) font->AddRemapChar(symbol, glyph);
        }
    }
}

ImFont* font(TextStyle style) {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    int index = kBody;
    switch (style) {
        case TextStyle::Body:
        case TextStyle::Button: index = kBody; break;
        case TextStyle::Bold: index = kBold; break;
        case TextStyle::Heading: index = kHeading; break;
        case TextStyle::Small: index = kSmall; break;
        case TextStyle::Monospace: index = kMono; break;
    }
    if (index < atlas->Fonts.Size) return atlas->Fonts[index];
    return ImGui::GetFont();
}

}  // namespace tolvane::ui
