#include "ui/fonts.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include "ui/embedded.h"

namespace tolvane::ui {
namespace {

// Latin with its extensions (French included), punctuation, arrows, maths, shapes and symbols.
constexpr ImWchar kTextRanges[] = {0x0020, 0x024F, 0x2000, 0x206F, 0x20A0, 0x20CF, 0x2100,
                                   0x21FF, 0x2200, 0x22FF, 0x2300, 0x23FF, 0x2460, 0x24FF,
                                   0x2500, 0x25FF, 0x2600, 0x27BF, 0x2B00, 0x2BFF, 0};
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

// System fonts for scripts the embedded cuts lack, with the blocks each one serves; a noted glyph
// is looked up in the first whose blocks hold it (the generic Noto Sans last).
struct Fallback {
    const char* path;
    int font_no;  // face inside a collection
    std::vector<std::pair<ImWchar, ImWchar>> blocks;
};

const std::vector<Fallback>& fallbacks() {
    static const std::vector<Fallback> list = {
        {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
         0,
         {{0x1100, 0x11FF},
          {0x2E80, 0x2FDF},
          {0x3000, 0x9FFF},
          {0xA960, 0xA97F},
          {0xAC00, 0xD7FF},
          {0xF900, 0xFAFF},
          {0xFE30, 0xFE4F},
          {0xFF00, 0xFFEF}}},
        {"/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf",
         0,
         {{0x0600, 0x06FF}, {0x0750, 0x077F}, {0x08A0, 0x08FF}, {0xFB50, 0xFDFF}, {0xFE70, 0xFEFF}}},
        {"/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf", 0, {{0x0590, 0x05FF}, {0xFB1D, 0xFB4F}}},
        {"/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf", 0, {{0x0E00, 0x0E7F}}},
        {"/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf", 0, {{0x0900, 0x097F}}},
        {"/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf", 0, {{0x0250, 0xFFFF}}},
    };
    return list;
}

bool in_blocks(const Fallback& f, ImWchar c) {
    for (auto [lo, hi] : f.blocks)
        if (c >= lo && c <= hi) return true;
    return false;
}

// One decoded code point of `text` at `i` (advancing it); U+FFFD for a broken sequence.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    int extra = b0 < 0x80 ? 0 : (b0 >> 5) == 0x6 ? 1 : (b0 >> 4) == 0xE ? 2 : (b0 >> 3) == 0x1E ? 3 : -1;
    if (extra <= 0 || i + static_cast<std::size_t>(extra) >= text.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t c = extra == 0 ? b0 : (b0 & (0x3F >> extra));
    for (int k = 1; k <= extra; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    i += static_cast<std::size_t>(extra) + 1;
    return c;
}

// Indices in the atlas's font list, in the order install_fonts adds them.
constexpr int kBody = 0, kBold = 1, kHeading = 2, kSmall = 3, kMono = 4;

// The fixed ranges plus the noted glyphs, as the atlas wants them (pairs, then 0). Kept alive by
// the caller until the atlas is built.
ImVector<ImWchar> text_ranges(const GlyphCache* glyphs) {
    ImFontGlyphRangesBuilder builder;
    builder.AddRanges(kTextRanges);
    if (glyphs)
        for (ImWchar c : glyphs->glyphs()) builder.AddChar(c);
    ImVector<ImWchar> out;
    builder.BuildRanges(&out);
    return out;
}

ImFont* add_font(ImGuiIO& io, const unsigned char* data, std::size_t size, const char* name, float pixels,
                 const ImWchar* ranges, GlyphCache* glyphs, const std::vector<ImVector<ImWchar>>& fallback_ranges) {
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;  // the bytes live in the program image
    std::strncpy(config.Name, name, sizeof config.Name - 1);
    ImFont* font = io.Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(data), static_cast<int>(size), pixels,
                                                  &config, ranges);
    ImFontConfig icons;
    icons.FontDataOwnedByAtlas = false;
    icons.MergeMode = true;
    icons.PixelSnapH = true;
    icons.GlyphMinAdvanceX = pixels;  // icons line up in columns
    std::strncpy(icons.Name, "FontAwesome", sizeof icons.Name - 1);
    io.Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(embedded::font_icons),
                                   static_cast<int>(embedded::font_icons_size), pixels * 0.9f, &icons, kIconRanges);
    // The fallbacks serve only the noted glyphs of their scripts; a glyph that an earlier font
    // already holds is not baked again.
    if (glyphs) {
        for (std::size_t i = 0; i < fallbacks().size(); ++i) {
            if (fallback_ranges[i].empty()) continue;
            const std::vector<unsigned char>* bytes = glyphs->font_file(fallbacks()[i].path);
            if (bytes == nullptr) continue;
            ImFontConfig merged;
            merged.FontDataOwnedByAtlas = false;  // the cache keeps the file's bytes
            merged.MergeMode = true;
            merged.FontNo = fallbacks()[i].font_no;
            std::strncpy(merged.Name, "Fallback", sizeof merged.Name - 1);
            io.Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(bytes->data()), static_cast<int>(bytes->size()),
                                           pixels, &merged, fallback_ranges[i].Data);
        }
    }
    return font;
}

}  // namespace

