// Text in the scripts users' data holds is drawn with its glyphs: the noted glyphs are baked from
// the embedded cuts or the system's Noto fonts, and nothing beyond the fixed ranges is baked
// before a text needs it.
#include "ui/fonts.h"

#include <gtest/gtest.h>

#include "ui/app_frame.h"
#include "support/app_fixture.h"

namespace tolvane::ui {
namespace {

// A context of its own whose atlas holds the fonts as the program installs them.
struct Atlas {
    ImGuiContext* context = ImGui::CreateContext();
    Atlas() { ImGui::SetCurrentContext(context); }
    ~Atlas() { ImGui::DestroyContext(context); }
    int height() {
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
        return h;
    }
};

// One character of each script, as UTF-8, with its code point.
struct Sample {
    const char* script;
    const char* text;
    ImWchar code;
};
const Sample kSamples[] = {
    {"CJK", "\xe6\x97\xa5", 0x65E5},         // 日
    {"Hangul", "\xed\x95\x9c", 0xD55C},      // 한
    {"Arabic", "\xd8\xa8", 0x0628},          // ب
    {"Hebrew", "\xd7\xa9", 0x05E9},          // ש
    {"Cyrillic", "\xd0\x96", 0x0416},        // Ж
    {"Greek", "\xce\xa9", 0x03A9},           // Ω
    {"Thai", "\xe0\xb8\x81", 0x0E01},        // ก
};

TEST(Fonts, NotedGlyphsOfEveryScriptAreBakedAndOnlyThose) {
    Atlas plain;
    install_fonts(ImGui::GetIO(), 1.0f);
    const int plain_height = plain.height();
    for (const Sample& s : kSamples)
        EXPECT_EQ(font(TextStyle::Body)->FindGlyphNoFallback(s.code), nullptr) << s.script << ": not baked unasked";

    GlyphCache glyphs;
    EXPECT_FALSE(glyphs.note("Acme \xc3\xa9t\xc3\xa9 2024 \xe2\x80\x94"));  // Latin, dash: fixed ranges
    EXPECT_FALSE(glyphs.needs_rebuild());
    std::string all;
    for (const Sample& s : kSamples) all += s.text;
    EXPECT_TRUE(glyphs.note("Projet " + all));
    EXPECT_TRUE(glyphs.needs_rebuild());
    EXPECT_FALSE(glyphs.note(all)) << "already noted";

    Atlas rich;
    install_fonts(ImGui::GetIO(), 1.0f, &glyphs);
    EXPECT_FALSE(glyphs.needs_rebuild());
    for (TextStyle style : {TextStyle::Body, TextStyle::Bold, TextStyle::Heading, TextStyle::Small}) {
        for (const Sample& s : kSamples)
            EXPECT_NE(font(style)->FindGlyphNoFallback(s.code), nullptr) << s.script;
    }
    // A CJK ideograph not noted is not baked: the atlas holds what is in use, not whole scripts.
    EXPECT_EQ(font(TextStyle::Body)->FindGlyphNoFallback(0x6708), nullptr);  // 月
    EXPECT_LE(rich.height(), plain_height * 2);

    // Noting a new glyph asks for a rebuild, which then holds it.
    EXPECT_TRUE(glyphs.note("\xe6\x9c\x88"));
    rebuild_fonts(ImGui::GetIO(), 1.0f, glyphs);
    EXPECT_NE(font(TextStyle::Body)->FindGlyphNoFallback(0x6708), nullptr);
}

TEST(Fonts, TheFrameNotesNamesFromTheUsersData) {
    testing::AppFixture fx;
    auto app = fx.make();
    Project p;
    p.id = 1;
    p.name = "\xe6\x97\xa5\xe6\x9c\xac";  // 日本
    TaskState t;
    t.task_code = "T1";
    t.task_name = "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d";  // שלום
    p.task_states = {t};
    app->projects = {p};
    app->connections = {testing::AppFixture::connection(1, "\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0", "https://x",
                                                        "u", "p")};  // Москва
    GlyphCache glyphs;
    note_text_glyphs(*app, glyphs);
    EXPECT_TRUE(glyphs.glyphs().contains(0x65E5));
    EXPECT_TRUE(glyphs.glyphs().contains(0x041C));
    EXPECT_FALSE(glyphs.glyphs().contains(0x05E9)) << "task names are read for the open project";

    app->open_project = 1;
    note_text_glyphs(*app, glyphs);
    EXPECT_TRUE(glyphs.glyphs().contains(0x05E9));
    app->runtime->shutdown();
}

}  // namespace
}  // namespace tolvane::ui
