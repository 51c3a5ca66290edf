#include "ui/icon.h"

#include "logger/logger.h"
#include "ui/embedded.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

using namespace tolvane;
using tolvane::ui::IconImage;

namespace {

// The process logger, installed once for this test program; tests read the lines it keeps.
std::shared_ptr<log::LogLines> test_log() {
    static const auto lines = [] {
        auto kept = std::make_shared<log::LogLines>();
        log::install_logger(std::make_shared<log::MemoryLogger>(kept));
        log::set_max_level(log::Level::Info);
        return kept;
    }();
    return lines;
}

std::vector<std::string> log_after(std::size_t mark) {
    auto lines = test_log();
    std::lock_guard lock(lines->mutex);
    return {lines->lines.begin() + static_cast<long>(mark), lines->lines.end()};
}

// The log keeps its newest 2000 lines only: it is emptied first, so that earlier tests' lines
// cannot push the mark off its place.
std::size_t log_mark() {
    auto lines = test_log();
    std::lock_guard lock(lines->mutex);
    lines->lines.clear();
    return 0;
}

std::array<std::uint8_t, 4> pixel(const IconImage& image, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &image.pixels[(y * image.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(v & 0xff);
    out.push_back((v >> 8) & 0xff);
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

// An ICO file with one entry holding `data`.
std::vector<std::uint8_t> ico_with(const std::vector<std::uint8_t>& data, std::uint8_t w, std::uint8_t h) {
    std::vector<std::uint8_t> out;
    put16(out, 0);
    put16(out, 1);
    put16(out, 1);
    out.insert(out.end(), {w, h, 0, 0});
    put16(out, 1);
    put16(out, 32);
    put32(out, static_cast<std::uint32_t>(data.size()));
    put32(out, 22);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// A DIB as ICO files hold it: BITMAPINFOHEADER with the doubled height, bottom-up colour rows
// (BGR or BGRA), then the 1-bit transparency mask.
std::vector<std::uint8_t> ico_bitmap(std::uint32_t bpp, const std::vector<std::array<std::uint8_t, 4>>& top_down_rgba,
                                     std::uint32_t w, std::uint32_t h, const std::vector<bool>& masked) {
    std::vector<std::uint8_t> out;
    put32(out, 40);
    put32(out, w);
    put32(out, h * 2);
    put16(out, 1);
    put16(out, bpp);
    for (int i = 0; i < 6; ++i) put32(out, 0);
    std::uint32_t stride = ((w * bpp + 31) / 32) * 4;
    for (std::uint32_t row = 0; row < h; ++row) {
        std::uint32_t y = h - 1 - row;
        std::size_t start = out.size();
        for (std::uint32_t x = 0; x < w; ++x) {
            auto [r, g, b, a] = top_down_rgba[y * w + x];
            out.insert(out.end(), {b, g, r});
            if (bpp == 32) out.push_back(a);
        }
        out.resize(start + stride, 0);
    }
    std::uint32_t mask_stride = ((w + 31) / 32) * 4;
    for (std::uint32_t row = 0; row < h; ++row) {
        std::uint32_t y = h - 1 - row;
        std::vector<std::uint8_t> bits(mask_stride, 0);
        for (std::uint32_t x = 0; x < w; ++x)
            if (masked[y * w + x]) bits[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        out.insert(out.end(), bits.begin(), bits.end());
    }
    return out;
}

}  // namespace

TEST(WindowIcon, EmbeddedIconDecodesAndIsLogged) {
    std::size_t mark = log_mark();
    IconImage icon = ui::load_window_icon();
    EXPECT_EQ(icon.width, 250u);
    EXPECT_EQ(icon.height, 259u);
    EXPECT_EQ(icon.pixels.size(), 259000u);
    auto lines = log_after(mark);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(" [INFO] Loaded icon from ICO-embedded PNG: 250\u00d7259")) << lines[0];
    // Not a blank picture: corners transparent, the middle opaque.
    EXPECT_EQ(pixel(icon, 0, 0)[3], 0);
    EXPECT_EQ(pixel(icon, 125, 130)[3], 255);
}

TEST(WindowIcon, UndecodableResourceFallsBackWithOneWarning) {
    const std::vector<std::vector<std::uint8_t>> bad = {
        {},
        {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'},
        // PNG signature followed by nothing usable.
        {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'},
        // A 1 x 1 TGA image: decodable, but TGA has no signature to recognise it by.
        {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0, 10, 20, 30},
        // ICO header whose only entry points past the end.
        {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 0, 1, 0, 0, 0xff, 0xff, 0, 0},
    };
    for (std::size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(i);
        std::size_t mark = log_mark();
        IconImage icon = ui::load_window_icon_from(bad[i]);
        EXPECT_EQ(icon.width, 64u);
        EXPECT_EQ(icon.height, 64u);
        EXPECT_EQ(icon.pixels.size(), 16384u);
        auto lines = log_after(mark);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].ends_with(" [WARN] Could not decode icone.ico, falling back to generated icon"));
    }
}

TEST(WindowIcon, GeneratedIconPixels) {
    IconImage icon = ui::generated_icon();
    using Px = std::array<std::uint8_t, 4>;
    // Expected values: the gradient 41+30t, 98+20t, 218-30t with t = y/64, truncated.
    EXPECT_EQ(pixel(icon, 0, 0), (Px{0, 0, 0, 0}));
    EXPECT_EQ(pixel(icon, 31, 0), (Px{41, 98, 218, 255}));
    EXPECT_EQ(pixel(icon, 0, 31), (Px{55, 107, 203, 255}));
    EXPECT_EQ(pixel(icon, 31, 63), (Px{70, 117, 188, 255}));
    // Top row opaque from x = 13 to x = 50; 74 transparent pixels per corner.
    for (std::uint32_t x = 0; x < 64; ++x) EXPECT_EQ(pixel(icon, x, 0)[3], (x >= 13 && x <= 50) ? 255 : 0) << x;
    int corner = 0;
    for (std::uint32_t y = 0; y < 32; ++y)
        for (std::uint32_t x = 0; x < 32; ++x) corner += pixel(icon, x, y)[3] == 0;
    EXPECT_EQ(corner, 74);
    int transparent = 0;
    for (std::size_t i = 3; i < icon.pixels.size(); i += 4) transparent += icon.pixels[i] == 0;
    EXPECT_EQ(transparent, 4 * 74);
}

TEST(WindowIcon, IcoContainersWithPngAndBitmapEntries) {
    // PNG inside ICO: the embedded PNG wrapped in a container.
    std::vector<std::uint8_t> png(embedded::icone_ico, embedded::icone_ico + embedded::icone_ico_size);
    auto from_ico = ui::decode_icon(ico_with(png, 250, 0));
    ASSERT_TRUE(from_ico);
    auto direct = ui::decode_icon(png);
    ASSERT_TRUE(direct);
    EXPECT_EQ(from_ico->width, 250u);
    EXPECT_EQ(from_ico->pixels, direct->pixels);

    // 2 x 2 bitmap entries: top-left red, top-right green, bottom-left blue, bottom-right white.
    using Px = std::array<std::uint8_t, 4>;
    std::vector<Px> colours = {{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 255}, {255, 255, 255, 255}};
    auto bgra = ui::decode_icon(ico_with(ico_bitmap(32, colours, 2, 2, {false, false, false, false}), 2, 2));
    ASSERT_TRUE(bgra);
    ASSERT_EQ(bgra->width, 2u);
    ASSERT_EQ(bgra->height, 2u);
    for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(pixel(*bgra, i % 2, i / 2), colours[i]) << i;

    // 24-bit entry: transparency comes from the mask (bottom-right masked out).
    auto bgr = ui::decode_icon(ico_with(ico_bitmap(24, colours, 2, 2, {false, false, false, true}), 2, 2));
    ASSERT_TRUE(bgr);
    EXPECT_EQ(pixel(*bgr, 0, 0), (Px{255, 0, 0, 255}));
    EXPECT_EQ(pixel(*bgr, 0, 1), (Px{0, 0, 255, 255}));
    EXPECT_EQ(pixel(*bgr, 1, 1)[3], 0);
}