bool GlyphCache::note(std::string_view utf8) {
    bool added = false;
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        const char32_t c = next_code_point(utf8, i);
        // The atlas holds 16-bit characters only.
        if (c > 0xFFFF || c == 0xFFFD || in_fixed_ranges(static_cast<ImWchar>(c))) continue;
        if (m_glyphs.insert(static_cast<ImWchar>(c)).second) added = true;
    }
    if (added) m_dirty = true;
    return added;
}

const std::vector<unsigned char>* GlyphCache::font_file(const std::filesystem::path& path) {
    auto it = m_files.find(path);
    if (it == m_files.end()) {
        std::unique_ptr<std::vector<unsigned char>> bytes;
        std::ifstream in(path, std::ios::binary);
        if (in) {
            bytes = std::make_unique<std::vector<unsigned char>>(std::istreambuf_iterator<char>(in),
                                                                 std::istreambuf_iterator<char>());
            if (bytes->empty()) bytes.reset();
        }
        it = m_files.emplace(path, std::move(bytes)).first;  // a missing file is not read again
    }
    return it->second.get();
}

bool in_fixed_ranges(ImWchar c) {
    for (const ImWchar* r = kTextRanges; r[0] != 0; r += 2)
        if (c >= r[0] && c <= r[1]) return true;
    for (const ImWchar* r = kIconRanges; r[0] != 0; r += 2)
        if (c >= r[0] && c <= r[1]) return true;
    return false;
}

void install_fonts(ImGuiIO& io, float scale, GlyphCache* glyphs) {
    auto px = [scale](float points) { return std::round(points * scale); };
    using embedded::font_bold;
    using embedded::font_regular;
    // The ranges must live until the atlas is built.
    const ImVector<ImWchar> ranges = text_ranges(glyphs);
    std::vector<ImVector<ImWchar>> fallback_ranges(fallbacks().size());
    if (glyphs) {
        std::vector<ImFontGlyphRangesBuilder> builders(fallbacks().size());
        std::vector<bool> used(fallbacks().size(), false);
        for (ImWchar c : glyphs->glyphs()) {
            for (std::size_t i = 0; i < fallbacks().size(); ++i) {
                if (!in_blocks(fallbacks()[i], c)) continue;
                builders[i].AddChar(c);
                used[i] = true;
                break;
            }
        }
        for (std::size_t i = 0; i < builders.size(); ++i)
            if (used[i]) builders[i].BuildRanges(&fallback_ranges[i]);
    }
    auto add = [&](const unsigned char* data, std::size_t size, const char* name, float points) {
        return add_font(io, data, size, name, px(points), ranges.Data, glyphs, fallback_ranges);
    };
    ImFont* body = add(font_regular, embedded::font_regular_size, "IBMPlexSans", 13.0f);
    add(font_bold, embedded::font_bold_size, "IBMPlexSans-Bold", 13.0f);
    add(font_regular, embedded::font_regular_size, "IBMPlexSans", 18.0f);
    add(font_regular, embedded::font_regular_size, "IBMPlexSans", 10.5f);
    add(font_regular, embedded::font_regular_size, "IBMPlexSans", 12.0f);
    io.FontDefault = body;
    io.Fonts->Build();
    if (glyphs) glyphs->mark_built();
    for (ImFont* font : io.Fonts->Fonts) {
        for (auto [symbol, glyph] : kSymbolIcons) {
            if (!font->FindGlyphNoFallback(symbol) && font->FindGlyphNoFallback(glyph))
                font->AddRemapChar(symbol, glyph);
        }
    }
}

void rebuild_fonts(ImGuiIO& io, float scale, GlyphCache& glyphs) {
    io.Fonts->Clear();
    install_fonts(io, scale, &glyphs);
}

ImFont* font(TextStyle style) {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    int index = kBody;
    switch (style) {
        case TextStyle::Body:
        case TextStyle::Button:
            index = kBody;
            break;
        case TextStyle::Bold:
            index = kBold;
            break;
        case TextStyle::Heading:
            index = kHeading;
            break;
        case TextStyle::Small:
            index = kSmall;
            break;
        case TextStyle::Monospace:
            index = kMono;
            break;
    }
    if (index < atlas->Fonts.Size) return atlas->Fonts[index];
    return ImGui::GetFont();
}

}  // namespace tolvane::ui
